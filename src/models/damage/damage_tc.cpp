// Tension-compression damage: two damages acting on the positive and the
// negative part of the effective stress, σ = (1 − d⁺) σ̃⁺ + (1 − d⁻) σ̃⁻,
// so a closing crack gives back the compressive stiffness.
//
// The tension norm τ⁺ = sqrt(ε : σ̃⁺) equals f_t/√E in uniaxial tension at
// f_t. The compression norm τ⁻ = sqrt(√3 |0.171 σ_oct + τ_oct|) is a
// function of the stress alone, so its threshold is the norm of uniaxial
// compression at f_c: damage starts at f_c in both directions.
#include <cmath>

#include "models/damage/law.hpp"

namespace ror {

namespace {

constexpr std::string_view kDamageTcComponents[] = {"E", "nu", "f_t", "f_c", "A_t", "A_c"};
constexpr std::string_view kDamageTcInternals[] = {"r_plus", "r_minus", "d_plus", "d_minus"};
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kThresholdFloor = 1e-30;

std::span<const std::string_view> damage_tc_components(std::size_t) { return kDamageTcComponents; }

// τ⁻ of a negative stress part.
double compression_norm(const std::array<double, 9>& sm) {
  const double oct = (sm[0] + sm[4] + sm[8]) / 3.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      const double v = sm[i * 3 + j] - (i == j ? oct : 0.0);
      sum += v * v;
    }
  const double tau_oct = std::sqrt(std::fmax(sum / 3.0, 0.0));
  return std::sqrt(kSqrt3 * std::fabs(0.171 * oct + tau_oct));
}

// Positive strengths f_t, f_c and non-negative softening parameters.
Status damage_tc_parameters(const DamageMaterial& m, std::size_t) {
  ROR_TRY(require_positive(DamageLaw::DamageTc, "f_t", m.get(2)));
  ROR_TRY(require_positive(DamageLaw::DamageTc, "f_c", m.get(3)));
  ROR_TRY(require_non_negative(DamageLaw::DamageTc, "A_t", m.get(4)));
  ROR_TRY(require_non_negative(DamageLaw::DamageTc, "A_c", m.get(5)));
  return {};
}

Result<DamageUpdate> damage_tc_update(const std::array<double, 6>& strain, std::span<const double> previous,
                                      const DamageMaterial& m, std::size_t) {
  const double e = m.get(0), f_t = m.get(2), f_c = m.get(3), a_t = m.get(4), a_c = m.get(5);
  const std::array<double, 9> eff = effective_stress(strain, lame_constants(e, m.get(1)));
  std::array<double, 9> v{};
  const std::array<double, 3> s = symmetric_eigen(eff, &v);
  std::array<double, 9> plus{}, minus{};
  for (std::size_t k = 0; k < 3; ++k) {
    std::array<double, 9>& part = s[k] > 0.0 ? plus : minus;
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) part[i * 3 + j] += s[k] * v[i * 3 + k] * v[j * 3 + k];
  }
  const std::array<double, 9> em = to_matrix(strain);
  double work = 0.0;
  for (std::size_t i = 0; i < 9; ++i) work += em[i] * plus[i];
  const double tau_plus = std::sqrt(std::fmax(work, 0.0));
  const double tau_minus = compression_norm(minus);
  // The compression norm of a uniaxial stress −f_c.
  const double uniaxial = compression_norm({-f_c, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  const double r0p = std::fmax(f_t / std::sqrt(e), kThresholdFloor);
  const double r0m = std::fmax(uniaxial, kThresholdFloor);
  const double rp = history_max(history_max(previous.size() > 0 ? previous[0] : 0.0, r0p), tau_plus);
  const double rm = history_max(history_max(previous.size() > 1 ? previous[1] : 0.0, r0m), tau_minus);
  const double dp = rp > r0p ? clamp_damage(1.0 - (r0p / rp) * std::exp(a_t * (1.0 - rp / r0p))) : 0.0;
  const double dm =
      rm > r0m ? clamp_damage(1.0 - (1.0 - a_c) * (r0m / rm) - a_c * std::exp(2.0 * (1.0 - rm / r0m))) : 0.0;
  std::array<double, 9> sigma;
  for (std::size_t i = 0; i < 9; ++i) sigma[i] = (1.0 - dp) * plus[i] + (1.0 - dm) * minus[i];
  DamageUpdate u;
  u.stress = to_voigt(sigma);
  u.damage = std::fmax(dp, dm);
  u.internals = {rp, rm, dp, dm};
  u.count = 4;
  return u;
}

}  // namespace

// The update reads r⁺ and r⁻ only; d⁺ and d⁻ are outputs.
extern const DirectUpdateLaw kDamageTcLaw{DamageLaw::DamageTc, &damage_tc_components, kDamageTcInternals, 2,
                                          &damage_tc_update, &damage_tc_parameters};

}  // namespace ror
