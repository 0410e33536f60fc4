// Shape functions and reference derivatives of the 16 element kinds.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "atoms/element_kind.hpp"
#include "printers.hpp"

namespace ror {
namespace {

using Point = std::vector<double>;

// Interior points of a kind: its Gauss points, its centroid, and a point
// between the centroid and node 0 (away from every symmetry plane).
std::vector<Point> interior_points(const ElementKind& k) {
  const std::size_t dim = k.topological_dim();
  std::vector<Point> pts;
  const QuadraturePoints g = k.gauss();
  for (std::size_t q = 0; q < g.size(); ++q)
    pts.emplace_back(g.points.begin() + q * dim, g.points.begin() + (q + 1) * dim);
  pts.emplace_back(k.ref_centroid().begin(), k.ref_centroid().end());
  Point p(dim);
  for (std::size_t d = 0; d < dim; ++d) p[d] = k.ref_centroid()[d] + 0.55 * (k.ref_nodes()[0][d] - k.ref_centroid()[d]);
  pts.push_back(p);
  return pts;
}

class ShapeFunctions : public testing::TestWithParam<ElementType> {
 protected:
  const ElementKind& k = kind(GetParam());
};

// N_j at node i is exactly 1 when i = j and exactly 0 otherwise.
TEST_P(ShapeFunctions, KroneckerAtTheReferenceNodes) {
  const std::size_t n = k.nodes_per_cell();
  std::array<double, kMaxNodesPerCell> out;
  for (std::size_t i = 0; i < n; ++i) {
    k.shape_into(k.ref_nodes()[i], std::span(out).first(n));
    for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(out[j], i == j ? 1.0 : 0.0) << "N_" << j << " at node " << i;
  }
}

// The functions sum to 1 and their derivatives to 0, inside the cell and
// outside it (the formulas hold everywhere).
TEST_P(ShapeFunctions, PartitionOfUnity) {
  std::vector<Point> pts = interior_points(k);
  const std::size_t dim = k.topological_dim();
  for (double s : {-1.7, 2.3}) pts.emplace_back(dim, s);
  for (const Point& xi : pts) {
    const std::vector<double> n = k.shape(xi), dn = k.dshape(xi);
    double sum = 0;
    for (double v : n) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-13);
    for (std::size_t d = 0; d < dim; ++d) {
      double dsum = 0;
      for (std::size_t i = 0; i < k.nodes_per_cell(); ++i) dsum += dn[i * dim + d];
      EXPECT_NEAR(dsum, 0.0, 1e-13) << "d/dxi_" << d;
    }
  }
}

// The closed-form derivatives agree with central differences of the values.
TEST_P(ShapeFunctions, DerivativesMatchCentralDifferences) {
  const std::size_t n = k.nodes_per_cell(), dim = k.topological_dim();
  const double h = 1e-5;
  for (const Point& xi : interior_points(k)) {
    const std::vector<double> dn = k.dshape(xi);
    for (std::size_t d = 0; d < dim; ++d) {
      Point plus = xi, minus = xi;
      plus[d] += h;
      minus[d] -= h;
      const std::vector<double> np = k.shape(plus), nm = k.shape(minus);
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(dn[i * dim + d], (np[i] - nm[i]) / (2 * h), 1e-9) << "dN_" << i << "/dxi_" << d;
    }
  }
}

// The filling forms write every entry: stale values in the buffer do not
// survive, and the result equals the allocating form's.
TEST_P(ShapeFunctions, FillingFormsOverwriteTheirOutput) {
  const std::size_t n = k.nodes_per_cell(), dim = k.topological_dim();
  const Point xi = interior_points(k).back();
  std::vector<double> out(n, 1e300), dout(n * dim, 1e300);
  k.shape_into(xi, out);
  k.dshape_into(xi, dout);
  EXPECT_EQ(out, k.shape(xi));
  EXPECT_EQ(dout, k.dshape(xi));
}

INSTANTIATE_TEST_SUITE_P(All, ShapeFunctions, testing::ValuesIn(kAllElementTypes),
                         [](const auto& info) { return std::string(name(info.param)); });

TEST(ShapeFunctionValues, AtGivenPoints) {
  struct Case {
    ElementType t;
    Point xi;
    std::vector<double> shape;
    std::vector<double> dshape;  // empty: not checked
  };
  const Case cases[] = {
      {ElementType::HEX8, {0.1, 0.2, 0.3}, {0.063, 0.077, 0.1155, 0.0945, 0.117, 0.143, 0.2145, 0.1755}, {}},
      {ElementType::SEG2, {0.3}, {0.35, 0.65}, {-0.5, 0.5}},
      {ElementType::SEG3, {0.5}, {-0.125, 0.375, 0.75}, {0, 1, -1}},
      {ElementType::TRI3, {0.2, 0.3}, {0.5, 0.2, 0.3}, {-1, -1, 1, 0, 0, 1}},
      {ElementType::TET4, {0.1, 0.2, 0.3}, {0.4, 0.1, 0.2, 0.3}, {-1, -1, -1, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {ElementType::TRI6,
       {0.2, 0.3},
       {0, -0.12, -0.12, 0.4, 0.24, 0.6},
       {-1, -1, -0.2, 0, 0, 0.2, 1.2, -0.8, 1.2, 0.8, -1.2, 0.8}},
      {ElementType::QUA4, {0.5, -0.5}, {0.1875, 0.5625, 0.1875, 0.0625}, {}},
      {ElementType::QUA8, {0.5, -0.5}, {-0.1875, 0, -0.1875, -0.125, 0.5625, 0.5625, 0.1875, 0.1875}, {}},
      {ElementType::QUA9,
       {0.5, -0.5},
       {-0.046875, 0.140625, -0.046875, 0.015625, 0.28125, 0.28125, -0.09375, -0.09375, 0.5625},
       {}},
      {ElementType::TET10, {0.1, 0.2, 0.3}, {-0.08, -0.08, -0.12, -0.12, 0.16, 0.08, 0.32, 0.48, 0.12, 0.24}, {}},
      {ElementType::PENTA6, {0.2, 0.3, 0.4}, {0.3, 0.12, 0.18, 0.2, 0.08, 0.12}, {}},
      {ElementType::PENTA15,
       {0.2, 0.3, 0.4},
       {-0.24, -0.168, -0.216, -0.24, -0.144, -0.192, 0.24, 0.144, 0.36, 0.16, 0.096, 0.24, 0.48, 0.192, 0.288},
       {}},
      {ElementType::PYRA5,
       {0.2, -0.1, 0.5},
       {0.09, 0.21, 0.14, 0.06, 0.5},
       {-0.3, -0.15, -0.27, 0.3, -0.35, -0.23, 0.2, 0.35, -0.27, -0.2, 0.15, -0.23, 0, 0, 1}},
      {ElementType::POI1, {}, {1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.t));
    const std::vector<double> n = kind(c.t).shape(c.xi);
    ASSERT_EQ(n.size(), c.shape.size());
    for (std::size_t i = 0; i < n.size(); ++i) EXPECT_NEAR(n[i], c.shape[i], 1e-12) << "N_" << i;
    if (c.dshape.empty()) continue;
    const std::vector<double> dn = kind(c.t).dshape(c.xi);
    ASSERT_EQ(dn.size(), c.dshape.size());
    for (std::size_t i = 0; i < dn.size(); ++i) EXPECT_NEAR(dn[i], c.dshape[i], 1e-12) << "entry " << i;
  }
  const std::vector<double> hex20 = kind(ElementType::HEX20).shape(Point{0.5, 0.5, 0.5});
  EXPECT_DOUBLE_EQ(hex20[6], -0.2109375);
  EXPECT_DOUBLE_EQ(hex20[13], 0.421875);
  EXPECT_DOUBLE_EQ(hex20[14], 0.421875);
  EXPECT_TRUE(kind(ElementType::POI1).dshape(Point{}).empty());
}

// At and above the apex (1 - ζ ≤ 1e-12) the pyramid takes its apex values
// instead of dividing by a vanishing 1 - ζ; just below, the rational form.
TEST(ShapeFunctionValues, PyramidApex) {
  const ElementKind& k = kind(ElementType::PYRA5);
  const std::vector<double> apex_shape = {0, 0, 0, 0, 1};
  const std::vector<double> apex_dshape = {0, 0, -0.25, 0, 0, -0.25, 0, 0, -0.25, 0, 0, -0.25, 0, 0, 1};
  for (const Point& xi : {Point{0, 0, 1}, Point{0.3, -0.2, 1 - 1e-13}, Point{0, 0, 1.5}}) {
    EXPECT_EQ(k.shape(xi), apex_shape);
    EXPECT_EQ(k.dshape(xi), apex_dshape);
  }
  const std::vector<double> below = k.shape(Point{0, 0, 1 - 1e-11});
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(below[i], 2.5e-12, 1e-16);
  for (double v : k.dshape(Point{0, 0, 1 - 1e-11})) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace ror
