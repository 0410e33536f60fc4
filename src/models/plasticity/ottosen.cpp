// Ottosen's four-parameter criterion for concrete,
//   f = a·J₂/σ_c² + λ(θ)·√J₂/σ_c + b·I₁/σ_c − 1,
// with λ(θ) = k₁·cos(arccos(k₂·cos 3θ)/3) for cos 3θ ≥ 0 and
// k₁·cos(π/3 − arccos(−k₂·cos 3θ)/3) otherwise: it depends on the mean
// stress, the deviatoric intensity and the Lode angle, so tension and
// compression differ. Integrated by the cutting-plane return.
#include <cmath>

#include "core/format.hpp"
#include "models/plasticity/cutting_plane.hpp"
#include "models/plasticity/law.hpp"
#include "models/plasticity/point_run.hpp"

namespace ror {

namespace ottosen {

Result<double> yield_function(const Vec6& s, const MaterialPoint& m) {
  const double a = m.get(2), b = m.get(3), k1 = m.get(4), k2 = m.get(5), sc = m.get(6);
  ROR_TRY(require_positive(PlasticLaw::Ottosen, "sigma_c", sc));
  const Deviator d = deviator(s);
  const double i1 = s[0] + s[1] + s[2];
  const double j2 = 0.5 * d.s2;
  const double root = std::sqrt(std::max(j2, 0.0));
  double c = 1.0;
  if (j2 > 1e-30) {
    const auto& v = d.s;
    const double j3 = v[0] * (v[1] * v[2] - v[3] * v[3]) - v[5] * (v[5] * v[2] - v[3] * v[4]) +
                      v[4] * (v[5] * v[3] - v[1] * v[4]);
    // 3√3/2 · J₃ / J₂^1.5 = cos 3θ, clamped against rounding.
    c = std::min(std::max(2.598076211353316 * j3 / std::pow(j2, 1.5), -1.0), 1.0);
  }
  auto clamp1 = [](double x) { return std::min(std::max(x, -1.0), 1.0); };
  const double phi = c >= 0.0 ? std::acos(clamp1(k2 * c)) / 3.0
                              : 1.0471975511965979 - std::acos(clamp1(-k2 * c)) / 3.0;
  return a * j2 / (sc * sc) + k1 * std::cos(phi) * root / sc + b * i1 / sc - 1.0;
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

constexpr cutting_plane::Messages kMessages{
    "plasticity (ottosen): the yield normal is degenerate — check that a, b, k_1, k_2 describe a convex surface",
    "plasticity (ottosen): the return mapping did not converge in 100 iterations — the strain increment may be too "
    "large, or the parameter set non-convex"};

Result<LawUpdate> return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double) {
  const double f = ROR_TRY(yield_function(trial, m));
  if (f <= 0.0) return elastic_update(trial, state);
  LawUpdate u = elastic_update(trial, state);
  u.count = 0;
  u.internals = {};
  // The difference step scales with σ_c, so the return is unit-free.
  const double h = 1e-6 * m.get(6);
  ROR_TRY(cutting_plane::run(
      trial, state, m, h, kMessages, [&](const Vec6& s) { return yield_function(s, m); },
      [](const Vec6&, Vec6&) {}, [](double, const Vec6&) {}, [] {}, u));
  return u;
}

}  // namespace

}  // namespace ottosen

extern const ReturnMapLaw kOttosenLaw{PlasticLaw::Ottosen,           ottosen::kComponents, kDefaultOptionalComponents,
                                      {},
                                      {},
                                      false,
                                      TangentSource::FiniteDifference, &ottosen::return_map, nullptr,
                                      &ottosen::check_parameters,
    &point_run::integrate_points<point_run::Plain<&ottosen::return_map>>};

}  // namespace ror
