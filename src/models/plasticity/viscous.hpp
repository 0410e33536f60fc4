// The implicit multiplier solve of the rate-dependent laws (the creep laws
// and the visco-plastic Chaboche laws): backward Euler over the step dt
// gives the scalar equation x = dt·ṗ(x) for the increment x of the
// cumulated plastic strain, solved by a bracket followed by a safeguarded
// Newton iteration.
//
// Included only by the viscous laws' source files (a kernel template).
#pragma once

#include <algorithm>
#include <array>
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

// Points of the scan below the first bracket point, and golden-section
// steps refining a local maximum of its samples (0.618^80 ≈ 2e-17).
inline constexpr int kScanPoints = 64;
inline constexpr int kRefinements = 80;

// Golden-section search for the largest value of f on [a, b], to a
// relative width of 1e-15 (a unimodal f: the residual around a sampled
// local maximum).
template <class F>
double refine_maximum(const F& f, double a, double b) {
  constexpr double kInverseGolden = 0.6180339887498949;
  double c = b - kInverseGolden * (b - a), d = a + kInverseGolden * (b - a);
  double fc = f(c), fd = f(d);
  for (int i = 0; i < kRefinements && b - a > 1e-15 * std::fabs(b); ++i) {
    if (fc >= fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - kInverseGolden * (b - a);
      fc = f(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + kInverseGolden * (b - a);
      fd = f(d);
    }
  }
  return fc >= fd ? c : d;
}

// The x ≥ 0 with x = dt·rate(x), starting the bracket at `first` (floored
// at 1e-12). No creep (x = 0) when dt·rate(0) ≤ 0: dt = 0, a negative dt
// or a zero rate.
//
// The residual x − dt·rate(x) is negative at 0. Where it is not yet
// positive at the first bracket point, the interval below it is scanned
// first: a rate whose flow direction is held fixed can dip below the line
// x/dt there and grow again past it (the shifted stress turns round), so
// doubling upward alone would miss the root. The lowest scan point with a
// non-negative residual closes the bracket; failing that, the lowest
// local maximum of the samples that a golden-section search lifts to a
// non-negative residual (a positive region narrower than the scan's
// spacing between two samples that rise and fall around it); failing
// that, the bracket doubles upward, at most 60 times, and fails naming the
// law. (A positive region that leaves no rise and fall in the samples can
// still be missed.)
//
// Inside the bracket a Newton step is taken while it stays strictly
// inside; with `guarded`, also only while it is at most half the update
// before the last one, otherwise the update bisects. A steep rate (a sinh
// of a large stress) moves a plain Newton step by about the same small
// amount each iteration; bisection then still closes the bracket to the
// resolution of doubles within the 100 updates. The power law of Norton
// creep, whose residual is monotone and convex in x, runs unguarded (its
// vector-lane kernel takes the same sequence). Fails when
// 100 updates neither bring the residual within (|x| + 1)·1e-14 nor close
// the bracket (a rate that is not a number).
template <class Rate>
Result<double> solve_multiplier(PlasticLaw law, double dt, double first, const Rate& rate, bool guarded = true) {
  auto residual = [&](double x) { return x - dt * rate(x); };
  if (dt * rate(0.0) <= 0.0) return 0.0;
  double upper = std::max(first, 1e-12);
  if (residual(upper) < 0.0) {
    // The lowest point of an even scan of (0, upper) with r ≥ 0; failing
    // that, the lowest sampled local maximum of r whose refinement reaches
    // r ≥ 0 (a positive region narrower than the scan's spacing shows as a
    // rise and fall of the samples around it).
    const double top = upper;
    std::array<double, kScanPoints + 1> r{};
    r[0] = residual(0.0);
    r[kScanPoints] = residual(top);
    bool found = false;
    for (int k = 1; k < kScanPoints && !found; ++k) {
      r[k] = residual(top * k / kScanPoints);
      if (r[k] >= 0.0) {
        upper = top * k / kScanPoints;
        found = true;
      }
    }
    for (int k = 1; k < kScanPoints && !found; ++k) {
      if (!(r[k] >= r[k - 1] && r[k] >= r[k + 1])) continue;
      const double peak = refine_maximum(residual, top * (k - 1) / kScanPoints, top * (k + 1) / kScanPoints);
      if (residual(peak) >= 0.0) {
        upper = peak;
        found = true;
      }
    }
  }
  for (int k = 0; residual(upper) < 0.0; ++k) {
    if (k == kBracketDoublings)
      return fail("plasticity ({}): could not bracket the viscoplastic multiplier — the step may be far too large for "
                  "the rate law",
                  plastic_law_name(law));
    upper *= 2.0;
  }
  double lower = 0.0;
  double x = 0.5 * upper;
  double r = residual(x);
  // The sizes of the last two updates.
  double step_last = upper, step_before = 2.0 * upper;
  for (int k = 0; k < kNewtonUpdates; ++k) {
    if ((std::fabs(x) + 1.0) * 1e-14 >= std::fabs(r)) return x;
    if (r < 0.0) lower = x;
    else upper = x;
    if (upper - lower <= kCollapsedBracket * upper) return x;
    const double dx = (std::fabs(x) + 1e-12) * 1e-8;
    const double slope = (residual(x + dx) - r) / dx;
    const double newton = x - r / slope;
    const bool usable = std::fabs(slope) > std::numeric_limits<double>::min() && std::isfinite(newton);
    bool take = usable && lower < newton && newton < upper;
    if (guarded && take && std::fabs(newton - x) > 0.5 * step_before) take = false;
    const double next = take ? newton : 0.5 * (lower + upper);
    step_before = step_last;
    step_last = std::fabs(next - x);
    x = next;
    r = residual(x);
  }
  if ((std::fabs(x) + 1.0) * 1e-14 >= std::fabs(r) || upper - lower <= kCollapsedBracket * upper) return x;
  return fail("plasticity ({}): the viscoplastic multiplier did not converge in {} iterations (residual {} at {}) — "
              "check the rate law's parameters or reduce dt",
              plastic_law_name(law), kNewtonUpdates, Num{r}, Num{x});
}

}  // namespace ror::viscous
