// Exact corner orientation of the layer mesher's cells: a HEX8, PENTA6 or
// PYRA5 cell is valid when, at each of its corners, the corner and its
// three edge neighbours (in the order of the corner tables) make a
// tetrahedron that the robust orient3d calls positive. This is the sign of
// the cell's Jacobian at that corner, decided without rounding.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "mesher/layers/shell.hpp"

namespace ror::mesher::layers {

// Corner tables: each row is a corner followed by its three edge
// neighbours, ordered so that (e1 × e2) · e3 > 0 for a cell of positive
// volume (e_k from the corner to its k-th neighbour). A pyramid's apex
// (node 4) has four neighbours and no row of its own: the four base rows
// each hold it.
inline constexpr std::uint8_t kHexCorners[8][4] = {{0, 1, 3, 4}, {1, 2, 0, 5}, {2, 3, 1, 6}, {3, 0, 2, 7},
                                                   {4, 7, 5, 0}, {5, 4, 6, 1}, {6, 5, 7, 2}, {7, 6, 4, 3}};
inline constexpr std::uint8_t kPrismCorners[6][4] = {{0, 1, 2, 3}, {1, 2, 0, 4}, {2, 0, 1, 5},
                                                     {3, 5, 4, 0}, {4, 3, 5, 1}, {5, 4, 3, 2}};
inline constexpr std::uint8_t kPyramidCorners[4][4] = {{0, 1, 3, 4}, {1, 2, 0, 4}, {2, 3, 1, 4}, {3, 0, 2, 4}};

// True when every corner of the cell (node positions in the cell's node
// order: 8 for HEX8, 6 for PENTA6, 5 for PYRA5) is positively oriented.
bool corners_positive(std::span<const P3> cell);

// True when some corner is oriented negatively or flat (a not-a-number
// orientation counts as neither).
bool any_corner_inverted(std::span<const P3> cell);

// The same for a cell given by node numbers into `positions`.
template <std::size_t N>
bool corners_positive(const std::array<std::uint32_t, N>& cell, std::span<const P3> positions) {
  std::array<P3, N> x;
  for (std::size_t i = 0; i < N; ++i) x[i] = positions[cell[i]];
  return corners_positive(std::span<const P3>(x.data(), N));
}

}  // namespace ror::mesher::layers
