/*
 * Cubes an array of doubles and flags, per element, whether the rounded cube can stand for
 * std::pow(a, 3.0); one of two loops runs, chosen by the processor, and elements flagged 0 are
 * left to the caller.
 */
#include "models/plasticity/cube.hpp"

namespace ror {

namespace {

void candidates_plain(const double* base, double* cube, unsigned char* proven, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    bool ok = false;
    cube[i] = cube_candidate(base[i], ok);
    proven[i] = ok;
  }
}

// The same operations with each product's error term from one fused
// multiply-add (−p + a·b rounded once is exact).
[[gnu::target("fma")]] void candidates_fma(const double* base, double* cube, unsigned char* proven, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double a = base[i];
    const double h1 = a * a;
    const double l1 = __builtin_fma(a, a, -h1);
    const double h2 = h1 * a;
    const double l2 = __builtin_fma(h1, a, -h2);
    const double s = l2 + l1 * a;
    const double d = h2 + s;
    const double rem = (h2 - d) + s;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    // The exponent bits alone give the power of two at or below d: for d = 27, 16 · 2^-52 = 2^-48,
    // the spacing of doubles there.
    const double unit = std::bit_cast<double>(bits & 0x7ff0000000000000ULL) * 0x1p-52;
    cube[i] = d;
    // a = 2 gives d = 8, whose fraction bits are zero, so it is flagged 0 although the cube is
    // exact.
    proven[i] = (a >= 0x1p-300) & (a <= 0x1p300) & ((bits & 0x000fffffffffffffULL) != 0) &
                (std::fabs(rem) <= 0.44 * unit);
  }
}

bool has_fma() {
  // Initialised once, on the first call, even with several threads.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
  }();
  return has;
}

}  // namespace

void cube_candidates(const double* base, double* cube, unsigned char* proven, std::size_t n) {
  // The FMA loop would raise an illegal instruction on a processor lacking it.
  if (has_fma()) candidates_fma(base, cube, proven, n);
  else candidates_plain(base, cube, proven, n);
}

}  // namespace ror
