// Ottosen's four-parameter criterion for concrete,
//   f = a·J₂/σ_c² + λ(θ)·√J₂/σ_c + b·I₁/σ_c − 1,
// with λ(θ) = k₁·cos(arccos(k₂·cos 3θ)/3) for cos 3θ ≥ 0 and
// k₁·cos(π/3 − arccos(−k₂·cos 3θ)/3) otherwise: it depends on the mean
// stress, the deviatoric intensity and the Lode angle, so tension and
// compression differ. Integrated by the closest-point return
// (closest_point.hpp, from a cutting-plane prediction), with the apex,
// where the surface has a vertex, answered here; the return's exact
// derivative is the law's tangent.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "core/format.hpp"
#include "models/plasticity/closest_point.hpp"
#include "models/plasticity/cutting_plane.hpp"
#include "models/plasticity/law.hpp"
#include "models/plasticity/point_run.hpp"

namespace ror {

namespace ottosen {

// cos 3θ of the deviator v (Voigt, tensor shears) with J₂ = j2 > 0:
// 3√3/2 · J₃ / J₂^1.5, clamped against rounding.
template <class T>
T cos3theta(const std::array<T, 6>& v, const T& j2) {
  const T j3 = v[0] * (v[1] * v[2] - v[3] * v[3]) - v[5] * (v[5] * v[2] - v[3] * v[4]) +
               v[4] * (v[5] * v[3] - v[1] * v[4]);
  return dual::clamp(T(2.598076211353316 * j3 / dual::pow(j2, 1.5)), -1.0, 1.0);
}

// λ(cos 3θ)/k₁ of the criterion.
template <class T>
T lode_factor(const T& c, double k2) {
  const T phi = dual::value_of(c) >= 0.0 ? T(dual::acos(dual::clamp(T(k2 * c), -1.0, 1.0)) / 3.0)
                                         : T(1.0471975511965979 - dual::acos(dual::clamp(T(-k2 * c), -1.0, 1.0)) / 3.0);
  return dual::cos(phi);
}

// The criterion of a Voigt stress of any number type (doubles, or dual
// numbers for its gradient and the return's tangent); σ_c > 0 is the
// caller's to check.
template <class T>
T criterion(const std::array<T, 6>& t, const MaterialPoint& m) {
  const double a = m.get(2), b = m.get(3), k1 = m.get(4), k2 = m.get(5), sc = m.get(6);
  const T i1 = t[0] + t[1] + t[2];
  const T mean = i1 / 3.0;
  const std::array<T, 6> v{t[0] - mean, t[1] - mean, t[2] - mean, t[3], t[4], t[5]};
  const T j2 = 0.5 * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + 2.0 * (v[3] * v[3] + v[4] * v[4] + v[5] * v[5]));
  const T root = dual::sqrt_nonneg(j2);
  T c(1.0);
  if (dual::value_of(j2) > 1e-30) c = cos3theta(v, j2);
  return a * j2 / (sc * sc) + k1 * lode_factor(c, k2) * root / sc + b * i1 / sc - 1.0;
}

Result<double> yield_function(const Vec6& s, const MaterialPoint& m) {
  ROR_TRY(require_positive(PlasticLaw::Ottosen, "sigma_c", m.get(6)));
  return criterion(s, m);
}

namespace {

constexpr std::string_view kComponents[] = {"E", "nu", "a", "b", "k_1", "k_2", "sigma_c"};

// a, b ≥ 0 and k_1 > 0 keep the criterion growing with J₂, I₁ and the
// deviatoric intensity; k_2 ∈ [0, 1] keeps the Lode term's arccos
// argument inside its domain without the clamp.
Status check_parameters(const MaterialPoint& m) {
  constexpr PlasticLaw law = PlasticLaw::Ottosen;
  ROR_TRY(require_non_negative(law, "a", m.get(2)));
  ROR_TRY(require_non_negative(law, "b", m.get(3)));
  ROR_TRY(require_positive(law, "k_1", m.get(4)));
  ROR_TRY(require_in(law, "k_2", m.get(5), 0.0, 1.0, true));
  ROR_TRY(require_positive(law, "sigma_c", m.get(6)));
  return {};
}

constexpr std::string_view kNotConverged =
    "plasticity (ottosen): the closest-point return did not converge — the strain increment may be too large, or the "
    "parameter set non-convex";
constexpr std::string_view kSingular =
    "plasticity (ottosen): the closest-point equations are singular at the returned stress — no tangent there";

// The law as the closest-point return sees it: no porosity, its
// criterion scaled to a distance, its stresses measured by sigma_c.
struct Law {
  explicit Law(const MaterialPoint& point) : m(point), strength(point.get(6)) {}
  const MaterialPoint& m;
  bool porous = false;
  bool distance_scaled = true;
  double strength = 1.0;

  template <class T>
  T criterion(const std::array<T, 6>& s, const T&) const {
    return ottosen::criterion(s, m);
  }
  template <class T>
  void adjust(const std::array<T, 6>&, const T&, std::array<T, 6>&) const {}

  // The apex σ_A = σ_c/(3b)·I (J₂ = 0, I₁ = σ_c/b), where the surface has a
  // vertex: the trial returns there when d = C⁻¹:(σᵗ − σ_A) lies in the
  // normal cone, that is d:Δσ ≤ 0 for every Δσ of the tangent cone
  // λ(θ)·√J₂(Δs) + b·I₁(Δσ) ≤ 0. With v = tr d and e its deviator this
  // reads v ≥ 0 and e:ŝ ≤ v/(3b)·λ(θ(ŝ))/√2 for every unit deviatoric ŝ;
  // the left side is largest for ŝ coaxial with e (principal values in
  // the same order), so a search over ŝ's Lode angle decides.
  std::optional<closest_point::Answer> point(const Vec6& trial) const {
    const double b = m.get(3), k1 = m.get(4), k2 = m.get(5), sc = m.get(6);
    if (!(b > 0.0)) return std::nullopt;
    Vec6 apex{};
    for (std::size_t i = 0; i < 3; ++i) apex[i] = sc / (3.0 * b);
    const Vec6 d = closest_point::plastic_increment(trial, apex, m);
    const double v = d[0] + d[1] + d[2];
    if (!(v > 0.0)) return std::nullopt;
    const Deviator e = deviator(d);
    const double j2 = 0.5 * e.s2;
    // e:ŝ ≤ |e| and λ(θ)/k₁ is least at cos 3θ = −1: a flow whose deviator
    // is that small (none at all for a hydrostatic step) lies in the cone
    // whatever ŝ, and needs no search (the margin covers its rounding).
    const double reach = v / (3.0 * b) * k1 / std::sqrt(2.0);
    const double size = std::sqrt(e.s2), least = reach * lode_factor(-1.0, k2);
    if (size <= (1.0 - 1e-12) * least) {
      closest_point::Answer a;
      a.stress = apex;
      a.smooth = false;
      return a;
    }
    const double phi = std::acos(cos3theta(e.s, j2)) / 3.0;
    // e's principal values are r·cos(φ − 2πk/3), r = 2√(J₂/3), φ = arccos(cos 3θ(e))/3
    // ∈ [0, π/3], in descending order; ŝ = √(2/3)·(cos ω, cos(ω − 2π/3),
    // cos(ω + 2π/3)), ω ∈ [0, π/3], has cos 3θ = cos 3ω and its principal
    // values in the same order, so e:ŝ = |e|·cos(ω − φ) (the sum of the
    // products of cosines), which stays below the least right side
    // (reach·λ at cos 3θ = −1) farther than arccos(least/|e|) from φ: only
    // the angles within that of φ (and a margin for rounding) are looked
    // at. There the excess e:ŝ − reach·λ(θ(ŝ)), smooth in ω, is taken at φ
    // (where e:ŝ is largest, so that a flow outside the cone is told at
    // once), on a coarse grid, and at its largest by golden sections about
    // the grid's largest; the flow lies in the cone where none is positive.
    auto excess = [&](double w) { return size * std::cos(w - phi) - reach * lode_factor(std::cos(3.0 * w), k2); };
    // The grid's spacing, 1/16 of π/3, is well inside the scale on which
    // λ(θ) bends; 20 golden sections take it to 4e-6 of that, where the
    // excess, quadratic about its largest, is exact to about 1e-11.
    constexpr double kThird = 1.0471975511965979;  // π/3
    constexpr int kCoarse = 16, kRefine = 20;
    const double half = std::acos(std::clamp((1.0 - 1e-9) * least / size, -1.0, 1.0)) + 1e-6;
    const double lo = std::max(0.0, phi - half), hi = std::min(kThird, phi + half);
    if (excess(std::clamp(phi, lo, hi)) > 0.0) return std::nullopt;
    double best_w = lo, best = -std::numeric_limits<double>::infinity();
    for (int i = 0; i <= kCoarse; ++i) {
      const double w = lo + (hi - lo) * i / kCoarse, h = excess(w);
      if (h > 0.0) return std::nullopt;
      if (h > best) {
        best = h;
        best_w = w;
      }
    }
    double a_w = std::max(lo, best_w - (hi - lo) / kCoarse), c_w = std::min(hi, best_w + (hi - lo) / kCoarse);
    for (int k = 0; k < kRefine; ++k) {
      const bool right = c_w - best_w > best_w - a_w;
      const double w = right ? best_w + 0.3819660112501051 * (c_w - best_w) : best_w - 0.3819660112501051 * (best_w - a_w);
      const double h = excess(w);
      if (h > 0.0) return std::nullopt;
      if (h > best) {
        (right ? a_w : c_w) = best_w;
        best_w = w;
        best = h;
      } else {
        (right ? c_w : a_w) = w;
      }
    }
    closest_point::Answer a;
    a.stress = apex;
    a.smooth = false;
    return a;
  }
};

// ---- The return reduced to the trial's principal axes ---------------------
//
// With isotropic elasticity and an isotropic criterion the answer shares
// the trial's principal axes, so its deviator lies in the plane of the
// trial deviator sᵗ and dev(sᵗ²) (Cayley-Hamilton: every deviator coaxial
// with sᵗ does, where its principal values differ). With e₁ = sᵗ/|sᵗ| and
// e₂ the unit part of dev(sᵗ²) normal to e₁, s = α·e₁ + β·e₂, and the mean
// stress moves linearly, p = pᵗ − 3K·(b/σ_c)·Δλ (tr n = 3b/σ_c). The
// backward-Euler equations become three in (α, β, Δλ):
//
//   α − |sᵗ| + 2μΔλ·n₁ = 0,  β + 2μΔλ·n₂ = 0,  f(I₁, J₂, J₃) = 0,
//
// n_i = f_J2·s_i + f_J3·t_i the deviatoric normal's components, with
// J₂ = (α² + β²)/2, t = dev(s²) of components t₁ = T₁₁₁α² + 2T₁₁₂αβ +
// T₁₂₂β², t₂ = T₁₁₂α² + 2T₁₂₂αβ + T₂₂₂β² (T_ijk = tr(e_i·e_j·e_k)) and
// J₃ = tr(s³)/3, so ∂J₃/∂(α, β) = (t₁, t₂). Newton's method with the
// exact Jacobian (second derivatives of the Lode factor in closed form),
// from the trial, its steps halved until the scaled residual falls. Where
// the trial's principal values coincide (e₂ undefined) β stays 0. Where
// this finds no answer — a path to the apex (J₂ → 0), k₂ = 1 at a
// meridian, a step the damping cannot reduce — the general closest-point
// return answers.

using V3 = std::array<double, 9>;  // a 3 × 3 matrix, row-major

inline V3 full(const Vec6& v) { return {v[0], v[5], v[4], v[5], v[1], v[3], v[4], v[3], v[2]}; }
inline V3 product(const V3& a, const V3& b) {
  V3 c{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t k = 0; k < 3; ++k) c[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
  return c;
}
inline double trace_of_product(const V3& a, const V3& b) {
  double t = 0.0;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t k = 0; k < 3; ++k) t += a[i * 3 + k] * b[k * 3 + i];
  return t;
}

// The criterion's derivatives in J₂ and J₃ (I₁ enters linearly).
struct Partials {
  double f = 0.0, f2 = 0.0, f3 = 0.0, f22 = 0.0, f23 = 0.0, f33 = 0.0;
};

inline Partials partials(double i1, double j2, double j3, const MaterialPoint& m) {
  const double a = m.get(2), b = m.get(3), k1 = m.get(4), k2 = m.get(5), sc = m.get(6);
  constexpr double kappa = 2.598076211353316;  // 3√3/2
  const double r = std::sqrt(j2), j15 = j2 * r;
  const double c = std::clamp(kappa * j3 / j15, -1.0, 1.0);
  const double phi = c >= 0.0 ? std::acos(std::min(k2 * c, 1.0)) / 3.0
                              : 1.0471975511965979 - std::acos(std::min(-k2 * c, 1.0)) / 3.0;
  const double w = std::sqrt(1.0 - k2 * k2 * c * c);
  const double sp = std::sin(phi), cp = std::cos(phi);
  const double l = cp, l1 = k2 * sp / (3.0 * w), l2 = (k2 / 3.0) * (-k2 * cp / (3.0 * w * w) + sp * k2 * k2 * c / (w * w * w));
  const double c2 = -1.5 * c / j2, c3 = kappa / j15, c22 = 3.75 * c / (j2 * j2), c23 = -1.5 * c3 / j2;
  const double g = k1 / sc;
  Partials p;
  p.f = a * j2 / (sc * sc) + g * l * r + b * i1 / sc - 1.0;
  p.f2 = a / (sc * sc) + g * (l1 * c2 * r + l / (2.0 * r));
  p.f3 = g * l1 * c3 * r;
  p.f22 = g * ((l2 * c2 * c2 + l1 * c22) * r + l1 * c2 / r - l / (4.0 * r * j2));
  p.f23 = g * ((l2 * c2 * c3 + l1 * c23) * r + l1 * c3 / (2.0 * r));
  p.f33 = g * l2 * c3 * c3 * r;
  return p;
}

inline constexpr int kReducedNewton = 60;

// An orthonormal pair of unit deviators spanning the trial's deviatoric
// plane: e₁ = sᵗ/|sᵗ| and e₂, the part of dev(e₁²) normal to e₁, made
// unit. Where the trial's principal values coincide (a meridian) e₂ is
// undefined: `planar` is false and e₂ is left zero. `m1` and `sq` are e₁
// and e₁² as full 3×3 matrices, for the traces the returns take.
struct DeviatorBasis {
  Vec6 e1, e2{};
  V3 m1, sq;
  bool planar;
};

DeviatorBasis deviator_basis(const Deviator& d, double norm) {
  DeviatorBasis b;
  for (std::size_t i = 0; i < 6; ++i) b.e1[i] = d.s[i] / norm;
  b.m1 = full(b.e1);
  b.sq = product(b.m1, b.m1);
  // dev(e₁²) less its part along e₁ (Voigt of the symmetric product).
  Vec6 t{b.sq[0], b.sq[4], b.sq[8], b.sq[5], b.sq[2], b.sq[1]};
  const double mean_t = (t[0] + t[1] + t[2]) / 3.0;
  for (std::size_t i = 0; i < 3; ++i) t[i] -= mean_t;
  auto dot = [](const Vec6& x, const Vec6& y) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2] + 2.0 * (x[3] * y[3] + x[4] * y[4] + x[5] * y[5]);
  };
  const double along = dot(t, b.e1), size_t2 = std::sqrt(dot(t, t));
  for (std::size_t i = 0; i < 6; ++i) b.e2[i] = t[i] - along * b.e1[i];
  const double n2 = std::sqrt(dot(b.e2, b.e2));
  b.planar = n2 > 1e-7 * std::max(size_t2, 1e-300);
  if (b.planar)
    for (double& v : b.e2) v /= n2;
  else
    b.e2 = Vec6{};
  return b;
}

std::optional<closest_point::Answer> reduced_return(const Vec6& trial, const MaterialPoint& m) {
  const double b = m.get(3), sc = m.get(6), mu = m.mu, bulk = m.lambda + 2.0 * m.mu / 3.0;
  const Deviator d = deviator(trial);
  const double norm = std::sqrt(d.s2);
  if (!(norm > 0.0)) return std::nullopt;
  const DeviatorBasis basis = deviator_basis(d, norm);
  const Vec6 &e1 = basis.e1, &e2 = basis.e2;
  const V3 &m1 = basis.m1, &sq = basis.sq;
  const bool planar = basis.planar;
  double t111 = trace_of_product(sq, m1), t112 = 0.0, t122 = 0.0, t222 = 0.0;
  if (planar) {
    const V3 m2 = full(e2);
    const V3 sq2 = product(m2, m2);
    t112 = trace_of_product(sq, m2);
    t122 = trace_of_product(sq2, m1);
    t222 = trace_of_product(sq2, m2);
  }
  const double pt = d.mean, at = norm;
  const double dp_dl = -3.0 * bulk * b / sc;
  const double scale = closest_point::stress_scale(trial, sc);

  struct State {
    double r[3];
    double j[9];
    double p;
    bool ok;
  };
  auto evaluate = [&](double al, double be, double dl, bool jacobian) {
    State st{};
    st.p = pt + dp_dl * dl;
    const double j2 = 0.5 * (al * al + be * be);
    const double t1 = t111 * al * al + 2.0 * t112 * al * be + t122 * be * be;
    const double t2 = t112 * al * al + 2.0 * t122 * al * be + t222 * be * be;
    const double j3 = (t111 * al * al * al + 3.0 * t112 * al * al * be + 3.0 * t122 * al * be * be +
                       t222 * be * be * be) / 3.0;
    st.ok = j2 > 1e-20 * scale * scale;
    if (!st.ok) return st;
    const Partials f = partials(3.0 * st.p, j2, j3, m);
    const double n1 = f.f2 * al + f.f3 * t1, nb = f.f2 * be + f.f3 * t2;
    st.r[0] = al - at + 2.0 * mu * dl * n1;
    st.r[1] = be + 2.0 * mu * dl * nb;
    st.r[2] = f.f;
    if (!jacobian) return st;
    const double d2a = f.f22 * al + f.f23 * t1, d3a = f.f23 * al + f.f33 * t1;  // d f2/dα, d f3/dα
    const double d2b = f.f22 * be + f.f23 * t2, d3b = f.f23 * be + f.f33 * t2;
    const double t1a = 2.0 * (t111 * al + t112 * be), t1b = 2.0 * (t112 * al + t122 * be);
    const double t2a = t1b, t2b = 2.0 * (t122 * al + t222 * be);
    const double k = 2.0 * mu * dl;
    st.j[0] = 1.0 + k * (f.f2 + al * d2a + t1 * d3a + f.f3 * t1a);
    st.j[1] = k * (al * d2b + t1 * d3b + f.f3 * t1b);
    st.j[2] = 2.0 * mu * n1;
    st.j[3] = k * (be * d2a + t2 * d3a + f.f3 * t2a);
    st.j[4] = 1.0 + k * (f.f2 + be * d2b + t2 * d3b + f.f3 * t2b);
    st.j[5] = 2.0 * mu * nb;
    st.j[6] = n1;
    st.j[7] = nb;
    st.j[8] = (b / sc) * 3.0 * dp_dl;
    return st;
  };
  // The criterion scaled to a distance in units of the stress scale, by
  // its gradient's size at the trial.
  State st = evaluate(at, 0.0, 0.0, true);
  if (!st.ok) return std::nullopt;
  const double grad = std::sqrt(st.j[6] * st.j[6] + st.j[7] * st.j[7] + 3.0 * (b / sc) * (b / sc));  // |n|
  auto merit = [&](const State& s) {
    const double a0 = s.r[0] / scale, a1 = s.r[1] / scale, a2 = s.r[2] / (grad * scale);
    return a0 * a0 + a1 * a1 + a2 * a2;
  };
  double al = at, be = 0.0, dl = 0.0;
  double current = merit(st);
  for (int it = 0; it < kReducedNewton; ++it) {
    if (!std::isfinite(current)) return std::nullopt;
    if (std::fabs(st.r[0]) <= 1e-13 * scale && std::fabs(st.r[1]) <= 1e-13 * scale &&
        std::fabs(st.r[2]) <= 1e-13 * grad * scale)
      break;
    // Solve J·δ = −r (3 × 3, or 2 × 2 without β).
    double dx[3] = {0.0, 0.0, 0.0};
    if (planar) {
      const double* j = st.j;
      const double det = j[0] * (j[4] * j[8] - j[5] * j[7]) - j[1] * (j[3] * j[8] - j[5] * j[6]) +
                         j[2] * (j[3] * j[7] - j[4] * j[6]);
      if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return std::nullopt;
      const double r0 = -st.r[0], r1 = -st.r[1], r2 = -st.r[2];
      dx[0] = (r0 * (j[4] * j[8] - j[5] * j[7]) - j[1] * (r1 * j[8] - j[5] * r2) + j[2] * (r1 * j[7] - j[4] * r2)) / det;
      dx[1] = (j[0] * (r1 * j[8] - j[5] * r2) - r0 * (j[3] * j[8] - j[5] * j[6]) + j[2] * (j[3] * r2 - r1 * j[6])) / det;
      dx[2] = (j[0] * (j[4] * r2 - r1 * j[7]) - j[1] * (j[3] * r2 - r1 * j[6]) + r0 * (j[3] * j[7] - j[4] * j[6])) / det;
    } else {
      const double* j = st.j;
      const double det = j[0] * j[8] - j[2] * j[6];
      if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return std::nullopt;
      dx[0] = (-st.r[0] * j[8] + j[2] * st.r[2]) / det;
      dx[2] = (-j[0] * st.r[2] + j[6] * st.r[0]) / det;
    }
    double step = 1.0;
    State next{};
    bool moved = false;
    for (int h = 0; h < 30; ++h, step *= 0.5) {
      next = evaluate(al + step * dx[0], be + step * dx[1], dl + step * dx[2], false);
      if (next.ok && merit(next) < current) {
        moved = true;
        break;
      }
    }
    if (!moved) {
      // No decrease: converged to rounding, or stuck. Within 1e-6 of the
      // stresses from the hydrostatic axis the criterion's √J₂ term
      // outweighs that rounding (a stress stuck at the floor of J₂ above,
      // short of a closest point nearer the apex): the return in the
      // multiplier answers there.
      if (std::fabs(st.r[0]) <= 1e-9 * scale && std::fabs(st.r[1]) <= 1e-9 * scale &&
          std::fabs(st.r[2]) <= 1e-9 * grad * scale && al * al + be * be > 1e-12 * scale * scale)
        break;
      return std::nullopt;
    }
    al += step * dx[0];
    be += step * dx[1];
    dl += step * dx[2];
    st = evaluate(al, be, dl, true);
    current = merit(st);
    if (it + 1 == kReducedNewton) return std::nullopt;
  }
  if (!(dl >= 0.0) || !st.ok) return std::nullopt;
  closest_point::Answer ans;
  for (std::size_t i = 0; i < 6; ++i) ans.stress[i] = al * e1[i] + be * e2[i];
  for (std::size_t i = 0; i < 3; ++i) ans.stress[i] += st.p;
  closest_point::Problem& pb = ans.problem;
  pb = closest_point::scaled_problem(trial, 0.0, scale, mu);
  for (std::size_t i = 0; i < 6; ++i) ans.x[i] = ans.stress[i] / scale;
  ans.x[6] = dl / pb.lscale;
  return ans;
}

// ---- The return as one equation in the multiplier ------------------------
//
// The reduced return's Newton iteration meets the cone's vertex where the
// answer lies just off the apex (J₂ of order 1e-13 of the stresses): its
// Jacobian grows as 1/√J₂ there, and it and the general return fail on a
// closest point that exists. This form has no such term. Write the
// deviatoric part of the criterion as h(s) = a·J₂/σ_c² + λ(θ)·√J₂/σ_c; the
// backward-Euler equations say s = argmin ½|s − sᵗ|² + 2μΔλ·h(s) (a convex
// problem: h is the convex deviatoric part of a convex surface) and
// p = pᵗ − 3K·(b/σ_c)·Δλ. With s = ρ·ŝ(ω), ŝ the unit deviator coaxial with
// sᵗ of Lode angle ω ∈ [0, π/3] (principal values in the trial's order),
// ⟨ŝ(ω), sᵗ⟩ = |sᵗ|·cos(ω − φ) (φ the trial's angle), the minimum over ρ is
// at ρ = max(0, E(ω))/(1 + 2μΔλ·a/σ_c²), E(ω) = |sᵗ|·cos(ω − φ) −
// 2μΔλ·g·l(ω) (l = λ/k₁ the Lode factor, g = k₁/(√2·σ_c), √J₂ = ρ/√2),
// and over ω where E is largest. The
// criterion at that stress, F(Δλ), falls from f(σᵗ) > 0 at Δλ = 0 as both
// p and ρ fall; where ρ reaches 0 (2μΔλ·g·λ_min = |sᵗ|) it is
// 3b·p/σ_c − 1, negative unless the trial lies in the apex's normal cone
// (then the apex is the answer). F = 0 is bracketed there and closed by
// regula falsi; E's largest is found on a grid, by golden sections and by
// Newton steps on E' (derivatives from dual numbers), to the resolution
// of doubles, so F is the criterion of the stress returned.
std::optional<closest_point::Answer> polar_return(const Vec6& trial, const MaterialPoint& m) {
  const double a = m.get(2), b = m.get(3), k1 = m.get(4), k2 = m.get(5), sc = m.get(6);
  const double mu = m.mu, bulk = m.lambda + 2.0 * m.mu / 3.0;
  const Deviator d = deviator(trial);
  const double size = std::sqrt(d.s2);
  if (!(size > 0.0) || !(k1 > 0.0)) return std::nullopt;
  constexpr double kThird = 1.0471975511965979;  // π/3
  const double phi = std::acos(cos3theta(d.s, 0.5 * d.s2)) / 3.0;
  // The unit deviators e₁ and e₂ of the trial's plane:
  // ŝ(ω) = cos(ω − φ)·e₁ − sin(ω − φ)·e₂. Where the trial's principal
  // values coincide (a meridian) e₂ is undefined, and ω = φ by symmetry.
  const DeviatorBasis basis = deviator_basis(d, size);
  const Vec6 &e1 = basis.e1, &e2 = basis.e2;
  const bool planar = basis.planar;

  const double g = k1 / (std::sqrt(2.0) * sc);
  auto lode_at = [&](double w) { return lode_factor(std::cos(3.0 * w), k2); };
  // ω where E is largest for c = 2μΔλ·g, and E there.
  struct Best {
    double w, e;
  };
  auto largest = [&](double c) -> Best {
    auto excess = [&](double w) { return size * std::cos(w - phi) - c * lode_at(w); };
    if (!planar) return {phi, excess(phi)};
    constexpr int kCoarse = 16, kGolden = 40, kNewton = 8;
    Best best{phi, excess(phi)};
    for (int i = 0; i <= kCoarse; ++i) {
      const double w = kThird * i / kCoarse, e = excess(w);
      if (e > best.e) best = {w, e};
    }
    double lo = std::max(0.0, best.w - kThird / kCoarse), hi = std::min(kThird, best.w + kThird / kCoarse);
    for (int k = 0; k < kGolden; ++k) {
      const bool right = hi - best.w > best.w - lo;
      const double w = right ? best.w + 0.3819660112501051 * (hi - best.w)
                             : best.w - 0.3819660112501051 * (best.w - lo);
      const double e = excess(w);
      if (e > best.e) {
        (right ? lo : hi) = best.w;
        best = {w, e};
      } else {
        (right ? hi : lo) = w;
      }
    }
    // Newton steps on E'(ω) = 0 inside the golden bracket, each kept only
    // where E does not fall.
    using D1 = dual::Dual<double, 1>;
    using D2 = dual::Dual<D1, 1>;
    for (int k = 0; k < kNewton; ++k) {
      const D2 x(D1(best.w, {1.0}), {D1(1.0)});
      const D2 e = size * dual::cos(x - phi) - c * lode_factor(dual::cos(3.0 * x), k2);
      const double d1 = e.v.d[0], d2 = e.d[0].d[0];
      if (!(d2 < 0.0)) break;
      const double w = best.w - d1 / d2;
      if (!(w >= lo && w <= hi) || w == best.w) break;
      const double ew = excess(w);
      if (!(ew >= best.e)) break;
      best = {w, ew};
    }
    return best;
  };
  struct Point {
    double dl, f, rho, w;
  };
  auto at = [&](double dl) {
    const double c = 2.0 * mu * dl;
    const Best best = largest(c * g);
    Point pt;
    pt.dl = dl;
    pt.w = best.w;
    pt.rho = std::max(0.0, best.e) / (1.0 + c * a / (sc * sc));
    const double p = d.mean - 3.0 * bulk * b * dl / sc;
    pt.f = a * pt.rho * pt.rho / (2.0 * sc * sc) + g * lode_at(best.w) * pt.rho + 3.0 * b * p / sc - 1.0;
    return pt;
  };
  const double scale = closest_point::stress_scale(trial, sc);
  auto answer = [&](const Point& pt) {
    closest_point::Answer ans;
    const double cw = std::cos(pt.w - phi), sw = planar ? std::sin(pt.w - phi) : 0.0;
    const double p = d.mean - 3.0 * bulk * b * pt.dl / sc;
    for (std::size_t i = 0; i < 6; ++i) ans.stress[i] = pt.rho * (cw * e1[i] - sw * e2[i]);
    for (std::size_t i = 0; i < 3; ++i) ans.stress[i] += p;
    // At ρ = 0 the answer is the apex, a vertex of the surface.
    ans.smooth = pt.rho > 0.0;
    closest_point::Problem& pb = ans.problem;
    pb = closest_point::scaled_problem(trial, 0.0, scale, mu);
    for (std::size_t i = 0; i < 6; ++i) ans.x[i] = ans.stress[i] / scale;
    ans.x[6] = pt.dl / pb.lscale;
    return ans;
  };
  Point lo = at(0.0);
  if (!(lo.f > 0.0)) return std::nullopt;
  Point hi = at(size / (2.0 * mu * g * lode_factor(-1.0, k2)));
  if (!(hi.f < 0.0)) {
    // ρ reaches 0 before the criterion does: the trial lies in the apex's
    // normal cone (to rounding), and the apex is the answer.
    if (!(b > 0.0)) return std::nullopt;
    closest_point::Answer ans;
    for (std::size_t i = 0; i < 3; ++i) ans.stress[i] = sc / (3.0 * b);
    ans.smooth = false;
    return ans;
  }
  // Regula falsi with the Illinois weighting, bisection where the weighted
  // point is not strictly inside.
  constexpr int kUpdates = 200;
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  double flo = lo.f, fhi = hi.f;
  int side = 0;
  for (int k = 0; k < kUpdates; ++k) {
    if (hi.dl - lo.dl <= 4.0 * kEps * hi.dl) break;
    double x = (flo * hi.dl - fhi * lo.dl) / (flo - fhi);
    if (!(x > lo.dl && x < hi.dl)) x = 0.5 * (lo.dl + hi.dl);
    const Point mid = at(x);
    if (mid.f == 0.0) return answer(mid);
    if (mid.f > 0.0) {
      lo = mid;
      flo = mid.f;
      if (side == 1) fhi *= 0.5;
      side = 1;
    } else {
      hi = mid;
      fhi = mid.f;
      if (side == -1) flo *= 0.5;
      side = -1;
    }
    if (std::fabs(mid.f) <= 1e-15) return answer(mid);
  }
  const Point& best = std::fabs(lo.f) <= std::fabs(hi.f) ? lo : hi;
  if (!(std::fabs(best.f) <= 1e-12)) return std::nullopt;
  return answer(best);
}

// The apex where the trial returns there; else the reduced return, then
// the return in the multiplier alone, and where neither finds an answer
// the cutting-plane return, then the closest point from there.
Result<closest_point::Answer> solve(const Vec6& trial, const LawState& state, const MaterialPoint& m) {
  const Law law(m);
  if (std::optional<closest_point::Answer> corner = law.point(trial)) return *corner;
  if (std::optional<closest_point::Answer> reduced = reduced_return(trial, m)) return *reduced;
  if (std::optional<closest_point::Answer> polar = polar_return(trial, m)) return *polar;
  const Vec6 start = cutting_plane::run(
      trial, m, [&](const auto& s) { return criterion(s, m); }, [](const auto&, auto&) {},
      [](double, const auto&) {}, [] {});
  return closest_point::solve(trial, state.stress, 0.0, start, 0.0, m, law, kNotConverged);
}

Result<LawUpdate> return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double) {
  const double f = ROR_TRY(yield_function(trial, m));
  if (f <= 0.0) return elastic_update(trial, state);
  LawUpdate u = elastic_update(trial, state);
  u.count = 0;
  u.internals = {};
  closest_point::finish(ROR_TRY(solve(trial, state, m)), trial, state, m, u);
  return u;
}

// The derivative of the return at the trial stress of the step.
Result<Tangent6> tangent(const Vec6& trial, const LawState& state, const MaterialPoint& m) {
  if (ROR_TRY(yield_function(trial, m)) <= 0.0) return elastic_tangent(m);
  const closest_point::Answer a = ROR_TRY(solve(trial, state, m));
  return closest_point::tangent(a, m, Law(m), kSingular);
}

}  // namespace

}  // namespace ottosen

extern const ReturnMapLaw kOttosenLaw{PlasticLaw::Ottosen,           ottosen::kComponents, kDefaultOptionalComponents,
                                      {},
                                      {},
                                      false,
                                      TangentSource::ClosedForm, &ottosen::return_map, &ottosen::tangent,
                                      &ottosen::check_parameters,
    &point_run::integrate_points<point_run::Plain<&ottosen::return_map>>};

}  // namespace ror
