#include "ops/matrix/algebra.hpp"

#include <cmath>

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

}  // namespace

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

Result<Matrix> sub(const Matrix& a, const Matrix& b) { return of_lists(a.subs, negated_all(b)); }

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
