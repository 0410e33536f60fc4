// The Gurson-Tvergaard-Needleman law of a porous metal,
//   Φ = (q/σ_y)² + 2·q₁·f*·cosh(1.5·q₂·σ_m/σ_y) − (1 + q₃·f*²),
// where the porosity f (the internal variable "porosity", started from the
// material's f_0) shrinks the surface and makes it pressure-sensitive, and
// beyond f_c the effective porosity f* accelerates towards 1/q₁
// (coalescence). The porosity grows with the volumetric plastic strain,
// bounded by f_f; nucleation is not modelled. Integrated by the
// cutting-plane return with the porosity updated at every cut.
#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "models/plasticity/cutting_plane.hpp"
#include "models/plasticity/law.hpp"
#include "models/plasticity/point_run.hpp"

namespace ror {

namespace gurson {

namespace {

// The effective porosity f*: f up to f_c, then accelerated towards 1/q₁.
double effective_porosity(const MaterialPoint& m, double f) {
  const double q1 = m.get(3), fc = m.get(7), ff = m.get(8);
  if (f <= fc) return f;
  return std::min(fc + (f - fc) * (1.0 / q1 - fc) / std::max(ff - fc, 1e-12), 1.0 / q1);
}

// The argument 1.5·q₂·σ_m/σ_y of cosh, clamped so that cosh never
// overflows; `clamped` tells whether the clamp acted.
double hyperbolic_argument(const MaterialPoint& m, const Vec6& s, bool* clamped = nullptr) {
  const double a = 1.5 * m.get(4) * ((s[0] + s[1] + s[2]) / 3.0) / m.get(2);
  if (clamped) *clamped = !(a >= -500.0 && a <= 500.0);
  return std::min(std::max(a, -500.0), 500.0);
}

}  // namespace

Result<double> yield_function(const Vec6& s, const MaterialPoint& m, double porosity) {
  const double sy = m.get(2);
  ROR_TRY(require_positive(PlasticLaw::Gurson, "sigma_y", sy));
  const double q1 = m.get(3), q3 = m.get(5);
  const double fs = effective_porosity(m, porosity);
  const double q = deviator(s).q();
  return (q / sy) * (q / sy) + 2.0 * q1 * fs * std::cosh(hyperbolic_argument(m, s)) - (1.0 + q3 * fs * fs);
}

namespace {

// The normal's volumetric part in closed form: tr n = ∂Φ/∂σ_m =
// 3·q₁·q₂·f*·sinh(a)/σ_y (0 where the clamp holds a), with the difference
// normal's deviatoric part kept. At zero porosity the flow is then exactly
// deviatoric and the porosity stays 0. Returns the trace, which the
// porosity update uses as is (the sum of the shifted entries carries
// rounding, and the cosh term would amplify even that).
double exact_trace(const MaterialPoint& m, double f, const Vec6& s, Vec6& n) {
  bool clamped = false;
  const double a = hyperbolic_argument(m, s, &clamped);
  const double trace = clamped ? 0.0 : 3.0 * m.get(3) * m.get(4) * effective_porosity(m, f) * std::sinh(a) / m.get(2);
  const double shift = (trace - (n[0] + n[1] + n[2])) / 3.0;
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
    "plasticity (gurson): the return mapping did not converge in 100 iterations — the strain increment may be too "
    "large, or the porosity too close to f_f"};

Result<LawUpdate> return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double) {
  const double sy = m.get(2);
  double f = state.internals.empty() ? 0.0 : state.internals[0];
  LawUpdate u = elastic_update(trial, state);
  u.internals = {};
  u.count = 1;
  u.internals[0] = f;
  const double phi = ROR_TRY(yield_function(trial, m, f));
  if (phi <= 0.0) return u;
  // An empty clamp range would leave the porosity undefined after the
  // first cut.
  const double ff = m.get(8);
  if (!(ff >= 0.0))
    return fail("plasticity (gurson): f_f = {} must not be negative — it bounds the porosity", Num{ff});
  double before = f, trace = 0.0;
  const double h = 1e-6 * sy;
  ROR_TRY(cutting_plane::run(
      trial, state, m, h, kMessages, [&](const Vec6& s) { return yield_function(s, m, f); },
      [&](const Vec6& s, Vec6& n) { trace = exact_trace(m, f, s, n); },
      [&](double dl, const Vec6&) {
        before = f;
        f = std::clamp(f + (1.0 - f) * dl * trace, 0.0, ff);
      },
      [&] { f = before; }, u));
  u.internals[0] = f;
  return u;
}

}  // namespace

}  // namespace gurson

extern const ReturnMapLaw kGursonLaw{PlasticLaw::Gurson,
                                     gurson::kComponents,
                                     kDefaultOptionalComponents,
                                     gurson::kInternals,
                                     gurson::kInitialSources,
                                     false,
                                     TangentSource::FiniteDifference,
                                     &gurson::return_map,
                                     nullptr,
                                     &gurson::check_parameters,
                                     &point_run::integrate_points<point_run::Plain<&gurson::return_map>>};

}  // namespace ror
