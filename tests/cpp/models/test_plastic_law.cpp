// The return-mapping law frame at one point: the closed-form tangent of
// the von Mises laws against central differences of their return map,
// from a hardened previous state, over elastic and plastic strains; the
// elastic plane-stress step ends at the elastic thickness strain, a
// stalled secant falls back to a bracket, and a step without a root fails
// counting the updates it made; the creep laws' cube is the library's
// power bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <cmath>
#include <string>
#include <vector>

#include "models/plasticity/cube.hpp"
#include "models/plasticity/law.hpp"
#include "models/plasticity/norton_batch.hpp"
#include "models/plasticity/viscous.hpp"

using namespace ror;

namespace {

// A xorshift64 stream: the same values on every platform, for the tests
// that sweep many random arguments.
struct XorShift {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // in [0, 1)
};

struct Point {
  std::vector<double> values{200.0, 0.3, 1.0, 20.0};  // E, nu, sigma_y, H
  std::vector<std::uint32_t> required{0, 1, 2, 3};
  MaterialPoint material() const {
    MaterialPoint m{values, required, {}, 0.0, 0.0};
    EXPECT_TRUE(lame_of(*plastic_law(PlasticLaw::Isotropic), m).ok());
    return m;
  }
};

// A previous state that has yielded once along x.
LawState hardened(const ReturnMapLaw& law, const MaterialPoint& m) {
  LawState rest;
  const Vec6 strain{0.01, -0.002, 0.001, 0.0, 0.002, 0.003};
  const LawUpdate u = *law.return_map(trial_stress(strain, rest, m), rest, m, 0.0);
  LawState s;
  s.strain = strain;
  s.stress = u.stress;
  s.plastic_strain = u.plastic_strain;
  s.p = u.p;
  return s;
}

}  // namespace

class VonMisesTangent : public ::testing::TestWithParam<std::tuple<PlasticLaw, int>> {};

TEST_P(VonMisesTangent, ClosedFormEqualsCentralDifferencesAndIsSymmetric) {
  const auto [which, k] = GetParam();
  const ReturnMapLaw& law = *plastic_law(which);
  const Point pt;
  const MaterialPoint m = pt.material();
  const LawState prev = hardened(law, m);
  // Steps from the hardened state: elastic unloading, plastic loading in
  // several directions (shear included).
  const std::array<Vec6, 4> steps{{{-0.001, 0.0, 0.0, 0.0, 0.0, 0.0},
                                   {0.004, 0.0, 0.0, 0.0, 0.0, 0.0},
                                   {0.002, -0.003, 0.001, 0.002, -0.001, 0.004},
                                   {0.0, 0.0, 0.0, 0.006, 0.0, 0.0}}};
  Vec6 strain = prev.strain;
  for (std::size_t i = 0; i < 6; ++i) strain[i] += steps[static_cast<std::size_t>(k)][i];
  const Tangent6 closed = *raw_consistent_tangent(law, strain, prev, m, 0.0);
  const Tangent6 fd = *finite_difference_tangent(law, strain, prev, m, 0.0);
  double scale = 0.0;
  for (double v : closed) scale = std::max(scale, std::fabs(v));
  for (std::size_t i = 0; i < 36; ++i) EXPECT_NEAR(closed[i], fd[i], 1e-6 * scale) << i;
  const Tangent6 sym = *consistent_tangent(law, strain, prev, m, 0.0);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(sym[i * 6 + j], sym[j * 6 + i]);
}

INSTANTIATE_TEST_SUITE_P(Laws, VonMisesTangent,
                         ::testing::Combine(::testing::Values(PlasticLaw::Perfect, PlasticLaw::Isotropic),
                                            ::testing::Range(0, 4)));

TEST(PlaneStressStep, AnElasticStepEndsAtTheElasticThicknessStrain) {
  const ReturnMapLaw& law = *plastic_law(PlasticLaw::Perfect);
  const Point pt;
  const MaterialPoint m = pt.material();
  const LawState rest;
  const Vec6 strain{1e-3, -2e-4, 0.0, 7e-4, -3e-4, 1e-4};
  const LawStep step = *plane_stress_step(law, strain, rest, m, 0.0);
  EXPECT_NEAR(step.strain[2], -(1e-3 - 2e-4) * m.lambda / (m.lambda + 2.0 * m.mu), 1e-18);
  // The out-of-plane shears are dropped.
  EXPECT_EQ(step.strain[3], 0.0);
  EXPECT_EQ(step.strain[4], 0.0);
  EXPECT_LT(std::fabs(step.update.stress[2]), (m.mu + 1.0) * 1e-10);
}

// Synthetic laws whose sigma_zz is a chosen function of the trial's
// eps_zz (read back from the trial stress: λ·tr + 2μ·ε_zz with ε_xx = ε_yy
// = 0 is (λ + 2μ)·ε_zz): flat where a cone would return to its apex.
double zz_of(const Vec6& trial, const MaterialPoint& m) { return trial[2] / (m.lambda + 2.0 * m.mu); }

// σ_zz = x − 0.3 below x = 0.1 and −0.2 (flat) above: the root 0.3 lies
// beyond the flat part, where a secant started at x ≈ 0 stalls.
Result<LawUpdate> flat_then_linear(const Vec6& trial, const LawState&, const MaterialPoint& m, double) {
  LawUpdate u;
  const double x = zz_of(trial, m);
  u.stress[2] = x < -0.1 ? 0.5 * (x + 0.1) - 0.2 : (x > 0.1 ? x - 0.1 - 0.2 : -0.2);
  return u;
}

// σ_zz = 1 whatever ε_zz: no root.
Result<LawUpdate> never_plane(const Vec6&, const LawState&, const MaterialPoint&, double) {
  LawUpdate u;
  u.stress[2] = 1.0;
  return u;
}

ReturnMapLaw synthetic(Result<LawUpdate> (*map)(const Vec6&, const LawState&, const MaterialPoint&, double)) {
  ReturnMapLaw law = *plastic_law(PlasticLaw::Perfect);
  law.return_map = map;
  return law;
}

TEST(PlaneStressStep, AStalledSecantFallsBackToABracket) {
  const Point pt;
  const MaterialPoint m = pt.material();
  const LawState rest;
  const LawStep step = *plane_stress_step(synthetic(&flat_then_linear), Vec6{}, rest, m, 0.0);
  EXPECT_NEAR(step.strain[2], 0.3, 1e-12);
  EXPECT_LE(std::fabs(step.update.stress[2]), 1e-10 * 0.2 + 1e-15);
}

TEST(PlaneStressStep, WithoutARootItFailsCountingTheUpdatesMade) {
  const Point pt;
  const MaterialPoint m = pt.material();
  const LawState rest;
  const auto r = plane_stress_step(synthetic(&never_plane), Vec6{}, rest, m, 0.0);
  ASSERT_FALSE(r.ok());
  // Flat from the start: no secant update, then the bracket search's
  // doublings to either side, from 1e-6 to the strain 100 it always
  // reaches, 27 each (a flat residual has no dip to follow).
  const std::string want =
      "plasticity (perfect): the plane-stress iteration did not bring sigma_zz to 0 (|sigma_zz| = 1 after 54 "
      "updates, tolerance 1.00000000";  // 1e-10·|σ| plus the rounding of the trial's terms
  EXPECT_EQ(r.error().payload().substr(0, want.size()), want);
  EXPECT_NE(r.error().payload().find("e-10)"), std::string::npos) << r.error().payload();
}

// σ_zz not monotone in ε_zz, the roots away from where the march from the
// elastic estimate (x = 0, σ_zz < 0, so towards larger x first) looks.
// Each residual is paired with its roots; the return refuses where it
// returns NaN.
struct PlaneResidual {
  const char* name;
  double (*sigma_zz)(double x);
  std::vector<double> roots;
};

// Flat at the estimate (the secant stalls), falling to the left: the only
// root, x = −0.06, lies against the march's first direction.
double falls_to_the_left(double x) { return x > -0.01 ? -0.1 : -0.1 - 2.0 * (x + 0.01); }
// Gurson past coalescence, in miniature: refused past x = 0.04, negative up
// to there; to the left a peak at x = −0.2 just above 0 (a kink), its two
// roots ±0.01 around it lying between the points of a doubling march.
double peak_between_the_march(double x) {
  if (x > 0.04) return std::numeric_limits<double>::quiet_NaN();
  if (x > -0.1) return -0.054 + 0.3 * (x + 0.1);
  return 0.006 - 0.6 * std::fabs(x + 0.2);
}
// A smooth hump far to the left, the return refusing past x = 0.02 to the
// right: σ_zz = −0.05 + 0.06·exp(−((x + 0.3)/0.05)²), whose two roots
// both lie between the points of the march to the left.
double hump_far_to_the_left(double x) {
  if (x > 0.02) return std::numeric_limits<double>::quiet_NaN();
  return -0.05 + 0.06 * std::exp(-((x + 0.3) / 0.05) * ((x + 0.3) / 0.05));
}

const PlaneResidual* g_residual = nullptr;

Result<LawUpdate> residual_map(const Vec6& trial, const LawState&, const MaterialPoint& m, double) {
  const double s = g_residual->sigma_zz(zz_of(trial, m));
  if (std::isnan(s)) return fail("refused here");
  LawUpdate u;
  u.stress[2] = s;
  return u;
}

class PlaneStressRoots : public ::testing::TestWithParam<PlaneResidual> {};

TEST_P(PlaneStressRoots, AreFoundWhereSigmaZzIsNotMonotone) {
  const PlaneResidual& c = GetParam();
  g_residual = &c;
  const Point pt;
  const MaterialPoint m = pt.material();
  const LawState rest;
  const auto step = plane_stress_step(synthetic(&residual_map), Vec6{}, rest, m, 0.0);
  ASSERT_TRUE(step.ok()) << c.name << ": " << step.error().payload();
  const double x = step->strain[2];
  EXPECT_LE(std::fabs(c.sigma_zz(x)), 1e-10 * 0.06 + 1e-15) << c.name << " at x = " << x;
  double nearest = std::numeric_limits<double>::infinity();
  for (double root : c.roots) nearest = std::min(nearest, std::fabs(x - root));
  EXPECT_LE(nearest, 1e-9) << c.name << " at x = " << x;
}

const PlaneResidual kResiduals[] = {
    {"falls_to_the_left", &falls_to_the_left, {-0.06}},
    {"peak_between_the_march", &peak_between_the_march, {-0.21, -0.19}},
    {"hump_far_to_the_left", &hump_far_to_the_left,
     {-0.3 - 0.05 * std::sqrt(std::log(0.06 / 0.05)), -0.3 + 0.05 * std::sqrt(std::log(0.06 / 0.05))}},
};

INSTANTIATE_TEST_SUITE_P(Synthetic, PlaneStressRoots, ::testing::ValuesIn(kResiduals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlasticLawTable, EveryLawHasItsEntryAtItsIndex) {
  for (std::size_t i = 0; i < kPlasticLawCount; ++i) {
    const ReturnMapLaw* l = plastic_law(static_cast<PlasticLaw>(i));
    ASSERT_NE(l, nullptr) << i;
    EXPECT_EQ(static_cast<std::size_t>(l->law), i);
    ASSERT_GE(l->material_components.size(), 2u);
    EXPECT_EQ(l->material_components[0], "E");
    EXPECT_EQ(l->material_components[1], "nu");
    EXPECT_LE(l->internal_names.size(), kMaxLawInternals);
    EXPECT_LE(l->initial_internal_sources.size(), l->internal_names.size());
    EXPECT_NE(l->return_map, nullptr);
    // A closed-form tangent source needs the closed form.
    EXPECT_EQ(l->tangent_source == TangentSource::ClosedForm, l->analytic_tangent != nullptr);
  }
}

// The creep laws' cube is the C library's pow(a, 3) bit for bit, where it
// takes its own value and where it defers: random magnitudes over the whole
// range it serves and beyond, mantissas of few bits, values just below
// cube roots (results near powers of two), zeros of both signs, NaN and
// infinities.
TEST(Cube, IsTheLibraryPowerBitForBit) {
  XorShift rng{0x9e3779b97f4a7c15ULL};
  auto next = [&] { return rng.next(); };
  auto unit = [&] { return rng.unit(); };
  std::size_t proven = 0, checked = 0;
  auto check = [&](double a) {
    bool ok = false;
    const double candidate = cube_candidate(a, ok);
    proven += ok;
    ++checked;
    const double expected = std::pow(a, 3.0);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(pow3(a)), std::bit_cast<std::uint64_t>(expected)) << std::hexfloat << a;
    if (ok) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(candidate), std::bit_cast<std::uint64_t>(expected));
    }
  };
  for (int i = 0; i < 2000000; ++i) {
    switch (i % 4) {
      case 0: check(3.0 * unit()); break;
      case 1: check(std::ldexp(1.0 + unit(), static_cast<int>(next() % 700) - 350)); break;
      case 2: check(std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.0 + unit()) & ~0xffffffULL)); break;
      default: check(std::nextafter(std::cbrt(std::ldexp(1.0 + unit(), static_cast<int>(next() % 60) - 30)), 0.0));
    }
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (double a : {0.0, -0.0, 1.0, 2.0, 0.5, 0x1p-300, 0x1p300, 0x1p-400, 1e300, -1.5, inf, -inf,
                   std::numeric_limits<double>::quiet_NaN()})
    check(a);
  // Most values take the cube's own path.
  EXPECT_GT(proven, checked * 8 / 10);
}

// Norton's multipliers of a batch, in every lane build the processor runs,
// are viscous::solve_multiplier's point by point, bit for bit: the cube and
// the general power, odd counts, points without a deviator, tiny and huge
// stresses (the bracket's floor, rates that overflow), steps from 0 to far
// too long; and a batch fails exactly where some point's iteration does.
TEST(NortonBatch, EveryLaneBuildIsThePointByPointIteration) {
  XorShift rng{0x2545f4914f6cdd1dULL};
  auto next = [&] { return rng.next(); };
  auto unit = [&] { return rng.unit(); };
  std::vector<norton::Lanes> builds{norton::Lanes::Sse2};
  if (norton::has_avx2()) builds.push_back(norton::Lanes::Avx2);
  const double three_mu = 3.0 * (200.0 / 2.6);
  std::size_t compared = 0;
  for (double n : {3.0, 5.0, 1.0, 0.37, 12.5})
    for (double k : {1.0, 0.7, 250.0})
      for (double dt : {1.0, 0.37, 1e-9, 1e12, 0.0}) {
        for (int round = 0; round < 12; ++round) {
          const std::size_t count = 1 + next() % norton::kBatchPoints;
          double q[norton::kBatchPoints];
          bool creeping[norton::kBatchPoints];
          for (std::size_t j = 0; j < count; ++j) {
            switch (next() % 8) {
              case 0: q[j] = std::ldexp(1.0 + unit(), static_cast<int>(next() % 80) - 60); break;
              case 1: q[j] = std::ldexp(1.0 + unit(), static_cast<int>(next() % 400) - 200); break;
              default: q[j] = 3.0 * unit() * k;
            }
            creeping[j] = q[j] > 0.0 && next() % 16 != 0;
          }
          double scalar[norton::kBatchPoints];
          bool all_ok = true;
          for (std::size_t j = 0; j < count; ++j) {
            scalar[j] = 0.0;
            if (!creeping[j]) continue;
            const Result<double> x = viscous::solve_multiplier(PlasticLaw::CreepNorton, dt, q[j] / three_mu,
                                                               [&](double v) {
                                                                 return std::pow(std::max(q[j] - three_mu * v, 0.0) / k, n);
                                                               },
                                                               /*guarded=*/false);
            all_ok &= x.ok();
            if (x.ok()) scalar[j] = *x;
          }
          for (norton::Lanes lanes : builds) {
            double x[norton::kBatchPoints];
            const bool ok = norton::solve(lanes, {k, n, three_mu, dt}, q, creeping, count, x);
            // A group the lanes do not settle goes back to the point-by-point
            // solve, which may still answer (it halves the bracket where
            // Newton's updates run out); the lanes never answer a group that
            // solve refuses, and what they answer is its answer bit for bit.
            if (!ok) continue;
            ASSERT_TRUE(all_ok) << "n " << n << " k " << k << " dt " << dt;
            for (std::size_t j = 0; j < count; ++j) {
              ASSERT_EQ(std::bit_cast<std::uint64_t>(x[j]), std::bit_cast<std::uint64_t>(scalar[j]))
                  << std::hexfloat << "q " << q[j] << " n " << n << " k " << k << " dt " << dt;
              ++compared;
            }
          }
        }
      }
  EXPECT_GT(compared, std::size_t{10000});
}

// A residual x − dt·rate(x) that is positive only on a region far
// narrower than the scan's spacing below the first bracket point, between
// two samples, on top of a broad negative hump: the scan's samples rise and
// fall around it, and the refinement of that local maximum finds the
// region, so the solve returns its lower root (by bisection here) instead
// of doubling past it. The same hump without the spike has no root below
// the first point, and the solve doubles up to the root beyond it.
TEST(ViscousMultiplier, FindsAPositiveRegionNarrowerThanTheScan) {
  const double first = 1.0, centre = (20.5) / 64.0;  // halfway between two samples
  auto residual = [&](double x, bool spike) {
    const double hump = 0.9 * std::exp(-std::pow((x - centre) / 0.05, 2));
    const double narrow = spike ? 0.2 * std::exp(-std::pow((x - centre) / 0.002, 2)) : 0.0;
    // Negative up to the first point, then rising: a root beyond it too.
    return -1.0 + hump + narrow + std::max(x - 1.5, 0.0);
  };
  for (bool spike : {true, false}) {
    auto rate = [&](double x) { return x - residual(x, spike); };  // dt = 1
    ASSERT_LT(residual(first, spike), 0.0);
    for (int k = 0; k <= 64; ++k) ASSERT_LT(residual(first * k / 64.0, spike), 0.0) << k;
    const Result<double> x = viscous::solve_multiplier(PlasticLaw::ViscoplasticChaboche, 1.0, first, rate);
    ASSERT_TRUE(x.ok()) << x.error().payload();
    // The lowest root, by bisection of the residual itself: on the
    // spike's rising flank, or past 1.5 without it.
    double lo = spike ? centre - 0.02 : 1.5, hi = spike ? centre : 3.0;
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      (residual(mid, spike) < 0.0 ? lo : hi) = mid;
    }
    EXPECT_NEAR(*x, hi, 1e-12) << (spike ? "with" : "without") << " the spike";
  }
}
