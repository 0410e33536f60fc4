#include "models/plasticity/norton_batch.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include "models/plasticity/viscous.hpp"

namespace ror::norton {

namespace {

// Two lanes of the SSE2 registers of every x86-64 processor.
namespace sse2 {
#define NORTON_LANES 2
#define NORTON_FMA 0
#define NORTON_TARGET
#include "models/plasticity/norton_lanes.inc"
#undef NORTON_LANES
#undef NORTON_FMA
#undef NORTON_TARGET
}  // namespace sse2

// Four lanes of AVX2, the products' error terms by the fused multiply-add;
// only called where the processor has both.
namespace avx2 {
#define NORTON_LANES 4
#define NORTON_FMA 1
#define NORTON_TARGET [[gnu::target("avx2,fma")]]
#include "models/plasticity/norton_lanes.inc"
#undef NORTON_LANES
#undef NORTON_FMA
#undef NORTON_TARGET
}  // namespace avx2

}  // namespace

bool has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  }();
  return has;
}

bool solve(Lanes lanes, const Rate& rate, const double* q, const bool* creeping, std::size_t count, double* x) {
  if (lanes == Lanes::Avx2) return avx2::solve_all(rate, q, creeping, count, x);
  return sse2::solve_all(rate, q, creeping, count, x);
}

bool solve(const Rate& rate, const double* q, const bool* creeping, std::size_t count, double* x) {
  static const Lanes best = has_avx2() ? Lanes::Avx2 : Lanes::Sse2;
  return solve(best, rate, q, creeping, count, x);
}

}  // namespace ror::norton
