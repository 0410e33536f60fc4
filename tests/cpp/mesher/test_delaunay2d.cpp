// Kernels of the surface Delaunay mesher that Python does not reach
// directly: point insertion splitting a
// triangle or an edge, the rebuilding of neighbour links, the flood fill's
// stop at constrained edges, ear clipping's refusal of a polygon it cannot
// fill (instead of leaving part of it empty), boundary recovery through a
// corridor of several triangles, and recombination's choices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "mesher/delaunay2d/cdt.hpp"
#include "mesher/delaunay2d/stages.hpp"

using namespace ror::mesher::delaunay2d;

namespace {

std::size_t live_count(const Cdt& c) {
  return static_cast<std::size_t>(std::count_if(c.tris.begin(), c.tris.end(), [](const Tri& t) { return !t.dead; }));
}

// Every live link names a live triangle holding the reversed edge, and
// every live triangle is counter-clockwise (strictly, unless flat ones are
// expected).
void expect_consistent(const Cdt& c, bool strict = true) {
  for (std::uint32_t t = 0; t < c.tris.size(); ++t) {
    const Tri& T = c.tris[t];
    if (T.dead) continue;
    const double o = orient(c.pts[T.v[0]], c.pts[T.v[1]], c.pts[T.v[2]]);
    if (strict)
      EXPECT_GT(o, 0) << "triangle " << t;
    else
      EXPECT_GE(o, 0) << "triangle " << t;
    for (int i = 0; i < 3; ++i) {
      if (T.nbr[i] < 0) continue;
      ASSERT_TRUE(c.live(T.nbr[i])) << "triangle " << t << " edge " << i;
      EXPECT_GE(c.edge_of(T.nbr[i], T.v[(i + 1) % 3], T.v[i]), 0) << "triangle " << t << " edge " << i;
    }
  }
}

ror::NoCancel kNoCancel;

}  // namespace

TEST(Delaunay2dInsertion, SplitsATriangleOrTheEdgeThePointLiesOn) {
  // Four corners of a square: the triangulation holds the super-triangle
  // fan; every insertion keeps the links consistent.
  const std::vector<P2> pts{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  Cdt c = Cdt::make(pts);
  for (std::uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(c.insert_point(i, c.hint, kNoCancel).ok());
  EXPECT_TRUE(c.defect.empty());
  expect_consistent(c);
  // 4 points + 3 super vertices, all on the hull of the super triangle:
  // 2·7 − 2 − 3 = 9 triangles.
  EXPECT_EQ(live_count(c), 9u);
  const std::size_t before = live_count(c);
  ASSERT_TRUE(c.insert_point(c.add_point({0.3, 0.4}), c.hint, kNoCancel).ok());
  EXPECT_EQ(live_count(c), before + 2);  // a split into three
  expect_consistent(c);
}

// A unit square of two triangles sharing the diagonal 0-2, and a point
// exactly on the diagonal.
Cdt square_with_diagonal(bool constrained) {
  Cdt c = Cdt::make(std::vector<P2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  c.pts.resize(4);
  c.tris.clear();
  c.inside.clear();
  for (auto v : {std::array<std::uint32_t, 3>{0, 1, 2}, {0, 2, 3}}) c.tris[c.alloc()].v = v;
  c.rebuild_neighbors();
  c.tris[0].constrained[2] = c.tris[1].constrained[0] = constrained;
  return c;
}

TEST(Delaunay2dInsertion, APointOnAnEdgeSplitsItUnlessItIsConstrained) {
  // On a free edge the two triangles split in four around the point; on a
  // constrained edge a split would leave a flat triangle along it, so the
  // insertion changes nothing and records the defect.
  for (bool constrained : {false, true}) {
    Cdt c = square_with_diagonal(constrained);
    ASSERT_TRUE(c.insert_point(c.add_point({0.5, 0.5}), 0, kNoCancel).ok());
    EXPECT_EQ(c.defect.empty(), !constrained);
    expect_consistent(c);
    bool diagonal = false;
    for (std::uint32_t t = 0; t < c.tris.size(); ++t)
      if (!c.tris[t].dead) diagonal = diagonal || c.edge_of(t, 0, 2) >= 0 || c.edge_of(t, 2, 0) >= 0;
    EXPECT_EQ(diagonal, constrained);
    EXPECT_EQ(live_count(c), constrained ? 2u : 4u);
  }
}

TEST(Delaunay2dInsertion, ANodeOnAnotherIsRefused) {
  Cdt c = square_with_diagonal(false);
  const auto st = c.insert_point(c.add_point({1, 0}), 0, kNoCancel);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().payload().find("coincide"), std::string::npos);
}

TEST(Delaunay2dLinks, RebuildGivesInnerEdgesTheirNeighbourAndOuterEdgesNone) {
  Cdt c = Cdt::make(std::vector<P2>{{0, 0}, {1, 0}, {0, 1}});
  c.pts = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
  c.tris.clear();
  c.inside.clear();
  for (auto v : {std::array<std::uint32_t, 3>{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}) {
    const auto t = c.alloc();
    c.tris[t].v = v;
  }
  c.rebuild_neighbors();
  for (const Tri& T : c.tris) {
    EXPECT_EQ(T.nbr[0], -1);
    EXPECT_GE(T.nbr[1], 0);
    EXPECT_GE(T.nbr[2], 0);
  }
  expect_consistent(c);
  // A seed fenced by constrained edges marks itself only.
  for (auto& T : c.tris) T.constrained = {true, true, true};
  ASSERT_TRUE(c.flood_fill(2, kNoCancel).ok());
  EXPECT_EQ(std::count(c.inside.begin(), c.inside.end(), 1), 1);
}

TEST(Delaunay2dEarClip, FillsAPolygonWithAReflexCorner) {
  // An L of six corners (no three on a line), given clockwise: reversed,
  // then clipped.
  const std::vector<P2> pos{{0, 0}, {2, 0}, {2, 1}, {1.2, 1.1}, {1, 2}, {0, 2}};
  std::vector<std::uint32_t> poly{5, 4, 3, 2, 1, 0};
  const auto tris = ear_clip(poly, pos);
  ASSERT_TRUE(tris.has_value());
  ASSERT_EQ(tris->size(), 4u);
  double area = 0;
  for (const auto& t : *tris) {
    const double a = orient(pos[t[0]], pos[t[1]], pos[t[2]]);
    EXPECT_GT(a, 0);
    area += a / 2;
  }
  EXPECT_NEAR(area, 3.15, 1e-12);
}

TEST(Delaunay2dEarClip, RefusesAPolygonWithNoEarInsteadOfLeavingItPartlyEmpty) {
  // Five corners on one line: no corner turns left, so no pass finds an
  // ear while more than three corners remain.
  const std::vector<P2> pos{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  std::vector<std::uint32_t> poly{0, 1, 2, 3, 4};
  EXPECT_FALSE(ear_clip(poly, pos).has_value());
}

TEST(Delaunay2dRecovery, RestoresAnEdgeCrossedBySeveralTriangles) {
  // A long thin hexagon: its Delaunay triangulation cuts across the
  // long edges' lines, so recovery walks corridors; the result holds every
  // boundary edge, constrained on both sides, and is consistent.
  std::vector<P2> pts;
  const int n = 24;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * std::numbers::pi * k / n;
    pts.push_back({10 * std::cos(a), 0.3 * std::sin(a) + 0.2 * std::sin(3 * a)});
  }
  Cdt c = Cdt::make(pts);
  for (std::uint32_t i = 0; i < pts.size(); ++i) ASSERT_TRUE(c.insert_point(i, c.hint, kNoCancel).ok());
  std::vector<Edge> edges;
  for (std::uint32_t k = 0; k < pts.size(); ++k) edges.push_back({k, static_cast<std::uint32_t>((k + 1) % n)});
  ASSERT_TRUE(recover_boundary(c, edges, kNoCancel).ok());
  expect_consistent(c);
  for (const auto& [a, b] : edges) {
    bool found = false;
    for (std::uint32_t t = 0; t < c.tris.size(); ++t) {
      if (c.tris[t].dead) continue;
      const int e = c.edge_of(t, a, b);
      if (e >= 0) {
        EXPECT_TRUE(c.tris[t].constrained[e]);
        found = true;
      }
    }
    EXPECT_TRUE(found) << a << "-" << b;
  }
  EXPECT_EQ(c.pts.size(), pts.size());  // super-triangle removed
}

TEST(Delaunay2dRecombine, PairsTheSquareAndLeavesTheOddTriangle) {
  // A unit square split by its diagonal, and a triangle on its right side.
  const std::vector<P2> pos{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0.5}};
  InsideTris in;
  in.tris = {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}};
  in.nbr = {{{-1, 2, 1}}, {{0, -1, -1}}, {{-1, -1, 0}}};
  const Recombined r = recombine_to_quads(pos, in, kNoCancel).value();
  ASSERT_EQ(r.quads.size(), 1u);
  std::array<std::uint32_t, 4> q = r.quads[0];
  std::rotate(q.begin(), std::min_element(q.begin(), q.end()), q.end());
  EXPECT_EQ(q, (std::array<std::uint32_t, 4>{0, 1, 2, 3}));
  ASSERT_EQ(r.leftover.size(), 1u);
  EXPECT_EQ(r.leftover[0], (Tri3{1, 4, 2}));
}

TEST(Delaunay2dRecombine, NeverMergesANonConvexPair) {
  // The two triangles of a dart: their union has a reflex corner.
  const std::vector<P2> pos{{0, 0}, {2, 0}, {0.5, 0.5}, {0, 2}};
  InsideTris in;
  in.tris = {{0, 1, 2}, {0, 2, 3}};
  in.nbr = {{{-1, -1, 1}}, {{0, -1, -1}}};
  const Recombined r = recombine_to_quads(pos, in, kNoCancel).value();
  EXPECT_TRUE(r.quads.empty());
  EXPECT_EQ(r.leftover.size(), 2u);
}

TEST(Delaunay2dRecombine, NeverMakesACornerOutsideThirtyToOneHundredFiftyDegrees) {
  // A convex pair whose union is a kite with a 160° corner at (1, -0.18):
  // strictly convex, but flatter than the bound, so both stay triangles.
  const std::vector<P2> pos{{0, 0}, {1, -0.1763}, {2, 0}, {1, 2}};
  InsideTris in;
  in.tris = {{0, 1, 3}, {1, 2, 3}};
  in.nbr = {{{-1, 1, -1}}, {{-1, -1, 0}}};
  const Recombined r = recombine_to_quads(pos, in, kNoCancel).value();
  EXPECT_TRUE(r.quads.empty());
  EXPECT_EQ(r.leftover.size(), 2u);
}
