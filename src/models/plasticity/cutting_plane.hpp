// The cutting-plane iteration of the laws whose criterion is given only
// as a formula (Ottosen, Gurson), the predictor of their closest-point
// return (closest_point.hpp): at each cut the normal n = ∂f/∂σ is the
// gradient of the criterion, evaluated on dual numbers (dual.hpp), and the
// stress moves along C:n by Δλ = f / (n:C:n).
//
// The gradient is taken with respect to the six Voigt entries; a shear
// entry stands for two tensor entries, so its derivative is twice the
// tensor derivative and is halved here (`normal`, which the closest-point
// equations use too). With a von Mises criterion a cut is the radial
// return.
//
// A law may replace part of the normal by its own closed form
// (`adjust(σ, n)`): Gurson takes the trace from its closed form, so that
// the flow at zero porosity is exactly deviatoric.
//
// A cut that overshoots (|f| grows) is halved until |f| falls, so a large
// increment does not throw the iteration off a strongly curved surface.
// The iteration stops where |f| ≤ 1e-12, where the normal degenerates, or
// after kCuts cuts; whatever it reached is the corrector's start, which
// alone decides whether the step has an answer.
//
// Included only by the two laws' source files (a kernel template).
#pragma once

#include <cmath>
#include <limits>

#include "models/plasticity/dual.hpp"
#include "models/plasticity/law.hpp"

namespace ror::cutting_plane {

// Far outside a criterion that grows exponentially (Gurson's cosh of the
// mean stress, its argument clamped at 500), each cut is a Newton step on
// an exponential and lowers the argument by about 1, so a large step can
// take a few hundred cuts before the quadratic convergence near the
// surface; 600 cover the clamp's range.
inline constexpr int kCuts = 600;
inline constexpr int kHalvings = 30;
inline constexpr double kConverged = 1e-12;

template <class T>
using Stress = std::array<T, 6>;

// ∂f/∂σ with tensor shears, of a criterion callable on stresses of any
// number type.
template <class T, class Criterion>
Stress<T> normal(const Criterion& criterion, const Stress<T>& s) {
  using G = dual::Dual<T, 6>;
  std::array<G, 6> x;
  for (std::size_t i = 0; i < 6; ++i) x[i] = dual::seed<T, 6>(s[i], i);
  const G f = criterion(x);
  Stress<T> n;
  for (std::size_t i = 0; i < 6; ++i) n[i] = f.d[i] * (i < 3 ? 1.0 : 0.5);
  return n;
}

// `criterion(σ)` → the criterion at the current internal state, for σ of
// any number type; `adjust(σ, n)` may correct the normal; `advance(Δλ, n)`
// moves the law's internal state by one accepted cut and `restore()` puts
// back the value it had before that cut (for the halving). Returns the
// stress reached.
template <class Criterion, class Adjust, class Advance, class Restore>
Vec6 run(const Vec6& trial, const MaterialPoint& m, const Criterion& criterion, const Adjust& adjust,
         const Advance& advance, const Restore& restore) {
  Vec6 sigma = trial;
  double f = criterion(sigma);
  for (int cut = 0; cut < kCuts && std::fabs(f) > kConverged; ++cut) {
    Vec6 n = normal(criterion, sigma);
    adjust(sigma, n);
    const double tr = n[0] + n[1] + n[2];
    Vec6 cn;
    for (std::size_t i = 0; i < 3; ++i) cn[i] = m.lambda * tr + 2.0 * m.mu * n[i];
    for (std::size_t i = 3; i < 6; ++i) cn[i] = 2.0 * m.mu * n[i];
    double den = 0.0;
    for (std::size_t i = 0; i < 6; ++i) den += (i < 3 ? 1.0 : 2.0) * n[i] * cn[i];
    if (!(std::fabs(den) >= std::numeric_limits<double>::min())) break;
    double dl = f / den;
    Vec6 next;
    double f_next = 0.0;
    for (int halving = 0;; ++halving) {
      for (std::size_t i = 0; i < 6; ++i) next[i] = sigma[i] - dl * cn[i];
      advance(dl, n);
      f_next = criterion(next);
      if (std::fabs(f_next) < std::fabs(f) || halving == kHalvings) break;
      restore();
      dl *= 0.5;
    }
    if (!std::isfinite(f_next)) break;
    sigma = next;
    f = f_next;
  }
  return sigma;
}

}  // namespace ror::cutting_plane
