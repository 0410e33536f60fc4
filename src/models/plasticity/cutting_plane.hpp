// The cutting-plane return of the laws whose yield function has no hand-
// derived gradient (Ottosen, Gurson): at each cut the normal n = ∂f/∂σ is
// a central difference of the criterion, and the stress moves along C:n by
// Δλ = f / (n:C:n).
//
// The central difference perturbs one Voigt entry at a time; a shear
// entry stands for two tensor entries, so its derivative is twice the
// tensor derivative and is halved here. The flow, the stress correction
// and n:C:n then all use the tensor normal (with shear pairs counted twice
// in the contraction), which makes the return with a von Mises criterion
// the radial return.
//
// A law may replace part of the difference normal by its closed form
// (`adjust(σ, n)`): Gurson takes the volumetric part exactly, since the
// difference leaves rounding noise in the trace that its cosh term
// amplifies at high mean stress.
//
// A cut that overshoots (|f| grows) is halved until |f| falls, so a large
// increment does not throw the iteration off a strongly curved surface.
//
// The multiplier Δλ of a cut is in the units of the criterion (the
// laws' criteria are dimensionless), so its sum is no strain. The step's
// increment of p is the von Mises equivalent of its plastic strain
// increment, √(2/3·Δεᵖ:Δεᵖ) (shear pairs counted twice, the volumetric
// part included): with a von Mises criterion it is the radial return's Δp.
//
// Included only by the two laws' source files (a kernel template).
#pragma once

#include <cmath>
#include <limits>

#include "models/plasticity/law.hpp"

namespace ror::cutting_plane {

inline constexpr int kCuts = 100;
inline constexpr int kHalvings = 30;
inline constexpr double kConverged = 1e-12;
inline constexpr double kAccepted = 1e-6;

struct Messages {
  std::string_view degenerate;      // n:C:n below the smallest normal double
  std::string_view not_converged;  // |f| > 1e-6 after the cuts
};

// `yield(σ)` → Result<double> is the criterion at the current internal
// state; `adjust(σ, n)` may correct the difference normal; `advance(Δλ, n)` moves the law's internal state by one accepted
// cut and `restore()` puts back the value it had before that cut (for the
// halving). `update` starts as the elastic update and receives the stress,
// plastic strain and p.
template <class Yield, class Adjust, class Advance, class Restore>
Status run(const Vec6& trial, const LawState& state, const MaterialPoint& m, double h, const Messages& messages,
           const Yield& yield, const Adjust& adjust, const Advance& advance, const Restore& restore,
           LawUpdate& update) {
  Vec6 sigma = trial, eps_p = state.plastic_strain;
  double f = ROR_TRY(yield(sigma));
  for (int cut = 0; cut < kCuts && std::fabs(f) > kConverged; ++cut) {
    Vec6 n;
    for (std::size_t i = 0; i < 6; ++i) {
      Vec6 s = sigma;
      s[i] = sigma[i] + h;
      const double plus = ROR_TRY(yield(s));
      s[i] = sigma[i] - h;
      const double minus = ROR_TRY(yield(s));
      n[i] = (plus - minus) / (2.0 * h) * (i < 3 ? 1.0 : 0.5);
    }
    adjust(sigma, n);
    const double tr = n[0] + n[1] + n[2];
    Vec6 cn;
    for (std::size_t i = 0; i < 3; ++i) cn[i] = m.lambda * tr + 2.0 * m.mu * n[i];
    for (std::size_t i = 3; i < 6; ++i) cn[i] = 2.0 * m.mu * n[i];
    double den = 0.0;
    for (std::size_t i = 0; i < 6; ++i) den += (i < 3 ? 1.0 : 2.0) * n[i] * cn[i];
    if (!(std::fabs(den) >= std::numeric_limits<double>::min())) return Error::message(std::string(messages.degenerate));
    double dl = f / den;
    Vec6 next;
    double f_next = 0.0;
    for (int halving = 0;; ++halving) {
      for (std::size_t i = 0; i < 6; ++i) next[i] = sigma[i] - dl * cn[i];
      advance(dl, n);
      f_next = ROR_TRY(yield(next));
      if (std::fabs(f_next) < std::fabs(f) || halving == kHalvings) break;
      restore();
      dl *= 0.5;
    }
    sigma = next;
    for (std::size_t i = 0; i < 6; ++i) eps_p[i] += dl * n[i];
    f = f_next;
  }
  if (!(std::fabs(f) <= kAccepted)) return Error::message(std::string(messages.not_converged));
  double norm2 = 0.0;
  for (std::size_t i = 0; i < 6; ++i) {
    const double d = eps_p[i] - state.plastic_strain[i];
    norm2 += (i < 3 ? 1.0 : 2.0) * d * d;
  }
  update.stress = sigma;
  update.plastic_strain = eps_p;
  update.p = state.p + std::sqrt(2.0 / 3.0 * norm2);
  return {};
}

}  // namespace ror::cutting_plane
