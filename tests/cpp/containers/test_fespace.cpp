// Finite-element sub-spaces and spaces: construction checks and sealing,
// tabulated tables, cell geometry through the registry, aggregate unions,
// element iteration, display and dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atoms/element_kind.hpp"
#include "containers/finite_element_space.hpp"
#include "containers/mesh.hpp"

namespace ror {
namespace {

using I = Interpolation;
using Q = QuadratureRule;
using T = ElementType;

// Coordinate i of node n is bit i of n plus 0.25·n·i, so the first nodes are the corners of a
// sheared unit cell and not an aligned one. In two dimensions node 2 lies at (0, 1.5) and node 3
// at (1, 1.75).
CoordsHandle registry(std::size_t dim, std::size_t nodes) {
  Coords c = *Coords::create(dim);
  for (std::size_t n = 0; n < nodes; ++n) {
    std::vector<double> p(dim);
    for (std::size_t i = 0; i < dim; ++i) p[i] = static_cast<double>((n >> i) & 1u) + 0.25 * n * i;
    // A fatal ASSERT needs a function returning void, so a failed insertion is only recorded here
    // and the helper still returns a handle.
    EXPECT_TRUE(c.add_node(p).ok());
  }
  return CoordsHandle::adopt(std::move(c));
}

// A sub-mesh of `cells` cells of type t on the first nodes of the registry.
SubMeshHandle submesh(const CoordsHandle& c, T t, std::size_t cells = 1) {
  // Cell k takes nodes k to k + npc - 1, so consecutive cells overlap. The registry must therefore
  // hold cells + npc - 1 nodes: four TRI3 cells use nodes 0 to 5.
  const std::size_t npc = kind(t).nodes_per_cell();
  std::vector<NodeId> conn;
  for (std::size_t k = 0; k < cells; ++k)
    for (std::size_t a = 0; a < npc; ++a) conn.push_back(static_cast<NodeId>(a + k));
  return SubMeshHandle::adopt(*SubMesh::from_connectivity(c, t, conn));
}

bool sealed(const SubMeshHandle& m) { return m.read()->sealed(); }

// A success becomes the text "(ok)", so that a test expecting a refusal fails with a readable
// comparison instead of asking a success for its error.
std::string error_of(const Status& s) { return s.ok() ? "(ok)" : s.error().payload(); }

// Each call builds a new sub-mesh and a new sub-space. Two results have the same content but
// different identities, which the union tests rely on.
SubFiniteElementSpaceHandle lagrange1_tri3(const CoordsHandle& c) {
  return SubFiniteElementSpaceHandle::adopt(
      *SubFiniteElementSpace::create(submesh(c, T::TRI3), I::LAGRANGE1, Q::GAUSS));
}

TEST(SubFiniteElementSpace, TableLengths) {
  struct Row {
    T type;
    I interp;
    Q rule;
    // field_len is the length of each field table: Gauss points times field functions, so 2 × 4 =
    // 8 for HERMITE3 on SEG2. It is 0 in the other rows, where the field tables stay empty.
    std::size_t n_g, field_len;
  };
  const Row rows[] = {
      {T::QUA4, I::LAGRANGE1, Q::GAUSS, 4, 0},   {T::QUA4, I::LAGRANGE1, Q::REDUCED, 1, 0},
      {T::SEG2, I::HERMITE3, Q::GAUSS, 2, 8},    {T::SEG2, I::LAGRANGE1, Q::GAUSS, 2, 0},
      {T::HEX27, I::MODEL_EMBEDDED, Q::GAUSS, 27, 0}, {T::TRI6, I::LAGRANGE2, Q::REDUCED, 1, 0},
  };
  // HEX27 is the largest type in the rows and needs 27 nodes; the smaller types use the first
  // ones.
  auto c = registry(3, 27);
  for (const Row& r : rows) {
    auto m = submesh(c, r.type);
    auto s = SubFiniteElementSpace::create(m, r.interp, r.rule);
    ASSERT_TRUE(s.ok()) << name(r.type) << ": " << s.error().payload();
    const std::size_t npc = kind(r.type).nodes_per_cell(), rd = kind(r.type).topological_dim();
    EXPECT_EQ(s->gauss_count(), r.n_g) << name(r.type);
    EXPECT_EQ(s->gauss_xi().size(), r.n_g * rd);
    // The tables are flat. QUA4 with GAUSS has 4 points × 4 nodes = 16 values here, and 32
    // derivatives because the reference cell has two directions.
    EXPECT_EQ(s->n_at_g().size(), r.n_g * npc);
    EXPECT_EQ(s->dn_at_g().size(), r.n_g * npc * rd);
    EXPECT_EQ(s->field_n_at_g().size(), r.field_len);
    EXPECT_EQ(s->field_dn_at_g().size(), r.field_len);
    EXPECT_EQ(s->field_d2n_at_g().size(), r.field_len);
    EXPECT_EQ(s->space_dim(), 3u);
    // A successful creation seals the sub-mesh, even though m was passed as an ordinary handle.
    EXPECT_TRUE(sealed(m));
    // Creating the sub-space does not compute a coloring; the handle is still null.
    EXPECT_EQ(s->coloring().get(), nullptr);
  }
}

TEST(SubFiniteElementSpace, HermiteTablesHoldTheCubicBasis) {
  auto c = registry(2, 2);
  auto s = *SubFiniteElementSpace::create(submesh(c, T::SEG2), I::HERMITE3, Q::GAUSS);
  // Two nodes with a value function and a slope function each make four field functions, against
  // two geometric ones.
  EXPECT_EQ(s.shape_count(), 4u);
  for (std::size_t g = 0; g < s.gauss_count(); ++g) {
    // SEG2 has one reference direction, so the flat list of points is indexed by g alone.
    const double xi = s.gauss_xi()[g];
    auto n = *shape(I::HERMITE3, T::SEG2, std::vector<double>{xi});
    auto d = *dshape_dxi(I::HERMITE3, T::SEG2, std::vector<double>{xi});
    auto d2 = *d2shape_dxi2(I::HERMITE3, T::SEG2, std::vector<double>{xi});
    for (std::size_t i = 0; i < 4; ++i) {
      // Rows are stored point after point, four functions per row. The comparison is exact because
      // the table must hold the very values the shape routines return for the same xi.
      EXPECT_EQ(s.field_n_at_g()[g * 4 + i], n[i]);
      EXPECT_EQ(s.field_dn_at_g()[g * 4 + i], d[i]);
      EXPECT_EQ(s.field_d2n_at_g()[g * 4 + i], d2[i]);
    }
    // The geometric table keeps the two linear functions.
    EXPECT_DOUBLE_EQ(s.n_at_g()[g * 2], (1 - xi) / 2);
  }
  // MODEL_EMBEDDED is accepted on the same element but brings no field functions of its own, hence
  // a count of 0.
  EXPECT_EQ(SubFiniteElementSpace::create(submesh(c, T::SEG2), I::MODEL_EMBEDDED, Q::GAUSS)->shape_count(), 0u);
}

TEST(SubFiniteElementSpace, RefusalsLeaveTheSubmeshUnsealed) {
  struct Row {
    std::size_t dim;
    T type;
    I interp;
    const char* message;
  };
  // The two POI1 rows show that the missing reference frame is reported whatever the
  // interpolation. The later rows break one condition each: the pairing with the element type,
  // then a space dimension that is too small or too large.
  const Row rows[] = {
      {3, T::POI1, I::LAGRANGE1, "SubFiniteElementSpace: POI1 submesh is not supported (no reference frame)"},
      {3, T::POI1, I::MODEL_EMBEDDED, "SubFiniteElementSpace: POI1 submesh is not supported (no reference frame)"},
      {3, T::TRI3, I::LAGRANGE2,
       "SubFiniteElementSpace: interpolation LAGRANGE2 not compatible with element type TRI3"
       " — TRI3 cells take LAGRANGE1 (FiniteElementSpace(mesh, \"LAGRANGE1\"))"},
      {3, T::TRI6, I::LAGRANGE1,
       "SubFiniteElementSpace: interpolation LAGRANGE1 not compatible with element type TRI6"
       " — TRI6 cells take LAGRANGE2 (FiniteElementSpace(mesh, \"LAGRANGE2\"))"},
      {3, T::SEG3, I::HERMITE3,
       "SubFiniteElementSpace: interpolation HERMITE3 not compatible with element type SEG3"
       " — SEG3 cells take LAGRANGE2 (FiniteElementSpace(mesh, \"LAGRANGE2\"))"},
      {2, T::TET4, I::LAGRANGE1,
       "SubFiniteElementSpace: space dim 2 < reference dim 3 of TET4 (cannot define a Jacobian)"},
      {4, T::TRI3, I::LAGRANGE1,
       "SubFiniteElementSpace: space dim 4 > 3 is not supported (the cell geometry works in at most 3 dimensions)"},
  };
  for (const Row& r : rows) {
    auto c = registry(r.dim, 10);
    // Each row gets a fresh sub-mesh, so a seal left by another row cannot hide or fake a result.
    auto m = submesh(c, r.type);
    auto s = SubFiniteElementSpace::create(m, r.interp, Q::GAUSS);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().payload(), r.message);
    EXPECT_FALSE(sealed(m)) << r.message;
  }
}

TEST(SubFiniteElementSpace, GaussIndexIsCheckedBeforeTheCell) {
  auto c = registry(2, 4);
  auto s = *SubFiniteElementSpace::create(submesh(c, T::TRI3), I::LAGRANGE1, Q::GAUSS);
  // TRI3 with GAUSS has three points, so 3 is the first index out of range.
  const std::string gauss = "SubFiniteElementSpace: gauss index 3 ≥ n_g 3";
  EXPECT_EQ(s.gauss_xi(3).error().payload(), gauss);
  EXPECT_EQ(s.gauss_weight(3).error().payload(), gauss);
  EXPECT_EQ(s.n_at_g(3).error().payload(), gauss);
  EXPECT_EQ(s.dn_at_g(3).error().payload(), gauss);
  // Both indices are out of range here, and the message must name the Gauss index. The cell index
  // is reported only once the Gauss index is valid, as in the calls with points 0 and 2.
  EXPECT_EQ(s.jacobian(1, 3).error().payload(), gauss);
  EXPECT_EQ(s.det_jacobian(1, 3).error().payload(), gauss);
  EXPECT_EQ(s.jacobian(1, 0).error().payload(), "SubFiniteElementSpace: cell index 1 ≥ cell_count 1");
  EXPECT_EQ(s.dn_dx(1, 2).error().payload(), "SubFiniteElementSpace: cell index 1 ≥ cell_count 1");
  // Rows are slices of the tables.
  EXPECT_EQ(s.gauss_xi(2)->data(), s.gauss_xi().data() + 4);
  // One row holds 3 nodes × 2 reference directions. Likewise, row 2 of the points starts at value
  // 2 × 2 = 4 of the flat table.
  EXPECT_EQ(s.dn_at_g(1)->size(), 6u);
}

TEST(SubFiniteElementSpace, CellGeometryReadsTheActivePositions) {
  Coords reg = *Coords::create(2);
  ASSERT_TRUE(reg.add_node(std::vector<double>{0, 0}).ok());
  ASSERT_TRUE(reg.add_node(std::vector<double>{3, 4}).ok());
  auto c = CoordsHandle::adopt(std::move(reg));
  auto s = *SubFiniteElementSpace::create(submesh(c, T::SEG2), I::LAGRANGE1, Q::GAUSS);
  for (std::size_t g = 0; g < s.gauss_count(); ++g) {
    // The reference segment has length 2, so J is half of (3, 4) and its measure is half of the
    // length 5. These numbers are exact in binary, which allows exact comparison.
    EXPECT_EQ(*s.jacobian(0, g), (std::vector<double>{1.5, 2.0}));
    EXPECT_EQ(*s.det_jacobian(0, g), 2.5);
    auto d = *s.dn_dx(0, g);
    ASSERT_EQ(d.size(), 4u);
    // Entry 3 is the y gradient at the second node: 0.5 · 2.0 / (1.5² + 2.0²) = 0.16.
    EXPECT_NEAR(d[3], 0.16, 1e-15);
  }
  // Moving a node changes the next answer: nothing is cached.
  ASSERT_TRUE(c.write()->set_position(1, std::vector<double>{3, 0}).ok());
  // The segment now has length 3, hence 1.5. The sub-mesh was sealed when the sub-space was
  // created, yet node positions can still be changed.
  EXPECT_EQ(*s.det_jacobian(0, 0), 1.5);
  // A collapsed cell measures 0 but has no gradient.
  ASSERT_TRUE(c.write()->set_position(1, std::vector<double>{0, 0}).ok());
  EXPECT_EQ(*s.det_jacobian(0, 0), 0.0);
  // The measure of a zero Jacobian is still defined, but the gradient needs an inverse, so only
  // this call fails.
  EXPECT_EQ(s.dn_dx(0, 0).error().payload(), "inverse_small: singular matrix");
}

TEST(SubFiniteElementSpace, EmptySubmeshAndTextForms) {
  auto c = registry(2, 3);
  auto m = SubMeshHandle::adopt(*SubMesh::from_connectivity(c, T::TRI3, {}));
  auto s = *SubFiniteElementSpace::create(m, I::LAGRANGE1, Q::GAUSS);
  // A sub-mesh without cells is accepted. The three Gauss points are still there because they come
  // from the element type and the rule, not from the cells.
  EXPECT_EQ(s.cell_count(), 0u);
  EXPECT_EQ(s.display(), "SubFiniteElementSpace<TRI3, LAGRANGE1, GAUSS>: 3 Gauss point(s)");
  EXPECT_EQ(s.debug(false), "SubFiniteElementSpace { submesh: " + m.display() +
                                ", interpolation: Lagrange1, quadrature: Gauss, space_dim: 2, n_g: 3 }");
  DumpOptions o;
  o.precision = 2;
  const std::string d = s.dump(o);
  const std::string head = s.display() + "\n  submesh: " + m.display() + ", space_dim: 2\n";
  // This check must be fatal: taking the rest of a text shorter than the header would throw in
  // substr.
  ASSERT_EQ(d.substr(0, head.size()), head);
  const std::string table = d.substr(head.size());
  EXPECT_EQ(table.substr(0, table.find('\n')), "g    ξ0    ξ1  weight");
  // The first point is (0.5, 0) with weight 1/6, which prints as 0.17 at precision 2.
  EXPECT_NE(table.find("\n0  0.50  0.00    0.17\n"), std::string::npos) << table;
}

TEST(FiniteElementSpace, BuildingChecksTheMeshAndThePairs) {
  auto c = registry(2, 4);
  EXPECT_EQ(error_of(FiniteElementSpace::lagrange1(Mesh()).error()), "FiniteElementSpace: mesh has no submesh");
  // The pair list is empty too, so the counts agree at zero; the empty mesh is still refused.
  EXPECT_EQ(error_of(FiniteElementSpace::with(Mesh(), {}).error()), "FiniteElementSpace: mesh has no submesh");
  Mesh two = Mesh::of(submesh(c, T::TRI3));
  ASSERT_TRUE(two.add_sub(submesh(c, T::QUA4)).ok());
  const SpaceChoice one[] = {{I::LAGRANGE1, Q::GAUSS}};
  EXPECT_EQ(error_of(FiniteElementSpace::with(two, one).error()),
            "FiniteElementSpace: 1 (interpolation, quadrature) pair(s) supplied for 2 submesh(es)");
  // The number of pairs is checked before any sub-space is built, so even the first sub-mesh stays
  // unsealed.
  EXPECT_FALSE(sealed(two.subs[0]));

  // A refusal at sub-mesh k leaves the ones before it sealed, the rest not.
  Mesh mixed = Mesh::of(submesh(c, T::TRI3));
  ASSERT_TRUE(mixed.add_sub(submesh(c, T::POI1)).ok());
  ASSERT_TRUE(mixed.add_sub(submesh(c, T::SEG2)).ok());
  EXPECT_EQ(error_of(FiniteElementSpace::lagrange1(mixed).error()),
            "SubFiniteElementSpace: POI1 submesh is not supported (no reference frame)");
  EXPECT_TRUE(sealed(mixed.subs[0]));
  // Sub-mesh 1 is the refused POI1 one, and sub-mesh 2 is not reached because building stops at
  // the first refusal.
  EXPECT_FALSE(sealed(mixed.subs[1]));
  EXPECT_FALSE(sealed(mixed.subs[2]));
}

TEST(FiniteElementSpace, RepeatedSubmeshGivesTwoSubspacesOneMesh) {
  auto c = registry(2, 4);
  auto m = submesh(c, T::QUA4);
  Mesh mesh = Mesh::of(m);
  // A mesh accepts the same sub-mesh handle twice; the repetition is removed only on the way back
  // through mesh().
  ASSERT_TRUE(mesh.add_sub(m).ok());
  auto fes = *FiniteElementSpace::lagrange1(mesh);
  ASSERT_EQ(fes.size(), 2u);
  // The two sub-spaces share one sub-mesh but are separate objects, so a union by identity would
  // keep both.
  EXPECT_FALSE(same(fes.subs[0], fes.subs[1]));
  auto back = *fes.mesh();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(same(back.subs[0], m));
  // Sub-spaces on two registries make no mesh.
  auto other = *FiniteElementSpace::lagrange1(Mesh::of(submesh(registry(2, 4), T::TRI3)));
  // Merging does not compare registries, so the union succeeds and the mismatch shows up only when
  // a mesh is requested.
  auto both = *FiniteElementSpace::merge(fes, other);
  EXPECT_EQ(error_of(both.mesh().error()), "mismatched Coords");
  // An empty space gives an empty mesh without an error, although building a space from an empty
  // mesh is refused.
  EXPECT_EQ(FiniteElementSpace().mesh()->size(), 0u);
}

TEST(FiniteElementSpace, UnionsDeduplicateByIdentity) {
  auto c = registry(2, 3);
  std::vector<SubFiniteElementSpaceHandle> parts;
  for (int i = 0; i < 20; ++i)
    parts.push_back(lagrange1_tri3(c));
  // Filling subs directly bypasses the union functions, so the lists can contain the duplicates
  // that the tests need.
  auto list = [](std::initializer_list<SubFiniteElementSpaceHandle> hs) {
    FiniteElementSpace f;
    f.subs.assign(hs.begin(), hs.end());
    return f;
  };
  // Both the scan (small) and the hash-set (from 17 on) paths.
  for (std::size_t n : {3u, 20u}) {
    FiniteElementSpace a, b;
    a.subs.assign(parts.begin(), parts.begin() + n);
    b.subs.assign(parts.begin() + 1, parts.begin() + 3);
    // b holds parts 1, 2 and 0, all of them already in a. The merge must then return a unchanged,
    // in a's order and not in b's.
    b.subs.push_back(parts[0]);
    auto m = *FiniteElementSpace::merge(a, b);
    ASSERT_EQ(m.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(same(m.subs[i], parts[i]));
  }
  auto p0 = parts[0], p1 = parts[1], p2 = parts[2];
  // A duplicate inside the left operand is dropped as well, not only one shared by the two
  // operands.
  EXPECT_EQ(FiniteElementSpace::merge(list({p0, p0}), list({p0}))->size(), 1u);
  // The given sub-space moves to the front and the others follow in their old order: p1, p0, p2.
  auto first = *FiniteElementSpace::union_sub_first(p1, list({p0, p1, p2}));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_TRUE(same(first.subs[0], p1) && same(first.subs[1], p0) && same(first.subs[2], p2));
  EXPECT_EQ(FiniteElementSpace::union_sub(list({p0, p1}), p1)->size(), 2u);
  EXPECT_EQ(FiniteElementSpace::union_subs(p0, p0).size(), 1u);
  EXPECT_EQ(FiniteElementSpace::union_subs(p0, p1).size(), 2u);
  // Unlike the unions, a subset follows the index list literally, in its order and with its
  // repetitions.
  const std::size_t pick[] = {2, 0, 2};
  auto sub = *list({p0, p1, p2}).subset(pick);
  EXPECT_TRUE(same(sub.subs[0], p2) && same(sub.subs[1], p0) && same(sub.subs[2], p2));
  const std::size_t bad[] = {3};
  EXPECT_EQ(error_of(list({p0, p1, p2}).subset(bad).error()), "index 3 out of bounds (len=3)");
  EXPECT_TRUE(same(*list({p0}).unit(), p0));
  EXPECT_EQ(error_of(list({p0, p1}).unit().error()),
            "expected a unitary FiniteElementSpace (exactly one subspace(s)), found 2");
}

TEST(FiniteElementSpace, ElementsAndViews) {
  auto c = registry(2, 8);
  auto fes = *FiniteElementSpace::lagrange1(Mesh::of(submesh(c, T::TRI3, 4)));
  auto it = *fes.elements(0);
  std::vector<std::size_t> seen;
  while (auto e = it.next()) seen.push_back(e->index());
  // The iterator yields the cells in increasing order and then an empty value, which ends the
  // loop.
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(error_of(fes.elements(1).error()), "index 1 out of bounds (len=1)");

  auto s = fes.subs[0];
  EXPECT_EQ(error_of(Element::create(s, 4).error()), "element index 4 out of range (cell_count=4)");
  auto e = *Element::create(s, 3);
  EXPECT_EQ(e.display(), "Element #3 @ " + s.display());
  EXPECT_EQ(e.debug(false), "Element { fespace: " + s.display() + ", idx: 3 }");
  auto cell = *e.cell();
  EXPECT_EQ(cell.index(), 3u);
  // An element and its cell share the index, and the cell refers to the very sub-mesh of the
  // sub-space, not to an equal one.
  EXPECT_TRUE(same(cell.submesh(), s.read()->submesh()));

  auto no_cells = SubMeshHandle::adopt(*SubMesh::from_connectivity(c, T::TRI3, {}));
  auto empty = *FiniteElementSpace::lagrange1(Mesh::of(no_cells));
  // Iterating over a sub-space without cells is valid and yields nothing, whereas asking for its
  // element 0 is an error.
  EXPECT_EQ(empty.elements(0)->remaining(), 0u);
  EXPECT_EQ(error_of(Element::create(empty.subs[0], 0).error()), "element index 0 out of range (cell_count=0)");
}

TEST(FiniteElementSpace, DisplayAndDump) {
  EXPECT_EQ(FiniteElementSpace().display(), "FiniteElementSpace: 0 subspace(s)");
  auto c = registry(2, 3);
  FiniteElementSpace five;
  for (int i = 0; i < 5; ++i)
    five.subs.push_back(lagrange1_tri3(c));
  // Keeps the part of a handle's text from '#' on, without the closing character. The identifiers
  // differ between runs, so the expected text is built from them.
  auto id = [](const SubFiniteElementSpaceHandle& h) {
    std::string d = h.display();
    return d.substr(d.find('#'), d.size() - d.find('#') - 1);
  };
  // Only the first three sub-spaces are listed; the other 5 - 3 = 2 are summed up as "+2".
  EXPECT_EQ(five.display(), "FiniteElementSpace: 5 subspace(s) [" + id(five.subs[0]) + ", " + id(five.subs[1]) + ", " +
                                id(five.subs[2]) + ", … +2]");
  EXPECT_EQ(five.debug(false).substr(0, 29), "FiniteElementSpace { count: 5");

  FiniteElementSpace one;
  one.subs.push_back(five.subs[0]);
  DumpOptions o;
  std::string expected = one.display() + "\n── [0] " + five.subs[0].display() + " ──\n";
  std::string sub = five.subs[0].read()->dump(o);
  // Rebuilds the sub-space's dump with each line indented by two spaces. The loop relies on the
  // dump ending with a newline, since it moves on from the newline it finds.
  for (std::size_t start = 0; start < sub.size();) {
    const std::size_t nl = sub.find('\n', start);
    expected += "  " + sub.substr(start, nl - start) + "\n";
    start = nl + 1;
  }
  EXPECT_EQ(one.dump(o), expected);
}

}  // namespace
}  // namespace ror
