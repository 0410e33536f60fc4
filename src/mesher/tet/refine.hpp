// Circumcentre refinement: Delaunay insertion of the circumcentres of the
// inside tetrahedra that are too large for the target size or too
// elongated, inside the envelope only and never through an envelope facet.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/tet/classify.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// Refinement bounds: circumradius over shortest edge, and the circumradius
// of a regular tetrahedron of edge 1 (times the target size).
inline constexpr double kRadiusEdgeBound = 2.05;
inline constexpr double kRegularCircumradius = 0.6123724356957945;

// The centre of the sphere through the four corners (Cramer's rule on
// 2 (p_k − p_0) · x = |p_k|² − |p_0|²), or nothing when the determinant or
// a coordinate is not finite or the determinant is 0.
std::optional<Point> circumcentre(std::span<const Point> points, const Quad& t);
// The shortest of the six edges (+∞ before the first; NaN passed over).
double shortest_edge(std::span<const Point> points, const Quad& t);

// What refinement did: its insertions, and whether it stopped because its
// allowance was spent while bad tetrahedra were still queued.
struct Refined {
  std::size_t inserted = 0;
  bool stopped_short = false;
};

// Inserts circumcentres of bad inside tetrahedra (radius-edge ratio above
// 2.05, or circumradius above that of a regular tetrahedron of edge
// `size` when `size` > 0) until none is left that can be refined or the
// allowance (12 insertions per live tetrahedron at the start, at least 12,
// or `allowance` when that is larger) is spent. The inside flags grow with
// the mesh and flag the new tetrahedra.
Result<Refined> refine(TetMesh& mesh, std::vector<bool>& inside, const Walls& walls, const Cancel& cancel,
                       double size, std::size_t allowance = 0);

}  // namespace ror::mesher::tet
