#include "models/plasticity/law.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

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

// The plane-stress step: secant updates, then bracket doublings and
// regula falsi updates.
constexpr int kPlaneStressUpdates = 50;
constexpr int kBracketDoublings = 60;
constexpr int kBracketUpdates = 200;
constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kEps = std::numeric_limits<double>::epsilon();
// The rounding of a sum of a few terms, in units of the largest term.
constexpr double kRoundingUlps = 16.0;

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

namespace {

constexpr std::string_view kStrainNames[6] = {"eps_xx", "eps_yy", "eps_zz", "eps_yz", "eps_xz", "eps_xy"};
constexpr std::string_view kStressNames[6] = {"sigma_xx", "sigma_yy", "sigma_zz", "sigma_yz", "sigma_xz", "sigma_xy"};
constexpr std::string_view kPlasticNames[6] = {"eps_p_xx", "eps_p_yy", "eps_p_zz", "eps_p_yz", "eps_p_xz", "eps_p_xy"};

Status not_finite_state(PlasticLaw law, std::string_view name, double value) {
  return fail("plasticity ({}): the previous state's {} = {} is not finite", plastic_law_name(law), name, Num{value});
}

// The fast tests of the common case: integer operations on the exponent
// bits (all ones for an infinity or a NaN), independent of each other and
// without forming a Status; the detailed scan runs only when one fails.
constexpr std::uint64_t kExponentBits = 0x7ff0000000000000ULL;
inline std::uint64_t exponent_of(double v) { return std::bit_cast<std::uint64_t>(v) & kExponentBits; }
template <std::size_t N>
inline bool finite_all(const std::array<double, N>& v) {
  bool bad = false;
  for (double x : v) bad |= exponent_of(x) == kExponentBits;
  return !bad;
}

// Every value a step reads finite and, for a rate-dependent law, a usable
// dt.
bool plainly_valid(const ReturnMapLaw& law, const Vec6& strain, const LawState& state, const MaterialPoint& m,
                   double dt) {
  bool bad = exponent_of(state.p) == kExponentBits;
  for (std::size_t i = 2; i < law.material_components.size(); ++i) bad |= exponent_of(m.get(i)) == kExponentBits;
  for (double v : state.internals) bad |= exponent_of(v) == kExponentBits;
  return !bad && finite_all(strain) && finite_all(state.strain) && finite_all(state.stress) &&
         finite_all(state.plastic_strain) && (!law.rate_dependent || (dt >= 0.0 && exponent_of(dt) != kExponentBits));
}

// Whether every value of an update is finite.
bool finite_update(const LawUpdate& u) {
  bool bad = exponent_of(u.p) == kExponentBits;
  for (std::uint32_t i = 0; i < u.count; ++i) bad |= exponent_of(u.internals[i]) == kExponentBits;
  return !bad && finite_all(u.stress) && finite_all(u.plastic_strain);
}

// "plasticity ({}): the return mapping produced {} = {} from finite data
// — ...", naming the first value of the update that is not finite
// (stresses, then plastic strains, p, internals).
Error non_finite_update(const ReturnMapLaw& law, const LawUpdate& u) {
  std::string_view name = "internal";
  double value = 0.0;
  auto first = [&](std::string_view n, double v) {
    if (std::isfinite(value) && !std::isfinite(v)) name = n, value = v;
  };
  for (std::size_t i = 0; i < 6; ++i) first(kStressNames[i], u.stress[i]);
  for (std::size_t i = 0; i < 6; ++i) first(kPlasticNames[i], u.plastic_strain[i]);
  first("p", u.p);
  for (std::uint32_t i = 0; i < u.count; ++i)
    first(i < law.internal_names.size() ? law.internal_names[i] : std::string_view("internal"), u.internals[i]);
  return fail("plasticity ({}): the return mapping produced {} = {} from finite data — the step is beyond what "
              "the law's parameters can integrate; reduce the increment",
              plastic_law_name(law.law), name, Num{value});
}

}  // namespace

Status check_step_inputs(const ReturnMapLaw& law, const Vec6& strain, const LawState& state, const MaterialPoint& m,
                         double dt) {
  for (std::size_t i = 2; i < law.material_components.size(); ++i)
    ROR_TRY(require_finite(law.law, law.material_components[i], m.get(i)));
  if (law.check_parameters) ROR_TRY(law.check_parameters(m));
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
  if (!plainly_valid(law, strain, state, material, dt)) ROR_TRY(check_step_inputs(law, strain, state, material, dt));
  if (law.check_parameters) ROR_TRY(law.check_parameters(material));
  if (kinematics == Kinematics::PlaneStress) {
    Result<LawStep> step = plane_stress_step(law, strain, state, material, dt);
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

namespace {

double largest_magnitude(const Vec6& v) {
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

}  // namespace

Result<LawStep> plane_stress_step(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                  const MaterialPoint& m, double dt) {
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
    pt.u = ROR_TRY(law.return_map(trial, state, m, dt));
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
  PlanePoint older = ROR_TRY(at(x0));
  const double first_step = std::max(1e-3 * std::fabs(x0), 1e-6);
  PlanePoint newer = ROR_TRY(at(x0 + first_step));
  // The points on either side of the root met so far, and the best one.
  std::optional<PlanePoint> below, above;
  auto note = [&](const PlanePoint& pt) {
    if (pt.r < 0.0) below = pt;
    else if (pt.r > 0.0) above = pt;
  };
  note(older);
  note(newer);

  // Secant updates: fast where σ_zz is smooth in ε_zz.
  for (int k = 0; k < kPlaneStressUpdates && !newer.converged(); ++k) {
    if (std::fabs(newer.r - older.r) < kSmallestNormal) break;  // flat: the secant has no slope
    const double next = newer.x - (newer.x - older.x) * newer.r / (newer.r - older.r);
    if (!std::isfinite(next)) break;
    older = newer;
    newer = ROR_TRY(at(next));
    note(newer);
  }
  if (newer.converged()) return done(newer);
  if (older.converged()) return done(older);

  // The secant stalled (a residual flat in ε_zz, as where a cone returns
  // to its apex, or no convergence): bracket the root and close the
  // bracket. σ_zz grows with ε_zz through the elastic trial, so the
  // bracket grows from the best point against the sign of its residual.
  if (!(below && above)) {
    PlanePoint from = std::fabs(older.r) < std::fabs(newer.r) ? older : newer;
    const double direction = from.r > 0.0 ? -1.0 : 1.0;
    double step = first_step;
    for (int k = 0; k < kBracketDoublings && !(below && above); ++k) {
      PlanePoint next = ROR_TRY(at(from.x + direction * step));
      if (next.converged()) return done(next);
      note(next);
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
      PlanePoint c = ROR_TRY(at(x));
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
  // wrong silently.
  return fail(
      "plasticity ({}): the plane-stress iteration did not bring sigma_zz to 0 (|sigma_zz| = {} after {} updates, "
      "tolerance {})",
      plastic_law_name(law.law), Num{std::fabs(newer.r)}, updates, Num{newer.tol});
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
  ROR_TRY(check_step_inputs(law, strain, state, m, dt));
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

Status require_finite(PlasticLaw law, std::string_view name, double value) {
  if (!std::isfinite(value))
    return fail("plasticity ({}): {} = {} must be finite", plastic_law_name(law), name, Num{value});
  return {};
}

Status require_positive(PlasticLaw law, std::string_view name, double value) {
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

Status require_in(PlasticLaw law, std::string_view name, double value, double lo, double hi, bool hi_included) {
  ROR_TRY(require_finite(law, name, value));
  if (!(value >= lo && (hi_included ? value <= hi : value < hi)))
    return fail("plasticity ({}): {} = {} must lie in [{}, {}{}", plastic_law_name(law), name, Num{value}, Num{lo},
                Num{hi}, hi_included ? "]" : ")");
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
