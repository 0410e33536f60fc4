// The return-mapping law frame of the plasticity sub-model: the records a
// law reads and returns, the table of laws, and the steps every law shares
// (elastic trial stress, the plane-stress iteration on ε_zz, the
// finite-difference and consistent tangents).
//
// A law is one source file beside this one that fills one `ReturnMapLaw`
// entry: its component names, whether it is rate-dependent, how its
// tangent is obtained, and its own return mapping from a trial stress to
// the new state (plus, optionally, a closed-form tangent). The entry is
// listed once in the table of law.cpp at the law's `PlasticLaw` index.
// Nothing else knows the laws.
//
// Voigt convention: every stress, strain and plastic strain is six values
// in the order xx, yy, zz, yz, xz, xy with tensor shear components (ε_yz,
// not 2ε_yz). A tangent is 6 × 6 row-major, row i stress component i,
// column j strain component j, the shear columns taken with respect to
// engineering shears: the elastic tangent has λ + 2μ, λ in the upper-left
// block and μ (not 2μ) on the shear diagonal.
//
// Laws are stateless and every operation is a pure function of its
// arguments: they run on many workers at once and allocate nothing except
// to form an error message.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "atoms/named_options.hpp"
#include "core/error.hpp"
#include "models/kernel/point_rows.hpp"
#include "models/sub_model.hpp"

namespace ror {

using Vec6 = std::array<double, 6>;
using Tangent6 = std::array<double, 36>;

// The laws by archive index; the order never changes.
enum class PlasticLaw : std::uint8_t {
  Perfect = 0,
  Isotropic = 1,
  DruckerPrager = 2,
  Ottosen = 3,
  CreepNorton = 4,
  CreepBlackburn = 5,
  CreepLemaitre = 6,
  ViscoplasticChaboche = 7,
  ViscoplasticLemaitreChaboche = 8,
  Gurson = 9,
};
inline constexpr std::size_t kPlasticLawCount = 10;
// The name used in every message of the law: "plasticity ({name}): ...".
std::string_view plastic_law_name(PlasticLaw law);

// The most internal variables a law may carry.
inline constexpr std::size_t kMaxLawInternals = 8;

// The material of one Gauss point as a law sees it: component i of the
// law's list is values[required[i]]; optional component i is at
// optional[i] or kAbsentComponent.
struct MaterialPoint {
  std::span<const double> values;
  std::span<const std::uint32_t> required;
  std::span<const std::uint32_t> optional;
  double lambda = 0.0;
  double mu = 0.0;
  double get(std::size_t i) const { return values[required[i]]; }
};

// The state at the end of the previous step (read only).
struct LawState {
  std::span<const double> internals;
  Vec6 strain{};
  Vec6 stress{};
  Vec6 plastic_strain{};
  double p = 0.0;
};

// The new state a return map produces; internals past `count` are 0.
// `collapsed` marks a failed point: a surface shrunk to the origin (Gurson
// at f_f), whose zero stress solves any equation on the stress. The
// plane-stress search takes such a state only where no regular one
// brings σ_zz to 0.
struct LawUpdate {
  std::array<double, kMaxLawInternals> internals{};
  std::uint32_t count = 0;
  bool collapsed = false;
  Vec6 stress{};
  Vec6 plastic_strain{};
  double p = 0.0;
};

// An update and the strain it belongs to (in plane stress the strain
// completed by the solved ε_zz).
struct LawStep {
  LawUpdate update;
  Vec6 strain{};
};

struct ReturnMapLaw;

// Where a plasticity zone keeps each value of a point, resolved once per
// call: the kind's kinematics, the positions of its ZoneLayout and the
// six-slot positions of the stored stresses (plasticity.hpp gives the
// state's order).
struct PlasticPointLayout {
  const ReturnMapLaw* law = nullptr;
  Kinematics kinematics = Kinematics::Full3D;
  bool two_d = false;           // space_dim 2
  bool axisymmetric = false;
  bool extra_sigma_zz = false;  // 2-D plane stress and strain
  std::span<const std::uint32_t> deformation, previous, material, optional;
  std::span<const std::size_t> slots;
};

// One law's table entry.
struct ReturnMapLaw {
  PlasticLaw law;
  std::span<const std::string_view> material_components;  // "E", "nu" first
  std::span<const std::string_view> optional_components;
  std::span<const std::string_view> internal_names;
  // Entry i names the material component that initialises internal i.
  std::span<const std::string_view> initial_internal_sources;
  bool rate_dependent = false;
  TangentSource tangent_source = TangentSource::FiniteDifference;
  // The law's own return mapping from a trial stress.
  Result<LawUpdate> (*return_map)(const Vec6& trial, const LawState& state, const MaterialPoint& material,
                                  double dt) = nullptr;
  // The closed-form consistent tangent at the trial stress, or null: a
  // formula (von Mises) or the return itself differentiated (the
  // cutting-plane laws), which can refuse as the return does.
  Result<Tangent6> (*analytic_tangent)(const Vec6& trial, const LawState& state,
                                       const MaterialPoint& material) = nullptr;
  // The law's own tests of the parameters it reads, beyond "finite", which
  // the frame checks for every required component (null: none). Run once
  // per step, before any return map, elastic or not.
  Status (*check_parameters)(const MaterialPoint& material) = nullptr;
  // The incremental step at every point of a run (point_run.hpp), writing
  // each point's state row: one call per run of points, the law's return
  // map inlined.
  Status (*integrate_points)(const PlasticPointLayout& layout, const PointRows& rows, double dt) = nullptr;
};

// "alpha", "rho": the optional components of most laws.
inline constexpr std::string_view kDefaultOptionalComponents[] = {"alpha", "rho"};

// The law's entry, or null when the law is not part of this build.
const ReturnMapLaw* plastic_law(PlasticLaw law);

// λ = Eν/((1+ν)(1−2ν)), μ = E/(2(1+ν)) of components 0 and 1, refusing
// "plasticity ({}): E = {} — the Young modulus must be positive and
// finite" and "... nu = {} — the Poisson ratio must lie strictly between
// -1 and 0.5".
Status lame_of(const ReturnMapLaw& law, MaterialPoint& material);

// ---- shared steps ----------------------------------------------------------

// σ_prev + λ tr(Δε) I + 2μ Δε with Δε = strain − state.strain.
[[gnu::always_inline]] inline Vec6 trial_stress(const Vec6& strain, const LawState& state, const MaterialPoint& m) {
  Vec6 d;
  for (std::size_t i = 0; i < 6; ++i) d[i] = strain[i] - state.strain[i];
  const double tr = d[0] + d[1] + d[2];
  Vec6 s;
  for (std::size_t i = 0; i < 3; ++i) s[i] = state.stress[i] + m.lambda * tr + 2.0 * m.mu * d[i];
  for (std::size_t i = 3; i < 6; ++i) s[i] = state.stress[i] + 2.0 * m.mu * d[i];
  return s;
}
// The admissible answer: the trial stress, the state's plastic strain, p
// and internals (elastic_into writes them into `u`, leaving its internals
// past the state's count as they were).
[[gnu::always_inline]] inline void elastic_into(const Vec6& trial, const LawState& state, LawUpdate& u) {
  u.count = static_cast<std::uint32_t>(state.internals.size() < kMaxLawInternals ? state.internals.size()
                                                                                 : kMaxLawInternals);
  for (std::uint32_t i = 0; i < u.count; ++i) u.internals[i] = state.internals[i];
  u.collapsed = false;
  u.stress = trial;
  u.plastic_strain = state.plastic_strain;
  u.p = state.p;
}
[[gnu::always_inline]] inline LawUpdate elastic_update(const Vec6& trial, const LawState& state) {
  LawUpdate u;
  elastic_into(trial, state, u);
  return u;
}

// Finiteness tests of the common case: integer operations on the exponent
// bits (all ones for an infinity or a NaN), independent of each other and
// without forming a Status; the detailed scans run only when one fails.
inline constexpr std::uint64_t kExponentBits = 0x7ff0000000000000ULL;
inline bool not_finite_bits(double v) { return (std::bit_cast<std::uint64_t>(v) & kExponentBits) == kExponentBits; }
template <std::size_t N>
inline bool finite_all(const std::array<double, N>& v) {
  bool bad = false;
  for (double x : v) bad |= not_finite_bits(x);
  return !bad;
}
// Whether every value of an update is finite.
inline bool finite_update(const LawUpdate& u) {
  bool bad = not_finite_bits(u.p);
  for (std::uint32_t i = 0; i < u.count; ++i) bad |= not_finite_bits(u.internals[i]);
  return !bad && finite_all(u.stress) && finite_all(u.plastic_strain);
}
// "plasticity ({}): the return mapping produced {} = {} from finite data
// — ...", naming the first value of the update that is not finite
// (stresses, then plastic strains, p, internals).
Error non_finite_update(const ReturnMapLaw& law, const LawUpdate& u);
// A law error with the Gauss point it happened at: "{} (cell {}, Gauss
// point {})".
Error error_at_point(const Error& e, std::size_t cell, std::size_t g);

// What every step refuses before its first return map, naming the law
// and the component: a required material component that is not finite,
// the law's own parameter tests, a time step of a rate-dependent law that
// is negative or not finite ("the time step dt = {} must be finite and
// not negative"), and a strain or previous-state value that is not finite
// ("the strain eps_xx = NaN is not finite", "the previous state's
// sigma_xx = inf is not finite").
Status check_step_inputs(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                         const MaterialPoint& material, double dt);

// The plane-stress iteration under PlaneStress, one return map otherwise.
// The inputs check_step_inputs refuses are refused first; an update that
// is not finite from finite data fails with "plasticity ({}): the return
// mapping produced {} = {} from finite data — ...".
Result<LawStep> incremental_step(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                 const MaterialPoint& material, Kinematics kinematics, double dt);
// Solves σ_zz(ε_zz) = 0 with ε_yz = ε_xz = 0: secant updates from the
// elastic estimate, then, when the secant stalls (a flat residual, as in
// the apex region of a cone, or 50 updates without convergence), a
// bracket grown from the best point and closed by regula falsi with
// bisection. The tolerance is 1e-10 times the largest stress involved
// (trial and previous), so the accuracy does not depend on the units. A
// collapsed update is no root: it is the answer only where neither the
// search nor a scan of 513 values of ε_zz within 4 step strains of the
// estimate meets a regular one. A step with no root within reach fails with "plasticity ({}): the
// plane-stress iteration did not bring sigma_zz to 0 (|sigma_zz| = {}
// after {} updates, tolerance {})", counting the updates made.
Result<LawStep> plane_stress_step(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                  const MaterialPoint& material, double dt);
// Central differences of the 3-D return map, step 1e-6·max(1e-8, max|ε_i|),
// shear columns halved (engineering shears).
Result<Tangent6> finite_difference_tangent(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                           const MaterialPoint& material, double dt);
// The closed form at the trial stress of `strain`, or the finite
// differences, unsymmetrised.
Result<Tangent6> raw_consistent_tangent(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                        const MaterialPoint& material, double dt);
// The symmetric part of the raw tangent.
Result<Tangent6> consistent_tangent(const ReturnMapLaw& law, const Vec6& strain, const LawState& state,
                                    const MaterialPoint& material, double dt);

// The isotropic elastic tangent of the point.
Tangent6 elastic_tangent(const MaterialPoint& material);

// ---- helpers the laws share ------------------------------------------------

// The split of a stress into its mean and deviator (tensor shears) with
// |s|² = s_xx² + s_yy² + s_zz² + 2(s_yz² + s_xz² + s_xy²).
struct Deviator {
  double mean = 0.0;
  Vec6 s{};
  double s2 = 0.0;
  // The von Mises equivalent stress √(1.5·|s|²).
  double q() const { return std::sqrt(1.5 * s2); }
};
[[gnu::always_inline]] inline Deviator deviator(const Vec6& t) {
  Deviator r;
  r.mean = (t[0] + t[1] + t[2]) / 3.0;
  for (std::size_t i = 0; i < 3; ++i) r.s[i] = t[i] - r.mean;
  for (std::size_t i = 3; i < 6; ++i) r.s[i] = t[i];
  r.s2 = r.s[0] * r.s[0] + r.s[1] * r.s[1] + r.s[2] * r.s[2] +
         2.0 * (r.s[3] * r.s[3] + r.s[4] * r.s[4] + r.s[5] * r.s[5]);
  return r;
}

// Parameter tests, each failing with "plasticity ({law}): {name} = {value}
// must ...": "be finite", "be positive" (value ≤ 0 or not a number), "not
// be negative", "lie in [lo, hi)" or "lie in [lo, hi]".
Status require_finite(PlasticLaw law, std::string_view name, double value);
Status require_positive(PlasticLaw law, std::string_view name, double value);
Status require_non_negative(PlasticLaw law, std::string_view name, double value);
Status require_in(PlasticLaw law, std::string_view name, double value, double lo, double hi, bool hi_included);

}  // namespace ror
