// Norton's multiplier at every point of a batch: the iteration of
// viscous::solve_multiplier (bracket, then safeguarded Newton), step for
// step, with the points in groups of vector lanes. A group's lanes take the
// same step together (one rate evaluation per lane and round); a lane that
// has converged keeps its value while the others of its group go on, and
// the groups of a batch are interleaved so that their chains of dependent
// operations overlap. Each point's sequence of values is the scalar one,
// so the multipliers are those of solve_multiplier bit for bit.
//
// With n = 3 the rate is the cube of cube.hpp: the library's pow(a, 3)
// where the cube is not proven to be its value.
//
// Two builds of the same code: two lanes of the SSE2 registers every
// x86-64 processor has, and four lanes of AVX2 with the fused multiply-add
// for the cube's exact error terms (the same values), chosen at run time.
#pragma once

#include <cstddef>

namespace ror::norton {

// Points per batch (point_run::kBatch).
inline constexpr std::size_t kBatchPoints = 64;

struct Rate {
  double k, n, three_mu, dt;
};

enum class Lanes { Sse2, Avx2 };

// Whether the processor runs the AVX2 build (AVX2 and FMA, enabled by the
// operating system).
bool has_avx2();

// x[j] for every point j < count (≤ kBatchPoints) with creeping[j]: the
// multiplier of the equivalent trial stress q[j] > 0; x[j] = 0 for the
// others. False when a point's iteration fails (the point-by-point step
// then names it); x is then unspecified. The first form takes the
// processor's best build.
bool solve(const Rate& rate, const double* q, const bool* creeping, std::size_t count, double* x);
bool solve(Lanes lanes, const Rate& rate, const double* q, const bool* creeping, std::size_t count, double* x);

}  // namespace ror::norton
