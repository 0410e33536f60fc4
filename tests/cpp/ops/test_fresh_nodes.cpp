// Nodes that an operation appends before it builds its cells: their
// creation counts are given back on success and on every failure path, so a
// failed operation leaves nothing that the collector cannot reclaim.
#include <gtest/gtest.h>

#include <vector>

#include "containers/mesh/submesh.hpp"
#include "ops/mesh/edit/fresh_nodes.hpp"

using namespace ror;
using ror::ops::mesh::FreshNodes;

namespace {

CoordsHandle registry(std::size_t dim) { return CoordsHandle::adopt(std::move(Coords::create(dim)).value()); }

// Appends three nodes, then fails while building a sub-mesh on them (a
// connectivity whose length is not a multiple of the type's node count),
// as an operation whose later step fails would.
Status build_then_fail(const CoordsHandle& c) {
  const std::vector<double> xyz = {0, 0, 1, 0, 0, 1};
  FreshNodes fresh = ROR_TRY(FreshNodes::add(c, xyz));
  const NodeId f = fresh.first();
  ROR_TRY(SubMesh::from_connectivity(c, ElementType::TRI3, {f, f + 1}));
  return fresh.commit();
}

}  // namespace

TEST(FreshNodes, AFailureAfterTheNodesWereAddedGivesTheirCountsBack) {
  CoordsHandle c = registry(2);
  const Status s = build_then_fail(c);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().payload(), "from_connectivity(TRI3): 2 node(s) is not a multiple of 3");
  auto g = c.write();
  EXPECT_EQ(g->capacity(), 3u);
  for (NodeId id = 0; id < 3; ++id) EXPECT_EQ(g->refcount(id), 0u) << id;
  EXPECT_EQ(g->gc(), 3u);
  EXPECT_EQ(g->live_count(), 0u);
}

TEST(FreshNodes, CommitLeavesTheCellOccurrencesAlone) {
  CoordsHandle c = registry(2);
  const std::vector<double> xyz = {0, 0, 1, 0, 0, 1, 1, 1};
  std::vector<SubMesh> keep;
  {
    FreshNodes fresh = std::move(FreshNodes::add(c, xyz)).value();
    ASSERT_EQ(fresh.size(), 4u);
    const NodeId f = fresh.first();
    keep.push_back(std::move(SubMesh::from_connectivity(c, ElementType::TRI3, {f, f + 1, f + 2, f + 1, f + 3, f + 2})).value());
    ASSERT_TRUE(fresh.commit().ok());
  }  // dropping a committed guard changes nothing more
  auto g = c.read();
  EXPECT_EQ(g->refcount(0), 1u);
  EXPECT_EQ(g->refcount(1), 2u);
  EXPECT_EQ(g->refcount(2), 2u);
  EXPECT_EQ(g->refcount(3), 1u);
}

TEST(FreshNodes, ARefusedAppendAddsNothing) {
  CoordsHandle c = registry(2);
  const std::vector<double> odd = {0, 0, 1};
  auto r = FreshNodes::add(c, odd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().payload(), "add_nodes: buffer of 3 values is not a multiple of dim = 2");
  EXPECT_EQ(c.read()->capacity(), 0u);
}
