// Node-field zones and the node field aggregate: construction and its
// refusals, lookups by node (also on supports that repeat a node), the
// read view and its cell gather, in-place and combining operations against
// naive references, consolidation and the coherence check, unions, folds,
// masks and the text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "containers/node_field.hpp"
#include "ops/node_field/consolidate.hpp"
#include "ops/node_field/mask.hpp"

// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

using namespace ror;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return std::move(r).value();
}

template <class T>
std::string err(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().display();
}

// A registry of n nodes at (i, 0).
CoordsHandle registry(std::size_t n) {
  Coords c = std::move(Coords::create(2)).value();
  std::vector<double> xy;
  for (std::size_t i = 0; i < n; ++i) xy.insert(xy.end(), {double(i), 0.0});
  EXPECT_TRUE(c.add_nodes(xy).ok());
  return CoordsHandle::adopt(std::move(c));
}

SubMeshHandle submesh(const CoordsHandle& c, ElementType t, std::vector<NodeId> conn) {
  return SubMeshHandle::adopt(ok(SubMesh::from_connectivity(c, t, std::move(conn))));
}

SubMeshHandle points(const CoordsHandle& c, std::vector<NodeId> ids) {
  return submesh(c, ElementType::POI1, std::move(ids));
}

// A zone on `support` whose value at row r, component c is f(r, c).
SubNodeFieldHandle zone(const SubMeshHandle& support, ComponentNames names, double (*f)(std::size_t, std::size_t)) {
  SubNodeField z = ok(SubNodeField::from_support(support, std::move(names)));
  const std::size_t nc = z.component_count();
  for (std::size_t r = 0; r < z.node_count(); ++r)
    for (std::size_t c = 0; c < nc; ++c) z.values_mut()[r * nc + c] = f(r, c);
  return SubNodeFieldHandle::adopt(std::move(z));
}

double rc(std::size_t r, std::size_t c) { return 10.0 * double(r) + double(c); }

NodeField field_of(std::vector<SubNodeFieldHandle> zones) {
  NodeField f;
  for (auto& z : zones) EXPECT_TRUE(f.add_sub(z).ok());
  return f;
}

std::vector<double> values_of(const SubNodeFieldHandle& h) {
  auto g = h.read();
  return std::vector<double>(g->values().begin(), g->values().end());
}

bool sealed(const SubMeshHandle& h) { return h.read()->sealed(); }

}  // namespace

TEST(SubNodeField, ConstructionRefusals) {
  auto c = registry(4);
  auto seg = submesh(c, ElementType::SEG2, {0, 1, 1, 2});
  auto poi = points(c, {0, 1, 2});
  struct Case {
    SubMeshHandle support;
    ComponentNames names;
    bool poi1_only;
    const char* message;
  };
  const Case cases[] = {
      {seg, {}, false, "SubNodeField requires at least one component"},
      {seg, {"u", "v", "u"}, true, "duplicate component name: u"},
      {seg, {"u"}, true, "SubNodeField requires a POI1 SubMesh, got SEG2"},
      {poi, {}, true, "SubNodeField requires at least one component"},
  };
  for (const Case& k : cases) {
    auto r = k.poi1_only ? SubNodeField::from_poi1(k.support, k.names) : SubNodeField::from_support(k.support, k.names);
    EXPECT_EQ(err(r), k.message);
  }
  EXPECT_FALSE(sealed(seg));
  EXPECT_FALSE(sealed(poi));
  // T and t are two names.
  EXPECT_TRUE(SubNodeField::from_poi1(poi, {"T", "t"}).ok());
  EXPECT_TRUE(sealed(poi));

  // On a SEG2 sub-mesh: one row per distinct node, on its point view,
  // shared by every zone built there; the sub-mesh itself stays unsealed.
  SubNodeField a = ok(SubNodeField::from_support(seg, {"u"}));
  SubNodeField b = ok(SubNodeField::from_support(seg, {"v"}));
  EXPECT_EQ(a.node_count(), 3u);
  EXPECT_TRUE(same(a.support(), b.support()));
  EXPECT_FALSE(sealed(seg));
  EXPECT_TRUE(sealed(a.support()));
  EXPECT_EQ(a.node_ids(), (std::vector<NodeId>{0, 1, 2}));
}

TEST(SubNodeField, EntryAccessAndLookupRefusals) {
  auto c = registry(5);
  auto empty = ok(SubNodeField::from_poi1(points(c, {}), {"u"}));
  EXPECT_EQ(empty.node_count(), 0u);
  EXPECT_EQ(err(empty.get(0, 0)), "node index 0 ≥ node_count 0");

  auto z = ok(SubNodeField::from_poi1(points(c, {4, 2, 0}), {"u", "v"}));
  EXPECT_EQ(err(z.get(3, 5)), "node index 3 ≥ node_count 3");
  EXPECT_EQ(err(z.get(1, 2)), "component index 2 ≥ component_count 2");
  EXPECT_TRUE(z.set(1, 1, 7.5).ok());
  EXPECT_EQ(ok(z.value(2, "v")), 7.5);
  EXPECT_EQ(err(z.value(1, "u")), "node 1 not in field support");
  EXPECT_EQ(err(z.value(1, "w")), "node 1 not in field support");
  EXPECT_EQ(err(z.value(4, "w")), "unknown component: w");
  EXPECT_EQ(z.index_of(0), std::optional<std::size_t>(2));

  // The copy of the support is a new, unsealed sub-mesh over the same ids.
  SubMesh copy = ok(z.support_submesh());
  EXPECT_FALSE(copy.sealed());
  EXPECT_EQ(std::vector<NodeId>(copy.connectivity().begin(), copy.connectivity().end()),
            (std::vector<NodeId>{4, 2, 0}));
  EXPECT_EQ(ok(z.support_mesh()).subs.size(), 1u);
}

// Regression: on a support listing a node twice, lookups by node id used
// the node's rank among distinct nodes as its row, so they addressed the
// wrong row after the first repetition.
TEST(SubNodeField, RepeatedSupportNodeIsAddressedAtItsFirstRow) {
  auto c = registry(8);
  SubNodeField z = ok(SubNodeField::from_poi1(points(c, {5, 5, 7, 5, 3}), {"u"}));
  for (std::size_t r = 0; r < 5; ++r) EXPECT_TRUE(z.set(r, 0, double(r)).ok());
  EXPECT_EQ(ok(z.value(5, "u")), 0.0);
  EXPECT_EQ(ok(z.value(7, "u")), 2.0);
  EXPECT_EQ(ok(z.value(3, "u")), 4.0);
  EXPECT_TRUE(z.set_value(7, "u", 70.0).ok());
  EXPECT_EQ(ok(z.get(2, 0)), 70.0);
  EXPECT_EQ(ok(z.get(1, 0)), 1.0);
  // The field view and the field lookups agree.
  NodeField f = NodeField::from_sub(std::move(z));
  EXPECT_EQ(ok(f.value(3, "u")), 4.0);
  EXPECT_EQ(f.gather({{{7, "u"}, {3, "u"}}}), (std::vector<double>{70.0, 4.0}));
}

TEST(NodeField, ConstructorsAndDofValues) {
  auto c = registry(6);
  Mesh m;
  ASSERT_TRUE(m.add_sub(submesh(c, ElementType::TRI3, {0, 1, 2})).ok());
  ASSERT_TRUE(m.add_sub(submesh(c, ElementType::TRI3, {1, 3, 2})).ok());
  const ComponentNames names = {"u", "v"};
  NodeField f = ok(NodeField::create(m, names));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.components(), names);
  EXPECT_EQ(err(NodeField::create(Mesh(), names)), "NodeField: mesh has no submesh");
  EXPECT_EQ(err(NodeField::create(m, ComponentNames{})), "SubNodeField requires at least one component");
  EXPECT_EQ(err(NodeField::with(m, std::vector<ComponentNames>{{"a"}})),
            "NodeField: 1 component list(s) supplied for 2 submesh(es)");
  NodeField w = ok(NodeField::with(m, std::vector<ComponentNames>{{"a"}, {"b", "c"}}));
  EXPECT_EQ(w.components(), (ComponentNames{"a", "b", "c"}));

  const std::vector<std::pair<NodeId, std::string>> dofs = {{3, "u_x"}, {1, "u_y"}, {3, "u_y"}};
  NodeField d = ok(NodeField::from_dof_values(c, dofs, std::vector<double>{1, 2, 3}));
  ASSERT_EQ(d.size(), 1u);
  {
    auto g = d.subs[0].read();
    EXPECT_EQ(g->components(), (ComponentNames{"u_x", "u_y"}));
    EXPECT_EQ(g->node_ids(), (std::vector<NodeId>{3, 1}));
  }
  EXPECT_EQ(ok(d.value(1, "u_x")), 0.0);
  EXPECT_EQ(ok(d.value(3, "u_y")), 3.0);
  EXPECT_EQ(err(NodeField::from_dof_values(c, dofs, std::vector<double>{1, 2})), "from_dof_values: 3 dof(s) but 2 value(s)");
  EXPECT_EQ(err(NodeField::from_dof_values(c, {}, {})), "SubNodeField requires at least one component");
  EXPECT_EQ(err(NodeField().coords()), "index 0 out of bounds (len=0)");

  // Zones on another registry are refused and leave the field unchanged.
  auto other = registry(2);
  EXPECT_EQ(f.add_sub(zone(points(other, {0}), {"u"}, rc)).error().display(), "mismatched Coords");
  EXPECT_EQ(f.size(), 2u);
}

TEST(NodeField, LookupsThroughTheView) {
  auto c = registry(6);
  // Zone 0 holds nodes 0..2 with (a, b); zone 1 holds nodes 1..3 with (c, a).
  auto z0 = zone(points(c, {0, 1, 2}), {"a", "b"}, rc);
  auto z1 = zone(points(c, {1, 2, 3}), {"c", "a"}, [](std::size_t r, std::size_t k) { return 100.0 + rc(r, k); });
  NodeField f = field_of({z0, z1, z0});
  {
    NodeFieldView v = f.view();
    EXPECT_EQ(v.components(), (ComponentNames{"a", "b", "c"}));
    EXPECT_EQ(v.value_opt(1, "a"), std::optional<double>(10.0));  // zone 0 first
    EXPECT_EQ(v.value_opt(1, "c"), std::optional<double>(100.0));  // zone 0 lacks c
    EXPECT_EQ(v.value_opt(3, "b"), std::nullopt);

    // Regression: gathering a cell used to take every component from the
    // first zone holding the node, so c read 0.0 at node 1 although zone 1
    // carries it. Each (node, name) now resolves on its own.
    const ComponentNames names = {"a", "c", "b", "x"};
    const ResolvedReads reads = v.resolve_reads(names);
    const std::vector<NodeId> cell = {1, 3, 5};
    std::vector<double> out(cell.size() * names.size(), -1.0);
    v.gather_cell(reads, cell, out);
    std::vector<double> expected;
    for (NodeId n : cell)
      for (std::size_t j = 0; j < names.size(); ++j) {
        EXPECT_EQ(v.value_at_slot(n, j, reads), v.value_opt(n, names[j]));
        expected.push_back(v.value_opt(n, names[j]).value_or(0.0));
      }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out[1], 100.0);
  }
  const std::vector<std::string> vars = {"a", "c"};
  const std::vector<std::uint64_t> keys = {(std::uint64_t{3} << 32) | 0, (std::uint64_t{1} << 32) | 1,
                                           (std::uint64_t{1} << 32) | 7, (std::uint64_t{5} << 32) | 0};
  EXPECT_EQ(f.gather_keys(keys, vars), (std::vector<double>{121.0, 100.0, 0.0, 0.0}));
  EXPECT_EQ(f.gather({{{5, "a"}, {2, "b"}}}), (std::vector<double>{0.0, 21.0}));
  EXPECT_EQ(err(f.values_at(std::vector<NodeId>{0, 5}, "a")), "no subfield defines (node 5, component a)");
  EXPECT_EQ(err(f.value(0, "c")), "no subfield defines (node 0, component c)");
  EXPECT_EQ(f.node_ids(), (std::vector<NodeId>{0, 1, 2, 3}));
}

TEST(NodeField, InPlaceOperations) {
  auto c = registry(4);
  auto p = points(c, {0, 1, 2});
  auto zt = zone(p, {"T"}, rc);
  auto zq = zone(p, {"q"}, rc);
  auto ztq = zone(p, {"T", "q"}, rc);
  // zt is listed twice: an in-place operation changes it once.
  NodeField f = field_of({zt, zq, ztq, zt});
  NodeField shares = field_of({ztq});
  ASSERT_TRUE(f.add_to_component("T", 1.0).ok());
  EXPECT_EQ(values_of(zt), (std::vector<double>{1, 11, 21}));
  EXPECT_EQ(values_of(zq), (std::vector<double>{0, 10, 20}));
  EXPECT_EQ(values_of(ztq), (std::vector<double>{1, 1, 11, 11, 21, 21}));
  EXPECT_EQ(ok(shares.value(1, "T")), 11.0);  // seen through every holder
  ASSERT_TRUE(f.sub_to_component("q", 1.0).ok());
  EXPECT_EQ(values_of(zq), (std::vector<double>{-1, 9, 19}));
  ASSERT_TRUE(f.mul_to_component("T", 2.0).ok());
  ASSERT_TRUE(f.div_to_component("T", 4.0).ok());
  EXPECT_EQ(values_of(zt), (std::vector<double>{0.5, 5.5, 10.5}));

  const auto before = values_of(ztq);
  EXPECT_EQ(f.add_to_component("x", 1.0).error().display(), "no sub-field defines component x");
  EXPECT_EQ(NodeField().add_to_component("T", 1.0).error().display(), "no sub-field defines component T");
  EXPECT_EQ(f.div_to_component("T", -0.0).error().display(), "div_to_component: division by zero");
  EXPECT_EQ(NodeField().div_to_component("x", 0.0).error().display(), "div_to_component: division by zero");
  EXPECT_EQ(values_of(ztq), before);

  // Zone level: the same refusals in the same order.
  auto g = zq.write();
  EXPECT_EQ(g->add_to_component("T", 1.0).error().display(), "unknown component: T");
  EXPECT_EQ(g->div_to_component("T", 0.0).error().display(), "div_to_component: division by zero");
  ASSERT_TRUE(g->div_to_component("q", kNaN).ok());
  for (double x : g->values()) EXPECT_TRUE(std::isnan(x));
}

TEST(NodeField, CombiningFieldsNodeByNode) {
  auto c = registry(6);
  auto p = points(c, {0, 1, 2});
  auto s = points(c, {3, 4});
  auto t = points(c, {5});
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> d(-5, 5);
  auto rnd = [&](const SubMeshHandle& m, ComponentNames names) {
    auto h = zone(m, std::move(names), rc);
    for (double& x : h.write()->values_mut()) x = d(rng);
    return h;
  };
  // Left: (a, b) on p, (u) on s. Right: (b, c) on p, (b) on p again, (w) on t.
  auto l0 = rnd(p, {"a", "b"}), l1 = rnd(s, {"u"});
  auto r0 = rnd(p, {"b", "c"}), r1 = rnd(p, {"b"}), r2 = rnd(t, {"w"});
  NodeField left = field_of({l0, l1}), right = field_of({r0, r1, r2});

  // One zone per support; at each (node, component) the operands' values
  // (the first zone defining the pair: r0's b, not r1's), a missing one
  // counting as 0 for a subtraction.
  NodeField diff = ok(left.merge_field(right, Binary::sub()));
  ASSERT_EQ(diff.size(), 3u);
  const auto L0 = values_of(l0), L1 = values_of(l1), R0 = values_of(r0), R2 = values_of(r2);
  {
    auto z = diff.subs[0].read();
    EXPECT_EQ(z->components(), (ComponentNames{"a", "b", "c"}));
    for (std::size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(z->values()[r * 3 + 0], L0[r * 2 + 0]);
      EXPECT_EQ(z->values()[r * 3 + 1], L0[r * 2 + 1] - R0[r * 2 + 0]);
      // Regression: a component only the right side carries is negated.
      EXPECT_EQ(z->values()[r * 3 + 2], -R0[r * 2 + 1]);
    }
  }
  EXPECT_EQ(values_of(diff.subs[1]), L1);
  std::vector<double> neg2;
  for (double x : R2) neg2.push_back(-x);
  EXPECT_EQ(values_of(diff.subs[2]), neg2);
  for (const auto& h : diff.subs)
    for (const auto& o : left.subs) EXPECT_FALSE(same(h, o));

  // Addition keeps what only the right operand holds.
  NodeField sum = ok(add_fields(left, right));
  EXPECT_EQ(values_of(sum.subs[2]), R2);
  // A field minus itself is zero wherever values are finite.
  NodeField zero = ok(left.merge_field(left, Binary::sub()));
  ASSERT_EQ(zero.size(), 2u);
  for (const auto& h : zero.subs)
    for (double x : values_of(h)) EXPECT_EQ(x, 0.0);

  // Two left zones on one support give one result zone; a zone is the
  // one-zone field it makes, and a product passes the one-sided c through.
  NodeField two = field_of({l0, l0});
  NodeField m = ok(two.merge_field(field_of({r0}), Binary::add()));
  EXPECT_EQ(m.size(), 1u);
  {
    auto g = r0.read();
    NodeField ms = ok(two.merge_subfield(*g, Binary::mul()));
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(values_of(ms.subs[0])[1], L0[1] * R0[0]);
    EXPECT_EQ(values_of(ms.subs[0])[2], R0[1]);
  }
  EXPECT_EQ(values_of(ok(NodeField().merge_subfield(*r0.read(), Binary::add())).subs[0]), R0);

  // Supports that share a node: the node holds a(n) + b(n) in both result zones.
  auto q = points(c, {2, 3});
  auto x0 = rnd(p, {"a"}), y0 = rnd(q, {"a"});
  NodeField both = ok(field_of({x0}).merge_field(field_of({y0}), Binary::add()));
  ASSERT_EQ(both.size(), 2u);
  const double at2 = values_of(x0)[2] + values_of(y0)[0];
  EXPECT_EQ(values_of(both.subs[0])[2], at2);
  EXPECT_EQ(values_of(both.subs[1])[0], at2);
  EXPECT_EQ(values_of(both.subs[1])[1], values_of(y0)[1]);
  EXPECT_TRUE(both.check().ok());
  EXPECT_EQ(ok(both.sum("a")), values_of(x0)[0] + values_of(x0)[1] + at2 + values_of(y0)[1]);

  // Products against naive loops.
  double dot_ref = 0.0;
  for (std::size_t r = 0; r < 3; ++r) dot_ref += 0.0 + L0[r * 2 + 1] * R0[r * 2 + 0];
  EXPECT_NEAR(ok(left.dot_field(right)), dot_ref, 1e-12);
  NodeField ps = ok(left.pscal_field(right));
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps.subs[0].read()->components(), (ComponentNames{"psca"}));
  EXPECT_EQ(values_of(ps.subs[0])[2], 0.0 + L0[5] * R0[4]);
  EXPECT_EQ(ok(field_of({l1}).dot_field(field_of({r2}))), 0.0);
  // No node in common: refused rather than an empty field.
  EXPECT_EQ(err(field_of({l1}).pscal_field(field_of({r2}))),
            "psca: y holds none of the nodes of x (x: zone 0 of 2 node(s) [u]; y: zone 0 of 1 node(s) [w])");

  // Zone-level refusals across supports.
  EXPECT_EQ(err(l0.read()->merge_components(*l1.read(), Binary::add())),
            "merge_components: operands are not on the same support");
  EXPECT_EQ(err(l0.read()->dot(*l1.read())), "dot: operands are not on the same support");
  EXPECT_EQ(err(l0.read()->pscal(*l1.read())), "pscal: operands are not on the same support");

  // combine_scalar keeps the zone value first.
  NodeField shifted = ok(left.combine_scalar(Binary::sub(), 1.0));
  EXPECT_EQ(values_of(shifted.subs[1])[0], L1[0] - 1.0);
}

TEST(NodeField, ReductionsFiltersAndRenames) {
  auto c = registry(4);
  auto p = points(c, {0, 1, 2});
  auto q = points(c, {2, 3});
  auto zu = zone(p, {"u"}, rc), zuv = zone(q, {"u", "v"}, rc), zw = zone(p, {"w"}, rc);
  NodeField f = field_of({zu, zuv, zw});
  // Node 2 lies in both u zones and counts twice.
  EXPECT_EQ(ok(f.sum("u")), (0 + 10 + 20) + (0 + 10));
  EXPECT_EQ(err(f.sum("x")), "sum: no sub-field defines component x");
  double sq = 0.0;
  for (const auto& h : f.subs)
    for (double x : values_of(h)) sq += x * x;
  EXPECT_EQ(f.xtx(), sq);
  EXPECT_EQ(NodeField().xtx(), 0.0);
  // Regression: a component named twice was counted twice.
  const ComponentNames uu = {"u", "u"}, vu = {"v", "x", "u", "v"};
  EXPECT_EQ(ok(zuv.read()->xtx_components(uu)), 0.0 + 10.0 * 10.0);
  EXPECT_EQ(ok(zuv.read()->xtx_components(vu)), zuv.read()->xtx());
  EXPECT_EQ(err(zuv.read()->xtx_components(ComponentNames{"x"})), "xtx_components: none of [\"x\"] present in this sub-field");
  EXPECT_EQ(err(f.xtx_components(ComponentNames{"x", "y"})), "xtx_components: no zone defines any of [\"x\", \"y\"]");

  NodeField only_u = ok(f.filter_components(ComponentNames{"u"}));
  ASSERT_EQ(only_u.size(), 2u);
  EXPECT_TRUE(same(only_u.subs[0], zu));
  EXPECT_FALSE(same(only_u.subs[1], zuv));
  EXPECT_EQ(only_u.subs[1].read()->components(), ComponentNames{"u"});
  EXPECT_EQ(err(f.filter_components(ComponentNames{"x"})), "filter_components: no zone carries any of [\"x\"]");
  EXPECT_EQ(err(zuv.read()->select_components(ComponentNames{"w"})),
            "select_components: this sub-field carries none of [\"w\"]");
  EXPECT_EQ(ok(zuv.read()->select_components(ComponentNames{"v", "u", "w"})).components(), (ComponentNames{"u", "v"}));

  NodeField renamed = ok(f.rename_component("u", "T"));
  EXPECT_TRUE(same(renamed.subs[2], zw));
  EXPECT_EQ(renamed.subs[1].read()->components(), (ComponentNames{"T", "v"}));
  EXPECT_EQ(err(f.rename_component("x", "y")), "rename_component: no zone carries component `x`");
  EXPECT_EQ(err(f.rename_component("u", "v")), "rename_component: target `v` already names another component");

  // Folds: zones without the component are passed over.
  EXPECT_EQ(ok(fold_subs(f, std::string("u"), "max", fold_max)), 20.0);
  EXPECT_EQ(ok(fold_subs(f, std::nullopt, "min", fold_min)), 0.0);
  EXPECT_EQ(err(fold_subs(f, std::string("x"), "max", fold_max)), "max: no sub-field defines component x");
  EXPECT_EQ(err(fold_subs(NodeField(), std::nullopt, "min", fold_min)), "min: the field holds no value");
  EXPECT_EQ(err(zu.read()->fold_component(std::string("v"), "max", fold_max)), "unknown component: v");
  // An empty zone carrying the component fails the whole fold; without a
  // component it is passed over.
  auto empty = zone(points(c, {}), {"u"}, rc);
  NodeField with_empty = field_of({empty, zu});
  EXPECT_EQ(err(fold_subs(with_empty, std::string("u"), "max", fold_max)), "max: no value for component u (empty support)");
  EXPECT_EQ(ok(fold_subs(with_empty, std::nullopt, "max", fold_max)), 20.0);
}

TEST(NodeField, MasksKeepTheStructure) {
  auto c = registry(4);
  auto p = points(c, {0, 1, 2});
  auto a = zone(p, {"x", "y", "z"}, [](std::size_t r, std::size_t k) { return double(r + k); });
  auto b = zone(points(c, {3}), {"x"}, [](std::size_t, std::size_t) { return kNaN; });
  NodeField f = field_of({a, b});
  const Band band = ok(Band::create(1.0, std::nullopt, 2.0, std::nullopt));
  struct Case {
    std::optional<ComponentNames> components;
    std::vector<double> a, b;
  };
  const Case cases[] = {
      {std::nullopt, {0, 1, 1, 1, 1, 0, 1, 0, 0}, {0}},
      {ComponentNames{"y"}, {1, 1, 1, 1, 1, 1, 1, 0, 1}, {1}},  // b lacks y: all 1.0
      {ComponentNames{}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {1}},
  };
  const auto before = values_of(a);
  for (const Case& k : cases) {
    NodeField m = ok(mask(f, band, k.components));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(same(m.subs[0].read()->support(), a.read()->support()));
    EXPECT_EQ(m.subs[0].read()->components(), a.read()->components());
    EXPECT_EQ(values_of(m.subs[0]), k.a);
    EXPECT_EQ(values_of(m.subs[1]), k.b);
  }
  EXPECT_EQ(values_of(a), before);
}

TEST(NodeField, ConsolidationAndCoherence) {
  auto c = registry(6);
  auto A = points(c, {0, 1, 2});
  auto B = points(c, {2, 3});
  auto u = zone(A, {"u"}, rc);
  auto v = zone(A, {"v"}, rc);
  auto uv = zone(A, {"u", "v"}, [](std::size_t r, std::size_t k) { return k == 0 ? rc(r, 0) : 5.0; });
  auto vw = zone(A, {"v", "w"}, [](std::size_t r, std::size_t k) { return k == 0 ? 5.0 : 7.0; });
  auto on_b = zone(B, {"u"}, [](std::size_t r, std::size_t) { return r == 0 ? 20.0 : 1.0; });

  EXPECT_EQ(ok(consolidate(NodeField())).size(), 0u);
  NodeField one = ok(consolidate(field_of({u})));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(same(one.subs[0], u));

  // (uv), (B), (vw): the A zones fuse in the first group's place.
  NodeField fused = ok(consolidate(field_of({uv, on_b, vw})));
  ASSERT_EQ(fused.size(), 2u);
  EXPECT_TRUE(same(fused.subs[1], on_b));
  {
    auto g = fused.subs[0].read();
    EXPECT_EQ(g->components(), (ComponentNames{"u", "v", "w"}));
    EXPECT_TRUE(same(g->support(), A));
    EXPECT_EQ(std::vector<double>(g->values().begin(), g->values().end()),
              (std::vector<double>{0, 5, 7, 10, 5, 7, 20, 5, 7}));
  }
  // Two zones on one support disagreeing at a node.
  auto u2 = zone(A, {"u"}, [](std::size_t r, std::size_t) { return r == 1 ? 11.5 : 10.0 * double(r); });
  EXPECT_EQ(err(consolidate(field_of({u, u2}))), "incoherent NodeField on shared support: node 1, component u: 10 ≠ 11.5");
  // Zones on two supports must agree at the nodes they share (node 2).
  auto u_bad = zone(B, {"u"}, [](std::size_t, std::size_t) { return -1.0; });
  EXPECT_EQ(err(consolidate(field_of({u, u_bad}))), "incoherent NodeField: node 2, component u: 20 ≠ -1");
  EXPECT_EQ(field_of({u, u_bad}).check().error().display(), "incoherent NodeField: node 2, component u: 20 ≠ -1");
  EXPECT_TRUE(field_of({u, on_b}).check().ok());
  EXPECT_EQ(values_of(u), (std::vector<double>{0, 10, 20}));

  // Regression: a zone listed twice was fused with itself, so a NaN made
  // consolidation and check report it incoherent with itself.
  auto with_nan = zone(A, {"u"}, [](std::size_t r, std::size_t) { return r == 1 ? kNaN : 1.0; });
  NodeField twice = field_of({with_nan, with_nan});
  EXPECT_TRUE(twice.check().ok());
  NodeField once = ok(consolidate(twice));
  ASSERT_EQ(once.size(), 1u);
  EXPECT_TRUE(same(once.subs[0], with_nan));
  // NaN in two distinct zones on one support still disagrees.
  auto other_nan = zone(A, {"u"}, [](std::size_t r, std::size_t) { return r == 1 ? kNaN : 1.0; });
  EXPECT_EQ(err(consolidate(field_of({with_nan, other_nan}))),
            "incoherent NodeField on shared support: node 1, component u: NaN ≠ NaN");

  // Subsets and unions consolidate.
  NodeField two_of_one = ok(field_of({u, on_b}).subset(std::vector<std::size_t>{1, 1}));
  ASSERT_EQ(two_of_one.size(), 1u);
  EXPECT_EQ(err(field_of({u, on_b}).subset(std::vector<std::size_t>{5})), "index 5 out of bounds (len=2)");
  NodeField a = field_of({u, on_b});
  NodeField aa = ok(NodeField::merge(a, a));
  ASSERT_EQ(aa.size(), 2u);
  EXPECT_TRUE(same(aa.subs[0], u) && same(aa.subs[1], on_b));
  NodeField xx = ok(NodeField::union_subs(u, u));
  ASSERT_EQ(xx.size(), 1u);
  EXPECT_TRUE(same(xx.subs[0], u));
  EXPECT_EQ(err(NodeField::union_sub(field_of({u}), u_bad)), "incoherent NodeField: node 2, component u: 20 ≠ -1");
  EXPECT_EQ(ok(NodeField::union_sub_first(v, field_of({u}))).subs[0].read()->components(), (ComponentNames{"v", "u"}));
}

TEST(NodeField, TextForms) {
  auto c = registry(5);
  auto z = zone(points(c, {3, 1, 4, 0}), {"u_x", "u_y"}, [](std::size_t r, std::size_t k) { return r == 0 && k == 0 ? 1.0 : 0.25; });
  EXPECT_EQ(z.read()->display(), "SubNodeField: 4 node(s), 2 component(s) [u_x, u_y]");
  const std::string support = z.read()->support().display();
  EXPECT_EQ(z.read()->debug(false),
            "SubNodeField { support: " + support + ", node_count: 4, components: [\"u_x\", \"u_y\"] }");
  EXPECT_EQ(z.read()->dump(DumpOptions{2, 2, 12}),
            "SubNodeField: 4 node(s), 2 component(s) [u_x, u_y]\n  support: " + support +
                "\n"
                "node   u_x   u_y\n"
                "   3  1.00  0.25\n"
                "   1  0.25  0.25\n"
                "   ⋮     ⋮     ⋮\n"
                "… (2 ligne(s) de plus)\n");

  auto id = [](const SubNodeFieldHandle& h) {
    std::string d = h.display();  // "<SubNodeField #abc>"
    return d.substr(d.find('#'), d.size() - d.find('#') - 1);
  };
  EXPECT_EQ(NodeField().display(), "NodeField: 0 subfield(s)");
  NodeField two = field_of({z, z});
  EXPECT_EQ(two.display(), "NodeField: 2 subfield(s) [" + id(z) + ", " + id(z) + "]");
  NodeField four = field_of({z, z, z, z});
  EXPECT_EQ(four.display(), "NodeField: 4 subfield(s) [" + id(z) + ", " + id(z) + ", " + id(z) + ", … +1]");
  EXPECT_EQ(NodeField::from_sub(z.read()->clone()).debug(false).rfind("NodeField { count: 1, items: {<SubNodeField #", 0), 0u);
  const std::string dump = field_of({z}).dump(DumpOptions{1, 1, 1});
  EXPECT_EQ(dump, "NodeField: 1 subfield(s) [" + id(z) + "]\n── [0] " + z.display() +
                      " ──\n"
                      "  SubNodeField: 4 node(s), 2 component(s) [u_x, u_y]\n"
                      "    support: " + support +
                      "\n"
                      "  node  u_x  …\n"
                      "     3  1.0  …\n"
                      "     ⋮    ⋮  ⋮\n"
                      "  … (3 ligne(s) de plus)\n"
                      "  … (1 colonne(s) de plus)\n");
}

}  // namespace ROR_UNITY_ID
}  // namespace
