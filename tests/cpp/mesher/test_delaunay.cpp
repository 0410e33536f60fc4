// Delaunay tetrahedralisation: random, cospherical and degenerate point
// sets, the insertion order, and insertion within a region.
#include <gtest/gtest.h>

#include "mesher/tet/delaunay.hpp"
#include "tet_fixtures.hpp"

namespace ror::mesher::tet {
namespace {

using testing::expect_delaunay;
using testing::grid_points;
using testing::must_delaunay;
using testing::random_points;
using testing::snapshot;

struct PointSet {
  const char* name;
  std::vector<Point> points;
};

std::vector<PointSet> point_sets() {
  std::vector<PointSet> sets;
  sets.push_back({"random 400", random_points(400, 7)});
  sets.push_back({"cospherical grid 4^3", grid_points(3)});
  // A grid with a few random points mixed in, and points on a sphere.
  auto mixed = grid_points(3);
  for (const Point& p : random_points(40, 3)) mixed.push_back({3 * p[0], 3 * p[1], 3 * p[2]});
  sets.push_back({"grid with random points", mixed});
  std::vector<Point> sphere;
  for (int i = 0; i < 8; ++i)
    for (int j = 1; j < 7; ++j) {
      const double a = 2 * 3.141592653589793 * i / 8, b = 3.141592653589793 * j / 7;
      sphere.push_back({std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)});
    }
  sphere.push_back({0, 0, 1});
  sphere.push_back({0, 0, -1});
  sets.push_back({"points near a sphere", sphere});
  return sets;
}

TEST(Delaunay, ValidEmptySpheresAndRepeatable) {
  for (const PointSet& s : point_sets()) {
    SCOPED_TRACE(s.name);
    TetMesh a = must_delaunay(s.points);
    expect_delaunay(a, s.points);
    EXPECT_EQ(a.points.size(), s.points.size());
    TetMesh b = must_delaunay(s.points);
    EXPECT_EQ(snapshot(a), snapshot(b));
    // The cache is exact: every entry names a live tetrahedron holding its vertex.
    for (std::uint32_t v = 0; v < a.vertex_tet.size(); ++v) {
      ASSERT_TRUE(a.live(a.vertex_tet[v]));
      EXPECT_GE(position_of(a.tets[a.vertex_tet[v]].verts, v), 0);
    }
  }
}

TEST(Delaunay, CubeCornersGiveATilingOfTheCube) {
  TetMesh m = must_delaunay(grid_points(1));
  expect_delaunay(m, grid_points(1));
  double volume = 0;
  m.for_each_live([&](std::uint32_t, const Quad& v) { volume += m.orientation(v) / 6; });
  EXPECT_DOUBLE_EQ(volume, 1.0);
}

TEST(Delaunay, DegenerateInputs) {
  auto three = delaunay(random_points(3, 1), kNoCancel);
  ASSERT_FALSE(three.ok());
  EXPECT_EQ(three.error().payload(), "triangulate_volume: a tetrahedralization needs at least 4 points, got 3");

  const std::vector<Point> four{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TetMesh one = must_delaunay(four);
  ASSERT_EQ(one.live_count(), 1u);
  one.for_each_live([&](std::uint32_t t, const Quad& v) {
    Quad s = v;
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, (Quad{0, 1, 2, 3}));
    EXPECT_EQ(one.tets[t].nbrs, (Quad{NO_TET, NO_TET, NO_TET, NO_TET}));
    EXPECT_EQ(one.hint, t);
  });

  // Points in one plane (a flat box): no tetrahedron survives the enclosure.
  std::vector<Point> flat;
  for (const Point& p : random_points(50, 5)) flat.push_back({p[0], p[1], 0.5});
  TetMesh none = must_delaunay(flat);
  EXPECT_EQ(none.live_count(), 0u);
  EXPECT_EQ(none.hint, 0u);
  EXPECT_EQ(none.points.size(), flat.size());

  // Two points at the same place.
  auto twice = random_points(20, 2);
  twice.push_back(twice[4]);
  auto dup = delaunay(twice, kNoCancel);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().payload(),
            "triangulate_volume: replacing the Bowyer-Watson cavity would create an inverted or flat tetrahedron "
            "(internal error)");

  // Not-a-number coordinates are refused by the same checks, never a crash.
  auto nan = random_points(20, 2);
  nan[7][1] = std::nan("");
  EXPECT_FALSE(delaunay(nan, kNoCancel).ok());
}

TEST(Delaunay, PollsTheProbeBeforeEachPoint) {
  struct After : Cancel {
    mutable int left;
    explicit After(int n) : left(n) {}
    Status check() const override { return left-- > 0 ? Status{} : Status{Error::interrupted()}; }
  };
  const After probe(10);
  auto r = delaunay(random_points(100, 4), probe);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Interrupted);
  EXPECT_EQ(probe.left, -1);
}

TEST(Delaunay, SpatialKeyLevelsAndMortonBits) {
  const std::array<double, 6> box{0, 0, 0, 1, 2, 4};
  int top = 0;
  for (std::uint32_t i = 0; i < 4000; ++i) {
    const SpatialKey k = spatial_key(i, {0, 0, 0}, box);
    EXPECT_GE(k.level, 235);
    top += k.level == 255;
    EXPECT_EQ(k.morton, 0u);
    EXPECT_EQ(k.index, i);
  }
  EXPECT_NEAR(top, 2000, 150);
  EXPECT_EQ(spatial_key(0, {1, 2, 4}, box).morton, (std::uint64_t(1) << 63) - 1);
  EXPECT_EQ(spatial_key(0, {1, 0, 0}, box).morton, 0x1249249249249249ULL);
  EXPECT_EQ(spatial_key(0, {0, 2, 0}, box).morton, 0x1249249249249249ULL << 1);
  // Below the box and not-a-number quantise to 0; a flat axis contributes nothing.
  EXPECT_EQ(spatial_key(0, {-5, std::nan(""), 0}, box).morton, 0u);
  EXPECT_EQ(spatial_key(0, {0.5, 7, 9}, {0, 7, 9, 1, 7, 9}).morton & 0x6DB6DB6DB6DB6DB6ULL, 0u);
  const auto order = spatial_order(random_points(1000, 9));
  std::vector<bool> seen(1000, false);
  for (auto i : order) seen[i] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 1000);
}

TEST(InsertWithin, InsertsInsideTheRegionOnly) {
  auto pts = random_points(60, 11);
  TetMesh m = must_delaunay(pts);
  std::vector<bool> all(m.tets.size(), false);
  m.for_each_live([&](std::uint32_t t, const Quad&) { all[t] = true; });
  const auto yes = [](const Point&, const Point&, const Point&) { return true; };
  const auto no = [](const Point&, const Point&, const Point&) { return false; };
  const auto no_walls = [](const Tri&) { return false; };

  // No flagged slot: nothing, points unchanged.
  TetMesh m0 = m;
  auto none = insert_within(m0, {0.5, 0.5, 0.5}, std::vector<bool>(m.tets.size(), false), no_walls, yes);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(m0.points.size(), pts.size());

  // A wall around the located tetrahedron whose test refuses: nothing, points unchanged.
  TetMesh m1 = m;
  const std::uint32_t first = m1.iter().front().first;
  const Quad v = m1.tets[first].verts;
  Point centre{0, 0, 0};
  for (auto x : v)
    for (int a = 0; a < 3; ++a) centre[a] += pts[x][a] / 4;
  std::vector<Tri> walls;
  for (unsigned k = 0; k < 4; ++k) walls.push_back(m1.face(first, k));
  m1.hint = first;
  const auto is_wall = [&](const Tri& f) {
    for (const Tri& w : walls)
      if (sorted(w) == sorted(f)) return true;
    return false;
  };
  auto walled = insert_within(m1, centre, all, is_wall, no);
  ASSERT_TRUE(walled.ok());
  bool hull_only = true;
  for (unsigned k = 0; k < 4; ++k) hull_only = hull_only && m1.tets[first].nbrs[k] == NO_TET;
  if (!hull_only) {
    EXPECT_FALSE(walled->has_value());
    EXPECT_EQ(m1.points.size(), pts.size());
  }
  // The same wall with an accepting test: the point goes in, the walls stay faces.
  auto inside = insert_within(m1, centre, all, is_wall, yes);
  ASSERT_TRUE(inside.ok());
  ASSERT_TRUE(inside->has_value());
  EXPECT_EQ((*inside)->size(), 4u);
  EXPECT_EQ(m1.find_defect(), std::nullopt);
  for (const Tri& w : walls) EXPECT_TRUE(m1.face_owners(w).has_value());

  // Unrestricted: the result is the Delaunay tetrahedralisation of all points.
  auto more = pts;
  more.push_back({0.31, 0.52, 0.47});
  auto done = insert_within(m, more.back(), all, no_walls, yes);
  ASSERT_TRUE(done.ok());
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(m.points.size(), more.size());
  expect_delaunay(m, more);
}

TEST(InsertWithin, AStarTestSeesTheReplacementAndCanTurnItDown) {
  auto pts = random_points(80, 13);
  TetMesh m = must_delaunay(pts);
  std::vector<bool> all(m.tets.size(), false);
  m.for_each_live([&](std::uint32_t t, const Quad&) { all[t] = true; });
  const auto yes = [](const Point&, const Point&, const Point&) { return true; };
  const auto no_walls = [](const Tri&) { return false; };
  const auto volume = [](const std::vector<Point>& p, const Quad& t) {
    double a[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) a[r][c] = p[t[r + 1]][c] - p[t[0]][c];
    return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
            a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0])) / 6;
  };
  const Point q{0.43, 0.38, 0.61};
  const std::size_t live_before = m.live_count();
  const std::vector<Tet> tets_before = m.tets;

  // What the test is shown: the cavity's live tetrahedra, and the new
  // ones, all on q (already the mesh's last point), positive and filling
  // the cavity's volume exactly.
  std::size_t calls = 0, fresh_seen = 0;
  bool answer = false;
  const auto look = [&](std::span<const std::uint32_t> cavity, std::span<const Quad> fresh) {
    ++calls;
    fresh_seen = fresh.size();
    EXPECT_EQ(m.points.size(), pts.size() + 1);
    EXPECT_EQ(m.points.back(), q);
    double before = 0, after = 0;
    for (std::uint32_t t : cavity) {
      EXPECT_TRUE(m.live(t));
      before += volume(m.points, m.tets[t].verts);
    }
    for (const Quad& f : fresh) {
      EXPECT_EQ(f[3], pts.size());
      const double v = volume(m.points, f);
      EXPECT_GT(v, 0);
      after += v;
    }
    EXPECT_NEAR(after, before, 1e-12);
    return answer;
  };
  const StarTest test = look;

  // Turned down: nothing inserted, the mesh as it was.
  m.hint = 0;
  auto refused = insert_within(m, q, all, no_walls, yes, 0.0, &test);
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused->has_value());
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(m.points.size(), pts.size());
  EXPECT_EQ(m.live_count(), live_before);
  ASSERT_EQ(m.tets.size(), tets_before.size());
  for (std::size_t t = 0; t < m.tets.size(); ++t) {
    EXPECT_EQ(m.tets[t].verts, tets_before[t].verts);
    EXPECT_EQ(m.tets[t].nbrs, tets_before[t].nbrs);
    EXPECT_EQ(m.tets[t].dead, tets_before[t].dead);
  }

  // Accepted: exactly the cells shown go in, and the mesh is the Delaunay
  // tetrahedralisation of all the points.
  answer = true;
  auto made = insert_within(m, q, all, no_walls, yes, 0.0, &test);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(made->has_value());
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ((*made)->size(), fresh_seen);
  auto more = pts;
  more.push_back(q);
  expect_delaunay(m, more);
}

}  // namespace
}  // namespace ror::mesher::tet
