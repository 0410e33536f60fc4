// The two rate-independent J2 laws: perfect plasticity and linear isotropic
// hardening σ_y(p) = σ_y + H·p. Both use one radial return and one
// closed-form consistent tangent; `Perfect` passes H = 0.
#include <cmath>

#include "core/format.hpp"
#include "models/plasticity/law.hpp"
#include "models/plasticity/point_run.hpp"
#include "models/plasticity/von_mises.hpp"

namespace ror {

namespace von_mises {

// return_into at every point of a batch, two points at a time and without
// branches: each value by the same operations, the elastic or the plastic
// one chosen per point. False when a point is refused (return_into then
// names it).
[[gnu::always_inline]] inline bool return_batch(const MaterialPoint& m, double h, point_run::Batch& b) {
  using point_run::V2, point_run::Mask2, point_run::load2, point_run::store2, point_run::splat2;
  // Index 2 is sigma_y by the order of the component lists below.
  const double lambda = m.lambda, two_mu = 2.0 * m.mu, sigma_y = m.get(2);
  const double stiff = 3.0 * m.mu + h;
  // This test depends on the material alone, so it refuses the whole batch even when every point
  // would stay elastic.
  bool refused = !(stiff > 0.0);
  const V2 zero = splat2(0.0);
  // With b.n = 5 the last step starts at j = 4 and its second lane holds no point, so rows need
  // room for a full pair.
  for (std::size_t j = 0; j < b.n; j += point_run::kLanes) {
    V2 t[6], s[6], mean, s2;
    point_run::trial_stress(b, j, lambda, two_mu, t, s, mean, s2);
    const V2 q2 = 1.5 * s2;
    const V2 p_n = load2(&b.state_p[0][j]);
    const V2 yield = sigma_y + h * p_n;
    // Written as not (yield > 0) so that a NaN yield is refused too. present2 keeps a lane past
    // the end from refusing the batch.
    refused |= point_run::any2(~(yield > zero) & point_run::present2(j, b.n));
    const V2 q = point_run::sqrt2(q2);
    const V2 f = q - yield;
    // The same two elastic exits as in return_into: a zero deviator, or a trial stress on or
    // inside the surface.
    const Mask2 flows = (q2 != zero) & ~(f <= zero);
    // With mu = 100, h = 100, yield = 200 and q = 300: stiff = 400, f = 100, dp = 0.25, theta =
    // 225 / 300 = 0.75. An elastic lane with q = 0 divides by zero here, and the selects below
    // drop the result.
    const V2 dp = f / stiff;
    const V2 theta = (yield + h * dp) / q;
    const V2 flow = 1.5 * dp / q;
    // The return scales the deviator and leaves the mean stress alone. Shear has no mean part, so
    // the next loop scales the trial value directly.
    for (std::size_t i = 0; i < 3; ++i) store2(&b.stress[i][j], flows ? mean + theta * s[i] : t[i]);
    for (std::size_t i = 3; i < 6; ++i) store2(&b.stress[i][j], flows ? theta * t[i] : t[i]);
    for (std::size_t i = 0; i < 6; ++i) {
      const V2 before = load2(&b.state_plastic[i][j]);
      store2(&b.plastic[i][j], flows ? before + flow * s[i] : before);
    }
    store2(&b.p[0][j], flows ? p_n + dp : p_n);
  }
  // A refusal does not stop the loop, so outputs are written even when this returns false and must
  // not be used then.
  return !refused;
}

}  // namespace von_mises

namespace {

// The order is part of the contract: get(2) and get(3) pick sigma_y and H by position.
constexpr std::string_view kPerfectComponents[] = {"E", "nu", "sigma_y"};
constexpr std::string_view kIsotropicComponents[] = {"E", "nu", "sigma_y", "H"};

// Perfect plasticity: H = 0.
struct Perfect {
  struct Params {};
  static Result<Params> prepare(const MaterialPoint&) { return Params{}; }
  [[gnu::always_inline]] static Status map(const Params&, const Vec6& trial, const LawState& state,
                                           const MaterialPoint& m, double, LawUpdate& u) {
    return von_mises::return_into(trial, state, m, 0.0, PlasticLaw::Perfect, u);
  }
  // Holds for any material, because return_batch reports bad values by returning false.
  static bool batchable(const Params&) { return true; }
  static bool map_batch(const Params&, const MaterialPoint& m, double, point_run::Batch& b) {
    return von_mises::return_batch(m, 0.0, b);
  }
};
Result<Tangent6> perfect_tangent(const Vec6& trial, const LawState& state, const MaterialPoint& m) {
  // state.p is the value before the step. The tangent repeats the return from it, so passing the
  // updated p would linearise another step.
  return von_mises::tangent(trial, m, 0.0, state.p);
}
// Linear isotropic hardening: H is component 3.
struct Isotropic {
  struct Params {};
  static Result<Params> prepare(const MaterialPoint&) { return Params{}; }
  [[gnu::always_inline]] static Status map(const Params&, const Vec6& trial, const LawState& state,
                                           const MaterialPoint& m, double, LawUpdate& u) {
    return von_mises::return_into(trial, state, m, m.get(3), PlasticLaw::Isotropic, u);
  }
  static bool batchable(const Params&) { return true; }
  static bool map_batch(const Params&, const MaterialPoint& m, double, point_run::Batch& b) {
    // H must be the same here, in map and in the tangent. It may be negative: with mu = 100, H =
    // -200 leaves a stiffness of 100, while H = -300 gives 0 and is refused.
    return von_mises::return_batch(m, m.get(3), b);
  }
};
Result<Tangent6> isotropic_tangent(const Vec6& trial, const LawState& state, const MaterialPoint& m) {
  return von_mises::tangent(trial, m, m.get(3), state.p);
}

}  // namespace

// extern gives this const object external linkage. The map, the tangent and the batch entry must
// belong to the same law, or stress and tangent disagree.
extern const ReturnMapLaw kPerfectLaw{PlasticLaw::Perfect,
                                      kPerfectComponents,
                                      kDefaultOptionalComponents,
                                      {},
                                      {},
                                      false,
                                      TangentSource::ClosedForm,
                                      &point_run::return_map<Perfect>,
                                      &perfect_tangent,
                                      nullptr,
                                      &point_run::integrate_points<Perfect>};
extern const ReturnMapLaw kIsotropicLaw{PlasticLaw::Isotropic,
                                        kIsotropicComponents,
                                        kDefaultOptionalComponents,
                                        {},
                                        {},
                                        false,
                                        TangentSource::ClosedForm,
                                        &point_run::return_map<Isotropic>,
                                        &isotropic_tangent,
                                        nullptr,
                                        &point_run::integrate_points<Isotropic>};

}  // namespace ror
