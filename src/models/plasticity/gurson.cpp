// The Gurson-Tvergaard-Needleman law of a porous metal,
//   Φ = (q/σ_y)² + 2·q₁·f*·cosh(1.5·q₂·σ_m/σ_y) − (1 + q₃·f*²),
// where the porosity f (the internal variable "porosity", started from the
// material's f_0) shrinks the surface and makes it pressure-sensitive, and
// beyond f_c the effective porosity f* accelerates towards 1/q₁
// (coalescence). The porosity grows with the volumetric plastic strain,
// bounded by f_f; nucleation is not modelled. Integrated by backward
// Euler, reduced to one scalar equation in the porosity (`solve`); the
// tangent is the exact derivative of the closest-point equations at the
// answer (closest_point.hpp, dual numbers). At zero porosity the law is
// von Mises' and takes its radial return.
#include <algorithm>
#include <limits>
#include <cmath>
#include <optional>
#include <type_traits>

#include "core/format.hpp"
#include "models/plasticity/closest_point.hpp"
#include "models/plasticity/law.hpp"
#include "models/plasticity/point_run.hpp"
#include "models/plasticity/von_mises.hpp"

namespace ror {

namespace gurson {

namespace {

// The functions below take numbers of any type (doubles, or dual numbers
// for the gradient and the return's tangent).

// The effective porosity f*: f up to f_c, then accelerated towards 1/q₁.
template <class T>
T effective_porosity(const MaterialPoint& m, const T& f) {
  const double q1 = m.get(3), fc = m.get(7), ff = m.get(8);
  if (dual::value_of(f) <= fc) return f;
  return dual::min(T(fc + (f - fc) * (1.0 / q1 - fc) / std::max(ff - fc, 1e-12)), T(1.0 / q1));
}

// The argument 1.5·q₂·σ_m/σ_y of cosh, its value clamped to ±500 so that
// cosh never overflows. Its derivatives are kept beyond the clamp, so the
// normal far out still points down the mean stress (a clamp that zeroed
// them would leave the returns no direction to go).
template <class T>
T hyperbolic_argument(const MaterialPoint& m, const std::array<T, 6>& s) {
  const T a = 1.5 * m.get(4) * ((s[0] + s[1] + s[2]) / 3.0) / m.get(2);
  return dual::clamp_value(a, -500.0, 500.0);
}

// Φ of a Voigt stress at a porosity; σ_y > 0 is the caller's to check.
template <class T, class F>
T criterion(const std::array<T, 6>& t, const MaterialPoint& m, const F& porosity) {
  const double sy = m.get(2), q1 = m.get(3), q3 = m.get(5);
  const T fs = dual::lift<T>(effective_porosity(m, porosity));
  const T mean = (t[0] + t[1] + t[2]) / 3.0;
  const T s0 = t[0] - mean, s1 = t[1] - mean, s2 = t[2] - mean;
  const T norm2 = s0 * s0 + s1 * s1 + s2 * s2 + 2.0 * (t[3] * t[3] + t[4] * t[4] + t[5] * t[5]);
  const T q = dual::sqrt_nonneg(1.5 * norm2);
  return (q / sy) * (q / sy) + 2.0 * q1 * fs * dual::cosh(hyperbolic_argument(m, t)) - (1.0 + q3 * fs * fs);
}

// The normal's volumetric part in closed form: tr n = ∂Φ/∂σ_m =
// 3·q₁·q₂·f*·sinh(a)/σ_y (a at its clamped value), with the gradient's
// deviatoric part kept. At zero porosity the flow is then exactly
// deviatoric and the porosity stays 0 (the gradient's own trace sums
// deviatoric entries, whose rounding would let it creep). Returns the
// trace, which the porosity update uses as is.
template <class T>
T exact_trace(const MaterialPoint& m, const T& f, const std::array<T, 6>& s, std::array<T, 6>& n) {
  const T a = hyperbolic_argument(m, s);
  const T trace = 3.0 * m.get(3) * m.get(4) * effective_porosity(m, f) * dual::sinh(a) / m.get(2);
  const T shift = (trace - (n[0] + n[1] + n[2])) / 3.0;
  for (std::size_t i = 0; i < 3; ++i) n[i] += shift;
  return trace;
}

constexpr std::string_view kComponents[] = {"E", "nu", "sigma_y", "q_1", "q_2", "q_3", "f_0", "f_c", "f_f"};
constexpr std::string_view kInternals[] = {"porosity"};
constexpr std::string_view kInitialSources[] = {"f_0"};

// q_1 > 0 (f* tends to 1/q_1), q_2, q_3 ≥ 0, and the porosities in the
// order their meaning asks: 0 ≤ f_0 < f_c < f_f < 1 (coalescence starts
// above the initial porosity, failure after it, and a porosity is a
// volume fraction).
Status check_parameters(const MaterialPoint& m) {
  constexpr PlasticLaw law = PlasticLaw::Gurson;
  ROR_TRY(require_positive(law, "sigma_y", m.get(2)));
  ROR_TRY(require_positive(law, "q_1", m.get(3)));
  ROR_TRY(require_non_negative(law, "q_2", m.get(4)));
  ROR_TRY(require_non_negative(law, "q_3", m.get(5)));
  ROR_TRY(require_in(law, "f_0", m.get(6), 0.0, 1.0, false));
  ROR_TRY(require_non_negative(law, "f_c", m.get(7)));
  ROR_TRY(require_non_negative(law, "f_f", m.get(8)));
  ROR_TRY(require_in(law, "f_f", m.get(8), 0.0, 1.0, false));
  const double f0 = m.get(6), fc = m.get(7), ff = m.get(8);
  if (!(f0 < fc && fc < ff))
    return fail("plasticity (gurson): f_c = {} must lie in (f_0, f_f) = ({}, {}) — coalescence starts above the "
                "initial porosity and before failure",
                Num{fc}, Num{f0}, Num{ff});
  return {};
}

constexpr std::string_view kSingular =
    "plasticity (gurson): the closest-point equations are singular at the returned stress — no tangent there";

// The law as the closest-point equations (closest_point.hpp) see it, for
// the tangent: porous, its criterion not scaled to a distance.
struct Law {
  explicit Law(const MaterialPoint& point) : m(point) {}
  const MaterialPoint& m;
  bool porous = true;
  bool distance_scaled = false;

  template <class T>
  T criterion(const std::array<T, 6>& s, const T& f) const {
    return gurson::criterion(s, m, f);
  }
  template <class T>
  void adjust(const std::array<T, 6>& s, const T& f, std::array<T, 6>& n) const {
    exact_trace(m, f, s, n);
  }
};

// The reduced return. With isotropic elasticity the backward-Euler
// equations σ = σᵗ − Δλ·C:n(σ, f), Φ(σ, f) = 0, f = f_n + (1 − f)·v
// (v = tr Δεᵖ) split into their invariants: the deviatoric flow scales
// the trial deviator, s = (q/qᵗ)·sᵗ, and the volumetric flow moves the mean
// stress, p = pᵗ − K·v. Taken as a function of the porosity, the porosity
// equation gives v = (f − f_n)/(1 − f), hence p, exactly (f keeps its full
// relative precision even where compaction takes it to 1e-37, as under
// strong hydrostatic compression, where f·cosh must stay of order one);
// Φ = 0 gives q = σ_y·√R, R = 1 + q₃f*² − 2q₁f*·cosh a; and normality
// leaves one scalar equation, the flow's two parts in the normal's ratio:
//
//   g = v·∂Φ/∂q − Δε_q·∂Φ/∂p = 0,   Δε_q = (qᵗ − q)/(3μ),
//   ∂Φ/∂q = 2q/σ_y²,  ∂Φ/∂p = 3q₁q₂f*·sinh(a)/σ_y = tr n.
//
// Δλ ≥ 0 asks v to share the sign of p, so v runs from 0 (f = f_n, p = pᵗ,
// where g = −Δε_q·∂Φ/∂p has the sign of −pᵗ for a trial outside) to
// pᵗ/K (p = 0, where g = v·∂Φ/∂q has the sign of pᵗ): g changes sign over
// the range, and a root found there is a state of the equations with
// Δλ ≥ 0 (a root with q > qᵗ would need g's two terms of one sign). Where
// the range reaches past f_f the porosity is held at f_f if g has not
// changed sign by then (growth passes f_f): the unknown is then p, from pᵗ
// down to 0, with v = (pᵗ − p)/K; at f_f a collapsed surface (no stress
// but 0 admissible) answers zero stress. A trial with no deviator
// (qᵗ = 0) keeps none: its equation is R = 0 (q = 0 on the surface).
//
// Each root is found by Newton's method on g in f (growth), ln f
// (compaction) or p (the porosity held), from a first-order estimate
// where the trial is near the surface, kept inside the bracket and
// replaced by bisection where its step leaves it or stops shrinking.
struct Constants {
  explicit Constants(const MaterialPoint& m)
      : sy(m.get(2)), q1(m.get(3)), q2(m.get(4)), q3(m.get(5)), fc(m.get(7)), ff(m.get(8)), mu(m.mu),
        bulk(m.lambda + 2.0 * m.mu / 3.0), c(1.5 * m.get(4) / m.get(2)),
        slope((1.0 / m.get(3) - m.get(7)) / std::max(m.get(8) - m.get(7), 1e-12)) {}
  double sy, q1, q2, q3, fc, ff, mu, bulk, c, slope;
};

// The values of the reduced equation at one porosity and mean stress, and
// their derivatives along the unknown (df, dp, dv given by the caller).
struct Reduced {
  double f = 0.0, p = 0.0, v = 0.0, q = 0.0, dphi_dp = 0.0, r = 0.0;
  double g = 0.0, dg = 0.0;
};

struct Trial {
  Deviator dev;
  double qt = 0.0;
  double f_n = 0.0;
  // The deviator no larger than the mean stress (a hydrostatic or nearly
  // hydrostatic trial, its deviator possibly only the rounding of the
  // trial's normal entries): q is taken from normality rather than from
  // Φ = 0, see `reduced`.
  bool hydrostatic = false;
};

inline Reduced reduced(const Constants& k, const Trial& tr, double f, double df, double p, double dp, double v,
                       double dv) {
  Reduced e;
  e.f = f;
  e.p = p;
  e.v = v;
  const bool accelerated = f > k.fc;
  const double fs = accelerated ? std::min(k.fc + (f - k.fc) * k.slope, 1.0 / k.q1) : f;
  const double dfs = accelerated ? (fs < 1.0 / k.q1 ? k.slope * df : 0.0) : df;
  // The argument of cosh clamped as the criterion clamps it, its
  // derivative kept beyond the clamp (as the criterion's).
  const double a = std::clamp(k.c * p, -500.0, 500.0), da = k.c * dp;
  // cosh and sinh from one exponential, but near 0, where e − 1/e would
  // lose sinh's digits.
  double ch, sh;
  if (std::fabs(a) < 0.5) {
    ch = std::cosh(a);
    sh = std::sinh(a);
  } else {
    const double ea = std::exp(a), inv = 1.0 / ea;
    ch = 0.5 * (ea + inv);
    sh = 0.5 * (ea - inv);
  }
  e.r = 1.0 + k.q3 * fs * fs - 2.0 * k.q1 * fs * ch;
  const double dr = 2.0 * k.q3 * fs * dfs - 2.0 * k.q1 * (dfs * ch + fs * sh * da);
  e.dphi_dp = 2.0 * k.q1 * k.c * fs * sh;
  const double dP = 2.0 * k.q1 * k.c * (dfs * sh + fs * ch * da);
  if (tr.qt == 0.0) {
    e.g = e.r;
    e.dg = dr;
    return e;
  }
  if (tr.hydrostatic) {
    // One equation in the mean stress (through f): normality gives the
    // equivalent stress, q = qᵗ/(1 + 6μΔλ/σ_y²) with Δλ = v/∂Φ/∂p, written
    // qᵗ·σ_y²·∂Φ/∂p/(σ_y²·∂Φ/∂p + 6μv) (both terms share p's sign), and
    // g = R − (q/σ_y)² is Φ = 0. As qᵗ → 0 it tends to R, the hydrostatic
    // equation, smoothly: a root of g in ∂Φ/∂q's form there lies within
    // R ∈ [0, (qᵗ/σ_y)²], a window narrower than the doubles near it when
    // the deviator is only rounding.
    const double a_term = k.sy * k.sy * e.dphi_dp, b_term = 6.0 * k.mu * v;
    const double da_term = k.sy * k.sy * dP, db_term = 6.0 * k.mu * dv;
    const double den = a_term + b_term;
    double dq = 0.0;
    if (den != 0.0) {
      e.q = tr.qt * a_term / den;
      dq = tr.qt * (da_term * b_term - a_term * db_term) / (den * den);
    } else {
      e.q = tr.qt;
    }
    const double isy2 = 1.0 / (k.sy * k.sy);
    e.g = e.r - e.q * e.q * isy2;
    e.dg = dr - 2.0 * e.q * dq * isy2;
    return e;
  }
  double dq = 0.0;
  if (e.r > 0.0) {
    const double root = std::sqrt(e.r);
    e.q = k.sy * root;
    dq = k.sy * dr / (2.0 * root);
  }
  const double isy2 = 1.0 / (k.sy * k.sy), i3mu = 1.0 / (3.0 * k.mu);
  e.g = 2.0 * v * e.q * isy2 - (tr.qt - e.q) * i3mu * e.dphi_dp;
  e.dg = 2.0 * (dv * e.q + v * dq) * isy2 + dq * i3mu * e.dphi_dp - (tr.qt - e.q) * i3mu * dP;
  return e;
}

// The reduced equation with the porosity free, at t = ln f.
inline Reduced free_at(const Constants& k, const Trial& tr, double t) {
  const double f = std::exp(t);
  const double v = (f - tr.f_n) / (1.0 - f);
  const double dv = f * (1.0 - tr.f_n) / ((1.0 - f) * (1.0 - f));
  return reduced(k, tr, f, f, tr.dev.mean - k.bulk * v, -k.bulk * dv, v, dv);
}

// The reduced equation with the porosity free, at f itself (growth, where
// f stays within [f_n, f_f] and needs no logarithm).
inline Reduced growth_at(const Constants& k, const Trial& tr, double f) {
  const double v = (f - tr.f_n) / (1.0 - f);
  const double dv = (1.0 - tr.f_n) / ((1.0 - f) * (1.0 - f));
  return reduced(k, tr, f, 1.0, tr.dev.mean - k.bulk * v, -k.bulk * dv, v, dv);
}

// The reduced equation with the porosity held at f_f, at the mean stress p.
inline Reduced held_at(const Constants& k, const Trial& tr, double p) {
  return reduced(k, tr, k.ff, 0.0, p, 1.0, (tr.dev.mean - p) / k.bulk, -1.0 / k.bulk);
}

// Bisection steps and Newton updates of one root: enough to close a
// bracket from ln(1e-300) to ln f_f to the resolution of doubles.
inline constexpr int kRootUpdates = 200;
inline constexpr double kEps = std::numeric_limits<double>::epsilon();

// The root of g in the bracket [lo, hi] (either order), where g takes the
// signs of g_lo and g_hi (values, or where the equations give the sign,
// only the sign), from x inside it (its evaluation `at`); none where g
// keeps one sign. Steps are measured against max(floor, |x|): 1 for ln f
// and the mean stress; 0 for the porosity itself where it may be tiny (a
// growth from a porosity that compaction took to 1e-47).
template <class Eval>
std::optional<Reduced> root(const Eval& eval, double lo, double g_lo, double hi, double g_hi, double x, Reduced at,
                            double floor = 1.0) {
  if (g_lo == 0.0) return eval(lo);
  if (g_hi == 0.0) return eval(hi);
  if ((g_lo > 0.0) == (g_hi > 0.0)) return std::nullopt;
  const bool lo_positive = g_lo > 0.0;
  double a = lo, b = hi;  // g(a) has g_lo's sign, g(b) the other
  double step_before = std::fabs(hi - lo);
  for (int k = 0; k < kRootUpdates; ++k) {
    if (at.g == 0.0) return at;
    if ((at.g > 0.0) == lo_positive) a = x;
    else b = x;
    const double l = std::min(a, b), h = std::max(a, b);
    double next = x - at.g / at.dg;
    const bool newton = next > l && next < h && std::fabs(next - x) <= 0.5 * step_before;
    if (!newton) next = 0.5 * (l + h);
    const double step = std::fabs(next - x), size = std::max(floor, std::fabs(x));
    // Converged: a Newton step at the resolution of doubles, or one of
    // 1e-9 that is a thousandth of the step before (the quadratic phase)
    // after which the next step would be at that resolution. (That last
    // test is made, not presumed: near the vanishing porosity the whole
    // root lies within 1e-11 of the porosity, and a step of 1e-9 taken as
    // the end left the volumetric flow a thousand times short of the
    // normal's.)
    if (newton && step <= 4.0 * kEps * size) return eval(next);
    if (newton && step <= 1e-9 * size && step <= 1e-3 * step_before) {
      const Reduced en = eval(next);
      if (en.g == 0.0 || std::fabs(en.g / en.dg) <= 4.0 * kEps * std::max(floor, std::fabs(next))) return en;
      step_before = step;
      x = next;
      at = en;
      continue;
    }
    if (h - l <= 4.0 * kEps * size) {
      const Reduced ea = eval(a), eb = eval(b);
      return std::fabs(ea.g) <= std::fabs(eb.g) ? ea : eb;
    }
    step_before = step;
    x = next;
    at = eval(x);
  }
  return std::nullopt;
}

// A first estimate of the root inside (lo, hi), f or (`logarithmic`) ln f,
// or `fallback`: the radial return at the trial's porosity and mean
// stress, and the volumetric flow in the normal's ratio to its deviatoric
// flow.
inline double estimate(const Constants& k, const Trial& tr, double lo, double hi, double fallback,
                       bool logarithmic) {
  const Reduced at = reduced(k, tr, tr.f_n, 0.0, tr.dev.mean, 0.0, 0.0, 0.0);
  // Only for a trial near the surface (q within 4 times the radius): far
  // out the first-order ratio overshoots and Newton from the bracket's
  // end does better.
  if (!(at.q > 0.0) || tr.qt > 4.0 * at.q) return fallback;
  const double eq = (tr.qt - at.q) / (3.0 * k.mu);
  const double v = eq * at.dphi_dp * k.sy * k.sy / (2.0 * at.q);
  if (!(v > -1.0)) return fallback;
  const double f = (tr.f_n + v) / (1.0 + v);
  if (!(f > 0.0)) return fallback;
  const double t = logarithmic ? std::log(f) : f;
  return t > std::min(lo, hi) && t < std::max(lo, hi) ? t : fallback;
}

// Φ of zero stress at the porosity f: 2q₁f* − 1 − q₃f*² (cosh 0 = 1), the
// criterion's own value there.
inline double at_origin(const Constants& k, double f) {
  const double fs = f > k.fc ? std::min(k.fc + (f - k.fc) * k.slope, 1.0 / k.q1) : f;
  return 2.0 * k.q1 * fs - (1.0 + k.q3 * fs * fs);
}

// The smallest porosity a compaction bracket reaches down to.
inline constexpr double kTiny = 1e-300;

// The porosity the step would reach if the stress fell to 0 (the whole
// trial's volumetric strain plastic), or 1 past any bound.
inline double porosity_at_zero_stress(const Trial& tr, const Constants& k) {
  const double v = tr.dev.mean / k.bulk;
  return v > -1.0 ? (tr.f_n + v) / (1.0 + v) : 0.0;
}

constexpr std::string_view kNoRoot =
    "plasticity (gurson): no stress satisfies the backward-Euler equations of the step (the flow's volumetric and "
    "deviatoric parts found no ratio of the yield normal's) — the strain increment may be too large";

// Where q_3 < q_1² the surface vanishes before f_f: the origin leaves it
// (Φ(0) = 2q_1f* − 1 − q_3f*² turns positive, and with it Φ of every
// stress) once f* reaches 1/(q_1 + √(q_1² − q_3)), the smaller root of
// q_3f*² − 2q_1f* + 1 (below 1/q_1, f*'s value at f_f). The porosity there,
// or none where q_3 ≥ q_1² (a surface that shrinks to a point at f_f).
std::optional<double> vanishing_porosity(const Constants& k) {
  if (!(k.q3 < k.q1 * k.q1)) return std::nullopt;
  const double fs = 1.0 / (k.q1 + std::sqrt(k.q1 * k.q1 - k.q3));
  return fs <= k.fc ? fs : k.fc + (fs - k.fc) / k.slope;
}

// The refusal of a step whose porosity reaches the vanishing surface.
// The point's own strain path cannot pass it, whatever the step; a load
// loop's Newton iterate may reach it before the converged state of the
// step does, so smaller load steps can still go further.
Error vanishing(const Constants& k, double f_v, double f_n) {
  return fail(
      "plasticity (gurson): the porosity would pass {}, where the yield surface vanishes (q_3 = {} < q_1² = {}: "
      "past f* = 1/(q_1 + √(q_1² − q_3)) = {}, no stress is admissible; previous porosity {}) — the material "
      "point fails there, and no step of its strain passes it (in a load loop, a Newton iterate may reach it "
      "before the converged state does: smaller load steps can go further); q_3 = q_1² keeps a surface up to f_f",
      Num{f_v}, Num{k.q3}, Num{k.q1 * k.q1}, Num{1.0 / (k.q1 + std::sqrt(k.q1 * k.q1 - k.q3))}, Num{f_n});
}

// The refusal of a step that finds no stress: named as the vanishing
// surface where the step's porosity would reach it (growth up to the
// porosity at zero stress, or a previous porosity already there); the
// plain no-root message otherwise.
Error no_stress(const Constants& k, const Trial& tr) {
  const std::optional<double> f_v = vanishing_porosity(k);
  const double reach = tr.dev.mean > 0.0 ? std::max(tr.f_n, porosity_at_zero_stress(tr, k)) : tr.f_n;
  if (f_v && reach >= *f_v) return vanishing(k, *f_v, tr.f_n);
  return Error::message(std::string(kNoRoot));
}

// The answer of a plastic step: stress, porosity and the scaled unknowns
// of the closest-point equations (for the tangent); none where compaction
// closes the voids.
Result<std::optional<closest_point::Answer>> solve(const Vec6& trial, double f_n, const MaterialPoint& m) {
  const Constants k(m);
  Trial tr;
  tr.dev = deviator(trial);
  tr.qt = tr.dev.q();
  tr.f_n = f_n;
  const double pt = tr.dev.mean;
  tr.hydrostatic = pt != 0.0 && k.q2 != 0.0 && tr.qt <= std::fabs(pt);
  // The ends of the bracket are evaluated, and Newton starts from the
  // trial's porosity, where the equation is the hydrostatic one.
  const bool evaluated = tr.qt == 0.0 || tr.hydrostatic;
  closest_point::Answer ans;
  closest_point::Problem& pb = ans.problem;
  pb = closest_point::scaled_problem(trial, f_n, closest_point::stress_scale(trial, k.sy), m.mu);

  std::optional<Reduced> e;
  auto free_eval = [&](double t) { return free_at(k, tr, t); };
  auto growth_eval = [&](double f) { return growth_at(k, tr, f); };
  auto held_eval = [&](double p) { return held_at(k, tr, p); };
  bool held = false;
  if (pt == 0.0 || k.q2 == 0.0) {
    // No volumetric flow: the porosity and the mean stress stay.
    e = reduced(k, tr, f_n, 0.0, pt, 0.0, 0.0, 0.0);
    if (!(e->r >= 0.0)) e.reset();
  } else if (pt > 0.0) {
    // Growth: f from f_n up to the porosity at p = 0, or to f_f.
    const double f_end = porosity_at_zero_stress(tr, k);
    if (f_n < k.ff) {
      const double f_top = std::min(f_end, k.ff);
      // At p = 0 (f_end) the flow is deviatoric and g = v·∂Φ/∂q ≥ 0; at
      // f_f it is evaluated.
      const double g_end = f_end <= k.ff && !evaluated ? 1.0 : growth_eval(f_top).g;
      if (f_end <= k.ff || g_end >= 0.0) {
        // At f_n, g = −Δε_q·∂Φ/∂p < 0 (a trial outside, p > 0).
        const double g0 = !evaluated ? -1.0 : growth_eval(f_n).g;
        const double x = !evaluated ? estimate(k, tr, f_n, f_top, f_n, false) : f_n;
        e = root(growth_eval, f_n, g0, f_top, g_end, x, growth_eval(x), tr.hydrostatic ? 0.0 : 1.0);
      } else {
        held = true;
      }
    } else {
      held = true;
    }
    if (held) {
      // Growth passes f_f: the porosity held there. A surface collapsed at
      // f_f (the origin on it, q_3 = q_1²) admits zero stress only; one
      // that has vanished before f_f (q_3 < q_1²: Φ(0) > 0) admits none.
      const double phi_origin = at_origin(k, k.ff);
      if (phi_origin > 1e-12) return no_stress(k, tr);
      if (phi_origin >= -1e-12) {
        ans.porosity = k.ff;
        ans.smooth = false;
        return std::optional(ans);
      }
      const double p_f = f_n < k.ff ? pt - k.bulk * (k.ff - f_n) / (1.0 - k.ff) : pt;
      const Reduced at_f = held_eval(p_f);
      e = root(held_eval, p_f, at_f.g, 0.0, held_eval(0.0).g, p_f, at_f);
    }
  } else {
    // Compaction: f from f_n down to the porosity at p = 0, or towards 0
    // (never reached: the volumetric flow vanishes with f*).
    const double f_end = porosity_at_zero_stress(tr, k);
    const double t_end = std::log(std::max(f_end, kTiny));
    const double t0 = std::log(f_n);
    if (t_end < t0) {
      // At p = 0 g = v·∂Φ/∂q ≤ 0; at f = 1e-300, g ≈ −2·f_n·q/σ_y² < 0
      // unless f_n is below about 1e-80, where it is evaluated: a porosity
      // so small that even f = 1e-300 keeps its flow's trace above what
      // closing it needs has its root below the doubles, and the voids
      // close (the von Mises return, porosity 0).
      // At f_n, g = −Δε_q·∂Φ/∂p > 0 (a trial outside, p < 0).
      const double g_end = !evaluated && (f_end > kTiny || f_n > 1e-70) ? -1.0 : free_eval(t_end).g;
      const double g0 = !evaluated ? 1.0 : free_eval(t0).g;
      if ((g_end > 0.0) == (g0 > 0.0) && f_end < kTiny) return std::optional<closest_point::Answer>();
      const double x = !evaluated ? estimate(k, tr, t_end, t0, t0, true) : t0;
      e = root(free_eval, t0, g0, t_end, g_end, x, free_eval(x));
    } else {
      e = reduced(k, tr, f_n, 0.0, pt, 0.0, 0.0, 0.0);
    }
  }
  if (!e || !(e->r >= -1e-12)) return no_stress(k, tr);
  // The stress, and Δλ from the flow's deviatoric part (or, without one,
  // its volumetric part).
  const double ratio = tr.qt > 0.0 ? e->q / tr.qt : 0.0;
  for (std::size_t i = 0; i < 3; ++i) ans.stress[i] = e->p + ratio * tr.dev.s[i];
  for (std::size_t i = 3; i < 6; ++i) ans.stress[i] = ratio * trial[i];
  const double eq = (tr.qt - e->q) / (3.0 * k.mu);
  double dl = 0.0;
  if (tr.hydrostatic && e->dphi_dp != 0.0) dl = e->v / e->dphi_dp;
  else if (e->q > 0.0) dl = eq * k.sy * k.sy / (2.0 * e->q);
  else if (e->dphi_dp != 0.0) dl = e->v / e->dphi_dp;
  ans.porosity = e->f;
  // A surface that is the origin alone to the criterion's resolution
  // (Φ(0) ≥ −1e-12: just short of f_f with q_3 = q_1², where its radius
  // is below 1e-6·σ_y): the collapsed point, which no stress increment
  // leaves. Its stress is 0 (the stresses the equations give there are
  // rounding of that radius, whose σ_zz would change sign at random along
  // a plane-stress search), and its porosity the one the porosity
  // equation gives with the whole trial strain plastic (held at f_f where
  // it passes it), provided the origin is on the surface there too.
  if (at_origin(k, e->f) >= -1e-12) {
    // Where the surface vanishes before f_f (q_3 < q_1²), an origin on it
    // is the vanishing point itself: the step's porosity reaches f_v, as
    // when growth passes it, and is refused alike in every kinematics
    // (a plane-stress search would otherwise take zero stress there at
    // some step sizes and not at others).
    if (const std::optional<double> f_v = vanishing_porosity(k)) return vanishing(k, *f_v, tr.f_n);
    const double f_zero = std::min(porosity_at_zero_stress(tr, k), k.ff);
    const double phi_zero = f_zero >= 0.0 ? at_origin(k, f_zero) : -1.0;
    if (std::fabs(phi_zero) <= 1e-12) {
      ans.stress = {};
      ans.porosity = f_zero;
      ans.smooth = false;
    }
  }
  // No answer past the vanishing porosity, to rounding either.
  if (const std::optional<double> f_v = vanishing_porosity(k); f_v && ans.porosity > *f_v)
    return vanishing(k, *f_v, tr.f_n);
  pb.fixed = held;
  pb.bound = k.ff;
  for (std::size_t i = 0; i < 6; ++i) ans.x[i] = ans.stress[i] / pb.scale;
  ans.x[6] = dl / pb.lscale;
  ans.x[7] = ans.porosity;
  return std::optional(ans);
}

// The porosity of the previous state, refused outside [0, f_f], and past
// the porosity where the surface vanishes (q_3 < q_1²): no stress is
// admissible there, so no step from it has a state, whatever its size.
Result<double> previous_porosity(const LawState& state, const MaterialPoint& m) {
  const double f = state.internals.empty() ? m.get(6) : state.internals[0];
  if (!(f >= 0.0 && f <= m.get(8)))
    return fail("plasticity (gurson): the previous porosity = {} must lie in [0, f_f = {}]", Num{f}, Num{m.get(8)});
  const Constants k(m);
  if (const std::optional<double> f_v = vanishing_porosity(k); f_v && f > *f_v)
    return fail(
        "plasticity (gurson): the previous porosity = {} is past {}, where the yield surface vanishes (q_3 = {} < "
        "q_1² = {}: past f* = 1/(q_1 + √(q_1² − q_3)) = {}, no stress is admissible) — the material has failed "
        "there, and no step from it has a state",
        Num{f}, Num{*f_v}, Num{k.q3}, Num{k.q1 * k.q1}, Num{1.0 / (k.q1 + std::sqrt(k.q1 * k.q1 - k.q3))});
  return f;
}

// The law as the point runs see it. At zero porosity the surface is von
// Mises' cylinder and the flow deviatoric, so the porosity stays 0: the
// step is von Mises' radial return itself (its outputs bit for bit).
struct Gurson {
  struct Params {};
  static Result<Params> prepare(const MaterialPoint&) { return Params{}; }
  static Status map(const Params&, const Vec6& trial, const LawState& state, const MaterialPoint& m, double,
                    LawUpdate& u) {
    const double f = ROR_TRY(previous_porosity(state, m));
    if (f == 0.0) {
      ROR_TRY(von_mises::return_into(trial, state, m, 0.0, PlasticLaw::Gurson, u));
      u.internals = {};
      u.count = 1;
      u.collapsed = false;
      return {};
    }
    elastic_into(trial, state, u);
    u.internals = {};
    u.count = 1;
    u.internals[0] = f;
    if (!(criterion(trial, m, f) > 0.0)) return {};
    const std::optional<closest_point::Answer> a = ROR_TRY(solve(trial, f, m));
    if (!a) {
      ROR_TRY(von_mises::return_into(trial, state, m, 0.0, PlasticLaw::Gurson, u));
      u.internals = {};
      u.count = 1;
      u.collapsed = false;
      return {};
    }
    closest_point::finish(*a, trial, state, m, u);
    u.internals[0] = a->porosity;
    u.collapsed = !a->smooth;
    return {};
  }
};

// The derivative of the return at the trial stress of the step.
Result<Tangent6> tangent(const Vec6& trial, const LawState& state, const MaterialPoint& m) {
  const double f = ROR_TRY(previous_porosity(state, m));
  if (f == 0.0) return von_mises::tangent(trial, m, 0.0, state.p);
  if (!(criterion(trial, m, f) > 0.0)) return elastic_tangent(m);
  const std::optional<closest_point::Answer> a = ROR_TRY(solve(trial, f, m));
  if (!a) return von_mises::tangent(trial, m, 0.0, state.p);
  return closest_point::tangent(*a, m, Law(m), kSingular);
}

}  // namespace

}  // namespace gurson

extern const ReturnMapLaw kGursonLaw{PlasticLaw::Gurson,
                                     gurson::kComponents,
                                     kDefaultOptionalComponents,
                                     gurson::kInternals,
                                     gurson::kInitialSources,
                                     false,
                                     TangentSource::ClosedForm,
                                     &point_run::return_map<gurson::Gurson>,
                                     &gurson::tangent,
                                     &gurson::check_parameters,
                                     &point_run::integrate_points<gurson::Gurson>};

}  // namespace ror
