// Boundary recovery with points inside the volume. Where an envelope edge
// (a, b) is missing because a mesh edge (c, d) crosses it inside their
// common plane (the other diagonal of a square of a structured surface
// grid, whose four corners are cospherical), the tetrahedra around (c, d)
// are replaced by two cones, one on each side of the plane, from two new
// points off the plane. The cones share the triangles (a, b, c) and
// (a, b, d), so the edge and both halves of the square appear; nothing is
// added on the surface. The point on the outer side lies outside the
// material and leaves with the outside cells.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// Replaces the tetrahedra around the mesh edge (c, d), which crosses the
// missing edge (a, b) in their common plane, by the two cones described
// above. True when the mesh changed (two points appended); false, the mesh
// unchanged, when the configuration does not allow it (a or b not around
// (c, d), another vertex around it in the plane, no point found from which
// a side's cone is positively oriented).
Result<bool> split_crossing_with_interior_points(TetMesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                                 std::uint32_t d);

}  // namespace ror::mesher::tet
