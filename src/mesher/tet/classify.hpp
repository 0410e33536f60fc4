// Inside classification: which tetrahedra of a mesh that holds every
// envelope facet as a face lie inside the envelope. Two floods, one from
// the tetrahedra on the inner side of the facets and one from those on the
// outer side, spread through the mesh without crossing a facet; every live
// tetrahedron must be reached by exactly one of them.
#pragma once

#include <span>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/tet/protected.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// The walls: the envelope facets as an index of sorted triples. A view of
// `facets`, which the caller keeps alive and unchanged while it is used.
using Walls = Protected;
inline Walls walls_of(std::span<const Tri> facets) { return Walls(facets); }

// Flags every tetrahedron reachable from the seeds without crossing a wall
// (depth first, faces 0 to 3); the flags must cover every slot. Polls the
// probe once per tetrahedron taken off the stack.
Status flood(const TetMesh& mesh, const Walls& walls, std::span<const std::uint32_t> seeds, std::vector<bool>& flags,
             const Cancel& cancel);

// One flag per tetrahedron slot, true for the live tetrahedra inside the
// envelope (entries of dead slots mean nothing). Fails when a facet is not
// a face of the mesh, when no tetrahedron lies inside, or when a live
// tetrahedron is reached by both floods or by neither.
Result<std::vector<bool>> interior_within(TetMesh& mesh, std::span<const Tri> facets, const Walls& walls,
                                          const Cancel& cancel);

}  // namespace ror::mesher::tet
