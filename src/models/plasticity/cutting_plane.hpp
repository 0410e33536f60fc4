// The cutting-plane return of the laws whose yield function is given only
// as a formula (Ottosen, Gurson): at each cut the normal n = ∂f/∂σ is the
// gradient of the criterion, evaluated on dual numbers (dual.hpp), and the
// stress moves along C:n by Δλ = f / (n:C:n).
//
// The gradient is taken with respect to the six Voigt entries; a shear
// entry stands for two tensor entries, so its derivative is twice the
// tensor derivative and is halved here. The flow, the stress correction
// and n:C:n then all use the tensor normal (with shear pairs counted twice
// in the contraction), which makes the return with a von Mises criterion
// the radial return.
//
// A law may replace part of the normal by its own closed form
// (`adjust(σ, n)`): Gurson takes the trace from its closed form, so that
// the flow at zero porosity is exactly deviatoric.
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
// The return is a template over its number type. On doubles it is the
// law's return map; on dual numbers seeded with the elastic tangent it
// gives, besides the same stresses, their derivatives with respect to the
// strain: the exact algorithmic tangent of the return as computed (the
// same cuts and halvings, differentiated), with the normal's own
// derivative from a second level of dual numbers.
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
inline constexpr double kAccepted = 1e-6;

template <class T>
using Stress = std::array<T, 6>;

struct Messages {
  std::string_view degenerate;      // n:C:n below the smallest normal double
  std::string_view not_converged;  // |f| > 1e-6 after the cuts
};

// The stress and plastic strain a return reaches.
template <class T>
struct Path {
  Stress<T> stress{};
  Stress<T> plastic_strain{};
};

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
// back the value it had before that cut (for the halving).
template <class T, class Criterion, class Adjust, class Advance, class Restore>
Result<Path<T>> run(const Stress<T>& trial, const Vec6& plastic_strain, const MaterialPoint& m,
                    const Messages& messages, const Criterion& criterion, const Adjust& adjust,
                    const Advance& advance, const Restore& restore) {
  using dual::value_of;
  Path<T> path;
  Stress<T>& sigma = path.stress;
  Stress<T>& eps_p = path.plastic_strain;
  sigma = trial;
  for (std::size_t i = 0; i < 6; ++i) eps_p[i] = T(plastic_strain[i]);
  T f = criterion(sigma);
  for (int cut = 0; cut < kCuts && std::fabs(value_of(f)) > kConverged; ++cut) {
    Stress<T> n = normal(criterion, sigma);
    adjust(sigma, n);
    const T tr = n[0] + n[1] + n[2];
    Stress<T> cn;
    for (std::size_t i = 0; i < 3; ++i) cn[i] = m.lambda * tr + 2.0 * m.mu * n[i];
    for (std::size_t i = 3; i < 6; ++i) cn[i] = 2.0 * m.mu * n[i];
    T den(0.0);
    for (std::size_t i = 0; i < 6; ++i) den += (i < 3 ? 1.0 : 2.0) * n[i] * cn[i];
    if (!(std::fabs(value_of(den)) >= std::numeric_limits<double>::min()))
      return Error::message(std::string(messages.degenerate));
    T dl = f / den;
    Stress<T> next;
    T f_next(0.0);
    for (int halving = 0;; ++halving) {
      for (std::size_t i = 0; i < 6; ++i) next[i] = sigma[i] - dl * cn[i];
      advance(dl, n);
      f_next = criterion(next);
      if (std::fabs(value_of(f_next)) < std::fabs(value_of(f)) || halving == kHalvings) break;
      restore();
      dl *= 0.5;
    }
    sigma = next;
    for (std::size_t i = 0; i < 6; ++i) eps_p[i] += dl * n[i];
    f = f_next;
  }
  if (!(std::fabs(value_of(f)) <= kAccepted)) return Error::message(std::string(messages.not_converged));
  return path;
}

// The update of a return on doubles: its stress and plastic strain, and p
// grown by the equivalent plastic strain increment.
inline void finish(const Path<double>& path, const LawState& state, LawUpdate& update) {
  double norm2 = 0.0;
  for (std::size_t i = 0; i < 6; ++i) {
    const double d = path.plastic_strain[i] - state.plastic_strain[i];
    norm2 += (i < 3 ? 1.0 : 2.0) * d * d;
  }
  update.stress = path.stress;
  update.plastic_strain = path.plastic_strain;
  update.p = state.p + std::sqrt(2.0 / 3.0 * norm2);
}

// The algorithmic tangent of a return: `solve(trial)` runs the return on
// the dual trial stress whose derivatives are the columns of the elastic
// tangent (so they are derivatives with respect to the strain, shear
// columns for engineering shears), and row i of the result is the
// derivative of stress i.
template <class Solve>
Result<Tangent6> tangent(const Vec6& trial, const MaterialPoint& m, const Solve& solve) {
  using D = dual::Dual<double, 6>;
  const Tangent6 c = elastic_tangent(m);
  Stress<D> t;
  for (std::size_t i = 0; i < 6; ++i) {
    t[i] = D(trial[i]);
    for (std::size_t j = 0; j < 6; ++j) t[i].d[j] = c[i * 6 + j];
  }
  const Path<D> path = ROR_TRY(solve(t));
  Tangent6 d;
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) d[i * 6 + j] = path.stress[i].d[j];
  return d;
}

}  // namespace ror::cutting_plane
