// The element kernel frame: reference data snapshots, cell geometry
// (segments in 3-D, axisymmetric measures, Hermite slopes), block patterns
// over supports, and the two Gauss-point loops with their checks.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/finite_element_space.hpp"
#include "containers/mesh.hpp"
#include "containers/node_field.hpp"
#include "core/format.hpp"
#include "models/kernel/block_pattern.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/pointwise.hpp"
#include "one_cell.hpp"

namespace ror {
namespace {

using Names = std::vector<std::string>;

using testing::error_of;

// Adds the points in order, so the index of a point in the list is the node id that the tests
// write into their connectivities. The registry must come in empty for that to hold.
CoordsHandle registry(Coords c, const std::vector<std::vector<double>>& points) {
  for (const auto& p : points) EXPECT_TRUE(c.add_node(p).ok());
  return CoordsHandle::adopt(std::move(c));
}

// Builds a one-mesh sub-space on existing nodes. The interpolation is a parameter because the
// tests below compare Lagrange, Hermite and MODEL_EMBEDDED spaces on the same cells.
SubFiniteElementSpaceHandle space(const CoordsHandle& c, ElementType t, std::vector<NodeId> conn,
                                  Interpolation i = Interpolation::LAGRANGE1) {
  auto m = SubMeshHandle::adopt(*SubMesh::from_connectivity(c, t, std::move(conn)));
  auto s = SubFiniteElementSpace::create(m, i, QuadratureRule::GAUSS);
  EXPECT_TRUE(s.ok()) << error_of(s);
  return SubFiniteElementSpaceHandle::adopt(std::move(s).value());
}

// A strip of `cells` QUA4 cells of width 1 along x.
struct Strip {
  CoordsHandle coords;
  SubFiniteElementSpaceHandle s;
};
// Numbers the bottom row first and the top row after it, so node w + k sits above node k. Two
// cells give w = 3 and the connectivity 0, 1, 4, 3 and 1, 2, 5, 4. Zero cells leave two nodes and
// an empty connectivity.
Strip strip(std::size_t cells, bool axisymmetric = false) {
  std::vector<std::vector<double>> pts;
  // x starts at 1, which keeps the strip off the axis of revolution: in the axisymmetric case each
  // node has a radius of at least 1.
  for (double y : {0.0, 1.0})
    for (std::size_t x = 0; x <= cells; ++x) pts.push_back({1.0 + static_cast<double>(x), y});
  Coords c = axisymmetric ? Coords::axisymmetric() : *Coords::create(2);
  auto ch = registry(std::move(c), pts);
  std::vector<NodeId> conn;
  const auto w = static_cast<NodeId>(cells + 1);
  for (NodeId k = 0; k < cells; ++k) conn.insert(conn.end(), {k, k + 1, w + k + 1, w + k});
  return {ch, space(ch, ElementType::QUA4, conn)};
}

// Plain copies of what a CellGeom needs, with no guard inside. A CellGeom hands out views into
// ref, so this object has to outlive the geometries built on it.
struct Locked {
  RefData ref;
  std::vector<NodeId> conn;
};
// Takes the read guards only for the copy; both are released on return, and the caller locks the
// coordinates separately.
Locked lock_data(const SubFiniteElementSpaceHandle& s) {
  auto g = s.read();
  Locked l{*RefData::snapshot(*g), {}};
  auto m = g->submesh().read();
  l.conn.assign(m->connectivity().begin(), m->connectivity().end());
  return l;
}

TEST(CellGeom, SegmentIn3DMeasuresHalfItsLength) {
  auto c = registry(*Coords::create(3), {{0, 0, 0}, {1, 2, 2}});
  auto s = space(c, ElementType::SEG2, {0, 1});
  const Locked l = lock_data(s);
  auto cg = c.read();
  const CellGeom geom(l.ref, *cg, l.conn, 0);
  double total = 0.0;
  for (std::size_t g = 0; g < l.ref.n_g; ++g) {
    // The segment (1, 2, 2) has length 3 and the reference segment has length 2, hence the factor
    // 1.5 on each weight.
    EXPECT_NEAR(geom.det_j_w(g), 1.5 * l.ref.gauss_w[g], 1e-14);
    total += geom.det_j_w(g);
  }
  EXPECT_NEAR(total, 3.0, 1e-14);
  EXPECT_DOUBLE_EQ(geom.segment_jacobian(), 1.5);
  // The tangential gradient along the segment: dN1/dx · t = 1/L.
  std::array<double, kMaxCellDofs> dn{};
  ASSERT_TRUE(geom.dn_dx(0, dn).ok());
  // Entries 3 to 5 are the gradient of the second node's shape, projected here on the unit tangent
  // (1, 2, 2)/3. It rises from 0 to 1 over a length of 3.
  EXPECT_NEAR(dn[3] * 1.0 / 3 + dn[4] * 2.0 / 3 + dn[5] * 2.0 / 3, 1.0 / 3, 1e-14);
}

TEST(CellGeom, AxisymmetricMeasureCarriesTwoPiR) {
  for (bool axi : {false, true}) {
    const Strip st = strip(1, axi);
    const Locked l = lock_data(st.s);
    ASSERT_EQ(l.ref.is_axisymmetric, axi);
    auto cg = st.coords.read();
    const CellGeom geom(l.ref, *cg, l.conn, 0);
    for (std::size_t g = 0; g < l.ref.n_g; ++g) {
      // The unit square [1,2]×[0,1]: |J| = 1/4, r = 1.5 + ξ/2.
      const double r = 1.5 + 0.5 * l.ref.gauss_xi[g * 2];
      // The radius is the first coordinate of the point and is available in the plane case too;
      // only the measure below depends on the axisymmetric flag. A point at ξ = 0 would have r =
      // 1.5.
      EXPECT_NEAR(geom.radius(g), r, 1e-14);
      const double plain = 0.25 * l.ref.gauss_w[g];
      EXPECT_NEAR(geom.det_j_w(g), axi ? plain * 2 * M_PI * r : plain, 1e-13);
    }
  }
}

TEST(CellGeom, HermiteSlopesScaleWithTheSignedJacobian) {
  struct Case {
    std::vector<std::vector<double>> points;
    std::size_t dim;
    double jacobian;
  };
  // On a line the Jacobian keeps its sign, so running from 2 to 0 gives -1. In the plane and in
  // space it is half the length and positive: (3, 4) gives 5/2, and the last segment gives 1
  // although it runs downwards.
  const std::vector<Case> cases = {
      {{{2}, {0}}, 1, -1.0}, {{{0}, {2}}, 1, 1.0}, {{{0, 0}, {3, 4}}, 2, 2.5}, {{{1, 1, 1}, {1, 1, -1}}, 3, 1.0}};
  for (const Case& c : cases) {
    auto ch = registry(*Coords::create(c.dim), c.points);
    auto s = space(ch, ElementType::SEG2, {0, 1}, Interpolation::HERMITE3);
    const Locked l = lock_data(s);
    // Two shapes per node, one for the value and one for the slope.
    ASSERT_EQ(l.ref.shape_count, 4u);
    auto cg = ch.read();
    const CellGeom geom(l.ref, *cg, l.conn, 0);
    EXPECT_DOUBLE_EQ(geom.segment_jacobian(), c.jacobian);
    std::array<double, kMaxCellDofs> scratch{};
    for (std::size_t g = 0; g < l.ref.n_g; ++g) {
      const auto n = geom.field_n_at_g(g, scratch);
      ASSERT_EQ(n.size(), 4u);
      // Odd positions are the slope shapes. They carry the Jacobian because a slope is taken along
      // the physical length while the table is written in the reference coordinate; the value
      // shapes at 0 and 2 pass unchanged.
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(n[k], l.ref.field_n[g * 4 + k] * (k % 2 ? c.jacobian : 1.0));
    }
  }
  // Lagrange: the geometric values, scratch untouched.
  const Strip st = strip(1);
  const Locked l = lock_data(st.s);
  auto cg = st.coords.read();
  const CellGeom geom(l.ref, *cg, l.conn, 0);
  std::array<double, kMaxCellDofs> scratch;
  // A filler value that would show any write into the scratch buffer.
  scratch.fill(-7.0);
  // Compares addresses: the view returned is the reference table itself, not a copy that happens
  // to be equal.
  EXPECT_EQ(geom.field_n_at_g(1, scratch).data(), l.ref.n(1).data());
  EXPECT_EQ(scratch[0], -7.0);
}

// Linear simplices have the same reference derivatives at every Gauss
// point: a cell geometry computes its Jacobian once and hands out the same
// values, bit for bit, as a fresh computation at each point.
TEST(CellGeom, ConstantJacobianIsComputedOnceWithTheSameValues) {
  struct Case {
    ElementType type;
    std::vector<std::vector<double>> points;
    bool constant;
  };
  const std::vector<Case> cases{
      {ElementType::TRI3, {{0.1, 0.2}, {1.3, 0.1}, {0.4, 0.9}}, true},
      {ElementType::TET4, {{0, 0, 0}, {1.2, 0.1, 0}, {0.1, 0.9, 0.2}, {0.2, 0.3, 1.1}}, true},
      {ElementType::QUA4, {{0, 0}, {2, 0.1}, {2.2, 1.3}, {-0.1, 1}}, false},
      {ElementType::PENTA6, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1.2, 0, 1}, {0, 1, 1.1}}, false},
  };
  for (const Case& c : cases) {
    const testing::OneCell cell = testing::OneCell::make(c.type, c.points);
    // The quadrilateral and the prism are the counter-examples. Their derivatives change from
    // point to point, so a Jacobian kept from the first point would show up as a difference at a
    // later one.
    EXPECT_EQ(cell.ref.constant_jacobian, c.constant) << name(c.type);
    // With a single Gauss point there would be no second use of the stored Jacobian, and the loop
    // would check nothing.
    ASSERT_GT(cell.ref.n_g, 1u);
    auto cg = cell.coords.read();
    // Serves all the points of the cell, whereas fresh below is built anew for each point and so
    // has nothing to reuse.
    const CellGeom reused(cell.ref, *cg, cell.conn, 0);
    const std::size_t n = cell.ref.nodes_per_cell * cell.ref.space_dim;
    for (std::size_t g = 0; g < cell.ref.n_g; ++g) {
      const CellGeom fresh(cell.ref, *cg, cell.conn, 0);
      std::vector<double> a(n), b(n);
      ASSERT_TRUE(reused.dn_dx(g, a).ok());
      ASSERT_TRUE(fresh.dn_dx(g, b).ok());
      EXPECT_EQ(a, b) << name(c.type) << " g=" << g;
      EXPECT_EQ(reused.det_j_w(g), fresh.det_j_w(g)) << name(c.type) << " g=" << g;
    }
  }
}

// The liveness check of a connectivity long enough to be scanned in
// parallel names the first dead node in connectivity order, wherever the
// dead nodes fall.
TEST(KernelFrame, NodesAliveNamesTheFirstDeadNodeOfALongConnectivity) {
  Coords c = *Coords::create(2);
  std::vector<double> values;
  for (std::size_t i = 0; i < 1000; ++i) values.insert(values.end(), {double(i), 0.0});
  ASSERT_TRUE(c.add_nodes(values).ok());
  // Nodes 7 and 9 lose their reference and the gc below collects exactly these two, which leaves
  // dead ids inside the registry's range.
  ASSERT_TRUE(c.decref_all(std::vector<NodeId>{7, 9}).ok());
  ASSERT_EQ(c.gc(), 2u);
  std::vector<NodeId> conn(300000);
  // Uses the ids 100 to 899 only, so the base connectivity contains neither dead node.
  for (std::size_t i = 0; i < conn.size(); ++i) conn[i] = static_cast<NodeId>(100 + i % 800);
  EXPECT_TRUE(ensure_nodes_alive(c, conn).ok());
  // Node 9 is placed before node 7 in each pair. A check that reported the smallest id, or the
  // first error found by any thread, could answer 7. The pairs put the two at the very start, far
  // apart, at the very end, and side by side around entry 2^17.
  for (auto [first, second] : {std::pair<std::size_t, std::size_t>{0, 1}, {70000, 250000}, {299998, 299999},
                               {131071, 131072}}) {
    auto bad = conn;
    bad[first] = 9;
    bad[second] = 7;
    const Status s = ensure_nodes_alive(c, bad);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().display(), "node 9 not found or collected") << first;
  }
  // Beyond the registry too.
  conn[123456] = 5000;
  EXPECT_EQ(ensure_nodes_alive(c, conn).error().display(), "node 5000 not found or collected");
}

TEST(KernelFrame, RequireFieldBasisRefusesModelEmbedded) {
  auto c = registry(*Coords::create(2), {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  // Both calls use the same four nodes, so the interpolation is the only thing that decides. The
  // second argument is quoted in the refusal as the thing that cannot be had.
  EXPECT_TRUE(require_field_basis(space(c, ElementType::QUA4, {0, 1, 2, 3}), "shape values").ok());
  EXPECT_EQ(error_of(require_field_basis(space(c, ElementType::QUA4, {0, 1, 2, 3}, Interpolation::MODEL_EMBEDDED),
                                         "shape values")),
            "this FE subspace is MODEL_EMBEDDED — it declares no field basis, so it has no shape values. Its "
            "formulation owns the interpolation, so evaluating a field inside one of its elements is that "
            "formulation's business.");
}

// ---- block patterns ------------------------------------------------------------

SubMeshHandle poi1(const CoordsHandle& c, std::vector<NodeId> ids) {
  // Makes a support: one point per id, in the order given. That order defines the positions a
  // block pattern refers to.
  return SubMeshHandle::adopt(*SubMesh::poi1_from_node_ids(c, ids));
}

TEST(BlockPattern, PositionsInTheSupportsAndRefusals) {
  const Strip st = strip(2);  // nodes 0..2 bottom, 3..5 top
  // Reversed and with node 4 listed twice, at positions 1 and 6, so that positions cannot be
  // mistaken for node ids.
  const auto rows = poi1(st.coords, {5, 4, 3, 2, 1, 0, 4});
  const auto cols = poi1(st.coords, {0, 1, 2, 3, 4, 5});
  auto p = element_block_pattern(st.s, rows, cols, 2, 1, DofOrdering::VarsThenNodes);
  ASSERT_TRUE(p.ok()) << error_of(p);
  // The first cell 0, 1, 4, 3 sits at positions 5, 4, 1, 2 of the reversed support. Node 4
  // resolves to its first position in both cells.
  EXPECT_EQ(p->row_pos, (std::vector<std::uint32_t>{5, 4, 1, 2, 4, 3, 0, 1}));
  EXPECT_EQ(p->col_pos, (std::vector<std::uint32_t>{0, 1, 4, 3, 1, 2, 5, 4}));
  // Seven support entries times two row variables; the repeated node still takes up its own rows.
  // The columns are six entries times one variable.
  EXPECT_EQ(p->n_rows, 14u);
  EXPECT_EQ(p->n_cols, 6u);
  EXPECT_EQ(p->n_cells, 2u);
  EXPECT_EQ(p->row_nodes_per_cell, 4u);
  // One handle as both supports.
  EXPECT_TRUE(element_block_pattern(st.s, cols, cols, 1, 1, DofOrdering::NodesThenVars).ok());
  // Leaves out nodes 2 and 5. The first cell is fully covered; the second meets node 2 first,
  // which is the one reported.
  const auto partial = poi1(st.coords, {0, 1, 3, 4});
  EXPECT_EQ(error_of(element_block_pattern(st.s, cols, partial, 1, 1, DofOrdering::NodesThenVars)),
            "coupling block: node NodeId(2) is not in the column support");
  // With both supports short of the same node, the row side is the one named.
  EXPECT_EQ(error_of(element_block_pattern(st.s, partial, partial, 1, 1, DofOrdering::NodesThenVars)),
            "coupling block: node NodeId(2) is not in the row support");
  const Strip four = strip(4), five = strip(5);
  EXPECT_EQ(error_of(coupling_block_pattern(four.s, five.s, cols, cols, 1, 1, DofOrdering::NodesThenVars)),
            "coupling block: the two sides of an interface must be conforming — 4 cell(s) facing 5");
}

// ---- Gauss-point loops -------------------------------------------------------------

Handle<SubElementField> zone(const SubFiniteElementSpaceHandle& s, Names names, double value) {
  // Fills the components with one common value at the Gauss points of the sub-space, so the
  // expected results below follow from that single number.
  std::vector<double> row(names.size(), value);
  return Handle<SubElementField>::adopt(*SubElementField::from_uniform_per_component(s, std::move(names), row));
}

TEST(ElementPointwise, RunsEveryPointInCellOrder) {
  const Strip st = strip(300);  // enough cells for several pieces
  const auto d = zone(st.s, {"a", "e"}, 2.0), m = zone(st.s, {"k"}, 3.0);
  auto out = element_pointwise(st.s, d, d, m, {"s", "t"},
                               [](const CellGeom& cell, std::size_t g, std::span<const double> def,
                                  std::span<const double> prev, std::span<const double> mat, std::span<double> row) {
                                 // Reads the second deformation component, the first previous one
                                 // and the material: 2·3 + 2 = 8.
                                 row[0] = def[1] * mat[0] + prev[0];
                                 // Encodes where the point lies; g stays below 4, so cell 12 at
                                 // point 3 gives 123 and no two points share a value. A row
                                 // written to the wrong place would be seen.
                                 row[1] = static_cast<double>(cell.cell() * 10 + g);
                                 return Status{};
                               });
  ASSERT_TRUE(out.ok()) << error_of(out);
  ASSERT_EQ(out->n_cells(), 300u);
  ASSERT_EQ(out->n_gauss(), 4u);
  for (std::size_t c = 0; c < 300; ++c)
    for (std::size_t g = 0; g < 4; ++g) {
      EXPECT_EQ(out->row(c, g)[0], 8.0);
      EXPECT_EQ(out->row(c, g)[1], static_cast<double>(c * 10 + g));
    }
}

TEST(ElementPointwise, ShapeChecksAndFirstError) {
  const Strip st = strip(3), other = strip(3);
  const auto good = zone(st.s, {"e"}, 1.0);
  const auto foreign = zone(other.s, {"e"}, 1.0);  // same shape on another sub-space: accepted
  auto point = [](const CellGeom&, std::size_t, std::span<const double>, std::span<const double>,
                  std::span<const double>, std::span<double>) { return Status{}; };
  // The field of the other strip passes because cells and Gauss points are compared, not the
  // identity of the sub-space.
  EXPECT_TRUE(element_pointwise(st.s, good, foreign, good, {"s"}, point).ok());
  const Strip wide = strip(5);
  const auto wrong = zone(wide.s, {"e"}, 1.0);
  // The deformation and the material are both too large here, and the deformation is reported
  // first.
  EXPECT_EQ(error_of(element_pointwise(st.s, wrong, good, wrong, {"s"}, point)),
            "deformation: 5 cells × 4 Gauss points, but this FE subspace has 3 × 4");
  EXPECT_EQ(error_of(element_pointwise(st.s, good, good, wrong, {"s"}, point)),
            "material: 5 cells × 4 Gauss points, but this FE subspace has 3 × 4");
  EXPECT_EQ(error_of(element_pointwise(st.s, good, good, good, {}, point)),
            "SubElementField requires at least one component");
  std::atomic<int> calls{0};
  auto failing = [&](const CellGeom& cell, std::size_t g, std::span<const double>, std::span<const double>,
                     std::span<const double>, std::span<double>) -> Status {
    ++calls;
    // One point out of twelve fails, and its message must come back unchanged.
    if (cell.cell() == 1 && g == 2) return fail("bad point {} {}", cell.cell(), g);
    return {};
  };
  EXPECT_EQ(error_of(element_pointwise(st.s, good, good, good, {"s"}, failing)), "bad point 1 2");
}

// Regression: a sub-space with nothing to integrate gives the empty zone
// rather than splitting an empty output into pieces of zero values.
TEST(ElementPointwise, ASubSpaceWithoutCellsGivesAnEmptyZone) {
  // Two nodes and no cell.
  const Strip st = strip(0);
  const auto e = zone(st.s, {"e"}, 1.0);
  int calls = 0;
  auto out = element_pointwise(st.s, e, e, e, {"s", "t"},
                               [&](const CellGeom&, std::size_t, std::span<const double>, std::span<const double>,
                                   std::span<const double>, std::span<double>) {
                                 ++calls;
                                 return Status{};
                               });
  ASSERT_TRUE(out.ok()) << error_of(out);
  EXPECT_EQ(out->n_cells(), 0u);
  // The empty result still carries its component names, so later steps can look them up as usual.
  EXPECT_EQ(out->components(), (Names{"s", "t"}));
  EXPECT_TRUE(out->values().empty());
  EXPECT_EQ(calls, 0);
}

TEST(NodalPointwise, InterpolatesAndRefusesOversizedGathers) {
  const Strip st = strip(2);
  // A linear field T = x + 2y at the nodes: interpolation is exact.
  Mesh mesh;
  ASSERT_TRUE(mesh.add_sub(st.s.read()->submesh()).ok());
  NodeField field = *NodeField::create(mesh, Names{"T", "c"});
  {
    // Both guards end with this block, before interp_to_gauss reads the field and the coordinates.
    auto z = field.subs[0].write();
    auto cg = st.coords.read();
    for (NodeId n = 0; n < 6; ++n) {
      const auto p = *cg->position(n);
      ASSERT_TRUE(z->set_value(n, "T", p[0] + 2 * p[1]).ok());
      // A constant second component shows that the two gathered columns are not mixed: it must
      // stay 4 wherever T varies.
      ASSERT_TRUE(z->set_value(n, "c", 4.0).ok());
    }
  }
  FiniteElementSpace fs;
  fs.subs.push_back(st.s);
  auto out = interp_to_gauss(field, fs);
  ASSERT_TRUE(out.ok()) << error_of(out);
  auto z = out->subs[0].read();
  EXPECT_EQ(z->components(), (Names{"T", "c"}));
  const Locked l = lock_data(st.s);
  auto cg = st.coords.read();
  for (std::size_t c = 0; c < 2; ++c) {
    const CellGeom geom(l.ref, *cg, l.conn, c);
    for (std::size_t g = 0; g < 4; ++g) {
      double x = 0, y = 0;
      const auto n = l.ref.n(g);
      for (std::size_t a = 0; a < 4; ++a) {
        // Rebuilds the position of the Gauss point from the same shape values, so the comparison
        // needs no table of point coordinates.
        x += n[a] * geom.node_coord(a)[0];
        y += n[a] * geom.node_coord(a)[1];
      }
      EXPECT_NEAR(z->row(c, g)[0], x + 2 * y, 1e-14);
      EXPECT_NEAR(z->row(c, g)[1], 4.0, 1e-14);
    }
  }
  // 27 nodes × 4 components do not fit the gather buffer; 3 do.
  std::vector<std::vector<double>> pts;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) pts.push_back({double(i), double(j), double(k)});
  auto c3 = registry(*Coords::create(3), pts);
  std::vector<NodeId> conn(27);
  for (NodeId i = 0; i < 27; ++i) conn[i] = i;
  auto hex = space(c3, ElementType::HEX27, conn, Interpolation::LAGRANGE2);
  Mesh m3;
  ASSERT_TRUE(m3.add_sub(hex.read()->submesh()).ok());
  // Four components need 27 · 4 = 108 values against a limit of 96; three need 81 and fit.
  const NodeField four = *NodeField::create(m3, Names{"a", "b", "c", "d"});
  const NodeField three = *NodeField::create(m3, Names{"a", "b", "c"});
  FiniteElementSpace hs;
  hs.subs.push_back(hex);
  EXPECT_EQ(error_of(interp_to_gauss(four, hs)),
            "nodal_pointwise: 27 nodes × 4 components exceeds the 96 values a cell's gather buffer holds");
  EXPECT_TRUE(interp_to_gauss(three, hs).ok());
  // Used with the three-component field, which fits the buffer, so the refusal can only be about
  // the missing field basis.
  auto embedded = space(c3, ElementType::HEX27, conn, Interpolation::MODEL_EMBEDDED);
  FiniteElementSpace es;
  es.subs.push_back(embedded);
  EXPECT_NE(error_of(interp_to_gauss(three, es)).find("MODEL_EMBEDDED"), std::string::npos);
}

}  // namespace
}  // namespace ror
