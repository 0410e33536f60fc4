// Ottosen's four-parameter criterion for concrete,
//   f = a·J₂/σ_c² + λ(θ)·√J₂/σ_c + b·I₁/σ_c − 1,
// with λ(θ) = k₁·cos(arccos(k₂·cos 3θ)/3) for cos 3θ ≥ 0 and
// k₁·cos(π/3 − arccos(−k₂·cos 3θ)/3) otherwise: it depends on the mean
// stress, the deviatoric intensity and the Lode angle, so tension and
// compression differ. Integrated by the cutting-plane return, whose
// derivative is the law's tangent.
#include <cmath>

#include "core/format.hpp"
#include "models/plasticity/cutting_plane.hpp"
#include "models/plasticity/law.hpp"
#include "models/plasticity/point_run.hpp"

namespace ror {

namespace ottosen {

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
  if (dual::value_of(j2) > 1e-30) {
    const T j3 = v[0] * (v[1] * v[2] - v[3] * v[3]) - v[5] * (v[5] * v[2] - v[3] * v[4]) +
                 v[4] * (v[5] * v[3] - v[1] * v[4]);
    // 3√3/2 · J₃ / J₂^1.5 = cos 3θ, clamped against rounding.
    c = dual::clamp(T(2.598076211353316 * j3 / dual::pow(j2, 1.5)), -1.0, 1.0);
  }
  const T phi = dual::value_of(c) >= 0.0 ? T(dual::acos(dual::clamp(T(k2 * c), -1.0, 1.0)) / 3.0)
                                         : T(1.0471975511965979 - dual::acos(dual::clamp(T(-k2 * c), -1.0, 1.0)) / 3.0);
  return a * j2 / (sc * sc) + k1 * dual::cos(phi) * root / sc + b * i1 / sc - 1.0;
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

constexpr cutting_plane::Messages kMessages{
    "plasticity (ottosen): the yield normal is degenerate — check that a, b, k_1, k_2 describe a convex surface",
    "plasticity (ottosen): the return mapping did not converge in 600 iterations — the strain increment may be too "
    "large, or the parameter set non-convex"};

// The cutting-plane return from a trial stress of any number type.
template <class T>
Result<cutting_plane::Path<T>> solve(const std::array<T, 6>& trial, const LawState& state, const MaterialPoint& m) {
  return cutting_plane::run(
      trial, state.plastic_strain, m, kMessages, [&](const auto& s) { return criterion(s, m); },
      [](const auto&, auto&) {}, [](const auto&, const auto&) {}, [] {});
}

Result<LawUpdate> return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double) {
  const double f = ROR_TRY(yield_function(trial, m));
  if (f <= 0.0) return elastic_update(trial, state);
  LawUpdate u = elastic_update(trial, state);
  u.count = 0;
  u.internals = {};
  cutting_plane::finish(ROR_TRY(solve(trial, state, m)), state, u);
  return u;
}

// The derivative of the return at the trial stress of the step.
Result<Tangent6> tangent(const Vec6& trial, const LawState& state, const MaterialPoint& m) {
  if (ROR_TRY(yield_function(trial, m)) <= 0.0) return elastic_tangent(m);
  return cutting_plane::tangent(trial, m, [&](const auto& t) { return solve(t, state, m); });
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
