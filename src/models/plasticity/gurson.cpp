// The Gurson-Tvergaard-Needleman law of a porous metal,
//   Φ = (q/σ_y)² + 2·q₁·f*·cosh(1.5·q₂·σ_m/σ_y) − (1 + q₃·f*²),
// where the porosity f (the internal variable "porosity", started from the
// material's f_0) shrinks the surface and makes it pressure-sensitive, and
// beyond f_c the effective porosity f* accelerates towards 1/q₁
// (coalescence). The porosity grows with the volumetric plastic strain,
// bounded by f_f; nucleation is not modelled. Integrated by the
// cutting-plane return with the porosity updated at every cut, whose
// derivative is the law's tangent.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/format.hpp"
#include "models/plasticity/cutting_plane.hpp"
#include "models/plasticity/law.hpp"
#include "models/plasticity/point_run.hpp"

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

// The argument 1.5·q₂·σ_m/σ_y of cosh, clamped so that cosh never
// overflows; `clamped` tells whether the clamp acted.
template <class T>
T hyperbolic_argument(const MaterialPoint& m, const std::array<T, 6>& s, bool* clamped = nullptr) {
  const T a = 1.5 * m.get(4) * ((s[0] + s[1] + s[2]) / 3.0) / m.get(2);
  const double v = dual::value_of(a);
  if (clamped) *clamped = !(v >= -500.0 && v <= 500.0);
  return dual::clamp(a, -500.0, 500.0);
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

}  // namespace

Result<double> yield_function(const Vec6& s, const MaterialPoint& m, double porosity) {
  ROR_TRY(require_positive(PlasticLaw::Gurson, "sigma_y", m.get(2)));
  return criterion(s, m, porosity);
}

namespace {

// The normal's volumetric part in closed form: tr n = ∂Φ/∂σ_m =
// 3·q₁·q₂·f*·sinh(a)/σ_y (0 where the clamp holds a), with the gradient's
// deviatoric part kept. At zero porosity the flow is then exactly
// deviatoric and the porosity stays 0 (the gradient's own trace sums
// deviatoric entries, whose rounding would let it creep). Returns the
// trace, which the porosity update uses as is.
template <class T>
T exact_trace(const MaterialPoint& m, const T& f, const std::array<T, 6>& s, std::array<T, 6>& n) {
  bool clamped = false;
  const T a = hyperbolic_argument(m, s, &clamped);
  const T trace =
      clamped ? T(0.0) : T(3.0 * m.get(3) * m.get(4) * effective_porosity(m, f) * dual::sinh(a) / m.get(2));
  const T shift = (trace - (n[0] + n[1] + n[2])) / 3.0;
  for (std::size_t i = 0; i < 3; ++i) n[i] += shift;
  return trace;
}

constexpr std::string_view kComponents[] = {"E", "nu", "sigma_y", "q_1", "q_2", "q_3", "f_0", "f_c", "f_f"};
constexpr std::string_view kInternals[] = {"porosity"};
constexpr std::string_view kInitialSources[] = {"f_0"};

// q_1 > 0 (f* tends to 1/q_1), q_2, q_3 ≥ 0, an initial porosity in
// [0, 1) and non-negative critical and failure porosities.
Status check_parameters(const MaterialPoint& m) {
  constexpr PlasticLaw law = PlasticLaw::Gurson;
  ROR_TRY(require_positive(law, "sigma_y", m.get(2)));
  ROR_TRY(require_positive(law, "q_1", m.get(3)));
  ROR_TRY(require_non_negative(law, "q_2", m.get(4)));
  ROR_TRY(require_non_negative(law, "q_3", m.get(5)));
  ROR_TRY(require_in(law, "f_0", m.get(6), 0.0, 1.0, false));
  ROR_TRY(require_non_negative(law, "f_c", m.get(7)));
  ROR_TRY(require_non_negative(law, "f_f", m.get(8)));
  return {};
}

constexpr cutting_plane::Messages kMessages{
    "plasticity (gurson): the yield normal is degenerate — the porosity may have reached f_f, where the surface has "
    "collapsed",
    "plasticity (gurson): the return mapping did not converge in 600 iterations — the strain increment may be too "
    "large, or the porosity too close to f_f"};

// The cutting-plane return from a trial stress of any number type, the
// porosity updated at every cut; its final porosity in `porosity`.
template <class T>
Result<cutting_plane::Path<T>> solve(const std::array<T, 6>& trial, const LawState& state, const MaterialPoint& m,
                                     T& porosity) {
  const double ff = m.get(8);
  T f(state.internals.empty() ? 0.0 : state.internals[0]);
  T before = f, trace(0.0);
  Result<cutting_plane::Path<T>> path = cutting_plane::run(
      trial, state.plastic_strain, m, kMessages, [&](const auto& s) { return criterion(s, m, f); },
      [&](const auto& s, auto& n) { trace = exact_trace(m, f, s, n); },
      [&](const T& dl, const auto&) {
        before = f;
        f = dual::clamp(T(f + (1.0 - f) * dl * trace), 0.0, ff);
      },
      [&] { f = before; });
  porosity = f;
  return path;
}

// The elastic answer, or a refusal of the parameters the return needs.
Result<bool> plastic(const Vec6& trial, const LawState& state, const MaterialPoint& m) {
  const double f = state.internals.empty() ? 0.0 : state.internals[0];
  const double phi = ROR_TRY(yield_function(trial, m, f));
  if (phi <= 0.0) return false;
  // An empty clamp range would leave the porosity undefined after the
  // first cut.
  const double ff = m.get(8);
  if (!(ff >= 0.0))
    return fail("plasticity (gurson): f_f = {} must not be negative — it bounds the porosity", Num{ff});
  return true;
}

Result<LawUpdate> return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double) {
  const double f = state.internals.empty() ? 0.0 : state.internals[0];
  LawUpdate u = elastic_update(trial, state);
  u.internals = {};
  u.count = 1;
  u.internals[0] = f;
  if (!ROR_TRY(plastic(trial, state, m))) return u;
  double porosity = f;
  cutting_plane::finish(ROR_TRY(solve(trial, state, m, porosity)), state, u);
  u.internals[0] = porosity;
  return u;
}

// The derivative of the return at the trial stress of the step.
Result<Tangent6> tangent(const Vec6& trial, const LawState& state, const MaterialPoint& m) {
  if (!ROR_TRY(plastic(trial, state, m))) return elastic_tangent(m);
  return cutting_plane::tangent(trial, m, [&](const auto& t) {
    std::remove_cvref_t<decltype(t[0])> porosity(0.0);
    return solve(t, state, m, porosity);
  });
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
                                     &gurson::return_map,
                                     &gurson::tangent,
                                     &gurson::check_parameters,
                                     &point_run::integrate_points<point_run::Plain<&gurson::return_map>>};

}  // namespace ror
