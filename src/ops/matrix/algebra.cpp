#include "ops/matrix/algebra.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <cmath>
#include <optional>

#include "core/format.hpp"

namespace ror {

namespace {

// A copy of the block, made under its read lock, with a new factor.
template <class F>
SubMatrixHandle copy_with(const SubMatrixHandle& block, F new_factor) {
  SubMatrix copy = [&] {
    auto g = block.read();
    SubMatrix c = g->clone();
    c.set_factor(new_factor(g->factor()));
    return c;
  }();
  return SubMatrixHandle::adopt(std::move(copy));
}

// Copies of every block with a new factor; the storage, when present,
// carried with its values mapped and everything else shared.
template <class F, class V>
Matrix map_matrix(const Matrix& m, F new_factor, V new_value) {
  Matrix out;
  out.subs.reserve(m.subs.size());
  for (const auto& h : m.subs) out.subs.push_back(copy_with(h, new_factor));
  if (m.assembled) {
    AssembledData d = *m.assembled;  // shares the structure, copies the values
    for (double& v : d.csr.values) v = new_value(v);
    d.stamp = next_storage_stamp();
    // Copies keep the revisions of the blocks they copy, so the result's
    // storage is as current as the operand's was.
    out.assembled = std::move(d);
  }
  return out;
}

Result<Matrix> of_lists(std::vector<SubMatrixHandle> a, std::vector<SubMatrixHandle> b) {
  return Matrix::concat(a, b);
}

std::vector<SubMatrixHandle> negated_all(const Matrix& m) {
  std::vector<SubMatrixHandle> out;
  out.reserve(m.subs.size());
  for (const auto& h : m.subs) out.push_back(negated_block(h));
  return out;
}

// The storage of a sum or difference a + sb·b of two matrices whose
// storage is current, laid on the orders the sum's own blocks give (those
// an assembly of the sum would build), so the values are the same before
// and after `assemble()`. None when an operand has no current storage or a
// stored degree of freedom has no place in those orders.
std::optional<AssembledData> summed_storage(const Matrix& sum, const Matrix& a, const Matrix& b, double sb) {
  if (!a.assembled || !b.assembled || a.storage_is_stale() || b.storage_is_stale() || sum.subs.empty())
    return std::nullopt;
  std::vector<std::uint64_t> revisions = sum.block_revisions();
  auto vars = std::make_shared<const std::vector<std::string>>(sum.field_names());
  auto orders = sum.dof_orders(*vars);
  if (!orders.ok()) return std::nullopt;
  auto [row_order, col_order] = std::move(orders).value();
  boost::unordered_flat_map<std::string, std::uint32_t> var_index;
  for (std::size_t i = 0; i < vars->size(); ++i) var_index.emplace((*vars)[i], static_cast<std::uint32_t>(i));
  boost::unordered_flat_map<DofKey, std::size_t> row_at, col_at;
  for (std::size_t i = 0; i < row_order.size(); ++i) row_at.emplace(row_order[i], i);
  for (std::size_t j = 0; j < col_order.size(); ++j) col_at.emplace(col_order[j], j);
  std::vector<AssembledCsr::Triplet> trips;
  trips.reserve(a.assembled->csr.nnz() + b.assembled->csr.nnz());
  for (const auto& [m, s] : {std::pair<const Matrix*, double>{&a, 1.0}, {&b, sb}}) {
    const AssembledData& d = *m->assembled;
    // The operand's variable numbers in the sum's table.
    std::vector<std::uint32_t> remap(d.vars->size());
    for (std::size_t i = 0; i < remap.size(); ++i) {
      auto it = var_index.find((*d.vars)[i]);
      if (it == var_index.end()) return std::nullopt;
      remap[i] = it->second;
    }
    auto place = [&](const boost::unordered_flat_map<DofKey, std::size_t>& at,
                     DofKey k) -> std::optional<std::size_t> {
      const std::uint32_t v = key_var(k);
      if (v >= remap.size()) return std::nullopt;
      auto it = at.find(dof_key(key_node(k), remap[v]));
      if (it == at.end()) return std::nullopt;
      return it->second;
    };
    const auto& off = *d.csr.row_offsets;
    const auto& cols = *d.csr.col_indices;
    for (std::size_t r = 0; r + 1 < off.size(); ++r) {
      auto row = place(row_at, (*d.row_keys)[r]);
      if (!row && off[r + 1] > off[r]) return std::nullopt;
      for (std::size_t k = off[r]; k < off[r + 1]; ++k) {
        auto col = place(col_at, (*d.col_keys)[cols[k]]);
        if (!col) return std::nullopt;
        trips.push_back({*row, *col, s * d.csr.values[k]});
      }
    }
  }
  AssembledData out;
  out.csr = Matrix::compress_triplets(row_order.size(), col_order.size(), std::move(trips));
  out.vars = std::move(vars);
  out.row_keys = std::make_shared<const std::vector<DofKey>>(std::move(row_order));
  out.col_keys = std::make_shared<const std::vector<DofKey>>(std::move(col_order));
  out.stamp = next_storage_stamp();
  out.block_revisions = std::move(revisions);
  out.registry = sum.subs.front().read()->coords();
  return out;
}

}  // namespace

Result<Matrix> add(const Matrix& a, const Matrix& b) {
  Matrix out = ROR_TRY(Matrix::concat(a.subs, b.subs));
  out.assembled = summed_storage(out, a, b, 1.0);
  return out;
}

SubMatrixHandle scaled_block(const SubMatrixHandle& block, double s) {
  return copy_with(block, [s](double f) { return f * s; });
}

SubMatrixHandle divided_block(const SubMatrixHandle& block, double s) {
  return copy_with(block, [s](double f) { return f / s; });
}

SubMatrixHandle negated_block(const SubMatrixHandle& block) {
  return copy_with(block, [](double f) { return -f; });
}

Matrix as_matrix(const SubMatrixHandle& block) {
  Matrix out;
  out.subs.push_back(copy_with(block, [](double f) { return f; }));
  return out;
}

Matrix mul(const Matrix& m, double s) {
  return map_matrix(m, [s](double f) { return f * s; }, [s](double v) { return v * s; });
}

Result<Matrix> div(const Matrix& m, double s) {
  if (!std::isfinite(s) || s == 0.0)
    return fail("matrix division by {}: every value of the result would be non-finite", num(s));
  return map_matrix(m, [s](double f) { return f / s; }, [s](double v) { return v / s; });
}

Matrix neg(const Matrix& m) {
  return map_matrix(m, [](double f) { return -f; }, [](double v) { return -v; });
}

Result<Matrix> add(const SubMatrixHandle& a, const SubMatrixHandle& b) {
  // The right block is copied (and released) before the left one is read.
  SubMatrixHandle cb = copy_with(b, [](double f) { return f; });
  SubMatrixHandle ca = copy_with(a, [](double f) { return f; });
  return of_lists({ca}, {cb});
}

Result<Matrix> add(const Matrix& a, const SubMatrixHandle& b) { return of_lists(a.subs, as_matrix(b).subs); }

Result<Matrix> add(const SubMatrixHandle& a, const Matrix& b) { return of_lists(as_matrix(a).subs, b.subs); }

Result<Matrix> sub(const Matrix& a, const Matrix& b) {
  Matrix out = ROR_TRY(of_lists(a.subs, negated_all(b)));
  out.assembled = summed_storage(out, a, b, -1.0);
  return out;
}

Result<Matrix> sub(const Matrix& a, const SubMatrixHandle& b) { return of_lists(a.subs, {negated_block(b)}); }

Result<Matrix> sub(const SubMatrixHandle& a, const SubMatrixHandle& b) {
  SubMatrixHandle nb = negated_block(b);
  SubMatrixHandle ca = copy_with(a, [](double f) { return f; });
  return of_lists({ca}, {nb});
}

Result<Matrix> sub(const SubMatrixHandle& a, const Matrix& b) {
  SubMatrixHandle ca = copy_with(a, [](double f) { return f; });
  return of_lists({ca}, negated_all(b));
}

Result<Matrix> union_subs(const SubMatrixHandle& a, const SubMatrixHandle& b) {
  Matrix out;
  ROR_TRY(out.add_sub(a));
  if (!same(a, b)) ROR_TRY(out.add_sub(b));
  ROR_TRY(out.finalize());
  return out;
}

}  // namespace ror
