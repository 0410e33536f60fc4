#include "models/plasticity/law.hpp"

#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "models/continuum/voigt.hpp"

namespace ror {

// Defined in the laws' own files.
extern const ReturnMapLaw kPerfectLaw;
extern const ReturnMapLaw kIsotropicLaw;
extern const ReturnMapLaw kDruckerPragerLaw;
extern const ReturnMapLaw kOttosenLaw;
extern const ReturnMapLaw kCreepNortonLaw;
extern const ReturnMapLaw kCreepBlackburnLaw;
extern const ReturnMapLaw kCreepLemaitreLaw;
extern const ReturnMapLaw kViscoplasticChabocheLaw;
extern const ReturnMapLaw kViscoplasticLemaitreChabocheLaw;
extern const ReturnMapLaw kGursonLaw;

namespace {

constexpr std::string_view kPlasticLawNames[kPlasticLawCount] = {
    "perfect",       "isotropic",      "drucker_prager",        "ottosen",
    "creep_norton",  "creep_blackburn", "creep_lemaitre",       "viscoplastic_chaboche",
    "viscoplastic_lemaitre_chaboche", "gurson"};

// The secant iteration of the plane-stress step.
constexpr int kPlaneStressUpdates = 50;
constexpr double kSmallestNormal = 2.2250738585072014e-308;

}  // namespace

std::string_view plastic_law_name(PlasticLaw law) { return kPlasticLawNames[static_cast<std::size_t>(law)]; }

const ReturnMapLaw* plastic_law(PlasticLaw law) {
  // One entry per law, at its index.
  static const ReturnMapLaw* const table[kPlasticLawCount] = {
      &kPerfectLaw,       &kIsotropicLaw,         &kDruckerPragerLaw,
      &kOttosenLaw,       &kCreepNortonLaw,       &kCreepBlackburnLaw,
      &kCreepLemaitreLaw, &kViscoplasticChabocheLaw, &kViscoplasticLemaitreChabocheLaw,
      &kGursonLaw};
  const auto i = static_cast<std::size_t>(law);
  return i < kPlasticLawCount ? table[i] : nullptr;
}

Status lame_of(const ReturnMapLaw& law, MaterialPoint& m) {
  const double e = m.get(0), nu = m.get(1);
  // The message (and its allocation) only when the moduli are refused.
  if (!(e > 0.0 && std::isfinite(e) && nu > -1.0 && nu < 0.5))
    ROR_TRY(check_isotropic_moduli(e, nu, fmt::format("plasticity ({})", plastic_law_name(law.law))));
  m.lambda = e * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
  m.mu = e / (2.0 * (1.0 + nu));
  return {};
}

Vec6 trial_stress(const Vec6& strain, const LawState& state, const MaterialPoint& m) {
  Vec6 d;
  for (std::size_t i = 0; i < 6; ++i) d[i] = strain[i] - state.strain[i];
  const double tr = d[0] + d[1] + d[2];
  Vec6 s;
  for (std::size_t i = 0; i < 3; ++i) s[i] = state.stress[i] + m.lambda * tr + 2.0 * m.mu * d[i];
  for (std::size_t i = 3; i < 6; ++i) s[i] = state.stress[i] + 2.0 * m.mu * d[i];
  return s;
}

LawUpdate elastic_update(const Vec6& trial, const LawState& state) {
  LawUpdate u;
  u.count = static_cast<std::uint32_t>(std::min(state.internals.size(), kMaxLawInternals));
  std::copy_n(state.internals.begin(), u.count, u.internals.begin());
  u.stress = trial;
  u.plastic_strain = state.plastic_strain;
  u.p = state.p;
  return u;
}

Result<LawStep> incremental_step(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                 const MaterialPoint& material, Kinematics kinematics, double dt) {
  if (kinematics == Kinematics::PlaneStress) return plane_stress_step(law, strain, state, material, dt);
  LawStep step;
  step.update = ROR_TRY(law.return_map(trial_stress(strain, state, material), state, material, dt));
  step.strain = strain;
  return step;
}

Result<LawStep> plane_stress_step(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                  const MaterialPoint& m, double dt) {
  Vec6 e{strain[0], strain[1], 0.0, 0.0, 0.0, strain[5]};
  auto residual = [&](double x) -> Result<double> {
    e[2] = x;
    const LawUpdate u = ROR_TRY(law.return_map(trial_stress(e, state, m), state, m, dt));
    return u.stress[2];
  };
  const double de = (strain[0] - state.strain[0]) + (strain[1] - state.strain[1]);
  double x_old = state.strain[2] - de * m.lambda / (m.lambda + 2.0 * m.mu);
  double r_old = ROR_TRY(residual(x_old));
  double x = x_old + std::max(1e-3 * std::fabs(x_old), 1e-6);
  double r = ROR_TRY(residual(x));
  const double tol = (m.mu + 1.0) * 1e-10;
  for (int k = 0; k < kPlaneStressUpdates && !(tol > std::fabs(r)); ++k) {
    if (std::fabs(r - r_old) < kSmallestNormal) break;
    const double next = x - (x - x_old) * r / (r - r_old);
    x_old = x;
    r_old = r;
    x = next;
    r = ROR_TRY(residual(x));
  }
  // A step that stops short would hand back a stress that is not plane:
  // wrong, and wrong silently.
  if (!(tol > std::fabs(r)))
    return fail(
        "plasticity ({}): the plane-stress iteration did not bring sigma_zz to 0 (|sigma_zz| = {} after {} updates, "
        "tolerance {})",
        plastic_law_name(law.law), Num{std::fabs(r)}, kPlaneStressUpdates, Num{tol});
  e[2] = x;
  LawStep step;
  step.update = ROR_TRY(law.return_map(trial_stress(e, state, m), state, m, dt));
  step.strain = e;
  return step;
}

Result<Tangent6> finite_difference_tangent(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                           const MaterialPoint& m, double dt) {
  double largest = 0.0;
  for (double v : strain) largest = std::max(largest, std::fabs(v));
  const double h = 1e-6 * std::max(1e-8, largest);
  Tangent6 d{};
  for (std::size_t j = 0; j < 6; ++j) {
    Vec6 e = strain;
    e[j] = strain[j] + h;
    const LawUpdate plus = ROR_TRY(law.return_map(trial_stress(e, state, m), state, m, dt));
    e[j] = strain[j] - h;
    const LawUpdate minus = ROR_TRY(law.return_map(trial_stress(e, state, m), state, m, dt));
    // A tensor-shear perturbation h is an engineering one of 2h.
    const double c = j < 3 ? 1.0 : 0.5;
    for (std::size_t i = 0; i < 6; ++i) d[i * 6 + j] = (plus.stress[i] - minus.stress[i]) * c / (2.0 * h);
  }
  return d;
}

Result<Tangent6> raw_consistent_tangent(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                        const MaterialPoint& m, double dt) {
  if (law.tangent_source == TangentSource::ClosedForm && law.analytic_tangent)
    return law.analytic_tangent(trial_stress(strain, state, m), state, m);
  return finite_difference_tangent(law, strain, state, m, dt);
}

Result<Tangent6> consistent_tangent(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                    const MaterialPoint& m, double dt) {
  Tangent6 d = ROR_TRY(raw_consistent_tangent(law, strain, state, m, dt));
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = i + 1; j < 6; ++j) d[i * 6 + j] = d[j * 6 + i] = 0.5 * (d[i * 6 + j] + d[j * 6 + i]);
  return d;
}

Deviator deviator(const Vec6& t) {
  Deviator r;
  r.mean = (t[0] + t[1] + t[2]) / 3.0;
  for (std::size_t i = 0; i < 3; ++i) r.s[i] = t[i] - r.mean;
  for (std::size_t i = 3; i < 6; ++i) r.s[i] = t[i];
  r.s2 = r.s[0] * r.s[0] + r.s[1] * r.s[1] + r.s[2] * r.s[2] +
         2.0 * (r.s[3] * r.s[3] + r.s[4] * r.s[4] + r.s[5] * r.s[5]);
  return r;
}

double Deviator::q() const { return std::sqrt(1.5 * s2); }

Status require_positive(PlasticLaw law, std::string_view name, double value) {
  if (value <= 0.0) return fail("plasticity ({}): {} = {} must be positive", plastic_law_name(law), name, Num{value});
  return {};
}

Tangent6 elastic_tangent(const MaterialPoint& m) {
  Tangent6 d{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) d[i * 6 + j] = m.lambda + (i == j ? 2.0 * m.mu : 0.0);
  for (std::size_t i = 3; i < 6; ++i) d[i * 6 + i] = m.mu;
  return d;
}

}  // namespace ror
