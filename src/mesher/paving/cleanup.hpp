// The quad clean-up pass: improves the connectivity of a 2-D mesh of
// quadrangles and triangles in place, so that every node's valence comes
// close to its ideal (4 inside, fewer or more on the boundary according to
// the boundary angle).
//
// Four phases repeat until a repetition changes nothing (at most six):
// doublet removal, pair collapse (two adjacent valence 3-3 or 3-4 nodes),
// valence-3 collapse, and diagonal switching. Only `free` nodes are ever
// moved or removed; a removed node keeps its position and is used by no
// cell. Deterministic: hash tables are only counted or looked up in.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/paving/geom.hpp"

namespace ror::mesher::paving::cleanup {

struct Stats {
  std::uint64_t doublets = 0, switches = 0, collapses = 0, pair_collapses = 0;
};

// Cells counter-clockwise and consistently oriented; every corner below
// points.size() and free.size() ≥ points.size(). On return the lists hold
// the alive cells in their former order (new cells in the places of the
// removed ones).
// No change makes a cell worse than the worst cell the pass began with.
// Ctrl-C is polled every few hundred local tests; an interrupted pass
// returns the interruption with the lists half changed (callers work on
// copies).
Result<Stats> run(std::vector<P2>& points, const std::vector<bool>& free,
                  std::vector<std::array<std::uint32_t, 4>>& quads, std::vector<std::array<std::uint32_t, 3>>& tris,
                  const Cancel& cancel);

}  // namespace ror::mesher::paving::cleanup
