// The Gurson-Tvergaard-Needleman law of a porous metal,
//   Φ = (q/σ_y)² + 2·q₁·f*·cosh(1.5·q₂·σ_m/σ_y) − (1 + q₃·f*²),
// where the porosity f (the internal variable "porosity", started from the
// material's f_0) shrinks the surface and makes it pressure-sensitive, and
// beyond f_c the effective porosity f* accelerates towards 1/q₁
// (coalescence). The porosity grows with the volumetric plastic strain,
// bounded by f_f; nucleation is not modelled. Integrated by the
// closest-point return (closest_point.hpp), with the porosity growth one
// of its equations, from a cutting-plane prediction that updates the
// porosity at every cut; the return's exact derivative is the law's
// tangent.
#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

#include "core/format.hpp"
#include "models/plasticity/closest_point.hpp"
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

}  // namespace

Result<double> yield_function(const Vec6& s, const MaterialPoint& m, double porosity) {
  ROR_TRY(require_positive(PlasticLaw::Gurson, "sigma_y", m.get(2)));
  return criterion(s, m, porosity);
}

namespace {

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

constexpr std::string_view kNotConverged =
    "plasticity (gurson): the closest-point return did not converge — the strain increment may be too large, or the "
    "porosity too close to f_f";
constexpr std::string_view kSingular =
    "plasticity (gurson): the closest-point equations are singular at the returned stress — no tangent there";

// The law as the closest-point return sees it: porous, its porosity
// bounded by f_f, its stresses measured by sigma_y.
struct Law {
  explicit Law(const MaterialPoint& point) : m(point), f_max(point.get(8)), strength(point.get(2)) {}
  const MaterialPoint& m;
  bool porous = true;
  bool distance_scaled = false;
  double f_max = 0.0;
  double strength = 1.0;

  template <class T>
  T criterion(const std::array<T, 6>& s, const T& f) const {
    return gurson::criterion(s, m, f);
  }
  template <class T>
  void adjust(const std::array<T, 6>& s, const T& f, std::array<T, 6>& n) const {
    exact_trace(m, f, s, n);
  }
  std::optional<closest_point::Answer> point(const Vec6&) const { return std::nullopt; }
  // At f_f the effective porosity may reach 1/q₁, where (with q₃ ≥ q₁²)
  // no stress but the origin is admissible: the material has failed and
  // carries nothing.
  std::optional<closest_point::Answer> collapsed() const {
    if (!(gurson::criterion(Vec6{}, m, f_max) >= -1e-12)) return std::nullopt;
    closest_point::Answer a;
    a.porosity = f_max;
    a.smooth = false;
    return a;
  }
};

// The cutting-plane return (the porosity updated at every cut), then the
// closest point from there.
Result<closest_point::Answer> solve(const Vec6& trial, const LawState& state, const MaterialPoint& m) {
  const double ff = m.get(8);
  const double f0 = state.internals.empty() ? 0.0 : state.internals[0];
  double f = f0, before = f0, trace = 0.0;
  const Vec6 start = cutting_plane::run(
      trial, m, [&](const auto& s) { return criterion(s, m, dual::lift<std::remove_cvref_t<decltype(s[0])>>(f)); },
      [&](const auto& s, auto& n) { trace = exact_trace(m, f, s, n); },
      [&](double dl, const auto&) {
        before = f;
        f = std::clamp(f + (1.0 - f) * dl * trace, 0.0, ff);
      },
      [&] { f = before; });
  return closest_point::solve(trial, state.stress, f0, start, f, m, Law(m), kNotConverged);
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
  const closest_point::Answer a = ROR_TRY(solve(trial, state, m));
  closest_point::finish(a, trial, state, m, u);
  u.internals[0] = a.porosity;
  return u;
}

// The derivative of the return at the trial stress of the step.
Result<Tangent6> tangent(const Vec6& trial, const LawState& state, const MaterialPoint& m) {
  if (!ROR_TRY(plastic(trial, state, m))) return elastic_tangent(m);
  const closest_point::Answer a = ROR_TRY(solve(trial, state, m));
  return closest_point::tangent(a, m, Law(m), kSingular);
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
