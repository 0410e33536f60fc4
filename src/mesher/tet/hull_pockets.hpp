// The pockets of a Delaunay mesh's hull, filled. The bootstrap vertices
// of the Delaunay tetrahedralisation are far but not infinitely far: where
// the points on the hull are nearly coplanar (a layer's inner surface on a
// box lies on six planes up to the rounding of the growth), the cells that
// joined a bootstrap vertex leave shallow pockets between the mesh and the
// convex hull of its points. An envelope edge or facet that runs across
// such a pocket lies partly outside the mesh, and nothing in recovery can
// make it appear: it is reported stuck.
#pragma once

#include <cstddef>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// Fills the pockets of the mesh's hull with cells on the mesh's own
// vertices: while two hull faces meet at an edge where the hull folds
// inwards (the third corner of one lies strictly outside the other's
// plane), the cell of their four corners is added, provided it holds no
// other vertex and no hull edge or face passes through it (exact tests;
// anything doubtful leaves the pocket as it is). Faces shared with the
// mesh are linked; the others become hull faces and are looked at in turn.
// Returns the number of cells added; the probe's error or an internal
// error.
Result<std::size_t> fill_hull_pockets(TetMesh& mesh, const Cancel& cancel);

}  // namespace ror::mesher::tet
