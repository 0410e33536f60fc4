// The implicit multiplier solve of the rate-dependent laws (the creep laws
// and the visco-plastic Chaboche laws): backward Euler over the step dt
// gives the scalar equation x = dt·ṗ(x) for the increment x of the
// cumulated plastic strain, solved by a bracket followed by a safeguarded
// Newton iteration.
//
// Included only by the viscous laws' source files (a kernel template).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/format.hpp"
#include "models/plasticity/law.hpp"

namespace ror::viscous {

// Bracket doublings, then Newton updates.
inline constexpr int kBracketDoublings = 60;
inline constexpr int kNewtonUpdates = 100;
// A bracket [lower, upper] this narrow relative to upper holds the root to
// the resolution of the rate law: the residual of a steep rate can stay
// above the absolute tolerance between two neighbouring doubles.
inline constexpr double kCollapsedBracket = 1e-13;

// The x ≥ 0 with x = dt·rate(x), starting the bracket at `first` (floored
// at 1e-12). No creep (x = 0) when dt·rate(0) ≤ 0: dt = 0, a negative dt
// or a zero rate. Fails naming the law when no bracket is found in 60
// doublings, and when 100 updates neither bring the residual within
// (|x| + 1)·1e-14 nor close the bracket (a rate that is not a number).
template <class Rate>
Result<double> solve_multiplier(PlasticLaw law, double dt, double first, const Rate& rate) {
  auto residual = [&](double x) { return x - dt * rate(x); };
  if (dt * rate(0.0) <= 0.0) return 0.0;
  double upper = std::max(first, 1e-12);
  for (int k = 0; upper < dt * rate(upper); ++k) {
    if (k == kBracketDoublings)
      return fail("plasticity ({}): could not bracket the viscoplastic multiplier — the step may be far too large for "
                  "the rate law",
                  plastic_law_name(law));
    upper *= 2.0;
  }
  double lower = 0.0;
  double x = 0.5 * upper;
  double r = residual(x);
  for (int k = 0; k < kNewtonUpdates; ++k) {
    if ((std::fabs(x) + 1.0) * 1e-14 >= std::fabs(r)) return x;
    if (r < 0.0) lower = x;
    else upper = x;
    if (upper - lower <= kCollapsedBracket * upper) return x;
    const double dx = (std::fabs(x) + 1e-12) * 1e-8;
    const double slope = (residual(x + dx) - r) / dx;
    const double newton = x - r / slope;
    const bool usable = std::fabs(slope) > std::numeric_limits<double>::min() && std::isfinite(newton);
    x = usable && lower < newton && newton < upper ? newton : 0.5 * (lower + upper);
    r = residual(x);
  }
  if ((std::fabs(x) + 1.0) * 1e-14 >= std::fabs(r) || upper - lower <= kCollapsedBracket * upper) return x;
  return fail("plasticity ({}): the viscoplastic multiplier did not converge in {} iterations (residual {} at {}) — "
              "check the rate law's parameters or reduce dt",
              plastic_law_name(law), kNewtonUpdates, Num{r}, Num{x});
}

}  // namespace ror::viscous
