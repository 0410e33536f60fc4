/*
 * Finds relation rows that repeat a combination of earlier ones, and lets a system be solved and
 * checked with them neutralised. The first function pairs each relation row with its multiplier
 * column, reduces the rows in order and records every repeating one with the entries of its
 * column. The second builds a matrix where such a row holds only a 1 on its multiplier and that
 * column is gone elsewhere. The third turns a product with the full matrix into one with that
 * patched matrix, using the recorded entries. Row and column numbers stay those of the full matrix
 * throughout.
 */
#include "ops/solver/redundant_rows.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace ror {

std::vector<RedundantRow> redundant_relation_rows(const Matrix& m, std::span<const DofKey> row_keys,
                                                  std::span<const DofKey> col_keys,
                                                  std::span<const std::size_t> row_offsets,
                                                  std::span<const std::size_t> col_indices,
                                                  std::span<const double> values) {
  // Relation row key → multiplier column key, from the constraint pairs.
  std::unordered_map<std::uint64_t, std::vector<DofKey>> firsts, seconds;  // pair base → keys by position
  const SharedNames table = m.dof_vars();
  for (const auto& h : m.subs) {
    auto g = h.read();
    const Symmetry s = g->symmetry();
    if (!s.is_half()) continue;
    // The two halves of a pair differ in the lowest bit: pairs 6 and 7 share base 6, the even one
    // giving the row keys and the odd one the column keys. Several blocks of one base are appended
    // in block order, so position p must mean the same relation on both sides.
    const std::uint64_t base = s.pair & ~std::uint64_t{1};
    if ((s.pair & 1) == 0) {
      std::vector<DofKey> keys = g->row_dof_keys(*table);
      auto& to = firsts[base];
      to.insert(to.end(), keys.begin(), keys.end());
    } else {
      std::vector<DofKey> keys = g->col_dof_keys(*table);
      auto& to = seconds[base];
      to.insert(to.end(), keys.begin(), keys.end());
    }
  }
  if (firsts.empty()) return {};
  std::unordered_map<DofKey, DofKey> multiplier_of;
  for (const auto& [base, rows] : firsts) {
    const auto it = seconds.find(base);
    // Lists of unequal length cannot be matched by position, so the whole base is passed over and
    // its rows are never reported as redundant.
    if (it == seconds.end() || it->second.size() != rows.size()) continue;
    for (std::size_t p = 0; p < rows.size(); ++p)
      if (key_node(rows[p]) == key_node(it->second[p])) multiplier_of.emplace(rows[p], it->second[p]);
  }
  std::unordered_map<DofKey, std::size_t> col_of;
  // The 0 is a placeholder; a key absent from `col_keys` keeps it, which is why the column's key
  // is compared again before use below.
  for (const auto& [row_key, col_key] : multiplier_of) col_of.emplace(col_key, 0);
  for (std::size_t c = 0; c < col_keys.size(); ++c)
    if (auto it = col_of.find(col_keys[c]); it != col_of.end()) it->second = c;
  // The relation rows in row order, with their multiplier columns.
  std::vector<std::pair<std::size_t, std::size_t>> relations;  // (row, column)
  // Filled completely before the reduction starts, because a relation's terms must leave out the
  // multiplier columns of all relations, later ones included.
  std::vector<char> is_multiplier(col_keys.size(), 0);
  for (std::size_t r = 0; r < row_keys.size(); ++r) {
    const auto it = multiplier_of.find(row_keys[r]);
    if (it == multiplier_of.end()) continue;
    const auto c = col_of.find(it->second);
    if (c == col_of.end() || col_keys[c->second] != it->second) continue;
    relations.emplace_back(r, c->second);
    is_multiplier[c->second] = 1;
  }
  // Reduce them in order.
  RelationReducer reducer;
  std::vector<RedundantRow> out;
  // Indexed like `relations` and filled for kept rows too, so that a later repeating row can look
  // up its twin.
  std::vector<std::optional<std::pair<std::size_t, double>>> single(relations.size());
  for (std::size_t i = 0; i < relations.size(); ++i) {
    const std::size_t r = relations[i].first;
    RelationReducer::Terms terms;
    for (std::size_t q = row_offsets[r]; q < row_offsets[r + 1]; ++q)
      if (values[q] != 0.0 && !is_multiplier[col_indices[q]]) terms.emplace_back(col_indices[q], values[q]);
    if (terms.empty()) continue;  // an empty relation row: a true singularity
    if (terms.size() == 1) single[i] = terms[0];
    RelationReducer::Outcome outcome = reducer.offer(i, terms);
    if (outcome.pivot) continue;
    RedundantRow red;
    red.row = r;
    red.col = relations[i].second;
    red.single = single[i];
    // The reducer speaks in the indices it was offered; they are translated here to matrix rows.
    for (const auto& [k, gamma] : outcome.combination) red.combination.emplace_back(relations[k].first, gamma);
    // Two relations on the same single unknown: if an earlier one reads 2·u and this one 4·u,
    // `single` holds 4 and `twin_coefficient` 2.
    if (outcome.combination.size() == 1) {
      const auto& twin = single[outcome.combination[0].first];
      if (single[i] && twin && twin->first == single[i]->first) red.twin_coefficient = twin->second;
    }
    out.push_back(std::move(red));
  }
  if (out.empty()) return out;
  // The entries of the dropped multiplier columns.
  std::unordered_map<std::size_t, std::size_t> which;  // column → index in out
  for (std::size_t i = 0; i < out.size(); ++i) which.emplace(out[i].col, i);
  // Scans every row, not just the physics ones, so that the recorded entries account for the whole
  // column.
  for (std::size_t r = 0; r + 1 < row_offsets.size(); ++r)
    for (std::size_t q = row_offsets[r]; q < row_offsets[r + 1]; ++q)
      if (auto it = which.find(col_indices[q]); it != which.end() && values[q] != 0.0)
        out[it->second].column_entries.emplace_back(r, values[q]);
  return out;
}

// Expects a square matrix with at least the leading offset: n is the offset count less one, and
// column indices are used directly into an array of n flags.
PatchedCsr without_redundant(std::span<const RedundantRow> redundant, std::span<const std::size_t> row_offsets,
                             std::span<const std::size_t> col_indices, std::span<const double> values) {
  const std::size_t n = row_offsets.size() - 1;
  std::unordered_map<std::size_t, std::size_t> unit_at;  // repeating row → its multiplier column
  std::vector<char> dropped_col(n, 0);
  for (const RedundantRow& r : redundant) {
    unit_at.emplace(r.row, r.col);
    if (r.col < n) dropped_col[r.col] = 1;
  }
  PatchedCsr out;
  out.row_offsets.reserve(n + 1);
  out.col_indices.reserve(col_indices.size());
  out.values.reserve(values.size());
  out.row_offsets.push_back(0);
  for (std::size_t r = 0; r < n; ++r) {
    // With row 5 and multiplier column 9, row 5 becomes the single entry (9, 1.0). Column 9 is
    // dropped from the other rows, so that unknown is fixed by row 5 alone and equals its
    // right-hand side.
    if (auto it = unit_at.find(r); it != unit_at.end()) {
      out.col_indices.push_back(it->second);
      out.values.push_back(1.0);
    } else {
      for (std::size_t q = row_offsets[r]; q < row_offsets[r + 1]; ++q) {
        if (dropped_col[col_indices[q]]) continue;
        out.col_indices.push_back(col_indices[q]);
        out.values.push_back(values[q]);
      }
    }
    out.row_offsets.push_back(out.col_indices.size());
  }
  return out;
}

// `y` must arrive holding the full matrix times `x`, and `abs_y`, unless empty, the same sums
// taken in magnitudes; both are corrected in place. Column entries may fall in repeating rows, so
// overwriting those rows first would let the subtraction spoil them.
void patch_product(std::span<const RedundantRow> redundant, std::span<const double> x, std::span<long double> y,
                   std::span<long double> abs_y) {
  for (const RedundantRow& r : redundant) {
    if (r.col >= x.size()) continue;
    const double xk = x[r.col];
    for (const auto& [row, v] : r.column_entries) {
      if (row >= y.size()) continue;
      y[row] -= static_cast<long double>(v) * xk;
      // An entry 2 with x = 1.5 takes 3 off the magnitude sum, 7 becoming 4. Round-off may push a
      // sum that should vanish slightly below zero, hence the floor at 0.
      if (!abs_y.empty()) abs_y[row] = std::fmax(0.0L, abs_y[row] - std::fabs(static_cast<long double>(v) * xk));
    }
  }
  // The repeating rows last: they read only their multiplier.
  for (const RedundantRow& r : redundant) {
    if (r.row >= y.size() || r.col >= x.size()) continue;
    y[r.row] = x[r.col];
    if (!abs_y.empty()) abs_y[r.row] = std::fabs(x[r.col]);
  }
}

}  // namespace ror
