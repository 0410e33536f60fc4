// The lines and anchors of the `grid_surface2` core (its cells and their
// emission are `build2` of core.hpp): one grid line through every node of
// every axis-aligned contour run, bands thinner than half a step collapsed
// with their nodes welded, and grid nodes within a quarter of the target
// size of a contour node anchored onto it. All in the grid frame.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mesher/grid/core.hpp"

namespace ror::mesher::grid {

struct Grid2 {
  std::vector<double> xs, ys;                   // increasing line positions
  std::unordered_map<std::uint64_t, P2> moved;  // nodes displaced by a band collapse
  double sx = 0, sy = 0;                        // the step along x and along y

  // The lines of the turned outer loop and holes: the bounding lines and
  // every run node's line, near-duplicates removed, gaps of 2 to 3 steps
  // split, then the thin bands collapsed (horizontal lines first).
  static Grid2 over(const ops::mesh::Loop2D& outer, const std::vector<ops::mesh::Loop2D>& holes);

  P2 node(std::size_t i, std::size_t j) const {
    if (auto it = moved.find(node_key(i, j)); it != moved.end()) return it->second;
    return {xs[i], ys[j]};
  }
};

// Sorted, values within 1e-12 of the extent (at least 1) of the last kept
// one dropped.
std::vector<double> tidy_lines(std::vector<double> v);

// Gaps of more than two and at most three steps cut into round(d/step)
// cells; every other gap left as it is.
std::vector<double> split_or_leave(const std::vector<double>& lines, double step);

// The index of the line nearest v (exactly halfway goes to the lower one).
std::size_t nearest_line(const std::vector<double>& lines, double v);

// The contour node a grid node moves onto.
struct Anchor {
  std::uint32_t node;
  P2 at;
};
using Anchors = std::unordered_map<std::uint64_t, Anchor>;

// Each contour node within h/4 of the grid node at its nearest lines is a
// candidate; nearest first (then first listed), each grid node takes one.
Anchors anchor(const Grid2& g, const std::vector<std::uint32_t>& nodes, const std::vector<P2>& positions, double h);

// Whether segment a → b passes through the counter-clockwise quadrangle's
// interior at least 1e-9 (an absolute length) away from each side.
bool cuts(const std::array<P2, 4>& quad, const P2& a, const P2& b);

}  // namespace ror::mesher::grid
