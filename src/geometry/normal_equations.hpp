// The Gauss-Newton step shared by point location and facet projection:
// the normal equations JᵀJ δ = Jᵀr of an m × n Jacobian (row-major),
// solved by Gaussian elimination with partial pivoting. The sizes are
// either run-time values (std::size_t) or compile-time ones
// (std::integral_constant), which lets the compiler unroll the loops of
// the small fixed cases; the operations and their order are the same.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace ror::ops::geom::detail {

template <std::size_t K>
using Size = std::integral_constant<std::size_t, K>;

// `a` holds n·n values, `b` n values (scratch); the step goes to `delta`
// (n values), all zeros when a pivot is below 1e-300 in magnitude.
template <class M, class N>
void solve_normal_equations(const double* jac, const double* r, M m, N n, double* a, double* b, double* delta) {
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t l = 0; l < n; ++l) {
      double v = 0.0;
      for (std::size_t t = 0; t < m; ++t) v += jac[t * n + k] * jac[t * n + l];
      a[k * n + l] = v;
    }
    double v = 0.0;
    for (std::size_t t = 0; t < m; ++t) v += jac[t * n + k] * r[t];
    b[k] = v;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t pivot = i;
    for (std::size_t row = i + 1; row < n; ++row)
      if (std::fabs(a[row * n + i]) > std::fabs(a[pivot * n + i])) pivot = row;
    if (std::fabs(a[pivot * n + i]) < 1e-300) {
      std::fill(delta, delta + static_cast<std::size_t>(n), 0.0);
      return;
    }
    if (pivot != i) {
      for (std::size_t l = 0; l < n; ++l) std::swap(a[i * n + l], a[pivot * n + l]);
      std::swap(b[i], b[pivot]);
    }
    for (std::size_t k = i + 1; k < n; ++k) {
      const double f = a[k * n + i] / a[i * n + i];
      for (std::size_t l = i; l < n; ++l) a[k * n + l] -= f * a[i * n + l];
      b[k] -= f * b[i];
    }
  }
  for (std::size_t k = n; k-- > 0;) {
    double v = b[k];
    for (std::size_t l = k + 1; l < n; ++l) v -= a[k * n + l] * delta[l];
    delta[k] = v / a[k * n + k];
  }
}

}  // namespace ror::ops::geom::detail
