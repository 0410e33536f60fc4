// The three von Mises creep laws, without yield threshold, integrated by
// backward Euler over dt with a radial return:
//   creep_norton     secondary creep      ṗ = (q/K)^n
//   creep_lemaitre   strain hardening     ṗ = (q/K)^N · p^(−M)
//   creep_blackburn  saturating primary plus steady secondary creep, both
//                    with a sinh stress dependence; the primary strain is
//                    the internal variable p_prim
// The multiplier Δp solves Δp = dt·ṗ(q_trial − 3μΔp) (viscous.hpp).
#include <cmath>
#include <iterator>

#include "models/plasticity/law.hpp"
#include "models/plasticity/viscous.hpp"

namespace ror {

namespace creep {

namespace {

// The radial return of a trial stress by the multiplier x of the rate law
// `rate(qe)` evaluated at the relaxed equivalent stress qe = max(q − 3μx, 0).
// `tail` fills the internals of the update from the final qe.
template <class Rate, class Tail>
Result<LawUpdate> radial_creep(PlasticLaw law, const Vec6& trial, const LawState& state, const MaterialPoint& m,
                               double dt, const Rate& rate, const Tail& tail) {
  const Deviator t = deviator(trial);
  if (1.5 * t.s2 == 0.0) return elastic_update(trial, state);
  const double q = t.q();
  auto qe = [&](double x) { return std::max(q - 3.0 * m.mu * x, 0.0); };
  const double x = ROR_TRY(viscous::solve_multiplier(law, dt, q / (3.0 * m.mu), [&](double v) {
    return rate(qe(v), v);
  }));
  // No creep in the step (dt = 0, or no rate): the trial state as it is.
  if (x == 0.0) return elastic_update(trial, state);
  LawUpdate u = elastic_update(trial, state);
  const double theta = std::max((q - 3.0 * m.mu * x) / q, 0.0);
  for (std::size_t i = 0; i < 3; ++i) u.stress[i] = t.mean + theta * t.s[i];
  for (std::size_t i = 3; i < 6; ++i) u.stress[i] = theta * trial[i];
  const double flow = 1.5 * x / q;
  for (std::size_t i = 0; i < 6; ++i) u.plastic_strain[i] = state.plastic_strain[i] + flow * t.s[i];
  u.p = state.p + x;
  u.count = 0;
  u.internals = {};
  tail(qe(x), u);
  return u;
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

Result<LawUpdate> norton_return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double dt) {
  const double k = m.get(2), n = m.get(3);
  ROR_TRY(require_positive(PlasticLaw::CreepNorton, "K", k));
  return radial_creep(
      PlasticLaw::CreepNorton, trial, state, m, dt, [&](double qe, double) { return std::pow(qe / k, n); },
      no_internals);
}

Result<LawUpdate> lemaitre_return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double dt) {
  const double k = m.get(2), big_n = m.get(3), big_m = m.get(4);
  ROR_TRY(require_positive(PlasticLaw::CreepLemaitre, "K", k));
  // The floor keeps the hardening factor finite at p = 0.
  return radial_creep(
      PlasticLaw::CreepLemaitre, trial, state, m, dt,
      [&](double qe, double x) { return std::pow(qe / k, big_n) * std::pow(std::max(state.p + x, 1e-12), -big_m); },
      no_internals);
}

Result<LawUpdate> blackburn_return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double dt) {
  const double a1 = m.get(2), alpha1 = m.get(3), r1 = m.get(4), bs = m.get(5), beta_s = m.get(6);
  const double pp = state.internals.empty() ? 0.0 : state.internals[0];
  // Backward Euler of dp_prim/dt = r_1 (A_1 sinh(alpha_1 q) − p_prim).
  auto primary_strain = [&](double qe) { return (pp + a1 * r1 * dt * std::sinh(alpha1 * qe)) / (1.0 + r1 * dt); };
  auto rate = [&](double qe, double) {
    const double s = std::sinh(alpha1 * qe);
    const double primary = std::max(0.0, r1 * (a1 * s - (a1 * r1 * dt * s + pp) / (1.0 + r1 * dt)));
    return bs * std::sinh(beta_s * qe) + primary;
  };
  auto tail = [&](double qe, LawUpdate& u) {
    u.count = 1;
    u.internals[0] = primary_strain(qe);
  };
  return radial_creep(PlasticLaw::CreepBlackburn, trial, state, m, dt, rate, tail);
}

}  // namespace

}  // namespace creep

extern const ReturnMapLaw kCreepNortonLaw{PlasticLaw::CreepNorton, creep::kNortonComponents, kDefaultOptionalComponents,
                                          {}, {}, true, TangentSource::FiniteDifference, &creep::norton_return_map,
                                          nullptr, &creep::norton_parameters};
extern const ReturnMapLaw kCreepBlackburnLaw{PlasticLaw::CreepBlackburn, creep::kBlackburnComponents,
                                             kDefaultOptionalComponents, creep::kBlackburnInternals, {}, true,
                                             TangentSource::FiniteDifference, &creep::blackburn_return_map, nullptr,
                                             &creep::blackburn_parameters};
extern const ReturnMapLaw kCreepLemaitreLaw{PlasticLaw::CreepLemaitre, creep::kLemaitreComponents,
                                            kDefaultOptionalComponents, {}, {}, true, TangentSource::FiniteDifference,
                                            &creep::lemaitre_return_map, nullptr, &creep::lemaitre_parameters};

}  // namespace ror
