// GAUSS and REDUCED rules of the element kinds, and the quadrature-rule
// option.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "atoms/element_kind.hpp"
#include "printers.hpp"

namespace ror {
namespace {

// Checks numerical integration rules from two sides. A parameterized suite runs over
// kAllElementTypes and compares weighted sums with closed-form integrals to 1e-14, while separate
// tests pin point order, coordinates and weights by plain equality. exact_moment supplies the true
// integrals, and claimed_degree limits the monomials the suite tries. Coordinates lie in one flat
// array, dim values per point, so coordinate d of point q is at q * dim + d. The last test covers
// turning text into a rule and the message for text that names none.
double factorial(int n) {
  double f = 1;
  // For n of 0 or 1 the loop does not run and the result is 1, which zero exponents need. The
  // largest argument the suite reaches is 7 (a TET10 monomial of degree 4, plus 3), and 5040 is
  // exact in a double.
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

// ∫ s^i over [-1, 1].
double segment_moment(int i) { return i % 2 ? 0.0 : 2.0 / (i + 1); }

// The exact integral of ξ^i η^j ζ^k over the reference cell of `t`.
double exact_moment(ElementType t, int i, int j, int k) {
  switch (t) {
    case ElementType::SEG2:
    // j and k are ignored here, which is correct only because the caller keeps them at 0 for axes
    // the cell does not have.
    case ElementType::SEG3: return segment_moment(i);
    case ElementType::QUA4:
    case ElementType::QUA8:
    case ElementType::QUA9: return segment_moment(i) * segment_moment(j);
    case ElementType::HEX8:
    case ElementType::HEX20:
    case ElementType::HEX27: return segment_moment(i) * segment_moment(j) * segment_moment(k);
    case ElementType::TRI3:
    // With i = j = 0 this gives 1/2, the area of the reference triangle. The tetrahedron formula
    // below gives 1/6 in the same way.
    case ElementType::TRI6: return factorial(i) * factorial(j) / factorial(i + j + 2);
    case ElementType::TET4:
    case ElementType::TET10: return factorial(i) * factorial(j) * factorial(k) / factorial(i + j + k + 3);
    case ElementType::PENTA6:
    // The triangle moment times the integral of ζ^k over [0, 1], which is 1 / (k + 1). Unlike the
    // other axes of length 2, ζ of the wedge does not start at -1.
    case ElementType::PENTA15: return factorial(i) * factorial(j) / factorial(i + j + 2) / (k + 1);
    // The substitution brings a factor (1 - ζ)^(i + j + 2), two of those powers from the area
    // element. Its integral with ζ^k over [0, 1] is k! (i + j + 2)! / (i + j + k + 3)!. For i = j
    // = k = 0 the result is 2 * 2 * 2 / 6 = 4/3, the volume.
    case ElementType::PYRA5:
      // ξ = (1 - ζ)u, η = (1 - ζ)v over u, v in [-1, 1].
      return segment_moment(i) * segment_moment(j) * factorial(k) * factorial(i + j + 2) /
             factorial(i + j + k + 3);
    case ElementType::POI1: break;
  }
  return 0;
}

// The polynomial degree each GAUSS rule integrates exactly.
int claimed_degree(ElementType t) {
  // For the product cells, n points per axis give degree 2n - 1: two points reach 3 and three
  // points reach 5. The wedges are held back by their triangle factor, so PENTA6 claims 2 like
  // TRI3, and PENTA15 claims 4 like TRI6.
  switch (t) {
    case ElementType::TRI3:
    case ElementType::TET4:
    case ElementType::PENTA6: return 2;
    case ElementType::SEG2:
    case ElementType::QUA4:
    case ElementType::PYRA5:
    case ElementType::HEX8: return 3;
    case ElementType::TRI6:
    case ElementType::TET10:
    case ElementType::PENTA15: return 4;
    case ElementType::SEG3:
    case ElementType::QUA8:
    case ElementType::QUA9:
    case ElementType::HEX20:
    case ElementType::HEX27: return 5;
    case ElementType::POI1: break;
  }
  // A negative degree marks a kind that has no GAUSS points to test; only POI1 gets here.
  return -1;
}

class QuadratureRules : public testing::TestWithParam<ElementType> {
 protected:
  const ElementKind& k = kind(GetParam());
};

TEST_P(QuadratureRules, WeightsSumToTheReferenceMeasure) {
  // POI1 takes part as well. Its GAUSS rule is empty, so its sum is 0 and its reference measure
  // has to be 0 too.
  for (const QuadraturePoints& r : {k.gauss(), k.reduced()}) {
    ASSERT_EQ(r.points.size(), r.size() * k.topological_dim());
    double sum = 0;
    for (double w : r.weights) sum += w;
    EXPECT_NEAR(sum, k.ref_measure(), 1e-14);
  }
}

// Every monomial ξ^i η^j ζ^k of total degree up to the claimed one is
// integrated exactly (to rounding of the tabulated decimals).
TEST_P(QuadratureRules, GaussIsExactToItsClaimedDegree) {
  const int degree = claimed_degree(GetParam());
  // Without this branch a degree of -1 would make the loops below run zero times, and the test
  // would pass without checking anything.
  if (degree < 0) {
    EXPECT_EQ(k.gauss().size(), 0u);
    return;
  }
  const int dim = static_cast<int>(k.topological_dim());
  const QuadraturePoints r = k.gauss();
  // The bounds limit the total degree, not the degree per axis, and hold exponents of absent axes
  // at 0. For TRI3 with degree 2 the pairs (i, j) are (0,0), (0,1), (0,2), (1,0), (1,1) and (2,0).
  for (int i = 0; i <= degree; ++i)
    for (int j = 0; j <= (dim > 1 ? degree - i : 0); ++j)
      for (int l = 0; l <= (dim > 2 ? degree - i - j : 0); ++l) {
        double sum = 0;
        for (std::size_t q = 0; q < r.size(); ++q) {
          const double* x = r.points.data() + q * dim;
          // std::pow(0, 0) is 1, so the constant monomial is still right at points with a zero
          // coordinate, such as those of TRI3.
          double v = std::pow(x[0], i);
          if (dim > 1) v *= std::pow(x[1], j);
          if (dim > 2) v *= std::pow(x[2], l);
          sum += r.weights[q] * v;
        }
        EXPECT_NEAR(sum, exact_moment(GetParam(), i, j, l), 1e-14) << "monomial " << i << " " << j << " " << l;
      }
}

TEST_P(QuadratureRules, ReducedIsTheCentroidWithTheMeasure) {
  const QuadraturePoints r = k.reduced();
  EXPECT_EQ(r.points, std::vector<double>(k.ref_centroid().begin(), k.ref_centroid().end()));
  // The braces make a list holding one weight, so a REDUCED rule with more than one point fails
  // here.
  EXPECT_EQ(r.weights, std::vector<double>{k.ref_measure()});
}

// points() hands out the kind's rules; POI1 has no frame to integrate in.
TEST_P(QuadratureRules, PointsLookup) {
  for (QuadratureRule rule : {QuadratureRule::GAUSS, QuadratureRule::REDUCED}) {
    // The lookup refuses POI1 for both rules, even though the kind's own reduced() does return a
    // point for it.
    auto r = points(rule, GetParam());
    if (GetParam() == ElementType::POI1) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().display(), "quadrature " + std::string(name(rule)) + " is not defined for POI1");
      continue;
    }
    ASSERT_TRUE(r.ok());
    const QuadraturePoints expected = rule == QuadratureRule::GAUSS ? k.gauss() : k.reduced();
    EXPECT_EQ(r->points, expected.points);
    EXPECT_EQ(r->weights, expected.weights);
  }
}

// The generator makes the kind's name part of the test name, so a failure shows which kind broke.
// GoogleTest needs these names to be unique and non-empty.
INSTANTIATE_TEST_SUITE_P(All, QuadratureRules, testing::ValuesIn(kAllElementTypes),
                         [](const auto& info) { return std::string(name(info.param)); });

// The point order and the exact weights are part of the contract: element
// fields store values per Gauss point in this order.
TEST(QuadratureConstants, OrderAndWeights) {
  const double g = 0.5773502691896258, r = 0.7745966692414834;
  const QuadraturePoints qua4 = kind(ElementType::QUA4).gauss();
  // The points go around the square, (-g,-g), (g,-g), (g,g), (-g,g), and not row by row.
  EXPECT_EQ(qua4.points, (std::vector<double>{-g, -g, g, -g, g, g, -g, g}));
  const QuadraturePoints hex8 = kind(ElementType::HEX8).gauss();
  // Entries 6 to 8 are the third point. Its (-g, g, -g) differs from the (g, g) in third place for
  // QUA4, so the two orders cannot be exchanged.
  EXPECT_EQ(std::vector<double>(hex8.points.begin() + 6, hex8.points.begin() + 9), (std::vector<double>{-g, g, -g}));
  // Parentheses build eight weights of 1.0; braces would build the two-element list {8, 1}.
  EXPECT_EQ(hex8.weights, std::vector<double>(8, 1.0));

  const QuadraturePoints qua9 = kind(ElementType::QUA9).gauss();
  EXPECT_EQ(std::vector<double>(qua9.points.begin(), qua9.points.begin() + 4), (std::vector<double>{-r, -r, 0, -r}));
  // Products of the SEG3 weights 5/9 and 8/9: a corner has 25/81, the point (0, -r) has 40/81, and
  // the centre, at index 4, has 64/81.
  EXPECT_EQ(qua9.weights[0], 0.308641975308642);
  EXPECT_EQ(qua9.weights[1], 0.49382716049382713);
  EXPECT_EQ(qua9.weights[4], 0.7901234567901234);
  EXPECT_EQ(kind(ElementType::QUA8).gauss().weights, qua9.weights);

  // (w_ξ × w_η) × w_ζ in that order: the three axis points differ in the
  // last bit.
  const QuadraturePoints hex20 = kind(ElementType::HEX20).gauss();
  auto at = [&](std::size_t q) { return std::vector<double>(hex20.points.begin() + 3 * q, hex20.points.begin() + 3 * q + 3); };
  EXPECT_EQ(at(4), (std::vector<double>{0, 0, -r}));
  // All three axis weights are 320/729 on paper. Here (8/9 * 8/9) * 5/9 is rounded, while point 10
  // rounds (8/9 * 5/9) * 8/9, so regrouping the factors in the rule would break these equalities.
  EXPECT_EQ(hex20.weights[4], 0.438957475994513);
  EXPECT_EQ(at(10), (std::vector<double>{0, -r, 0}));
  EXPECT_EQ(hex20.weights[10], 0.43895747599451296);
  EXPECT_EQ(hex20.weights[12], 0.43895747599451296);
  EXPECT_EQ(hex20.weights[0], 0.1714677640603567);
  EXPECT_EQ(hex20.weights[1], 0.27434842249657065);
  EXPECT_EQ(hex20.weights[13], 0.7023319615912208);
  EXPECT_EQ(kind(ElementType::HEX27).gauss().weights, hex20.weights);

  const QuadraturePoints tri3 = kind(ElementType::TRI3).gauss();
  EXPECT_EQ(tri3.points, (std::vector<double>{0.5, 0, 0.5, 0.5, 0, 0.5}));

  const QuadraturePoints tet10 = kind(ElementType::TET10).gauss();
  // The centroid comes first and has a negative weight, so code that uses this rule cannot assume
  // positive weights.
  EXPECT_EQ(tet10.weights[0], -0.013155555555555556);
  EXPECT_EQ(std::vector<double>(tet10.points.begin(), tet10.points.begin() + 3), (std::vector<double>{0.25, 0.25, 0.25}));

  const QuadraturePoints pyra = kind(ElementType::PYRA5).gauss();
  // The first two points lie towards the same base corner at two heights, so height varies faster
  // than corner.
  EXPECT_EQ(std::vector<double>(pyra.points.begin(), pyra.points.begin() + 6),
            (std::vector<double>{-0.5066163033497875, -0.5066163033497875, 0.12251482265544134, -0.26318405556971364,
                                 -0.26318405556971364, 0.5441518440112253}));

  // TRI6 and the triangle factor of PENTA15 are the same six points.
  const QuadraturePoints tri6 = tri6_gauss();
  EXPECT_EQ(kind(ElementType::TRI6).gauss().points, tri6.points);
  EXPECT_EQ(tri6.points[2], 0.10810301816807);
  const QuadraturePoints penta15 = kind(ElementType::PENTA15).gauss();
  // Stops the test on a wrong size, because the loops below index up to the last of the 18 points.
  ASSERT_EQ(penta15.size(), 18u);
  for (std::size_t p = 0; p < 6; ++p)
    for (std::size_t z = 0; z < 3; ++z) {
      // The height z varies fastest: triangle point p at height z is point 3p + z. For p = 1 and z
      // = 2 that is point 5, whose first two coordinates sit at 15 and 16 and must equal
      // tri6.points[2] and [3].
      EXPECT_EQ(penta15.points[3 * (3 * p + z)], tri6.points[2 * p]);
      EXPECT_EQ(penta15.points[3 * (3 * p + z) + 1], tri6.points[2 * p + 1]);
    }
  // Entry 5 is the ζ of point 1, the middle height of a wedge running from 0 to 1. Its factor 4/9
  // in the next check is half of SEG3's 8/9, since the axis is half as long.
  EXPECT_EQ(penta15.points[5], 0.5);
  EXPECT_EQ(penta15.weights[1], tri6.weights[0] * 0.4444444444444444);
}

// The rules that are not tensor products, point by point in their fixed
// order with their exact weights.
TEST(QuadratureConstants, FullListsOfTheSimplexWedgeAndPyramidRules) {
  using T = ElementType;
  const double a = 0.1381966011250105, b = 0.5854101966249685, w4 = 0.041666666666666664;
  const double e = 0.07142857142857142, f = 0.7857142857142857, h = 0.399403576166799, k = 0.100596423833201;
  const double wc = -0.013155555555555556, we = 0.007622222222222222, wh = 0.024888888888888887;
  const double z1 = 0.21132486540518708, z2 = 0.7886751345948129, w6 = 0.08333333333333333;
  const double ta = 0.445948490915965, tb = 0.10810301816807, tc = 0.091576213509771, td = 0.816847572980458;
  const double wa = 0.1116907948390055, wd = 0.054975871827661;
  const double p1 = 0.5066163033497875, p2 = 0.26318405556971364;
  const double y1 = 0.12251482265544134, y2 = 0.5441518440112253;
  const double v1 = 0.23254745125350787, v2 = 0.10078588207982545;
  struct Row {
    T t;
    std::vector<double> points, weights;
  };
  const Row rows[] = {
      {T::SEG2, {-0.5773502691896258, 0.5773502691896258}, {1, 1}},
      {T::SEG3, {-0.7745966692414834, 0, 0.7745966692414834}, {0.5555555555555556, 0.8888888888888888, 0.5555555555555556}},
      {T::TRI3, {0.5, 0, 0.5, 0.5, 0, 0.5}, {0.16666666666666666, 0.16666666666666666, 0.16666666666666666}},
      {T::TRI6, {ta, ta, tb, ta, ta, tb, tc, tc, td, tc, tc, td}, {wa, wa, wa, wd, wd, wd}},
      {T::TET4, {a, a, a, b, a, a, a, b, a, a, a, b}, {w4, w4, w4, w4}},
      {T::TET10,
       {0.25, 0.25, 0.25, e, e, e, f, e, e, e, f, e, e, e, f,
        h, k, k, k, h, k, k, k, h, h, h, k, h, k, h, k, h, h},
       {wc, we, we, we, we, wh, wh, wh, wh, wh, wh}},
      {T::PENTA6,
       {0.5, 0, z1, 0.5, 0, z2, 0.5, 0.5, z1, 0.5, 0.5, z2, 0, 0.5, z1, 0, 0.5, z2},
       {w6, w6, w6, w6, w6, w6}},
      {T::PYRA5,
       {-p1, -p1, y1, -p2, -p2, y2, -p1, p1, y1, -p2, p2, y2, p1, -p1, y1, p2, -p2, y2, p1, p1, y1, p2, p2, y2},
       {v1, v2, v1, v2, v1, v2, v1, v2}},
  };
  // The trace adds the kind to each failure message, as the checks in the loop otherwise look
  // alike for all rows.
  for (const Row& r : rows) {
    SCOPED_TRACE(name(r.t));
    const QuadraturePoints q = kind(r.t).gauss();
    EXPECT_EQ(q.points, r.points);
    EXPECT_EQ(q.weights, r.weights);
  }
  // Summed in point order: the negative TET10 weight still leaves 1/6, and
  // the decimals of the six-point triangle rule fall short of 1/2.
  auto sum = [](const std::vector<double>& w) {
    double s = 0;
    for (double x : w) s += x;
    return s;
  };
  // One centroid, four points and six points: -0.0131556 + 4 * 0.0076222 + 6 * 0.0248889 =
  // 0.1666667. Equality is exact, so a different order of addition could change the last bit and
  // fail.
  EXPECT_EQ(sum(kind(T::TET10).gauss().weights), 0.16666666666666666);
  EXPECT_EQ(sum(kind(T::TRI6).gauss().weights), 0.4999999999999995);
  // EXPECT_DOUBLE_EQ allows four units in the last place, which leaves room for the rounding of 27
  // additions.
  EXPECT_DOUBLE_EQ(sum(kind(T::HEX20).gauss().weights), 8.0);
}

TEST(QuadratureConstants, RepeatedBuildsAreBitIdentical) {
  for (ElementType t : kAllElementTypes) {
    const QuadraturePoints a = kind(t).gauss(), b = kind(t).gauss();
    EXPECT_EQ(a.points, b.points) << name(t);
    EXPECT_EQ(a.weights, b.weights) << name(t);
  }
}

TEST(QuadratureRuleOption, NamesAndParsing) {
  EXPECT_EQ(name(QuadratureRule::GAUSS), "GAUSS");
  EXPECT_EQ(name(QuadratureRule::REDUCED), "REDUCED");
  EXPECT_EQ(debug_name(QuadratureRule::GAUSS), "Gauss");
  EXPECT_EQ(debug_name(QuadratureRule::REDUCED), "Reduced");
  struct Accepted {
    std::string_view text;
    QuadratureRule rule;
  };
  // The accepted texts show that surrounding spaces and letter case do not matter.
  for (const Accepted& c : {Accepted{" reduced ", QuadratureRule::REDUCED}, Accepted{"Gauss", QuadratureRule::GAUSS},
                            Accepted{"GAUSS", QuadratureRule::GAUSS}}) {
    auto r = parse_quadrature_rule(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.rule);
  }
  // Neither a shortened nor a lengthened name is accepted, and empty text does not fall back to a
  // default rule.
  for (std::string_view text : {"RED", "GAUSS-LEGENDRE", "", "gauss2"}) {
    auto r = parse_quadrature_rule(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().display(), "unknown quadrature rule '" + std::string(text) + "' (expected GAUSS|REDUCED)");
    // The parser's error and the general option message must stay word for word the same.
    EXPECT_EQ(unknown_option_message(kQuadratureRuleOption, text), r.error().display());
  }
}

}  // namespace
}  // namespace ror
