// std::pow(a, 3.0) without the general power in almost every case.
//
// The cube is formed exactly (a double plus a remainder, by Dekker's
// products) and rounded; where the exact cube lies within 0.44 units in the
// last place of that double d (d not a power of two, whose lower neighbour
// is nearer), no other double lies within 0.56 of them, and a power function
// with an error below 0.54 of a unit — the C library's (its worst case as
// documented) — returns d. Otherwise, and outside [2^-300, 2^300], the
// library's own value is returned. So the result is std::pow(a, 3.0) bit for
// bit, at a few multiplications for nine values in ten. (A zero, which
// the creep laws' rates meet at full relaxation, is its own cube.)
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace ror {

namespace cube_detail {

// a = hi + lo with hi holding the upper 26 bits (Veltkamp's split).
[[gnu::always_inline]] inline void split(double a, double& hi, double& lo) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  hi = c - (c - a);
  lo = a - hi;
}

// a · b = p + e exactly (no overflow or underflow in range).
[[gnu::always_inline]] inline void two_product(double a, double b, double& p, double& e) {
  p = a * b;
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

}  // namespace cube_detail

// The rounded cube of a, and in `proven` whether it is std::pow(a, 3.0)
// (false: call it). Without branches, for loops over many values.
[[gnu::always_inline]] inline double cube_candidate(double a, bool& proven) {
  double h1, l1, h2, l2;
  cube_detail::two_product(a, a, h1, l1);
  cube_detail::two_product(h1, a, h2, l2);
  // a³ = h2 + l2 + l1·a; l1·a rounded is off by 2^-106 of a³ at most.
  const double s = l2 + l1 * a;
  const double d = h2 + s;
  const double rem = (h2 - d) + s;  // h2 − d is exact (Sterbenz)
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
  const double unit = std::bit_cast<double>(bits & 0x7ff0000000000000ULL) * 0x1p-52;
  // Also false for NaN, negative values (the callers pass none) and
  // values outside [2^-300, 2^300], where the products could leave the
  // normal range.
  proven = (a >= 0x1p-300) & (a <= 0x1p300) & ((bits & 0x000fffffffffffffULL) != 0) & (std::fabs(rem) <= 0.44 * unit);
  return d;
}

[[gnu::always_inline]] inline double pow3(double a) {
  bool proven;
  const double d = cube_candidate(a, proven);
  return proven ? d : std::pow(a, 3.0);
}

}  // namespace ror
