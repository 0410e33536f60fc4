// Boundary recovery of closed envelopes in their points' Delaunay
// tetrahedralisation: every edge and facet recovered, the mesh sound.
#include <gtest/gtest.h>

#include <cmath>

#include "mesher/tet/cavity_fill.hpp"
#include "mesher/tet/envelope.hpp"
#include "mesher/tet/recover.hpp"
#include "mesher/tet/recovery_kernels.hpp"
#include "mesher/tet/steiner.hpp"
#include "atoms/predicates.hpp"
#include "tet_fixtures.hpp"

namespace ror::mesher::tet {
namespace {

using testing::Surface;
using testing::voxel_surface;

struct Shape {
  const char* name;
  Surface surface;
};

std::vector<Shape> shapes(double jitter, unsigned seed) {
  std::vector<Shape> out;
  out.push_back({"cube", voxel_surface(2, [](int, int, int) { return true; }, jitter, seed)});
  out.push_back({"L-shape", voxel_surface(3, [](int x, int y, int z) { return z < 2 && (x < 1 || y < 1); }, jitter, seed)});
  out.push_back({"cube with a cavity",
                 voxel_surface(3, [](int x, int y, int z) { return !(x == 1 && y == 1 && z == 1); }, jitter, seed)});
  out.push_back({"ring", voxel_surface(3, [](int x, int y, int z) { return z < 1 && !(x == 1 && y == 1); }, jitter, seed)});
  return out;
}

void expect_recovered(const Surface& s) {
  ASSERT_GT(enclosed_volume(s.points, s.facets), 0.0);
  auto built = delaunay(s.points, kNoCancel);
  ASSERT_TRUE(built.ok()) << built.error().display();
  TetMesh m = std::move(built).value();
  auto stuck = recover(m, s.facets, RecoveryLimits::normal(), kNoCancel);
  ASSERT_TRUE(stuck.ok()) << stuck.error().display();
  EXPECT_TRUE(stuck->empty()) << stuck->size() << " stuck, first: "
                              << (stuck->empty() ? "" : describe(stuck->front(), m.points).second);
  EXPECT_EQ(m.find_defect(), std::nullopt);
  for (const Tri& f : s.facets) EXPECT_TRUE(m.face_owners(f).has_value());
  for (const auto& e : envelope_edges(s.facets)) EXPECT_TRUE(m.has_edge(e[0], e[1]));
}

// What the volume mesher does with surface nodes allowed: recover with the
// subdivision preset, subdivide the envelope at the stuck items, and start
// again from the Delaunay mesh of the new points, at most 12 times.
void expect_recovered_with_subdivision(const Surface& s) {
  Envelope env;
  env.points = s.points;
  env.facets = s.facets;
  env.nodes.resize(s.points.size());
  env.volume = signed_volume(env);
  const double volume = env.volume;
  for (int attempt = 0; attempt < 12; ++attempt) {
    auto built = delaunay(env.points, kNoCancel);
    ASSERT_TRUE(built.ok()) << built.error().display();
    TetMesh m = std::move(built).value();
    auto stuck = recover(m, env.facets, RecoveryLimits::with_surface_nodes(), kNoCancel);
    ASSERT_TRUE(stuck.ok()) << stuck.error().display();
    ASSERT_EQ(m.find_defect(), std::nullopt);
    if (stuck->empty()) {
      for (const Tri& f : env.facets) EXPECT_TRUE(m.face_owners(f).has_value());
      EXPECT_NEAR(env.volume, volume, 1e-12 * std::fabs(volume));
      return;
    }
    ASSERT_TRUE(env.subdivide(*stuck).ok());
  }
  ADD_FAILURE() << "still stuck after 12 subdivisions";
}

TEST(Recovery, GridEnvelopes) {
  // Grid shapes' nodes are cospherical in groups of four or more, so the
  // Delaunay mesh often cuts a grid square along the other diagonal, on
  // the hull (the flat-strip re-cut) or inside next to re-entrant edges
  // and inner walls (the L-shape, the cube with a cavity, the ring), where
  // the cells around the square are refilled by cones from points inside.
  // Every shape is recovered without subdivision, and with the
  // subdivision preset too.
  for (const Shape& sh : shapes(0.0, 1)) {
    SCOPED_TRACE(sh.name);
    expect_recovered(sh.surface);
    expect_recovered_with_subdivision(sh.surface);
  }
}

TEST(Recovery, KernelPoint) {
  // The unit cube's twelve outward faces: the point farthest from every
  // face plane is the centre.
  const Surface cube = voxel_surface(1, [](int, int, int) { return true; });
  const auto c = kernel_point(cube.points, cube.facets);
  ASSERT_TRUE(c.has_value());
  for (int k = 0; k < 3; ++k) EXPECT_NEAR((*c)[k], 0.5, 1e-9);
  // An L-shaped prism is not convex but star-shaped: the point found sees
  // every face from inside by the exact predicate.
  const Surface ell = voxel_surface(2, [](int x, int y, int z) { return z < 1 && (x < 1 || y < 1); });
  const auto p = kernel_point(ell.points, ell.facets);
  ASSERT_TRUE(p.has_value());
  for (const Tri& f : ell.facets)
    EXPECT_GT(predicates::orient3d(ell.points[f[0]], ell.points[f[2]], ell.points[f[1]], *p), 0.0);
  // Two cubes that touch along an edge only: no point sees both.
  const Surface pair = voxel_surface(2, [](int x, int y, int z) { return z < 1 && x == y; });
  EXPECT_FALSE(kernel_point(pair.points, pair.facets).has_value());
}

TEST(Recovery, JitteredEnvelopes) {
  for (unsigned seed = 1; seed <= 3; ++seed)
    for (const Shape& sh : shapes(0.12, seed)) {
      SCOPED_TRACE(std::string(sh.name) + " seed " + std::to_string(seed));
      expect_recovered_with_subdivision(sh.surface);
    }
}

// The skin of a tall cylinder as an STL exporter writes it: each side one
// pair of triangles 10 long, each cap fanned from its rim node 0. Its
// points' Delaunay mesh misses long edges no flip nor re-fill brings back.
Surface stl_cylinder(int n) {
  Surface s;
  for (int z = 0; z < 2; ++z)
    for (int k = 0; k < n; ++k) {
      const double a = 2 * M_PI * k / n;
      s.points.push_back({std::cos(a), std::sin(a), 10.0 * z});
    }
  const auto u = [](int i) { return std::uint32_t(i); };
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    s.facets.push_back({u(i), u(j), u(n + j)});
    s.facets.push_back({u(i), u(n + j), u(n + i)});
  }
  for (int i = 1; i < n - 1; ++i) {
    s.facets.push_back({0, u(i + 1), u(i)});
    s.facets.push_back({u(n), u(n + i), u(n + i + 1)});
  }
  return s;
}

TEST(Recovery, PieceWorkEndsAHopelessRecoveryEarly) {
  // One missing edge of the cylinder costs millions of units of work before
  // it is given up; with a share per piece, the recovery ends at the first
  // piece that overruns it, reporting what is missing as the whole
  // allowance would have. The recoverable shapes are untouched by the same
  // share.
  const Surface cyl = stl_cylinder(60);
  ASSERT_GT(enclosed_volume(cyl.points, cyl.facets), 0.0);
  const auto work_of = [&](const Surface& s, RecoveryLimits lim, std::size_t& stuck) {
    TetMesh m = testing::must_delaunay(s.points);
    const std::size_t before = m.work_done;
    auto r = recover(m, s.facets, lim, kNoCancel);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(m.find_defect(), std::nullopt);
    stuck = r.ok() ? r->size() : 0;
    return m.work_done - before;
  };
  constexpr std::size_t kShare = 1'000'000;
  RecoveryLimits shared = RecoveryLimits::normal();
  shared.piece_work = kShare;
  std::size_t stuck_whole = 0, stuck_shared = 0;
  const std::size_t whole = work_of(cyl, RecoveryLimits::normal(), stuck_whole);
  const std::size_t part = work_of(cyl, shared, stuck_shared);
  EXPECT_GT(stuck_whole, 0u);
  EXPECT_GT(stuck_shared, 0u);
  EXPECT_GT(whole, 4 * kShare);
  EXPECT_LT(part, whole / 2);
  for (const auto& sh : shapes(0.1, 3)) {
    SCOPED_TRACE(sh.name);
    std::size_t stuck = 1;
    work_of(sh.surface, shared, stuck);
    EXPECT_EQ(stuck, 0u);
  }
}

TEST(Recovery, NothingToDoAndEmptyInput) {
  // A tetrahedron's own faces are in its Delaunay mesh: nothing changes.
  const std::vector<Point> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<Tri> facets{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  TetMesh m = testing::must_delaunay(p);
  const auto before = m.tets.size();
  auto stuck = recover(m, facets, RecoveryLimits::normal(), kNoCancel);
  ASSERT_TRUE(stuck.ok());
  EXPECT_TRUE(stuck->empty());
  EXPECT_EQ(m.tets.size(), before);
  auto none = recover(m, {}, RecoveryLimits::normal(), kNoCancel);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(Recovery, InterruptedByTheProbe) {
  struct Never : Cancel {
    Status check() const override { return Error::interrupted(); }
  };
  const Surface s = shapes(0.0, 1)[1].surface;
  TetMesh m = testing::must_delaunay(s.points);
  auto r = recover(m, s.facets, RecoveryLimits::normal(), Never{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Interrupted);
}

TEST(Recovery, StuckListWithoutCavityRefill) {
  // With the subdivision preset, what cannot be recovered is listed: edges
  // ascending first, then facets whose edges all exist.
  const Surface s = shapes(0.1, 5)[1].surface;
  TetMesh m = testing::must_delaunay(s.points);
  auto stuck = recover(m, s.facets, {0, 0, 1}, kNoCancel);
  ASSERT_TRUE(stuck.ok());
  bool facets_seen = false;
  std::array<std::uint32_t, 2> last{0, 0};
  for (const Stuck& x : *stuck) {
    if (const auto* e = std::get_if<StuckEdge>(&x)) {
      EXPECT_FALSE(facets_seen);
      EXPECT_LT(e->a, e->b);
      EXPECT_FALSE(m.has_edge(e->a, e->b));
      EXPECT_LE(last, (std::array<std::uint32_t, 2>{e->a, e->b}));
      last = {e->a, e->b};
    } else {
      facets_seen = true;
      const auto& f = std::get<StuckFacet>(x);
      EXPECT_FALSE(m.face_owners({f.a, f.b, f.c}).has_value());
    }
  }
  EXPECT_EQ(m.find_defect(), std::nullopt);
}

}  // namespace
}  // namespace ror::mesher::tet
