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

#include "format.hpp"
#include "models/plasticity/cutting_plane.hpp"
#include "models/plasticity/law.hpp"

namespace ror {

namespace gurson {

Result<double> yield_function(const Vec6& s, const MaterialPoint& m, double porosity) {
  const double sy = m.get(2);
  ROR_TRY(require_positive(PlasticLaw::Gurson, "sigma_y", sy));
  const double q1 = m.get(3), q2 = m.get(4), q3 = m.get(5), fc = m.get(7), ff = m.get(8);
  double fs = porosity;
  if (porosity > fc) fs = std::min(fc + (porosity - fc) * (1.0 / q1 - fc) / std::max(ff - fc, 1e-12), 1.0 / q1);
  const double q = deviator(s).q();
  const double mean = (s[0] + s[1] + s[2]) / 3.0;
  // Clamped so that cosh never overflows.
  const double arg = std::min(std::max(1.5 * q2 * mean / sy, -500.0), 500.0);
  return (q / sy) * (q / sy) + 2.0 * q1 * fs * std::cosh(arg) - (1.0 + q3 * fs * fs);
}

namespace {

constexpr std::string_view kComponents[] = {"E", "nu", "sigma_y", "q_1", "q_2", "q_3", "f_0", "f_c", "f_f"};
constexpr std::string_view kInternals[] = {"porosity"};
constexpr std::string_view kInitialSources[] = {"f_0"};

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
  double before = f;
  const double h = 1e-6 * sy;
  ROR_TRY(cutting_plane::run(
      trial, state, m, h, kMessages, [&](const Vec6& s) { return yield_function(s, m, f); },
      [&](double dl, const Vec6& n) {
        before = f;
        f = std::clamp(f + (1.0 - f) * dl * (n[0] + n[1] + n[2]), 0.0, ff);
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
                                     nullptr};

}  // namespace ror
