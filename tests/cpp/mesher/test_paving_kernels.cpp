// Paving kernels that Python does not reach directly: the shared output
// check on defective meshes, the paver's predicates, the front's ring
// surgery and slot reuse, node identification's refusals, the smoother's
// fold repair and the clean-up pass's collapses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "mesher/common/validate.hpp"
#include "mesher/paving/cleanup.hpp"
#include "mesher/paving/fabric.hpp"
#include "mesher/paving/geom.hpp"
#include "mesher/paving/pave.hpp"
#include "mesher/paving/smooth.hpp"

// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder; inside the
// paver's namespace, whose names no other file's then hide.
namespace ror::mesher::paving {
namespace {
namespace ROR_UNITY_ID {

namespace {

// A 2 × 1 strip of two unit squares: nodes 0..5, bottom row 0 1 2, top 5 4 3.
struct Strip {
  std::vector<std::array<double, 2>> points{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}};
  std::vector<std::array<std::uint32_t, 4>> quads{{0, 1, 4, 5}, {1, 2, 3, 4}};
  std::vector<std::array<std::uint32_t, 3>> tris;
  std::vector<std::vector<std::uint32_t>> loops{{0, 1, 2, 3, 4, 5}};
  PlanarMeshView view() const { return {points, quads, tris, loops}; }
};

std::vector<std::uint32_t> nodes_of_ring(const Front& f, std::uint32_t s) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t t : f.loop_slots(s)) out.push_back(f.slots[t].node);
  return out;
}

}  // namespace

TEST(PlanarCheck, AcceptsAConformingFilling) { EXPECT_FALSE(first_defect(Strip{}.view()).has_value()); }

TEST(PlanarCheck, FindsEachKindOfDefect) {
  struct Case {
    const char* what;
    void (*spoil)(Strip&);
    const char* expect;
  };
  const Case cases[] = {
      {"clockwise quad", [](Strip& s) { std::reverse(s.quads[0].begin(), s.quads[0].end()); }, "not strictly convex"},
      {"missing cell", [](Strip& s) { s.quads.pop_back(); }, "is not a boundary edge"},
      {"overlapping cell", [](Strip& s) { s.tris.push_back({0, 1, 5}); }, "used twice"},
      {"flat triangle", [](Strip& s) { s.tris.push_back({0, 1, 2}); }, "flat or clockwise"},
      {"reversed contour", [](Strip& s) { std::reverse(s.loops[0].begin(), s.loops[0].end()); },
       "is not a boundary edge"},
      {"node out of range", [](Strip& s) { s.quads[1][2] = 17; }, "out of range"},
  };
  for (const Case& c : cases) {
    Strip s;
    c.spoil(s);
    auto d = first_defect(s.view());
    ASSERT_TRUE(d.has_value()) << c.what;
    EXPECT_NE(d->find(c.expect), std::string::npos) << c.what << ": " << *d;
  }
}

TEST(PlanarCheck, FindsCellsCoveringMoreThanTheContour) {
  // Two conforming layers over one square: every edge is used once each
  // way, but the area is twice the contour's.
  std::vector<std::array<double, 2>> pts{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
  std::vector<std::array<std::uint32_t, 4>> quads;
  std::vector<std::array<std::uint32_t, 3>> tris{{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  std::vector<std::vector<std::uint32_t>> loops{{0, 1, 2, 3}};
  EXPECT_FALSE(first_defect({pts, quads, tris, loops}).has_value());
  pts[4] = {1.5, 0.5};  // the fan centre outside: two triangles fold over the others
  auto d = first_defect({pts, quads, tris, loops});
  ASSERT_TRUE(d.has_value());
}

TEST(PavingPredicates, QualityAndValidity) {
  EXPECT_DOUBLE_EQ(quad_quality({0, 0}, {1, 0}, {1, 1}, {0, 1}), 1.0);
  EXPECT_DOUBLE_EQ(quad_quality({0, 0}, {0, 1}, {1, 1}, {1, 0}), -1.0);
  EXPECT_DOUBLE_EQ(quad_quality({0, 0}, {0, 0}, {1, 1}, {0, 1}), 0.0);
  EXPECT_DOUBLE_EQ(quad_quality({0, 0}, {2, 0}, {2, 1}, {0, 1}), 0.8);
  EXPECT_FALSE(quad_is_valid({0, 0}, {1, 0}, {2, 0}, {1, 1}));       // straight corner
  EXPECT_FALSE(quad_is_valid({0, 0}, {2, 1}, {0, 2}, {0.5, 1}));     // arrowhead
  EXPECT_NEAR(tri_quality({0, 0}, {1, 0}, {0.5, std::sqrt(3.0) / 2}), 1.0, 1e-12);
  EXPECT_TRUE(segments_cross({0, 0}, {1, 0}, {1, 0}, {2, 1}));        // shared end
  EXPECT_TRUE(segments_cross({0, 0}, {2, 0}, {1, 0}, {1, 1}));        // T-junction
  EXPECT_FALSE(segments_cross({0, 0}, {1, 0}, {2, 0}, {3, 0}));       // collinear gap
  EXPECT_FALSE(segments_cross({0, 0}, {1, 0}, {0, 1}, {1, 1}));       // parallel
  const std::vector<P2> pinched{{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 1}};
  EXPECT_FALSE(polygon_is_simple(pinched));
}

TEST(PavingFront, SplitMergeAndSlotReuse) {
  Front f;
  const std::uint32_t a = f.add_loop({0, 1, 2, 3, 4, 5});
  EXPECT_EQ(f.loop_slots(a).size(), 6u);
  auto [s, b2] = f.split_by_chord(a, 3);
  EXPECT_EQ(s, a);
  EXPECT_EQ(f.loop_slots(s).size() + f.loop_slots(b2).size(), 8u);
  EXPECT_EQ(f.live_slots().size(), 8u);
  // Merging one slot of each ring gives one ring through the node twice.
  auto [m1, m2] = f.merge(1, 5, 9);
  EXPECT_EQ(f.loop_slots(m1).size(), 8u);
  const auto ring1 = f.loop_slots(m1);
  EXPECT_NE(std::find(ring1.begin(), ring1.end(), m2), ring1.end());  // both new slots on the one ring
  const auto nodes = nodes_of_ring(f, m1);
  EXPECT_EQ(std::count(nodes.begin(), nodes.end(), 9u), 2);
  Front g;
  const std::uint32_t r = g.add_loop({0, 1, 2});
  const auto ring = g.loop_slots(r);
  g.kill_loop(r);
  EXPECT_EQ(g.add_loop({7}), ring[2]);
  EXPECT_EQ(g.add_loop({8}), ring[1]);
  EXPECT_EQ(g.add_loop({9}), ring[0]);
}

TEST(PavingIdentify, RefusalsChangeNothing) {
  Fabric f;
  for (P2 p : {P2{0, 0}, P2{1, 0}, P2{1, 1}, P2{0, 1}, P2{2, 0}, P2{2, 1}}) f.add(p, true, false);
  f.on_contour[0] = true;
  f.push_quad({0, 1, 2, 3});
  f.push_quad({1, 4, 5, 2});
  const auto before = f.quads;
  EXPECT_FALSE(identify(f, 1, 1, true));
  EXPECT_FALSE(identify(f, 1, 0, true));   // contour node
  EXPECT_FALSE(identify(f, 0, 2, true));   // opposite corners
  EXPECT_FALSE(identify(f, 1, 2, false));  // adjacent without the triangle option
  EXPECT_EQ(f.quads, before);
  EXPECT_TRUE(f.tris.empty());
  EXPECT_TRUE(identify(f, 2, 1, true));  // both quads collapse into triangles
  EXPECT_EQ(f.tris.size(), 2u);
  EXPECT_TRUE(f.dead[0] && f.dead[1]);
}

TEST(PavingSmoother, SmoothingKeepsEveryCellValidAndCentresTheHub) {
  // A ring of quads and a fan of triangles around one off-centre movable
  // node: the moves are checked cell by cell and folded moves undone.
  std::vector<P2> pts;
  const int n = 8;
  for (int k = 0; k < n; ++k) pts.push_back({std::cos(2 * M_PI * k / n), std::sin(2 * M_PI * k / n)});
  for (int k = 0; k < n; ++k) pts.push_back({0.5 * std::cos(2 * M_PI * k / n), 0.5 * std::sin(2 * M_PI * k / n)});
  pts.push_back({0.05, 0.02});
  std::vector<std::array<std::uint32_t, 4>> quads;
  std::vector<std::array<std::uint32_t, 3>> tris;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t k1 = (k + 1) % n;
    quads.push_back({k, k1, n + k1, n + k});
    tris.push_back({n + k, n + k1, 2 * n});
  }
  std::vector<bool> movable(pts.size(), false);
  for (int k = n; k <= 2 * n; ++k) movable[k] = true;
  const CellView view{quads, tris, movable};
  const Incidence inc = Incidence::build(view, pts.size(), ror::kNoCancel).value();
  ASSERT_TRUE(smooth_with(pts, view, inc, 20, SmoothRule::Angular, ror::kNoCancel).ok());
  for (const auto& q : quads) EXPECT_TRUE(quad_is_valid(pts[q[0]], pts[q[1]], pts[q[2]], pts[q[3]]));
  for (const auto& t : tris) EXPECT_GT(orient(pts[t[0]], pts[t[1]], pts[t[2]]), 0);
  EXPECT_NEAR(pts[2 * n][0], 0.0, 0.05);
}

TEST(PavingCleanup, PairCollapseOfTwoValenceThreeNodes) {
  // A hexagon (ring 0..5) with two inner nodes 6, 7 of valence 3 each:
  // four quads; the pair collapses into two quads.
  std::vector<P2> pts{{0, 0}, {2, 0}, {3, 1}, {2, 2}, {0, 2}, {-1, 1}, {0.7, 1}, {1.3, 1}};
  std::vector<bool> free{false, false, false, false, false, false, true, true};
  std::vector<std::array<std::uint32_t, 4>> quads{{0, 1, 7, 6}, {1, 2, 3, 7}, {7, 3, 4, 6}, {6, 4, 5, 0}};
  std::vector<std::array<std::uint32_t, 3>> tris;
  const auto run = cleanup::run(pts, free, quads, tris, ror::kNoCancel);
  ASSERT_TRUE(run.ok());
  const auto& st = run.value();
  EXPECT_EQ(quads.size(), 2u);
  EXPECT_EQ(st.pair_collapses + st.collapses + st.doublets, 1u);
  for (const auto& q : quads) {
    EXPECT_TRUE(quad_is_valid(pts[q[0]], pts[q[1]], pts[q[2]], pts[q[3]]));
    for (auto v : q) EXPECT_LT(v, 6u);
  }
}

TEST(PavingResult, AFailedBuildGivesTheNewNodesBack) {
  // Two contour nodes in a registry; a fabric whose third contour entry
  // names a node the registry does not hold, so building the sub-mesh
  // fails after the fabric's new node was appended. The new node must not
  // keep its creation count: the collector reclaims it, and the contour
  // nodes keep theirs.
  ror::CoordsHandle c = ror::CoordsHandle::adopt(std::move(ror::Coords::create(2)).value());
  const std::vector<double> xy = {0, 0, 1, 0};
  ASSERT_TRUE(c.write()->add_nodes(xy).ok());
  Fabric f;
  for (P2 p : {P2{0, 0}, P2{1, 0}, P2{1, 1}}) f.add(p, false, true);
  f.node_ids = {0, 1, 57};
  f.add({0, 1}, true, false);
  f.quads.push_back({0, 1, 2, 3});
  ror::ops::mesh::Contour contour{{ror::ops::mesh::Frame::Identity{}}, {}, c, 2};
  auto r = materialize(contour, {f}, "pave_surface", ror::kNoCancel);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().payload().find("57"), std::string::npos) << r.error().payload();
  auto g = c.write();
  ASSERT_EQ(g->capacity(), 3u);
  EXPECT_EQ(g->refcount(2), 0u);
  EXPECT_EQ(g->refcount(0), 1u);
  EXPECT_EQ(g->gc(), 1u);
  EXPECT_EQ(g->live_count(), 2u);
}

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::mesher::paving
