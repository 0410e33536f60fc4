// The plane-stress step of every law (law.hpp's plane_stress_step gives
// the method): a template over the return map, so a kernel that inlines
// its law's return map inlines it here too.
//
// Included only by law.cpp and point_run.hpp (a kernel template).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>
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
// The strain the search always reaches (see reach in step).
inline constexpr double kReachStrain = 100.0;
// Where no march meets a sign change: the dips of |σ_zz| followed, and the
// golden sections per dip (each narrows the dip's interval by 0.618, so
// 60 take it from the marches' widest gap to the resolution of doubles).
inline constexpr int kDips = 4;
inline constexpr int kDipUpdates = 60;
inline constexpr double kGoldenSection = 0.3819660112501051;  // 2 − φ
// The points the search keeps for that (ε_zz and σ_zz): the search for a
// start that answers (up to 2·kBracketDoublings), the secant's and both
// marches' fit; later points past the count are not kept.
inline constexpr std::size_t kMaxSamples = 4 * kBracketDoublings + kPlaneStressUpdates + 8;
// The points of the scan made where the search met a collapsed point only.
inline constexpr int kScanPoints = 512;

inline double largest_magnitude(const Vec6& v) {
  double r = 0.0;
  for (double x : v) r = std::max(r, std::fabs(x));
  return r;
}

// One point of the plane-stress search: ε_zz, the update there, its
// σ_zz and the tolerance that σ_zz is held to there.
// ε_zz and σ_zz of a point met (σ_zz NaN where the return refused). No
// initialisers: a search keeps an array of them, written as it goes.
struct Sample {
  double x;
  double r;
};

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
  std::array<Sample, kMaxSamples> samples;
  std::size_t n_samples = 0;
  auto keep = [&](double x, double r) {
    if (n_samples < kMaxSamples) samples[n_samples++] = Sample{x, r};
  };
  // A collapsed update (a failed point, zero stress) satisfies σ_zz = 0
  // at every ε_zz that reaches it, so it is no evidence of a root: the
  // search takes it as it takes a refusal and goes on looking for a
  // regular state; the one met nearest the elastic estimate is the answer
  // only where none turns up.
  std::optional<PlanePoint> collapsed;
  double x0 = 0.0;
  // σ_zz is held to 1e-10 of the largest stress of the update, plus the
  // rounding of the trial's own terms (the previous stress and the
  // elastic increment), which no choice of ε_zz can go below.
  auto at = [&](double x) -> Result<PlanePoint> {
    e[2] = x;
    const Vec6 trial = trial_stress(e, state, m);
    PlanePoint pt;
    pt.x = x;
    Result<LawUpdate> u = return_map(trial);
    if (!u.ok()) {
      keep(x, std::numeric_limits<double>::quiet_NaN());
      return std::move(u).error();
    }
    if (u->collapsed) {
      keep(x, std::numeric_limits<double>::quiet_NaN());
      if (!collapsed || std::fabs(x - x0) < std::fabs(collapsed->x - x0)) {
        collapsed.emplace();
        collapsed->x = x;
        collapsed->u = *u;
      }
      return fail("plasticity ({}): the point has collapsed at this thickness strain", plastic_law_name(law));
    }
    pt.u = std::move(*u);
    pt.r = pt.u.stress[2];
    keep(x, pt.r);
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
  x0 = state.strain[2] - de * m.lambda / (m.lambda + 2.0 * m.mu);
  const double first_step = std::max(1e-3 * std::fabs(x0), 1e-6);
  // A root lies within a few strains of the step (its in-plane increment,
  // the estimate's own, the elastic strain of the previous stress) of the
  // estimate. The search reaches 10⁴ times as far, or to a strain of 100
  // (10⁴ %), and no farther: at strains far beyond the step's, σ_zz's
  // tolerance, which grows with the trial, would pass a σ_zz that is not
  // 0 (a synthetic σ_zz that does not come from the trial, or the bounded
  // stress of a plastic law known only to the trial's rounding).
  const double step_strain =
      std::max({std::fabs(strain[0] - state.strain[0]), std::fabs(strain[1] - state.strain[1]),
                std::fabs(strain[5] - state.strain[5]), std::fabs(x0 - state.strain[2]),
                m.mu > 0.0 ? state_scale / (2.0 * m.mu) : 0.0, first_step});
  const double reach = std::max(1e4 * step_strain, kReachStrain);

  // Where the search met a collapsed point and found no regular root, a
  // regular root may still hide between its points (σ_zz of a softening
  // law can rise above 0 over a stretch narrower than the gaps of a
  // march): ε_zz within 4 strains of the step of the estimate is scanned
  // on kScanPoints + 1 points, and the sign change between neighbouring
  // regular points nearest the estimate that bisection closes on a root
  // is the answer. Only then is the collapsed point taken.
  auto scan = [&]() -> std::optional<LawStep> {
    const double w = 4.0 * step_strain;
    std::vector<Sample> met(kScanPoints + 1);
    for (int i = 0; i <= kScanPoints; ++i) {
      const double x = x0 - w + 2.0 * w * i / kScanPoints;
      Result<PlanePoint> pt = at(x);
      if (pt.ok() && pt->converged()) return done(*pt);
      met[static_cast<std::size_t>(i)] = Sample{x, pt.ok() ? pt->r : std::numeric_limits<double>::quiet_NaN()};
    }
    std::vector<std::size_t> changes;
    for (std::size_t i = 0; i + 1 < met.size(); ++i)
      if (!std::isnan(met[i].r) && !std::isnan(met[i + 1].r) && (met[i].r > 0.0) != (met[i + 1].r > 0.0))
        changes.push_back(i);
    std::sort(changes.begin(), changes.end(), [&](std::size_t a, std::size_t b) {
      return std::fabs(met[a].x + met[a + 1].x - 2.0 * x0) < std::fabs(met[b].x + met[b + 1].x - 2.0 * x0);
    });
    for (std::size_t i : changes) {
      double lo = met[i].x, hi = met[i + 1].x;
      const bool lo_positive = met[i].r > 0.0;
      for (int k = 0; k < kBracketUpdates; ++k) {
        if (hi - lo <= 4.0 * kEps * std::max(std::fabs(lo), std::fabs(hi))) break;
        const double x = 0.5 * (lo + hi);
        Result<PlanePoint> pt = at(x);
        if (!pt.ok()) break;  // a refused or collapsed stretch inside: no root of this change
        if (pt->converged()) return done(*pt);
        ((pt->r > 0.0) == lo_positive ? lo : hi) = x;
      }
    }
    return std::nullopt;
  };
  // No regular root: the collapsed point met, if any (after the scan),
  // else the refusal.
  auto give_up = [&](Error refusal) -> Result<LawStep> {
    if (collapsed) {
      if (std::optional<LawStep> found = scan()) return std::move(*found);
      return done(*collapsed);
    }
    return refusal;
  };
  // The search starts at the elastic estimate, or, where the 3-D return
  // cannot answer there (a rate law whose step has no root at that ε_zz),
  // at the nearest point that answers on steps growing to either side:
  // the root may lie beyond a stretch of ε_zz the return refuses.
  std::optional<Error> refused;
  Result<PlanePoint> first = at(x0);
  for (int k = 0; k < 2 * kBracketDoublings && !first.ok(); ++k) {
    if (!refused) refused.emplace(std::move(first).error());
    const double step = first_step * std::ldexp(1.0, k / 2);
    if (step > reach) break;
    first = at(x0 + (k % 2 == 0 ? 1.0 : -1.0) * step);
  }
  if (!first.ok()) return give_up(std::move(*refused));
  PlanePoint older = std::move(*first);
  const PlanePoint start = older;
  Result<PlanePoint> second = at(older.x + first_step);
  if (!second.ok()) second = at(older.x - first_step);
  if (!second.ok()) second = older;
  PlanePoint newer = std::move(*second);

  // Secant updates: fast where σ_zz is smooth in ε_zz. A secant point may
  // land where the 3-D return itself cannot answer (far outside the range
  // of the root, a return that does not converge there): the search then
  // goes on by bracketing from the points it has, and such an error ends
  // the step only if no bracket closes without it.
  for (int k = 0; k < kPlaneStressUpdates && !newer.converged(); ++k) {
    if (std::fabs(newer.r - older.r) < kSmallestNormal) break;  // flat: the secant has no slope
    const double next = newer.x - (newer.x - older.x) * newer.r / (newer.r - older.r);
    if (!(std::fabs(next - x0) <= reach)) break;  // beyond the reach, or not a number
    Result<PlanePoint> tried = at(next);
    if (!tried.ok()) {
      refused.emplace(std::move(tried).error());
      break;
    }
    older = newer;
    newer = std::move(*tried);
  }
  if (newer.converged()) return done(newer);
  if (older.converged()) return done(older);

  // The secant stalled (a residual flat in ε_zz, as where a cone returns
  // to its apex, or no convergence): bracket the root and close the
  // bracket. σ_zz grows with ε_zz through the elastic trial, so the search
  // marches from the elastic estimate against the sign of its residual,
  // with growing steps, and the first sign change met is the bracket: the
  // root nearest the estimate on that side, whatever points the secant
  // visited (a return that is not smooth in ε_zz may have several). Where
  // that side has none (σ_zz need not be monotone in ε_zz: a law that
  // softens, Gurson's coalescence, may turn it back), the other side is
  // marched the same way, and where neither meets a sign change, the
  // points met are searched between: every dip of |σ_zz| between two
  // neighbours is followed down by golden sections, since two roots close
  // together hide between the points of a march.
  const double sign = start.r > 0.0 ? 1.0 : -1.0;
  std::optional<PlanePoint> bracket_a, bracket_b;
  for (const double direction : {-sign, sign}) {
    PlanePoint last = start;
    double step = first_step;
    for (int k = 0; k < kBracketDoublings && step <= reach; ++k) {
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
        bracket_a = std::move(last);
        bracket_b = std::move(*tried);
        break;
      }
      last = std::move(*tried);
      step *= 2.0;
    }
    if (bracket_a) break;
  }

  // Where neither march met a sign change: a sign change between two
  // neighbouring points met (the secant's among them), or else the dips of
  // |σ_zz| among them (a point no further from 0 than either neighbour),
  // each followed by golden sections between its neighbours until a point
  // of the other sign turns up (a dip whose bottom crosses 0 holds two
  // roots). Returns a bracket (a point and one of the
  // other sign) or a converged point (twice); none where nothing turned up.
  auto search_between = [&]() -> std::optional<std::pair<PlanePoint, PlanePoint>> {
    std::array<Sample, kMaxSamples> met;
    const std::size_t n = n_samples;
    std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n), met.begin());
    std::sort(met.begin(), met.begin() + static_cast<std::ptrdiff_t>(n),
              [](const Sample& a, const Sample& b) { return a.x < b.x; });
    // How far a point is from a root on the start's side (< 0: past it);
    // a refusal is as far as can be.
    const auto away = [&](double r) { return std::isnan(r) ? std::numeric_limits<double>::infinity() : sign * r; };
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (std::isnan(met[i].r) || std::isnan(met[i + 1].r) || (met[i].r > 0.0) == (met[i + 1].r > 0.0)) continue;
      Result<PlanePoint> a = at(met[i].x), b = at(met[i + 1].x);
      if (a.ok() && b.ok()) return std::pair{std::move(*a), std::move(*b)};
    }
    std::array<std::size_t, kMaxSamples> dips{};
    std::size_t n_dips = 0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const double g = away(met[i].r), left = away(met[i - 1].r), right = away(met[i + 1].r);
      // Below one neighbour at least: a flat stretch is no dip.
      if (std::isfinite(g) && g <= left && g <= right && (g < left || g < right)) dips[n_dips++] = i;
    }
    // The nearest to a root first.
    const auto by_distance = [&](std::size_t a, std::size_t b) { return away(met[a].r) < away(met[b].r); };
    std::sort(dips.begin(), dips.begin() + static_cast<std::ptrdiff_t>(n_dips), by_distance);
    n_dips = std::min<std::size_t>(n_dips, kDips);
    for (std::size_t d = 0; d < n_dips; ++d) {
      const std::size_t i = dips[d];
      double lo = met[i - 1].x, hi = met[i + 1].x;
      Result<PlanePoint> mid = at(met[i].x);
      if (!mid.ok()) continue;
      PlanePoint best = std::move(*mid);
      if (best.converged()) return std::pair{best, best};
      double g_best = away(best.r);
      for (int k = 0; k < kDipUpdates; ++k) {
        if (hi - lo <= 4.0 * kEps * std::max(std::fabs(lo), std::fabs(hi))) break;
        const bool right = hi - best.x > best.x - lo;
        const double x = right ? best.x + kGoldenSection * (hi - best.x) : best.x - kGoldenSection * (best.x - lo);
        Result<PlanePoint> tried = at(x);
        const double g = tried.ok() ? away(tried->r) : std::numeric_limits<double>::infinity();
        if (tried.ok() && tried->converged()) return std::pair{*tried, *tried};
        if (g < 0.0) return std::pair{std::move(best), std::move(*tried)};
        if (g < g_best) {
          (right ? lo : hi) = best.x;
          best = std::move(*tried);
          g_best = g;
        } else {
          (right ? hi : lo) = x;
        }
      }
    }
    return std::nullopt;
  };

  // Regula falsi with the Illinois weighting, bisection when the weighted
  // point is not strictly inside. No value: the bracket did not close
  // within the count (newer is then the better end).
  auto close = [&](PlanePoint a, PlanePoint b) -> std::optional<Result<LawStep>> {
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
      if (!tried.ok()) return give_up(std::move(tried).error());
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
    return std::nullopt;
  };
  if (bracket_a) {
    if (auto closed = close(std::move(*bracket_a), std::move(*bracket_b))) return std::move(*closed);
  } else if (auto found = search_between()) {
    auto& [a, b] = *found;
    if (a.converged()) return done(a);
    if (auto closed = close(std::move(a), std::move(b))) return std::move(*closed);
  }
  // No root within reach: a state whose σ_zz is not 0 would be wrong, and
  // wrong silently. Where the search stopped at a refusal of the return
  // itself, that refusal is the cause.
  if (collapsed) return give_up(Error::message(""));
  if (refused) return std::move(*refused);
  return fail(
      "plasticity ({}): the plane-stress iteration did not bring sigma_zz to 0 (|sigma_zz| = {} after {} updates, "
      "tolerance {})",
      plastic_law_name(law), Num{std::fabs(newer.r)}, updates, Num{newer.tol});
}

}  // namespace ror::plane_stress
