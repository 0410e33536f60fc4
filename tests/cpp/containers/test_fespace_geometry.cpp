// Per-cell geometry at a reference point: Jacobian, integration measure and
// physical gradients, on square and embedded (non-square) Jacobians.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "atoms/element_kind.hpp"
#include "containers/finite_element_space/geometry.hpp"

namespace ror {
namespace {

struct Geometry {
  GeometryMatrix j{};
  double measure = 0;
  std::vector<double> dn_dx;
  Status status;
};

// Runs the three routines for cell nodes X (npc × sd) at the reference point
// xi of the type.
Geometry evaluate(ElementType t, const std::vector<double>& x, std::size_t sd, const std::vector<double>& xi) {
  const ElementKind& k = kind(t);
  const std::size_t npc = k.nodes_per_cell(), rd = k.topological_dim();
  EXPECT_EQ(x.size(), npc * sd);
  std::vector<double> dn = k.dshape(xi);
  Geometry g;
  build_jacobian(x, dn, sd, rd, npc, g.j);
  g.measure = jacobian_measure(g.j, sd, rd);
  g.dn_dx.assign(npc * sd, 0.0);
  g.status = build_dn_dx(g.j, dn, sd, rd, npc, g.dn_dx);
  return g;
}

std::vector<double> ref_nodes(ElementType t) {
  auto flat = kind(t).ref_nodes().flat();
  return {flat.begin(), flat.end()};
}

// Reference nodes mapped by x = A·ξ + b (A is sd × rd, row-major).
std::vector<double> mapped_nodes(ElementType t, const std::vector<double>& a, const std::vector<double>& b) {
  const ElementKind& k = kind(t);
  const std::size_t rd = k.topological_dim(), sd = b.size();
  std::vector<double> x;
  for (std::size_t n = 0; n < k.nodes_per_cell(); ++n) {
    auto xi = k.ref_nodes()[n];
    for (std::size_t i = 0; i < sd; ++i) {
      double s = b[i];
      for (std::size_t l = 0; l < rd; ++l) s += a[i * rd + l] * xi[l];
      x.push_back(s);
    }
  }
  return x;
}

std::vector<double> centroid(ElementType t) {
  auto c = kind(t).ref_centroid();
  return {c.begin(), c.end()};
}

TEST(FespaceGeometry, SegmentInThePlane) {
  // From (0, 0) to (3, 4): length 5 on a reference segment of length 2.
  for (double xi : {-0.5, 0.0, 0.7}) {
    Geometry g = evaluate(ElementType::SEG2, {0, 0, 3, 4}, 2, {xi});
    EXPECT_DOUBLE_EQ(g.j[0], 1.5);
    EXPECT_DOUBLE_EQ(g.j[1], 2.0);
    EXPECT_DOUBLE_EQ(g.measure, 2.5);
    ASSERT_TRUE(g.status.ok());
    const double expected[] = {-0.12, -0.16, 0.12, 0.16};
    for (int e = 0; e < 4; ++e) EXPECT_NEAR(g.dn_dx[e], expected[e], 1e-15) << e;
  }
}

TEST(FespaceGeometry, UnitSquareHalvesTheReference) {
  const std::vector<double> x = {0, 0, 1, 0, 1, 1, 0, 1};
  for (const std::vector<double>& xi : {std::vector<double>{0.3, -0.6}, std::vector<double>{-1, 1}}) {
    Geometry g = evaluate(ElementType::QUA4, x, 2, xi);
    EXPECT_EQ(g.j[0], 0.5);
    EXPECT_EQ(g.j[1], 0.0);
    EXPECT_EQ(g.j[2], 0.0);
    EXPECT_EQ(g.j[3], 0.5);
    EXPECT_EQ(g.measure, 0.25);
    ASSERT_TRUE(g.status.ok());
    std::vector<double> dn = kind(ElementType::QUA4).dshape(xi);
    for (std::size_t e = 0; e < dn.size(); ++e) EXPECT_DOUBLE_EQ(g.dn_dx[e], 2 * dn[e]) << e;
  }
}

TEST(FespaceGeometry, TriangleInThreeDimensionsHasNoNormalGradient) {
  // Triangle (0,0,0), (2,0,0), (0,3,0): area 3.
  Geometry g = evaluate(ElementType::TRI3, {0, 0, 0, 2, 0, 0, 0, 3, 0}, 3, {0.2, 0.3});
  EXPECT_EQ(g.j[4], 0.0);
  EXPECT_EQ(g.j[5], 0.0);
  EXPECT_DOUBLE_EQ(g.measure, 6.0);  // twice the area: the reference triangle has area 1/2
  ASSERT_TRUE(g.status.ok());
  for (int a = 0; a < 3; ++a) EXPECT_EQ(g.dn_dx[a * 3 + 2], 0.0) << a;
  // In-plane gradients of the linear functions: N1 = x/2, N2 = y/3.
  EXPECT_DOUBLE_EQ(g.dn_dx[3], 0.5);
  EXPECT_DOUBLE_EQ(g.dn_dx[7], 1.0 / 3.0);
}

// An affine map x = A·ξ + b: J = A everywhere, the measure is the volume
// factor √det(AᵀA), and Σ_a x_a ⊗ ∂N_a/∂x is the projector onto the tangent
// space (the identity when the map is square).
struct AffineCase {
  ElementType type;
  std::vector<double> a;  // sd × rd
  std::vector<double> b;  // sd
};

class FespaceGeometryAffine : public testing::TestWithParam<AffineCase> {};

TEST_P(FespaceGeometryAffine, JacobianMeasureAndProjector) {
  const AffineCase& c = GetParam();
  const std::size_t sd = c.b.size(), rd = kind(c.type).topological_dim(), npc = kind(c.type).nodes_per_cell();
  const std::vector<double> x = mapped_nodes(c.type, c.a, c.b);
  Geometry g = evaluate(c.type, x, sd, centroid(c.type));
  for (std::size_t e = 0; e < sd * rd; ++e) EXPECT_NEAR(g.j[e], c.a[e], 1e-13) << e;

  // Gram determinant computed independently.
  double gm[9] = {};
  for (std::size_t i = 0; i < rd; ++i)
    for (std::size_t l = 0; l < rd; ++l)
      for (std::size_t k = 0; k < sd; ++k) gm[i * rd + l] += c.a[k * rd + i] * c.a[k * rd + l];
  double det = rd == 1   ? gm[0]
               : rd == 2 ? gm[0] * gm[3] - gm[1] * gm[2]
                         : gm[0] * (gm[4] * gm[8] - gm[5] * gm[7]) - gm[1] * (gm[3] * gm[8] - gm[5] * gm[6]) +
                               gm[2] * (gm[3] * gm[7] - gm[4] * gm[6]);
  EXPECT_NEAR(g.measure, std::sqrt(det), 1e-12 * std::sqrt(det));

  ASSERT_TRUE(g.status.ok());
  double p[9] = {};
  for (std::size_t i = 0; i < sd; ++i)
    for (std::size_t k = 0; k < sd; ++k)
      for (std::size_t n = 0; n < npc; ++n) p[i * sd + k] += x[n * sd + i] * g.dn_dx[n * sd + k];
  // P·J = J and P symmetric; P = I for a square map.
  for (std::size_t i = 0; i < sd; ++i) {
    for (std::size_t k = 0; k < sd; ++k) {
      EXPECT_NEAR(p[i * sd + k], p[k * sd + i], 1e-12);
      if (sd == rd) {
        EXPECT_NEAR(p[i * sd + k], i == k ? 1.0 : 0.0, 1e-12) << i << "," << k;
      }
    }
    for (std::size_t l = 0; l < rd; ++l) {
      double pj = 0;
      for (std::size_t k = 0; k < sd; ++k) pj += p[i * sd + k] * c.a[k * rd + l];
      EXPECT_NEAR(pj, c.a[i * rd + l], 1e-12);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, FespaceGeometryAffine,
    testing::Values(AffineCase{ElementType::SEG2, {2.0}, {1.0}},
                    AffineCase{ElementType::SEG3, {1.0, -2.0, 0.5}, {0, 1, 2}},
                    AffineCase{ElementType::TRI3, {1.0, 0.3, -0.2, 2.0}, {5, 6}},
                    AffineCase{ElementType::QUA8, {1.0, 0.5, 0.0, 1.0, 2.0, -1.0}, {0, 0, 1}},
                    AffineCase{ElementType::TET4, {1, 0.2, 0.1, 0, 2, 0.3, -0.4, 0, 3}, {1, 2, 3}},
                    AffineCase{ElementType::HEX8, {0.5, 0.1, 0, 0, 1.5, 0.2, 0.3, 0, 2}, {0, 0, 0}},
                    AffineCase{ElementType::PENTA15, {2, 0, 0, 0, 2, 0, 0, 0, -1}, {0, 0, 0}},
                    AffineCase{ElementType::PYRA5, {1, 1, 0, -1, 1, 0, 0, 0, 1}, {0, 0, 0}}),
    [](const testing::TestParamInfo<AffineCase>& info) { return std::string(name(info.param.type)); });

TEST(FespaceGeometry, ReversedOrientationKeepsAPositiveMeasure) {
  for (ElementType t : {ElementType::TRI3, ElementType::QUA4, ElementType::TET4, ElementType::HEX8}) {
    const ElementKind& k = kind(t);
    const std::size_t dim = k.topological_dim();
    // A distorted cell: reference nodes shifted by a smooth function.
    std::vector<double> x = ref_nodes(t);
    for (std::size_t n = 0; n < k.nodes_per_cell(); ++n)
      for (std::size_t i = 0; i < dim; ++i) x[n * dim + i] += 0.1 * x[n * dim + (i + 1) % dim] * (i + 1);
    std::vector<double> reversed(x.size());
    auto perm = k.reversal_permutation();
    for (std::size_t n = 0; n < perm.size(); ++n)
      for (std::size_t i = 0; i < dim; ++i) reversed[n * dim + i] = x[perm[n] * dim + i];
    // Reversal mirrors the reference cell, so compare at mirrored points.
    std::vector<double> xi = centroid(t);
    Geometry a = evaluate(t, x, dim, xi);
    Geometry b = evaluate(t, reversed, dim, xi);
    EXPECT_GT(a.measure, 0.0) << name(t);
    EXPECT_NEAR(a.measure, b.measure, 1e-14) << name(t);
  }
}

TEST(FespaceGeometry, CollapsedCellMeasuresZeroAndHasNoGradient) {
  Geometry g = evaluate(ElementType::TRI3, {1, 2, 1, 2, 1, 2}, 2, {0.2, 0.2});
  for (int e = 0; e < 4; ++e) EXPECT_EQ(g.j[e], 0.0);
  EXPECT_EQ(g.measure, 0.0);
  ASSERT_FALSE(g.status.ok());
  EXPECT_EQ(g.status.error().payload(), "inverse_small: singular matrix");
  // The output is left untouched on failure.
  for (double v : g.dn_dx) EXPECT_EQ(v, 0.0);
}

TEST(FespaceGeometry, FlatCellIsSingularButTinyCellIsNot) {
  // Three collinear points: rank-deficient G, determinant ~0 relative to G.
  Geometry flat = evaluate(ElementType::TRI3, {0, 0, 1, 1, 2, 2}, 2, {0.2, 0.2});
  EXPECT_EQ(flat.measure, 0.0);
  EXPECT_FALSE(flat.status.ok());
  // The singularity test is relative: a well-shaped micrometre cell passes.
  Geometry tiny = evaluate(ElementType::QUA4, {0, 0, 1e-6, 0, 1e-6, 1e-6, 0, 1e-6}, 2, {0, 0});
  EXPECT_DOUBLE_EQ(tiny.measure, 0.25e-12);
  ASSERT_TRUE(tiny.status.ok());
  EXPECT_DOUBLE_EQ(tiny.dn_dx[2], 0.5e6);
}

TEST(FespaceGeometry, NotANumberCoordinate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t sd : {2u, 3u}) {
    std::vector<double> x = sd == 2 ? std::vector<double>{0, 0, 1, 0, 0, nan}
                                    : std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, nan};
    Geometry g = evaluate(ElementType::TRI3, x, sd, {0.2, 0.2});
    EXPECT_EQ(g.measure, 0.0);
    ASSERT_FALSE(g.status.ok());
    EXPECT_EQ(g.status.error().payload(), "inverse_small: singular matrix");
  }
}

TEST(FespaceGeometry, NoNodesGiveAZeroJacobian) {
  GeometryMatrix j;
  j.fill(7.0);
  build_jacobian({}, {}, 3, 2, 0, j);
  for (int e = 0; e < 6; ++e) EXPECT_EQ(j[e], 0.0);
  EXPECT_EQ(j[6], 7.0);  // entries beyond sd × rd are not written
  EXPECT_EQ(jacobian_measure(j, 3, 2), 0.0);
}

}  // namespace
}  // namespace ror
