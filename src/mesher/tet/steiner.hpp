// Boundary recovery with points inside the volume. Where flips and
// re-cuts cannot make an envelope edge or facet appear (the other diagonal
// of a square of a structured surface grid, whose corners are cospherical;
// nearly flat quadrangles of a torus; facets next to re-entrant edges),
// the cells around the missing piece of the envelope are taken out and
// the hole is refilled by cones from new points strictly inside it, so
// that no node is ever added on the surface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "mesher/tet/protected.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// Recovers a piece of the envelope with points inside the volume. The
// piece starts as the seed facets and grows across its missing edges by
// the facets on their other side, until every edge on its rim is a mesh
// edge. The cells that meet the piece anywhere but on its rim are taken
// out; the piece's facets and the envelope facets already in the mesh
// among those cells cut the hole into chambers, and each chamber is
// filled by a cone from one new point that sees all of its faces
// (positively, by exact orientation). Since every cone cell is positive
// and the chambers' surfaces add up to the hole's, the cones tile the hole
// exactly. A piece on the hull of the mesh (flat with it, or outside it by
// rounding) replaces the hull faces under it, whose cells join the hole. A
// chamber that no point sees whole takes in the cells around the edges
// where it folds inwards, a few times. Points in chambers outside the
// material leave with the outside cells.
// True when the mesh changed; false, the mesh unchanged, when the piece or
// the hole outgrows its limit, a chamber has no apex, or the hole would
// lose a vertex.
Result<bool> recover_piece_with_interior_points(TetMesh& mesh, std::span<const Tri> seed, const Protected& prot);

// Replaces a flat cell and its neighbours across faces that are not
// envelope facets by cones from interior points (as above, growing around
// inward folds); true when the mesh changed.
Result<bool> break_flat_cell(TetMesh& mesh, const Quad& cell, const Protected& prot);

// A point strictly inside every face's half-space (the faces oriented with
// the inside on their negative side of orient3d), as far from the nearest
// face plane as a small linear programme finds; nothing when none is
// found. The caller checks the result by exact orientation.
std::optional<Point> kernel_point(std::span<const Point> points, std::span<const Tri> faces);

}  // namespace ror::mesher::tet
