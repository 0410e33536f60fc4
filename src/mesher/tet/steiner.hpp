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
#include <optional>
#include <span>

#include "core/error.hpp"
#include "mesher/tet/protected.hpp"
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

// Recovers a piece of the envelope with points inside the volume. The
// piece starts as the seed facets and grows across its missing edges by
// the facets on their other side, until every edge on its rim is a mesh
// edge. The cells that meet the piece anywhere but on its rim are taken
// out; the piece's facets and the envelope facets already in the mesh
// among those cells cut the hole into chambers, and each chamber is
// filled by a cone from one new point that sees all of its faces
// (positively, by exact orientation). Nothing is added on the surface;
// points in chambers outside the material leave with the outside cells.
// True when the mesh changed; false, the mesh unchanged, when the piece
// or the hole outgrows the limits, a chamber has no such point, or the
// hole would lose a vertex.
Result<bool> recover_piece_with_interior_points(TetMesh& mesh, std::span<const Tri> seed, const Protected& prot);

// A point strictly inside every face's half-space (the faces oriented with
// the inside on their negative side of orient3d), as far from the nearest
// face plane as a small linear programme finds; nothing when none is
// found. The caller checks the result by exact orientation.
std::optional<Point> kernel_point(std::span<const Point> points, std::span<const Tri> faces);

}  // namespace ror::mesher::tet
