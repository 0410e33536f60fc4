// Grid-core kernels that Python reaches only through whole meshes: the grid
// angle, the runs, line clustering and subdivision, the mask clean-up, and
// the loop stage that turns a core mask into the band's loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "mesher/grid/core.hpp"
#include "mesher/grid/grid2.hpp"
#include "mesher/grid/lines.hpp"

using namespace ror::mesher::grid;
using ror::ops::mesh::Domain;
using ror::ops::mesh::Loop2D;

namespace {

Loop2D loop_of(const std::vector<P2>& pts) {
  Loop2D l;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    l.nodes.push_back(static_cast<ror::NodeId>(k));
    l.points.push_back(pts[k]);
  }
  return l;
}

// Points along a closed polygon, n[i] segments on side i.
std::vector<P2> polyline(const std::vector<P2>& corners, const std::vector<int>& n) {
  std::vector<P2> out;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const P2& a = corners[i];
    const P2& b = corners[(i + 1) % corners.size()];
    for (int k = 0; k < n[i]; ++k)
      out.push_back({a[0] + (b[0] - a[0]) * k / n[i], a[1] + (b[1] - a[1]) * k / n[i]});
  }
  return out;
}

std::vector<P2> turned(std::vector<P2> pts, double a) {
  for (auto& p : pts) p = {std::cos(a) * p[0] - std::sin(a) * p[1], std::sin(a) * p[0] + std::cos(a) * p[1]};
  return pts;
}

Domain domain_of(const std::vector<P2>& pts) { return Domain{loop_of(pts), {}}; }

}  // namespace

TEST(GridAngle, AxisAlignedContourKeepsTheExactIdentity) {
  const Domain d = domain_of(polyline({{0, 0}, {4, 0}, {4, 2}, {0, 2}}, {4, 2, 4, 2}));
  EXPECT_EQ(preferred_angle(d), 0.0);
  const Rotation r = Rotation::of(0);
  EXPECT_TRUE(r.identity());
  EXPECT_EQ(turn(d.outer, r).points, d.outer.points);
}

TEST(GridAngle, TurnedSquareGivesItsAngle) {
  const Domain d = domain_of(turned(polyline({{0, 0}, {3, 0}, {3, 3}, {0, 3}}, {3, 3, 3, 3}), std::numbers::pi / 6));
  EXPECT_NEAR(preferred_angle(d), std::numbers::pi / 6, 1e-12);
}

TEST(GridAngle, AxesWinUnlessAnotherDirectionClearlyDominates) {
  // A triangle-ish outline: a share along the axes, the rest at 30°.
  auto mixed = [](double axis, double slanted) {
    const double a = std::numbers::pi / 6;
    // Axis legs (x then y) and a 30° leg and its parallel return, closing
    // the loop as a parallelogram-like hexagon.
    std::vector<P2> pts{{0, 0}, {axis / 2, 0}, {axis / 2, axis / 2}};
    pts.push_back({pts.back()[0] + slanted / 2 * std::cos(a), pts.back()[1] + slanted / 2 * std::sin(a)});
    pts.push_back({pts.back()[0] - axis / 2, pts.back()[1]});
    pts.push_back({pts.back()[0], pts.back()[1] - axis / 2});
    return domain_of(pts);
  };
  // The axis legs total 2·axis, the two slanted legs `slanted`.
  EXPECT_EQ(preferred_angle(mixed(3, 4)), 0.0);
  EXPECT_NEAR(preferred_angle(mixed(2, 6)), std::numbers::pi / 6, 1e-12);
}

TEST(GridAngle, WindowIsSeventeenMilliradians) {
  // A long edge slightly off the x axis and shorter edges at 40° and 50°:
  // the long one joins the axes' weight only inside the window.
  auto with_tilt = [](double tilt) {
    std::vector<P2> pts{{0, 0}, {10 * std::cos(tilt), 10 * std::sin(tilt)}};
    const double a = 40 * std::numbers::pi / 180;
    pts.push_back({pts[1][0] + 2 * std::cos(a + std::numbers::pi / 2), pts[1][1] + 2 * std::sin(a + std::numbers::pi / 2)});
    return domain_of(pts);
  };
  EXPECT_EQ(preferred_angle(with_tilt(0.0169)), 0.0);
  EXPECT_NEAR(preferred_angle(with_tilt(0.0171)), 0.0171, 1e-12);
}

TEST(GridRuns, WalkStartsAtAChangeOfClassSoNoRunIsCut) {
  // A rectangle whose first edge is in the middle of its bottom side.
  std::vector<P2> pts{{1, 0}, {2, 0}, {2, 1}, {0, 1}, {0, 0}};
  const auto runs = runs_of(pts);
  ASSERT_EQ(runs.size(), 4u);
  std::size_t bottom = 0;
  for (const ror::mesher::grid::Run& r : runs)
    if (r.horizontal && r.across == 0) {
      ++bottom;
      EXPECT_EQ(r.values, (std::vector<double>{0, 1, 2}));
    }
  EXPECT_EQ(bottom, 1u);
}

TEST(GridLines, ClusterMergesAgainstTheRunningMean) {
  EXPECT_EQ(cluster({0.8, 0, 0.4}, 0.5), (std::vector<double>{0.2, 0.8}));
  EXPECT_TRUE(cluster({}, 0.5).empty());
}

TEST(GridLines, WeaveCutsGapsToAboutTheTargetSize) {
  struct Case {
    double gap;
    std::size_t cells;
  };
  for (const Case& c : {Case{2.5, 3}, Case{1.4, 1}, Case{1.5, 2}, Case{4.0, 4}}) {
    const auto out = weave({0, c.gap}, {}, 1.0);
    EXPECT_EQ(out.size(), c.cells + 1) << c.gap;
    EXPECT_EQ(out.back(), c.gap);
  }
}

TEST(GridLines, WeaveCopiesTheBestFittingRunsSpacing) {
  ror::mesher::grid::Run coarse{{0, 0.7, 1.9, 3.0}, 0, true};  // three cells, uneven
  ror::mesher::grid::Run fine{{0, 1.0, 2.0}, 0, true};         // two cells of 1.5 when stretched: worse fit
  const auto out = weave({0, 3.0}, {&fine, &coarse}, 1.0);
  EXPECT_EQ(out, (std::vector<double>{0, 0.7, 1.9, 3.0}));
  // A single edge of 1.8 spanning the gap keeps it one cell.
  ror::mesher::grid::Run edge{{0, 1.8}, 0, true};
  EXPECT_EQ(weave({0, 1.8}, {&edge}, 1.0), (std::vector<double>{0, 1.8}));
  // A run going back and forth never fits.
  ror::mesher::grid::Run zigzag{{0, 2.0, 1.0, 3.0}, 0, true};
  EXPECT_EQ(weave({0, 3.0}, {&zigzag}, 1.0).size(), 4u);
}

TEST(GridLines, LaidOutRectangleGivesItsNodeLines) {
  const Lines L = lines_of(domain_of(polyline({{0, 0}, {10, 0}, {10, 4}, {0, 4}}, {10, 4, 10, 4})), 1.0);
  ASSERT_EQ(L.grid.xs.size(), 11u);
  ASSERT_EQ(L.grid.ys.size(), 5u);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(L.grid.xs[i], static_cast<double>(i));
  for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(L.grid.ys[j], static_cast<double>(j));
}

TEST(GridInside, RowTestAgreesWithThePointTestEverywhere) {
  // A star with spikes (many crossings per row), a loop with horizontal
  // edges and vertices on the lattice rows, and a tiny loop: every lattice
  // point, including points on edges, on vertices and on the lattice rows
  // through vertices, gets the answer of the point-by-point test.
  std::vector<std::vector<P2>> loops;
  std::vector<P2> star;
  for (int k = 0; k < 40; ++k) {
    const double a = 2 * std::numbers::pi * k / 40, r = k % 2 ? 1.0 : 3.7;
    star.push_back({r * std::cos(a), r * std::sin(a)});
  }
  loops.push_back(star);
  loops.push_back({{-3, -3}, {3, -3}, {3, -1}, {1, -1}, {1, 1}, {3, 1}, {3, 3}, {-3, 3}, {-3, 1}, {-1, 0}, {-3, -1}});
  loops.push_back({{0.1, 0.1}, {0.1 + 1e-9, 0.1}, {0.1, 0.1 + 1e-9}});
  std::vector<double> xs, ys;
  for (int i = -40; i <= 40; ++i) xs.push_back(0.1 * i);
  for (int j = -40; j <= 40; ++j) ys.push_back(0.1 * j);
  ys.insert(ys.begin() + 45, ys[44]);  // a repeated row
  for (const auto& loop : loops) {
    const Mask rows = inside_loop_rows(loop, xs, ys, ror::kNoCancel).value();
    ASSERT_EQ(rows.size(), xs.size() * ys.size());
    std::size_t inside = 0;
    for (std::size_t r = 0; r < ys.size(); ++r)
      for (std::size_t i = 0; i < xs.size(); ++i) {
        const bool expected = inside_loop(loop, xs[i], ys[r]);
        inside += expected;
        ASSERT_EQ(rows[r * xs.size() + i] != 0, expected) << xs[i] << ", " << ys[r];
      }
    if (loop.size() > 3) EXPECT_GT(inside, 100u);
    // The slab tester on the same points and on points off the lattice.
    const LoopTester tester(loop);
    for (std::size_t r = 0; r < ys.size(); ++r)
      for (std::size_t i = 0; i < xs.size(); ++i) {
        ASSERT_EQ(tester.inside(xs[i], ys[r]), inside_loop(loop, xs[i], ys[r])) << xs[i] << ", " << ys[r];
        const double x = xs[i] + 0.0123, y = ys[r] - 0.0371;
        ASSERT_EQ(tester.inside(x, y), inside_loop(loop, x, y)) << x << ", " << y;
      }
    for (const P2& p : loop) ASSERT_EQ(tester.inside(p[0], p[1]), inside_loop(loop, p[0], p[1]));
  }
  // A comb of long edges spanning the whole height (the buckets thin out).
  std::vector<P2> comb;
  for (int k = 0; k < 200; ++k) comb.push_back({0.01 * k, k % 2 ? 5.0 : -5.0});
  comb.push_back({2.0, -6.0});
  comb.push_back({0.0, -6.0});
  const LoopTester comb_test(comb);
  for (double y = -6.5; y <= 5.5; y += 0.37)
    for (double x = -0.1; x <= 2.1; x += 0.0031) ASSERT_EQ(comb_test.inside(x, y), inside_loop(comb, x, y));
  EXPECT_EQ(inside_loop_rows({}, xs, ys, ror::kNoCancel).value(), Mask(xs.size() * ys.size(), 0));
}

TEST(GridMask, TidyErodesStripsAndCornerPairs) {
  Mask strip{1, 1, 1, 1, 1};
  tidy(strip, 5, 1);
  EXPECT_EQ(strip, Mask(5, 0));
  Mask block{1, 1, 1, 1};
  tidy(block, 2, 2);
  EXPECT_EQ(block, Mask(4, 1));
  // Two 2×2 blocks touching at one corner: the falling pair (2,1)-(1,2)
  // loses its lower-right cell, after which the lower block erodes away
  // and the upper one stays whole.
  Mask corner{1, 1, 0, 0,  //
              1, 1, 0, 0,  //
              0, 0, 1, 1,  //
              0, 0, 1, 1};
  // Rows listed top to bottom above; the mask is row-major from the bottom.
  Mask m(16);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r * 4 + c] = corner[(3 - r) * 4 + c];
  tidy(m, 4, 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m[r * 4 + c], (r >= 2 && c <= 1) ? 1 : 0) << c << "," << r;
}

TEST(GridLoops, BoundaryRunsClockwiseAroundTheCells) {
  // One cell: nodes (0,0)→10, (1,0)→11, (1,1)→12, (0,1)→13.
  NodeMap nodes{{node_key(0, 0), 10}, {node_key(1, 0), 11}, {node_key(1, 1), 12}, {node_key(0, 1), 13}};
  const auto loops = boundary_loops(Mask{1}, 1, 1, nodes, ror::kNoCancel).value();
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0], (std::vector<std::uint32_t>{10, 13, 12, 11}));
  EXPECT_TRUE(boundary_loops(Mask{0}, 1, 1, nodes, ror::kNoCancel).value().empty());
}

TEST(GridLoops, SharedEdgesCancelAndCoreOnlyLoopsFreeze) {
  // Contour 0..3 counter-clockwise; a core loop inside sharing nothing.
  const FabricLoops contour{{0, 1, 2, 3}};
  auto out = band_loops(contour, {{10, 13, 12, 11}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].nodes, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_FALSE(out[0].frozen);
  EXPECT_EQ(out[1].nodes, (std::vector<std::uint32_t>{10, 13, 12, 11}));
  EXPECT_TRUE(out[1].frozen);
  // A core equal to the contour cancels everything: no band at all.
  EXPECT_TRUE(band_loops(contour, {{0, 3, 2, 1}}).empty());
  // A core sharing the edge 0→1 merges with the rest of the contour.
  out = band_loops({{0, 1, 2, 3}}, {{0, 4, 5, 1}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].frozen);
  EXPECT_EQ(out[0].nodes, (std::vector<std::uint32_t>{0, 4, 5, 1, 2, 3}));
}

namespace {

// Mask of C × R cells from rows written top row first ('#' kept).
Mask mask_of(const std::vector<std::string>& rows) {
  const std::size_t R = rows.size(), C = rows[0].size();
  Mask m(C * R, 0);
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t c = 0; c < C; ++c) m[(R - 1 - r) * C + c] = rows[r][c] == '#';
  return m;
}

// Every grid node on the region's boundary stands for a contour node, and
// every boundary side is a contour edge: the region is laid out exactly.
struct LaidOut {
  std::size_t C;
  std::unordered_set<std::uint64_t> edges;
  ContourNodeOf node() const {
    return [C = C](std::size_t i, std::size_t j) -> std::optional<std::uint32_t> {
      return static_cast<std::uint32_t>(j * (C + 1) + i);
    };
  }
  // Marks every side of every kept cell as a contour edge (interior sides
  // are never asked about).
  LaidOut(const Mask& kept, std::size_t C_, std::size_t R) : C(C_) {
    for (std::size_t j = 0; j < R; ++j)
      for (std::size_t i = 0; i < C; ++i) {
        if (!kept[j * C + i]) continue;
        auto n = [&](std::size_t a, std::size_t b) { return static_cast<std::uint32_t>(b * (C + 1) + a); };
        edges.insert(ror::mesher::paving::Fabric::edge_key(n(i, j), n(i + 1, j)));
        edges.insert(ror::mesher::paving::Fabric::edge_key(n(i + 1, j), n(i + 1, j + 1)));
        edges.insert(ror::mesher::paving::Fabric::edge_key(n(i + 1, j + 1), n(i, j + 1)));
        edges.insert(ror::mesher::paving::Fabric::edge_key(n(i, j + 1), n(i, j)));
      }
  }
};

}  // namespace

TEST(GridCore, LShapeLosesItsInnerCornerCellAndTheCellLeftTouchingIt) {
  const Mask kept = mask_of({"###...", "###...", "###...", "######", "######", "######"});
  const LaidOut lo(kept, 6, 6);
  const Mask facing = facing_cells(kept, 6, 6, lo.node(), lo.edges);
  for (std::size_t k = 0; k < 36; ++k) EXPECT_EQ(facing[k], k == 2 * 6 + 2) << k;
  Mask core = kept;
  clear_around(core, facing, 6, 6, 0);
  tidy(core, 6, 6);
  Mask expected = kept;
  expected[2 * 6 + 2] = expected[2 * 6 + 3] = 0;
  EXPECT_EQ(core, expected);
}

TEST(GridCore, SquareHoleClearsTheCellsTouchingItsCorners) {
  Mask kept(64, 1);
  for (std::size_t j = 3; j <= 4; ++j)
    for (std::size_t i = 3; i <= 4; ++i) kept[j * 8 + i] = 0;
  const LaidOut lo(kept, 8, 8);
  const Mask facing = facing_cells(kept, 8, 8, lo.node(), lo.edges);
  Mask core = kept;
  clear_around(core, facing, 8, 8, 0);
  tidy(core, 8, 8);
  const std::vector<std::pair<std::size_t, std::size_t>> gone{{2, 2}, {5, 2}, {2, 5}, {5, 5}, {3, 2}, {4, 2},
                                                              {2, 3}, {5, 3}, {2, 4}, {5, 4}};
  Mask expected = kept;
  for (auto [i, j] : gone) expected[j * 8 + i] = 0;
  EXPECT_EQ(core, expected);
}

TEST(GridCore, ExposedSideOffTheContourFacesTheFrontAndBandWidensTheClearance) {
  const Mask kept(36, 1);
  // No grid node stands for a contour node: the whole outer ring faces.
  const ContourNodeOf none = [](std::size_t, std::size_t) -> std::optional<std::uint32_t> { return std::nullopt; };
  const Mask facing = facing_cells(kept, 6, 6, none, {});
  std::size_t ring = 0;
  for (std::size_t j = 0; j < 6; ++j)
    for (std::size_t i = 0; i < 6; ++i) {
      const bool edge = i == 0 || j == 0 || i == 5 || j == 5;
      EXPECT_EQ(facing[j * 6 + i], edge);
      ring += edge;
    }
  EXPECT_EQ(ring, 20u);
  Mask core = kept;
  clear_around(core, facing, 6, 6, 1);
  EXPECT_EQ(std::count(core.begin(), core.end(), 1), 4);  // the middle 2 × 2
}

TEST(Grid2Lines, GapsOfTwoToThreeStepsAreSplit) {
  struct Case {
    double gap;
    std::size_t cells;
  };
  for (const Case& c : {Case{2.0, 1}, Case{2.4, 2}, Case{2.5, 3}, Case{3.0, 3}, Case{3.1, 1}})
    EXPECT_EQ(split_or_leave({0, c.gap}, 1.0).size(), c.cells + 1) << c.gap;
  EXPECT_EQ(tidy_lines({3, 1, 1 + 1e-13, 2}), (std::vector<double>{1, 2, 3}));
}

TEST(Grid2Lines, NearestLineGoesDownAtHalfway) {
  const std::vector<double> L{0, 1, 2};
  EXPECT_EQ(nearest_line(L, -5), 0u);
  EXPECT_EQ(nearest_line(L, 0.5), 0u);
  EXPECT_EQ(nearest_line(L, 0.51), 1u);
  EXPECT_EQ(nearest_line(L, 7), 2u);
}

TEST(Grid2Lines, FacingWallsCutDifferentlyCollapseTheirCloseLines) {
  // Bottom wall cut into 10, top into 11 (both 10 long), sides into 4.
  const Loop2D outer = loop_of(polyline({{0, 0}, {10, 0}, {10, 4}, {0, 4}}, {10, 4, 11, 4}));
  const Grid2 g = Grid2::over(outer, {});
  // No two remaining x lines are closer than half a step.
  for (std::size_t k = 1; k < g.xs.size(); ++k) EXPECT_GE(g.xs[k] - g.xs[k - 1], 0.5 * g.sx) << k;
  EXPECT_EQ(g.xs.front(), 0.0);
  EXPECT_EQ(g.xs.back(), 10.0);
  EXPECT_EQ(g.ys, (std::vector<double>{0, 1, 2, 3, 4}));
  // Every welded node sits on a contour node or between two grid nodes of
  // its row, never outside the domain.
  for (const auto& [k, p] : g.moved) {
    EXPECT_GE(p[0], 0.0);
    EXPECT_LE(p[0], 10.0);
    EXPECT_GE(p[1], 0.0);
    EXPECT_LE(p[1], 4.0);
  }
  EXPECT_FALSE(g.moved.empty());
}

TEST(Grid2Anchors, QuarterCellRuleNearestFirstThenFirstListed) {
  Grid2 g;
  g.xs = {0, 1, 2};
  g.ys = {0, 1};
  g.sx = g.sy = 1;
  // Nodes 7 and 8 are equally near grid node (1, 0); 9 is just beyond h/4.
  const std::vector<std::uint32_t> nodes{7, 8, 9, 10};
  const std::vector<P2> pos{{1.125, 0}, {0.875, 0}, {2, 0.2500001}, {0, 0.25}};
  const Anchors a = anchor(g, nodes, pos, 1.0);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.at(node_key(1, 0)).node, 7u);
  EXPECT_EQ(a.at(node_key(0, 0)).node, 10u);
}

TEST(Grid2Cut, EdgesAlongOrJustInsideASideDoNotCut) {
  const std::array<P2, 4> cell{P2{0, 0}, P2{1, 0}, P2{1, 1}, P2{0, 1}};
  EXPECT_TRUE(cuts(cell, {-1, 0.5}, {2, 0.5}));
  EXPECT_FALSE(cuts(cell, {-1, 0}, {2, 0}));           // along the bottom side
  EXPECT_FALSE(cuts(cell, {-1, 0.5e-9}, {2, 0.5e-9}));  // parallel, within 1e-9
  EXPECT_TRUE(cuts(cell, {-1, 2e-9}, {2, 2e-9}));
  EXPECT_FALSE(cuts(cell, {1, 1}, {2, 2}));             // touches a corner only
}

TEST(GridCore, ClearanceMatchesTheChebyshevDistanceToAFlaggedCell) {
  const std::size_t C = 9, R = 7;
  Mask near(C * R, 0);
  near[0] = near[3 * C + 5] = near[6 * C + 8] = 1;
  for (std::size_t band : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, SIZE_MAX}) {
    Mask core(C * R, 1);
    clear_around(core, near, C, R, band);
    for (std::size_t j = 0; j < R; ++j)
      for (std::size_t i = 0; i < C; ++i) {
        bool reached = false;
        for (std::size_t jj = 0; jj < R; ++jj)
          for (std::size_t ii = 0; ii < C; ++ii) {
            const std::size_t d = std::max(i > ii ? i - ii : ii - i, j > jj ? j - jj : jj - j);
            reached = reached || (near[jj * C + ii] && d <= band);
          }
        EXPECT_EQ(core[j * C + i], !reached) << i << "," << j << " band " << band;
      }
  }
}

namespace {

// A loop of `n` points on a circle, clockwise when `cw`.
std::vector<P2> ring(double cx, double cy, double r, int n, bool cw) {
  std::vector<P2> out;
  for (int k = 0; k < n; ++k) {
    const double a = (cw ? -2 : 2) * std::numbers::pi * k / n;
    out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return out;
}

// Points along a closed polygon, sides cut into pieces of about h.
std::vector<P2> polygon(const std::vector<P2>& corners, double h) {
  std::vector<int> n;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const P2& a = corners[i];
    const P2& b = corners[(i + 1) % corners.size()];
    n.push_back(std::max(1, static_cast<int>(std::lround(std::hypot(b[0] - a[0], b[1] - a[1]) / h))));
  }
  return polyline(corners, n);
}

// A gear with radial flanks, a keyed square bore and four round holes.
Domain gear_domain(double h) {
  std::vector<P2> outline;
  const int teeth = 16;
  const double r_root = 8, r_tip = 10, step = 2 * std::numbers::pi / teeth;
  for (int k = 0; k < teeth; ++k)
    for (double r : {r_root, r_tip}) {
      const double a0 = (k + (r == r_root ? 0.0 : 0.5)) * step, a1 = a0 + 0.5 * step;
      const int n = std::max(2, static_cast<int>(std::lround(r * (a1 - a0) / h)));
      for (int m = 0; m < n; ++m)
        outline.push_back({r * std::cos(a0 + (a1 - a0) * m / n), r * std::sin(a0 + (a1 - a0) * m / n)});
      const double other = r == r_root ? r_tip : r_root;
      const int nf = std::max(1, static_cast<int>(std::lround((r_tip - r_root) / h)));
      for (int m = 0; m < nf; ++m) {
        const double rr = r + (other - r) * m / nf;
        outline.push_back({rr * std::cos(a1), rr * std::sin(a1)});
      }
    }
  Domain d{loop_of(outline), {}};
  d.holes.push_back(loop_of(polygon({{-2, -2}, {-2, 2}, {2, 2}, {2, 0.5}, {3, 0.5}, {3, -0.5}, {2, -0.5}, {2, -2}}, h)));
  for (double a : {1.0, 3.0, 5.0, 7.0})
    d.holes.push_back(loop_of(ring(5 * std::cos(a * std::numbers::pi / 4), 5 * std::sin(a * std::numbers::pi / 4), 1,
                                   std::max(8, static_cast<int>(std::lround(2 * std::numbers::pi / h))), true)));
  return d;
}

}  // namespace

// The band between a frozen core and a contour with round holes is paved
// by the front itself: the rows laid around the holes leave them and meet
// the rows coming from the outline and the core, so neither core has to
// fall back to a boundary that advances.
TEST(GridBand, FrontReachesTheFrozenCoreAroundRoundHoles) {
  struct Case {
    const char* name;
    Domain domain;
    double h;
    ror::mesher::paving::CoreBuilder core;
  };
  const Case cases[] = {
      {"gear, grid_surface", gear_domain(0.5), 0.5, &build},
      {"gear, grid_surface2", gear_domain(0.5), 0.5, &build2},
      {"disc, grid_surface", Domain{loop_of(ring(0, 0, 5, 48, false)), {}}, 0.0, &build},
      {"disc, grid_surface2", Domain{loop_of(ring(0, 0, 5, 48, false)), {}}, 0.0, &build2},
  };
  for (const Case& c : cases) {
    ror::mesher::paving::PaveOptions opt;
    if (c.h > 0) opt.size = c.h;
    opt.core = c.core;
    auto f = ror::mesher::paving::pave_inner(c.domain, opt, ror::kNoCancel, "grid_surface");
    EXPECT_TRUE(f.ok()) << c.name << ": " << (f.ok() ? std::string() : f.error().display());
  }
}
