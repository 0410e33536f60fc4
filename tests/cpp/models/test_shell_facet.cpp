// The facet kinematics of the shell that Python reaches only through whole
// models: the local frame of a facet (its orientation rule and its
// refusals), the rotation of a local matrix to the global frame, and the
// strain rows of a rigid rotation about the normal (no membrane shear, no
// drilling strain).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "models/kinds/shell/facet.hpp"
#include "one_cell.hpp"

namespace ror {
namespace {

using testing::OneCell;

Result<shell::Frame> frame_of(const OneCell& c) {
  auto cg = c.coords.read();
  const CellGeom cell(c.ref, *cg, c.conn, 0);
  return shell::local_frame(cell);
}

TEST(ShellFrame, FollowsTheFirstEdgeAndTheNodeOrder) {
  const shell::Frame id = *frame_of(OneCell::make(ElementType::TRI3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  const shell::Frame want_id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(id[i], want_id[i]) << i;
  // Clockwise seen from +z: the normal is −z and e_y = e_z × e_x = +x.
  const shell::Frame flipped = *frame_of(OneCell::make(ElementType::TRI3, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}));
  const shell::Frame want_flipped = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(flipped[i], want_flipped[i]) << i;
  // A quadrangle's normal comes from its first edge and its diagonal.
  const shell::Frame quad =
      *frame_of(OneCell::make(ElementType::QUA4, {{0, 0, 0}, {2, 0, 0}, {2, 0, 1}, {0, 0, 1}}));
  const shell::Frame want_quad = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(quad[i], want_quad[i]) << i;
}

TEST(ShellFrame, RefusesANullFirstEdgeOrNormal) {
  // Built through the sub-space, which accepts degenerate cells; the frame
  // is what refuses them.
  EXPECT_EQ(testing::error_of(frame_of(OneCell::make(ElementType::TRI3, {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}))),
            "Shell: cell 0 is degenerate (the first edge is null)");
  EXPECT_EQ(testing::error_of(frame_of(OneCell::make(ElementType::TRI3, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}))),
            "Shell: cell 0 is degenerate (the normal is null)");
}

TEST(ShellFacet, ToGlobalWithTheIdentityAddsTheLocalMatrixUnchanged) {
  shell::LocalMatrix k{};
  for (std::size_t i = 0; i < 18; ++i)
    for (std::size_t j = 0; j < 18; ++j) k[i * shell::kMaxDofs + j] = 1.0 + i * 0.5 - j * 0.25;
  const shell::Frame id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<double> out(18 * 18, 2.0);
  shell::to_global(k, id, 3, out);
  for (std::size_t i = 0; i < 18; ++i)
    for (std::size_t j = 0; j < 18; ++j) EXPECT_EQ(out[i * 18 + j], 2.0 + k[i * shell::kMaxDofs + j]);
}

TEST(ShellFacet, RigidRotationAboutTheNormalHasNoShearNorDrillingStrain) {
  const OneCell c = OneCell::make(ElementType::QUA4, {{0, 0, 0}, {1.5, 0.2, 0}, {1.3, 1.1, 0}, {-0.1, 0.9, 0}});
  auto cg = c.coords.read();
  const CellGeom cell(c.ref, *cg, c.conn, 0);
  const shell::Frame r = *shell::local_frame(cell);
  std::array<double, shell::kMaxDofs> local{};
  std::array<double, 8> xy{};
  shell::local_coords_into(cell, r, xy);
  const double theta = 1e-3;
  for (std::size_t i = 0; i < 4; ++i) {
    local[6 * i] = -theta * xy[2 * i + 1];
    local[6 * i + 1] = theta * xy[2 * i];
    local[6 * i + 5] = theta;
  }
  shell::StrainOperator b{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    ASSERT_TRUE(shell::b_into(cell, r, nullptr, g, b).ok());
    for (std::size_t row = 0; row < 7; ++row) {
      double s = 0.0;
      for (std::size_t j = 0; j < 24; ++j) s += b.row(row)[j] * local[j];
      EXPECT_NEAR(s, 0.0, 1e-18) << "row " << row << ", point " << g;
    }
  }
}

}  // namespace
}  // namespace ror
