// The plane-stress step of every law (law.hpp's plane_stress_step gives
// the method): a template over the return map, so a kernel that inlines
// its law's return map inlines it here too.
//
// Included only by law.cpp and point_run.hpp (a kernel template).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/format.hpp"
#include "models/plasticity/law.hpp"

namespace ror::plane_stress {

// Secant updates, then bracket doublings and regula falsi updates.
inline constexpr int kPlaneStressUpdates = 50;
inline constexpr int kBracketDoublings = 60;
inline constexpr int kBracketUpdates = 200;
inline constexpr double kSmallestNormal = 2.2250738585072014e-308;
inline constexpr double kEps = std::numeric_limits<double>::epsilon();
// The rounding of a sum of a few terms, in units of the largest term.
inline constexpr double kRoundingUlps = 16.0;

inline double largest_magnitude(const Vec6& v) {
  double r = 0.0;
  for (double x : v) r = std::max(r, std::fabs(x));
  return r;
}

// One point of the plane-stress search: ε_zz, the update there, its
// σ_zz and the tolerance that σ_zz is held to there.
struct PlanePoint {
  double x = 0.0;
  double r = 0.0;
  double tol = 0.0;
  LawUpdate u;
  bool converged() const { return std::fabs(r) <= tol; }
};

template <class ReturnMap>
Result<LawStep> step(PlasticLaw law, const Vec6& strain, const LawState& state, const MaterialPoint& m,
                     const ReturnMap& return_map) {
  Vec6 e{strain[0], strain[1], 0.0, 0.0, 0.0, strain[5]};
  const double state_scale = largest_magnitude(state.stress);
  // Return maps made after the first two points.
  int updates = -2;
  // σ_zz is held to 1e-10 of the largest stress of the update, plus the
  // rounding of the trial's own terms (the previous stress and the
  // elastic increment), which no choice of ε_zz can go below.
  auto at = [&](double x) -> Result<PlanePoint> {
    e[2] = x;
    const Vec6 trial = trial_stress(e, state, m);
    PlanePoint pt;
    pt.x = x;
    pt.u = ROR_TRY(return_map(trial));
    pt.r = pt.u.stress[2];
    pt.tol = 1e-10 * largest_magnitude(pt.u.stress) + kRoundingUlps * kEps * (state_scale + largest_magnitude(trial));
    ++updates;
    return pt;
  };
  auto done = [&](const PlanePoint& pt) {
    LawStep step;
    step.update = pt.u;
    step.strain = e;
    step.strain[2] = pt.x;
    return step;
  };

  const double de = (strain[0] - state.strain[0]) + (strain[1] - state.strain[1]);
  const double x0 = state.strain[2] - de * m.lambda / (m.lambda + 2.0 * m.mu);
  const double first_step = std::max(1e-3 * std::fabs(x0), 1e-6);
  // The search starts at the elastic estimate, or, where the 3-D return
  // cannot answer there (a rate law whose step has no root at that ε_zz),
  // at the nearest point that answers on steps growing to either side:
  // the root may lie beyond a stretch of ε_zz the return refuses.
  std::optional<Error> refused;
  Result<PlanePoint> first = at(x0);
  for (int k = 0; k < 2 * kBracketDoublings && !first.ok(); ++k) {
    if (!refused) refused.emplace(std::move(first).error());
    first = at(x0 + (k % 2 == 0 ? 1.0 : -1.0) * first_step * std::ldexp(1.0, k / 2));
  }
  if (!first.ok()) return std::move(*refused);
  PlanePoint older = std::move(*first);
  const PlanePoint start = older;
  Result<PlanePoint> second = at(older.x + first_step);
  if (!second.ok()) second = at(older.x - first_step);
  if (!second.ok()) second = older;
  PlanePoint newer = std::move(*second);
  // The points on either side of the root met so far, and the best one.
  std::optional<PlanePoint> below, above;
  auto note = [&](const PlanePoint& pt) {
    if (pt.r < 0.0) below = pt;
    else if (pt.r > 0.0) above = pt;
  };
  note(older);
  note(newer);

  // Secant updates: fast where σ_zz is smooth in ε_zz. A secant point may
  // land where the 3-D return itself cannot answer (far outside the range
  // of the root, a return that does not converge there): the search then
  // goes on by bracketing from the points it has, and such an error ends
  // the step only if no bracket closes without it.
  for (int k = 0; k < kPlaneStressUpdates && !newer.converged(); ++k) {
    if (std::fabs(newer.r - older.r) < kSmallestNormal) break;  // flat: the secant has no slope
    const double next = newer.x - (newer.x - older.x) * newer.r / (newer.r - older.r);
    if (!std::isfinite(next)) break;
    Result<PlanePoint> tried = at(next);
    if (!tried.ok()) {
      refused.emplace(std::move(tried).error());
      break;
    }
    older = newer;
    newer = std::move(*tried);
    note(newer);
  }
  if (newer.converged()) return done(newer);
  if (older.converged()) return done(older);

  // The secant stalled (a residual flat in ε_zz, as where a cone returns
  // to its apex, or no convergence): bracket the root and close the
  // bracket. σ_zz grows with ε_zz through the elastic trial, so the search
  // marches from the elastic estimate against the sign of its residual,
  // with growing steps, and the first sign change met is the bracket: the
  // root nearest the estimate on that side, whatever points the secant
  // visited (a return that is not smooth in ε_zz may have several).
  below.reset();
  above.reset();
  {
    PlanePoint last = start;
    note(last);
    const double direction = last.r > 0.0 ? -1.0 : 1.0;
    double step = first_step;
    for (int k = 0; k < kBracketDoublings && !(below && above); ++k) {
      Result<PlanePoint> tried = at(start.x + direction * step);
      if (!tried.ok()) {
        // Past the reach of the return: halfway back to the last point that
        // answered (each refusal halves the gap, so this ends within the
        // count).
        if (!refused) refused.emplace(std::move(tried).error());
        step = 0.5 * (step + std::fabs(last.x - start.x));
        continue;
      }
      if (tried->converged()) return done(*tried);
      if ((tried->r > 0.0) != (last.r > 0.0)) {
        note(*tried);
        break;
      }
      last = std::move(*tried);
      below.reset();
      above.reset();
      note(last);
      step *= 2.0;
    }
  }
  if (below && above) {
    // Regula falsi with the Illinois weighting, bisection when the
    // weighted point is not strictly inside.
    PlanePoint a = *below, b = *above;
    double fa = a.r, fb = b.r;
    int side = 0;
    for (int k = 0; k < kBracketUpdates; ++k) {
      const double lo = std::min(a.x, b.x), hi = std::max(a.x, b.x);
      // Closed to the resolution of doubles: the root lies between two
      // neighbouring values of ε_zz, and the nearer end is the answer.
      if (hi - lo <= 4.0 * kEps * std::max(std::fabs(lo), std::fabs(hi))) {
        const PlanePoint& best = std::fabs(a.r) <= std::fabs(b.r) ? a : b;
        return done(best);
      }
      double x = (fa * b.x - fb * a.x) / (fa - fb);
      if (!(x > lo && x < hi)) x = 0.5 * (lo + hi);
      Result<PlanePoint> tried = at(x);
      if (!tried.ok() && x != 0.5 * (lo + hi)) tried = at(0.5 * (lo + hi));
      // A refused stretch inside the bracket: the nearest points that
      // answer, from either end towards the middle, narrow it instead.
      for (int j = 2; j <= 40 && !tried.ok(); ++j) {
        const double w = std::ldexp(hi - lo, -j);
        tried = at(lo + w);
        if (!tried.ok()) tried = at(hi - w);
      }
      if (!tried.ok()) return std::move(tried).error();
      PlanePoint c = std::move(*tried);
      if (c.converged()) return done(c);
      if ((c.r > 0.0) == (b.r > 0.0)) {
        b = c;
        fb = c.r;
        if (side == -1) fa *= 0.5;
        side = -1;
      } else {
        a = c;
        fa = c.r;
        if (side == 1) fb *= 0.5;
        side = 1;
      }
    }
    newer = std::fabs(a.r) <= std::fabs(b.r) ? a : b;
  }
  // No root within reach: a state whose σ_zz is not 0 would be wrong, and
  // wrong silently. Where the search stopped at a refusal of the return
  // itself, that refusal is the cause.
  if (refused) return std::move(*refused);
  return fail(
      "plasticity ({}): the plane-stress iteration did not bring sigma_zz to 0 (|sigma_zz| = {} after {} updates, "
      "tolerance {})",
      plastic_law_name(law), Num{std::fabs(newer.r)}, updates, Num{newer.tol});
}

}  // namespace ror::plane_stress
