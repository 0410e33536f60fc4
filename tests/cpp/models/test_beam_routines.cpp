// The beam section routines Python reaches only through whole models: the
// strain rows at a point, the local frames of space-frame members (the
// reference-axis switch at |e_x,z| > 0.999), the plane mass with and
// without the shear parameter, against worked numbers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "models/kinds/beam/beam.hpp"

namespace ror {
namespace {

using beam::Axes;

Axes axes(BeamModel m, std::vector<double> a, std::vector<double> b) { return beam::axes_from(m, a, b); }

std::array<double, 72> rows(BeamModel m, const Axes& a, std::array<double, 2> phi, double t) {
  std::array<double, 72> b{};
  beam::b_into(m, a, phi, t, b);
  return b;
}

void expect_row(const std::array<double, 72>& b, std::size_t r, std::vector<double> want) {
  for (std::size_t j = 0; j < want.size(); ++j)
    EXPECT_NEAR(b[r * beam::kRowStride + j], want[j], 1e-14) << "row " << r << ", column " << j;
}

TEST(BeamRows, WorkedNumbersInOneAndTwoDimensions) {
  // 1-D cell from 0 to 2 at t = 0.25, φ = 0: curvature (−0.75, −1.25, 0.75, −0.25), no shear.
  const auto b1 = rows(BeamModel::Planar1D, axes(BeamModel::Planar1D, {0.0}, {2.0}), {0.0, 0.0}, 0.25);
  expect_row(b1, 0, {-0.75, -1.25, 0.75, -0.25});
  expect_row(b1, 1, {0.0, 0.0, 0.0, 0.0});
  // A frame_2d cell along (0.6, 0.8)·2.
  const auto b2 = rows(BeamModel::Frame2D, axes(BeamModel::Frame2D, {0.0, 0.0}, {1.2, 1.6}), {0.0, 0.0}, 0.25);
  expect_row(b2, 0, {-0.3, -0.4, 0.0, 0.3, 0.4, 0.0});
  expect_row(b2, 1, {0.6, -0.45, -1.25, -0.6, 0.45, -0.25});
}

TEST(BeamRows, ShearRowsAreConstantAlongTheCellAndVanishWithoutPhi) {
  const Axes a = axes(BeamModel::Frame3D, {0.0, 0.0, 0.0}, {0.36, 0.48, 0.8});
  const auto at0 = rows(BeamModel::Frame3D, a, {0.7, 1.9}, 0.1), at1 = rows(BeamModel::Frame3D, a, {0.7, 1.9}, 0.8);
  double largest = 0.0;
  for (std::size_t r = 4; r < 6; ++r)
    for (std::size_t j = 0; j < 12; ++j) {
      EXPECT_NEAR(at0[r * 12 + j], at1[r * 12 + j], 1e-15);
      largest = std::max(largest, std::fabs(at0[r * 12 + j]));
    }
  EXPECT_GT(largest, 0.1);
  const auto eb = rows(BeamModel::Frame3D, a, {0.0, 0.0}, 0.3);
  for (std::size_t j = 0; j < 24; ++j) EXPECT_EQ(eb[4 * 12 + j], 0.0);
}

TEST(BeamFrames, ReferenceAxisSwitchesOnlyPastTheThreshold) {
  const Axes inclined = axes(BeamModel::Frame3D, {0, 0, 0}, {0.36, 0.48, 0.8});
  const std::array<std::array<double, 3>, 2> want = {{{-0.8, 0.6, 0.0}, {-0.48, -0.64, 0.6}}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(inclined.e[1][i], want[0][i], 1e-15);
    EXPECT_NEAR(inclined.e[2][i], want[1][i], 1e-15);
  }
  // Nearly vertical: the global Y axis is the reference, e_y ≈ (0.99995, 0, −0.0100).
  const double z = std::sqrt(1.0 - 0.01 * 0.01 - 0.02 * 0.02);
  const Axes steep = axes(BeamModel::Frame3D, {0, 0, 0}, {0.01, 0.02, z});
  EXPECT_NEAR(steep.e[1][0], 0.99995, 1e-5);
  EXPECT_EQ(steep.e[1][1], 0.0);
  EXPECT_NEAR(steep.e[1][2], -0.0100, 1e-4);
  // |e_x,z| exactly 0.999 keeps Z: e_y has no z component.
  const Axes edge = axes(BeamModel::Frame3D, {0, 0, 0}, {std::sqrt(1.0 - 0.999 * 0.999), 0.0, 0.999});
  EXPECT_EQ(edge.e[1][2], 0.0);
  EXPECT_NEAR(edge.e[1][1], 1.0, 1e-15);
}

TEST(BeamMass, WorkedRowAndTheShearFlagWithoutShearStiffness) {
  const beam::Mat4 m = beam::mass_4x4(false, 420.0, 0.0, 1.0, 0.0, 2.0);
  const double want[4] = {312.0, 88.0, 108.0, -52.0};
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(m[j], want[j], 1e-11);
  // The flag set with G·A_s = 0 or below the smallest normal double: the same matrix.
  for (double gas : {0.0, 1e-310}) {
    const beam::Mat4 s = beam::mass_4x4(true, 420.0, 3.0, 5.0, gas, 2.0);
    const beam::Mat4 plain = beam::mass_4x4(false, 420.0, 3.0, 5.0, gas, 2.0);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(s[k], plain[k]);
  }
}

}  // namespace
}  // namespace ror
