// The facet kinematics of the shell that Python reaches only through whole
// models: the local frame of a facet (its orientation rule, its mean plane
// when warped, and its refusals judged relative to the cell's size), the
// rotation of a local matrix to the global frame, and the strain rows of a
// rigid rotation about the normal (no membrane shear, no drilling strain).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "models/kinds/shell/facet.hpp"
#include "models/kinds/shell/kirchhoff.hpp"
#include "one_cell.hpp"

namespace ror {
namespace {

using testing::OneCell;

Result<shell::Facet> facet_of(const OneCell& c) {
  auto cg = c.coords.read();
  const CellGeom cell(c.ref, *cg, c.conn, 0);
  return shell::facet_of(cell);
}

Result<shell::Frame> frame_of(const OneCell& c) {
  shell::Facet f = ROR_TRY(facet_of(c));
  return f.r;
}

TEST(ShellFrame, FollowsTheFirstEdgeAndTheNodeOrder) {
  const shell::Frame id = *frame_of(OneCell::make(ElementType::TRI3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  const shell::Frame want_id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(id[i], want_id[i]) << i;
  // Clockwise seen from +z: the normal is −z and e_y = e_z × e_x = +x.
  const shell::Frame flipped = *frame_of(OneCell::make(ElementType::TRI3, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}));
  const shell::Frame want_flipped = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(flipped[i], want_flipped[i]) << i;
  // A quadrangle's normal comes from its diagonals.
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
  // Relative to the cell's size: a sliver 1e-9 high on a unit base is
  // refused, a well-shaped triangle of legs 1e-8 is not.
  EXPECT_EQ(testing::error_of(frame_of(OneCell::make(ElementType::TRI3, {{0, 0, 0}, {1, 0, 0}, {0.5, 1e-9, 0}}))),
            "Shell: cell 0 is degenerate (the normal is null)");
  EXPECT_TRUE(frame_of(OneCell::make(ElementType::TRI3, {{0, 0, 0}, {1e-8, 0, 0}, {0, 1e-8, 0}})).ok());
  EXPECT_EQ(testing::error_of(frame_of(OneCell::make(ElementType::QUA4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}))),
            "Shell: cell 0 is degenerate (the normal is null)");
  const OneCell reentrant = OneCell::make(ElementType::QUA4, {{0, 0, 0}, {2, 0, 0}, {0.3, 0.3, 0}, {0, 2, 0}});
  EXPECT_EQ(testing::error_of(frame_of(reentrant)),
            "Shell: cell 0 is not a convex quadrangle (its corner 2 is folded or flat) — a bow-tie or re-entrant "
            "cell");
  EXPECT_EQ(testing::error_of(frame_of(OneCell::make(ElementType::QUA4, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}}))),
            "Shell: cell 0 has a side of zero length between local nodes 2 and 3");
}

TEST(ShellFacet, AWarpedQuadrangleLiesOnItsMeanPlane) {
  // Node 2 lifted by 0.1: the mean plane's normal is along the diagonals'
  // cross product, the nodes sit at alternating heights ±0.025 above it.
  const shell::Facet f = *facet_of(OneCell::make(ElementType::QUA4, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.1}, {0, 1, 0}}));
  EXPECT_TRUE(f.warped);
  const double h = f.z[0];
  EXPECT_NEAR(std::abs(h), 0.025 / std::sqrt(1.005), 1e-15);
  EXPECT_NEAR(f.z[1], -h, 1e-15);
  EXPECT_NEAR(f.z[2], h, 1e-15);
  EXPECT_NEAR(f.z[3], -h, 1e-15);
  // e_x is the first edge without its normal component.
  const double ex_dot_n = f.r[0] * f.r[6] + f.r[1] * f.r[7] + f.r[2] * f.r[8];
  EXPECT_NEAR(ex_dot_n, 0.0, 1e-16);
}

TEST(ShellFacet, ToGlobalWithTheIdentityAddsTheLocalMatrixUnchanged) {
  shell::LocalMatrix k{};
  for (std::size_t i = 0; i < 18; ++i)
    for (std::size_t j = 0; j < 18; ++j) k[i * shell::kMaxDofs + j] = 1.0 + i * 0.5 - j * 0.25;
  shell::Facet f;
  f.r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  f.n = 3;
  const shell::LocalMatrix before = k;
  std::vector<double> out(18 * 18, 2.0);
  shell::to_global(k, f, out);
  for (std::size_t i = 0; i < 18; ++i)
    for (std::size_t j = 0; j < 18; ++j) EXPECT_EQ(out[i * 18 + j], 2.0 + before[i * shell::kMaxDofs + j]);
}

TEST(ShellFacet, RigidRotationAboutTheNormalHasNoShearNorDrillingStrain) {
  const OneCell c = OneCell::make(ElementType::QUA4, {{0, 0, 0}, {1.5, 0.2, 0}, {1.3, 1.1, 0}, {-0.1, 0.9, 0}});
  auto cg = c.coords.read();
  const CellGeom cell(c.ref, *cg, c.conn, 0);
  const shell::Facet f = *shell::facet_of(cell);
  std::array<double, shell::kMaxDofs> local{};
  const auto& xy = f.xy;
  const double theta = 1e-3;
  for (std::size_t i = 0; i < 4; ++i) {
    local[6 * i] = -theta * xy[2 * i + 1];
    local[6 * i + 1] = theta * xy[2 * i];
    local[6 * i + 5] = theta;
  }
  shell::StrainOperator b{};
  const shell::kirchhoff::Setup dk = *shell::kirchhoff::Setup::create(f);
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    const shell::FacetPoint p = *shell::point_of(f, cell, g);
    ASSERT_TRUE(shell::b_into(f, p, dk, std::span<const double>(c.ref.gauss_xi.data() + 2 * g, 2), b).ok());
    for (std::size_t row = 0; row < 7; ++row) {
      double s = 0.0;
      for (std::size_t j = 0; j < 24; ++j) s += b.row(row)[j] * local[j];
      EXPECT_NEAR(s, 0.0, 1e-18) << "row " << row << ", point " << g;
    }
  }
}

}  // namespace
}  // namespace ror
