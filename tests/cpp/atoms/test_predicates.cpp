// Robust predicates: exact signs on near-degenerate inputs (against a table
// whose signs were computed with rational arithmetic), the fixed values of
// simple configurations, and the expansion arithmetic.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "atoms/predicates.hpp"

namespace ror::predicates {
namespace {

struct Orient2dCase {
  Point2 a, b, c;
  int sign;
};
struct Orient3dCase {
  Point3 a, b, c, d;
  int sign;
};
struct InsphereCase {
  Point3 a, b, c, d, e;
  int sign;
};
struct Collinear3dCase {
  Point3 a, b, c;
  bool collinear;
};

#include "predicate_cases.inc"

int sign_of(double x) { return (x > 0) - (x < 0); }

TEST(Predicates, Orient2dExactSignsOnNearDegenerateInputs) {
  int zeros = 0;
  for (const auto& k : kOrient2dCases) {
    const double v = orient2d(k.a, k.b, k.c);
    ASSERT_EQ(sign_of(v), k.sign) << k.a[0] << "," << k.a[1] << " " << k.b[0] << "," << k.b[1] << " " << k.c[0]
                                  << "," << k.c[1];
    // Swapping two points flips the sign exactly.
    ASSERT_EQ(sign_of(orient2d(k.b, k.a, k.c)), -k.sign);
    zeros += k.sign == 0;
  }
  EXPECT_GT(zeros, 0);  // the table holds exactly degenerate cases too
}

TEST(Predicates, Orient3dExactSignsOnNearDegenerateInputs) {
  for (const auto& k : kOrient3dCases) {
    ASSERT_EQ(sign_of(orient3d(k.a, k.b, k.c, k.d)), k.sign);
    ASSERT_EQ(sign_of(orient3d(k.b, k.a, k.c, k.d)), -k.sign);
  }
}

// The exact stage of orient3d works on expansions held in place; its value
// must be, to the bit, the one the public expansion arithmetic gives for
// the same determinant (the near-degenerate table reaches that stage, as
// do exactly flat sets with inexact differences).
TEST(Predicates, Orient3dExactStageMatchesExpansionArithmetic) {
  const auto by_expansions = [](const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
    const Expansion adx = two_diff(a[0], d[0]), ady = two_diff(a[1], d[1]), adz = two_diff(a[2], d[2]);
    const Expansion bdx = two_diff(b[0], d[0]), bdy = two_diff(b[1], d[1]), bdz = two_diff(b[2], d[2]);
    const Expansion cdx = two_diff(c[0], d[0]), cdy = two_diff(c[1], d[1]), cdz = two_diff(c[2], d[2]);
    const Expansion m1 = expansion_mul(adz, minor2(bdx, cdy, cdx, bdy));
    const Expansion m2 = expansion_mul(bdz, minor2(cdx, ady, adx, cdy));
    const Expansion m3 = expansion_mul(cdz, minor2(adx, bdy, bdx, ady));
    return -collapse(expansion_sum(expansion_sum(m1, m2), m3));
  };
  std::vector<std::array<Point3, 4>> sets;
  for (const auto& k : kOrient3dCases) sets.push_back({k.a, k.b, k.c, k.d});
  // Points of a plane through awkward coordinates, and points a few units
  // in the last place off it.
  const double t = 0.1, u = 1.0 / 3.0;
  for (int i = 0; i < 64; ++i) {
    const double x = t * i, y = u * (i % 7), z = 0.7 * x + 1.3 * y;
    const Point3 p{x, y, z}, q{y, x, 0.7 * y + 1.3 * x}, r{x + u, y - t, 0.7 * (x + u) + 1.3 * (y - t)};
    Point3 s{x * u, y * t, 0.7 * (x * u) + 1.3 * (y * t)};
    for (int k = 0; k < i % 4; ++k) s[2] = std::nextafter(s[2], 10.0);
    sets.push_back({p, q, r, s});
  }
  // Whether the plain-precision determinant and its rounding bound (the
  // documented first stage) already certify the sign.
  const auto certified = [](const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
    const double adx = a[0] - d[0], ady = a[1] - d[1], adz = a[2] - d[2];
    const double bdx = b[0] - d[0], bdy = b[1] - d[1], bdz = b[2] - d[2];
    const double cdx = c[0] - d[0], cdy = c[1] - d[1], cdz = c[2] - d[2];
    const double det = adz * (bdx * cdy - cdx * bdy) + bdz * (cdx * ady - adx * cdy) + cdz * (adx * bdy - bdx * ady);
    const double permanent = (std::fabs(bdx * cdy) + std::fabs(cdx * bdy)) * std::fabs(adz) +
                             (std::fabs(cdx * ady) + std::fabs(adx * cdy)) * std::fabs(bdz) +
                             (std::fabs(adx * bdy) + std::fabs(bdx * ady)) * std::fabs(cdz);
    return std::fabs(det) > (7.0 + 56.0 * 0x1p-53) * 0x1p-53 * permanent;
  };
  int exact_stage = 0;
  for (const auto& [a, b, c, d] : sets) {
    const double v = orient3d(a, b, c, d), w = by_expansions(a, b, c, d);
    ASSERT_EQ(sign_of(v), sign_of(w));
    if (certified(a, b, c, d)) continue;
    ASSERT_EQ(v, w) << a[0] << "," << a[1] << "," << a[2] << " " << d[0] << "," << d[1] << "," << d[2];
    ++exact_stage;
  }
  EXPECT_GT(exact_stage, 64);
}

TEST(Predicates, InsphereExactSignsOnNearDegenerateInputs) {
  int zeros = 0;
  for (const auto& k : kInsphereCases) {
    ASSERT_EQ(sign_of(insphere(k.a, k.b, k.c, k.d, k.e)), k.sign);
    ASSERT_EQ(sign_of(insphere(k.b, k.a, k.c, k.d, k.e)), -k.sign);
    ASSERT_EQ(sign_of(insphere_exact(k.a, k.b, k.c, k.d, k.e)), -k.sign);
    zeros += k.sign == 0;
  }
  EXPECT_GT(zeros, 0);
}

// The exact stage of insphere works on expansions held in place as well:
// to the bit the value of the public expansion arithmetic on the same
// determinant, over the near-degenerate table and over points of two
// coaxial circles of one radius (all on one sphere, as the rims of a
// faceted cylinder are), on and a few units in the last place off it.
TEST(Predicates, InsphereExactStageMatchesExpansionArithmetic) {
  const auto by_expansions = [](const Point3& a, const Point3& b, const Point3& c, const Point3& d, const Point3& e) {
    const Expansion aex = two_diff(a[0], e[0]), aey = two_diff(a[1], e[1]), aez = two_diff(a[2], e[2]);
    const Expansion bex = two_diff(b[0], e[0]), bey = two_diff(b[1], e[1]), bez = two_diff(b[2], e[2]);
    const Expansion cex = two_diff(c[0], e[0]), cey = two_diff(c[1], e[1]), cez = two_diff(c[2], e[2]);
    const Expansion dex = two_diff(d[0], e[0]), dey = two_diff(d[1], e[1]), dez = two_diff(d[2], e[2]);
    const Expansion ab = minor2(aex, bey, bex, aey), bc = minor2(bex, cey, cex, bey);
    const Expansion cd = minor2(cex, dey, dex, cey), da = minor2(dex, aey, aex, dey);
    const Expansion ac = minor2(aex, cey, cex, aey), bd = minor2(bex, dey, dex, bey);
    const auto mul = [](const Expansion& x, const Expansion& y) { return expansion_mul(x, y); };
    const Expansion abc = expansion_sum(expansion_diff(mul(aez, bc), mul(bez, ac)), mul(cez, ab));
    const Expansion bcd = expansion_sum(expansion_diff(mul(bez, cd), mul(cez, bd)), mul(dez, bc));
    const Expansion cda = expansion_sum(expansion_sum(mul(cez, da), mul(dez, ac)), mul(aez, cd));
    const Expansion dab = expansion_sum(expansion_sum(mul(dez, ab), mul(aez, bd)), mul(bez, da));
    const auto lift = [&](const Expansion& x, const Expansion& y, const Expansion& z) {
      return expansion_sum(expansion_sum(mul(x, x), mul(y, y)), mul(z, z));
    };
    const Expansion left = expansion_diff(mul(lift(dex, dey, dez), abc), mul(lift(cex, cey, cez), dab));
    const Expansion right = expansion_diff(mul(lift(bex, bey, bez), cda), mul(lift(aex, aey, aez), bcd));
    return collapse(expansion_sum(left, right));
  };
  std::vector<std::array<Point3, 5>> sets;
  for (const auto& k : kInsphereCases) sets.push_back({k.a, k.b, k.c, k.d, k.e});
  const double pi = 3.141592653589793;
  const auto rim = [&](int n, int k, double z) {
    return Point3{std::cos(2 * pi * k / n), std::sin(2 * pi * k / n), z};
  };
  for (int i = 0; i < 96; ++i) {
    const int n = 97 + 31 * (i % 5);
    Point3 e = rim(n, 7 * i + 5, i % 2 ? 10.0 : 0.0);
    for (int k = 0; k < i % 3; ++k) e[0] = std::nextafter(e[0], 2.0);
    sets.push_back({rim(n, i, 0.0), rim(n, i + 3, 10.0), rim(n, 2 * i + 1, 0.0), rim(n, 3 * i + 2, 10.0), e});
  }
  int zeros = 0;
  for (const auto& [a, b, c, d, e] : sets) {
    const double v = insphere_exact(a, b, c, d, e), w = by_expansions(a, b, c, d, e);
    ASSERT_EQ(v, w) << a[0] << "," << a[1] << "," << a[2] << " " << e[0] << "," << e[1] << "," << e[2];
    ASSERT_EQ(sign_of(insphere(a, b, c, d, e)), -sign_of(w));
    zeros += w == 0;
  }
  EXPECT_GT(zeros, 0);  // exactly cospherical sets are among them
}

TEST(Predicates, Collinear3dExactOnNearDegenerateInputs) {
  int hits = 0;
  for (const auto& k : kCollinear3dCases) {
    ASSERT_EQ(collinear3d(k.a, k.b, k.c), k.collinear);
    hits += k.collinear;
  }
  EXPECT_GT(hits, 0);
}

TEST(Predicates, Orient2dValues) {
  EXPECT_EQ(orient2d({0, 0}, {1, 0}, {0, 1}), 1.0);
  EXPECT_EQ(orient2d({1, 0}, {0, 0}, {0, 1}), -1.0);
  EXPECT_EQ(orient2d({0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}), 0.0);
  // Decided on the exact path: the filter cannot certify it.
  const double v = orient2d({0, 0}, {1, 1}, {2, 2 + std::ldexp(1.0, -51)});
  EXPECT_EQ(v, 4.440892098500626e-16);
}

TEST(Predicates, Orient3dValues) {
  EXPECT_EQ(orient3d({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 1.0);
  EXPECT_EQ(orient3d({1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}), -1.0);
  const double flat = orient3d({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0.25, 0});
  EXPECT_EQ(flat, 0.0);
  // A point one unit in the last place above the plane z = 0.3.
  const double z = std::nextafter(0.3, 1.0);
  EXPECT_GT(orient3d({0.1, 0.1, 0.3}, {0.2, 0.1, 0.3}, {0.1, 0.3, 0.3}, {0.7, 0.9, z}), 0.0);
}

TEST(Predicates, InsphereValues) {
  const Point3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, d{0, 0, 1};
  EXPECT_EQ(insphere(a, b, c, d, {0.25, 0.25, 0.25}), 0.5625);
  EXPECT_EQ(insphere(a, b, c, d, {5, 5, 5}), -60.0);
  EXPECT_EQ(insphere(a, b, c, d, {1, 1, 0}), 0.0);
  EXPECT_EQ(insphere(b, a, c, d, {0.25, 0.25, 0.25}), -0.5625);
  EXPECT_EQ(insphere_exact(a, b, c, d, {0.25, 0.25, 0.25}), -0.5625);
}

TEST(Predicates, Collinear3dValues) {
  EXPECT_TRUE(collinear3d({0, 0, 0}, {1, 1, 1}, {2, 2, 2}));
  EXPECT_TRUE(collinear3d({0, 0, 0}, {0, 0, 0}, {3, -1, 7}));
  EXPECT_FALSE(collinear3d({0.1, 0.2, 0.3}, {0.2, 0.4, 0.6}, {0.3, 0.6, 0.9}));
}

TEST(Expansions, SumsProductsAndZeros) {
  EXPECT_EQ(expansion_mul({1.0, 2.0}, {}), Expansion{0.0});
  EXPECT_EQ(expansion_sum({}, {}), Expansion{});
  EXPECT_EQ(expansion_sum({3.5}, {-3.5}), Expansion{0.0});
  EXPECT_EQ(expansion_neg({-1.0, 4.0}), (Expansion{1.0, -4.0}));
  // 1 + 2^-60 cannot round: two components, smallest first.
  const Expansion s = expansion_sum({1.0}, {std::ldexp(1.0, -60)});
  EXPECT_EQ(s, (Expansion{std::ldexp(1.0, -60), 1.0}));
  // (1 + 2^-30)^2 = 1 + 2^-29 + 2^-60 exactly.
  const Expansion x = expansion_sum({1.0}, {std::ldexp(1.0, -30)});
  const Expansion sq = expansion_mul(x, x);
  const Expansion back = expansion_diff(sq, {std::ldexp(1.0, -60), std::ldexp(1.0, -29), 1.0});
  EXPECT_EQ(back, Expansion{0.0});
  // a·b − c·d with exact cancellation.
  EXPECT_EQ(collapse(minor2({3.0}, {5.0}, {15.0}, {1.0})), 0.0);
  EXPECT_EQ(two_diff(0.5, 0.5), Expansion{0.0});
  EXPECT_EQ(two_diff(1.0, std::ldexp(1.0, -60)).size(), 2u);
}

}  // namespace
}  // namespace ror::predicates
