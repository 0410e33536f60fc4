// The radial return of the J2 laws and its closed-form consistent tangent,
// for one point: shared by the von Mises laws and by Gurson at zero
// porosity (whose surface is then von Mises' cylinder, so it gives their
// outputs bit for bit).
//
// Included only by law source files (a kernel).
#pragma once

#include <cmath>

#include "core/format.hpp"
#include "models/plasticity/law.hpp"

namespace ror::von_mises {

[[gnu::cold, gnu::noinline]] inline Error refuse_yield(PlasticLaw law, double yield, double sigma_y, double h, double p) {
  return fail("plasticity ({}): the yield stress sigma_y + H·p = {} must be positive (sigma_y = {}, H = {}, p = {})",
              plastic_law_name(law), Num{yield}, Num{sigma_y}, Num{h}, Num{p});
}

[[gnu::cold, gnu::noinline]] inline Error refuse_stiffness(PlasticLaw law, double stiff, double h, double mu) {
  return fail("plasticity ({}): 3·mu + H = {} must be positive — H = {} softens faster than the elastic shear "
              "stiffness 3·mu = {}",
              plastic_law_name(law), Num{stiff}, Num{h}, Num{3.0 * mu});
}

// The radial return into `u`. Refuses a yield stress σ_y + H·p that is
// not positive (the return would flip the deviator) and 3μ + H ≤ 0 (no
// plastic multiplier exists).
[[gnu::always_inline]] inline Status return_into(const Vec6& trial, const LawState& state, const MaterialPoint& m,
                                                 double h, PlasticLaw law, LawUpdate& u) {
  const double yield = m.get(2) + h * state.p;
  if (!(yield > 0.0)) return refuse_yield(law, yield, m.get(2), h, state.p);
  const double stiff = 3.0 * m.mu + h;
  if (!(stiff > 0.0)) return refuse_stiffness(law, stiff, h, m.mu);
  elastic_into(trial, state, u);
  const Deviator t = deviator(trial);
  const double q2 = 1.5 * t.s2;
  if (q2 == 0.0) return {};
  const double q = std::sqrt(q2);
  const double f = q - yield;
  if (f <= 0.0) return {};
  const double dp = f / stiff;
  const double theta = (yield + h * dp) / q;
  for (std::size_t i = 0; i < 3; ++i) u.stress[i] = t.mean + theta * t.s[i];
  for (std::size_t i = 3; i < 6; ++i) u.stress[i] = theta * trial[i];
  const double flow = 1.5 * dp / q;
  for (std::size_t i = 0; i < 6; ++i) u.plastic_strain[i] = state.plastic_strain[i] + flow * t.s[i];
  u.p = state.p + dp;
  return {};
}

// The consistent tangent of the radial return at the trial stress and
// the previous p.
inline Tangent6 tangent(const Vec6& trial, const MaterialPoint& m, double h, double p_n) {
  const Deviator t = deviator(trial);
  const double q2 = 1.5 * t.s2;
  const double yield = m.get(2) + h * p_n;
  if (q2 == 0.0 || yield >= std::sqrt(q2)) return elastic_tangent(m);
  const double q = std::sqrt(q2);
  const double dp = (q - yield) / (3.0 * m.mu + h);
  const double theta = (yield + h * dp) / q;
  const double theta_bar = 3.0 * m.mu / (3.0 * m.mu + h) - (1.0 - theta);
  const double k = m.lambda + 2.0 * m.mu / 3.0;
  Vec6 n{};
  const bool has_normal = t.s2 > 0.0;
  if (has_normal) {
    const double norm = std::sqrt(t.s2);
    for (std::size_t i = 0; i < 6; ++i) n[i] = t.s[i] / norm;
  }
  Tangent6 d{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      double v = 0.0;
      if (i < 3 && j < 3) v = k + 2.0 * m.mu * theta * ((i == j ? 1.0 : 0.0) - 1.0 / 3.0);
      else if (i >= 3 && i == j) v = m.mu * theta;
      if (has_normal) v -= 2.0 * m.mu * theta_bar * n[i] * n[j];
      d[i * 6 + j] = v;
    }
  return d;
}

}  // namespace ror::von_mises
