// Smoothing of a 2-D mesh of quadrangles and triangles: movable nodes take
// a Laplacian or angle-based proposal when it keeps every incident cell
// valid and does not lower the worst incident quality.
//
// Each sweep evaluates every node's proposal in parallel against a frozen
// snapshot (a Jacobi step, so the result does not depend on the number of
// threads), applies the accepted moves together, then undoes the moves of
// nodes whose cells folded or fell below the worst cell the sweep started
// from: the worst cell never gets worse.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/paving/geom.hpp"

namespace ror::mesher::paving {

// What the smoother reads of a mesh; every corner below the point count.
struct CellView {
  std::span<const std::array<std::uint32_t, 4>> quads;
  std::span<const std::array<std::uint32_t, 3>> tris;
  const std::vector<bool>& movable;
};

// Node-to-node and node-to-cell adjacency (cells coded 2k for quad k,
// 2k + 1 for triangle k), each list sorted and without repeats.
struct Incidence {
  std::vector<std::uint32_t> nbr_off, nbr, cell_off, cell;
  // Nothing but the interruption can fail.
  static Result<Incidence> build(const CellView& view, std::size_t n, const Cancel& cancel);
};

enum class SmoothRule { Laplacian, Angular };

// Polls `cancel` before every sweep; an interrupted run leaves the
// positions of the last finished sweep.
Status smooth_with(std::vector<P2>& positions, const CellView& view, const Incidence& inc, std::size_t sweeps,
                   SmoothRule rule, const Cancel& cancel);

// Raises the worst cells: each movable corner of a cell whose quality is
// below `below` (worst cell first, one node at a time) moves by a pattern
// search to where the worst of its own cells is best. A move never lowers
// the worst cell at the node, so the worst cell of the mesh never gets
// worse. At most `rounds` passes; polls `cancel` every few hundred nodes.
Status raise_worst(std::vector<P2>& positions, const CellView& view, const Incidence& inc, double below,
                   std::size_t rounds, const Cancel& cancel);

// Opens corners wider than the bound (cosine below `flat_cosine`): the
// movable corners of each quadrangle with such a corner, and the movable
// neighbours of the node at that corner, move by a pattern search to where
// the cells at the moved node have no corner past the bound or, failing
// that, the widest of them is least wide; among such places, the one with
// the largest smallest corner sine. Cells stay valid, and a move never
// widens the widest corner at the node past the bound nor, below it, lowers
// the smallest corner sine there. At most `rounds` passes; returns how many
// quadrangles keep a corner past the bound.
Result<std::size_t> open_wide_corners(std::vector<P2>& positions, const CellView& view, const Incidence& inc,
                                      double flat_cosine, std::size_t rounds, const Cancel& cancel);

}  // namespace ror::mesher::paving
