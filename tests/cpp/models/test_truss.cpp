// The truss bar: element stiffness, mass and geometric matrices, the point
// law and the internal force against hand-computed values, and its
// refusals (zero length, missing density).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/finite_element_space.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/truss/truss.hpp"
#include "one_cell.hpp"

namespace ror {
// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

using Names = std::vector<std::string>;

using testing::error_of;
using testing::expect_near;

// One bar between the two points, in their dimension.
struct Bar : testing::OneCell {
  Truss truss;
  // Truss::create reads cell.space, so the truss is built before the cell is moved into the Bar.
  // The dimension of the space comes from the length of a and b.
  static Bar make(std::vector<double> a, std::vector<double> b) {
    testing::OneCell cell = testing::OneCell::make(ElementType::SEG2, {a, b});
    Truss t = *Truss::create(cell.space);
    return Bar{std::move(cell), std::move(t)};
  }
};

// [M, −M; −M, M] for a d × d block M.
std::vector<double> paired(const std::vector<double>& m, std::size_t d, double f) {
  // Both indices wrap modulo d, so one block fills all four quadrants and only the sign depends on
  // the quadrant. With d = 2, entry (0, 3) is -f * m[0 * 2 + 1].
  std::vector<double> out(4 * d * d);
  for (std::size_t p = 0; p < 2 * d; ++p)
    for (std::size_t q = 0; q < 2 * d; ++q)
      out[p * 2 * d + q] = ((p < d) == (q < d) ? f : -f) * m[(p % d) * d + q % d];
  return out;
}

TEST(Truss, ElementMatricesOfAnInclinedBar) {
  // The bar has length 5 and direction (0.6, 0.8).
  const Bar bar = Bar::make({0, 0}, {3, 4});
  const auto mat = bar.field({"E", "A", "rho"}, {2.5, 2.0, 3.0});
  const auto stress = bar.field({"n"}, {10.0});
  // These read handles stay in scope to the end of the test, because the layouts and kernels below
  // are given pointers and references to what they hold.
  auto mg = mat.read();
  auto sg = stress.read();
  const ElementLayout stiff = *bar.truss.element_layout(MatrixKind::Stiffness, &*mg, nullptr);
  const ElementLayout geo = *bar.truss.element_layout(MatrixKind::Geometric, &*mg, &*sg);
  // C is the direction times itself, scaled by E A / L = 2.5 * 2 / 5 = 1. P is the identity minus
  // C, the projector across the bar, and its factor below is n / L = 10 / 5 = 2.
  const std::vector<double> C{0.36, 0.48, 0.48, 0.64}, P{0.64, -0.48, -0.48, 0.36};
  expect_near(bar.run(16, [&](auto cells, auto out) { return bar.truss.element_matrix(cells, &*mg, stiff, out); }),
              paired(C, 2, 1.0));
  expect_near(bar.run(16, [&](auto cells, auto out) { return bar.truss.element_geometric(cells, &*mg, geo, *sg, out); }),
              paired(P, 2, 2.0));
  // t = L ρ A / 6 = 5 on [2I, I; I, 2I].
  expect_near(bar.run(16, [&](auto cells, auto out) { return bar.truss.element_mass(cells, &*mg, stiff, out); }),
              {10, 0, 5, 0, 0, 10, 0, 5, 5, 0, 10, 0, 0, 5, 0, 10});
  // Through the kind-level dispatch, with the wrong inputs for Geometric.
  Status s;
  // The status is collected in s, since here the refusal is the result under test and not the
  // matrix.
  bar.run(
      16,
      [&](auto cells, auto out) {
        return bar.truss.matrix_element(MatrixKind::Geometric, cells, &*mg, geo, KernelInputView{}, out);
      },
      &s);
  EXPECT_EQ(error_of(s), "Truss: the Geometric matrix was given the wrong inputs");
  EXPECT_EQ(error_of(bar.truss.element_layout(MatrixKind::Geometric, &*mg, nullptr)),
            "Geometric: this kernel reads [\"n\"] from the state field, and none was supplied");
}

TEST(Truss, OneDimensionalBar) {
  // Length 4, so E A / L = 8 / 4 = 2.
  const Bar bar = Bar::make({1}, {5});
  const auto mat = bar.field({"E", "A"}, {8.0, 1.0});
  const auto stress = bar.field({"n"}, {3.0});
  auto mg = mat.read();
  auto sg = stress.read();
  const ElementLayout l = *bar.truss.element_layout(MatrixKind::Geometric, &*mg, &*sg);
  expect_near(bar.run(4, [&](auto cells, auto out) { return bar.truss.element_matrix(cells, &*mg, l, out); }),
              {2, -2, -2, 2});
  // In one dimension nothing is transverse to the bar: 1 - 1 * 1 = 0, whatever the force.
  expect_near(bar.run(4, [&](auto cells, auto out) { return bar.truss.element_geometric(cells, &*mg, l, *sg, out); }),
              {0, 0, 0, 0});
  // The layout above was made without rho, so a missing density is reported only when the mass is
  // computed.
  Status s;
  bar.run(4, [&](auto cells, auto out) { return bar.truss.element_mass(cells, &*mg, l, out); }, &s);
  EXPECT_EQ(error_of(s), "Truss mass matrix: material component `rho` (density) is required");
  EXPECT_EQ(bar.truss.primal_vars(), (Names{"u_x"}));
}

TEST(Truss, PointLawAndInternalForce) {
  struct Case {
    std::vector<double> a, b, strain;  // strain: eps_xx, eps_xy, eps_yy
    double n;
  };
  // Gives the second bar unit length at 45 degrees, where h * h = 0.5.
  const double h = std::sqrt(0.5);
  // With E A = 2000, n is 2000 times the strain along the bar. The diagonal bar gets 2 * h * h *
  // 0.001 = 0.001, so eps_xy is the tensor shear, not the doubled one. The vertical bar must
  // ignore eps_xx and eps_xy: 2000 * 0.002 = 4.
  const std::vector<Case> cases = {
      {{0, 0}, {2, 0}, {0.001, 0, 0}, 2.0},
      {{0, 0}, {h, h}, {0, 0.001, 0}, 2.0},
      {{0, 0}, {0, 1}, {0.001, 0.005, 0.002}, 4.0},
  };
  for (const Case& c : cases) {
    const Bar bar = Bar::make(c.a, c.b);
    // The components are deliberately out of the struct's order: a law reading them by position
    // instead of by name would miss the expected forces.
    const auto def = bar.field({"eps_yy", "eps_xx", "eps_xy"}, {c.strain[2], c.strain[0], c.strain[1]});
    const auto mat = bar.field({"A", "E"}, {2.0, 1000.0});
    auto out = bar.truss.integrate_behavior(def, def, mat, std::nullopt);
    ASSERT_TRUE(out.ok()) << error_of(out);
    EXPECT_EQ(out->components(), (Names{"n"}));
    for (std::size_t g = 0; g < out->n_gauss(); ++g) EXPECT_NEAR(out->row(0, g)[0], c.n, 1e-12);
  }
  const Bar bar = Bar::make({0, 0}, {4, 0});
  const auto state = bar.field({"n"}, {3.0});
  auto sg = state.read();
  const std::uint32_t idx[] = {0};
  // A tension of 3 pulls the end nodes apart with -3 and +3 along x; the length 4 cancels between
  // the strain operator and the integral.
  expect_near(bar.run(4, [&](auto cells, auto out) {
    return bar.truss.internal_force_element(cells, *sg, idx, nullptr, {}, out);
  }),
              {-3, 0, 3, 0});
}

TEST(Truss, ZeroLengthCellsAndLayouts) {
  // Coincident ends pass both the creation and the layout; the refusal comes from the element
  // matrix, where the length is needed.
  const Bar bar = Bar::make({1, 1, 1}, {1, 1, 1});
  const auto mat = bar.field({"E", "A"}, {1.0, 1.0});
  auto mg = mat.read();
  const ElementLayout l = *bar.truss.element_layout(MatrixKind::Stiffness, &*mg, nullptr);
  Status s;
  bar.run(36, [&](auto cells, auto out) { return bar.truss.element_matrix(cells, &*mg, l, out); }, &s);
  EXPECT_EQ(error_of(s), "Truss: cell 0 has zero length");
  const auto layout = *bar.truss.stiffness_layout();
  EXPECT_EQ(layout.dual_vars, (Names{"f_x", "f_y", "f_z"}));
  EXPECT_TRUE(layout.symmetry.is_full());
  EXPECT_EQ(layout.ordering, DofOrdering::NodesThenVars);
  EXPECT_FALSE(bar.truss.tangent_layout().has_value());
  // A kind without a tangent answers with an empty list, not with an error.
  EXPECT_TRUE(bar.truss.contributions(MatrixKind::Tangent, std::nullopt)->empty());
  EXPECT_EQ(bar.truss.contributions(MatrixKind::Stiffness, std::nullopt)->size(), 1u);
  // Only the prefix is compared, which leaves the rest of the message free to change.
  EXPECT_EQ(error_of(bar.truss.element_layout(MatrixKind::Stiffness, nullptr, nullptr)).substr(0, 6), "Truss:");
}

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror
