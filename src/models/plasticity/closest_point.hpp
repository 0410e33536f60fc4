// The closest-point equations of the laws whose criterion is given only
// as a formula, and the general return that solves them (Ottosen's, where
// its own reduced return finds no answer); Gurson's reduced return solves
// the same equations and takes its tangent from here. The backward-Euler
// equations
//
//   σ − σᵗ + Δλ·C:n(σ, f) = 0,   Φ(σ, f) = 0,
//   f − f_n − (1 − f)·Δλ·tr n(σ, f) = 0   (the porosity; f = f_n where the law has none),
//
// with n = ∂Φ/∂σ (tensor shears); where the porosity is held at a bound
// (`Problem::fixed`) the last equation reads f = bound. Their Jacobian
// comes from dual numbers seeded on the eight unknowns, the normal's own
// derivative from a second level. The return starts from the cutting-plane
// return (cutting_plane.hpp): the cutting plane alone meets the criterion
// but, after a large step, its plastic strain (the sum of the normals met
// along its cuts) can point far from the normal at the final stress, even
// inwards; the Newton corrector makes the flow the normal at the final
// stress.
//
// Unknowns are scaled to order one: σ by the stress scale S (the larger of
// the trial's largest entry and the law's strength), Δλ by S²/(2μ) (a
// plastic strain of S/(2μ) along a normal of order 1/S), and the stress
// equations by S. Newton's method starts from the cutting plane's end,
// then, where it finds no answer from there, from the trial itself, and
// last from a continuation that moves the trial from the previous stress;
// see `newton` for its steps.
//
// A surface with a vertex is answered by the law (`point`), where the
// equations have no normal. A return that finds no answer fails with the
// law's message. The tangent is the derivative of the
// solution by the implicit function theorem: dσ/dσᵗ is the stress block of
// J⁻¹ (the stress equations' derivative with respect to σᵗ is −1/S, and σ
// is S times its unknown).
//
// Included only by the two laws' source files (a kernel template).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include "models/plasticity/cutting_plane.hpp"
#include "models/plasticity/dual.hpp"
#include "models/plasticity/law.hpp"

namespace ror::closest_point {

inline constexpr std::size_t kUnknowns = 8;
// Newton updates per start (far out on Gurson's exponential a damped step
// gains little each time), and raisings of the damping per update.
inline constexpr int kNewton = 300;
inline constexpr int kBacktracks = 40;
// Converged when every scaled equation is below kTolerance, or when
// Newton's step has shrunk to rounding with every equation below
// kAccepted (a criterion whose terms are large, as far out on Ottosen's
// paraboloid, cannot be evaluated to 1e-13).
inline constexpr double kTolerance = 1e-13;
inline constexpr double kAccepted = 1e-9;
// The smallest fraction of the step the continuation moves by.
inline constexpr double kSmallestMove = 1.0 / 4096.0;

using Matrix = std::array<double, kUnknowns * kUnknowns>;
using Vector = std::array<double, kUnknowns>;

// The problem of one point: the trial, the porosity before the step and
// the scales; `fixed` holds the porosity at `bound`.
struct Problem {
  Vec6 trial{};
  double f_old = 0.0;
  double scale = 1.0;   // S
  double lscale = 1.0;  // S²/(2μ)
  bool fixed = false;
  double bound = 0.0;
};

// The stress scale S of a return: the largest of `strength` and the trial
// stress's components.
inline double stress_scale(const Vec6& trial, double strength) {
  double big = strength;
  for (double v : trial) big = std::max(big, std::fabs(v));
  return big;
}

// The problem of a trial stress at the scale S (Δλ scaled by S²/(2μ)).
inline Problem scaled_problem(const Vec6& trial, double f_old, double scale, double mu) {
  Problem pb;
  pb.trial = trial;
  pb.f_old = f_old;
  pb.scale = scale;
  pb.lscale = scale * scale / (2.0 * mu);
  return pb;
}

// The scaled equations at the scaled unknowns x, on any number type.
template <class T, class Law>
std::array<T, kUnknowns> equations(const std::array<T, kUnknowns>& x, const Problem& pb, const MaterialPoint& m,
                                   const Law& law) {
  std::array<T, 6> s;
  for (std::size_t i = 0; i < 6; ++i) s[i] = x[i] * pb.scale;
  const T dl = x[6] * pb.lscale;
  const T& f = x[7];
  auto criterion = [&](const auto& t) {
    using S = std::remove_cvref_t<decltype(t[0])>;
    return law.criterion(t, dual::lift<S>(f));
  };
  std::array<T, 6> n = cutting_plane::normal(criterion, s);
  law.adjust(s, f, n);
  const T tr = n[0] + n[1] + n[2];
  std::array<T, kUnknowns> r;
  for (std::size_t i = 0; i < 6; ++i) {
    const T cn = i < 3 ? T(m.lambda * tr + 2.0 * m.mu * n[i]) : T(2.0 * m.mu * n[i]);
    r[i] = (s[i] - pb.trial[i] + dl * cn) / pb.scale;
  }
  // A law whose criterion grows faster than linearly far out (Ottosen's
  // quadratic term) has it divided by its gradient's size: a distance to
  // the surface in units of S, of the stress equations' order. (Not
  // Gurson's: over its exponential that ratio is flat and would hide the
  // way down.)
  r[6] = law.criterion(s, f);
  if (law.distance_scaled) {
    T g2(0.0);
    for (std::size_t i = 0; i < 6; ++i) g2 += (i < 3 ? 1.0 : 2.0) * n[i] * n[i];
    r[6] = r[6] / (dual::sqrt_nonneg(g2) * pb.scale + 1e-300);
  }
  if (pb.fixed) r[7] = f - pb.bound;
  else if (law.porous) r[7] = f - pb.f_old - (1.0 - f) * dl * tr;
  else r[7] = f - pb.f_old;
  return r;
}

// The equations and their Jacobian (row-major) at x.
template <class Law>
void linearise(const Vector& x, const Problem& pb, const MaterialPoint& m, const Law& law, Vector& r, Matrix& j) {
  using D = dual::Dual<double, kUnknowns>;
  std::array<D, kUnknowns> xd;
  for (std::size_t i = 0; i < kUnknowns; ++i) xd[i] = dual::seed<double, kUnknowns>(x[i], i);
  const std::array<D, kUnknowns> rd = equations(xd, pb, m, law);
  for (std::size_t i = 0; i < kUnknowns; ++i) {
    r[i] = rd[i].v;
    for (std::size_t k = 0; k < kUnknowns; ++k) j[i * kUnknowns + k] = rd[i].d[k];
  }
}

// Solves a·x = b for `cols` right-hand sides (b row-major, kUnknowns × cols,
// overwritten by x) by Gaussian elimination with partial pivoting; false
// where a pivot vanishes in the equilibrated matrix.
template <std::size_t Cols>
bool solve_in_place(Matrix a, std::array<double, kUnknowns * Cols>& b) {
  constexpr std::size_t n = kUnknowns;
  // Columns equilibrated first (the unknowns rescaled; undone at the
  // end), then rows: an unknown can enter with a huge factor (Gurson's
  // porosity through the cosh far out) while its own equation pins it, and
  // scaling the rows first would make the others look alike.
  std::array<double, n> col;
  for (std::size_t k = 0; k < n; ++k) {
    col[k] = 0.0;
    for (std::size_t i = 0; i < n; ++i) col[k] = std::max(col[k], std::fabs(a[i * n + k]));
    if (!(col[k] > 0.0) || !std::isfinite(col[k])) return false;
    for (std::size_t i = 0; i < n; ++i) a[i * n + k] /= col[k];
  }
  for (std::size_t i = 0; i < n; ++i) {
    double row = 0.0;
    for (std::size_t k = 0; k < n; ++k) row = std::max(row, std::fabs(a[i * n + k]));
    if (!(row > 0.0)) return false;
    for (std::size_t k = 0; k < n; ++k) a[i * n + k] /= row;
    for (std::size_t k = 0; k < Cols; ++k) b[i * Cols + k] /= row;
  }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t i = c + 1; i < n; ++i)
      if (std::fabs(a[i * n + c]) > std::fabs(a[p * n + c])) p = i;
    if (!(std::fabs(a[p * n + c]) > 1e-14)) return false;
    if (p != c) {
      for (std::size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[p * n + k]);
      for (std::size_t k = 0; k < Cols; ++k) std::swap(b[c * Cols + k], b[p * Cols + k]);
    }
    for (std::size_t i = c + 1; i < n; ++i) {
      const double l = a[i * n + c] / a[c * n + c];
      if (l == 0.0) continue;
      for (std::size_t k = c; k < n; ++k) a[i * n + k] -= l * a[c * n + k];
      for (std::size_t k = 0; k < Cols; ++k) b[i * Cols + k] -= l * b[c * Cols + k];
    }
  }
  for (std::size_t c = n; c-- > 0;) {
    for (std::size_t k = 0; k < Cols; ++k) {
      double v = b[c * Cols + k];
      for (std::size_t i = c + 1; i < n; ++i) v -= a[c * n + i] * b[i * Cols + k];
      b[c * Cols + k] = v / a[c * n + c];
    }
  }
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t k = 0; k < Cols; ++k) b[c * Cols + k] /= col[c];
  return true;
}

inline double largest(const Vector& r) {
  double v = 0.0;
  for (double e : r) v = std::max(v, std::fabs(e));
  return v;
}
inline double squared(const Vector& r) {
  double v = 0.0;
  for (double e : r) v += e * e;
  return v;
}

// Newton's method from x, globalised by Levenberg-Marquardt steps: a full
// Newton step is taken where it lowers the squared residual (the
// quadratic phase near the answer); otherwise the damped Gauss-Newton
// step (JᵀJ + μ·diag(JᵀJ))·δ = −Jᵀr, with μ raised until the residual
// falls and lowered after each success. Plain backtracking along the
// Newton step is not enough near Ottosen's apex, where the normal turns
// sharply and the Newton direction points into the vertex. True with x
// the solution where it converges.
template <class Law>
bool newton(Vector& x, const Problem& pb, const MaterialPoint& m, const Law& law) {
  Vector r;
  Matrix j;
  double mu = 1e-3;
  for (int it = 0; it < kNewton; ++it) {
    linearise(x, pb, m, law, r, j);
    if (!std::isfinite(squared(r))) return false;
    if (largest(r) <= kTolerance) return true;
    const double merit = squared(r);
    Vector next = x;
    bool moved_on = false;
    std::array<double, kUnknowns> step;
    for (std::size_t i = 0; i < kUnknowns; ++i) step[i] = -r[i];
    if (solve_in_place<1>(j, step)) {
      for (std::size_t i = 0; i < kUnknowns; ++i) next[i] = x[i] + step[i];
      moved_on = squared(equations(next, pb, m, law)) < merit;
    }
    if (!moved_on) {
      Matrix jtj{};
      Vector g{};
      for (std::size_t a = 0; a < kUnknowns; ++a) {
        for (std::size_t b = 0; b < kUnknowns; ++b) {
          double v = 0.0;
          for (std::size_t k = 0; k < kUnknowns; ++k) v += j[k * kUnknowns + a] * j[k * kUnknowns + b];
          jtj[a * kUnknowns + b] = v;
        }
        for (std::size_t k = 0; k < kUnknowns; ++k) g[a] -= j[k * kUnknowns + a] * r[k];
      }
      for (int b = 0; b < kBacktracks && !moved_on; ++b, mu *= 4.0) {
        Matrix damped = jtj;
        for (std::size_t a = 0; a < kUnknowns; ++a)
          damped[a * kUnknowns + a] += mu * std::max(jtj[a * kUnknowns + a], 1e-300);
        std::array<double, kUnknowns> d = g;
        if (!solve_in_place<1>(damped, d)) continue;
        for (std::size_t i = 0; i < kUnknowns; ++i) next[i] = x[i] + d[i];
        moved_on = squared(equations(next, pb, m, law)) < merit;
      }
      if (!moved_on) break;
      mu = std::max(mu / 16.0, 1e-12);
    }
    double moved = 0.0, size = 1.0;
    for (std::size_t i = 0; i < kUnknowns; ++i) {
      moved = std::max(moved, std::fabs(next[i] - x[i]));
      size = std::max(size, std::fabs(x[i]));
    }
    x = next;
    if (moved <= 64.0 * std::numeric_limits<double>::epsilon() * size) break;
  }
  linearise(x, pb, m, law, r, j);
  return largest(r) <= kAccepted;
}

// The stress and porosity of a return, and the equations it solved (for
// the tangent).
struct Answer {
  Vec6 stress{};
  double porosity = 0.0;
  bool smooth = true;  // on the smooth surface (else a point: apex or collapse)
  Problem problem;
  Vector x{};
};

// Δεᵖ = C⁻¹:(σᵗ − σ), tensor shears.
inline Vec6 plastic_increment(const Vec6& trial, const Vec6& sigma, const MaterialPoint& m) {
  Vec6 d;
  for (std::size_t i = 0; i < 6; ++i) d[i] = trial[i] - sigma[i];
  const double tr = d[0] + d[1] + d[2];
  const double c = m.lambda / (3.0 * m.lambda + 2.0 * m.mu);
  Vec6 e;
  for (std::size_t i = 0; i < 3; ++i) e[i] = (d[i] - c * tr) / (2.0 * m.mu);
  for (std::size_t i = 3; i < 6; ++i) e[i] = d[i] / (2.0 * m.mu);
  return e;
}

// The closest point from the cutting-plane answer (σ_cp, f_cp); `previous`
// is the stress before the step. `law` gives criterion(σ, f), adjust(σ,
// f, n), porous, distance_scaled, strength and point(trial) → the answer
// at a corner of the surface (Ottosen's apex) where the trial returns
// there, else none.
template <class Law>
Result<Answer> solve(const Vec6& trial, const Vec6& previous, double f_old, const Vec6& sigma_cp, double f_cp,
                     const MaterialPoint& m, const Law& law, std::string_view not_converged) {
  if (std::optional<Answer> corner = law.point(trial)) return *corner;
  const Problem pb = scaled_problem(trial, f_old, stress_scale(trial, law.strength), m.mu);
  // Δλ from the cutting plane's plastic strain projected on the normal.
  const Vec6 dp = plastic_increment(trial, sigma_cp, m);
  auto criterion = [&](const auto& t) {
    using S = std::remove_cvref_t<decltype(t[0])>;
    return law.criterion(t, dual::lift<S>(f_cp));
  };
  Vec6 n = cutting_plane::normal(criterion, sigma_cp);
  law.adjust(sigma_cp, f_cp, n);
  double along = 0.0, nn = 0.0, pp = 0.0;
  for (std::size_t i = 0; i < 6; ++i) {
    const double w = i < 3 ? 1.0 : 2.0;
    along += w * dp[i] * n[i];
    nn += w * n[i] * n[i];
    pp += w * dp[i] * dp[i];
  }
  const double dl0 = nn > 0.0 ? (along > 0.0 ? along / nn : std::sqrt(pp / nn)) : 0.0;
  Vector start;
  for (std::size_t i = 0; i < 6; ++i) start[i] = sigma_cp[i] / pb.scale;
  start[6] = dl0 / pb.lscale;
  start[7] = f_cp;

  // The trial itself, with no flow: a second start where Newton's method
  // from the cutting plane's end finds no answer.
  Vector at_trial;
  for (std::size_t i = 0; i < 6; ++i) at_trial[i] = trial[i] / pb.scale;
  at_trial[6] = 0.0;
  at_trial[7] = f_old;
  auto attempt = [&](Problem p, const Vector& from) -> std::optional<Answer> {
    Vector x = from;
    if (p.fixed) x[7] = p.bound;
    const bool converged = newton(x, p, m, law);
    if (!converged || !(x[6] >= -kTolerance)) return std::nullopt;
    Answer a;
    for (std::size_t i = 0; i < 6; ++i) a.stress[i] = x[i] * p.scale;
    a.porosity = x[7];
    a.problem = p;
    a.x = x;
    return a;
  };
  std::optional<Answer> a = attempt(pb, start);
  if (!a) a = attempt(pb, at_trial);
  // Last, continuation: the same equations for trials moved from the
  // previous stress towards the trial, each solved from the answer before
  // (an admissible one is its own answer), the move doubled after a
  // success and halved after a failure. Only the last problem's answer is
  // kept, so this changes where Newton's method starts, not what it
  // solves.
  if (!a) {
    Vector x;
    for (std::size_t i = 0; i < 6; ++i) x[i] = previous[i] / pb.scale;
    x[6] = 0.0;
    x[7] = f_old;
    double alpha = 0.0, move = 1.0 / 16.0;
    while (alpha < 1.0 && move >= kSmallestMove) {
      const double to = std::min(1.0, alpha + move);
      Problem p = pb;
      for (std::size_t i = 0; i < 6; ++i) p.trial[i] = previous[i] + to * (trial[i] - previous[i]);
      if (!(law.criterion(p.trial, f_old) > 0.0)) {
        for (std::size_t i = 0; i < 6; ++i) x[i] = p.trial[i] / pb.scale;
        x[6] = 0.0;
        x[7] = f_old;
        alpha = to;
        continue;
      }
      Vector y = x;
      if (newton(y, p, m, law) && y[6] >= -kTolerance) {
        x = y;
        alpha = to;
        move *= 2.0;
      } else {
        move *= 0.5;
      }
    }
    if (alpha == 1.0) {
      Answer c;
      for (std::size_t i = 0; i < 6; ++i) c.stress[i] = x[i] * pb.scale;
      c.porosity = x[7];
      c.problem = pb;
      c.x = x;
      a = c;
    }
  }
  if (!a) return Error::message(std::string(not_converged));
  return *a;
}

// The update of an answer: stress, plastic strain, p.
inline void finish(const Answer& a, const Vec6& trial, const LawState& state, const MaterialPoint& m,
                   LawUpdate& update) {
  const Vec6 dp = plastic_increment(trial, a.stress, m);
  double norm2 = 0.0;
  for (std::size_t i = 0; i < 6; ++i) norm2 += (i < 3 ? 1.0 : 2.0) * dp[i] * dp[i];
  update.stress = a.stress;
  for (std::size_t i = 0; i < 6; ++i) update.plastic_strain[i] = state.plastic_strain[i] + dp[i];
  update.p = state.p + std::sqrt(2.0 / 3.0 * norm2);
}

// dσ/dε of an answer (engineering shear columns): 0 at a corner, else the
// stress block of J⁻¹ times the elastic tangent.
template <class Law>
Result<Tangent6> tangent(const Answer& a, const MaterialPoint& m, const Law& law, std::string_view singular) {
  if (!a.smooth) return Tangent6{};
  Vector r;
  Matrix j;
  linearise(a.x, a.problem, m, law, r, j);
  std::array<double, kUnknowns * 6> b{};
  for (std::size_t i = 0; i < 6; ++i) b[i * 6 + i] = 1.0;
  if (!solve_in_place<6>(j, b)) return Error::message(std::string(singular));
  const Tangent6 c = elastic_tangent(m);
  Tangent6 d{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t k = 0; k < 6; ++k) {
      double v = 0.0;
      for (std::size_t l = 0; l < 6; ++l) v += b[i * 6 + l] * c[l * 6 + k];
      d[i * 6 + k] = v;
    }
  return d;
}

}  // namespace ror::closest_point
