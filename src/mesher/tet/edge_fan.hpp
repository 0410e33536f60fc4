// Edge fans: the ring of tetrahedra around one edge (a, b), in the order in
// which they follow one another across the faces that contain the edge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

struct EdgeFan {
  // The fan in ring order; consecutive entries share a face on the edge.
  std::vector<std::uint32_t> tets;
  // The vertices opposite the edge. Open fan of n tetrahedra: n + 1 entries
  // (tetrahedron i is {a, b, apexes[i], apexes[i + 1]}); closed fan: n − 1
  // entries, the vertex each consecutive pair shares (the last/first pair's
  // vertex is not listed).
  std::vector<std::uint32_t> apexes;
  // True when the walk came back to its first tetrahedron (interior edge).
  bool closed = false;
};

// Walks from `start` across the faces that contain a and b, never back to
// `prev`: the ring and whether it closed, or nothing when the ring would
// outgrow the slot count.
std::optional<std::pair<std::vector<std::uint32_t>, bool>> walk_fan(const TetMesh& mesh, std::uint32_t a,
                                                                    std::uint32_t b, std::uint32_t start,
                                                                    std::uint32_t prev);

// The fan around (a, b), starting from the first tetrahedron of the star of
// a that holds b; nothing when (a, b) is no edge or the adjacency does not
// line up as a fan. An open fan runs from the end reached by the second
// walk to the end reached by the first.
std::optional<EdgeFan> edge_fan(TetMesh& mesh, std::uint32_t a, std::uint32_t b);

// The first tetrahedron of `star` (the star of a, in the order
// tets_around_vertex gives it) that holds b, or NO_TET: the start edge_fan
// takes. A caller that looks at several edges of a finds their starts in
// one walk of the star.
std::uint32_t fan_start(const TetMesh& mesh, std::span<const std::uint32_t> star, std::uint32_t b);

// The fan around (a, b) walked from `start`, a tetrahedron holding both
// (edge_fan is this from the start fan_start finds).
std::optional<EdgeFan> edge_fan_from(TetMesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t start);

}  // namespace ror::mesher::tet
