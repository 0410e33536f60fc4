/*
 * Judges a layer cell by its node count, which picks a corner table whose rows are tested until
 * one settles the answer.
 */
#include "mesher/layers/corners.hpp"

#include "atoms/predicates.hpp"

namespace ror::mesher::layers {

namespace {

template <std::size_t R>
bool rows_positive(std::span<const P3> x, const std::uint8_t (&rows)[R][4]) {
  // The negated comparison makes a not-a-number orientation fail the cell; `<= 0` would let it
  // through.
  for (const auto& row : rows)
    if (!(predicates::orient3d(x[row[0]], x[row[1]], x[row[2]], x[row[3]]) > 0)) return false;
  return true;
}

template <std::size_t R>
bool row_inverted(std::span<const P3> x, const std::uint8_t (&rows)[R][4]) {
  // Zero counts as inverted, but not-a-number compares false, so such a corner alone does not mark
  // the cell.
  for (const auto& row : rows)
    if (predicates::orient3d(x[row[0]], x[row[1]], x[row[2]], x[row[3]]) <= 0) return true;
  return false;
}

}  // namespace

bool any_corner_inverted(std::span<const P3> cell) {
  switch (cell.size()) {
    case 8:
      return row_inverted(cell, kHexCorners);
    case 6:
      return row_inverted(cell, kPrismCorners);
    case 5:
      return row_inverted(cell, kPyramidCorners);
    // Any other node count has no table and is refused, as corners_positive does by returning
    // false.
    default:
      return true;
  }
}

bool corners_positive(std::span<const P3> cell) {
  switch (cell.size()) {
    case 8:
      return rows_positive(cell, kHexCorners);
    case 6:
      return rows_positive(cell, kPrismCorners);
    case 5:
      return rows_positive(cell, kPyramidCorners);
    default:
      return false;
  }
}

}  // namespace ror::mesher::layers
