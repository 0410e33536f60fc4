// Small 3-vector arithmetic shared by the layer mesher's files.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "mesher/layers/shell.hpp"

namespace ror::mesher::layers {

inline P3 operator+(const P3& a, const P3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline P3 operator-(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline P3 operator*(const P3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline P3 cross(const P3& a, const P3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Without squaring, so that lengths near 1e-160 or 1e160 neither underflow
// nor overflow.
inline double norm(const P3& a) { return std::hypot(a[0], a[1], a[2]); }

inline constexpr double kInf = std::numeric_limits<double>::infinity();
// "No entry" in the dense per-node tables.
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The lowest and highest corner of a list of points (not-a-number values
// are skipped; an axis without any number gives 0, 0).
inline std::pair<P3, P3> bounds(std::span<const P3> pts) {
  P3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  for (const P3& p : pts)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], p[k]);
      hi[k] = std::fmax(hi[k], p[k]);
    }
  for (int k = 0; k < 3; ++k)
    if (!(lo[k] <= hi[k])) lo[k] = hi[k] = 0;
  return {lo, hi};
}

}  // namespace ror::mesher::layers
