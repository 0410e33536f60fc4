// Mazars' isotropic damage of concrete: one scalar damage, its tension and
// compression branches weighted by how much of the positive principal
// strain comes from tensile, respectively compressive, principal stresses.
#include <cmath>
#include <iterator>

#include "models/damage/law.hpp"

namespace ror {

namespace {

constexpr std::string_view kMazarsComponents[] = {"E", "nu", "eps_d0", "A_t", "B_t", "A_c", "B_c"};
constexpr std::string_view kMazarsInternals[] = {"kappa"};

std::span<const std::string_view> mazars_components(std::size_t) { return kMazarsComponents; }

double pos(double x) { return x > 0.0 ? x : 0.0; }
double neg(double x) { return x < 0.0 ? x : 0.0; }

// 1 − ε_d0 (1 − A)/κ − A / exp(B (κ − ε_d0)), clamped.
double branch(double eps_d0, double a, double b, double kappa) {
  // Zero at κ = ε_d0, where the terms are 1 − (1 − A) − A, so damage starts without a jump. With
  // ε_d0 = 1e-4, A = 0.8, B = 1e4 and κ = 2e-4 it gives 1 − 0.1 − 0.8/e ≈ 0.606.
  return clamp_damage(1.0 - eps_d0 * (1.0 - a) / kappa - a / std::exp(b * (kappa - eps_d0)));
}

// A positive threshold ε_d0 and non-negative branch parameters.
Status mazars_parameters(const DamageMaterial& m, std::size_t) {
  ROR_TRY(require_positive(DamageLaw::Mazars, "eps_d0", m.get(2)));
  for (std::size_t i = 3; i < std::size(kMazarsComponents); ++i)
    ROR_TRY(require_non_negative(DamageLaw::Mazars, kMazarsComponents[i], m.get(i)));
  return {};
}

Result<DamageUpdate> mazars_update(const std::array<double, 6>& strain, std::span<const double> previous,
                                   const DamageMaterial& m, std::size_t) {
  const double e = m.get(0), nu = m.get(1), eps_d0 = m.get(2);
  const Lame l = lame_constants(e, nu);
  const std::array<double, 9> eff = effective_stress(strain, l);
  // Eigenvalues suffice: isotropic elasticity gives stress and strain the same principal axes, so
  // the principal stresses below follow from ev directly.
  const std::array<double, 3> ev = symmetric_eigen(to_matrix(strain), nullptr);
  const double eq2 = pos(ev[0]) * pos(ev[0]) + pos(ev[1]) * pos(ev[1]) + pos(ev[2]) * pos(ev[2]);
  const double eq = std::sqrt(eq2);
  const double kappa_prev = previous.empty() ? 0.0 : previous[0];
  // Taking ε_d0 as a floor keeps κ positive, which branch needs for its division, and κ never
  // falls below its previous value.
  const double kappa = history_max(history_max(kappa_prev, eps_d0), eq);
  double d = 0.0;
  if (!(eps_d0 >= kappa)) {
    double at = 0.0, ac = 0.0;
    // Guards the divisions by eq2. With no positive principal strain both weights stay 0, and so
    // does d, whatever κ holds.
    if (eq2 > 0.0) {
      const double tr = ev[0] + ev[1] + ev[2];
      std::array<double, 3> s;
      double sum_pos = 0.0, sum_neg = 0.0;
      for (std::size_t i = 0; i < 3; ++i) {
        s[i] = 2.0 * l.mu * ev[i] + l.lambda * tr;
        sum_pos += pos(s[i]);
        sum_neg += neg(s[i]);
      }
      for (std::size_t i = 0; i < 3; ++i) {
        // Hooke's law applied to the tensile stresses alone, then to the compressive ones.
        // Uniaxial tension of strain ε gives et = ε along the axis and ec = 0, so at = 1 and ac =
        // 0.
        const double et = ((1.0 + nu) * pos(s[i]) - nu * sum_pos) / e;
        const double ec = ((1.0 + nu) * neg(s[i]) - nu * sum_neg) / e;
        at += pos(ev[i]) * pos(et) / eq2;
        ac += pos(ev[i]) * pos(ec) / eq2;
      }
    }
    const double dt = branch(eps_d0, m.get(3), m.get(4), kappa);
    const double dc = branch(eps_d0, m.get(5), m.get(6), kappa);
    // Since et + ec equals ev[i], dropping negative parts can push at + ac above 1, so the
    // weighted sum is clamped again.
    d = clamp_damage(std::fmin(at, 1.0) * dt + std::fmin(ac, 1.0) * dc);
  }
  DamageUpdate u;
  u.stress = to_voigt(eff);
  for (double& v : u.stress) v *= 1.0 - d;
  u.damage = d;
  u.internals[0] = kappa;
  u.count = 1;
  return u;
}

}  // namespace

extern const DirectUpdateLaw kMazarsLaw{DamageLaw::Mazars, &mazars_components, kMazarsInternals, 1, &mazars_update,
                                        &mazars_parameters};

}  // namespace ror
