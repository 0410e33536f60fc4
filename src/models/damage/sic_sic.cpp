// Orthotropic damage of a woven ceramic-matrix composite: one damage per
// material axis, driven by the positive normal strain along that axis and
// saturating at d_max_i. A normal stress along axis i is scaled by
// 1 − d_i, a shear stress by the geometric mean of its two axes' factors.
#include <cmath>

#include "models/damage/law.hpp"
#include "models/symmetry.hpp"

namespace ror {

namespace {

constexpr std::string_view kSicSic2d[] = {"E",       "nu",      "eps_0_1", "eps_c_1", "d_max_1", "eps_0_2", "eps_c_2",
                                          "d_max_2", "eps_0_3", "eps_c_3", "d_max_3", "V1X",     "V1Y"};
constexpr std::string_view kSicSic3d[] = {"E",       "nu",      "eps_0_1", "eps_c_1", "d_max_1", "eps_0_2",
                                          "eps_c_2", "d_max_2", "eps_0_3", "eps_c_3", "d_max_3", "V1X",
                                          "V1Y",     "V1Z",     "V2X",     "V2Y",     "V2Z"};
constexpr std::string_view kSicSicInternals[] = {"kappa_1", "kappa_2", "kappa_3", "d_1", "d_2", "d_3"};

std::span<const std::string_view> sic_sic_components(std::size_t dim) {
  if (dim == 2) return kSicSic2d;
  return kSicSic3d;
}

// Per axis: a threshold eps_0 ≥ 0, a positive rate eps_c and a
// saturation d_max in [0, 1].
Status sic_sic_parameters(const DamageMaterial& m, std::size_t dim) {
  const auto names = sic_sic_components(dim);
  for (std::size_t i = 0; i < 3; ++i) {
    ROR_TRY(require_non_negative(DamageLaw::SicSic, names[2 + 3 * i], m.get(2 + 3 * i)));
    ROR_TRY(require_positive(DamageLaw::SicSic, names[3 + 3 * i], m.get(3 + 3 * i)));
    ROR_TRY(require_in(DamageLaw::SicSic, names[4 + 3 * i], m.get(4 + 3 * i), 0.0, 1.0));
  }
  return {};
}

Result<DamageUpdate> sic_sic_update(const std::array<double, 6>& strain, std::span<const double> previous,
                                    const DamageMaterial& m, std::size_t dim) {
  // Columns e_1, e_2, e_3 of the material frame R (r[i * 3 + k] = (e_k)_i);
  // the frame's rows are the axes.
  const Mat3 axes = ROR_TRY(frame_rotation([&](std::size_t k) { return m.get(k); }, 11, dim));
  std::array<double, 9> r;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t k = 0; k < 3; ++k) r[i * 3 + k] = axes[k * 3 + i];
  // ε' = Rᵀ ε R.
  const std::array<double, 9> eg = to_matrix(strain);
  std::array<double, 9> el{};
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t b = 0; b < 3; ++b) {
      double s = 0.0;
      for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) s += r[i * 3 + a] * eg[i * 3 + j] * r[j * 3 + b];
      el[a * 3 + b] = s;
    }
  DamageUpdate u;
  std::array<double, 3> keep{};
  for (std::size_t i = 0; i < 3; ++i) {
    const double normal = el[i * 4] > 0.0 ? el[i * 4] : 0.0;
    const double kappa = previous.size() > i ? history_max(previous[i], normal) : normal;
    const double eps0 = m.get(2 + 3 * i), epsc = std::fmax(m.get(3 + 3 * i), 1e-30), dmax = m.get(4 + 3 * i);
    const double d = kappa > eps0 ? clamp_damage(dmax * (1.0 - std::exp(-(kappa - eps0) / epsc))) : 0.0;
    u.internals[i] = kappa;
    u.internals[3 + i] = d;
    keep[i] = 1.0 - d;
  }
  const Lame l = lame_constants(m.get(0), m.get(1));
  const double tr = strain[0] + strain[1] + strain[2];
  std::array<double, 9> sl;
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t b = 0; b < 3; ++b) {
      const double eff = 2.0 * l.mu * el[a * 3 + b] + (a == b ? l.lambda * tr : 0.0);
      sl[a * 3 + b] = std::sqrt(keep[a] * keep[b]) * eff;
    }
  // σ = R σ' Rᵀ.
  std::array<double, 9> sg{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) s += r[i * 3 + a] * sl[a * 3 + b] * r[j * 3 + b];
      sg[i * 3 + j] = s;
    }
  u.stress = to_voigt(sg);
  u.damage = std::fmax(0.0, std::fmax(u.internals[3], std::fmax(u.internals[4], u.internals[5])));
  u.count = 6;
  return u;
}

}  // namespace

// The update reads the three κ only; the damages are outputs.
extern const DirectUpdateLaw kSicSicLaw{DamageLaw::SicSic, &sic_sic_components, kSicSicInternals, 3, &sic_sic_update,
                                        &sic_sic_parameters};

}  // namespace ror
