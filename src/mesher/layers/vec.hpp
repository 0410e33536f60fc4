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
// The plain square root of the squared length where that is safe, and the
// length of the vector scaled by its largest component otherwise, so that
// lengths near 1e-160 or 1e160 neither underflow nor overflow.
inline double norm(const P3& a) {
  const double d = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  if (d > 1e-280 && d < 1e280) return std::sqrt(d);
  const double m = std::fmax(std::fabs(a[0]), std::fmax(std::fabs(a[1]), std::fabs(a[2])));
  if (!(m > 0) || std::isinf(m)) return std::isnan(d) ? d : m;
  const double x = a[0] / m, y = a[1] / m, z = a[2] / m;
  return m * std::sqrt(x * x + y * y + z * z);
}

// Six times a facet's share of the volume it encloses with the origin,
// Σ det over its triangles. A quadrangle counts as the mean of its two
// splits, which is exactly the share of the bilinear surface through its
// four corners: the face a HEX8, PENTA6 or PYRA5 cell has there, however
// warped; it does not depend on the corner it starts from, so both sides
// of a shared face cancel.
inline double facet_volume6(std::span<const P3> x) {
  auto det = [](const P3& a, const P3& b, const P3& c) { return dot(a, cross(b, c)); };
  if (x.size() == 3) return det(x[0], x[1], x[2]);
  const double s1 = det(x[0], x[1], x[2]) + det(x[0], x[2], x[3]);
  const double s2 = det(x[1], x[2], x[3]) + det(x[1], x[3], x[0]);
  return 0.5 * (s1 + s2);
}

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

// How far p lies outside the box (lowest, highest corner) along each axis
// (0 where it lies within the box's range).
inline P3 outside_box(const P3& p, const std::pair<P3, P3>& box) {
  P3 d;
  for (int a = 0; a < 3; ++a) d[a] = std::fmax(0.0, std::fmax(box.first[a] - p[a], p[a] - box.second[a]));
  return d;
}

}  // namespace ror::mesher::layers
