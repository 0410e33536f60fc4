// The tetrahedral store, region replacement and edge fans on small meshes
// built by hand.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "mesher/tet/edge_fan.hpp"
#include "mesher/tet/region.hpp"
#include "tet_fixtures.hpp"

namespace ror::mesher::tet {
namespace {

using testing::fan_mesh;
using testing::make_mesh;
using testing::snapshot;

// One tetrahedron split into four around an inner point (vertex 4).
TetMesh split_mesh() {
  std::vector<Point> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2, 0.2, 0.2}};
  // Cell i is the outer tetrahedron with corner i replaced by 4, so it lacks vertex i and owns the
  // hull face opposite it: cell 0 owns {1, 2, 3}. Putting 4 in the same position keeps every cell
  // positively oriented.
  return make_mesh(p, {{4, 1, 2, 3}, {0, 4, 2, 3}, {0, 1, 4, 3}, {0, 1, 2, 4}});
}

TEST(TetStore, AllocReusesFreedSlotsLastFirst) {
  TetMesh m = split_mesh();
  const std::vector<std::uint32_t> region{0, 2, 3};
  std::vector<Quad> copies;
  for (std::uint32_t t : region) copies.push_back(m.tets[t].verts);
  // The same cells go back in, so the geometry is unchanged and only the slot numbers can move.
  // Cell 1 stays outside the region, and its links must follow its neighbours to their new slots.
  auto made = replace_region_with(m, region, copies, "a test", false);
  ASSERT_TRUE(made.ok()) << made.error().display();
  // The region is freed in the order 0, 2, 3 and the free list is taken from its back, so the
  // first new cell lands in slot 3 and the last in slot 0.
  EXPECT_EQ(*made, (std::vector<std::uint32_t>{3, 2, 0}));
  EXPECT_EQ(m.find_defect(), std::nullopt);
  // Killing 1, 3, 2 in that order: the next allocations take 2, 3, 1, then append.
  for (std::uint32_t t : {1u, 3u, 2u}) {
    // A slot is handed back in two steps: the dead flag hides it from queries, and the entry in
    // the free list lets alloc find it.
    m.tets[t].dead = true;
    m.free.push_back(t);
  }
  EXPECT_EQ(m.alloc({0, 1, 2, 3}), 2u);
  EXPECT_EQ(m.alloc({0, 1, 2, 3}), 3u);
  EXPECT_EQ(m.alloc({0, 1, 2, 3}), 1u);
  // The free list is empty by now, so this cell is appended after slots 0 to 3. The mesh has only
  // five points, so alloc is expected to take vertex 9 without a point behind it.
  EXPECT_EQ(m.alloc({0, 1, 2, 9}), 4u);
  EXPECT_EQ(m.marks.size(), 5u);
  // Vertex 9 was beyond the cache: it grows with NO_TET, then holds the new slot.
  ASSERT_EQ(m.vertex_tet.size(), 10u);
  EXPECT_EQ(m.vertex_tet[7], NO_TET);
  EXPECT_EQ(m.vertex_tet[9], 4u);
}

TEST(TetStore, StarAndFaceQueries) {
  TetMesh m = split_mesh();
  // The inner point's star is all four; a stale cache entry on a dead slot is repaired by a scan.
  m.tets.push_back(Tet{{4, 0, 1, 2}, {NO_TET, NO_TET, NO_TET, NO_TET}, true});
  // There is one mark per slot, so a tetrahedron pushed by hand needs its mark pushed too.
  m.marks.push_back(0);
  m.vertex_tet[4] = 4;
  auto star = m.tets_around_vertex(4);
  // The order of the star is not part of what is checked here, only its members.
  std::sort(star.begin(), star.end());
  EXPECT_EQ(star, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // The repaired entry is the lowest live slot that holds vertex 4.
  EXPECT_EQ(m.vertex_tet[4], 0u);
  EXPECT_TRUE(m.tets_around_vertex(7).empty());

  const auto hull = m.face_owners({1, 2, 3});
  ASSERT_TRUE(hull.has_value());
  EXPECT_EQ(hull->size(), 1u);
  const auto inner = m.face_owners({4, 1, 2});
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->size(), 2u);
  // A face that no cell holds gives no value, not an empty list.
  EXPECT_FALSE(m.face_owners({0, 1, 5}).has_value());
  // Corner order does not matter, as {2, 1, 0} finds cell 3. Dead slot 4 also holds these three
  // vertices, so a count of 1 shows that it is skipped.
  EXPECT_EQ(m.face_owners({2, 1, 0})->size(), 1u);  // an outer face of the split keeps one owner

  EXPECT_TRUE(m.face_is_free(0, {3, 2, 1}));
  EXPECT_FALSE(m.face_is_free(0, {4, 1, 2}));  // interior
  EXPECT_FALSE(m.face_is_free(0, {0, 1, 2}));  // not a face of 0

  EXPECT_TRUE(m.has_edge(4, 0));
  EXPECT_FALSE(m.has_edge(7, 0));
  // The answer is the corner of the given cell that is not on the face: cell 0 is {4, 1, 2, 3},
  // which leaves 4.
  EXPECT_EQ(m.apex_beyond(0, {1, 2, 3}), std::optional<std::uint32_t>(4));
  EXPECT_EQ(m.apex_beyond(4, {0, 1, 2}), std::nullopt);  // dead
  EXPECT_EQ(m.apex_beyond(99, {0, 1, 2}), std::nullopt);
  EXPECT_EQ(m.iter().size(), 4u);
  // None of the queries above may record a fault, not even those for vertex 7 or slot 99, since a
  // recorded fault makes a later replacement fail.
  EXPECT_TRUE(m.fault.empty());
}

TEST(TetStore, FindDefectNamesTheFirstBrokenInvariant) {
  TetMesh m = split_mesh();
  const std::uint32_t n = m.tets[0].nbrs[1];
  ASSERT_NE(n, NO_TET);
  // Only the neighbour's link back to 0 is cut. Cell 0 still points at n, and this one-sided link
  // is the defect to be named.
  for (auto& x : m.tets[n].nbrs)
    if (x == 0) x = NO_TET;
  EXPECT_EQ(m.find_defect(), fmt::format("tetrahedron {} does not point back at 0", n));

  TetMesh flat = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2, 3}});
  // Swapping two corners flips the sign of the volume. A lone tetrahedron has no neighbours, so no
  // link defect can be reported instead.
  std::swap(flat.tets[0].verts[0], flat.tets[0].verts[1]);
  EXPECT_EQ(flat.find_defect(), "tetrahedron 0 is inverted or flat");

  TetMesh dead = split_mesh();
  // Only the flag changes, so the links to slot 3 stay. Cell 0 shares face {4, 1, 2} with it and
  // is the first to be found pointing at a dead slot.
  dead.tets[3].dead = true;
  EXPECT_EQ(dead.find_defect(), "tetrahedron 0 points at dead slot 3");
}

TEST(TetStore, OutOfRangeQueryBecomesAnInternalError) {
  TetMesh m = split_mesh();
  // The query itself returns a placeholder face and leaves a fault in the mesh, which surfaces at
  // the next replacement.
  EXPECT_EQ(m.face(17, 0), (Tri{NO_TET, NO_TET, NO_TET}));
  EXPECT_EQ(m.neighbour(0, 9), std::nullopt);
  // Replacing cell 0 by itself is valid, so the refusal can come only from the recorded fault. The
  // text names the query for slot 17, the earlier of the two.
  auto r = replace_region_with(m, std::vector<std::uint32_t>{0}, std::vector<Quad>{m.tets[0].verts}, "a test", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Message);
  EXPECT_TRUE(r.error().payload().starts_with("triangulate_volume: face 0 of tetrahedron 17 beyond 4 slots"));
  EXPECT_TRUE(r.error().payload().ends_with("(internal error)"));
}

TEST(RegionReplacement, RefusalsLeaveTheMeshUnchanged) {
  const std::string flat =
      "triangulate_volume: replacing a test would create an inverted or flat tetrahedron (internal error)";
  const auto holes = [](std::size_t u) {
    return fmt::format(
        "triangulate_volume: replacing a test would leave {} unmatched face(s) — the new cells do not tile the same "
        "region (internal error)",
        u);
  };
  struct Case {
    const char* name;
    std::vector<std::uint32_t> region;
    std::vector<Quad> fresh;
    std::string message;
  };
  // The number is how many faces of the new cells find no partner. In the second case face {4, 2,
  // 3} was shared by cells 0 and 1 and now has one side: 1. Two copies bring 8 faces to a boundary
  // of 4: 4 are left. In the last case {0, 1, 3} and {0, 1, 2} belong to cells 2 and 3, outside
  // the region: 2.
  const std::vector<Case> cases{
      {"negative order", {0}, {Quad{1, 4, 2, 3}}, flat},
      {"a hole", {0, 1}, {Quad{4, 1, 2, 3}}, holes(1)},
      {"a doubled copy", {0}, {Quad{4, 1, 2, 3}, Quad{4, 1, 2, 3}}, holes(4)},
      {"the outer tetrahedron over the inner point's star", {0, 1}, {Quad{0, 1, 2, 3}}, holes(2)},
  };
  for (const Case& c : cases) {
    // Each case gets a new mesh, so a change left by one refusal cannot affect the next.
    TetMesh m = split_mesh();
    const auto before = snapshot(m);
    auto r = replace_region_with(m, c.region, c.fresh, "a test", false);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().payload(), c.message) << c.name;
    EXPECT_EQ(snapshot(m), before) << c.name;
  }
}

TEST(RegionReplacement, SplitAndMergeKeepLinksAndCache) {
  // 1-4 split of a tetrahedron inside a bigger mesh, then its inverse.
  TetMesh m = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0.2, 0.2, 0.2}},
                        {{0, 1, 2, 3}, {1, 2, 3, 4}});
  auto split = replace_region_with(m, std::vector<std::uint32_t>{0},
                                   std::vector<Quad>{{5, 1, 2, 3}, {0, 5, 2, 3}, {0, 1, 5, 3}, {0, 1, 2, 5}},
                                   "a test", false);
  ASSERT_TRUE(split.ok()) << split.error().display();
  EXPECT_EQ(m.find_defect(), std::nullopt);
  // Four cells replace one, and the untouched neighbour makes five.
  EXPECT_EQ(m.live_count(), 5u);
  // The owners are the new cell {5, 1, 2, 3} and the old neighbour {1, 2, 3, 4}, so the link
  // across the region's boundary was joined again.
  EXPECT_EQ(m.face_owners({1, 2, 3})->size(), 2u);

  // The slots returned by the split serve as the region of the merge, so they must still be the
  // live slots of the four cells.
  auto merged = replace_region_with(m, *split, std::vector<Quad>{{0, 1, 2, 3}}, "a vertex removal", false);
  ASSERT_TRUE(merged.ok()) << merged.error().display();
  EXPECT_EQ(m.find_defect(), std::nullopt);
  // The removed vertex keeps a dead cache entry and has an empty star.
  EXPECT_FALSE(m.live(m.vertex_tet[5]) && position_of(m.tets[m.vertex_tet[5]].verts, 5) >= 0);
  EXPECT_TRUE(m.tets_around_vertex(5).empty());
  // The merge killed slots that the cache may have named, yet the star of every remaining vertex
  // must still be found.
  for (std::uint32_t v = 0; v < 5; ++v) EXPECT_FALSE(m.tets_around_vertex(v).empty());
}

TEST(RegionReplacement, HullRecutNeedsPermissionAndSameVolume) {
  // Two tetrahedra over a square base cut along 0-2; re-cut along 1-3.
  const std::vector<Point> p{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}, {0.5, 0.5, 2}};
  const std::vector<Quad> old{{0, 1, 2, 4}, {0, 2, 3, 4}};
  const std::vector<Quad> recut{{0, 1, 3, 4}, {1, 2, 3, 4}};
  for (bool allowed : {false, true}) {
    TetMesh m = make_mesh(p, old);
    const std::vector<std::uint32_t> region{0, 1};
    std::vector<Quad> fresh;
    for (Quad q : recut) {
      // A new cell must have positive orientation. Swapping two corners flips the sign, so a
      // refusal below cannot be due to the corner order.
      if (m.orientation(q) < 0) std::swap(q[0], q[1]);
      fresh.push_back(q);
    }
    auto r = replace_region_with(m, region, fresh, "a surface re-cut", allowed);
    EXPECT_EQ(r.ok(), allowed);
    if (r.ok()) {
      EXPECT_EQ(m.find_defect(), std::nullopt);
      EXPECT_TRUE(m.has_edge(1, 3));
      EXPECT_FALSE(m.has_edge(0, 2));
    } else {
      // The two faces are the new base triangles {0, 1, 3} and {1, 2, 3}. The old base was cut
      // into {0, 1, 2} and {0, 2, 3}, so neither has a match.
      EXPECT_NE(r.error().payload().find("leave 2 unmatched face(s)"), std::string::npos) << r.error().payload();
    }
  }
  // The same re-cut with a taller apex changes the volume: refused even with permission.
  TetMesh m = make_mesh(p, old);
  std::vector<Quad> taller;
  for (Quad q : recut) {
    // Apex 5 is at height 2 where apex 4 is at height 1, so the volume over the unit square grows
    // from 1/3 to 2/3.
    std::replace(q.begin(), q.end(), 4u, 5u);
    if (m.orientation(q) < 0) std::swap(q[0], q[1]);
    taller.push_back(q);
  }
  EXPECT_FALSE(replace_region_with(m, std::vector<std::uint32_t>{0, 1}, taller, "a surface re-cut", true).ok());
}

TEST(EdgeFans, OpenClosedAndMissing) {
  struct Case {
    int ring, count;
    bool closed;
    std::size_t apexes;
  };
  // An open fan has one apex more than it has cells, as both ends count: 3 cells give 4. A closed
  // fan has one fewer, one for each step to the next cell with the step back to the start left
  // out: 5 cells give 4.
  for (const Case& c : {Case{5, 5, true, 4}, Case{6, 3, false, 4}, Case{6, 1, false, 2}}) {
    TetMesh m = fan_mesh(c.ring, c.count);
    ASSERT_EQ(m.find_defect(), std::nullopt);
    auto fan = edge_fan(m, 0, 1);
    ASSERT_TRUE(fan.has_value());
    EXPECT_EQ(fan->closed, c.closed);
    EXPECT_EQ(fan->tets.size(), std::size_t(c.count));
    ASSERT_EQ(fan->apexes.size(), c.apexes);
    // Consecutive tetrahedra share a face, and tetrahedron i holds apexes i, i + 1.
    for (std::size_t i = 0; i < fan->tets.size(); ++i) {
      const Quad& v = m.tets[fan->tets[i]].verts;
      // An open fan's list begins with the free end of its first cell, so the apex shared with
      // cell i + 1 is at i + 1. A closed fan has no such end, and it is at i.
      if (i + 1 < fan->tets.size()) EXPECT_GE(position_of(m.tets[fan->tets[i + 1]].verts, fan->apexes[c.closed ? i : i + 1]), 0);
      if (!c.closed) {
        EXPECT_GE(position_of(v, fan->apexes[i]), 0);
        EXPECT_GE(position_of(v, fan->apexes[i + 1]), 0);
      }
    }
    if (!c.closed) {
      // The ends are hull faces on the edge.
      EXPECT_TRUE(m.face_is_free(fan->tets.front(), {0, 1, fan->apexes.front()}));
      EXPECT_TRUE(m.face_is_free(fan->tets.back(), {0, 1, fan->apexes.back()}));
    }
  }
  TetMesh single = fan_mesh(6, 1);
  auto one = edge_fan(single, 0, 1);
  Quad v = single.tets[0].verts;
  std::vector<std::uint32_t> others;
  for (std::uint32_t x : v)
    if (x > 1) others.push_back(x);
  // With a single cell no walk sets the order, so the apexes come in the cell's own corner order.
  EXPECT_EQ(one->apexes, others);

  TetMesh m = fan_mesh(5, 5);
  // Vertices 2 and 4 are both on the ring but not next to each other, so no cell holds both.
  EXPECT_FALSE(edge_fan(m, 2, 4).has_value());  // not an edge
  EXPECT_FALSE(edge_fan(m, 0, 77).has_value());
}

// A caller that walks the star of a once and takes each edge's start from
// it gets the fans edge_fan gives; a start that does not hold the edge
// gives none.
TEST(EdgeFans, StartFromOneStarWalkIsEdgeFan) {
  for (const auto& [ring, count] : {std::pair{5, 5}, std::pair{6, 3}, std::pair{7, 7}}) {
    TetMesh m = fan_mesh(ring, count);
    for (std::uint32_t a = 0; a < m.points.size(); ++a) {
      const std::vector<std::uint32_t> star = m.tets_around_vertex(a);
      for (std::uint32_t b = 0; b < m.points.size(); ++b) {
        if (b == a) continue;
        const auto want = edge_fan(m, a, b);
        const std::uint32_t start = fan_start(m, star, b);
        // NO_TET from fan_start means that no cell in the star of a holds b, which must agree with
        // edge_fan finding no fan.
        ASSERT_EQ(want.has_value(), start != NO_TET) << a << "-" << b;
        if (!want) continue;
        const auto got = edge_fan_from(m, a, b, start);
        ASSERT_TRUE(got.has_value());
        // The lists must match in order as well, not just as sets, because both walks begin at the
        // same cell.
        EXPECT_EQ(got->tets, want->tets);
        EXPECT_EQ(got->apexes, want->apexes);
        EXPECT_EQ(got->closed, want->closed);
        for (std::uint32_t t = 0; t < m.tets.size(); ++t)
          if (position_of(m.tets[t].verts, a) < 0 || position_of(m.tets[t].verts, b) < 0)
            EXPECT_FALSE(edge_fan_from(m, a, b, t).has_value());
      }
    }
  }
}

TEST(EdgeFans, ClosedFanIsTheSameCycleFromAnyStart) {
  TetMesh m = fan_mesh(7, 7);
  auto first = edge_fan(m, 0, 1);
  ASSERT_TRUE(first && first->closed);
  EXPECT_EQ(first->tets.front(), m.tets_around_vertex(0).front());
  for (std::uint32_t start = 0; start < 7; ++start) {
    // Setting the cache entry of vertex 0 chooses the cell where its star begins, and with it the
    // first cell of the fan.
    m.vertex_tet[0] = start;
    auto fan = edge_fan(m, 0, 1);
    ASSERT_TRUE(fan.has_value());
    ASSERT_EQ(fan->tets.front(), start);
    auto rotated = first->tets;
    const auto at = std::find(rotated.begin(), rotated.end(), start);
    std::rotate(rotated.begin(), at, rotated.end());
    auto reversed = rotated;
    // The first cell stays in place so that both directions begin at start: 3, 4, 5, 6, 0, 1, 2
    // becomes 3, 2, 1, 0, 6, 5, 4. The direction of the walk may depend on the starting cell, so
    // either is accepted.
    std::reverse(reversed.begin() + 1, reversed.end());
    EXPECT_TRUE(fan->tets == rotated || fan->tets == reversed);
  }
}

}  // namespace
}  // namespace ror::mesher::tet
