// The two unified visco-plastic laws:
//   viscoplastic_chaboche            Norton flow ṗ = ⟨(J(σ − X) − R − k)/K⟩^n,
//                                    Armstrong-Frederick back stress X and
//                                    saturating isotropic hardening R
//   viscoplastic_lemaitre_chaboche   the same flow driven by the effective
//                                    stress σ/(1 − D), with Lemaitre's
//                                    ductile damage Ḋ = (Y/S)^s·ṗ
// One return map serves both (a damage flag). The flow direction is fixed
// at the trial state, and the multiplier solves x = dt·ṗ(x) (viscous.hpp)
// with X and R updated implicitly along it.
#include <algorithm>
#include <cmath>

#include "models/plasticity/law.hpp"
#include "models/plasticity/point_run.hpp"
#include "models/plasticity/viscous.hpp"

namespace ror {

namespace chaboche {

namespace {

constexpr std::string_view kComponents[] = {"E", "nu", "k", "K", "n", "C_1", "gamma_1", "b", "Q"};
constexpr std::string_view kDamageComponents[] = {"E",       "nu", "k", "K", "n", "C_1", "gamma_1",
                                                  "b",       "Q",  "S", "s", "D_c"};
constexpr std::string_view kInternals[] = {"X_xx", "X_yy", "X_zz", "X_yz", "X_xz", "X_xy", "R"};
constexpr std::string_view kDamageInternals[] = {"X_xx", "X_yy", "X_zz", "X_yz", "X_xz", "X_xy", "R", "damage"};

// Index of R and of D among the internals.
constexpr std::size_t kR = 6;
constexpr std::size_t kD = 7;

// ξ re-deviatorised on its normal components, and J = √(1.5·|ξ'|²).
double shifted_norm(Vec6& xi) {
  const double mean = (xi[0] + xi[1] + xi[2]) / 3.0;
  for (std::size_t i = 0; i < 3; ++i) xi[i] -= mean;
  return 1.5 * (xi[0] * xi[0] + xi[1] * xi[1] + xi[2] * xi[2] + 2.0 * (xi[3] * xi[3] + xi[4] * xi[4] + xi[5] * xi[5]));
}

// The first bracket point: the multiplier at which the shifted stress's
// component along the flow direction d vanishes,
//   (2/3)·J − 2μ·x/φ − (2/3)·C₁·x/(1 + γ₁·x) = 0.
// Past it the overstress grows again (the shifted stress points the other
// way), so a bracket sought beyond it runs away. Without kinematic
// hardening it is φ·J/(3μ); that value is also the fallback for
// parameters that leave the quadratic without a positive root.
double relaxed_multiplier(double j, double phi, double mu, double c1, double gamma1) {
  const double plain = phi * j / (3.0 * mu);
  if (!(c1 > 0.0 && gamma1 >= 0.0)) return plain;
  // a·x² + b·x − c = 0 with a, c ≥ 0: the positive root, in the form
  // without cancellation for the sign of b (a = 0 only when b > 0).
  const double a = 2.0 * mu * gamma1 / phi;
  const double b = 2.0 * mu / phi + (2.0 / 3.0) * c1 - (2.0 / 3.0) * j * gamma1;
  const double c = (2.0 / 3.0) * j;
  const double root = std::sqrt(b * b + 4.0 * a * c);
  const double x = b >= 0.0 ? 2.0 * c / (b + root) : (root - b) / (2.0 * a);
  return std::isfinite(x) && x > 0.0 ? x : plain;
}

Result<LawUpdate> return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double dt,
                             bool with_damage) {
  const PlasticLaw law = with_damage ? PlasticLaw::ViscoplasticLemaitreChaboche : PlasticLaw::ViscoplasticChaboche;
  const double k = m.get(2), big_k = m.get(3);
  ROR_TRY(require_positive(law, "K", big_k));
  const double n = m.get(4), c1 = m.get(5), gamma1 = m.get(6), b = m.get(7), big_q = m.get(8);
  auto internal = [&](std::size_t i) { return i < state.internals.size() ? state.internals[i] : 0.0; };
  Vec6 back;
  for (std::size_t i = 0; i < 6; ++i) back[i] = internal(i);
  const double r0 = internal(kR);
  const double d0 = with_damage ? internal(kD) : 0.0;
  const double phi = std::max(1.0 - d0, 1e-6);

  const Deviator t = deviator(trial);
  Vec6 xi;
  for (std::size_t i = 0; i < 6; ++i) xi[i] = t.s[i] / phi - back[i];
  const double j2 = shifted_norm(xi);
  if (j2 == 0.0) return elastic_update(trial, state);
  const double j = std::sqrt(j2);
  Vec6 dir;
  for (std::size_t i = 0; i < 6; ++i) dir[i] = 1.5 * xi[i] / j;

  // The back stress, the isotropic hardening and the shifted stress at
  // multiplier x along the fixed direction.
  auto back_at = [&](double x, std::size_t i) { return (back[i] + (2.0 / 3.0) * c1 * x * dir[i]) / (1.0 + gamma1 * x); };
  auto r_at = [&](double x) { return (r0 + b * big_q * x) / (1.0 + b * x); };
  auto rate = [&](double x) {
    Vec6 z;
    for (std::size_t i = 0; i < 6; ++i) z[i] = (t.s[i] - 2.0 * m.mu * x * dir[i]) / phi - back_at(x, i);
    const double over = std::sqrt(shifted_norm(z)) - r_at(x) - k;
    return over > 0.0 ? std::pow(over / big_k, n) : 0.0;
  };
  // The bracket starts at the larger of the relaxed multiplier and the
  // fully relaxed one without hardening, φ·J/(3μ): the solve scans below
  // its first point, so a root between the two is not stepped over.
  // The relaxed multiplier is where the overstress is least along the
  // flow: the scan below the first point takes it as a sample, since the
  // window where the residual is positive round it can be far narrower
  // than the scan's spacing.
  const double relaxed = relaxed_multiplier(j, phi, m.mu, c1, gamma1);
  const double first = std::max(relaxed, phi * j / (3.0 * m.mu));
  const double x = ROR_TRY(viscous::solve_multiplier(law, dt, first, rate, true, relaxed));
  // No flow in the step (dt = 0, or below the threshold): the trial state
  // with the internals as they were.
  if (x == 0.0) return elastic_update(trial, state);

  LawUpdate u;
  for (std::size_t i = 0; i < 3; ++i) u.stress[i] = t.mean + t.s[i] - 2.0 * m.mu * x * dir[i];
  for (std::size_t i = 3; i < 6; ++i) u.stress[i] = trial[i] - 2.0 * m.mu * x * dir[i];
  for (std::size_t i = 0; i < 6; ++i) u.plastic_strain[i] = state.plastic_strain[i] + x * dir[i];
  u.p = state.p + x;
  for (std::size_t i = 0; i < 6; ++i) u.internals[i] = back_at(x, i);
  u.internals[kR] = r_at(x);
  u.count = 7;
  if (with_damage) {
    const double s_den = m.get(9);
    ROR_TRY(require_positive(law, "S", s_den));
    const double s_exp = m.get(10), d_c = m.get(11);
    const double q_new = deviator(u.stress).q();
    // Young's modulus back from the Lamé constants.
    const double e = m.mu * (3.0 * m.lambda + 2.0 * m.mu) / (m.lambda + m.mu);
    const double y = (q_new / phi) * (q_new / phi) / (2.0 * e);
    u.internals[kD] = std::min(d0 + std::pow(y / s_den, s_exp) * x, std::max(d_c, 0.0));
    u.count = 8;
  }
  return u;
}

// The parameters' meaning: a threshold k ≥ 0, a positive drag K and
// exponent n, hardening moduli and rates C_1, gamma_1, b ≥ 0 (Q, the
// saturation of R, may soften); damage: S > 0, s ≥ 0, D_c ∈ [0, 1).
Status check_plain(const MaterialPoint& m, PlasticLaw law) {
  ROR_TRY(require_non_negative(law, "k", m.get(2)));
  ROR_TRY(require_positive(law, "K", m.get(3)));
  ROR_TRY(require_positive(law, "n", m.get(4)));
  ROR_TRY(require_non_negative(law, "C_1", m.get(5)));
  ROR_TRY(require_non_negative(law, "gamma_1", m.get(6)));
  ROR_TRY(require_non_negative(law, "b", m.get(7)));
  return {};
}
Status plain_parameters(const MaterialPoint& m) { return check_plain(m, PlasticLaw::ViscoplasticChaboche); }
Status damage_parameters(const MaterialPoint& m) {
  constexpr PlasticLaw law = PlasticLaw::ViscoplasticLemaitreChaboche;
  ROR_TRY(check_plain(m, law));
  ROR_TRY(require_positive(law, "S", m.get(9)));
  ROR_TRY(require_non_negative(law, "s", m.get(10)));
  ROR_TRY(require_in(law, "D_c", m.get(11), 0.0, 1.0, false));
  return {};
}

Result<LawUpdate> plain_return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double dt) {
  return return_map(trial, state, m, dt, false);
}
Result<LawUpdate> damage_return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double dt) {
  return return_map(trial, state, m, dt, true);
}

}  // namespace

}  // namespace chaboche

extern const ReturnMapLaw kViscoplasticChabocheLaw{PlasticLaw::ViscoplasticChaboche, chaboche::kComponents,
                                                   kDefaultOptionalComponents, chaboche::kInternals, {}, true,
                                                   TangentSource::FiniteDifference, &chaboche::plain_return_map,
                                                   nullptr, &chaboche::plain_parameters,
    &point_run::integrate_points<point_run::Plain<&chaboche::plain_return_map>>};
extern const ReturnMapLaw kViscoplasticLemaitreChabocheLaw{
    PlasticLaw::ViscoplasticLemaitreChaboche, chaboche::kDamageComponents, kDefaultOptionalComponents,
    chaboche::kDamageInternals, {}, true, TangentSource::FiniteDifference, &chaboche::damage_return_map, nullptr,
    &chaboche::damage_parameters, &point_run::integrate_points<point_run::Plain<&chaboche::damage_return_map>>};

}  // namespace ror
