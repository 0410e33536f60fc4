/*
 * Maps a PlasticLaw index to its name and table entry, and runs the steps the laws share around
 * each law's own return_map. A step turns the total strain into an elastic trial stress, hands it
 * to the law with the previous state, and tests the result for infinities and NaNs. The trial
 * stress and the elastic tangent read lambda and mu from the MaterialPoint, so these must be set
 * beforehand, as lame_of does. Tangents come from the law's closed form or from differencing the
 * same return map about the current strain. Failures travel back as error values, and the
 * functions keep no changing state between calls.
 */
#include "models/plasticity/law.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/format.hpp"
#include "models/continuum/voigt.hpp"
#include "models/plasticity/plane_stress.hpp"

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

// Indexed by the numeric value of PlasticLaw, so the order must follow the enum. A name left out
// would still compile and leave an empty view at the end.
constexpr std::string_view kPlasticLawNames[kPlasticLawCount] = {
    "perfect",       "isotropic",      "drucker_prager",        "ottosen",
    "creep_norton",  "creep_blackburn", "creep_lemaitre",       "viscoplastic_chaboche",
    "viscoplastic_lemaitre_chaboche", "gurson"};


}  // namespace

// Precondition: law is a declared enumerator. Unlike plastic_law, this lookup has no range test.
std::string_view plastic_law_name(PlasticLaw law) { return kPlasticLawNames[static_cast<std::size_t>(law)]; }

const ReturnMapLaw* plastic_law(PlasticLaw law) {
  // One entry per law, at its index.
  static const ReturnMapLaw* const table[kPlasticLawCount] = {
      &kPerfectLaw,       &kIsotropicLaw,         &kDruckerPragerLaw,
      &kOttosenLaw,       &kCreepNortonLaw,       &kCreepBlackburnLaw,
      &kCreepLemaitreLaw, &kViscoplasticChabocheLaw, &kViscoplasticLemaitreChabocheLaw,
      &kGursonLaw};
  // PlasticLaw is stored in a uint8_t, so a cast from a raw index can hold 10 to 255. Those values
  // give null instead of reading past the table, and callers must test for it.
  const auto i = static_cast<std::size_t>(law);
  return i < kPlasticLawCount ? table[i] : nullptr;
}

// Fills m.lambda and m.mu from components 0 and 1, which the later input checks skip. Both stay at
// their default of 0 until this has run.
Status lame_of(const ReturnMapLaw& law, MaterialPoint& m) {
  const double e = m.get(0), nu = m.get(1);
  // The message (and its allocation) only when the moduli are refused.
  if (!(e > 0.0 && std::isfinite(e) && nu > -1.0 && nu < 0.5))
    ROR_TRY(check_isotropic_moduli(e, nu, fmt::format("plasticity ({})", plastic_law_name(law.law))));
  // The bounds on nu keep both denominators above zero. For e = 200 and nu = 0.25, lambda = 50 /
  // (1.25 * 0.5) = 80 and mu = 200 / 2.5 = 80.
  m.lambda = e * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
  m.mu = e / (2.0 * (1.0 + nu));
  return {};
}

namespace {

constexpr std::string_view kStrainNames[6] = {"eps_xx", "eps_yy", "eps_zz", "eps_yz", "eps_xz", "eps_xy"};
constexpr std::string_view kStressNames[6] = {"sigma_xx", "sigma_yy", "sigma_zz", "sigma_yz", "sigma_xz", "sigma_xy"};
constexpr std::string_view kPlasticNames[6] = {"eps_p_xx", "eps_p_yy", "eps_p_zz", "eps_p_yz", "eps_p_xz", "eps_p_xy"};

Status not_finite_state(PlasticLaw law, std::string_view name, double value) {
  return fail("plasticity ({}): the previous state's {} = {} is not finite", plastic_law_name(law), name, Num{value});
}

// Every value a step reads finite and, for a rate-dependent law, a usable
// dt.
bool plainly_valid(const ReturnMapLaw& law, const Vec6& strain, const LawState& state, const MaterialPoint& m,
                   double dt) {
  // Failures are gathered with |= rather than an early return, so the tests do not branch on each
  // value. The result says only that something is wrong; check_step_inputs then finds which value.
  bool bad = not_finite_bits(state.p);
  // Starts at 2 because components 0 and 1 are E and nu, which lame_of tests.
  for (std::size_t i = 2; i < law.material_components.size(); ++i) bad |= not_finite_bits(m.get(i));
  for (double v : state.internals) bad |= not_finite_bits(v);
  // dt counts only for a rate-dependent law; for the others even a NaN passes here. Zero is
  // accepted.
  return !bad && finite_all(strain) && finite_all(state.strain) && finite_all(state.stress) &&
         finite_all(state.plastic_strain) && (!law.rate_dependent || (dt >= 0.0 && !not_finite_bits(dt)));
}


}  // namespace

// Expects an update that finite_update has rejected. With only finite values it would report the
// initial "internal" and 0.
Error non_finite_update(const ReturnMapLaw& law, const LawUpdate& u) {
  std::string_view name = "internal";
  double value = 0.0;
  auto first = [&](std::string_view n, double v) {
    // value starts finite and stays so until the first bad entry is stored; from then on the
    // condition is false, so later bad entries cannot replace it. The order of the calls below
    // therefore decides which name is reported.
    if (std::isfinite(value) && !std::isfinite(v)) name = n, value = v;
  };
  for (std::size_t i = 0; i < 6; ++i) first(kStressNames[i], u.stress[i]);
  for (std::size_t i = 0; i < 6; ++i) first(kPlasticNames[i], u.plastic_strain[i]);
  first("p", u.p);
  // A law may carry more internals than it names; the extra ones fall back to a generic name
  // instead of indexing past internal_names.
  for (std::uint32_t i = 0; i < u.count; ++i)
    first(i < law.internal_names.size() ? law.internal_names[i] : std::string_view("internal"), u.internals[i]);
  return fail("plasticity ({}): the return mapping produced {} = {} from finite data — the step is beyond what "
              "the law's parameters can integrate; reduce the increment",
              plastic_law_name(law.law), name, Num{value});
}

Error error_at_point(const Error& e, std::size_t cell, std::size_t g) {
  return Error::message(fmt::format("{} (cell {}, Gauss point {})", e.payload(), cell, g));
}

// Tests run in a fixed order, parameters, dt, new strain, then previous state, and the first
// failure is the one reported. law.check_parameters sees components from index 2 on only after
// they are known to be finite.
Status check_step_inputs(const ReturnMapLaw& law, const Vec6& strain, const LawState& state, const MaterialPoint& m,
                         double dt) {
  for (std::size_t i = 2; i < law.material_components.size(); ++i)
    ROR_TRY(require_finite(law.law, law.material_components[i], m.get(i)));
  if (law.check_parameters) ROR_TRY(law.check_parameters(m));
  // Written as a negated acceptance so that a NaN, for which each comparison is false, is refused
  // too.
  if (law.rate_dependent && !(dt >= 0.0 && std::isfinite(dt)))
    return fail("plasticity ({}): the time step dt = {} must be finite and not negative", plastic_law_name(law.law),
                Num{dt});
  for (std::size_t i = 0; i < 6; ++i)
    if (!std::isfinite(strain[i]))
      return fail("plasticity ({}): the strain {} = {} is not finite", plastic_law_name(law.law), kStrainNames[i],
                  Num{strain[i]});
  for (std::size_t i = 0; i < 6; ++i)
    if (!std::isfinite(state.strain[i])) return not_finite_state(law.law, kStrainNames[i], state.strain[i]);
  for (std::size_t i = 0; i < 6; ++i)
    if (!std::isfinite(state.stress[i])) return not_finite_state(law.law, kStressNames[i], state.stress[i]);
  for (std::size_t i = 0; i < 6; ++i)
    if (!std::isfinite(state.plastic_strain[i]))
      return not_finite_state(law.law, kPlasticNames[i], state.plastic_strain[i]);
  if (!std::isfinite(state.p)) return not_finite_state(law.law, "p", state.p);
  for (std::size_t i = 0; i < state.internals.size(); ++i)
    if (!std::isfinite(state.internals[i]))
      return not_finite_state(law.law, i < law.internal_names.size() ? law.internal_names[i] : "internal",
                              state.internals[i]);
  return {};
}

Result<LawStep> incremental_step(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                 const MaterialPoint& material, Kinematics kinematics, double dt) {
  // The slow scan runs only after the quick test fails, and its error ends the step here.
  if (!plainly_valid(law, strain, state, material, dt)) ROR_TRY(check_step_inputs(law, strain, state, material, dt));
  // plainly_valid does not cover the law's own parameter tests, so they run here on the quick
  // path, even for a step that turns out elastic.
  if (law.check_parameters) ROR_TRY(law.check_parameters(material));
  if (kinematics == Kinematics::PlaneStress) {
    Result<LawStep> step = plane_stress_step(law, strain, state, material, dt);
    // The search's own error passes through unchanged; only a successful step is tested for
    // finiteness. Its strain holds the solved eps_zz, so callers must keep step.strain rather than
    // their input.
    if (step.ok() && !finite_update(step->update)) return non_finite_update(law, step->update);
    return step;
  }
  Result<LawUpdate> update = law.return_map(trial_stress(strain, state, material), state, material, dt);
  if (!update.ok()) return std::move(update).error();
  // A law must not turn finite data into a state that is not a number
  // (an overflow in a rate law, say).
  if (!finite_update(*update)) return non_finite_update(law, *update);
  return LawStep{*update, strain};
}

// Each trial the search makes starts from the same previous state, so discarded iterates leave no
// trace in the history. Inputs are not checked here; incremental_step does that first.
Result<LawStep> plane_stress_step(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                  const MaterialPoint& m, double dt) {
  return plane_stress::step(law.law, strain, state, m,
                            [&](const Vec6& trial) { return law.return_map(trial, state, m, dt); });
}

// Costs twelve return maps, two per strain component, all from the same previous state. A failure
// in one of them fails the whole tangent.
Result<Tangent6> finite_difference_tangent(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                           const MaterialPoint& m, double dt) {
  double largest = 0.0;
  for (double v : strain) largest = std::max(largest, std::fabs(v));
  // The step scales with the largest strain component: 0.002 gives h = 2e-9. The floor keeps h at
  // 1e-14 for a zero strain, where the division below would otherwise be 0/0.
  const double h = 1e-6 * std::max(1e-8, largest);
  Tangent6 d{};
  for (std::size_t j = 0; j < 6; ++j) {
    Vec6 e = strain;
    e[j] = strain[j] + h;
    const LawUpdate plus = ROR_TRY(law.return_map(trial_stress(e, state, m), state, m, dt));
    // Set from strain[j] again rather than by subtracting 2h, so rounding from the first
    // perturbation does not carry over.
    e[j] = strain[j] - h;
    const LawUpdate minus = ROR_TRY(law.return_map(trial_stress(e, state, m), state, m, dt));
    // A tensor-shear perturbation h is an engineering one of 2h.
    const double c = j < 3 ? 1.0 : 0.5;
    // Fills column j of the row-major matrix. In an elastic shear column the stress difference is
    // 4 * mu * h, and times 0.5 / (2h) this gives mu, matching elastic_tangent.
    for (std::size_t i = 0; i < 6; ++i) d[i * 6 + j] = (plus.stress[i] - minus.stress[i]) * c / (2.0 * h);
  }
  return d;
}

Result<Tangent6> raw_consistent_tangent(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                        const MaterialPoint& m, double dt) {
  ROR_TRY(check_step_inputs(law, strain, state, m, dt));
  // Both the flag and the function pointer are required; a law with only one of them is
  // differenced. The closed form receives no dt.
  if (law.tangent_source == TangentSource::ClosedForm && law.analytic_tangent)
    return law.analytic_tangent(trial_stress(strain, state, m), state, m);
  return finite_difference_tangent(law, strain, state, m, dt);
}

Result<Tangent6> consistent_tangent(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                    const MaterialPoint& m, double dt) {
  Tangent6 d = ROR_TRY(raw_consistent_tangent(law, strain, state, m, dt));
  // Visits the upper triangle only, so each pair is averaged once from its raw values: 3 and 5
  // both become 4. The diagonal is untouched.
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = i + 1; j < 6; ++j) d[i * 6 + j] = d[j * 6 + i] = 0.5 * (d[i * 6 + j] + d[j * 6 + i]);
  return d;
}

Status require_finite(PlasticLaw law, std::string_view name, double value) {
  if (!std::isfinite(value))
    return fail("plasticity ({}): {} = {} must be finite", plastic_law_name(law), name, Num{value});
  return {};
}

Status require_positive(PlasticLaw law, std::string_view name, double value) {
  // Finiteness comes first, so an infinity is reported as not finite instead of passing the sign
  // test below.
  ROR_TRY(require_finite(law, name, value));
  if (!(value > 0.0))
    return fail("plasticity ({}): {} = {} must be positive", plastic_law_name(law), name, Num{value});
  return {};
}

Status require_non_negative(PlasticLaw law, std::string_view name, double value) {
  ROR_TRY(require_finite(law, name, value));
  if (!(value >= 0.0))
    return fail("plasticity ({}): {} = {} must not be negative", plastic_law_name(law), name, Num{value});
  return {};
}

// The lower bound is always included; hi_included decides the upper one and the closing bracket in
// the message. With 0, 1 and true, the value 1 passes; with false it is refused.
Status require_in(PlasticLaw law, std::string_view name, double value, double lo, double hi, bool hi_included) {
  ROR_TRY(require_finite(law, name, value));
  if (!(value >= lo && (hi_included ? value <= hi : value < hi)))
    return fail("plasticity ({}): {} = {} must lie in [{}, {}{}", plastic_law_name(law), name, Num{value}, Num{lo},
                Num{hi}, hi_included ? "]" : ")");
  return {};
}

// Entries that couple shear with other components stay 0. For lambda = mu = 80 the normal diagonal
// is 240, the other normal entries are 80 and the shear diagonal is 80.
Tangent6 elastic_tangent(const MaterialPoint& m) {
  Tangent6 d{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) d[i * 6 + j] = m.lambda + (i == j ? 2.0 * m.mu : 0.0);
  for (std::size_t i = 3; i < 6; ++i) d[i * 6 + i] = m.mu;
  return d;
}

}  // namespace ror
