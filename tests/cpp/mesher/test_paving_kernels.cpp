// Paving kernels that Python does not reach directly: the shared output
// check on defective meshes, the paver's predicates, the front's ring
// surgery and slot reuse, node identification's refusals, the smoother's
// fold repair and the clean-up pass's collapses; rows and seams on a loop
// whittled a notch at a time, with what they keep from turn to turn
// against the same steps from scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "mesher/common/validate.hpp"
#include "mesher/paving/cleanup.hpp"
#include "mesher/paving/fabric.hpp"
#include "mesher/paving/geom.hpp"
#include "mesher/paving/pave.hpp"
#include "mesher/paving/smooth.hpp"
#include "mesher/paving/steps.hpp"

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

// polygon_is_simple's pair-by-pair test of short rings gives the grid's answer:
// rings on a small lattice (many shared ends, touching and overlapping
// collinear edges, repeated points), the same scaled far apart and close
// together (cells of the grid far smaller or larger than the edges), and
// jittered rings, of 4 to 16 nodes; a few with an infinite coordinate.
TEST(PavingPredicates, PairwiseSimplicityIsTheGridsAnswer) {
  std::mt19937_64 rng(11);
  std::size_t simple = 0, tangled = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const std::size_t n = 4 + static_cast<std::size_t>(rng() % 13);
    const int kind = trial % 4;
    const double scale = kind == 1 ? 1e-9 : kind == 2 ? 1e9 : 1.0;
    std::vector<P2> ring(n);
    for (P2& p : ring) {
      if (kind == 3) {
        // Round a circle, jittered: mostly simple, sometimes crossed.
        const double a = static_cast<double>(&p - ring.data()) * 6.283185307179586 / static_cast<double>(n);
        const double r = 1 + 0.6 * (static_cast<double>(rng() % 1000) / 1000 - 0.5);
        p = {r * std::cos(a) + 0.3 * (static_cast<double>(rng() % 1000) / 1000 - 0.5), r * std::sin(a)};
      } else {
        p = {scale * static_cast<double>(rng() % 4), scale * static_cast<double>(rng() % 4)};
      }
    }
    if (trial % 500 == 7) ring[rng() % n][rng() % 2] = (trial % 1000 == 7 ? 1 : -1) * HUGE_VAL;
    const bool grid = polygon_is_simple_by_grid(ring), pairwise = polygon_is_simple(ring);
    ASSERT_EQ(grid, pairwise) << "trial " << trial;
    (grid ? simple : tangled) += 1;
  }
  // Both answers come up often enough to mean something.
  EXPECT_GT(simple, 600u);
  EXPECT_GT(tangled, 600u);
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

TEST(PavingSmoother, SearchesSkippedWhileTheirCellsStayPutEndWhereSearchesFromScratchEnd) {
  // A 9 × 9 grid of nodes shaken hard (poor and wide corners everywhere),
  // with two quadrangles cut into triangles; the inner nodes move. Many
  // rounds of raise_worst and open_wide_corners in one call, where a
  // node's search that left it where it was is not made again until a
  // corner of its cells moves (and a quadrangle's widest corner is found
  // again only once one of its corners moved), against the same rounds
  // one call each (every call searches every listed node afresh): the
  // positions and the count of wide quadrangles left must be the same.
  constexpr std::uint32_t kSide = 9;
  std::vector<P2> pts;
  std::vector<bool> movable;
  unsigned seed = 2024;
  auto shake = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (static_cast<double>((seed >> 8) % 1000) - 500) / 1000;
  };
  for (std::uint32_t j = 0; j < kSide; ++j)
    for (std::uint32_t i = 0; i < kSide; ++i) {
      const bool inner = i > 0 && j > 0 && i + 1 < kSide && j + 1 < kSide;
      pts.push_back({i + (inner ? 0.55 * shake() : 0.0), j + (inner ? 0.55 * shake() : 0.0)});
      movable.push_back(inner);
    }
  std::vector<std::array<std::uint32_t, 4>> quads;
  std::vector<std::array<std::uint32_t, 3>> tris;
  for (std::uint32_t j = 0; j + 1 < kSide; ++j)
    for (std::uint32_t i = 0; i + 1 < kSide; ++i) {
      const std::uint32_t a = j * kSide + i, b = a + 1, c = a + kSide + 1, d = a + kSide;
      if ((i == 2 && j == 3) || (i == 5 && j == 5)) {
        tris.push_back({a, b, c});
        tris.push_back({a, c, d});
      } else {
        quads.push_back({a, b, c, d});
      }
    }
  const CellView view{quads, tris, movable};
  for (const auto& q : quads) ASSERT_TRUE(quad_is_valid(pts[q[0]], pts[q[1]], pts[q[2]], pts[q[3]]));
  const Incidence inc = Incidence::build(view, pts.size(), ror::kNoCancel).value();
  for (const double below : {0.75, 0.95}) {
    std::vector<P2> once = pts, each = pts;
    ASSERT_TRUE(raise_worst(once, view, inc, below, 8, ror::kNoCancel).ok());
    for (int r = 0; r < 8; ++r) ASSERT_TRUE(raise_worst(each, view, inc, below, 1, ror::kNoCancel).ok());
    EXPECT_NE(once, pts);
    EXPECT_EQ(once, each) << "raise_worst below " << below;
  }
  // Corners past 140° down to past 110° (many of which open only round
  // after round).
  const std::vector<P2> start = pts;
  for (const double flat : {-0.766, -0.64, -0.5, -0.34}) {
    std::vector<P2> once = start, each = start;
    const std::size_t left_once = open_wide_corners(once, view, inc, flat, 6, ror::kNoCancel).value();
    std::size_t left_each = 0;
    for (int r = 0; r < 6; ++r) left_each = open_wide_corners(each, view, inc, flat, 1, ror::kNoCancel).value();
    EXPECT_NE(once, start);
    EXPECT_EQ(once, each) << "open_wide_corners at cosine " << flat;
    EXPECT_EQ(left_once, left_each);
  }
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

TEST(PavingRows, AWhittledLoopsRowsAndSeamsAreThoseMadeFromScratch) {
  // A star of 150 spikes narrower than the size round a 180-gon hole,
  // joined into one loop at a valley of the star (as a seam joins a row
  // round the hole to the star), whittled a notch at a time as the driver
  // does: each row is tried with the row cache kept from turn to turn
  // (which replays the last stuck row's failures away from the notch)
  // and, on copies, with a new cache; each seam search with the hint kept
  // from the last and without one. Every outcome, failing slot, seam and
  // laid cell must be the same.
  Fabric f;
  std::vector<std::uint32_t> outer, hole;
  constexpr int kSpikes = 150, kHole = 180;
  constexpr double kPi = 3.141592653589793;
  for (int k = 0; k < 2 * kSpikes; ++k) {
    const double t = 2 * kPi * k / (2 * kSpikes), r = k % 2 == 0 ? 1.0 : 0.68;
    outer.push_back(f.add({r * std::cos(t), r * std::sin(t)}, false, true));
  }
  const double t1 = 2 * kPi / (2 * kSpikes);
  for (int k = 1; k < kHole; ++k) {
    const double t = t1 - 2 * kPi * k / kHole;
    hole.push_back(f.add({0.3 * std::cos(t), 0.3 * std::sin(t)}, false, true));
  }
  // Round the star to its valley node 1, round the hole (clockwise) from
  // there, and back through node 1.
  std::vector<std::uint32_t> loop{outer[0], outer[1]};
  loop.insert(loop.end(), hole.begin(), hole.end());
  loop.insert(loop.end(), outer.begin() + 1, outer.end());
  Front front;
  std::uint32_t start = front.add_loop(loop);
  const double h = 0.2;
  auto kept = make_row_cache();
  SeamHint hint;
  int notches = 0, stuck = 0;
  for (int turn = 0; turn < 400; ++turn) {
    const std::vector<double> sizes(front.loop_size(start), h);
    Fabric f2 = f;
    Front front2 = front;
    auto fresh = make_row_cache();
    const auto full = try_row(f2, front2, start, h, sizes, false, FrontRelax::None, *fresh);
    const auto row = try_row(f, front, start, h, sizes, false, FrontRelax::None, *kept);
    ASSERT_EQ(row, full) << "turn " << turn;
    if (row.first != RowOutcome::Stuck) {
      EXPECT_EQ(f.points, f2.points);
      EXPECT_EQ(f.quads, f2.quads);
      break;
    }
    ++stuck;
    ASSERT_EQ(find_seam(front, f.points, start, false, h, &hint), find_seam(front, f.points, start, false, h))
        << "turn " << turn;
    if (row.second == kNoSlot) break;
    WorkList work;
    const std::uint32_t cut = cut_notch(f, front, row.second, h, false, work);
    if (cut == kNoSlot) break;
    ++notches;
    // The notch is left out of the front (its closure lays cells inside
    // it, which no row or seam of the rest reads); the rest goes on.
    front.kill_loop(cut);
    start = work.front().slot;
  }
  // The loop was whittled down to the size notches stop at (64 nodes),
  // the kept rows and seams standing in for most of the work.
  EXPECT_GE(stuck, 150);
  EXPECT_GE(notches, 150);
}

// A loop whose rows fail where their chain crosses the front or itself,
// changed a little before each turn by `change(turn)`: each row is tried
// with the row cache kept from turn to turn (which remembers the
// crossings its failed chains met) and, on copies, with a new cache.
// Every outcome and laid cell must be the same; returns the number of
// stuck rows before the first laid one (-1: none laid).
template <class Change>
int stuck_rows_until_laid(Fabric& f, Front& front, std::uint32_t start, double h, Change&& change) {
  auto kept = make_row_cache();
  for (int turn = 0; turn < 40; ++turn) {
    change(turn);
    const std::vector<double> sizes(front.loop_size(start), h);
    Fabric f2 = f;
    Front front2 = front;
    auto fresh = make_row_cache();
    const auto full = try_row(f2, front2, start, h, sizes, false, FrontRelax::None, *fresh);
    const auto row = try_row(f, front, start, h, sizes, false, FrontRelax::None, *kept);
    EXPECT_EQ(row, full) << "turn " << turn;
    EXPECT_EQ(f.points, f2.points) << "turn " << turn;
    EXPECT_EQ(f.quads, f2.quads) << "turn " << turn;
    if (row != full) return -2;
    if (row.first != RowOutcome::Stuck) return turn;
  }
  return -1;
}

// Appends the nodes from a to b (a included, b not) every `step` along
// the segment.
void add_run(Fabric& f, std::vector<std::uint32_t>& loop, P2 a, P2 b, int steps) {
  for (int k = 0; k < steps; ++k) {
    const double t = static_cast<double>(k) / steps;
    loop.push_back(f.add({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])}, false, true));
  }
}

TEST(PavingRows, KeptCrossingsFailOnlyChainsThatStillMeetThem) {
  const double h = 0.1;
  {
    // A square loop (side 2, spacing 0.1 = the size) with a small square
    // hole just above its bottom side: each row's chain runs through the
    // hole, at full height and, lowered, at 0.55 of it, and the row is
    // stuck until the hole has moved up out of the lowered chain's way
    // (its bottom above 0.055). Every turn a node of the top side moves a
    // little (the chain changes there, the crossing does not); every
    // third turn the hole moves up (the crossing met is gone).
    Fabric f;
    std::vector<std::uint32_t> outer;
    add_run(f, outer, {0, 0}, {2, 0}, 20);
    add_run(f, outer, {2, 0}, {2, 2}, 20);
    add_run(f, outer, {2, 2}, {0, 2}, 20);
    add_run(f, outer, {0, 2}, {0, 0}, 20);
    const std::uint32_t top = outer[50];  // (1, 2)
    std::vector<std::uint32_t> hole;
    for (const P2 p : {P2{0.95, 0}, P2{0.95, 0.1}, P2{1.05, 0.1}, P2{1.05, 0}})  // clockwise
      hole.push_back(f.add(p, false, true));
    Front front;
    const std::uint32_t start = front.add_loop(outer);
    front.add_loop(hole);
    const int stuck = stuck_rows_until_laid(f, front, start, h, [&](int turn) {
      const double y0 = 0.02 + 0.01 * (turn / 3);
      for (std::size_t k = 0; k < hole.size(); ++k) f.points[hole[k]][1] = y0 + (k == 1 || k == 2 ? 0.1 : 0.0);
      f.points[top][1] = 2.0 - 0.002 * (turn % 3);
    });
    EXPECT_EQ(stuck, 12);  // y0 = 0.02 … 0.05
  }
  {
    // A unit square with a dead-end corridor of width 0.1 = the size
    // off its right side: the rows of the corridor's two walls overlap,
    // and the chain runs into the opposite wall at full height and
    // crosses itself at 0.55 of it, until the corridor is wider than
    // 0.11. Every turn a node of the left side moves a little; every
    // third turn the corridor's upper wall moves up by 0.004.
    Fabric f;
    std::vector<std::uint32_t> loop;
    add_run(f, loop, {0, 0}, {1, 0}, 10);
    add_run(f, loop, {1, 0}, {1, 0.4}, 4);
    add_run(f, loop, {1, 0.4}, {1.6, 0.4}, 6);
    add_run(f, loop, {1.6, 0.4}, {1.6, 0.5}, 1);
    std::vector<std::uint32_t> upper;  // the corridor's upper wall
    add_run(f, upper, {1.6, 0.5}, {1, 0.5}, 6);
    upper.push_back(f.add({1, 0.5}, false, true));
    loop.insert(loop.end(), upper.begin(), upper.end());
    add_run(f, loop, {1, 0.6}, {1, 1}, 4);
    add_run(f, loop, {1, 1}, {0, 1}, 10);
    add_run(f, loop, {0, 1}, {0, 0}, 10);
    const std::uint32_t left = loop.back() - 5;  // (0, 0.6)
    Front front;
    const std::uint32_t start = front.add_loop(loop);
    const int stuck = stuck_rows_until_laid(f, front, start, h, [&](int turn) {
      for (const std::uint32_t v : upper) f.points[v][1] = 0.5 + 0.004 * (turn / 3);
      f.points[left][0] = -0.002 * (turn % 3);
    });
    EXPECT_EQ(stuck, 9);  // widths 0.100, 0.104, 0.108
  }
}

TEST(PavingRows, ARowsLoopShapeKeptFromTheLastRowIsTheOneMadeFromScratch) {
  // A wavy round loop of 96 nodes spaced at about 0.65 of the size (so
  // rows shed nodes at tucks), planned turn after turn with the row cache
  // kept and, on copies, with a new cache. Before each turn one or two
  // nodes move a little, the target size at a few nodes changes (which
  // changes classes and tucks at nodes that did not move), and the row
  // starts at another node. Every outcome, laid point and cell must be the
  // same: a node's shape is read from the last row's only where the node
  // and both its neighbours are where they were.
  Fabric base;
  constexpr int kNodes = 96;
  constexpr double kPi = 3.141592653589793;
  std::vector<std::uint32_t> nodes;
  for (int k = 0; k < kNodes; ++k) {
    const double t = 2 * kPi * k / kNodes, r = 1 + 0.03 * std::sin(5 * t);
    nodes.push_back(base.add({r * std::cos(t), r * std::sin(t)}, false, true));
  }
  Front front;
  const std::vector<std::uint32_t> slots = front.loop_slots(front.add_loop(nodes));
  const double h = 0.1;
  std::vector<double> size_of(kNodes, h);
  auto kept = make_row_cache();
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % 1000;
  };
  int laid = 0;
  for (int turn = 0; turn < 60; ++turn) {
    for (int m = 0; m < 1 + turn % 2; ++m) {
      P2& p = base.points[nodes[next() % kNodes]];
      const double g = 1 + (static_cast<double>(next()) - 500) * 2e-5;
      p = {p[0] * g, p[1] * g};
    }
    for (int m = 0; m < 3; ++m) size_of[next() % kNodes] = h * (0.4 + 0.6 * (next() % 2));
    const std::size_t first = (7 * static_cast<std::size_t>(turn)) % kNodes;
    std::vector<double> sizes(kNodes);
    for (std::size_t i = 0; i < kNodes; ++i) sizes[i] = size_of[(first + i) % kNodes];
    Fabric f1 = base, f2 = base;
    Front front1 = front, front2 = front;
    auto fresh = make_row_cache();
    const auto row = try_row(f1, front1, slots[first], h, sizes, false, FrontRelax::None, *kept);
    const auto full = try_row(f2, front2, slots[first], h, sizes, false, FrontRelax::None, *fresh);
    ASSERT_EQ(row, full) << "turn " << turn;
    ASSERT_EQ(f1.points, f2.points) << "turn " << turn;
    ASSERT_EQ(f1.quads, f2.quads) << "turn " << turn;
    laid += row.first == RowOutcome::Advanced ? 1 : 0;
  }
  EXPECT_GE(laid, 50);
}


TEST(PavingSeams, AStitchedFrontsSeamsWithTheKeptHintAreThoseFoundWithout) {
  // A long slot whose roof (of row nodes) comes within the seam reach of
  // its wavy floor (of contour nodes), closer at one end, stitched a seam
  // at a time as the driver does: each seam splits a loop in two, and the
  // search goes on on the largest loop left (a row of seams zipping the
  // slot up), then on the smaller ones. One node of the loop is nudged
  // before each search, and a refused seam's roof node is lifted out of
  // reach. Each search with the hint kept from the last (which gathers
  // again only near what changed, and keeps the pairs it left untested
  // and the pair it found for the next) must find the seam a search
  // without one finds.
  Fabric f;
  std::vector<std::uint32_t> loop;
  constexpr int kRun = 160;
  for (int k = 0; k <= kRun; ++k) loop.push_back(f.add({0.1 * k, 0.005 * std::sin(0.7 * k)}, false, true));
  for (int k = kRun; k >= 0; --k)
    loop.push_back(
        f.add({0.1 * k + (k % 3 == 0 ? 0.01 : 0.0), 0.05 + 0.0005 * k + 0.002 * std::cos(1.3 * k)}, true, false));
  Front front;
  std::vector<std::uint32_t> loops{front.add_loop(loop)};
  const double h = 0.2;
  SeamHint hint;
  int seams = 0, refused = 0;
  for (int turn = 0; turn < 1000 && !loops.empty(); ++turn) {
    // The largest loop left.
    std::size_t at = 0;
    for (std::size_t k = 1; k < loops.size(); ++k)
      if (front.loop_size(loops[k]) > front.loop_size(loops[at])) at = k;
    const std::uint32_t start = loops[at];
    const std::vector<std::uint32_t> slots = front.loop_slots(start);
    if (slots.size() < 6) {
      loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(at));
      continue;
    }
    P2& p = f.points[front.slots[slots[(37 * static_cast<std::size_t>(turn)) % slots.size()]].node];
    p[1] += turn % 2 == 0 ? 0.004 : -0.003;
    const auto kept = find_seam(front, f.points, start, false, h, &hint);
    ASSERT_EQ(kept, find_seam(front, f.points, start, false, h)) << "turn " << turn;
    if (!kept) {
      loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(at));
      continue;
    }
    WorkList work;
    if (!seam(f, front, kept->first, kept->second, work)) {
      for (const std::uint32_t t : {kept->first, kept->second})
        if (f.free[front.slots[t].node]) f.points[front.slots[t].node][1] += 0.1;
      ++refused;
      continue;
    }
    ++seams;
    loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(at));
    for (const WorkItem& w : work)
      if (front.slots[w.slot].alive) loops.push_back(w.slot);
  }
  // The slot was zipped up seam by seam, some seams refused on the way.
  EXPECT_GE(seams, 60);
  EXPECT_GE(refused, 20);
}

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::mesher::paving
