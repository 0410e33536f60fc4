// The node registry and counted nodes, for what Python cannot reach: bulk
// count changes (the parallel liveness check, decref_all's undo,
// saturation), add_nodes, restoring a registry from its fields, and Node
// values whose slot is gone.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "containers/coords.hpp"

using namespace ror;

namespace ror {
struct CoordsTestAccess {
  static void set_count(Coords& c, NodeId id, std::uint32_t n) { c.refcounts_[id] = n; }
};
}  // namespace ror

namespace {

// A registry of dim 2 with n nodes at (i, 0); every creation count is
// still held by the caller.
Coords registry(std::size_t n) {
  Coords c = std::move(Coords::create(2)).value();
  std::vector<double> values;
  for (std::size_t i = 0; i < n; ++i) values.insert(values.end(), {double(i), 0.0});
  EXPECT_TRUE(c.add_nodes(values).ok());
  return c;
}

std::vector<std::uint32_t> counts(const Coords& c) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < c.capacity(); ++i) out.push_back(c.refcount(static_cast<NodeId>(i)));
  return out;
}

}  // namespace

TEST(CoordsCounts, DecrefAllUndoesItsOwnDecrementsOnZero) {
  Coords c = registry(3);  // counts 1, 1, 1
  ASSERT_TRUE(c.incref_all(std::vector<NodeId>{1, 1}).ok());
  const auto before = counts(c);  // 1, 3, 1
  const std::vector<NodeId> ids{0, 1, 0};
  Status s = c.decref_all(ids);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(), "decref_all: refcount already zero for node 0");
  EXPECT_EQ(counts(c), before);
  // The same call without the repeat succeeds and decrements once each.
  ASSERT_TRUE(c.decref_all(std::vector<NodeId>{0, 1}).ok());
  EXPECT_EQ(counts(c), (std::vector<std::uint32_t>{0, 2, 1}));
}

TEST(CoordsCounts, BulkChangesRefuseDeadAndUnknownIdsWithoutChange) {
  Coords c = registry(4);
  ASSERT_TRUE(c.decref_all(std::vector<NodeId>{2}).ok());
  ASSERT_EQ(c.gc(), 1u);  // node 2 is dead
  const auto before = counts(c);
  struct Case {
    std::vector<NodeId> ids;
    NodeId bad;
  } cases[] = {{{0, 2, 1}, 2}, {{0, 1, 4}, 4}, {{4000000000u}, 4000000000u}};
  for (const auto& k : cases) {
    for (bool inc : {true, false}) {
      Status s = inc ? c.incref_all(k.ids) : c.decref_all(k.ids);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().display(), "node " + std::to_string(k.bad) + " not found or collected");
      EXPECT_EQ(counts(c), before);
    }
  }
  EXPECT_TRUE(c.incref_all({}).ok());
  EXPECT_TRUE(c.decref_all({}).ok());
}

// Long id lists are checked on the worker pool; a bad id anywhere (first,
// inside, last piece) is found and nothing changes.
TEST(CoordsCounts, ParallelLivenessCheckFindsABadIdAnywhere) {
  Coords c = registry(1000);
  ASSERT_TRUE(c.decref_all(std::vector<NodeId>{7}).ok());
  ASSERT_EQ(c.gc(), 1u);
  std::vector<NodeId> ids(200000);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<NodeId>((i * 37) % 1000 == 7 ? 8 : (i * 37) % 1000);
  ASSERT_TRUE(c.incref_all(ids).ok());
  ASSERT_TRUE(c.decref_all(ids).ok());
  const auto before = counts(c);
  for (std::size_t pos : {std::size_t{0}, std::size_t{255}, std::size_t{256}, ids.size() / 2, ids.size() - 1}) {
    auto bad = ids;
    bad[pos] = 7;
    Status s = c.incref_all(bad);
    ASSERT_FALSE(s.ok()) << pos;
    EXPECT_EQ(s.error().display(), "node 7 not found or collected");
    EXPECT_EQ(counts(c), before);
  }
  // Several bad ids: one of them is named.
  auto bad = ids;
  bad[10] = 5000;
  bad[150000] = 7;
  Status s = c.decref_all(bad);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().display() == "node 5000 not found or collected" ||
              s.error().display() == "node 7 not found or collected")
      << s.error().display();
  EXPECT_EQ(counts(c), before);
}

TEST(CoordsCounts, IncrementsSaturateAndADecrementLeavesTheMaximum) {
  Coords c = registry(2);
  CoordsTestAccess::set_count(c, 0, Coords::kMaxCount - 2);
  ASSERT_TRUE(c.incref_all(std::vector<NodeId>{0, 1, 0, 0, 0}).ok());
  EXPECT_EQ(c.refcount(0), Coords::kMaxCount);
  EXPECT_EQ(c.refcount(1), 2u);
  EXPECT_TRUE(c.try_incref(0));
  EXPECT_EQ(c.refcount(0), Coords::kMaxCount);
  ASSERT_TRUE(c.decref_all(std::vector<NodeId>{0}).ok());
  EXPECT_EQ(c.refcount(0), Coords::kMaxCount - 1);
  // The undo of a failed decref_all gives back exactly what it took.
  ASSERT_TRUE(c.incref_all(std::vector<NodeId>{0}).ok());
  EXPECT_FALSE(c.decref_all(std::vector<NodeId>{0, 1, 1, 1}).ok());
  EXPECT_EQ(c.refcount(0), Coords::kMaxCount);
  EXPECT_EQ(c.refcount(1), 2u);
}

TEST(CoordsCounts, NodeCopyOnASaturatedCount) {
  auto h = CoordsHandle::adopt(registry(1));
  CoordsTestAccess::set_count(h.unlocked(), 0, Coords::kMaxCount);
  Node n = Node::adopt(h, 0);
  {
    Node copy = n;
    EXPECT_EQ(h.read()->refcount(0), Coords::kMaxCount);
    Node again = std::move(Node::acquire(h, 0)).value();
    EXPECT_EQ(h.read()->refcount(0), Coords::kMaxCount);
  }
  // Each release takes one off, saturated or not.
  EXPECT_EQ(h.read()->refcount(0), Coords::kMaxCount - 2);
}

TEST(CoordsCounts, LenientSingleChanges) {
  Coords c = registry(2);
  c.release(0);
  c.release(0);  // already 0: nothing
  EXPECT_EQ(c.refcount(0), 0u);
  c.release(99);  // unknown: nothing
  EXPECT_EQ(c.gc(), 1u);
  EXPECT_FALSE(c.try_incref(0));
  EXPECT_FALSE(c.try_incref(99));
  EXPECT_TRUE(c.try_incref(1));
  EXPECT_EQ(c.refcount(1), 2u);
  c.release_all(std::vector<NodeId>{1, 1, 1, 0});
  EXPECT_EQ(c.refcount(1), 0u);
  EXPECT_EQ(c.iter_live(), std::vector<NodeId>{1});
}

TEST(CoordsNodes, AddNodes) {
  Coords c = std::move(Coords::create(2)).value();
  ASSERT_TRUE(c.add_nodes(std::vector<double>{0, 0}).ok());
  ASSERT_TRUE(c.set_permutation({0}).ok());

  auto bad = c.add_nodes(std::vector<double>(7, 1.0));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "add_nodes: buffer of 7 values is not a multiple of dim = 2");
  EXPECT_EQ(c.capacity(), 1u);

  auto empty = c.add_nodes({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (std::pair<NodeId, NodeId>{1, 1}));
  EXPECT_EQ(c.capacity(), 1u);

  c.add_config("second");
  auto range = c.add_nodes(std::vector<double>{1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(*range, (std::pair<NodeId, NodeId>{1, 4}));
  EXPECT_EQ(c.refcount(1), 1u);
  EXPECT_EQ(c.refcount(3), 1u);
  EXPECT_EQ(*c.permutation(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  for (std::size_t k = 0; k < 2; ++k) {
    auto p = c.config_positions(k);
    EXPECT_EQ(std::vector<double>(p.begin() + 2, p.end()), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  }
}

TEST(CoordsNodes, AddNodesChecksEveryRadiusBeforeAnyChange) {
  Coords c = Coords::axisymmetric();
  auto r = c.add_nodes(std::vector<double>{1, 0, -0.0, 1, -2, 5, -3, 0});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "add_nodes: negative radius x = -2 in an axisymmetric Coords (x = r ≥ 0, y = z along the axis of "
            "revolution)");
  EXPECT_EQ(c.capacity(), 0u);
  // A NaN radius is no radius at all: refused as non-finite, naming the
  // node it would have been and the axis r, before any change.
  auto n = c.add_nodes(std::vector<double>{0, -1, NAN, 2});
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().display(),
            "add_nodes: node 1 would get the non-finite coordinate r = NaN (coordinates must be finite numbers)");
  EXPECT_EQ(c.capacity(), 0u);
  ASSERT_TRUE(c.add_nodes(std::vector<double>{0, -1, -0.0, 2}).ok());
  EXPECT_EQ(c.live_count(), 2u);
}

TEST(CoordsNodes, CreateRefusesDimOutOfRange) {
  EXPECT_EQ(Coords::create(0).error().display(), "dim must be ≥ 1");
  EXPECT_FALSE(Coords::create(256).ok());
  EXPECT_TRUE(Coords::create(255).ok());
}

TEST(CoordsRestore, KeepsFieldsWithZeroCounts) {
  auto c = Coords::restore(2, CoordinateFrame::Axisymmetric, {{0, 1, 2, 3}, {4, 5, 6, 7}}, {"a", "b"}, 1,
                           {true, false}, std::vector<std::uint32_t>{1, 0});
  ASSERT_TRUE(c.ok()) << c.error().display();
  EXPECT_EQ(c->refcount(0), 0u);
  EXPECT_EQ(c->live_count(), 1u);
  EXPECT_EQ(c->display(), "Coords: dim=2 (axisymmetric), configs=2 (active=\"b\"), nodes=1 (1 collected), permutation: custom");
  EXPECT_EQ(std::vector<double>(c->position(0)->begin(), c->position(0)->end()), (std::vector<double>{4, 5}));
}

TEST(CoordsRestore, NamesTheNonFiniteCoordinateOfALiveNode) {
  // Every way in refuses a non-finite position, so only a damaged record
  // holds one; a dead slot's old position is never read and passes.
  auto bad = Coords::restore(2, CoordinateFrame::Axisymmetric, {{0, 1, 2, 3}, {4, NAN, 6, 7}}, {"a", "b"}, 0,
                             {true, true}, std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Serialization);
  EXPECT_EQ(bad.error().payload(), "Coords: node 0 holds the non-finite coordinate z = NaN in configuration \"b\"");
  EXPECT_TRUE(Coords::restore(2, CoordinateFrame::Cartesian, {{NAN, 1, 2, 3}}, {"a"}, 0, {false, true}, std::nullopt)
                  .ok());
}

TEST(CoordsRestore, RefusesInconsistentRecords) {
  using P = std::optional<std::vector<std::uint32_t>>;
  struct Case {
    std::vector<std::vector<double>> configs;
    std::vector<std::string> names;
    std::size_t active;
    std::vector<bool> alive;
    P perm;
  } cases[] = {
      {{}, {}, 0, {}, std::nullopt},                               // no configuration
      {{{0, 0}}, {"a", "b"}, 0, {true}, std::nullopt},             // names do not match
      {{{0, 0}}, {"a"}, 1, {true}, std::nullopt},                  // active out of range
      {{{0, 0, 1}}, {"a"}, 0, {true}, std::nullopt},               // wrong length
      {{{0, 0, 1, 1}}, {"a"}, 0, {true, true}, P{{1, 1}}},         // not a permutation
      {{{0, 0, 1, 1}}, {"a"}, 0, {true, true}, P{{0}}},            // short permutation
      {{{0, 0}, {INFINITY, 0}}, {"a", "b"}, 0, {true}, std::nullopt},  // a live node at inf (inactive config)
  };
  for (auto& k : cases) {
    auto c = Coords::restore(2, CoordinateFrame::Cartesian, k.configs, k.names, k.active, k.alive, k.perm);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().kind(), ErrorKind::Serialization);
  }
}

TEST(CoordsNodes, NodeCopiesMovesAndAssignmentKeepCountsBalanced) {
  auto h = CoordsHandle::adopt(registry(2));
  {
    Node a = Node::adopt(h, 0);  // takes over the creation count
    EXPECT_EQ(h.read()->refcount(0), 1u);
    Node b = a;
    EXPECT_EQ(h.read()->refcount(0), 2u);
    Node m = std::move(b);
    EXPECT_EQ(h.read()->refcount(0), 2u);
    Node other = std::move(Node::acquire(h, 1)).value();
    EXPECT_EQ(h.read()->refcount(1), 2u);
    other = a;  // releases node 1, counts node 0 once more
    EXPECT_EQ(h.read()->refcount(0), 3u);
    EXPECT_EQ(h.read()->refcount(1), 1u);
    other = other;  // self-assignment changes nothing
    EXPECT_EQ(h.read()->refcount(0), 3u);
  }
  EXPECT_EQ(h.read()->refcount(0), 0u);
  EXPECT_EQ(h.read()->refcount(1), 1u);
}

TEST(CoordsNodes, NodeOfACollectedSlot) {
  auto h = CoordsHandle::adopt(registry(1));
  Node n = Node::adopt(h, 0);
  // Take the count away behind the node's back, so that the slot dies.
  ASSERT_TRUE(h.write()->decref_all(std::vector<NodeId>{0}).ok());
  ASSERT_EQ(h.write()->gc(), 1u);
  EXPECT_EQ(n.position().error().display(), "node 0 not found or collected");
  EXPECT_EQ(n.set_position(std::vector<double>{1, 1}).error().display(), "node 0 not found or collected");
  EXPECT_EQ(n.dump(DumpOptions{}), "Node #0 <node 0 not found or collected>");
  EXPECT_EQ(n.debug(false),
            "Node { id: NodeId(0), handle: " + h.display() + ", position: <node 0 not found or collected> }");
  Node copy = n;  // no count on a dead slot, and the releases are silent
  EXPECT_EQ(h.read()->refcount(0), 0u);
  EXPECT_FALSE(Node::acquire(h, 0).ok());
}
