#include "ops/matrix/lump.hpp"

#include <numeric>

#include "core/format.hpp"

namespace ror {

Result<Matrix> lump(const Matrix& m) {
  if (!m.assembled) return not_finalized();
  const AssembledData& a = *m.assembled;
  const std::size_t n = a.row_keys->size(), nc = a.col_keys->size();
  if (n != nc) return fail("lump: matrix must be square, got {}×{}", n, nc);
  const auto& off = *a.csr.row_offsets;
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) {
    double s = -0.0;
    for (std::size_t k = off[i]; k < off[i + 1]; ++k) s += a.csr.values[k];
    d[i] = s;
  }
  auto offsets = std::make_shared<std::vector<std::size_t>>(n + 1);
  std::iota(offsets->begin(), offsets->end(), std::size_t{0});
  auto cols = std::make_shared<std::vector<std::size_t>>(n);
  std::iota(cols->begin(), cols->end(), std::size_t{0});
  AssembledData out;
  out.vars = a.vars;
  out.row_keys = a.row_keys;
  out.col_keys = a.col_keys;
  out.csr.row_offsets = std::move(offsets);
  out.csr.col_indices = std::move(cols);
  out.csr.values = std::move(d);
  out.csr.ncols = n;
  out.stamp = next_storage_stamp();
  out.registry = a.registry;
  Matrix result;
  result.assembled = std::move(out);
  return result;
}

}  // namespace ror
