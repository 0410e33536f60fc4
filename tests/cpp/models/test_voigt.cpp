// The continuum kernels: B matrices on real elements, rigid motions in the
// null space of an element stiffness, the elastic matrices of the three
// symmetries against hand-computed values, strain reading, von Mises, and
// the material frames and transport tensors of oriented materials.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "atoms/element_kind.hpp"
#include "containers/finite_element_space/geometry.hpp"
#include "models/continuum/voigt.hpp"
#include "models/symmetry.hpp"

namespace ror {
// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

constexpr std::size_t S = kMaxCellDofs;

std::vector<std::uint32_t> iota(std::size_t n) {
  std::vector<std::uint32_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint32_t>(i);
  return v;
}

template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "(ok)" : r.error().payload();
}

// ∂N/∂x of an affine cell (x = scale · ξ + shift on every axis) at ξ:
// the reference derivatives divided by the scale.
std::vector<double> physical_derivatives(ElementType t, std::span<const double> xi, double scale) {
  const auto& k = kind(t);
  const std::size_t n = k.nodes_per_cell(), d = k.topological_dim();
  std::vector<double> dn(n * d);
  k.dshape_into(xi, dn);
  for (double& v : dn) v /= scale;
  return dn;
}

TEST(BMatrix, Qua4RowsFollowTheDerivatives) {
  // Unit square [0,1]² as the image of [-1,1]² (scale 1/2), at ξ = (0.3, -0.2).
  const std::array<double, 2> xi{0.3, -0.2};
  const auto dn = physical_derivatives(ElementType::QUA4, xi, 0.5);
  std::vector<double> b(6 * S, 7.0);
  ASSERT_EQ(b_matrix_into(dn, 4, 2, std::nullopt, b), 3u);
  for (std::size_t a = 0; a < 4; ++a) {
    const double dx = dn[2 * a], dy = dn[2 * a + 1];
    EXPECT_EQ(b[0 * S + 2 * a], dx);
    EXPECT_EQ(b[0 * S + 2 * a + 1], 0.0);
    EXPECT_EQ(b[1 * S + 2 * a], 0.0);
    EXPECT_EQ(b[1 * S + 2 * a + 1], dy);
    EXPECT_EQ(b[2 * S + 2 * a], dy);
    EXPECT_EQ(b[2 * S + 2 * a + 1], dx);
  }
  // Node 0 of the reference square is (-1,-1): ∂N0/∂ξ = -(1-η)/4 → ×2.
  EXPECT_DOUBLE_EQ(b[0], -(1.0 + 0.2) / 4.0 * 2.0);
  // Columns past n·d are not touched.
  EXPECT_EQ(b[8], 7.0);
}

TEST(BMatrix, AxisymmetricAddsTheHoopRow) {
  const std::array<double, 2> xi{0.0, 0.0};
  const auto dn = physical_derivatives(ElementType::QUA4, xi, 0.5);
  const std::array<double, 4> n{0.25, 0.25, 0.25, 0.25};
  // Corners at radii 1.5 and 2.5: the centre is at r = 2, N_a/r = 0.125.
  const std::array<double, 8> x{1.5, 0.0, 2.5, 0.0, 2.5, 1.0, 1.5, 1.0};
  std::array<double, 4> hoop{};
  ASSERT_EQ(hoop_factors(x, n, dn, 4, hoop), 2.0);
  std::vector<double> b(6 * S, 7.0);
  ASSERT_EQ(b_matrix_into(dn, 4, 2, AxisymmetricPoint{hoop}, b), 4u);
  for (std::size_t a = 0; a < 4; ++a) {
    EXPECT_EQ(b[2 * S + 2 * a], 0.125);
    EXPECT_EQ(b[2 * S + 2 * a + 1], 0.0);
    EXPECT_EQ(b[3 * S + 2 * a], dn[2 * a + 1]);
    EXPECT_EQ(b[3 * S + 2 * a + 1], dn[2 * a]);
  }
}

TEST(BMatrix, HoopFactorsOnTheAxisAreTheRadialDerivatives) {
  // The mid-point of a triangle's edge on the axis: u_r/r has no value
  // there, and its limit for a field vanishing on the axis is ∂u_r/∂r.
  const std::array<double, 6> x{0.0, 0.0, 1.0, 0.0, 0.0, 1.0};
  const std::array<double, 3> n{0.5, 0.0, 0.5};
  const std::array<double, 6> dn{-1.0, -1.0, 1.0, 0.0, 0.0, 1.0};
  std::array<double, 3> hoop{};
  EXPECT_EQ(hoop_factors(x, n, dn, 3, hoop), 0.0);
  EXPECT_EQ(hoop, (std::array<double, 3>{-1.0, 1.0, 0.0}));
}

// The TRI3 edge-midpoint rule, points (1/2, 0), (1/2, 1/2), (0, 1/2), on
// a triangle whose edge 0–2 lies on the axis: the third point is on it.
// Nodes 0 and 2 see it (N = 1/2) and each one point off the axis (N =
// 1/2): their hoop terms there carry both shares, κ = 2; node 1 keeps 1.
TEST(HoopScales, APointOnTheAxisHandsItsShareToTheCellsOtherPoints) {
  const std::array<double, 6> x{0.0, 0.0, 1.0, 0.0, 0.0, 1.0};
  const std::array<double, 9> n{0.5, 0.5, 0.0, 0.0, 0.5, 0.5, 0.5, 0.0, 0.5};
  const std::array<double, 3> w{1.0 / 6.0, 1.0 / 6.0, 1.0 / 6.0};
  std::array<double, 3> scales{};
  ASSERT_TRUE(hoop_scales(x, n, w, 3, scales));
  EXPECT_EQ(scales, (std::array<double, 3>{2.0, 1.0, 2.0}));
  // The hoop test moment of every node, Σ_g w·r·h_a, is Σ_g w·N_a (the
  // exact one, the axis point's share included).
  const std::array<double, 6> dn{-1.0, -1.0, 1.0, 0.0, 0.0, 1.0};
  std::array<double, 3> moment{};
  for (std::size_t g = 0; g < 3; ++g) {
    std::array<double, 3> hoop{};
    const double r = hoop_factors(x, std::span<const double>(n).subspan(3 * g, 3), dn, 3, hoop, scales);
    for (std::size_t a = 0; a < 3; ++a) moment[a] += w[g] * r * hoop[a];
  }
  for (std::size_t a = 0; a < 3; ++a) {
    double exact = 0.0;
    for (std::size_t g = 0; g < 3; ++g) exact += w[g] * n[3 * g + a];
    EXPECT_DOUBLE_EQ(moment[a], exact) << "node " << a;
  }
  // A cell that touches the axis at a vertex only, and one away from it,
  // have no point on it: every scale 1, no change.
  for (const std::array<double, 6>& y : {std::array<double, 6>{0.0, 0.0, 1.0, 0.0, 1.0, 1.0},
                                        std::array<double, 6>{1.0, 0.0, 2.0, 0.0, 1.0, 1.0}}) {
    EXPECT_FALSE(hoop_scales(y, n, w, 3, scales));
    EXPECT_EQ(scales, (std::array<double, 3>{1.0, 1.0, 1.0}));
  }
}

TEST(BMatrix, Hex8ShearRowsPairTheRightAxes) {
  const std::array<double, 3> xi{0.1, -0.4, 0.25};
  const auto dn = physical_derivatives(ElementType::HEX8, xi, 0.5);
  std::vector<double> b(6 * S, 7.0);
  ASSERT_EQ(b_matrix_into(dn, 8, 3, std::nullopt, b), 6u);
  for (std::size_t a = 0; a < 8; ++a) {
    const double dx = dn[3 * a], dy = dn[3 * a + 1], dz = dn[3 * a + 2];
    const double expect[6][3] = {{dx, 0, 0}, {0, dy, 0}, {0, 0, dz}, {0, dz, dy}, {dz, 0, dx}, {dy, dx, 0}};
    for (std::size_t r = 0; r < 6; ++r)
      for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(b[r * S + 3 * a + c], expect[r][c]) << "row " << r << " node " << a;
  }
}

// K = Σ_g Bᵀ D B · |J| w over a 2 × 1 rectangle, and K·u for rigid motions.
TEST(BMatrix, RigidMotionsAreInTheNullSpaceOfAQua4Stiffness) {
  const auto& k = kind(ElementType::QUA4);
  const double X[4][2] = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
  Mat6 d{};
  ASSERT_EQ(constitutive_into(Kinematics::PlaneStress, 2, d, 200.0, 0.3), 3u);
  std::vector<double> K(8 * 8, 0.0);
  const double g = 1.0 / std::sqrt(3.0);
  for (double gx : {-g, g})
    for (double gy : {-g, g}) {
      const std::array<double, 2> xi{gx, gy};
      std::vector<double> dn(8);
      k.dshape_into(xi, dn);
      // J = Σ x_a ⊗ ∂N_a/∂ξ; affine here: diag(1, 0.5).
      double j[2][2] = {};
      for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t r = 0; r < 2; ++r)
          for (std::size_t c = 0; c < 2; ++c) j[r][c] += X[a][r] * dn[2 * a + c];
      const double det = j[0][0] * j[1][1] - j[0][1] * j[1][0];
      std::vector<double> dndx(8);
      for (std::size_t a = 0; a < 4; ++a) {
        dndx[2 * a] = (j[1][1] * dn[2 * a] - j[1][0] * dn[2 * a + 1]) / det;
        dndx[2 * a + 1] = (-j[0][1] * dn[2 * a] + j[0][0] * dn[2 * a + 1]) / det;
      }
      std::vector<double> b(6 * S);
      b_matrix_into(dndx, 4, 2, std::nullopt, b);
      for (std::size_t p = 0; p < 8; ++p)
        for (std::size_t q = 0; q < 8; ++q) {
          double s = 0.0;
          for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c) s += b[r * S + p] * d[r * 6 + c] * b[c * S + q];
          K[p * 8 + q] += s * det;
        }
    }
  const std::vector<std::vector<double>> rigid = {
      {1, 0, 1, 0, 1, 0, 1, 0}, {0, 1, 0, 1, 0, 1, 0, 1}, {0, 0, 0, 2, -1, 2, -1, 0}};  // u = (-y, x)
  for (const auto& u : rigid)
    for (std::size_t p = 0; p < 8; ++p) {
      double s = 0.0;
      for (std::size_t q = 0; q < 8; ++q) s += K[p * 8 + q] * u[q];
      EXPECT_NEAR(s, 0.0, 1e-10);
    }
  // A stretch is not rigid: the stiffness answers it.
  double s = 0.0;
  const double stretch[8] = {0, 0, 1, 0, 1, 0, 0, 0};
  for (std::size_t q = 0; q < 8; ++q) s += K[2 * 8 + q] * stretch[q];
  EXPECT_GT(std::abs(s), 1.0);
}

TEST(ElasticMatrix, IsotropicKinematics) {
  const std::vector<double> mat{200.0, 0.3};
  const auto idx = iota(2);
  Mat6 d{};
  auto n = elastic_constitutive_into(mat, idx, MaterialSymmetry::Isotropic, Kinematics::PlaneStress, 2, d);
  ASSERT_EQ(*n, 3u);
  EXPECT_NEAR(d[0], 219.78021978, 1e-7);
  EXPECT_NEAR(d[1], 65.93406593, 1e-7);
  EXPECT_NEAR(d[14], 76.92307692, 1e-7);
  n = elastic_constitutive_into(mat, idx, MaterialSymmetry::Isotropic, Kinematics::PlaneStrain, 2, d);
  ASSERT_EQ(*n, 3u);
  EXPECT_NEAR(d[0], 269.23076923, 1e-7);
  EXPECT_NEAR(d[1], 115.38461538, 1e-7);
  EXPECT_NEAR(d[14], 76.92307692, 1e-7);
  n = elastic_constitutive_into(mat, idx, MaterialSymmetry::Isotropic, Kinematics::Axisymmetric, 2, d);
  ASSERT_EQ(*n, 4u);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(d[i * 6 + j], i == j ? 269.23076923 : 115.38461538, 1e-7);
  EXPECT_NEAR(d[3 * 6 + 3], 76.92307692, 1e-7);
  EXPECT_EQ(d[0 * 6 + 3], 0.0);
  n = elastic_constitutive_into(mat, idx, MaterialSymmetry::Isotropic, Kinematics::Full3D, 3, d);
  ASSERT_EQ(*n, 6u);
  for (std::size_t i = 3; i < 6; ++i) EXPECT_NEAR(d[i * 6 + i], 76.92307692, 1e-7);
}

// E_1..G_23 of the orthotropic example, then the axes.
std::vector<double> orthotropic(std::vector<double> axes) {
  std::vector<double> v{100, 50, 25, 0.1, 0.2, 0.3, 7, 8, 9};
  v.insert(v.end(), axes.begin(), axes.end());
  return v;
}

TEST(ElasticMatrix, OrthotropicAlignedAndTurned) {
  Mat6 d{};
  auto mat = orthotropic({1, 0, 0, 0, 1, 0});
  ASSERT_EQ(*elastic_constitutive_into(mat, iota(15), MaterialSymmetry::Orthotropic, Kinematics::Full3D, 3, d), 6u);
  EXPECT_NEAR(d[0], 101.9210, 1e-4);
  EXPECT_NEAR(d[7], 52.8282, 1e-4);
  EXPECT_NEAR(d[14], 26.5475, 1e-4);
  EXPECT_NEAR(d[1], 6.9370, 1e-4);
  EXPECT_NEAR(d[2], 6.1366, 1e-4);
  EXPECT_NEAR(d[8], 8.2711, 1e-4);
  EXPECT_EQ(d[21], 9.0);
  EXPECT_EQ(d[28], 8.0);
  EXPECT_EQ(d[35], 7.0);
  // V1 along y, V2 along -x: xx and yy swap, and so do C44 and C55.
  Mat6 t{};
  mat = orthotropic({0, 1, 0, -1, 0, 0});
  ASSERT_TRUE(elastic_constitutive_into(mat, iota(15), MaterialSymmetry::Orthotropic, Kinematics::Full3D, 3, t).ok());
  EXPECT_NEAR(t[0], d[7], 1e-12);
  EXPECT_NEAR(t[7], d[0], 1e-12);
  EXPECT_NEAR(t[21], 8.0, 1e-12);
  EXPECT_NEAR(t[28], 9.0, 1e-12);
  EXPECT_NEAR(t[35], 7.0, 1e-12);
}

TEST(ElasticMatrix, PlaneStressIsTheCondensedRotatedMatrix) {
  // 2-D axes V1 = (0.6, 0.8); the same material in 3-D with V2 a quarter
  // turn from V1 gives the full rotated matrix to condense by hand.
  const auto idx2 = iota(11), idx3 = iota(15);
  Mat6 ps{}, full{};
  ASSERT_TRUE(
      elastic_constitutive_into(orthotropic({0.6, 0.8}), idx2, MaterialSymmetry::Orthotropic, Kinematics::PlaneStress, 2, ps)
          .ok());
  ASSERT_TRUE(elastic_constitutive_into(orthotropic({0.6, 0.8, 0, -0.8, 0.6, 0}), idx3, MaterialSymmetry::Orthotropic,
                                        Kinematics::Full3D, 3, full)
                  .ok());
  const std::size_t keep[3] = {0, 1, 5};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      const std::size_t a = keep[i], b = keep[j];
      EXPECT_NEAR(ps[i * 6 + j], full[a * 6 + b] - full[a * 6 + 2] * full[2 * 6 + b] / full[2 * 6 + 2], 1e-10);
    }
}

TEST(ElasticMatrix, AnisotropicIdentityAxesComeBackUnchanged) {
  std::vector<double> mat;
  for (int i = 1; i <= 6; ++i)
    for (int j = i; j <= 6; ++j) mat.push_back(10.0 * i + j);
  for (double v : {1.0, 0.0, 0.0, 0.0, 1.0, 0.0}) mat.push_back(v);
  Mat6 d{};
  ASSERT_EQ(*elastic_constitutive_into(mat, iota(27), MaterialSymmetry::Anisotropic, Kinematics::Full3D, 3, d), 6u);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) EXPECT_EQ(d[(i - 1) * 6 + (j - 1)], 10.0 * std::min(i, j) + std::max(i, j));
}

TEST(ElasticMatrix, RefusalsNameTheirCause) {
  struct Case {
    std::vector<double> values;
    std::string message;
  };
  const std::string frame =
      " — the orthotropy axes must be non-null and independent (V1, V2 are orthonormalised, so V2 need only be roughly "
      "perpendicular to V1)";
  const std::vector<Case> cases = {
      {{100, 0, -1, 0.1, 0.2, 0.3, 7, 8, 9, 1, 0, 0, 0, 1, 0},
       "orthotropic elasticity: E_2 = 0 — the Young moduli must be positive"},
      {{-2.5, 50, 25, 0.1, 0.2, 0.3, 7, 8, 9, 1, 0, 0, 0, 1, 0},
       "orthotropic elasticity: E_1 = -2.5 — the Young moduli must be positive"},
      {{10, 10, 10, 1, 0, 0, 7, 8, 9, 1, 0, 0, 0, 1, 0},
       "orthotropic elasticity: the compliance is singular — check the Poisson ratios (a physical set satisfies nu_ij² "
       "< E_i/E_j)"},
      {orthotropic({0, 0, 0, 0, 1, 0}), "material frame: V1 is null" + frame},
      {orthotropic({1, 2, 3, 2, 4, 6}), "material frame: V2 is null or parallel to V1" + frame},
  };
  for (const Case& c : cases) {
    Mat6 d{};
    EXPECT_EQ(error_of(elastic_constitutive_into(c.values, iota(15), MaterialSymmetry::Orthotropic, Kinematics::Full3D,
                                                 3, d)),
              c.message);
  }
  Mat6 d{};
  EXPECT_TRUE(elastic_constitutive_into(orthotropic({1, 0, 0, 1, 1, 0}), iota(15), MaterialSymmetry::Orthotropic,
                                        Kinematics::Full3D, 3, d)
                  .ok());
}

TEST(Voigt, StrainReadingDoublesTheShears) {
  const std::vector<double> plane{0.1, 0.2, 0.05};
  auto v = read_voigt_strain(plane, iota(3), 3, 2, Kinematics::PlaneStrain);
  EXPECT_EQ(v, (std::array<double, 6>{0.1, 0.2, 0.1, 0, 0, 0}));
  const std::vector<double> axi{0.1, 0.2, 0.05, 0.03};
  v = read_voigt_strain(axi, iota(4), 4, 2, Kinematics::Axisymmetric);
  EXPECT_EQ(v, (std::array<double, 6>{0.1, 0.2, 0.05, 0.06, 0, 0}));
  const std::vector<double> full{1, 2, 3, 4, 5, 6};
  v = read_voigt_strain(full, std::vector<std::uint32_t>{5, 4, 3, 2, 1, 0}, 6, 3, Kinematics::Full3D);
  EXPECT_EQ(v, (std::array<double, 6>{6, 5, 4, 6, 4, 2}));
}

TEST(Voigt, VonMisesAndNames) {
  EXPECT_DOUBLE_EQ(von_mises_stress({1, 0, 0, 0, 0, 0}), 1.0);
  EXPECT_DOUBLE_EQ(von_mises_stress({0, 0, 0, 0, 0, 1}), std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(von_mises_stress({5, 5, 5, 0, 0, 0}), 0.0);
  EXPECT_EQ(stress_names(2, Kinematics::PlaneStress), (std::vector<std::string>{"sigma_xx", "sigma_yy", "sigma_xy"}));
  EXPECT_EQ(stress_names(2, Kinematics::Axisymmetric),
            (std::vector<std::string>{"sigma_xx", "sigma_yy", "sigma_zz", "sigma_xy"}));
  EXPECT_EQ(stress_names(3, Kinematics::Full3D).size(), 6u);
  EXPECT_EQ(voigt_size(Kinematics::Axisymmetric), 4u);
}

// ---- transport tensors and frames ----------------------------------------------

Result<Mat3> tensor(std::vector<double> v, MaterialSymmetry s, std::size_t d) {
  return transport_tensor_by(v, iota(v.size()), s, d);
}

void expect_mat(const Mat3& got, const Mat3& want) {
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], 1e-14) << "entry " << i;
}

TEST(TransportTensor, OrthotropicAndAnisotropic) {
  expect_mat(*tensor({1, 2, 3, 1, 0, 0, 0, 1, 0}, MaterialSymmetry::Orthotropic, 3), {1, 0, 0, 0, 2, 0, 0, 0, 3});
  const Mat3 turned{1.64, -0.48, 0, -0.48, 1.36, 0, 0, 0, 3};
  expect_mat(*tensor({1, 2, 3, 0.6, 0.8}, MaterialSymmetry::Orthotropic, 2), turned);
  // The scale and the sign of an axis cancel.
  expect_mat(*tensor({1, 2, 3, 6, 8}, MaterialSymmetry::Orthotropic, 2), turned);
  expect_mat(*tensor({1, 2, 3, -0.6, -0.8}, MaterialSymmetry::Orthotropic, 2), turned);
  expect_mat(*tensor({11, 12, 13, 22, 23, 33, 1, 0, 0, 0, 1, 0}, MaterialSymmetry::Anisotropic, 3),
             {11, 12, 13, 12, 22, 23, 13, 23, 33});
  // V2 is orthonormalised against V1.
  expect_mat(*tensor({1, 2, 3, 1, 0, 0, 1, 1, 0}, MaterialSymmetry::Orthotropic, 3), {1, 0, 0, 0, 2, 0, 0, 0, 3});
}

TEST(TransportTensor, NullOrParallelAxesFail) {
  const std::string tail =
      " — the orthotropy axes must be non-null and independent (V1, V2 are orthonormalised, so V2 need only be roughly "
      "perpendicular to V1)";
  EXPECT_EQ(error_of(tensor({1, 2, 3, 0, 0}, MaterialSymmetry::Orthotropic, 2)), "material frame: V1 is null" + tail);
  EXPECT_EQ(error_of(tensor({1, 2, 3, 1, 2, 3, 2, 4, 6}, MaterialSymmetry::Orthotropic, 3)),
            "material frame: V2 is null or parallel to V1" + tail);
  EXPECT_EQ(error_of(tensor({1, 2, 3, 1, 0, 0, 1, 1e-17, 0}, MaterialSymmetry::Orthotropic, 3)),
            "material frame: V2 is null or parallel to V1" + tail);
  // Parallel at any length: what is left of V2 is rounding relative to
  // its length, whatever that length is.
  for (double scale : {1e-12, 1.0, 1e12}) {
    const double a = scale, b = -2.0 * scale;
    EXPECT_EQ(error_of(tensor({1, 2, 3, a, a, 0, b, b, 0}, MaterialSymmetry::Orthotropic, 3)),
              "material frame: V2 is null or parallel to V1" + tail);
    EXPECT_EQ(error_of(tensor({1, 2, 3, 0.3 * a, -1.1 * a, 0.7 * a, 0.9 * b, -3.3 * b, 2.1 * b},
                              MaterialSymmetry::Orthotropic, 3)),
              "material frame: V2 is null or parallel to V1" + tail);
    // A short but independent V2, or a short V1, is a direction like any.
    expect_mat(*tensor({1, 2, 3, a, 0, 0, 0, 1e-3 * a, 0}, MaterialSymmetry::Orthotropic, 3),
               {1, 0, 0, 0, 2, 0, 0, 0, 3});
  }
  expect_mat(*tensor({1, 2, 3, 1e-200, 0, 0, 0, 1e-200, 0}, MaterialSymmetry::Orthotropic, 3),
             {1, 0, 0, 0, 2, 0, 0, 0, 3});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(error_of(tensor({1, 2, 3, nan, 0}, MaterialSymmetry::Orthotropic, 2)),
            "material frame: V1 is not finite" + tail);
  EXPECT_EQ(error_of(tensor({1, 2, 3, 1, 0, 0, 0, std::numeric_limits<double>::infinity(), 0},
                            MaterialSymmetry::Orthotropic, 3)),
            "material frame: V2 is not finite" + tail);
}

TEST(MaterialFrame, IsRightHandedAndOrthonormal) {
  const std::vector<double> axes{0.3, -1.2, 2.0, 1.0, 1.0, 0.5};
  const Mat3 e = *frame_rotation([&](std::size_t i) { return axes[i]; }, 0, 3);
  for (std::size_t p = 0; p < 3; ++p)
    for (std::size_t q = 0; q < 3; ++q) {
      double dot = 0.0;
      for (std::size_t i = 0; i < 3; ++i) dot += e[p * 3 + i] * e[q * 3 + i];
      EXPECT_NEAR(dot, p == q ? 1.0 : 0.0, 1e-14);
    }
  // e3 = e1 × e2.
  EXPECT_NEAR(e[6], e[1] * e[5] - e[2] * e[4], 1e-14);
  EXPECT_NEAR(e[8], e[0] * e[4] - e[1] * e[3], 1e-14);
}

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror
