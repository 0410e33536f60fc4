// Smoothing of the nodes the layers created: each fresh node relaxes toward
// the mean of its cell neighbours, and a move is kept only when it makes
// the worst corner of the cells around the node strictly better. The
// envelope's nodes never move.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mesher/layers/front.hpp"

namespace ror::mesher::layers {

// The incidence of the layer cells: per node, the sorted distinct nodes
// joined to it by a cell edge, and the sorted distinct cells that use it
// (2·i for HEX8 cell i, 2·i + 1 for PENTA6 cell i).
struct Incidence {
  std::vector<std::vector<std::uint32_t>> neighbours;
  std::vector<std::vector<std::uint32_t>> cells;
  static Incidence build(const Front& front);
};

// The worst corner quality, (e1 × e2) · e3 / (|e1| |e2| |e3|), of the cells
// around `node` with the node placed at `candidate`; +∞ for a node of no
// cell. A cell with a corner whose edges multiply to zero is rated 0.
double worst_around(const Incidence& inc, const Front& front, std::uint32_t node, const P3& candidate);

// At most 12 sweeps over the fresh nodes in ascending order, stopping after
// a sweep that moved nothing. Returns the number of sweeps run.
std::size_t smooth_layers(Front& front);

}  // namespace ror::mesher::layers
