// Sub-meshes for what Python cannot reach: ids that are not live nodes,
// dense node renumbering, the node index and the point view's cache, and
// the front-relaxation option table that later bindings parse with.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "containers/mesh.hpp"
#include "containers/mesh/node_index.hpp"
#include "mesher/common/front_relax.hpp"
#include "ops/mesh/generate/point_mesh.hpp"

using namespace ror;

namespace {

// A registry with n nodes at (i, 0), each still holding its creation
// count; the nodes listed as dead are released and collected.
CoordsHandle live_registry(std::size_t n, std::vector<NodeId> dead = {}) {
  Coords c = std::move(Coords::create(2)).value();
  std::vector<double> values;
  for (std::size_t i = 0; i < n; ++i) values.insert(values.end(), {double(i), 0.0});
  EXPECT_TRUE(c.add_nodes(values).ok());
  if (!dead.empty()) {
    EXPECT_TRUE(c.decref_all(dead).ok());
    EXPECT_EQ(c.gc(), dead.size());
  }
  return CoordsHandle::adopt(std::move(c));
}

std::vector<std::uint32_t> counts(const CoordsHandle& h) {
  auto g = h.read();
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < g->capacity(); ++i) out.push_back(g->is_live(NodeId(i)) ? g->refcount(NodeId(i)) : 0);
  return out;
}

SubMesh tri(const CoordsHandle& c, std::vector<NodeId> conn) {
  auto r = SubMesh::from_connectivity(c, ElementType::TRI3, std::move(conn));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return std::move(r).value();
}

}  // namespace

TEST(SubMesh, CreationCountsEveryEntryAndDestructionGivesThemBack) {
  auto c = live_registry(4);
  {
    SubMesh s = tri(c, {0, 1, 2, 2, 1, 3});
    EXPECT_EQ(counts(c), (std::vector<std::uint32_t>{2, 3, 3, 2}));
    EXPECT_EQ(s.cell_count(), 2u);
  }
  EXPECT_EQ(counts(c), (std::vector<std::uint32_t>{1, 1, 1, 1}));
}

TEST(SubMesh, CreationFailuresChangeNoCount) {
  auto c = live_registry(5, {4});
  struct Case {
    std::vector<NodeId> conn;
    std::string message;
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 0, 1, 2}, "from_connectivity(TRI3): 7 node(s) is not a multiple of 3"},
      {{0, 1, 2, 2, 1, 4}, "node 4 not found or collected"},
      {{0, 1, 99}, "node 99 not found or collected"},
  };
  for (const auto& k : cases) {
    auto r = SubMesh::from_connectivity(c, ElementType::TRI3, k.conn);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), k.message);
    EXPECT_EQ(counts(c), (std::vector<std::uint32_t>{1, 1, 1, 1, 0}));
  }
  EXPECT_TRUE(SubMesh::from_connectivity(c, ElementType::TRI3, {}).ok());
  EXPECT_EQ(SubMesh::poi1_from_node_ids(c, {}).value().cell_count(), 0u);
  auto none = SubMesh::poi1_from_nodes({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(), "poi1_from_nodes: nodes must not be empty");
}

TEST(SubMesh, AddCellNamesTheFirstDeadNodeAndCountsNothing) {
  auto c = live_registry(6, {4});
  SubMesh s = tri(c, {0, 1, 2});
  const auto before = counts(c);
  struct Case {
    std::vector<NodeId> ids;
    NodeId reported;
  };
  for (const Case& k : {Case{{0, 1, 99}, 99}, Case{{4, 1, 99}, 4}, Case{{0, 4, 4}, 4}}) {
    auto r = s.add_cell(k.ids);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "node " + std::to_string(k.reported) + " not found or collected");
    EXPECT_EQ(counts(c), before);
    EXPECT_EQ(s.cell_count(), 1u);
  }
  EXPECT_EQ(s.add_cell(std::vector<NodeId>{3, 5, 5}).value(), 1u);
}

TEST(SubMesh, RemapMovesOneCountPerReplacedEntry) {
  auto c = live_registry(4);
  SubMesh s = tri(c, {0, 1, 2, 2, 1, 3});
  const NodeIndex* index = &s.node_index();
  std::vector<NodeId> identity{0, 1, 2, 3};
  EXPECT_EQ(s.remap_nodes_dense(identity).value(), 0u);
  EXPECT_EQ(&s.node_index(), index);  // no replacement keeps the caches

  std::vector<NodeId> map{0, 1, 2, 1};
  EXPECT_EQ(s.remap_nodes_dense(map).value(), 1u);
  EXPECT_EQ(std::vector<NodeId>(s.connectivity().begin(), s.connectivity().end()),
            (std::vector<NodeId>{0, 1, 2, 2, 1, 1}));
  EXPECT_EQ(counts(c), (std::vector<std::uint32_t>{2, 4, 3, 1}));
  EXPECT_EQ(s.node_index().size(), 3u);  // rebuilt for the new connectivity
}

TEST(SubMesh, RemapRefusalsChangeNothing) {
  auto c = live_registry(5, {4});
  SubMesh s = tri(c, {0, 1, 2, 2, 1, 3});
  const auto before = counts(c);
  struct Case {
    std::vector<NodeId> map;
    std::string message;
  };
  // A table shorter than the registry would be read out of bounds by an
  // entry with a larger id; it is refused whole, before any check of
  // targets.
  const Case cases[] = {
      {{0, 1, 2, 1}, "remap_nodes: the map has 4 entries but the Coords has 5 node slots — it must cover every node id"},
      {{}, "remap_nodes: the map has 0 entries but the Coords has 5 node slots — it must cover every node id"},
      {{0, 3, 2, 4, 4}, "remap_nodes: node 4 is not found or collected"},
      {{0, 1, 2, 7, 4}, "remap_nodes: node 7 is not found or collected"},
  };
  for (const auto& k : cases) {
    auto r = s.remap_nodes_dense(k.map);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), k.message);
    EXPECT_EQ(counts(c), before);
    EXPECT_EQ(std::vector<NodeId>(s.connectivity().begin(), s.connectivity().end()),
              (std::vector<NodeId>{0, 1, 2, 2, 1, 3}));
  }
}

TEST(SubMesh, SealRefusesEditsButNotColourOrCopies) {
  auto c = live_registry(4);
  auto h = seal(SubMeshHandle::adopt(tri(c, {0, 1, 2})));
  auto g = h.write();
  EXPECT_TRUE(g->sealed());
  const Error sealed = Error::sealed();
  EXPECT_EQ(g->add_cell(std::vector<NodeId>{0, 1, 3}).error().display(), sealed.display());
  EXPECT_EQ(g->remap_nodes_dense(std::vector<NodeId>{0, 1, 2, 3}).error().kind(), ErrorKind::Sealed);
  g->set_face_color({1, 2, 3});
  auto copy = g->duplicate().value();
  EXPECT_FALSE(copy.sealed());
  EXPECT_EQ(copy.face_color(), (RgbColor{1, 2, 3}));
  EXPECT_EQ(counts(c), (std::vector<std::uint32_t>{3, 3, 3, 1}));
}

TEST(SubMesh, NodeIndexGivesFirstAppearance) {
  auto c = live_registry(8);
  SubMesh s = tri(c, {0, 1, 2, 2, 1, 3});
  const NodeIndex& idx = s.node_index();
  for (NodeId i = 0; i < 4; ++i) EXPECT_EQ(idx.at(i), i);
  auto p = SubMesh::poi1_from_node_ids(c, std::vector<NodeId>{5, 5, 7}).value();
  EXPECT_EQ(p.node_index().size(), 2u);
  EXPECT_EQ(p.node_index().at(5), 0u);
  EXPECT_EQ(p.node_index().at(7), 1u);
}

TEST(SubMesh, PointViewIsSharedUntilTheConnectivityChanges) {
  auto c = live_registry(5);
  SubMesh s = tri(c, {0, 1, 2, 2, 1, 3});
  auto v1 = s.to_poi1().value();
  auto v2 = s.to_poi1().value();
  EXPECT_TRUE(same(v1, v2));
  EXPECT_TRUE(v1.read()->sealed());
  EXPECT_EQ(std::vector<NodeId>(v1.read()->connectivity().begin(), v1.read()->connectivity().end()),
            (std::vector<NodeId>{0, 1, 2, 3}));
  EXPECT_EQ(counts(c), (std::vector<std::uint32_t>{3, 4, 4, 3, 1}));
  ASSERT_TRUE(s.add_cell(std::vector<NodeId>{3, 4, 0}).ok());
  auto v3 = s.to_poi1().value();
  EXPECT_FALSE(same(v1, v3));
  v1 = v3;
  v2 = v3;  // the old view goes with its last handle, and its counts with it
  EXPECT_EQ(counts(c), (std::vector<std::uint32_t>{4, 4, 4, 4, 3}));
}

// The digest tells connectivities apart (order and every chunk of ids
// count), and the kept digest follows new cells and renumbered nodes.
TEST(SubMesh, ConnectivityDigestTellsConnectivitiesApartAndFollowsEdits) {
  auto c = live_registry(6);
  auto digest = [&](std::vector<NodeId> conn) { return tri(c, std::move(conn)).connectivity_digest(); };
  EXPECT_EQ(digest({0, 1, 2, 2, 1, 3}), digest({0, 1, 2, 2, 1, 3}));
  EXPECT_NE(digest({0, 1, 2, 2, 1, 3}), digest({0, 1, 2, 2, 3, 1}));
  EXPECT_NE(digest({0, 1, 2}), digest({0, 1, 2, 0, 1, 2}));
  // Past one parallel chunk of ids: a change in the second chunk shows.
  std::vector<NodeId> many;
  for (std::size_t k = 0; k < 30000; ++k) many.insert(many.end(), {NodeId(k % 4), NodeId(4), NodeId(5)});
  std::vector<NodeId> other = many;
  std::swap(other[80000], other[80001]);
  EXPECT_NE(digest(many), digest(other));

  SubMesh s = tri(c, {0, 1, 2});
  const std::uint64_t before = s.connectivity_digest();
  ASSERT_TRUE(s.add_cell(std::vector<NodeId>{2, 1, 3}).ok());
  EXPECT_NE(s.connectivity_digest(), before);
  EXPECT_EQ(s.connectivity_digest(), digest({0, 1, 2, 2, 1, 3}));
  ASSERT_EQ(s.remap_nodes_dense(std::vector<NodeId>{0, 1, 2, 5, 4, 5}).value(), 1u);
  EXPECT_EQ(s.connectivity_digest(), digest({0, 1, 2, 2, 1, 5}));
  auto h = seal(SubMeshHandle::adopt(std::move(s)));
  EXPECT_EQ(h.read()->connectivity_digest(), h.read()->duplicate().value().connectivity_digest());
}

// A sub-mesh whose entry names a collected node (a load skips its count):
// the readers that meet it fail naming the node and keep no count, and the
// cell's dump shows the failure in place of its table.
TEST(Cell, DeadNodeFailsReadersAndShowsInTheDump) {
  auto c = live_registry(5, {4});
  auto sub = SubMesh::restore(c, ElementType::TRI3, {0, 1, 2, 0, 1, 4}, kDefaultFaceColor, false);
  auto h = SubMeshHandle::adopt(std::move(sub).value());
  const auto before = counts(c);
  Mesh m = Mesh::of(h);
  const std::string dead = "node 4 not found or collected";

  Cell cell = Cell::create(h, 1).value();
  EXPECT_EQ(cell.nodes().error().display(), dead);
  EXPECT_EQ(cell.dump(DumpOptions{}), "Cell<TRI3> #1\n<" + dead + ">");
  EXPECT_EQ(m.node(0, 1, 2).error().display(), dead);
  EXPECT_EQ(m.nearest_node(std::vector<double>{0.0, 0.0}).error().display(), dead);
  EXPECT_EQ(counts(c), before);

  EXPECT_EQ(Cell::create(h, 2).error().display(), "cell index 2 out of range (cell_count=2)");
  EXPECT_EQ(Cell::create(h, 0).value().nodes().value().size(), 3u);
  EXPECT_EQ(counts(c), before);
}

// Readers racing for a point view that is not built yet all receive the
// one that was stored; the candidates of the losers go, with their counts.
TEST(SubMesh, RacingPointViewsAgreeAndLeaveNoCount) {
  auto c = live_registry(4);
  for (int round = 0; round < 20; ++round) {
    auto h = SubMeshHandle::adopt(tri(c, {0, 1, 2, 2, 1, 3}));
    std::vector<SubMeshHandle> views(8, h);
    {
      std::vector<std::thread> threads;
      for (auto& v : views)
        threads.emplace_back([&h, &v] { v = h.read()->to_poi1().value(); });
      for (auto& t : threads) t.join();
    }
    for (const auto& v : views) EXPECT_TRUE(same(v, views.front()));
    EXPECT_EQ(counts(c), (std::vector<std::uint32_t>{3, 4, 4, 3}));
  }
  EXPECT_EQ(counts(c), (std::vector<std::uint32_t>{1, 1, 1, 1}));
}

TEST(Mesh, ToPoi1SharesTheCachedViews) {
  auto c = live_registry(4);
  Mesh m = Mesh::from_submesh(tri(c, {0, 1, 2, 2, 1, 3}));
  auto a = ops::mesh::to_poi1(m).value();
  auto b = ops::mesh::to_poi1(m).value();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(same(a.subs[0], b.subs[0]));
}

TEST(Mesh, DebugFormOfTwoParts) {
  auto c = live_registry(4);
  Mesh m = Mesh::from_submesh(tri(c, {0, 1, 2, 2, 1, 3}));
  ASSERT_TRUE(m.add_sub(SubMeshHandle::adopt(tri(c, {1, 2, 3}))).ok());
  const std::string d = m.debug(false);
  EXPECT_EQ(d.rfind("Mesh { count: 2, summary: 3 cell(s) total, items: {" + m.subs[0].display() + ": SubMesh {", 0),
            0u);
  EXPECT_NE(m.debug(true), d);
}

TEST(FrontRelax, NamesAndAlias) {
  EXPECT_EQ(parse_option(kFrontRelaxOption, " Free "), std::optional<std::size_t>(0));
  EXPECT_EQ(parse_option(kFrontRelaxOption, "ALONG"), std::optional<std::size_t>(1));
  EXPECT_EQ(parse_option(kFrontRelaxOption, "none"), std::optional<std::size_t>(2));
  EXPECT_EQ(parse_option(kFrontRelaxOption, "Off"), std::optional<std::size_t>(2));
  EXPECT_EQ(unknown_option_message(kFrontRelaxOption, " loose "),
            "unknown front relaxation 'loose' (expected free|along|none)");
}
