// Interpolation families: compatibility, evaluation, refusals and parsing.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "atoms/element_kind.hpp"
#include "atoms/interpolation.hpp"
#include "printers.hpp"

namespace ror {
namespace {

using I = Interpolation;
using T = ElementType;
using Point = std::vector<double>;

// The order matters: InterpolationOption.NamesAndParsing matches these entries by position with
// its lists of names.
constexpr I kAll[] = {I::LAGRANGE1, I::LAGRANGE2, I::HERMITE3, I::MODEL_EMBEDDED};

// Makes an owning string, so that names of either enum can be joined with + when the expected
// messages are built.
std::string str(auto v) { return std::string(name(v)); }

Point centroid(T t) { return Point(kind(t).ref_centroid().begin(), kind(t).ref_centroid().end()); }

TEST(InterpolationCheck, CompatibilityWithEveryType) {
  // The two sets share no type and POI1 is in neither, so a type is accepted by at most one
  // Lagrange family and POI1 by no family at all.
  const std::set<T> linear = {T::SEG2, T::TRI3, T::QUA4, T::TET4, T::PENTA6, T::PYRA5, T::HEX8};
  const std::set<T> quadratic = {T::SEG3, T::TRI6, T::QUA8, T::TET10, T::PENTA15, T::HEX20, T::QUA9, T::HEX27};
  for (I i : kAll)
    for (T t : kAllElementTypes) {
      bool accepted = false;
      switch (i) {
        case I::LAGRANGE1: accepted = linear.contains(t); break;
        case I::LAGRANGE2: accepted = quadratic.contains(t); break;
        case I::HERMITE3: accepted = t == T::SEG2; break;
        case I::MODEL_EMBEDDED: accepted = t != T::POI1; break;
      }
      // The length is right for each accepted pair, so a failure can only come from compatibility.
      // HERMITE3 takes one coordinate because SEG2 is its only type; on the others it is refused
      // whatever the length.
      const std::size_t len = i == I::HERMITE3 ? 1 : kind(t).topological_dim();
      Status s = check(i, t, len);
      EXPECT_EQ(s.ok(), accepted) << str(i) << " on " << str(t);
      if (!accepted) {
        // Reading the error is valid only on a failed status. If a pair is wrongly accepted, the
        // expectation above fails and this line must not be reached with an ok status.
        EXPECT_EQ(s.error().display(), "interpolation " + str(i) + " is not defined for " + str(t));
      }
    }
}

TEST(InterpolationCheck, Messages) {
  struct Case {
    I i;
    T t;
    std::size_t len;
    std::string message;
  };
  const Case cases[] = {
      {I::LAGRANGE1, T::TRI6, 2, "interpolation LAGRANGE1 is not defined for TRI6"},
      {I::LAGRANGE2, T::QUA4, 2, "interpolation LAGRANGE2 is not defined for QUA4"},
      {I::HERMITE3, T::SEG3, 1, "interpolation HERMITE3 is not defined for SEG3"},
      {I::LAGRANGE1, T::POI1, 0, "interpolation LAGRANGE1 is not defined for POI1"},
      {I::MODEL_EMBEDDED, T::POI1, 0, "interpolation MODEL_EMBEDDED is not defined for POI1"},
      // Compatibility is checked before the length.
      {I::LAGRANGE2, T::QUA4, 5, "interpolation LAGRANGE2 is not defined for QUA4"},
      {I::HERMITE3, T::SEG2, 2, "xi has length 2, expected 1 for SEG2"},
      {I::LAGRANGE1, T::HEX8, 2, "xi has length 2, expected 3 for HEX8"},
      {I::MODEL_EMBEDDED, T::TRI3, 0, "xi has length 0, expected 2 for TRI3"},
  };
  for (const auto& c : cases) {
    Status s = check(c.i, c.t, c.len);
    ASSERT_FALSE(s.ok()) << c.message;
    EXPECT_EQ(s.error().kind(), ErrorKind::Message);
    EXPECT_EQ(s.error().display(), c.message);
    // The evaluations run the same check first.
    const Point xi(c.len, 0.1);
    // The value 0.1 is arbitrary, since only the length of xi plays a part in these refusals. The
    // same text from shape and check shows that evaluation adds no wording of its own.
    auto r = shape(c.i, c.t, xi);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.message);
  }
}

// The Lagrange families are the kind's own shape functions.
TEST(InterpolationEvaluate, LagrangeIsTheKindsBasis) {
  for (T t : kAllElementTypes) {
    const auto degree = kind(t).degree();
    // A type without a degree has no Lagrange family to compare with, so it is skipped.
    if (!degree) continue;
    const Point xi = centroid(t);
    auto n = shape(*degree, t, xi);
    auto dn = dshape_dxi(*degree, t, xi);
    ASSERT_TRUE(n.ok() && dn.ok()) << str(t);
    // Exact equality, with no tolerance: the family must return the very numbers of the kind, so a
    // second formula that differs only by rounding would fail here.
    EXPECT_EQ(*n, kind(t).shape(xi));
    EXPECT_EQ(*dn, kind(t).dshape(xi));
    EXPECT_EQ(shape_count(*degree, t), kind(t).nodes_per_cell());
    // The pair itself is valid here, so the refusal is about the missing second derivatives and
    // not about compatibility.
    auto d2 = d2shape_dxi2(*degree, t, xi);
    ASSERT_FALSE(d2.ok());
    EXPECT_EQ(d2.error().display(), "interpolation " + str(*degree) +
                                        ": second derivatives are only defined for the C¹ families (HERMITE3); a "
                                        "Lagrange basis has none tabulated");
  }
  // With an incompatible pair the compatibility message wins over the one about second
  // derivatives, so the pair is checked first.
  auto refused = d2shape_dxi2(I::LAGRANGE2, T::QUA4, Point{0, 0});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "interpolation LAGRANGE2 is not defined for QUA4");
}

TEST(InterpolationEvaluate, HermiteValuesAndSlopes) {
  struct Case {
    double xi;
    std::vector<double> n, dn, d2n;  // empty: not checked
  };
  // The functions are ordered value at -1, slope at -1, value at +1, slope at +1. At xi = -1 only
  // the first has value 1 and only the second has slope 1; at xi = +1 the third and fourth take
  // over. All the numbers are exact binary fractions, which is why plain equality works.
  const Case cases[] = {
      {-1, {1, 0, 0, 0}, {0, 1, 0, 0}, {}},
      {1, {0, 0, 1, 0}, {0, 0, 0, 1}, {}},
      {0, {0.5, 0.25, 0.5, -0.25}, {-0.75, -0.25, 0.75, -0.25}, {0, -0.5, 0, 0.5}},
  };
  for (const auto& c : cases) {
    const Point xi = {c.xi};
    EXPECT_EQ(*shape(I::HERMITE3, T::SEG2, xi), c.n) << c.xi;
    EXPECT_EQ(*dshape_dxi(I::HERMITE3, T::SEG2, xi), c.dn) << c.xi;
    if (!c.d2n.empty()) {
      EXPECT_EQ(*d2shape_dxi2(I::HERMITE3, T::SEG2, xi), c.d2n) << c.xi;
    }
  }
  EXPECT_EQ(shape_count(I::HERMITE3, T::SEG2), 4u);
}

// First and second derivatives agree with central differences, and the
// four functions reproduce cubics: the values plus slopes at the ends
// interpolate p(ξ) = ξ³ - 2ξ + 1 exactly.
TEST(InterpolationEvaluate, HermiteDerivativesAndCubicReproduction) {
  // For these cubics the central difference is off by about h²/4 = 2.5e-11, and rounding adds
  // about 1e-11, so both stay well below the 1e-9 tolerance. A much smaller h would let the
  // rounding error grow past it.
  const double h = 1e-5;
  auto p = [](double x) { return x * x * x - 2 * x + 1; };
  auto dp = [](double x) { return 3 * x * x - 2; };
  // Each point lies far enough inside the segment for x - h and x + h to stay within [-1, 1].
  for (double x : {-0.9, -0.3, 0.2, 0.77}) {
    const auto n = *shape(I::HERMITE3, T::SEG2, Point{x});
    const auto dn = *dshape_dxi(I::HERMITE3, T::SEG2, Point{x});
    const auto d2n = *d2shape_dxi2(I::HERMITE3, T::SEG2, Point{x});
    const auto np = *shape(I::HERMITE3, T::SEG2, Point{x + h});
    const auto nm = *shape(I::HERMITE3, T::SEG2, Point{x - h});
    const auto dnp = *dshape_dxi(I::HERMITE3, T::SEG2, Point{x + h});
    const auto dnm = *dshape_dxi(I::HERMITE3, T::SEG2, Point{x - h});
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(dn[i], (np[i] - nm[i]) / (2 * h), 1e-9) << i;
      EXPECT_NEAR(d2n[i], (dnp[i] - dnm[i]) / (2 * h), 1e-9) << i;
    }
    // The end data are p(-1) = 2, dp(-1) = 1, p(1) = 0 and dp(1) = 1. At x = 0.2 the functions are
    // 0.352, 0.192, 0.648 and -0.288, so the sum is 0.704 + 0.192 + 0 - 0.288 = 0.608, which is
    // p(0.2). Swapping a value with a slope breaks this.
    const double value = n[0] * p(-1) + n[1] * dp(-1) + n[2] * p(1) + n[3] * dp(1);
    EXPECT_NEAR(value, p(x), 1e-14);
  }
}

TEST(InterpolationEvaluate, ModelEmbeddedHasNoBasis) {
  const Point xi = {0, 0, 0};
  // A passing check does not promise a basis: the pair is compatible and has a shape count, yet
  // the three evaluations below fail. Callers must still test their results.
  EXPECT_TRUE(check(I::MODEL_EMBEDDED, T::HEX8, 3).ok());
  EXPECT_EQ(shape_count(I::MODEL_EMBEDDED, T::HEX8), 8u);
  const std::string prefix = "interpolation MODEL_EMBEDDED declares no field basis, so it has no ";
  const std::string suffix =
      ": the formulation owns its interpolation (a closed-form structural element). Interpolating a field inside "
      "such an element is the formulation's business, not the space's.";
  auto n = shape(I::MODEL_EMBEDDED, T::HEX8, xi);
  auto dn = dshape_dxi(I::MODEL_EMBEDDED, T::HEX8, xi);
  auto d2n = d2shape_dxi2(I::MODEL_EMBEDDED, T::HEX8, xi);
  // Requires all three to fail, since each error is read below.
  ASSERT_FALSE(n.ok() || dn.ok() || d2n.ok());
  EXPECT_EQ(n.error().display(), prefix + "shape functions" + suffix);
  EXPECT_EQ(dn.error().display(), prefix + "reference derivatives" + suffix);
  EXPECT_EQ(d2n.error().display(), prefix + "second derivatives" + suffix);
}

// The filling forms give the allocating forms' values in caller buffers.
TEST(InterpolationEvaluate, FillingFormsMatch) {
  // One buffer serves all three calls, so it needs room for the largest, the 27 × 3 = 81
  // derivatives of HEX27. It starts uninitialised and keeps earlier results, so only the entries
  // just filled are compared.
  std::array<double, kMaxNodesPerCell * kMaxTopologicalDim> buf;
  const Point xi = {0.1, -0.3, 0.6};
  ASSERT_TRUE(shape_into(I::LAGRANGE2, T::HEX27, xi, std::span(buf).first(27)).ok());
  EXPECT_EQ(std::vector<double>(buf.begin(), buf.begin() + 27), *shape(I::LAGRANGE2, T::HEX27, xi));
  ASSERT_TRUE(dshape_dxi_into(I::LAGRANGE2, T::HEX27, xi, std::span(buf).first(81)).ok());
  EXPECT_EQ(std::vector<double>(buf.begin(), buf.begin() + 81), *dshape_dxi(I::LAGRANGE2, T::HEX27, xi));
  const Point s = {0.4};
  // SEG2 has one reference coordinate, so the four functions give four second derivatives.
  ASSERT_TRUE(d2shape_dxi2_into(I::HERMITE3, T::SEG2, s, std::span(buf).first(4)).ok());
  EXPECT_EQ(std::vector<double>(buf.begin(), buf.begin() + 4), *d2shape_dxi2(I::HERMITE3, T::SEG2, s));
  // The span has room for all 27 nodes, so the refusal comes from the family and type alone.
  Status refused = shape_into(I::LAGRANGE1, T::HEX27, xi, std::span(buf).first(27));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "interpolation LAGRANGE1 is not defined for HEX27");
}

TEST(InterpolationOption, NamesAndParsing) {
  // Both lists follow the order of kAll.
  const char* names[] = {"LAGRANGE1", "LAGRANGE2", "HERMITE3", "MODEL_EMBEDDED"};
  const char* debug[] = {"Lagrange1", "Lagrange2", "Hermite3", "ModelEmbedded"};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(name(kAll[k]), names[k]);
    EXPECT_EQ(debug_name(kAll[k]), debug[k]);
  }
  struct Accepted {
    std::string_view text;
    I value;
  };
  // Short aliases such as lag2 and the debug forms are accepted in any case, though the refusal
  // message below lists only the four full names.
  const Accepted accepted[] = {
      {" lag2 ", I::LAGRANGE2},       {"LAG1", I::LAGRANGE1},     {"lagrange1", I::LAGRANGE1},
      {"her3", I::HERMITE3},          {"Hermite3", I::HERMITE3},  {"Embedded", I::MODEL_EMBEDDED},
      {"model_embedded", I::MODEL_EMBEDDED}, {"MODELEMBEDDED", I::MODEL_EMBEDDED},
  };
  for (const auto& c : accepted) {
    auto r = parse_interpolation(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.value) << c.text;
  }
  // A hyphen, a bare prefix, an inner blank and an empty text all fail. None has outer blanks, so
  // the message can be built from the text as it stands, without trimming.
  for (std::string_view text : {"model-embedded", "LAGRANGE", "lag 2", ""}) {
    auto r = parse_interpolation(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().display(), "unknown interpolation '" + std::string(text) +
                                       "' (expected LAGRANGE1|LAGRANGE2|HERMITE3|MODEL_EMBEDDED)");
    EXPECT_EQ(unknown_option_message(kInterpolationOption, text), r.error().display());
  }
}

}  // namespace
}  // namespace ror
