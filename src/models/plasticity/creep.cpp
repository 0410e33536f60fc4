// The three von Mises creep laws, without yield threshold, integrated by
// backward Euler over dt with a radial return:
//   creep_norton     secondary creep      ṗ = (q/K)^n
//   creep_lemaitre   strain hardening     ṗ = (q/K)^N · p^(−M)
//   creep_blackburn  saturating primary plus steady secondary creep, both
//                    with a sinh stress dependence; the primary strain is
//                    the internal variable p_prim
// The multiplier Δp solves Δp = dt·ṗ(q_trial − 3μΔp) (viscous.hpp).
#include <algorithm>
#include <cmath>
#include <iterator>

#include "models/plasticity/law.hpp"
#include "models/plasticity/norton_batch.hpp"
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
                                                  const Tail& tail, LawUpdate& u, bool guarded = true) {
  const Deviator t = deviator(trial);
  elastic_into(trial, state, u);
  if (1.5 * t.s2 == 0.0) return {};
  const double q = t.q();
  auto qe = [&](double x) { return std::max(q - 3.0 * m.mu * x, 0.0); };
  const Result<double> multiplier = viscous::solve_multiplier(law, dt, q / (3.0 * m.mu), [&](double v) {
    return rate(qe(v), v);
  }, guarded);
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
        no_internals, u, false);
  }
  static bool batchable(const Params&) { return true; }
  // radial_creep at every point of the batch: the trial stresses and the
  // returns two points at a time, the multipliers of all the points in
  // vector lanes (norton_batch.hpp), each value by the operations of `map`.
  static bool map_batch(const Params& c, const MaterialPoint& m, double dt, point_run::Batch& b) {
    static_assert(norton::kBatchPoints == point_run::kBatch);
    using point_run::V2, point_run::Mask2, point_run::load2, point_run::store2, point_run::splat2;
    const double lambda = m.lambda, two_mu = 2.0 * m.mu, three_mu = 3.0 * m.mu;
    const V2 zero = splat2(0.0);
    alignas(16) double q[point_run::kBatch], x[point_run::kBatch];
    bool creeping[point_run::kBatch];
    for (std::size_t j = 0; j < b.n; j += point_run::kLanes) {
      V2 t[6], s[6], mean, s2;
      point_run::trial_stress(b, j, lambda, two_mu, t, s, mean, s2);
      const V2 q2 = 1.5 * s2;
      store2(&q[j], point_run::sqrt2(q2));
      const Mask2 deviatoric = q2 != zero;
      creeping[j] = deviatoric[0] != 0;
      creeping[j + 1] = deviatoric[1] != 0;
    }
    if (!norton::solve({c.k, c.n, three_mu, dt}, q, creeping, b.n, x)) return false;
    // The lane past an odd count: no creep.
    if (b.n % point_run::kLanes != 0) x[b.n] = 0.0;
    for (std::size_t j = 0; j < b.n; j += point_run::kLanes) {
      V2 t[6], s[6], mean, s2;
      point_run::trial_stress(b, j, lambda, two_mu, t, s, mean, s2);
      const V2 qj = load2(&q[j]), xj = load2(&x[j]);
      // No creep (x = 0): the trial state as it is (elastic_into).
      const Mask2 creeps = xj != zero;
      const V2 ratio = (qj - three_mu * xj) / qj;
      const V2 theta = ratio < zero ? zero : ratio;
      const V2 flow = 1.5 * xj / qj;
      for (std::size_t i = 0; i < 3; ++i) store2(&b.stress[i][j], creeps ? mean + theta * s[i] : t[i]);
      for (std::size_t i = 3; i < 6; ++i) store2(&b.stress[i][j], creeps ? theta * t[i] : t[i]);
      for (std::size_t i = 0; i < 6; ++i) {
        const V2 before = load2(&b.state_plastic[i][j]);
        store2(&b.plastic[i][j], creeps ? before + flow * s[i] : before);
      }
      const V2 p_n = load2(&b.state_p[0][j]);
      store2(&b.p[0][j], creeps ? p_n + xj : p_n);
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
    // The primary strain grows from 0 towards A_1·sinh(α_1·q) and never
    // falls below 0 on its own. A negative one keeps the primary rate
    // positive at zero stress, so the multiplier would pass full
    // relaxation (q − 3μ·Δp < 0) and the plastic strain leave σ = C:(ε − εᵖ).
    if (!(pp >= 0.0))
      return fail("plasticity (creep_blackburn): the previous p_prim = {} must not be negative — the primary strain "
                  "grows from 0 and stays at or above it; start from a state whose p_prim is 0 or more",
                  Num{pp});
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
