// The re-fill of a finished paving's worst spots by the triangulation.
//
// Where a paving's cells meet contour segments far finer than the size,
// its rows close against them in triangles fanned from one inner node to
// many of their nodes (a side of 1,000 segments at a fifteenth of the
// size, closed by fans of corner sine 0.03), while the triangulation
// grades its cells down to the segments. Node moves cannot mend such a
// fan (its apex sees every segment under a corner of their length over its
// distance), and the local re-paving takes loops of at most 16 nodes.
// Here the cells round each cell below a floor are taken out, and the
// hole they leave is filled by the triangulation's quad-dominant mesh of
// its boundary, as triangulate_surface(…, "QUA4") fills a domain.
#pragma once

#include <cstddef>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/paving/fabric.hpp"

namespace ror::mesher::paving {

// Re-fills the cells round every cell of `f` whose smallest corner sine
// (its scaled Jacobian) is below `floor`: the cells within kRefillRings
// rings of nodes of such cells that hang together by nodes make a patch,
// which is meshed anew by the triangulation at `size` (the size the
// domain is paved at), its boundary nodes and segments kept. Cells with an
// edge over kLongestEdge (4) sizes join it only when below the floor
// themselves, or by the rings it grows by below. A re-fill counts only
// when the worst corner sine of the patch rises at least half the way to
// the floor (kRefillGain), no quadrangle of it is wider than 170° and it
// holds no more needles than before (see needles.hpp); the patch is grown
// by a ring and tried again, up to kRefillGrowth (3) times, while it is no disc (one
// boundary loop through each of its nodes once) or its re-fill stays
// below the floor, and its best re-fill is kept.
// Triangles left below the floor after that are mended with their
// neighbours as needles are (mend_needles), the floor for the bound.
// `f` must be compacted (no dead quadrangle); nodes taken out with their
// cells are dropped, the rest keep their order (contour nodes first), new
// nodes come last, free. Returns the patches re-filled.
Result<std::size_t> refill_below(Fabric& f, double floor, double size, const Cancel& cancel);

}  // namespace ror::mesher::paving
