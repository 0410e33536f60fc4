// Relations of a saddle-point matrix that repeat earlier ones: the same
// (node, variable) imposed by two constraints (two symmetry planes that
// meet), or any relation that is a combination of earlier ones. Their rows
// and their multipliers' columns make the matrix singular; the direct
// solve keeps the first relation and sets each repeating one's multiplier
// to 0: its row becomes "multiplier = 0" and its column is emptied. The
// load must give it the value the earlier relations imply, which the solve
// checks every time.
//
// The relation rows are the rows of the constraint blocks (the first
// member of a Half pair), the multiplier columns the columns of their
// partners, paired by position; relations are taken in the matrix's row
// order (the order of the constraints in the model, unless the registry
// renumbered the nodes).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"
#include "ops/solver/relations.hpp"

namespace ror {

struct RedundantRow {
  std::size_t row = 0;  // the repeating relation's row
  std::size_t col = 0;  // its multiplier's column
  // b[row] must equal Σ γ·b[k] over these (earlier relation row k, γ).
  RelationReducer::Terms combination;
  // The one unknown (column, coefficient) of a relation that imposes a
  // value on one unknown, and the same for the relation it repeats when
  // that one imposes the same unknown (for the message).
  std::optional<std::pair<std::size_t, double>> single;
  std::optional<double> twin_coefficient;
  // The multiplier column's entries (row, value) that are dropped.
  std::vector<std::pair<std::size_t, double>> column_entries;
};

// The repeating relations of an assembled matrix (none when it has no
// constraint blocks).
std::vector<RedundantRow> redundant_relation_rows(const Matrix& m, std::span<const DofKey> row_keys,
                                                  std::span<const DofKey> col_keys,
                                                  std::span<const std::size_t> row_offsets,
                                                  std::span<const std::size_t> col_indices,
                                                  std::span<const double> values);

// The compressed rows with each repeating row replaced by a 1 at its
// multiplier column, and those columns emptied elsewhere.
struct PatchedCsr {
  std::vector<std::size_t> row_offsets;
  std::vector<std::size_t> col_indices;
  std::vector<double> values;
};
PatchedCsr without_redundant(std::span<const RedundantRow> redundant, std::span<const std::size_t> row_offsets,
                             std::span<const std::size_t> col_indices, std::span<const double> values);

// Turns y = A·x (and abs_y = |A|·|x| when not empty) into the products of
// the patched matrix.
void patch_product(std::span<const RedundantRow> redundant, std::span<const double> x, std::span<long double> y,
                   std::span<long double> abs_y);

}  // namespace ror
