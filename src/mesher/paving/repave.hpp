// Local re-paving of the worst spots of a finished 2-D quad-dominant mesh.
//
// Node moves cannot repair a cell whose neighbourhood has the wrong
// connectivity (a small closure: a fan of triangles round one node, a
// quadrangle squeezed between them). Here the cells round such a cell are
// taken out and their boundary is filled again, by quadrangles round one
// new node or by the recursive split of loop closure, and the new and
// neighbouring free nodes are placed by a local pattern search. A
// re-paving is kept only when it raises the worst angle measure of the
// cells it touches (quadrangles: scaled Jacobian; triangles: smallest
// corner sine against an equilateral one's), does not lower their worst
// quadrangle's scaled Jacobian, adds no triangle, and leaves their shape
// quality (angles and stretching together) at least at 0.45 or at their
// worst before, whichever is lower; the search first looks only where
// the last two hold.
#pragma once

#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/paving/fabric.hpp"

namespace ror::mesher::paving {

// Re-paves round every quadrangle whose scaled Jacobian is below `below`
// (worst first, in at most `rounds` passes). Cells are counter-clockwise;
// nodes with free[v] false never move. New nodes are appended to points
// and free (as free); removed nodes stay, used by no cell. Polls `cancel`
// between patches.
Status repave_worst(std::vector<P2>& points, std::vector<bool>& free, std::vector<Quad>& quads,
                    std::vector<Tri>& tris, double below, std::size_t rounds, const Cancel& cancel);

}  // namespace ror::mesher::paving
