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
#include <cmath>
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
  double f_max = 0.0;
  double strength = 1.0;

  template <class T>
  T criterion(const std::array<T, 6>& s, const T&) const {
    return ottosen::criterion(s, m);
  }
  template <class T>
  void adjust(const std::array<T, 6>&, const T&, std::array<T, 6>&) const {}
  std::optional<closest_point::Answer> collapsed() const { return std::nullopt; }

  // The apex σ_A = σ_c/(3b)·I (J₂ = 0, I₁ = σ_c/b), where the surface has a
  // vertex: the trial returns there when d = C⁻¹:(σᵗ − σ_A) lies in the
  // normal cone, that is d:Δσ ≤ 0 for every Δσ of the tangent cone
  // λ(θ)·√J₂(Δs) + b·I₁(Δσ) ≤ 0. With v = tr d and e its deviator this
  // reads v ≥ 0 and e:ŝ ≤ v/(3b)·λ(θ(ŝ))/√2 for every unit deviatoric ŝ;
  // the left side is largest for ŝ coaxial with e (principal values in
  // the same order), so a scan of ŝ's Lode angle decides.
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
    std::array<double, 3> ev{0.0, 0.0, 0.0};
    if (j2 > 0.0) {
      const double c3 = cos3theta(e.s, j2);
      const double phi = std::acos(c3) / 3.0, r = 2.0 * std::sqrt(j2 / 3.0);
      for (int k = 0; k < 3; ++k) ev[k] = r * std::cos(phi - 2.0943951023931957 * k);
    }
    // ŝ = √(2/3)·(cos ω, cos(ω − 2π/3), cos(ω + 2π/3)), ω ∈ [0, π/3], has
    // cos 3θ = cos 3ω and its principal values in descending order, as ev.
    constexpr int kScan = 720;
    const double reach = v / (3.0 * b) * k1 / std::sqrt(2.0);
    for (int i = 0; i <= kScan; ++i) {
      const double w = 1.0471975511965979 * i / kScan;
      double es = 0.0;
      for (int k = 0; k < 3; ++k) es += ev[k] * std::sqrt(2.0 / 3.0) * std::cos(w - 2.0943951023931957 * k);
      if (es > reach * lode_factor(std::cos(3.0 * w), k2)) return std::nullopt;
    }
    closest_point::Answer a;
    a.stress = apex;
    a.smooth = false;
    return a;
  }
};

// The cutting-plane return, then the closest point from there.
Result<closest_point::Answer> solve(const Vec6& trial, const LawState& state, const MaterialPoint& m) {
  const Law law(m);
  if (std::optional<closest_point::Answer> corner = law.point(trial)) return *corner;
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
