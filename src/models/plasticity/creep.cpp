// The three von Mises creep laws, without yield threshold, integrated by
// backward Euler over dt with a radial return:
//   creep_norton     secondary creep      ṗ = (q/K)^n
//   creep_lemaitre   strain hardening     ṗ = (q/K)^N · p^(−M)
//   creep_blackburn  saturating primary plus steady secondary creep, both
//                    with a sinh stress dependence; the primary strain is
//                    the internal variable p_prim
// The multiplier Δp solves Δp = dt·ṗ(q_trial − 3μΔp) (viscous.hpp).
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "models/plasticity/cube.hpp"
#include "models/plasticity/law.hpp"
#include "models/plasticity/point_run.hpp"
#include "models/plasticity/viscous.hpp"

namespace ror {

namespace creep {

namespace {

// The radial return of a trial stress by the multiplier x of the rate law
// `rate(qe)` evaluated at the relaxed equivalent stress qe = max(q − 3μx, 0),
// into `u`. `tail` fills the internals of the update from the final qe.
template <class Rate, class Tail>
[[gnu::always_inline]] inline Status radial_creep(PlasticLaw law, const Vec6& trial, const LawState& state,
                                                  const MaterialPoint& m, double dt, const Rate& rate,
                                                  const Tail& tail, LawUpdate& u) {
  const Deviator t = deviator(trial);
  elastic_into(trial, state, u);
  if (1.5 * t.s2 == 0.0) return {};
  const double q = t.q();
  auto qe = [&](double x) { return std::max(q - 3.0 * m.mu * x, 0.0); };
  const Result<double> multiplier = viscous::solve_multiplier(law, dt, q / (3.0 * m.mu), [&](double v) {
    return rate(qe(v), v);
  });
  if (!multiplier.ok()) return multiplier.error();
  const double x = *multiplier;
  // No creep in the step (dt = 0, or no rate): the trial state as it is.
  if (x == 0.0) return {};
  const double theta = std::max((q - 3.0 * m.mu * x) / q, 0.0);
  for (std::size_t i = 0; i < 3; ++i) u.stress[i] = t.mean + theta * t.s[i];
  for (std::size_t i = 3; i < 6; ++i) u.stress[i] = theta * trial[i];
  const double flow = 1.5 * x / q;
  for (std::size_t i = 0; i < 6; ++i) u.plastic_strain[i] = state.plastic_strain[i] + flow * t.s[i];
  u.p = state.p + x;
  u.count = 0;
  u.internals = {};
  tail(qe(x), u);
  return {};
}

void no_internals(double, LawUpdate&) {}

constexpr std::string_view kNortonComponents[] = {"E", "nu", "K", "n"};
constexpr std::string_view kLemaitreComponents[] = {"E", "nu", "K", "N", "M"};
constexpr std::string_view kBlackburnComponents[] = {"E", "nu", "A_1", "alpha_1", "r_1", "B_s", "beta_s"};
constexpr std::string_view kBlackburnInternals[] = {"p_prim"};

// The parameters' meaning: positive moduli K and exponents n, N; a
// hardening exponent M ≥ 0; Blackburn's amplitudes, rates and stress
// factors ≥ 0 (0 turns a term off).
Status norton_parameters(const MaterialPoint& m) {
  ROR_TRY(require_positive(PlasticLaw::CreepNorton, "K", m.get(2)));
  ROR_TRY(require_positive(PlasticLaw::CreepNorton, "n", m.get(3)));
  return {};
}

Status lemaitre_parameters(const MaterialPoint& m) {
  ROR_TRY(require_positive(PlasticLaw::CreepLemaitre, "K", m.get(2)));
  ROR_TRY(require_positive(PlasticLaw::CreepLemaitre, "N", m.get(3)));
  ROR_TRY(require_non_negative(PlasticLaw::CreepLemaitre, "M", m.get(4)));
  return {};
}

Status blackburn_parameters(const MaterialPoint& m) {
  for (std::size_t i = 2; i < std::size(kBlackburnComponents); ++i)
    ROR_TRY(require_non_negative(PlasticLaw::CreepBlackburn, kBlackburnComponents[i], m.get(i)));
  return {};
}

// Norton's multiplier at every point of a batch: the iteration of
// viscous::solve_multiplier, step for step, run for all the points in
// lockstep (one rate evaluation per point and round, all of a round's
// evaluations together), so the points' chains of dependent operations
// overlap. Each point's sequence of values is its own scalar sequence.
// False when a point fails (the point-by-point step then names it).
class NortonBatch {
 public:
  NortonBatch(double k, double n, double three_mu, double dt) : k_(k), n_(n), three_mu_(three_mu), dt_(dt) {}

  // x[j] for the points j < count with equivalent trial stress q[j] > 0.
  bool solve(const double* q, std::size_t count, double* x) {
    std::size_t active = 0;
    for (std::size_t j = 0; j < count; ++j) {
      Lane& lane = lanes_[j];
      lane.q = q[j];
      lane.phase = Phase::Zero;
      lane.arg = 0.0;
      active_[active++] = j;
    }
    while (active > 0) {
      if (n_ == 3.0) {
        // The cubes without branches first, then the library's power where
        // the cube is not proven to be its value (pow(±0, 3) is ±0).
        double base[point_run::kBatch], cube[point_run::kBatch];
        unsigned char proven[point_run::kBatch];
        for (std::size_t a = 0; a < active; ++a) {
          const Lane& lane = lanes_[active_[a]];
          base[a] = std::max(lane.q - three_mu_ * lane.arg, 0.0) / k_;
        }
        cube_candidates(base, cube, proven, active);
        for (std::size_t a = 0; a < active; ++a)
          lanes_[active_[a]].rate = proven[a] ? cube[a] : (base[a] == 0.0 ? base[a] : std::pow(base[a], 3.0));
      } else {
        for (std::size_t a = 0; a < active; ++a) {
          Lane& lane = lanes_[active_[a]];
          lane.rate = std::pow(std::max(lane.q - three_mu_ * lane.arg, 0.0) / k_, n_);
        }
      }
      std::size_t still = 0;
      for (std::size_t a = 0; a < active; ++a) {
        const std::size_t j = active_[a];
        switch (advance(lanes_[j])) {
          case Next::Rate: active_[still++] = j; break;
          case Next::Done: x[j] = lanes_[j].x; break;
          case Next::Fail: return false;
        }
      }
      active = still;
    }
    return true;
  }

 private:
  enum class Phase : std::uint8_t { Zero, Bracket, First, Slope, Update };
  enum class Next : std::uint8_t { Rate, Done, Fail };
  struct Lane {
    double q, arg, rate, x, r, lower, upper, dx;
    int k;
    Phase phase;
  };

  // The lane's Newton test and update up to its next rate evaluation.
  Next newton(Lane& l) const {
    if (l.k == viscous::kNewtonUpdates) {
      if ((std::fabs(l.x) + 1.0) * 1e-14 >= std::fabs(l.r) || l.upper - l.lower <= viscous::kCollapsedBracket * l.upper)
        return Next::Done;
      return Next::Fail;
    }
    if ((std::fabs(l.x) + 1.0) * 1e-14 >= std::fabs(l.r)) return Next::Done;
    // (Selections rather than branches: the sign of r is a coin toss.)
    const bool below = l.r < 0.0;
    l.lower = below ? l.x : l.lower;
    l.upper = below ? l.upper : l.x;
    if (l.upper - l.lower <= viscous::kCollapsedBracket * l.upper) return Next::Done;
    l.dx = (std::fabs(l.x) + 1e-12) * 1e-8;
    l.phase = Phase::Slope;
    l.arg = l.x + l.dx;
    return Next::Rate;
  }

  // Consumes the lane's rate at `arg`.
  Next advance(Lane& l) const {
    switch (l.phase) {
      case Phase::Zero:
        if (dt_ * l.rate <= 0.0) {
          l.x = 0.0;
          return Next::Done;
        }
        l.upper = std::max(l.q / three_mu_, 1e-12);
        l.k = 0;
        l.phase = Phase::Bracket;
        l.arg = l.upper;
        return Next::Rate;
      case Phase::Bracket:
        if (l.upper < dt_ * l.rate) {
          if (l.k == viscous::kBracketDoublings) return Next::Fail;
          l.upper *= 2.0;
          ++l.k;
          l.arg = l.upper;
          return Next::Rate;
        }
        l.lower = 0.0;
        l.x = 0.5 * l.upper;
        l.phase = Phase::First;
        l.arg = l.x;
        return Next::Rate;
      case Phase::First:
        l.r = l.x - dt_ * l.rate;
        l.k = 0;
        return newton(l);
      case Phase::Slope: {
        const double slope = ((l.arg - dt_ * l.rate) - l.r) / l.dx;
        const double step = l.x - l.r / slope;
        const bool usable = std::fabs(slope) > std::numeric_limits<double>::min() && std::isfinite(step);
        l.x = usable && l.lower < step && step < l.upper ? step : 0.5 * (l.lower + l.upper);
        l.phase = Phase::Update;
        l.arg = l.x;
        return Next::Rate;
      }
      case Phase::Update:
        l.r = l.x - dt_ * l.rate;
        ++l.k;
        return newton(l);
    }
    return Next::Fail;
  }

  double k_, n_, three_mu_, dt_;
  Lane lanes_[point_run::kBatch];
  std::size_t active_[point_run::kBatch];
};

// Each law for the point kernels: the modulus K tested once per
// material, as the return map tests it first.
struct Norton {
  struct Params {
    double k, n;
  };
  static Result<Params> prepare(const MaterialPoint& m) {
    ROR_TRY(require_positive(PlasticLaw::CreepNorton, "K", m.get(2)));
    return Params{m.get(2), m.get(3)};
  }
  [[gnu::always_inline]] static Status map(const Params& c, const Vec6& trial, const LawState& state,
                                           const MaterialPoint& m, double dt, LawUpdate& u) {
    const double k = c.k, n = c.n;
    return radial_creep(
        PlasticLaw::CreepNorton, trial, state, m, dt, [&](double qe, double) { return std::pow(qe / k, n); },
        no_internals, u);
  }
  static bool batchable(const Params&) { return true; }
  // radial_creep at every point of the batch, the multipliers in lockstep.
  static bool map_batch(const Params& c, const MaterialPoint& m, double dt, point_run::Batch& b) {
    Vec6 strain, trial_at[point_run::kBatch];
    Deviator split_at[point_run::kBatch];
    LawState state;
    double q[point_run::kBatch], x[point_run::kBatch];
    std::size_t creeping[point_run::kBatch], count = 0;
    for (std::size_t j = 0; j < b.n; ++j) {
      point_run::batch_point(b, j, strain, state);
      trial_at[j] = trial_stress(strain, state, m);
      split_at[j] = deviator(trial_at[j]);
      x[j] = 0.0;
      if (1.5 * split_at[j].s2 == 0.0) continue;
      q[count] = split_at[j].q();
      creeping[count++] = j;
    }
    NortonBatch solver(c.k, c.n, 3.0 * m.mu, dt);
    double xs[point_run::kBatch];
    if (!solver.solve(q, count, xs)) return false;
    double q_at[point_run::kBatch];
    for (std::size_t a = 0; a < count; ++a) {
      x[creeping[a]] = xs[a];
      q_at[creeping[a]] = q[a];
    }
    for (std::size_t j = 0; j < b.n; ++j) {
      const Vec6& trial = trial_at[j];
      if (x[j] == 0.0) {
        // The trial state (elastic_into).
        for (std::size_t i = 0; i < 6; ++i) {
          b.stress[i][j] = trial[i];
          b.plastic[i][j] = b.state_plastic[i][j];
        }
        b.p[0][j] = b.state_p[0][j];
        continue;
      }
      // The plastic part of radial_creep.
      const Deviator& t = split_at[j];
      const double qj = q_at[j];
      const double theta = std::max((qj - 3.0 * m.mu * x[j]) / qj, 0.0);
      for (std::size_t i = 0; i < 3; ++i) b.stress[i][j] = t.mean + theta * t.s[i];
      for (std::size_t i = 3; i < 6; ++i) b.stress[i][j] = theta * trial[i];
      const double flow = 1.5 * x[j] / qj;
      for (std::size_t i = 0; i < 6; ++i) b.plastic[i][j] = b.state_plastic[i][j] + flow * t.s[i];
      b.p[0][j] = b.state_p[0][j] + x[j];
    }
    return true;
  }
};

struct Lemaitre {
  struct Params {
    double k, big_n, big_m;
  };
  static Result<Params> prepare(const MaterialPoint& m) {
    ROR_TRY(require_positive(PlasticLaw::CreepLemaitre, "K", m.get(2)));
    return Params{m.get(2), m.get(3), m.get(4)};
  }
  [[gnu::always_inline]] static Status map(const Params& c, const Vec6& trial, const LawState& state,
                                           const MaterialPoint& m, double dt, LawUpdate& u) {
    const double k = c.k, big_n = c.big_n, big_m = c.big_m;
    // The floor keeps the hardening factor finite at p = 0.
    return radial_creep(
        PlasticLaw::CreepLemaitre, trial, state, m, dt,
        [&](double qe, double x) { return std::pow(qe / k, big_n) * std::pow(std::max(state.p + x, 1e-12), -big_m); },
        no_internals, u);
  }
};

struct Blackburn {
  struct Params {};
  static Result<Params> prepare(const MaterialPoint&) { return Params{}; }
  [[gnu::always_inline]] static Status map(const Params&, const Vec6& trial, const LawState& state,
                                           const MaterialPoint& m, double dt, LawUpdate& u) {
    const double a1 = m.get(2), alpha1 = m.get(3), r1 = m.get(4), bs = m.get(5), beta_s = m.get(6);
    const double pp = state.internals.empty() ? 0.0 : state.internals[0];
    // Backward Euler of dp_prim/dt = r_1 (A_1 sinh(alpha_1 q) − p_prim).
    auto primary_strain = [&](double qe) { return (pp + a1 * r1 * dt * std::sinh(alpha1 * qe)) / (1.0 + r1 * dt); };
    auto rate = [&](double qe, double) {
      const double s = std::sinh(alpha1 * qe);
      const double primary = std::max(0.0, r1 * (a1 * s - (a1 * r1 * dt * s + pp) / (1.0 + r1 * dt)));
      return bs * std::sinh(beta_s * qe) + primary;
    };
    auto tail = [&](double qe, LawUpdate& update) {
      update.count = 1;
      update.internals[0] = primary_strain(qe);
    };
    return radial_creep(PlasticLaw::CreepBlackburn, trial, state, m, dt, rate, tail, u);
  }
};

}  // namespace

}  // namespace creep

extern const ReturnMapLaw kCreepNortonLaw{PlasticLaw::CreepNorton,
                                          creep::kNortonComponents,
                                          kDefaultOptionalComponents,
                                          {},
                                          {},
                                          true,
                                          TangentSource::FiniteDifference,
                                          &point_run::return_map<creep::Norton>,
                                          nullptr,
                                          &creep::norton_parameters,
                                          &point_run::integrate_points<creep::Norton>};
extern const ReturnMapLaw kCreepBlackburnLaw{PlasticLaw::CreepBlackburn,
                                             creep::kBlackburnComponents,
                                             kDefaultOptionalComponents,
                                             creep::kBlackburnInternals,
                                             {},
                                             true,
                                             TangentSource::FiniteDifference,
                                             &point_run::return_map<creep::Blackburn>,
                                             nullptr,
                                             &creep::blackburn_parameters,
                                             &point_run::integrate_points<creep::Blackburn>};
extern const ReturnMapLaw kCreepLemaitreLaw{PlasticLaw::CreepLemaitre,
                                            creep::kLemaitreComponents,
                                            kDefaultOptionalComponents,
                                            {},
                                            {},
                                            true,
                                            TangentSource::FiniteDifference,
                                            &point_run::return_map<creep::Lemaitre>,
                                            nullptr,
                                            &creep::lemaitre_parameters,
                                            &point_run::integrate_points<creep::Lemaitre>};

}  // namespace ror
