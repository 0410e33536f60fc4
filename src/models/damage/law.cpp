/*
 * Looks up a damage law by its enum index and runs its update behind shared input tests, and
 * supplies the tensor helpers the laws are built from. A caller takes an entry from damage_law and
 * hands it to damage_update, which refuses non-finite input before it calls the law's function
 * pointer. No state is kept between calls: history comes in through previous and goes out in the
 * returned DamageUpdate.
 */
#include "models/damage/law.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <cmath>

#include "core/format.hpp"

namespace ror {

extern const DirectUpdateLaw kMazarsLaw;
extern const DirectUpdateLaw kDamageTcLaw;
extern const DirectUpdateLaw kSicSicLaw;

namespace {
constexpr std::string_view kDamageLawNames[kDamageLawCount] = {"mazars", "damage_tc", "sic_sic"};
}  // namespace

std::string_view damage_law_name(DamageLaw law) { return kDamageLawNames[static_cast<std::size_t>(law)]; }

// The table holds addresses only, so it does not depend on when the entries in the other source
// files are initialised. A new law needs a slot here and in kDamageLawNames, both at its enum
// value.
const DirectUpdateLaw& damage_law(DamageLaw law) {
  // One entry per law, at its index.
  static const DirectUpdateLaw* const table[kDamageLawCount] = {&kMazarsLaw, &kDamageTcLaw, &kSicSicLaw};
  return *table[static_cast<std::size_t>(law)];
}

namespace {

constexpr std::string_view kStrainNames[6] = {"eps_xx", "eps_yy", "eps_zz", "eps_yz", "eps_xz", "eps_xy"};

Status require_finite(DamageLaw law, std::string_view name, double value) {
  if (!std::isfinite(value))
    return fail("damage ({}): {} = {} must be finite", damage_law_name(law), name, Num{value});
  return {};
}

}  // namespace

Status require_positive(DamageLaw law, std::string_view name, double value) {
  ROR_TRY(require_finite(law, name, value));
  if (!(value > 0.0)) return fail("damage ({}): {} = {} must be positive", damage_law_name(law), name, Num{value});
  return {};
}

Status require_non_negative(DamageLaw law, std::string_view name, double value) {
  ROR_TRY(require_finite(law, name, value));
  if (!(value >= 0.0))
    return fail("damage ({}): {} = {} must not be negative", damage_law_name(law), name, Num{value});
  return {};
}

Status require_in(DamageLaw law, std::string_view name, double value, double lo, double hi) {
  ROR_TRY(require_finite(law, name, value));
  if (!(value >= lo && value <= hi))
    return fail("damage ({}): {} = {} must lie in [{}, {}]", damage_law_name(law), name, Num{value}, Num{lo},
                Num{hi});
  return {};
}

Result<DamageUpdate> damage_update(const DirectUpdateLaw& law, const std::array<double, 6>& strain,
                                   std::span<const double> previous, const DamageMaterial& m, std::size_t dim) {
  const auto names = law.material_components(dim);
  // Starts at 2 because E and nu, components 0 and 1, are left to the caller. The finite tests
  // come before the law runs because history_max drops a NaN and clamp_damage turns one into 0,
  // which would hide it in the damage.
  for (std::size_t i = 2; i < names.size(); ++i) ROR_TRY(require_finite(law.law, names[i], m.get(i)));
  if (law.check_parameters) ROR_TRY(law.check_parameters(m, dim));
  for (std::size_t i = 0; i < 6; ++i)
    if (!std::isfinite(strain[i]))
      return fail("damage ({}): the strain {} = {} is not finite", damage_law_name(law.law), kStrainNames[i],
                  Num{strain[i]});
  for (std::size_t i = 0; i < previous.size(); ++i)
    if (!std::isfinite(previous[i]))
      return fail("damage ({}): the previous state's {} = {} is not finite", damage_law_name(law.law),
                  i < law.internal_names.size() ? law.internal_names[i] : std::string_view("internal"),
                  Num{previous[i]});
  return law.update(strain, previous, m, dim);
}

// The negated test sends NaN to 0 along with negative values. The upper cap keeps 1 − d at about
// 1e-12 or more.
double clamp_damage(double d) {
  if (!(d > 0.0)) return 0.0;
  return d < kMaxDamage ? d : kMaxDamage;
}

// Requires nu strictly between -1 and 0.5, since either end makes a divisor zero. For E = 200 and
// nu = 0.25, λ = 50 / (1.25 · 0.5) = 80 and μ = 200 / 2.5 = 80.
Lame lame_constants(double e, double nu) {
  return {e * nu / ((1.0 + nu) * (1.0 - 2.0 * nu)), e / (2.0 * (1.0 + nu))};
}

// Slots 3, 4, 5 (yz, xz, xy) each fill two mirrored places, so yz lands at 5 and 7. No factor 2
// appears because the shears are tensor components.
std::array<double, 9> to_matrix(const std::array<double, 6>& v) {
  return {v[0], v[5], v[4], v[5], v[1], v[3], v[4], v[3], v[2]};
}

std::array<double, 6> to_voigt(const std::array<double, 9>& m) { return {m[0], m[4], m[8], m[5], m[2], m[1]}; }

std::array<double, 9> effective_stress(const std::array<double, 6>& strain, const Lame& l) {
  std::array<double, 9> s = to_matrix(strain);
  const double tr = strain[0] + strain[1] + strain[2];
  for (double& v : s) v *= 2.0 * l.mu;
  for (std::size_t i = 0; i < 3; ++i) s[i * 4] += l.lambda * tr;
  return s;
}

std::array<double, 3> symmetric_eigen(const std::array<double, 9>& m, std::array<double, 9>* vectors) {
  // The iterative solver: accurate to rounding also for nearly equal
  // eigenvalues (the closed form is not). Fixed-size: no allocation.
  const Eigen::Matrix3d a = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(m.data());
  // Eigen reads only the lower triangle here, so the input must really be symmetric. Eigenvectors
  // may be asked of the solver only when they were computed, hence the same test on vectors below.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(a, vectors ? Eigen::ComputeEigenvectors
                                                                      : Eigen::EigenvaluesOnly);
  if (vectors) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) (*vectors)[static_cast<std::size_t>(i * 3 + j)] = es.eigenvectors()(i, j);
  }
  return {es.eigenvalues()(0), es.eigenvalues()(1), es.eigenvalues()(2)};
}

}  // namespace ror
