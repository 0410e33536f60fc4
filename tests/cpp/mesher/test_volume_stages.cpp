// The volume mesher's stages on meshes Python cannot hand them directly:
// vertex removal taking back an edge split, dihedral-angle improvement
// that never moves envelope points nor lowers the worst angle, and the
// circumcentre used by refinement.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "mesher/tet/cavity_fill.hpp"
#include "mesher/tet/classify.hpp"
#include "mesher/tet/delaunay.hpp"
#include "mesher/tet/edge_fan.hpp"
#include "mesher/tet/envelope.hpp"
#include "mesher/tet/quality.hpp"
#include "mesher/tet/recover.hpp"
#include "mesher/tet/refine.hpp"
#include "mesher/tet/region.hpp"
#include "mesher/tet/result.hpp"
#include "mesher/tet/simplify.hpp"
#include "mesher/tet/smooth.hpp"
#include "tet_fixtures.hpp"

namespace ror::mesher::tet {
namespace {

using testing::voxel_surface;

Envelope envelope_of(const testing::Surface& s) {
  Envelope env;
  env.points = s.points;
  env.facets = s.facets;
  env.nodes.resize(s.points.size());
  env.volume = signed_volume(env);
  return env;
}

TetMesh recovered(const Envelope& env) {
  auto built = delaunay(env.points, kNoCancel);
  EXPECT_TRUE(built.ok());
  TetMesh m = std::move(built).value();
  auto stuck = recover(m, env.facets, RecoveryLimits::normal(), kNoCancel);
  EXPECT_TRUE(stuck.ok() && stuck->empty());
  return m;
}

double inside_volume(const TetMesh& m, const std::vector<bool>& inside) {
  double v = 0;
  for (std::uint32_t t = 0; t < m.tets.size(); ++t)
    if (!m.tets[t].dead && inside[t]) v += m.orientation(m.tets[t].verts) / 6;
  return v;
}

TEST(VertexRemoval, TakesBackAnEdgeSplit) {
  // A unit cube with one edge split at its midpoint: once the mesh holds
  // the split facets, removing the midpoint restores the two facets.
  Envelope env = envelope_of(voxel_surface(1, [](int, int, int) { return true; }));
  const Tri f = env.facets[0];
  ASSERT_TRUE(env.subdivide({StuckEdge{f[0], f[1]}}).ok());
  const std::uint32_t mid = std::uint32_t(env.points.size() - 1);
  TetMesh m = recovered(env);
  ASSERT_FALSE(m.tets_around_vertex(mid).empty());
  const auto merge = env.merge_around(mid, std::min(f[0], f[1]), std::max(f[0], f[1]));
  ASSERT_TRUE(merge.has_value());
  bool removed = false;
  {
    const Protected prot(env.facets);
    auto r = remove_vertex(m, mid, merge->second, prot);
    ASSERT_TRUE(r.ok()) << r.error().display();
    removed = *r;
  }
  ASSERT_TRUE(removed);
  EXPECT_TRUE(m.tets_around_vertex(mid).empty());
  m.for_each_live([&](std::uint32_t, const Quad& v) { EXPECT_LT(position_of(v, mid), 0); });
  for (const Tri& r : merge->second) EXPECT_TRUE(m.face_owners(r).has_value());
  EXPECT_EQ(m.find_defect(), std::nullopt);
  env.unsplit(merge->first, merge->second);
  const Walls walls = walls_of(env.facets);
  auto inside = interior_within(m, env.facets, walls, kNoCancel);
  ASSERT_TRUE(inside.ok()) << inside.error().display();
  EXPECT_NEAR(inside_volume(m, *inside), 1.0, 1e-12);
}

// A prism over a regular n-gon whose caps are fanned from one corner each,
// as STL exporters write them: every facet of a cap meets at that corner.
// Each live cell is inside exactly when its centroid is inside the prism
// (convex: above the base, below the top, inside every side), and the
// inside cells fill the prism's volume.
TEST(Classify, FannedCapsEveryCellByItsCentroid) {
  constexpr int n = 24;
  constexpr double h = 0.5;
  const double pi = std::acos(-1.0);
  Envelope env;
  for (double z : {0.0, h})
    for (int k = 0; k < n; ++k) env.points.push_back({std::cos(2 * pi * k / n), std::sin(2 * pi * k / n), z});
  const auto u = [](int k) { return std::uint32_t(k); };
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    env.facets.push_back({u(i), u(j), u(n + j)});
    env.facets.push_back({u(i), u(n + j), u(n + i)});
  }
  for (int i = 1; i + 1 < n; ++i) {
    env.facets.push_back({u(0), u(i + 1), u(i)});
    env.facets.push_back({u(n), u(n + i), u(n + i + 1)});
  }
  env.nodes.resize(env.points.size());
  env.volume = signed_volume(env);
  TetMesh m = recovered(env);
  const Walls walls = walls_of(env.facets);
  const auto inside = interior_within(m, env.facets, walls, kNoCancel);
  ASSERT_TRUE(inside.ok()) << inside.error().display();
  const double apothem = std::cos(pi / n);
  std::size_t in = 0;
  for (std::uint32_t t = 0; t < m.tets.size(); ++t) {
    if (m.tets[t].dead) continue;
    Point c{0, 0, 0};
    for (std::uint32_t v : m.tets[t].verts)
      for (int k = 0; k < 3; ++k) c[k] += m.points[v][k] / 4;
    bool within = c[2] > 0 && c[2] < h;
    for (int i = 0; i < n && within; ++i) {
      const double a = 2 * pi * (i + 0.5) / n;
      within = c[0] * std::cos(a) + c[1] * std::sin(a) < apothem;
    }
    EXPECT_EQ(bool((*inside)[t]), within) << "cell " << t;
    in += within;
  }
  EXPECT_GT(in, 0u);
  EXPECT_NEAR(inside_volume(m, *inside), 0.5 * n * std::sin(2 * pi / n) * h, 1e-12);
}

TEST(Smooth, KeepsEnvelopePointsAndNeverLowersTheWorstAngle) {
  const Envelope env = envelope_of(voxel_surface(2, [](int, int, int) { return true; }));
  TetMesh m = recovered(env);
  const Walls walls = walls_of(env.facets);
  std::vector<bool> inside = interior_within(m, env.facets, walls, kNoCancel).value();
  ASSERT_TRUE(refine(m, inside, walls, kNoCancel, 0.4).ok());
  inside = interior_within(m, env.facets, walls, kNoCancel).value();
  const auto worst = [&](const std::vector<bool>& in) {
    double w = std::numeric_limits<double>::infinity();
    for (std::uint32_t t = 0; t < m.tets.size(); ++t)
      if (!m.tets[t].dead && in[t]) w = std::min(w, min_dihedral(m.points, m.tets[t].verts));
    return w;
  };
  const double before = worst(inside);
  const std::vector<Point> envelope_points(m.points.begin(), m.points.begin() + std::ptrdiff_t(env.points.size()));
  const Protected prot(env.facets);
  auto after = smooth(m, inside, movable_flags(m.points.size(), env.points.size()), walls, prot, kNoCancel);
  ASSERT_TRUE(after.ok()) << after.error().display();
  EXPECT_EQ(m.find_defect(), std::nullopt);
  EXPECT_TRUE(std::equal(envelope_points.begin(), envelope_points.end(), m.points.begin()));
  inside = interior_within(m, env.facets, walls, kNoCancel).value();
  EXPECT_GE(worst(inside), before);
  EXPECT_EQ(worst(inside), *after);
  EXPECT_NEAR(inside_volume(m, inside), 8.0, 1e-12);
}

// Every triangulation of a convex polygon 0 .. n−1, as lists of index
// triples (i, k, j), i < k < j.
std::vector<std::vector<std::array<int, 3>>> triangulations(int i, int j) {
  if (j - i < 2) return {{}};
  std::vector<std::vector<std::array<int, 3>>> out;
  for (int k = i + 1; k < j; ++k)
    for (const auto& l : triangulations(i, k))
      for (const auto& r : triangulations(k, j)) {
        auto t = l;
        t.insert(t.end(), r.begin(), r.end());
        t.push_back({i, k, j});
        out.push_back(std::move(t));
      }
  return out;
}

TEST(Smooth, RingRemovalTakesTheBestTriangulationOfTheRing) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> radius(0.5, 1.5), height(-0.4, 0.4);
  int checked = 0;
  for (int n = 3; n <= 8; ++n)
    for (int trial = 0; trial < 6; ++trial) {
      TetMesh m = testing::fan_mesh(n, n);
      for (int i = 0; i < n; ++i) {
        Point& p = m.points[2 + i];
        const double r = radius(rng);
        p = {r * p[0], r * p[1], height(rng)};
      }
      bool positive = true;
      m.for_each_live([&](std::uint32_t, const Quad& v) { positive = positive && m.orientation(v) > 0; });
      if (!positive) continue;
      const auto fan = edge_fan(m, 0, 1);
      ASSERT_TRUE(fan && fan->closed);
      double fan_volume = 0;
      for (std::uint32_t t : fan->tets) fan_volume += m.orientation(m.tets[t].verts) / 6;
      // The reference: every triangulation of the ring whose cells tile the
      // fan (their unsigned volumes add up to the fan's), its worst angle.
      double expected = -std::numeric_limits<double>::infinity();
      for (const auto& tri : triangulations(0, n - 1)) {
        double unsigned_volume = 0, worst = std::numeric_limits<double>::infinity();
        for (const auto& [i, k, j] : tri)
          for (std::uint32_t apex : {0u, 1u}) {
            const Quad q{apex, std::uint32_t(2 + i), std::uint32_t(2 + k), std::uint32_t(2 + j)};
            const double o = m.orientation(q);
            unsigned_volume += std::fabs(o) / 6;
            worst = std::min(worst, o == 0 ? 0.0 : min_dihedral(m.points, q));
          }
        if (std::fabs(unsigned_volume - fan_volume) <= 1e-12 * fan_volume) expected = std::max(expected, worst);
      }
      ASSERT_GT(expected, 0.0);
      EXPECT_FALSE(ring_removal(m, 0, 1, fan->tets, expected + 1e-9).has_value()) << n;
      const auto cells = ring_removal(m, 0, 1, fan->tets, expected - 1e-9);
      ASSERT_TRUE(cells.has_value()) << n;
      ASSERT_EQ(cells->size(), std::size_t(2 * (n - 2)));
      double volume = 0, worst = std::numeric_limits<double>::infinity();
      for (const Quad& q : *cells) {
        EXPECT_FALSE(position_of(q, 0) >= 0 && position_of(q, 1) >= 0) << "the removed edge is back";
        EXPECT_GT(m.orientation(q), 0.0);
        volume += m.orientation(q) / 6;
        worst = std::min(worst, min_dihedral(m.points, q));
      }
      EXPECT_NEAR(volume, fan_volume, 1e-12 * fan_volume);
      EXPECT_NEAR(worst, expected, 1e-9);
      ASSERT_TRUE(replace_region_with(m, fan->tets, *cells, "an edge removal", false).ok());
      EXPECT_EQ(m.find_defect(), std::nullopt);
      EXPECT_EQ(m.live_count(), cells->size());
      ++checked;
    }
  EXPECT_GT(checked, 20);
}

TEST(Recovery, CavityFillsDrawOnTheMeshsSearchAllowance) {
  TetMesh m = testing::fan_mesh(6, 6);
  std::vector<std::uint32_t> all;
  m.for_each_live([&](std::uint32_t t, const Quad&) { all.push_back(t); });
  const std::vector<Tri> boundary = region_boundary(m, all);
  FillConstraints c;
  c.forbidden_edges.push_back({0, 1});
  const auto free = fill(m.points, boundary, c, 3000);
  ASSERT_TRUE(free.has_value());
  EXPECT_EQ(free->size(), 8u);  // two cones over a triangulated hexagon

  m.search_allowance = 0;
  EXPECT_FALSE(metered_fill(m, boundary, c, 3000).has_value());
  m.search_allowance = 1000;
  const auto metered = metered_fill(m, boundary, c, 3000);
  ASSERT_TRUE(metered.has_value());
  EXPECT_EQ(*metered, *free);
  // At least one placement per cell, none refunded.
  EXPECT_LE(m.search_allowance, 1000u - free->size());
  // Too small an allowance stops the search short.
  m.search_allowance = 3;
  EXPECT_FALSE(metered_fill(m, boundary, c, 3000).has_value());
  EXPECT_EQ(m.search_allowance, 0u);

  // A recovery sets its own allowance and leaves the mesh unmetered.
  const Envelope env = envelope_of(voxel_surface(2, [](int x, int, int) { return x == 0; }, 0.05, 3));
  TetMesh r = recovered(env);
  EXPECT_EQ(r.search_allowance, std::numeric_limits<std::size_t>::max());
}

TEST(Refine, CircumcentreIsEquidistantOrAbsent) {
  const std::vector<Point> p{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0.3, 0.2, 1.5}, {1, 1, 0}};
  const auto c = circumcentre(p, {0, 1, 2, 3});
  ASSERT_TRUE(c.has_value());
  const auto d = [&](std::uint32_t i) {
    return std::hypot((*c)[0] - p[i][0], (*c)[1] - p[i][1], (*c)[2] - p[i][2]);
  };
  for (std::uint32_t i = 1; i < 4; ++i) EXPECT_NEAR(d(i), d(0), 1e-12);
  // Four points in one plane have no sphere through them.
  EXPECT_FALSE(circumcentre(p, {0, 1, 2, 4}).has_value());
  EXPECT_DOUBLE_EQ(shortest_edge(p, {0, 1, 2, 3}), 1.0);
}

TEST(VolumeResult, FlatCellTextsAndStuckFacets) {
  const std::vector<Point> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  EXPECT_EQ(centroid_text(p, {0, 1, 2, 3}), "0.500000, 0.500000, 0.000000");
  EXPECT_EQ(scientific(-1.0 / 6.0, 6), "-1.666667e-1");
  EXPECT_EQ(scientific(12345.0, 2), "1.23e4");
  EXPECT_EQ(scientific(0.0, 2), "0.00e0");
  // Beside a bound, as many decimals as it takes to read on the value's own
  // side of it (a smallest angle of 0.99999 degrees against 1 degree).
  const struct {
    double v, bound;
    const char* text;
  } beside[] = {{0.99999, 1.0, "9.9999e-1"},   {0.9951, 1.0, "9.95e-1"}, {1.0000004, 1.0, "1.0000004e0"},
                {1.0, 1.0, "1.00e0"},          {0.5, 1.0, "5.00e-1"},     {0.99999999999999989, 1.0, "9.999999999999999e-1"},
                {-2.5e-3, -2.5e-3, "-2.50e-3"}};
  for (const auto& b : beside) EXPECT_EQ(scientific_beside(b.v, b.bound, 2), b.text) << b.v;
  // Faces of the cells on envelope facets, each named as the first
  // envelope facet on its nodes in the envelope's corner order, sorted by
  // those triples, each once however many cells share it.
  const std::vector<Tri> facets{{0, 2, 1}, {2, 1, 0}, {0, 1, 3}};
  const auto stuck = facets_of(std::vector<Quad>{{0, 1, 2, 3}, {0, 2, 1, 4}, {0, 1, 3, 2}}, facets);
  EXPECT_EQ(stuck, (std::vector<Stuck>{StuckFacet{0, 1, 3}, StuckFacet{0, 2, 1}}));
}

}  // namespace
}  // namespace ror::mesher::tet
