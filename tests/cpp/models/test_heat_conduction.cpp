// Heat conduction: the flux law of the three symmetries against hand
// values, the conduction and capacity matrices, and the internal force of
// a flux state against the conduction matrix times the temperatures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/finite_element_space.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/heat_conduction/heat_conduction.hpp"
#include "one_cell.hpp"

namespace ror {
namespace {

using Names = std::vector<std::string>;

using testing::error_of;
using testing::expect_near;

// One cell together with the conduction model built on its space. The base supplies the
// coordinates, reference data and the field() and run() helpers, so a test can go from material
// values to a flux or an element matrix without assembling anything.
struct Body : testing::OneCell {
  HeatConduction heat;

  static Body make(std::size_t dim, ElementType t, std::vector<std::vector<double>> pts, MaterialSymmetry s) {
    EXPECT_EQ(pts.front().size(), dim);
    testing::OneCell cell = testing::OneCell::make(t, pts);
    // Built before the cell is moved into the result, because it reads cell.space.
    HeatConduction h = *HeatConduction::with_symmetry(cell.space, s);
    return Body{std::move(cell), std::move(h)};
  }
  // Gives the flux at the first Gauss point for one material row and one temperature gradient. The
  // gradient's length must match the space dimension and cannot exceed three. A failing law is
  // recorded and returns an empty vector.
  std::vector<double> flux(Names material, std::vector<double> values, std::vector<double> gradient) const {
    Names gnames;
    // Indexing the literal picks the axis letter, so i = 1 gives grad_T_y.
    for (std::size_t i = 0; i < gradient.size(); ++i) gnames.push_back(std::string("grad_T_") + "xyz"[i]);
    auto g = field(gnames, gradient);
    auto m = field(std::move(material), std::move(values));
    // The same gradient serves as the current and the previous deformation.
    auto out = heat.integrate_behavior(g, g, m, std::nullopt);
    EXPECT_TRUE(out.ok()) << error_of(out);
    if (!out.ok()) return {};
    auto row = out->row(0, 0);
    return std::vector<double>(row.begin(), row.end());
  }
};

const std::vector<std::vector<double>> kTet{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const std::vector<std::vector<double>> kTri{{0, 0}, {1, 0}, {0, 1}};
// In the plane one axis vector fixes the material frame; the second axis is its perpendicular. The
// three-dimensional set below needs V1 and V2.
const Names kOrtho2{"k_1", "k_2", "k_3", "V1X", "V1Y"};
const Names kOrtho3{"k_1", "k_2", "k_3", "V1X", "V1Y", "V1Z", "V2X", "V2Y", "V2Z"};

TEST(HeatConduction, FluxLawOfTheThreeSymmetries) {
  const Body iso = Body::make(3, ElementType::TET4, kTet, MaterialSymmetry::Isotropic);
  // The law returns plus k times the gradient, without the minus sign of Fourier's law: 2 times
  // (1, 10, 100).
  expect_near(iso.flux({"k"}, {2}, {1, 10, 100}), {2, 20, 200});
  const Body ortho = Body::make(2, ElementType::TRI3, kTri, MaterialSymmetry::Orthotropic);
  const double c = std::cos(0.3), s = std::sin(0.3);
  const auto f = ortho.flux(kOrtho2, {3, 5, 7, c, s}, {1, 0});
  // With V1 = (c, s) and V2 = (-s, c), the tensor 3 V1V1 + 5 V2V2 has the first column 3c² + 5s²
  // and (3 - 5)cs. The literals that follow pin the same values without using the formula.
  expect_near(f, {3 * c * c + 5 * s * s, (3 - 5) * c * s});
  EXPECT_NEAR(f[0], 3.174664, 1e-6);
  EXPECT_NEAR(f[1], -0.564642, 1e-6);
  expect_near(ortho.flux(kOrtho2, {3, 5, 1e9, c, s}, {1, 0}), f);  // k_3 enters nothing in 2-D
  // Only the direction of V1 counts: (2, 0) is normalised to (1, 0), so the length does not scale
  // the conductivity.
  expect_near(ortho.flux(kOrtho2, {3, 5, 7, 2, 0}, {0.5, 2}), ortho.flux(kOrtho2, {3, 5, 7, 1, 0}, {0.5, 2}));
  const Body line = Body::make(1, ElementType::SEG2, {{0}, {1}}, MaterialSymmetry::Orthotropic);
  // The third axis is V1 × V2 = (0.8, -0.6, 0). Along x this leaves 3·0.36 + 5·0 + 7·0.64 = 5.56,
  // so k_3 does matter for a bar whose axes are tilted in space.
  expect_near(line.flux(kOrtho3, {3, 5, 7, 0.6, 0.8, 0, 0, 0, 1}, {1}), {5.56}, 1e-12);
  const Body aniso = Body::make(3, ElementType::TET4, kTet, MaterialSymmetry::Anisotropic);
  // The frame is the identity and each value spells its own indices, so a unit gradient along x
  // must return the first column k_11, k_12, k_13.
  expect_near(aniso.flux({"k_11", "k_12", "k_13", "k_22", "k_23", "k_33", "V1X", "V1Y", "V1Z", "V2X", "V2Y", "V2Z"},
                         {11, 12, 13, 22, 23, 33, 1, 0, 0, 0, 1, 0}, {1, 0, 0}),
              {11, 12, 13});
}

TEST(HeatConduction, MaterialNamesAndRefusals) {
  const Body ortho = Body::make(2, ElementType::TRI3, kTri, MaterialSymmetry::Orthotropic);
  EXPECT_EQ(ortho.heat.material_components(), kOrtho2);
  // A one-dimensional cell asks for the full three-dimensional frame, since its material axes may
  // point out of the line.
  EXPECT_EQ(Body::make(1, ElementType::SEG2, {{0}, {1}}, MaterialSymmetry::Orthotropic).heat.material_components(),
            kOrtho3);
  EXPECT_EQ(ortho.heat.behavior_output_components(), (Names{"flux_x", "flux_y"}));
  EXPECT_EQ(ortho.heat.deformation_reads(), (Names{"grad_T_x", "grad_T_y"}));
  // A null axis fails the law and the conduction matrix, not the capacity.
  auto g = ortho.field({"grad_T_x", "grad_T_y"}, {1, 0});
  // V1 is (0, 0) here, while rho and cp are present so that the capacity can still be computed
  // from the same field.
  auto m = ortho.field({"k_1", "k_2", "k_3", "V1X", "V1Y", "rho", "cp"}, {3, 5, 7, 0, 0, 1, 1});
  // Compares just the first 26 characters, the length of the expected prefix; whatever detail
  // follows is left open.
  EXPECT_EQ(error_of(ortho.heat.integrate_behavior(g, g, m, std::nullopt)).substr(0, 26), "material frame: V1 is null");
  // The guard must stay alive as long as the kernels below read through &*mg.
  auto mg = m.read();
  const ElementLayout l = *ortho.heat.element_layout(MatrixKind::Stiffness, &*mg, nullptr);
  Status s;
  // Nine values are the 3 × 3 matrix of a triangle with one temperature per node.
  ortho.run(9, [&](auto cells, auto out) { return ortho.heat.element_matrix(cells, &*mg, l, out); }, &s);
  EXPECT_EQ(error_of(s).substr(0, 26), "material frame: V1 is null");
  ortho.run(9, [&](auto cells, auto out) { return ortho.heat.element_mass(cells, &*mg, l, out); });
  // Capacity without one of its factors.
  for (const auto& [names, missing] : std::vector<std::pair<Names, std::string>>{
           {{"k", "cp"}, "`rho` (density)"}, {{"k", "rho"}, "`cp` (specific heat)"}}) {
    const Body iso = Body::make(2, ElementType::TRI3, kTri, MaterialSymmetry::Isotropic);
    auto z = iso.field(names, {1, 1});
    auto zg = z.read();
    // The layout is made without complaint although a factor is missing; the error comes later,
    // from element_mass.
    const ElementLayout zl = *iso.heat.element_layout(MatrixKind::Mass, &*zg, nullptr);
    iso.run(9, [&](auto cells, auto out) { return iso.heat.element_mass(cells, &*zg, zl, out); }, &s);
    EXPECT_EQ(error_of(s), "HeatConduction capacity matrix: material component " + missing + " is required");
  }
  EXPECT_TRUE(ortho.heat.contributions(MatrixKind::Geometric, std::nullopt)->empty());
  EXPECT_TRUE(ortho.heat.contributions(MatrixKind::Tangent, std::nullopt)->empty());
  // render spells out the symmetry, the variables and the support size, while display keeps to the
  // bare kind name.
  EXPECT_EQ(ortho.heat.render(DumpOptions{}),
            "SubModel<HeatConduction(orthotropic)>\n  primal var(s): T\n  dual var(s):   q\n  support: 3 node(s)");
  EXPECT_EQ(ortho.heat.display(), "SubModel<HeatConduction>");
}

TEST(HeatConduction, CapacityOfASegmentIsConsistent) {
  // The length is 3 and rho·cp = 0.5·2 = 1, so the consistent capacity L/6 [2, 1; 1, 2] has 1 on
  // the diagonal and 0.5 beside it. A lumped matrix would give 1.5 and 0.
  const Body seg = Body::make(1, ElementType::SEG2, {{1}, {4}}, MaterialSymmetry::Isotropic);
  auto m = seg.field({"k", "rho", "cp"}, {1, 0.5, 2});
  auto mg = m.read();
  const ElementLayout l = *seg.heat.element_layout(MatrixKind::Mass, &*mg, nullptr);
  expect_near(seg.run(4, [&](auto cells, auto out) { return seg.heat.element_mass(cells, &*mg, l, out); }),
              {1.0, 0.5, 0.5, 1.0});
  // Conduction of the same bar: k/L [1, -1; -1, 1].
  expect_near(seg.run(4, [&](auto cells, auto out) { return seg.heat.element_matrix(cells, &*mg, l, out); }),
              {1.0 / 3, -1.0 / 3, -1.0 / 3, 1.0 / 3});
}

// On a distorted quadrilateral with an oriented material, the internal
// force of the flux computed from a nodal temperature's gradient equals the
// conduction matrix times those temperatures.
TEST(HeatConduction, InternalForceOfAConvergedStateIsKTimesT) {
  const Body q = Body::make(2, ElementType::QUA4, {{0, 0}, {2, 0.2}, {1.8, 1.5}, {-0.1, 1.1}},
                            MaterialSymmetry::Orthotropic);
  const std::vector<double> t{1.0, -2.0, 0.5, 3.0};
  auto m = q.field(kOrtho2, {3, 5, 7, std::cos(0.7), std::sin(0.7)});
  auto mg = m.read();
  const ElementLayout l = *q.heat.element_layout(MatrixKind::Stiffness, &*mg, nullptr);
  const auto k = q.run(16, [&](auto cells, auto out) { return q.heat.element_matrix(cells, &*mg, l, out); });
  // The gradient of T at each Gauss point.
  auto grad = Handle<SubElementField>::adopt(*SubElementField::create(q.space, Names{"grad_T_x", "grad_T_y"}));
  {
    auto cg = q.coords.read();
    const CellGeom cell(q.ref, *cg, q.conn, 0);
    // The write guard lives in this block only and is released before integrate_behavior reads
    // grad.
    auto gw = grad.write();
    std::array<double, kMaxCellDofs> dn;
    for (std::size_t g = 0; g < q.ref.n_g; ++g) {
      ASSERT_TRUE(cell.dn_dx(g, dn).ok());
      for (std::size_t a = 0; a < 2; ++a) {
        double s = 0;
        // dn stores the axes of one node side by side: dn[i * 2 + a] is the derivative of shape i
        // along axis a, so node 3 along y sits at dn[7].
        for (std::size_t i = 0; i < 4; ++i) s += dn[i * 2 + a] * t[i];
        ASSERT_TRUE(gw->set(0, g, a, s).ok());
      }
    }
  }
  auto flux = Handle<SubElementField>::adopt(*q.heat.integrate_behavior(grad, grad, m, std::nullopt));
  auto fg = flux.read();
  // Tells the kernel which columns of the flux field hold the x and y components.
  const std::uint32_t idx[] = {0, 1};
  const auto f = q.run(4, [&](auto cells, auto out) { return q.heat.internal_force_element(cells, *fg, idx, nullptr, {}, out); });
  for (std::size_t i = 0; i < 4; ++i) {
    double kt = 0;
    for (std::size_t j = 0; j < 4; ++j) kt += k[i * 4 + j] * t[j];
    // Both sides are the same sum over the same Gauss points, once with the flux formed first and
    // once with the matrix formed first. They agree to rounding even though the quadrature is not
    // exact on this distorted cell.
    EXPECT_NEAR(f[i], kt, 1e-12);
  }
  // Rows of an isotropic conduction matrix sum to zero (constants are free).
  const Body iso = Body::make(2, ElementType::QUA4, {{0, 0}, {2, 0.2}, {1.8, 1.5}, {-0.1, 1.1}}, MaterialSymmetry::Isotropic);
  auto km = iso.field({"k"}, {4});
  auto kg = km.read();
  const ElementLayout il = *iso.heat.element_layout(MatrixKind::Stiffness, &*kg, nullptr);
  const auto ki = iso.run(16, [&](auto cells, auto out) { return iso.heat.element_matrix(cells, &*kg, il, out); });
  // The shape functions sum to one, so their gradients sum to zero and a uniform temperature
  // drives no flux.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(ki[i * 4] + ki[i * 4 + 1] + ki[i * 4 + 2] + ki[i * 4 + 3], 0.0, 1e-12);
}

}  // namespace
}  // namespace ror
