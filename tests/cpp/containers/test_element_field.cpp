// Element-field zones and the element field aggregate: storage layout and
// indexed access with their refusals, lookups by sub-space, the uniqueness
// rule of unions and subsets, consolidation, the zone algebra on Gauss
// rows, masks and the text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "ops/element_field/consolidate.hpp"
#include "ops/element_field/mask.hpp"

// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

using namespace ror;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The parameter is taken by value so that the result can be moved out. The check is an EXPECT
// because gtest's ASSERT macros do not compile in a function that returns a value, so a failed
// result is reported and value() is still called.
template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return std::move(r).value();
}

// A success comes back as "<ok>", so a call that should have been refused shows up as a plain
// string mismatch and error() is never asked of a success.
template <class T>
std::string err(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().display();
}

// Nodes lie on a grid seven wide: i / 7 is an integer division made before the cast, so node 8
// sits at (1, 1) and node 7 at (0, 1).
CoordsHandle registry(std::size_t n) {
  Coords c = std::move(Coords::create(2)).value();
  for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(c.add_node(std::vector<double>{double(i % 7), double(i / 7)}).ok());
  return CoordsHandle::adopt(std::move(c));
}

// A QUA4 sub-mesh of `cells` cells (4 Gauss points each with the full rule).
SubMeshHandle quads(const CoordsHandle& c, std::size_t cells) {
  std::vector<NodeId> conn;
  // Cell k joins nodes k, k+1, k+8 and k+7, four ids per cell in one flat list. The largest mesh
  // here has 10 cells and so reaches node 17, within the 40 nodes the tests register.
  for (std::size_t k = 0; k < cells; ++k)
    for (NodeId a : {0u, 1u, 8u, 7u}) conn.push_back(static_cast<NodeId>(a + k));
  return SubMeshHandle::adopt(ok(SubMesh::from_connectivity(c, ElementType::QUA4, conn)));
}

// Each call makes a new space. Zones share a support only when they are built from the same
// returned handle, so a test must keep the handle and reuse it.
SubFiniteElementSpaceHandle space_on(const SubMeshHandle& m) {
  return SubFiniteElementSpaceHandle::adopt(
      ok(SubFiniteElementSpace::create(m, Interpolation::LAGRANGE1, QuadratureRule::GAUSS)));
}

// A zone whose value at row r, component k is f(r, k).
SubElementFieldHandle zone(const SubFiniteElementSpaceHandle& s, ComponentNames names,
                           double (*f)(std::size_t, std::size_t)) {
  SubElementField z = ok(SubElementField::create(s, std::move(names)));
  // The count is read from the zone because names has already been moved from. Values are stored
  // row by row, with the components of one Gauss point side by side.
  const std::size_t nc = z.component_count();
  for (std::size_t r = 0; r < z.row_count(); ++r)
    for (std::size_t k = 0; k < nc; ++k) z.values_mut()[r * nc + k] = f(r, k);
  return SubElementFieldHandle::adopt(std::move(z));
}

// Gives each slot its own value as long as a zone has at most ten components: row 2, component 1
// holds 21. A mixed-up row or component therefore shows in the number.
double rk(std::size_t r, std::size_t k) { return 10.0 * double(r) + double(k); }

// The field holds the same zones as the caller's handles, not copies, so a change made through the
// field can be read back through the original handle.
ElementField field_of(std::vector<SubElementFieldHandle> zones) {
  ElementField f;
  for (auto& z : zones) EXPECT_TRUE(f.add_sub(z).ok());
  return f;
}

// Copies the values while the read guard is held, so the returned vector does not depend on the
// zone or its lock afterwards.
std::vector<double> values_of(const SubElementFieldHandle& h) {
  auto g = h.read();
  return std::vector<double>(g->values().begin(), g->values().end());
}

}  // namespace

TEST(SubElementField, LayoutAndIndexedAccess) {
  auto c = registry(40);
  auto s = space_on(quads(c, 10));
  SubElementField z = ok(SubElementField::create(s, {"a", "b"}));
  ASSERT_EQ(z.n_cells(), 10u);
  ASSERT_EQ(z.n_gauss(), 4u);
  EXPECT_EQ(z.values().size(), 80u);
  // The last slot: row 9 * 4 + 3 = 39, then 39 * 2 + 1 = 79 in a buffer of 10 * 4 * 2 = 80 values.
  EXPECT_EQ(ok(z.linear_index(9, 3, 1)), 79u);
  EXPECT_TRUE(z.set_value(9, 3, "b", 2.5).ok());
  EXPECT_EQ(z.values()[79], 2.5);
  EXPECT_EQ(z.row(9, 3)[1], 2.5);
  struct Case {
    std::string got, expected;
  };
  // Calls with two bad arguments pin the order of the checks: value() names the unknown component
  // before the bad cell, while set_cell_uniform names the bad cell first. The latter's error is
  // wrapped in a Result<int> only so that err can print it.
  const Case cases[] = {
      {err(z.value(10, 0, "a")), "SubElementField: cell index 10 ≥ cell_count 10"},
      {err(z.value(0, 4, "a")), "SubElementField: gauss index 4 ≥ gauss_count 4"},
      {err(z.value(10, 0, "c")), "unknown component: c"},
      {err(z.linear_index(0, 0, 2)), "SubElementField: component index 2 ≥ component_count 2"},
      {err(z.point_values(0, 9)), "SubElementField: gauss index 9 ≥ gauss_count 4"},
      {err(Result<int>(z.set_cell_uniform(10, "c", 1.0).error())), "SubElementField: cell index 10 ≥ cell_count 10"},
      {err(Result<int>(z.set_cell_uniform(1, "c", 1.0).error())), "unknown component: c"},
      {err(SubElementField::create(s, {})), "SubElementField requires at least one component"},
      {err(SubElementField::create(s, {"E", "E"})), "duplicate component name: E"},
      {err(SubElementField::from_uniform_per_component(s, {"E", "nu"}, std::vector<double>{1.0})),
       "from_uniform_per_component: 1 values supplied for 2 components"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.got, k.expected);
  // Cell 2 covers rows 8 to 11. Cell 3 starts at row 12 and must keep the zero that create gave
  // it.
  EXPECT_TRUE(z.set_cell_uniform(2, "a", 7.0).ok());
  for (std::size_t g = 0; g < 4; ++g) EXPECT_EQ(ok(z.value(2, g, "a")), 7.0);
  EXPECT_EQ(ok(z.value(3, 0, "a")), 0.0);

  SubElementField u = ok(SubElementField::from_uniform_per_component(s, {"E", "nu"}, std::vector<double>{210e9, 0.3}));
  for (std::size_t r = 0; r < u.row_count(); ++r) {
    EXPECT_EQ(u.values()[2 * r], 210e9);
    EXPECT_EQ(u.values()[2 * r + 1], 0.3);
  }
  // Both G and K are absent from the zone; the message names the first one missing in the order
  // requested.
  EXPECT_EQ(err(u.resolve_components("stiffness: material", ComponentNames{"E", "G", "K"})),
            "stiffness: material: missing component 'G' — expected [\"E\", \"G\", \"K\"], this field carries [\"E\", \"nu\"]");
  // The answer follows the requested order and holds positions in the zone: nu is stored at 1 and
  // E at 0.
  EXPECT_EQ(ok(u.resolve_components("x", ComponentNames{"nu", "E"})), (std::vector<std::uint32_t>{1, 0}));

  // set_uniform and the in-place family touch one component of every row.
  ASSERT_TRUE(u.set_uniform("nu", 0.25).ok());
  // 210e9 - 10e9 leaves 200e9 in E. The last value of the buffer belongs to nu, so it shows that
  // the subtraction skipped the other component.
  ASSERT_TRUE(u.sub_to_component("E", 10e9).ok());
  EXPECT_EQ(u.values()[0], 200e9);
  EXPECT_EQ(u.values()[u.values().size() - 1], 0.25);
  EXPECT_EQ(u.set_uniform("G", 1.0).error().display(), "unknown component: G");
}

TEST(ElementField, ConstructionAndLookupBySubspace) {
  auto c = registry(40);
  Mesh m;
  for (std::size_t k : {1u, 2u, 3u}) ASSERT_TRUE(m.add_sub(quads(c, k)).ok());
  FiniteElementSpace space = ok(FiniteElementSpace::lagrange1(m));
  const ComponentNames names = {"E", "nu"};
  ElementField f = ok(ElementField::create(space, names));
  ASSERT_EQ(f.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(f.subs[i].read()->n_cells(), i + 1);
  // Writing to the first zone must leave the second at zero, which shows that zones created
  // together do not share storage.
  ASSERT_TRUE(f.subs[0].write()->set(0, 0, 0, 5.0).ok());
  EXPECT_EQ(values_of(f.subs[1])[0], 0.0);
  EXPECT_EQ(err(ElementField::create(FiniteElementSpace(), names)), "ElementField: FE space has no subspace");
  EXPECT_EQ(err(ElementField::with(space, std::vector<ComponentNames>{{"a"}})),
            "ElementField: 1 component list(s) supplied for 3 subspace(s)");

  const auto s0 = space.subs[0];
  const std::string d0 = s0.display();
  EXPECT_TRUE(same(ok(f.sub_for_fespace(s0)), f.subs[0]));
  // This space covers the same single cell as s0 but was built separately. The lookup refuses it,
  // so equal content is not enough for a match.
  auto other = space_on(quads(c, 1));
  EXPECT_EQ(err(f.sub_for_fespace(other)),
            "no SubElementField in this ElementField matches the FE space " + other.display());

  auto extra_e = zone(s0, {"E", "T"}, rk);
  auto extra_t = zone(s0, {"T"}, rk);
  // Two zones on s0 with disjoint components are a valid field, yet a lookup by space alone cannot
  // choose between them.
  ElementField g = field_of({f.subs[0], extra_t});
  EXPECT_EQ(err(g.sub_for_fespace(s0)),
            "2 SubElementFields live on the FE space " + d0 +
                "; sub_for_fespace needs a unique zone. Use subs_for_fespace, or element_field::consolidate to fuse the "
                "zones.");
  EXPECT_TRUE(same(ok(g.sub_for_fespace_with(s0, ComponentNames{"E"})), f.subs[0]));
  // E and T are both present on s0, but in different zones. The lookup wants one zone that carries
  // the whole list and does not combine several.
  EXPECT_EQ(err(g.sub_for_fespace_with(s0, ComponentNames{"E", "T"})),
            "no SubElementField on the FE space " + d0 + " carries all of [\"E\", \"T\"] — supply it via material_field");
  EXPECT_EQ(err(field_of({f.subs[0], extra_e}).sub_for_fespace_with(s0, ComponentNames{"E"})),
            "2 SubElementFields on the FE space " + d0 +
                " each carry all of [\"E\"]; the zone is ambiguous — fuse them with element_field::consolidate or "
                "narrow the components");
  // After consolidation the sub-space has one zone.
  ElementField fused = ok(consolidate(g));
  ASSERT_EQ(fused.size(), 1u);
  // The fused zone keeps the first zone's components in order and appends what the later zone
  // adds.
  EXPECT_EQ(ok(fused.sub_for_fespace(s0)).read()->components(), (ComponentNames{"E", "nu", "T"}));

  // The view and the zone on a sub-mesh: the first zone wins.
  ElementField two = field_of({extra_t, f.subs[0]});
  ElementFieldView v = two.view();
  // Component names are gathered in zone order, so T comes first here because its zone was added
  // first.
  EXPECT_EQ(v.components(), (ComponentNames{"T", "E", "nu"}));
  EXPECT_EQ(zone_for_submesh(v, m.subs[0]), &v.zone(0));
  // No zone lives on the third sub-mesh; the answer is a null pointer rather than an error, so
  // callers must test it.
  EXPECT_EQ(zone_for_submesh(v, m.subs[2]), nullptr);
}

TEST(ElementField, UnionsRefuseAComponentTwiceOnOneSupport) {
  auto c = registry(40);
  auto s = space_on(quads(c, 2));
  auto t = space_on(quads(c, 3));
  // The zone at also carries component a, but on the other support t, so it may stand beside a.
  // The zone ab clashes with both a and b.
  auto a = zone(s, {"a"}, rk), b = zone(s, {"b"}, rk), ab = zone(s, {"a", "b"}, rk), at = zone(t, {"a"}, rk);
  const std::string refusal =
      "ElementField: component a is carried by two zones on the same support " + s.display() +
      ". Component fields must be unique per support; call consolidate to fuse zones that legitimately share a "
      "support.";
  // A union only lists zones side by side: disjoint components on one support stay two zones and
  // are not fused.
  EXPECT_EQ(ok(ElementField::union_subs(a, b)).size(), 2u);
  EXPECT_EQ(err(ElementField::union_subs(a, ab)), refusal);
  // The same zone given twice is kept once, before the uniqueness rule could refuse it.
  EXPECT_EQ(ok(ElementField::union_subs(a, a)).size(), 1u);
  EXPECT_EQ(ok(ElementField::union_sub(field_of({a, at}), b)).size(), 3u);
  EXPECT_EQ(err(ElementField::union_sub_first(ab, field_of({a}))),
            "ElementField: component a is carried by two zones on the same support " + s.display() +
                ". Component fields must be unique per support; call consolidate to fuse zones that legitimately "
                "share a support.");
  // Both operands hold the same two zones in opposite order, and the repeats drop out across the
  // operands.
  ElementField aa = ok(ElementField::merge(field_of({a, at}), field_of({at, a})));
  EXPECT_EQ(aa.size(), 2u);
  // add_sub does not test the rule; the next union does.
  ElementField broken = field_of({a, ab});
  EXPECT_EQ(broken.size(), 2u);
  // The clash lies wholly inside the left operand, so the rule is tested on the full result even
  // when the other side is empty.
  EXPECT_EQ(err(ElementField::merge(broken, ElementField())), refusal);
  // A repeated index is refused, unlike a union of a zone with itself, which keeps it once.
  EXPECT_EQ(err(field_of({a, b}).subset(std::vector<std::size_t>{0, 0})), refusal);
  EXPECT_EQ(err(field_of({a, b}).subset(std::vector<std::size_t>{5})), "index 5 out of bounds (len=2)");
  // A subset follows the order of the indices, so index 1 puts b first.
  EXPECT_EQ(ok(field_of({a, b}).subset(std::vector<std::size_t>{1, 0})).subs[0].read()->components(),
            ComponentNames{"b"});
}

TEST(ElementField, ConsolidationFusesPerSubspace) {
  auto c = registry(40);
  auto s1 = space_on(quads(c, 2));
  auto s2 = space_on(quads(c, 1));
  auto e = zone(s1, {"E"}, [](std::size_t r, std::size_t) { return 100.0 + double(r); });
  auto nu = zone(s1, {"nu"}, [](std::size_t, std::size_t) { return 0.3; });
  auto e_nu = zone(s1, {"E", "nu"}, [](std::size_t r, std::size_t k) { return k == 0 ? 100.0 + double(r) : 0.3; });
  auto b = zone(s2, {"E"}, rk);

  // A (s1), B (s2), C (s1) gives [A fused with C, B].
  ElementField f = ok(consolidate(field_of({e, b, nu})));
  ASSERT_EQ(f.size(), 2u);
  // The zone alone on its support is passed through as the same handle, not copied. The fused zone
  // takes the place of the first zone on its support.
  EXPECT_TRUE(same(f.subs[1], b));
  {
    auto g = f.subs[0].read();
    EXPECT_EQ(g->components(), (ComponentNames{"E", "nu"}));
    EXPECT_EQ(g->n_cells(), 2u);
    for (std::size_t r = 0; r < g->row_count(); ++r) {
      EXPECT_EQ(g->values()[2 * r], 100.0 + double(r));
      EXPECT_EQ(g->values()[2 * r + 1], 0.3);
    }
  }
  // E is carried by both zones with equal values in all 8 rows, so the overlap is accepted and E
  // appears once.
  EXPECT_EQ(ok(consolidate(field_of({e_nu, e}))).subs[0].read()->components(), (ComponentNames{"E", "nu"}));
  // One Gauss point differs: cell 1, point 2 is row 6.
  auto e_bad = zone(s1, {"E"}, [](std::size_t r, std::size_t) { return r == 6 ? -1.0 : 100.0 + double(r); });
  // Row 6 is 1 * 4 + 2. The message gives the earlier zone's value first: 100 + 6 = 106 against
  // -1.
  EXPECT_EQ(err(consolidate(field_of({e_nu, e_bad}))),
            "incoherent ElementField on shared support: cell 1, gauss 2, component E: 106 ≠ -1");
  // NaN never agrees between two zones, but a zone listed twice is one zone.
  auto n1 = zone(s1, {"E"}, [](std::size_t r, std::size_t) { return r == 0 ? kNaN : 1.0; });
  auto n2 = zone(s1, {"E"}, [](std::size_t r, std::size_t) { return r == 0 ? kNaN : 1.0; });
  EXPECT_EQ(err(consolidate(field_of({n1, n2}))),
            "incoherent ElementField on shared support: cell 0, gauss 0, component E: NaN ≠ NaN");
  // The repeated handle is recognised before any values are compared; otherwise the NaN in row 0
  // would make the zone disagree with itself.
  ElementField once = ok(consolidate(field_of({n1, n1})));
  ASSERT_EQ(once.size(), 1u);
  EXPECT_TRUE(same(once.subs[0], n1));
  // Zones on distinct sub-spaces come back as they were.
  ElementField kept = ok(consolidate(field_of({b, e})));
  EXPECT_TRUE(same(kept.subs[0], b) && same(kept.subs[1], e));
}

TEST(ElementField, AlgebraFoldsAndMasksOnGaussRows) {
  auto c = registry(40);
  auto s = space_on(quads(c, 3));
  auto t = space_on(quads(c, 1));
  auto z = zone(s, {"s", "q"}, rk);
  auto only_right = zone(t, {"w"}, rk);
  ElementField f = field_of({z});
  // The fold visits every Gauss point of every cell: 12 rows.
  EXPECT_EQ(ok(fold_subs(f, std::string("s"), "max", fold_max)), 110.0);
  EXPECT_EQ(ok(fold_subs(f, std::nullopt, "min", fold_min)), 0.0);
  // A plain sum with no quadrature weights: q is 10 * r + 1 over 12 rows and the row numbers add
  // up to 66, giving 672.
  EXPECT_EQ(ok(f.sum("q")), 12.0 + 10.0 * 66.0);

  // a - b: the right-only zone and component come out negated.
  auto r = zone(s, {"q", "p"}, [](std::size_t, std::size_t) { return 2.0; });
  // Components are matched by name, not position: q is second on the left and first on the right.
  // The result lists the left names first, then p.
  ElementField d = ok(f.merge_field(field_of({r, only_right}), Binary::sub()));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.subs[0].read()->components(), (ComponentNames{"s", "q", "p"}));
  EXPECT_EQ(values_of(d.subs[0])[0 * 3 + 1], 1.0 - 2.0);
  EXPECT_EQ(values_of(d.subs[0])[0 * 3 + 2], -2.0);
  // Row 1 of w is 10 and becomes -10. Row 0 holds zero and could not show the negation.
  EXPECT_EQ(values_of(d.subs[1])[1], -10.0);

  // In place through the field, a zone listed twice changes once.
  ElementField twice = field_of({z, z});
  ASSERT_TRUE(twice.mul_to_component("q", 3.0).ok());
  // One multiplication gives 1 * 3 = 3, where two would give 9. The field f shares this zone, so
  // its q is tripled from here on, but the mask below tests only s.
  EXPECT_EQ(values_of(z)[1], 3.0);
  EXPECT_EQ(twice.mul_to_component("w", 3.0).error().display(), "no sub-field defines component w");

  // The 50.0 acts as a strict lower bound: row 5 holds exactly 50 and is masked out, row 6 holds
  // 60 and is kept.
  const Band band = ok(Band::create(std::nullopt, 50.0, std::nullopt, std::nullopt));
  // The result keeps both components. Only the listed s is tested against the band; q is filled
  // with 1.0 in every row.
  ElementField m = ok(mask(f, band, ComponentNames{"s"}));
  auto g = m.subs[0].read();
  EXPECT_EQ(g->n_cells(), 3u);
  EXPECT_EQ(g->n_gauss(), 4u);
  EXPECT_TRUE(same(g->support(), s));
  for (std::size_t row = 0; row < 12; ++row) {
    EXPECT_EQ(g->values()[2 * row], 10.0 * double(row) > 50.0 ? 1.0 : 0.0);
    EXPECT_EQ(g->values()[2 * row + 1], 1.0);
  }
}

TEST(ElementField, TextForms) {
  auto c = registry(40);
  auto s = space_on(quads(c, 2));
  auto z = zone(s, {"s"}, [](std::size_t r, std::size_t) { return double(r) / 2; });
  EXPECT_EQ(z.read()->display(), "SubElementField: 2 cell(s) × 4 gauss × 1 component(s) [s]");
  EXPECT_EQ(z.read()->debug(false), "SubElementField { support: " + s.display() +
                                        ", cell_count: 2, gauss_count: 4, components: [\"s\"] }");
  // The zone has 2 * 4 = 8 rows and the limit is 3, so rows 0 to 2 are printed and the last line
  // counts the other 5.
  EXPECT_EQ(z.read()->dump(DumpOptions{1, 3, 12}), "SubElementField: 2 cell(s) × 4 gauss × 1 component(s) [s]\n"
                                                   "  support: " + s.display() +
                                                       "\n"
                                                       "cell  gauss    s\n"
                                                       "   0      0  0.0\n"
                                                       "   0      1  0.5\n"
                                                       "   0      2  1.0\n"
                                                       "   ⋮      ⋮    ⋮\n"
                                                       "… (5 ligne(s) de plus)\n");
  // 13 components under max_cols 12: gauss and 11 components, then "…".
  ComponentNames many;
  for (int i = 0; i < 13; ++i) many.push_back("c" + std::to_string(i));
  const std::string wide = ok(SubElementField::create(s, many)).dump(DumpOptions{0, 1, 12});
  // The search includes the newline because the summary line also contains "cell", in "2 cell(s)";
  // adding 1 then steps over that newline to the start of the header.
  const std::size_t at = wide.find("\ncell") + 1;
  const std::string header = wide.substr(at, wide.find('\n', at) - at);
  EXPECT_NE(header.find("c10"), std::string::npos);
  EXPECT_EQ(header.find("c11"), std::string::npos);
  // The ellipsis takes three bytes in UTF-8, hence the last three chars of the header.
  EXPECT_EQ(header.substr(header.size() - 3), "…");
  EXPECT_NE(wide.find("… (2 colonne(s) de plus)\n"), std::string::npos);

  ElementField f = field_of({z});
  const std::string d = z.display();
  // The field lists its zones in short form: the text from '#' on, without the last character of
  // the zone's own display.
  EXPECT_EQ(f.display(), "ElementField: 1 subfield(s) [" + d.substr(d.find('#'), d.size() - d.find('#') - 1) + "]");
  EXPECT_EQ(f.debug(false), "ElementField { count: 1, items: {" + d + ": " + z.read()->debug(false) + "} }");
  // The field's own summary is cut off first, so only the zone section is compared. With a row
  // limit of 0 all 8 rows are counted as left out, and the zone's dump is indented by two spaces.
  EXPECT_EQ(f.dump(DumpOptions{1, 0, 12}).substr(f.display().size()), "\n── [0] " + d +
                                                                          " ──\n"
                                                                          "  SubElementField: 2 cell(s) × 4 gauss × 1 component(s) [s]\n"
                                                                          "    support: " + s.display() +
                                                                          "\n"
                                                                          "  cell  gauss  s\n"
                                                                          "     ⋮      ⋮  ⋮\n"
                                                                          "  … (8 ligne(s) de plus)\n");
}

}  // namespace ROR_UNITY_ID
}  // namespace
