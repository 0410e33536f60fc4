// Short texts, debug texts and dumps of blocks and matrices.
#include <algorithm>

#include "containers/matrix/matrix.hpp"
#include "core/debug.hpp"
#include "core/format.hpp"
#include "core/num.hpp"

namespace ror {

namespace {

// An empty list gives an empty text, so a caller that adds its own brackets prints [].
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// A grid of nrows × ncols numbers laid out like `labeled_grid`, built from
// the cells that can be shown only: `cell(r, c, window)` fills the window
// of the first min(max_rows, nrows) rows and min(max_cols, ncols) columns,
// row-major.
template <class RowLabel, class ColLabel, class Fill>
std::string windowed_grid(std::size_t nrows, std::size_t ncols, RowLabel row_label, ColLabel col_label, Fill fill,
                          const DumpOptions& o) {
  // The window, not the matrix, sets the cost: a 1000 × 1000 matrix with max_rows 10 and max_cols
  // 8 allocates and formats only 80 numbers.
  const std::size_t wr = std::min(o.max_rows, nrows), wc = std::min(o.max_cols, ncols);
  std::vector<double> window(wr * wc, 0.0);
  // The callback writes straight into the vector at r * wc + c, so it must itself skip every cell
  // with r ≥ wr or c ≥ wc; nothing is checked here.
  fill(wr, wc, window);
  // Slot 0 stays blank above the row labels. The list has the full length ncols + 1 although each
  // row holds only wc + 1 texts; headers past the window stay empty, so col_label is not called
  // for them.
  std::vector<std::string> headers(ncols + 1);
  for (std::size_t c = 0; c < wc; ++c) headers[c + 1] = col_label(c);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(wr);
  for (std::size_t r = 0; r < wr; ++r) {
    std::vector<std::string> row;
    row.reserve(wc + 1);
    row.push_back(row_label(r));
    for (std::size_t c = 0; c < wc; ++c) row.push_back(dump_number(window[r * wc + c], o));
    rows.push_back(std::move(row));
  }
  return table(headers, rows, nrows, o);
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks.

std::string SubMatrix::display() const {
  std::string out = fmt::format("SubMatrix: {} row(s) × {} col(s), ", coo_.nrows, coo_.ncols);
  if (recipe_) out += "computed (values from recipe)";
  else out += fmt::format("{} entries", coo_.size());
  if (symmetry_.is_full()) out += ", symmetric";
  if (!physics_.empty()) {
    out += ", ";
    for (std::size_t i = 0; i < physics_.size(); ++i) {
      if (i) out += '+';
      out += physics_name(physics_[i]);
    }
  }
  // Written as a negated equality so that a NaN factor, which equals nothing, is shown too.
  if (!(factor_ == 1.0)) out += fmt::format(", ×{}", num(factor_));
  return out;
}

std::string SubMatrix::debug(bool pretty) const {
  dbg::Struct s("SubMatrix", pretty);
  s.field("n_rows", std::to_string(coo_.nrows));
  s.field("n_cols", std::to_string(coo_.ncols));
  s.field("entries", std::to_string(coo_.size()));
  s.field("memory", memory_text(memory_bytes()));
  s.field("symmetry", symmetry_.debug());
  s.field("dual_vars", name_list(dual_vars_.data(), dual_vars_.size()));
  s.field("primal_vars", name_list(primal_vars_.data(), primal_vars_.size()));
  s.field("ordering", ordering_debug(ordering_));
  s.field("factor", dbg::f64(factor_));
  return s.finish();
}

std::string SubMatrix::dump(const DumpOptions& o) const {
  // A computed block is described by its recipe alone. Returning here means that no value is
  // evaluated and no DOF list is built for it.
  if (recipe_) {
    std::string spaces = "[";
    for (std::size_t i = 0; i < recipe_->fespaces.size(); ++i) {
      if (i) spaces += ", ";
      spaces += handle_display("SubFiniteElementSpace", recipe_->fespaces[i].id());
    }
    spaces += ']';
    std::string material;
    if (recipe_->material) material = ", material " + handle_display("SubElementField", recipe_->material->id());
    return fmt::format("{}\n  recipe: submodel {}, fespaces {}{}\n  dual_vars: [{}]\n  primal_vars: [{}]", display(),
                       handle_display("SubModel", recipe_->sub_model.id()), spaces, material, joined(dual_vars_),
                       joined(primal_vars_));
  }
  // The labels below index these lists by row and column position, so they must follow the same
  // local numbering as the indices stored in coo_.
  const std::vector<Dof> rows = row_dofs();
  const std::vector<Dof> cols = col_dofs();
  auto fill = [&](std::size_t wr, std::size_t wc, std::vector<double>& w) {
    // Sums start from -0.0 at every addressed cell, as `get` does.
    std::vector<std::uint8_t> touched(w.size(), 0);
    // Several entries may address the same cell and are summed: values 2 and 3 at (0, 0) with
    // factor 2 are shown as 10.
    for (std::size_t e = 0; e < coo_.size(); ++e) {
      const std::size_t r = coo_.row_indices[e], c = coo_.col_indices[e];
      if (r >= wr || c >= wc) continue;
      const std::size_t k = r * wc + c;
      // The first entry of a cell swaps the initial 0.0 for -0.0, because 0.0 + -0.0 gives 0.0 and
      // would lose the sign of a cell whose entries are all -0.0.
      if (!touched[k]) {
        touched[k] = 1;
        w[k] = -0.0;
      }
      w[k] += coo_.values[e];
    }
    // The factor is applied once to each finished sum. Cells without an entry are left out, since
    // a negative factor would turn their 0.0 into -0.0.
    for (std::size_t k = 0; k < w.size(); ++k)
      if (touched[k]) w[k] *= factor_;
  };
  const std::string grid = windowed_grid(
      coo_.nrows, coo_.ncols, [&](std::size_t r) { return dof_label(rows[r].first, rows[r].second); },
      [&](std::size_t c) { return dof_label(cols[c].first, cols[c].second); }, fill, o);
  return fmt::format("{}\n  symmetry: {}, ordering: {}, factor: {}\n  dual_vars: [{}], primal_vars: [{}]\n{}",
                     display(), symmetry_.dump_text(), ordering_debug(ordering_), dbg::f64(factor_),
                     joined(dual_vars_), joined(primal_vars_), grid);
}

// ---------------------------------------------------------------------------
// Matrices.

std::optional<std::string> Matrix::display_extra() const {
  // When the orders cannot be built, the counts stay at 0 × 0 and the text is still produced; the
  // error itself is not reported here.
  std::size_t nr = 0, nc = 0;
  if (auto orders = dof_key_orders(); orders.ok()) {
    nr = orders->first->size();
    nc = orders->second->size();
  }
  return fmt::format(", {} row(s) × {} col(s){}, ~{}", nr, nc, symmetric() ? ", symmetric" : "",
                     memory_text(memory_bytes()));
}

// display_extra above returns a text on every path, so the optional can be dereferenced without a
// test.
std::string Matrix::display() const { return display_head() + *display_extra(); }

// An assembled matrix is shown from its stored keys and CSR values. Otherwise the numbering and
// the triplets are built for this call only and nothing is kept in the matrix.
std::string Matrix::dump(const DumpOptions& o) const {
  SharedNames vars;
  SharedKeys row_keys, col_keys;
  std::vector<AssembledCsr::Triplet> trips;
  if (assembled) {
    vars = assembled->vars;
    row_keys = assembled->row_keys;
    col_keys = assembled->col_keys;
  } else {
    vars = std::make_shared<const std::vector<std::string>>(field_names());
    auto orders = dof_orders(*vars);
    // The result is plain text, so a numbering failure is printed between angle brackets under the
    // display line instead of being returned as an error.
    if (!orders.ok()) return fmt::format("{}\n<{}>", display(), orders.error().display());
    row_keys = std::make_shared<const std::vector<DofKey>>(std::move(orders->first));
    col_keys = std::make_shared<const std::vector<DofKey>>(std::move(orders->second));
    // The triplets are built from the same key lists that label the grid, so a triplet's row and
    // column are positions in row_keys and col_keys.
    trips = build_global_triplets(*vars, *row_keys, *col_keys);
  }
  auto label = [&](DofKey k) {
    const std::uint32_t v = key_var(k);
    return dof_label(key_node(k), v < vars->size() ? std::string_view((*vars)[v]) : std::string_view("?"));
  };
  auto fill = [&](std::size_t wr, std::size_t wc, std::vector<double>& w) {
    if (assembled) {
      const auto& csr = assembled->csr;
      const auto& off = *csr.row_offsets;
      const auto& cols = *csr.col_indices;
      // The inner loop stops at the first column outside the window, which relies on ascending
      // column indices within a row. Values are assigned, not added, so a column is expected once
      // per row.
      for (std::size_t r = 0; r < wr && r < csr.rows(); ++r)
        for (std::size_t k = off[r]; k < off[r + 1] && cols[k] < wc; ++k) w[r * wc + cols[k]] = csr.values[k];
      return;
    }
    // Triplets are not merged yet: contributions of several blocks to one cell are added up here.
    for (const auto& t : trips)
      if (t.row < wr && t.col < wc) w[t.row * wc + t.col] += t.value;
  };
  const std::string grid = windowed_grid(
      row_keys->size(), col_keys->size(), [&](std::size_t r) { return label((*row_keys)[r]); },
      [&](std::size_t c) { return label((*col_keys)[c]); }, fill, o);
  return fmt::format("{}\n{}", display(), grid);
}

}  // namespace ror
