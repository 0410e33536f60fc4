// The exchange kinds' slots that Python does not reach: which matrix kinds
// each contributes to, the interface's pair ids, the point laws of
// radiation against hand values, and the fixed refusals of the slots a
// kind does not have.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/finite_element_space.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/boundary_transfer/boundary_transfer.hpp"
#include "models/kinds/flux/flux.hpp"
#include "models/kinds/heat_conduction/heat_conduction.hpp"
#include "models/kinds/interface_transfer/interface_transfer.hpp"
#include "models/kinds/radiation/radiation.hpp"
#include "models/model.hpp"
#include "one_cell.hpp"

namespace ror {
namespace {

using testing::error_of;

// Nodes 0 (0,0), 1 (2,0), 2 (0,1); nodes 3, 4 repeat 0 and 1, node 5
// (1,-1). A triangle body on 0, 1, 2 with its edge 0–1, and a second body
// below it on 3, 5, 4 whose edge 3–4 faces the first one's.
struct Scene {
  // Has to stay the first member: members are initialised in declaration order, and space() reads
  // coords while it builds the four sub-spaces below.
  CoordsHandle coords = [] {
    // Coordinates are passed as x, y pairs, so the twelve values make six nodes, numbered in the
    // order they are added.
    Coords c = *Coords::create(2);
    (void)c.add_nodes(std::vector<double>{0, 0, 2, 0, 0, 1, 0, 0, 2, 0, 1, -1});
    return CoordsHandle::adopt(std::move(c));
  }();
  SubFiniteElementSpaceHandle body = space(ElementType::TRI3, {0, 1, 2});
  SubFiniteElementSpaceHandle edge = space(ElementType::SEG2, {0, 1});
  // Lies on top of edge but shares no node with it, so heat can pass between the two bodies only
  // through an interface model. The order 3, 4 repeats the order 0, 1 of the other side.
  SubFiniteElementSpaceHandle facing = space(ElementType::SEG2, {3, 4});
  // Listed as 3, 5, 4 to turn counter-clockwise like the first triangle: (0,0), (1,-1), (2,0)
  // gives a positive area of 1.
  SubFiniteElementSpaceHandle below = space(ElementType::TRI3, {3, 5, 4});
  // The initialiser reads body and below through this, so both must be declared above it.
  Model heat = [this] {
    Model m = Model::single(conduction(body));
    (void)m.add_sub(SubModelHandle::adopt(conduction(below)));
    return m;
  }();

  static SubModel conduction(const SubFiniteElementSpaceHandle& cells) {
    return SubModel(std::make_unique<HeatConduction>(*HeatConduction::with_symmetry(cells, MaterialSymmetry::Isotropic)));
  }

  // Called from the member initialisers on a Scene that is still being built, so it may use coords
  // and nothing declared later. Each call adopts a new mesh and a new sub-space, even for the same
  // nodes.
  SubFiniteElementSpaceHandle space(ElementType t, std::vector<NodeId> conn) const {
    auto mesh = SubMeshHandle::adopt(*SubMesh::from_connectivity(coords, t, std::move(conn)));
    return SubFiniteElementSpaceHandle::adopt(
        *SubFiniteElementSpace::create(mesh, Interpolation::LAGRANGE1, QuadratureRule::GAUSS));
  }
};

// A failed call is recorded as a test failure and then counted as 0, so a row that expects 0 still
// cannot pass on an error.
std::size_t count(const SubModelKind& k, MatrixKind kind, const std::optional<Handle<SubElementField>>& m) {
  auto c = k.contributions(kind, m);
  EXPECT_TRUE(c.ok()) << error_of(c);
  return c.ok() ? c->size() : 0;
}

TEST(ExchangeKinds, EachKindContributesOnlyToItsMatrixKinds) {
  const Scene s;
  const Radiation rad = *Radiation::create(s.edge, s.heat);
  const BoundaryTransfer film = *BoundaryTransfer::create(s.edge, s.heat, {{"T", "q"}});
  const InterfaceTransfer joint = *InterfaceTransfer::create(s.edge, s.facing, s.heat, {{"T", "q"}}, 1e-9);
  FiniteElementSpace one;
  one.subs.push_back(s.edge);
  const Model load = *Flux::build(one, s.heat, "q");
  // The reference points into the sub-model that load holds, so load has to outlive the table
  // below. The read guard ends with this statement.
  const SubModelKind& flux = load.subs.front().read()->payload();
  const std::optional<Handle<SubElementField>> none;
  struct Row {
    const SubModelKind* kind;
    std::size_t stiffness, mass, geometric, tangent;
  };
  // The numbers follow the field order stiffness, mass, geometric, tangent. Radiation is the one
  // kind here with a tangent block; the interface's four stiffness blocks are one per side plus
  // two coupling halves, which the next test takes apart.
  for (const Row& r : {Row{&rad, 1, 0, 0, 1}, Row{&film, 1, 0, 0, 0}, Row{&joint, 4, 0, 0, 0}, Row{&flux, 0, 0, 0, 0}}) {
    SCOPED_TRACE(std::string(r.kind->label()));
    EXPECT_EQ(count(*r.kind, MatrixKind::Stiffness, none), r.stiffness);
    EXPECT_EQ(count(*r.kind, MatrixKind::Mass, none), r.mass);
    EXPECT_EQ(count(*r.kind, MatrixKind::Geometric, none), r.geometric);
    EXPECT_EQ(count(*r.kind, MatrixKind::Tangent, none), r.tangent);
  }
  // Radiation and the interface carry no external load, while the film and the flux each give one
  // block. On the internal side the flux gives none and the interface gives two.
  EXPECT_EQ(rad.external_force_contribution().size(), 0u);
  EXPECT_EQ(joint.external_force_contribution().size(), 0u);
  EXPECT_EQ(film.external_force_contribution().size(), 1u);
  EXPECT_EQ(flux.external_force_contribution().size(), 1u);
  EXPECT_EQ(flux.internal_force_contribution().size(), 0u);
  EXPECT_EQ(joint.internal_force_contribution().size(), 2u);
}

// The id depends on the ordered pair of sides: building the same interface twice gives the same
// id, and swapping the sides gives another one.
TEST(ExchangeKinds, InterfaceCouplingHalvesShareOnePairIdSideOrderMatters) {
  const Scene s;
  const InterfaceTransfer ab = *InterfaceTransfer::create(s.edge, s.facing, s.heat, {{"T", "q"}}, 1e-9);
  const InterfaceTransfer again = *InterfaceTransfer::create(s.edge, s.facing, s.heat, {{"T", "q"}}, 1e-9);
  const InterfaceTransfer ba = *InterfaceTransfer::create(s.facing, s.edge, s.heat, {{"T", "q"}}, 1e-9);
  EXPECT_EQ(ab.pair_id(), again.pair_id());
  EXPECT_NE(ab.pair_id(), ba.pair_id());
  const auto blocks = *ab.contributions(MatrixKind::Stiffness, std::nullopt);
  ASSERT_EQ(blocks.size(), 4u);
  // Blocks 0 and 1 belong to one side each and are symmetric on their own. std::get also checks
  // the kind of block, since it throws when the variant holds the other layout.
  EXPECT_EQ(std::get<MatrixLayout>(blocks[0].value).symmetry.kind, Symmetry::Kind::Full);
  EXPECT_EQ(std::get<MatrixLayout>(blocks[1].value).symmetry.kind, Symmetry::Kind::Full);
  const auto& c = std::get<CouplingLayout>(blocks[2].value);
  const auto& ct = std::get<CouplingLayout>(blocks[3].value);
  EXPECT_TRUE(c.symmetry.is_half() && ct.symmetry.is_half());
  // The two halves differ in the lowest bit alone: the first clears it and the second sets it. An
  // id ending in binary 10 gives halves ending in 10 and 11, and so does an id ending in 11.
  EXPECT_EQ(c.symmetry.pair, ab.pair_id() & ~std::uint64_t{1});
  EXPECT_EQ(ct.symmetry.pair, ab.pair_id() | std::uint64_t{1});
  // The second half is laid out as the transpose of the first: rows on edge and columns on facing,
  // then the reverse.
  EXPECT_TRUE(same(c.row_fespaces.front(), s.edge) && same(c.col_fespaces.front(), s.facing));
  EXPECT_TRUE(same(ct.row_fespaces.front(), s.facing) && same(ct.col_fespaces.front(), s.edge));
}

// Radiation's point laws at one point, with and without "sigma".
TEST(ExchangeKinds, RadiationPointLawsAgainstHandValues) {
  const Scene s;
  const Radiation rad = *Radiation::create(s.edge, s.heat);
  const double sigma = 5.670374419e-8, eps = 0.7, t_inf = 280.0;
  // Exact comparison is sound because multiplying a double by 4 changes its exponent and rounds
  // nothing.
  EXPECT_EQ(Radiation::kFourSigma, 4.0 * sigma);
  const std::vector<double> none;
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "sigma given" : "default sigma");
    ZoneLayout l;
    // The indices point into the rows handed to the law: temperature at 0 of the deformation,
    // emissivity at 0 and ambient temperature at 1 of the material.
    l.deformation = {0};
    l.material = {0, 1};
    // The material row holds sigma at index 2 in both passes. When the index is absent the law
    // must fall back on its own constant, so both passes expect the same numbers.
    l.optional = {given ? 2u : kAbsentComponent};
    std::vector<double> material{eps, t_inf, sigma};
    auto cell_of = [&](double t, bool tangent) {
      double out = 0.0;
      const std::vector<double> d{t};
      auto cg = s.coords.read();
      const RefData ref = *RefData::snapshot(*s.edge.read());
      const std::vector<NodeId> conn{0, 1};
      const CellGeom cell(ref, *cg, conn, 0);
      const Status st = tangent ? rad.tangent_point(cell, 0, l, d, none, material, std::span(&out, 1), std::nullopt)
                                : rad.integrate_point(cell, 0, l, d, none, material, std::span(&out, 1), std::nullopt);
      EXPECT_TRUE(st.ok()) << error_of(st);
      return out;
    };
    // At the ambient temperature the two fourth powers must cancel to exactly zero.
    EXPECT_EQ(cell_of(t_inf, false), 0.0);
    // With 500^4 = 6.25e10 and 280^4 = 6.14656e9 the flux is about 2236.8. Its derivative on the
    // next line is about 19.85 and does not contain the ambient temperature.
    EXPECT_DOUBLE_EQ(cell_of(500.0, false), sigma * eps * (std::pow(500.0, 4) - std::pow(t_inf, 4)));
    EXPECT_DOUBLE_EQ(cell_of(500.0, true), 4.0 * sigma * eps * std::pow(500.0, 3));
  }
}

TEST(ExchangeKinds, SlotsAKindDoesNotHaveAnswerWithTheirFixedMessages) {
  const Scene s;
  const BoundaryTransfer film = *BoundaryTransfer::create(s.edge, s.heat, {{"T", "q"}});
  const Radiation rad = *Radiation::create(s.edge, s.heat);
  const InterfaceTransfer joint = *InterfaceTransfer::create(s.edge, s.facing, s.heat, {{"T", "q"}}, 1e-9);
  auto cg = s.coords.read();
  const RefData ref = *RefData::snapshot(*s.edge.read());
  const std::vector<NodeId> conn{0, 1};
  const CellGeom cell(ref, *cg, conn, 0);
  const std::span<const CellGeom> cells(&cell, 1);
  std::vector<double> out(4, 0.0);
  const ZoneLayout zl;
  // Holds the Behavior alternative, so the tangent request is refused for want of a law and not
  // for the wrong kind of inputs.
  const KernelInputView tangent_inputs{KernelInputView::Behavior{nullptr, nullptr, &zl, std::nullopt}};
  EXPECT_EQ(error_of(film.matrix_element(MatrixKind::Tangent, cells, nullptr, {}, tangent_inputs, out)),
            "BoundaryTransfer: no consistent tangent — this sub-model integrates no law");
  EXPECT_EQ(error_of(film.matrix_element(MatrixKind::Mass, cells, nullptr, {}, KernelInputView{}, out)),
            "no mass kernel — element_mass is undefined for this physics");
  // The default input view is what this message complains about; it differs from the mass refusal
  // above, which says that the kernel itself is undefined.
  EXPECT_EQ(error_of(film.matrix_element(MatrixKind::Geometric, cells, nullptr, {}, KernelInputView{}, out)),
            "BoundaryTransfer: the Geometric matrix was given the wrong inputs");
  EXPECT_EQ(error_of(rad.external_force_element(cells, nullptr, {}, out)),
            "Radiation: no external kernel — external_force_element is undefined for this physics");
  EXPECT_EQ(error_of(joint.external_force_element(cells, nullptr, {}, out)),
            "InterfaceTransfer: no external kernel — external_force_element is undefined for this physics");
  EXPECT_EQ(error_of(rad.coupling_element(MatrixKind::Stiffness, cells, cells, nullptr, {}, out)),
            "no coupling kernel — coupling_element is undefined for this physics");
  // The interface spreads its stiffness over four blocks and has no single stiffness_layout, so
  // the default builder has nothing to start from.
  EXPECT_EQ(error_of(joint.build_stiffness_blocks(Handle<SubElementField>::adopt(
                *SubElementField::from_uniform_per_component(s.edge, {"h_T"}, std::vector<double>{1.0})))),
            "InterfaceTransfer: build_stiffness_blocks has no default without a stiffness_layout — override it (e.g. "
            "a constraint such as Dirichlet, or a multi-block physics)");
}

}  // namespace
}  // namespace ror
