// The Drucker-Prager law: the cone f = β·q + α·I₁ − k with the plastic
// potential g = δ·q + ψ·I₁ (non-associated unless ψ = α, δ = β), a closed-
// form return to the cone and a return to the apex beyond it. Optional
// components let α, β and k move linearly with p from their initial to
// their ultimate values (hardening or softening); the multiplier then
// solves a scalar equation by a bracket and a safeguarded Newton
// iteration.
#include <cmath>
#include <limits>

#include "core/format.hpp"
#include "models/plasticity/law.hpp"
#include "models/plasticity/point_run.hpp"

namespace ror {

namespace drucker_prager {

namespace {

constexpr std::string_view kComponents[] = {"E", "nu", "friction", "k", "psi"};
constexpr std::string_view kOptional[] = {"alpha", "rho", "beta", "delta", "H", "friction_ult", "beta_ult", "k_ult"};
// Positions in kOptional.
enum Optional : std::size_t { kBeta = 2, kDelta = 3, kH = 4, kFrictionUlt = 5, kBetaUlt = 6, kKUlt = 7 };

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr int kBracketDoublings = 60;
constexpr int kNewtonUpdates = 50;
constexpr PlasticLaw kLaw = PlasticLaw::DruckerPrager;

struct Params {
  double alpha, k, psi, beta, beta_u, alpha_u, k_u, h, delta;
  // Hardening progress w(p) ∈ [0, 1] from k towards k_u at rate H.
  bool progressive() const { return h != 0.0 && std::fabs(k_u - k) > kEps; }
  double w(double p) const { return progressive() ? std::min(1.0, std::max(0.0, h * p / (k_u - k))) : 0.0; }
  double alpha_at(double w) const { return (1.0 - w) * alpha + w * alpha_u; }
  double beta_at(double w) const { return (1.0 - w) * beta + w * beta_u; }
  double k_at(double w) const { return (1.0 - w) * k + w * k_u; }
};

double optional_or(const MaterialPoint& m, std::size_t i, double fallback) {
  return m.optional.size() > i && m.optional[i] != kAbsentComponent ? m.values[m.optional[i]] : fallback;
}
bool present(const MaterialPoint& m, std::size_t i) {
  return m.optional.size() > i && m.optional[i] != kAbsentComponent;
}

// Reads and tests the parameters in their fixed order; the first failing
// test is reported. Every value read must be finite, and the plastic
// multiplier's denominator 9K·α·ψ + 3μ·β·δ positive at the initial and
// at the ultimate parameters (it is linear in the hardening progress, so
// then everywhere between): otherwise f/den would be a negative
// multiplier and p would decrease.
Result<Params> read(const MaterialPoint& m) {
  Params p{};
  p.alpha = m.get(2);
  p.k = m.get(3);
  ROR_TRY(require_positive(kLaw, "k", p.k));
  p.psi = m.get(4);
  p.beta = optional_or(m, kBeta, 1.0);
  if (present(m, kBeta)) ROR_TRY(require_positive(kLaw, "beta", p.beta));
  p.beta_u = optional_or(m, kBetaUlt, p.beta);
  ROR_TRY(require_positive(kLaw, "beta_ult", p.beta_u));
  p.alpha_u = optional_or(m, kFrictionUlt, p.alpha);
  if (present(m, kFrictionUlt)) ROR_TRY(require_finite(kLaw, "friction_ult", p.alpha_u));
  p.k_u = optional_or(m, kKUlt, p.k);
  ROR_TRY(require_positive(kLaw, "k_ult", p.k_u));
  p.h = optional_or(m, kH, 0.0);
  if (present(m, kH)) ROR_TRY(require_finite(kLaw, "H", p.h));
  p.delta = optional_or(m, kDelta, 1.0);
  if (present(m, kDelta)) ROR_TRY(require_positive(kLaw, "delta", p.delta));
  const double bulk = m.lambda + 2.0 * m.mu / 3.0;
  auto denominator = [&](double alpha, double beta) { return 9.0 * bulk * alpha * p.psi + 3.0 * m.mu * beta * p.delta; };
  auto refuse = [&](std::string_view alpha_name, std::string_view beta_name, double alpha, double beta) {
    return fail("plasticity (drucker_prager): the plastic multiplier's denominator 9·K·{}·psi + 3·mu·{}·delta = {} "
                "must be positive ({} = {}, psi = {}, {} = {}, delta = {}, K = {}, mu = {}) — the plastic multiplier "
                "would be negative",
                alpha_name, beta_name, Num{denominator(alpha, beta)}, alpha_name, Num{alpha}, Num{p.psi}, beta_name,
                Num{beta}, Num{p.delta}, Num{bulk}, Num{m.mu});
  };
  if (!(denominator(p.alpha, p.beta) > 0.0)) return refuse("friction", "beta", p.alpha, p.beta);
  if (p.progressive() && !(denominator(p.alpha_u, p.beta_u) > 0.0))
    return refuse("friction_ult", "beta_ult", p.alpha_u, p.beta_u);
  return p;
}

// The multiplier u ≥ 0 at which the relaxed state lies on the moving cone:
// R(u) = β(w)(q − 3μδu) + α(w)(I₁ − 9Kψu) − k(w), w = w(p_n + u).
[[gnu::noinline]] Result<double> hardening_multiplier(const Params& c, double q, double i1, double p_n, double u0, double mu,
                                    double bulk) {
  auto residual = [&](double x) {
    const double w = c.w(p_n + x);
    return c.beta_at(w) * (q - 3.0 * mu * c.delta * x) + c.alpha_at(w) * (i1 - 9.0 * bulk * c.psi * x) - c.k_at(w);
  };
  double upper = std::max(u0, 1e-12);
  for (int i = 0; residual(upper) > 0.0; ++i) {
    if (i == kBracketDoublings)
      return fail("plasticity (drucker_prager): no plastic multiplier brings the stress back to the yield surface "
                  "(residual {} at multiplier {}) — the hardening parameters may describe a surface that the stress "
                  "cannot reach",
                  Num{residual(upper)}, Num{upper});
    upper *= 2.0;
  }
  // Relative to the cohesion (positive): the same accuracy in any units.
  const double tol = std::fabs(c.k_at(c.w(p_n))) * 1e-12;
  double lower = 0.0;
  double u = std::min(upper, std::max(u0, 0.0));
  double r = residual(u);
  for (int i = 0; i < kNewtonUpdates; ++i) {
    if (tol > std::fabs(r)) return u;
    if (r > 0.0) lower = u;
    else upper = u;
    // R is piecewise smooth (w saturates): a bracket closed to the
    // resolution of doubles holds the root even where |R| jumps past tol.
    if (upper - lower <= 1e-14 * std::max(upper, 1e-300)) return u;
    const double d = std::max(upper - lower, 1e-14) * 1e-6;
    const double slope = (residual(u + d) - r) / d;
    const double newton = std::fabs(slope) > kEps ? u - r / slope : u;
    u = lower < newton && newton < upper ? newton : 0.5 * (lower + upper);
    r = residual(u);
  }
  if (tol > std::fabs(r)) return u;
  return fail("plasticity (drucker_prager): the plastic multiplier did not converge in {} iterations (residual {}, "
              "tolerance {}) — the hardening parameters may be inconsistent",
              kNewtonUpdates, Num{r}, Num{tol});
}

// The return from the material's parameters `c` into `out`.
[[gnu::always_inline]] inline Status map_into(const Params& c, const Vec6& trial, const LawState& state,
                                              const MaterialPoint& m, LawUpdate& out) {
  const Deviator t = deviator(trial);
  const double i1 = trial[0] + trial[1] + trial[2];
  const double q = std::sqrt(1.5 * t.s2);
  const double p_n = state.p;
  const double w_n = c.w(p_n);
  const double f_n = c.beta_at(w_n) * q + c.alpha_at(w_n) * i1 - c.k_at(w_n);
  if (f_n <= 0.0) {
    elastic_into(trial, state, out);
    return {};
  }

  const double bulk = m.lambda + 2.0 * m.mu / 3.0;
  const double den = 9.0 * bulk * c.alpha_at(w_n) * c.psi + 3.0 * m.mu * c.beta_at(w_n) * c.delta;
  const double u0 = std::fabs(den) > kEps ? f_n / den : 0.0;
  double u = u0;
  if (c.progressive()) {
    const Result<double> hardened = hardening_multiplier(c, q, i1, p_n, u0, m.mu, bulk);
    if (!hardened.ok()) return hardened.error();
    u = *hardened;
  }

  elastic_into(trial, state, out);
  out.count = 0;
  if (1.5 * t.s2 > 0.0 && q - 3.0 * m.mu * c.delta * u >= 0.0) {
    // Back to the cone along the potential's normal.
    const double mean = (i1 - 9.0 * bulk * c.psi * u) / 3.0;
    const double ratio = (q - 3.0 * m.mu * c.delta * u) / q;
    for (std::size_t i = 0; i < 3; ++i) out.stress[i] = mean + ratio * t.s[i];
    for (std::size_t i = 3; i < 6; ++i) out.stress[i] = ratio * trial[i];
    const double dev = 1.5 * c.delta * u / q;
    for (std::size_t i = 0; i < 6; ++i)
      out.plastic_strain[i] = state.plastic_strain[i] + (i < 3 ? c.psi * u : 0.0) + dev * t.s[i];
    out.p = p_n + u;
    return {};
  }
  // Beyond the apex: the whole trial deviator becomes plastic and the mean
  // stress goes to the tip of the cone at the new hardening progress.
  const double p_new = p_n + q / (3.0 * m.mu * c.delta);
  const double w = c.w(p_new);
  const double k_t = c.k_at(w), alpha_t = c.alpha_at(w);
  const double mean = (std::fabs(alpha_t) > kEps ? k_t / alpha_t : i1) / 3.0;
  for (std::size_t i = 0; i < 3; ++i) out.stress[i] = mean;
  for (std::size_t i = 3; i < 6; ++i) out.stress[i] = 0.0;
  const double vol = (i1 - 3.0 * mean) / (9.0 * bulk);
  for (std::size_t i = 0; i < 6; ++i)
    out.plastic_strain[i] = state.plastic_strain[i] + (i < 3 ? vol : 0.0) + t.s[i] / (2.0 * m.mu);
  out.p = p_new;
  return {};
}

// map_into at every point of a batch, for parameters that do not move
// with p (w = 0 at every point): two points at a time without branches,
// each value by the same operations, the elastic, cone or apex one chosen
// per point.
[[gnu::always_inline]] inline void map_batch_fixed(const Params& c, const MaterialPoint& m, point_run::Batch& b) {
  using point_run::V2, point_run::Mask2, point_run::load2, point_run::store2, point_run::splat2;
  const double lambda = m.lambda, two_mu = 2.0 * m.mu;
  // The parameters at w = 0, as the point return evaluates them.
  const double alpha0 = c.alpha_at(0.0), beta0 = c.beta_at(0.0), k0 = c.k_at(0.0);
  const double bulk = m.lambda + 2.0 * m.mu / 3.0;
  const double den = 9.0 * bulk * alpha0 * c.psi + 3.0 * m.mu * beta0 * c.delta;
  const bool divide = std::fabs(den) > kEps;
  const double shear_relax = 3.0 * m.mu * c.delta;   // 3μδ
  const double volume_relax = 9.0 * bulk * c.psi;    // 9Kψ
  const double flow_scale = 1.5 * c.delta;
  const bool tip_from_k = std::fabs(alpha0) > kEps;
  const double tip_mean = k0 / alpha0 / 3.0;
  const double nine_bulk = 9.0 * bulk;
  const V2 zero = splat2(0.0);
  for (std::size_t j = 0; j < b.n; j += point_run::kLanes) {
    V2 t[6], s[6], mean, s2;
    point_run::trial_stress(b, j, lambda, two_mu, t, s, mean, s2);
    const V2 i1 = t[0] + t[1] + t[2];
    const V2 q = point_run::sqrt2(1.5 * s2);
    const V2 p_n = load2(&b.state_p[0][j]);
    const V2 f_n = beta0 * q + alpha0 * i1 - k0;
    const Mask2 elastic = f_n <= zero;
    const V2 u = divide ? f_n / den : zero;
    const V2 relaxed = q - shear_relax * u;
    const Mask2 cone = (1.5 * s2 > zero) & (relaxed >= zero);
    // Back to the cone.
    const V2 cone_mean = (i1 - volume_relax * u) / 3.0;
    const V2 ratio = relaxed / q;
    const V2 dev = flow_scale * u / q;
    // Beyond the apex.
    const V2 apex_p = p_n + q / shear_relax;
    const V2 apex_mean = tip_from_k ? splat2(tip_mean) : i1 / 3.0;
    const V2 vol = (i1 - 3.0 * apex_mean) / nine_bulk;
    for (std::size_t i = 0; i < 6; ++i) {
      const V2 on_cone = i < 3 ? cone_mean + ratio * s[i] : ratio * t[i];
      const V2 at_apex = i < 3 ? apex_mean : zero;
      store2(&b.stress[i][j], elastic ? t[i] : (cone ? on_cone : at_apex));
      const V2 before = load2(&b.state_plastic[i][j]);
      const V2 cone_flow = before + (i < 3 ? c.psi * u : zero) + dev * s[i];
      const V2 apex_flow = before + (i < 3 ? vol : zero) + s[i] / two_mu;
      store2(&b.plastic[i][j], elastic ? before : (cone ? cone_flow : apex_flow));
    }
    store2(&b.p[0][j], elastic ? p_n : (cone ? p_n + u : apex_p));
  }
}

// The law for the point kernels: the parameters read and tested once per
// material; batches when they do not move with p.
struct Law {
  using Params = drucker_prager::Params;
  static Result<Params> prepare(const MaterialPoint& m) { return read(m); }
  [[gnu::always_inline]] static Status map(const Params& c, const Vec6& trial, const LawState& state,
                                           const MaterialPoint& m, double, LawUpdate& out) {
    return map_into(c, trial, state, m, out);
  }
  static bool batchable(const Params& c) { return !c.progressive(); }
  static bool map_batch(const Params& c, const MaterialPoint& m, double, point_run::Batch& b) {
    map_batch_fixed(c, m, b);
    return true;
  }
};

}  // namespace

}  // namespace drucker_prager

extern const ReturnMapLaw kDruckerPragerLaw{PlasticLaw::DruckerPrager, drucker_prager::kComponents,
                                            drucker_prager::kOptional, {}, {}, false,
                                            TangentSource::FiniteDifference,
                                            &point_run::return_map<drucker_prager::Law>, nullptr, nullptr,
                                            &point_run::integrate_points<drucker_prager::Law>};

}  // namespace ror
