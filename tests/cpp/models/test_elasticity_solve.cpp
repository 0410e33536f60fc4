// Linear elasticity assembled and solved: a thick cylinder under internal
// pressure (axisymmetric QUA8, held axially) against the Lamé solution,
// with the internal forces of the solved state balancing the load.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "containers/element_field.hpp"
#include "containers/finite_element_space.hpp"
#include "containers/matrix/matrix.hpp"
#include "models/kinds/elasticity/elasticity.hpp"
#include "models/kernel/assemble_block.hpp"
#include "models/kernel/cell_geom.hpp"
#include "one_cell.hpp"
#include "ops/model/behavior.hpp"
#include "ops/model/internal_forces.hpp"
#include "ops/node_field/deformation.hpp"
#include "ops/solver/direct.hpp"

namespace ror {
namespace {

using testing::error_of;

TEST(ElasticitySolve, ThickCylinderUnderPressureMatchesLame) {
  const double a = 1.0, b = 2.0, h = 0.25, p = 1.0, e = 1000.0, nu = 0.3;
  const std::size_t nr = 8;
  // QUA8 cells in one axial layer: corner rows y = 0 and y = h on the
  // half-step radii, the middle row y = h/2 on the corner radii only.
  Coords c = Coords::axisymmetric();
  std::map<std::pair<std::size_t, std::size_t>, NodeId> id;  // (half-step i, row j)
  std::vector<double> radius;
  for (std::size_t j = 0; j < 3; ++j)
    for (std::size_t i = 0; i <= 2 * nr; ++i) {
      if (j == 1 && i % 2) continue;
      const double r = a + (b - a) * static_cast<double>(i) / static_cast<double>(2 * nr);
      id[{i, j}] = *c.add_node(std::vector<double>{r, h * static_cast<double>(j) / 2.0});
      radius.push_back(r);
    }
  auto coords = CoordsHandle::adopt(std::move(c));
  std::vector<NodeId> conn;
  for (std::size_t k = 0; k < nr; ++k) {
    const std::size_t i = 2 * k;
    conn.insert(conn.end(), {id[{i, 0}], id[{i + 2, 0}], id[{i + 2, 2}], id[{i, 2}], id[{i + 1, 0}], id[{i + 2, 1}],
                             id[{i + 1, 2}], id[{i, 1}]});
  }
  auto mesh = SubMeshHandle::adopt(*SubMesh::from_connectivity(coords, ElementType::QUA8, conn));
  auto space = SubFiniteElementSpaceHandle::adopt(
      *SubFiniteElementSpace::create(mesh, Interpolation::LAGRANGE2, QuadratureRule::GAUSS));
  auto model_kind = Elasticity::create(space, Kinematics::Axisymmetric, MaterialSymmetry::Isotropic);
  ASSERT_TRUE(model_kind.ok()) << error_of(model_kind);
  const Elasticity& el = *model_kind;
  const std::vector<double> row{e, nu};
  const auto mat = Handle<SubElementField>::adopt(
      *SubElementField::from_uniform_per_component(space, {"E", "nu"}, row));
  ElementLayout layout;
  {
    auto mg = mat.read();
    layout = *el.element_layout(MatrixKind::Stiffness, &*mg, nullptr);
  }
  const MatrixLayout ml = *el.stiffness_layout();
  auto k = [&] {
    auto mg = mat.read();
    return assemble_block(ml.fespaces, ml.support, ml.support, ml.dual_vars, ml.primal_vars, ml.ordering,
                          ml.symmetry, [&](const CellSides& cells, std::span<double> out) {
                            return el.element_matrix(cells.rows, &*mg, layout, out);
                          });
  }();
  ASSERT_TRUE(k.ok()) << error_of(k);
  // Plane strain along the axis: every node held axially by a penalty.
  SubMatrix hold = *SubMatrix::create(ml.support, ml.support, {"f_y"}, {"u_y"}, DofOrdering::NodesThenVars,
                                      Symmetry::full());
  for (const auto& [key, n] : id) ASSERT_TRUE(hold.add_entry(n, "f_y", n, "u_y", 1e12).ok());
  Matrix m;
  ASSERT_TRUE(m.add_sub(SubMatrixHandle::adopt(std::move(k).value())).ok());
  ASSERT_TRUE(m.add_sub(SubMatrixHandle::adopt(std::move(hold))).ok());
  ASSERT_TRUE(m.finalize().ok());
  // The pressure on the face r = a: p·2πa·h over the edge's three nodes
  // with the weights 1/6, 2/3, 1/6.
  const double total = p * 2.0 * std::numbers::pi * a * h;
  SubNodeField load = *SubNodeField::from_poi1(ml.support, {"f_x", "f_y"});
  const double weights[3] = {1.0 / 6.0, 2.0 / 3.0, 1.0 / 6.0};
  for (std::size_t j = 0; j < 3; ++j) ASSERT_TRUE(load.set_value(id[{0, j}], "f_x", total * weights[j]).ok());
  NodeField rhs;
  ASSERT_TRUE(rhs.add_sub(Handle<SubNodeField>::adopt(std::move(load))).ok());
  auto u = solve_cancellable_with_options(m, rhs, {}, NoCancel{});
  ASSERT_TRUE(u.ok()) << error_of(u);

  const double A = p * a * a / (b * b - a * a), B = p * a * a * b * b / (b * b - a * a);
  auto lame_u = [&](double r) { return (1 + nu) / e * ((1 - 2 * nu) * A * r + B / r); };
  {
    const NodeFieldView view(*u);
    for (const auto& [key, n] : id) {
      const double r = a + (b - a) * static_cast<double>(key.first) / static_cast<double>(2 * nr);
      EXPECT_NEAR(*view.value_opt(n, "u_x"), lame_u(r), 2e-4 * lame_u(r)) << "r = " << r;
      EXPECT_NEAR(*view.value_opt(n, "u_y"), 0.0, 1e-12);
    }
  }
  // Stresses at the Gauss points against the closed form at their radii.
  FiniteElementSpace one;
  one.subs.push_back(space);
  const ElementField eps = *deformation(*u, one);
  ElementField materials;
  ASSERT_TRUE(materials.add_sub(mat).ok());
  Model model;
  ASSERT_TRUE(model.add_sub(SubModelHandle::adopt(SubModel(std::make_unique<Elasticity>(el)))).ok());
  auto state = integrate_behavior(model, eps, nullptr, materials, std::nullopt);
  ASSERT_TRUE(state.ok()) << error_of(state);
  {
    auto zone = state->subs[0].read();
    auto sg = space.read();
    const RefData ref = *RefData::snapshot(*sg);
    auto cg = coords.read();
    double worst = 0.0;
    for (std::size_t cell = 0; cell < nr; ++cell) {
      const CellGeom geom(ref, *cg, conn, cell);
      for (std::size_t g = 0; g < geom.n_g(); ++g) {
        const double r = geom.radius(g);
        const auto s = zone->row(cell, g);  // xx, yy, zz (hoop), xy
        worst = std::max({worst, std::abs(s[0] - (A - B / (r * r))), std::abs(s[2] - (A + B / (r * r))),
                          std::abs(s[3])});
      }
    }
    EXPECT_LT(worst, 1e-2 * p);
  }
  // The internal forces of the solved state carry the load: radially they
  // sum to the pressure's resultant.
  auto f = internal_forces(model, *state, *u, materials);
  ASSERT_TRUE(f.ok()) << error_of(f);
  double sum = 0.0;
  {
    const NodeFieldView view(*f);
    for (const auto& [key, n] : id) sum += *view.value_opt(n, "f_x");
    EXPECT_NEAR(*view.value_opt(id[{0, 1}], "f_x"), total * weights[1], 1e-9 * total);
  }
  EXPECT_NEAR(sum, total, 1e-9 * total);
}

}  // namespace
}  // namespace ror
