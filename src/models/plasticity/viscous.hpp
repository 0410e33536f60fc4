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

// Newton updates.
inline constexpr int kNewtonUpdates = 100;
// Bracket doublings (the vector-lane kernel of Norton creep takes as many
// before it hands its group to solve_multiplier).
inline constexpr int kBracketDoublings = 60;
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

// Where inner sample i of a sorted scan (xs, rs) is a local maximum (a
// positive region narrower than the scan's spacing shows as a rise and
// fall of the samples around it), the golden-section peak between its
// neighbours if that reaches a non-negative residual; NaN otherwise.
template <class F, std::size_t N>
double lifted_peak(const F& residual, const std::array<double, N>& xs, const std::array<double, N>& rs,
                   std::size_t i) {
  if (!(rs[i] >= rs[i - 1] && rs[i] >= rs[i + 1])) return std::numeric_limits<double>::quiet_NaN();
  const double peak = refine_maximum(residual, xs[i - 1], xs[i + 1]);
  return residual(peak) >= 0.0 ? peak : std::numeric_limits<double>::quiet_NaN();
}

// The x ≥ 0 with x = dt·rate(x), starting the bracket at `first` (floored
// at 1e-12). No creep (x = 0) when dt·rate(0) ≤ 0: dt = 0, a negative dt
// or a zero rate.
//
// The residual x − dt·rate(x) is negative at 0. Where it is not yet
// positive at the first bracket point, the interval below it is scanned
// first: a rate whose flow direction is held fixed can dip below the line
// x/dt there and grow again past it (the shifted stress turns round), so
// doubling upward alone would miss the root. The scan takes kScanPoints
// even points and `least` (where the law knows its overstress to be
// least along the flow, as the shifted stress turns round; 0 for none):
// the lowest of them with a non-negative residual closes the bracket;
// failing that, the lowest local maximum of the samples that a
// golden-section search lifts to a non-negative residual (a positive
// region narrower than the scan's spacing between two samples that rise
// and fall around it). Failing that, the bracket doubles upward, at most
// 60 times, each rise and fall of the doublings' samples searched the same
// way, and fails naming the law (past that the stress has long turned
// round: a root there would reverse the flow).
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
Result<double> solve_multiplier(PlasticLaw law, double dt, double first, const Rate& rate, bool guarded = true,
                                double least = 0.0) {
  auto residual = [&](double x) { return x - dt * rate(x); };
  // No time, no creep: the rate is not read (it may overflow at the trial
  // stress, where dt·rate would be 0·∞).
  if (dt == 0.0) return 0.0;
  if (dt * rate(0.0) <= 0.0) return 0.0;
  double upper = std::max(first, 1e-12);
  if (residual(upper) < 0.0) {
    const double top = upper;
    constexpr std::size_t kSamples = kScanPoints + 2;
    std::array<double, kSamples> xs{}, rs{};
    std::size_t n = 0;
    for (int k = 0; k <= kScanPoints; ++k) xs[n++] = top * k / kScanPoints;
    if (least > 0.0 && least < top) xs[n++] = least;
    std::sort(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(n));
    bool found = false;
    for (std::size_t i = 0; i < n; ++i) {
      rs[i] = residual(xs[i]);
      if (i > 0 && !found && rs[i] >= 0.0) {
        upper = xs[i];
        found = true;
      }
    }
    for (std::size_t i = 1; i + 1 < n && !found; ++i) {
      const double peak = lifted_peak(residual, xs, rs, i);
      if (!std::isnan(peak)) {
        upper = peak;
        found = true;
      }
    }
  }
  // Doubling upward: the last three points, searched between where they
  // rise and fall.
  std::array<double, 3> xs{0.0, 0.0, upper}, rs{0.0, 0.0, residual(upper)};
  for (int k = 0; rs[2] < 0.0; ++k) {
    const double next = 2.0 * xs[2];
    const double r_next = residual(next);
    if (k == kBracketDoublings || !std::isfinite(next) || std::isnan(r_next))
      return fail("plasticity ({}): could not bracket the viscoplastic multiplier — the step may be far too large for "
                  "the rate law",
                  plastic_law_name(law));
    xs = {xs[1], xs[2], next};
    rs = {rs[1], rs[2], r_next};
    if (k >= 1 && r_next < 0.0) {
      const double peak = lifted_peak(residual, xs, rs, 1);
      if (!std::isnan(peak)) {
        xs[2] = peak;
        rs[2] = residual(peak);
      }
    }
  }
  upper = xs[2];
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
  // Newton's updates can creep towards the root from one side (a power
  // law of high exponent from far below: each update closes a fixed
  // fraction of the gap). The bracket still holds the root, so bisection
  // closes it: at most kNewtonUpdates halvings, each with the tests above
  // and the round-off test. (Reached only where the updates did not
  // converge, so no converged sequence changes.)
  auto rounding = [&](double at, double r_at) {
    // x − dt·rate(x) is known to a few units of the larger of its terms,
    // and the nearest doubles to x change it by the slope times x's
    // spacing: a residual within that is the root to the resolution of
    // doubles.
    const double dx = (std::fabs(at) + 1e-12) * 1e-8;
    const double slope = (residual(at + dx) - r_at) / dx;
    const double spacing = std::nextafter(std::fabs(at), std::numeric_limits<double>::infinity()) - std::fabs(at);
    return 8.0 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(at), std::fabs(at - r_at)) +
           4.0 * std::fabs(slope) * spacing;
  };
  if ((std::fabs(x) + 1.0) * 1e-14 >= std::fabs(r) || upper - lower <= kCollapsedBracket * upper) return x;
  // The halvings go on to the resolution of doubles: after near-full
  // relaxation the stress is the small difference q − 3μx, which a bracket
  // of 1e-13 of x would leave far less accurate.
  for (int k = 0; k <= kNewtonUpdates; ++k) {
    if ((std::fabs(x) + 1.0) * 1e-14 >= std::fabs(r)) return x;
    if (std::isnan(r)) break;
    if (std::fabs(r) <= rounding(x, r) || upper <= std::nextafter(lower, upper)) return x;
    if (k == kNewtonUpdates) break;
    if (r < 0.0) lower = x;
    else upper = x;
    x = 0.5 * (lower + upper);
    r = residual(x);
  }
  return fail("plasticity ({}): the viscoplastic multiplier did not converge (residual {} at {}) — the rate law gives "
              "no number there",
              plastic_law_name(law), Num{r}, Num{x});
}

}  // namespace ror::viscous
