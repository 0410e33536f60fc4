// Edge fans: the ring of tetrahedra around one edge (a, b), in the order in
// which they follow one another across the faces that contain the edge.
#pragma once

#include <cstdint>
#include <optional>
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

}  // namespace ror::mesher::tet
