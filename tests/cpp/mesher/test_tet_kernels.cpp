// Kernels of the tetrahedral mesher: intersection tests, quality measures,
// the protected facet index, cavity fills, flips and edge removal, and the
// small kernels of boundary recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesher/tet/cavity_fill.hpp"
#include "mesher/tet/flips.hpp"
#include "mesher/tet/protected.hpp"
#include "mesher/tet/quality.hpp"
#include "mesher/tet/recover.hpp"
#include "mesher/tet/recovery_kernels.hpp"
#include "mesher/tet/self_intersection.hpp"
#include "tet_fixtures.hpp"

namespace ror::mesher::tet {
namespace {

using testing::fan_mesh;
using testing::make_mesh;

using Tri3 = std::array<Point, 3>;

TEST(Intersection, TriangleCases) {
  const Tri3 base{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}};
  struct Case {
    const char* name;
    Tri3 other;
    bool meets;
  };
  const std::vector<Case> cases{
      {"crossing", {{{0.5, 0.5, -1}, {0.5, 0.5, 1}, {1.5, 1.5, 1}}}, true},
      {"corner on the inside", {{{0.5, 0.5, 0}, {0.5, 0.5, 1}, {1, 0.5, 1}}}, true},
      {"above", {{{0, 0, 1}, {2, 0, 1}, {0, 2, 1}}}, false},
      {"coplanar overlapping an edge stretch", {{{0.5, 0, 0}, {1.5, 0, 0}, {1, -1, 0}}}, true},
      {"coplanar disjoint", {{{3, 3, 0}, {4, 3, 0}, {3, 4, 0}}}, false},
      {"beside, crossing the plane", {{{3, 3, -1}, {4, 3, 1}, {3, 4, 1}}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(triangles_intersect(base, c.other), c.meets) << c.name;
    EXPECT_EQ(triangles_intersect(c.other, base), c.meets) << c.name;
  }
  EXPECT_TRUE(segments_meet_2d({0, 0}, {2, 2}, {0, 2}, {2, 0}));
  EXPECT_TRUE(segments_meet_2d({0, 0}, {1, 1}, {1, 1}, {2, 0}));
  EXPECT_FALSE(segments_meet_2d({0, 0}, {1, 1}, {2, 2}, {3, 3}));
}

TEST(Intersection, FirstPairSkipsSharedCornersAndFlatGrids) {
  // Facets 0 and 1 overlap but share a corner; 2 and 3 cross each other; 1 crosses 3 too.
  const std::vector<Point> p{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 1, 0},   {0.5, 0.2, 0},
                             {0.2, 0.5, -1}, {0.2, 0.5, 1}, {0.3, 0.3, 1}, {5, 5, 5}};
  const std::vector<Tri> f{{0, 1, 2}, {0, 3, 4}, {8, 1, 2}, {5, 6, 7}};
  const auto hit = first_self_intersection(p, f);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, (std::pair<std::uint32_t, std::uint32_t>{0, 3}));
  // All points in one plane: every facet in cell 0 along z; disjoint facets meet nothing.
  const std::vector<Point> flat{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 3, 0}, {4, 3, 0}, {3, 4, 0}};
  EXPECT_FALSE(first_self_intersection(flat, std::vector<Tri>{{0, 1, 2}, {3, 4, 5}}).has_value());
}

// The searches of improvement compare cosines instead of angles: the
// comparison must agree with the one in degrees for every cosine, those
// within a few units in the last place of the bound's own cosine included,
// and min_dihedral must be the degrees of min_dihedral_cosine.
TEST(Quality, AngleAboveAgreesWithDegreesEverywhere) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> bounds{0.0, 1e-12, 1e-6, 0.001, 0.5, 1.0, 5.0, 25.0, 45.0, 70.52877936550931, 90.0,
                             135.0, 179.999, 180.0, 180.5, 360.0, -1.0, inf, nan};
  for (int i = 1; i < 200; ++i) bounds.push_back(0.9 * i);
  for (double bound : bounds) {
    const AngleAbove above(bound);
    std::vector<double> cosines{-inf, -1.0, -0.5, 0.0, 0.5, 1.0, std::nextafter(1.0, 0.0)};
    if (bound >= 0 && bound < 360) {
      // The bound's cosine and its neighbours, and the cosines whose
      // degrees land on either side of the bound.
      double c = std::cos(bound / 57.29577951308232);
      for (int k = 0; k < 12; ++k) c = std::nextafter(c, -2.0);
      for (int k = 0; k < 24; ++k, c = std::nextafter(c, 2.0)) cosines.push_back(std::clamp(c, -1.0, 1.0));
      for (double d : {1e-12, 1e-10, 1e-9, 2e-9, 1e-8, 1e-6}) {
        cosines.push_back(std::clamp(std::cos(bound / 57.29577951308232) + d, -1.0, 1.0));
        cosines.push_back(std::clamp(std::cos(bound / 57.29577951308232) - d, -1.0, 1.0));
      }
    }
    for (double c : cosines) EXPECT_EQ(above(c), dihedral_degrees(c) > bound) << "bound " << bound << " cosine " << c;
  }
  const std::vector<Point> p{{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {0, 0, 0}, {2, 2, 2},
                             {1, 1, 1}, {0.3, 0.2, 1e-9}, {nan, 0, 0}};
  for (const Quad& q : {Quad{0, 1, 2, 3}, Quad{0, 4, 5, 1}, Quad{0, 6, 1, 2}, Quad{1, 2, 3, 7}, Quad{8, 1, 2, 3},
                        Quad{0, 2, 1, 3}}) {
    const double a = min_dihedral(p, q), b = dihedral_degrees(min_dihedral_cosine(p, q));
    EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << a << " " << b;
  }
  EXPECT_EQ(dihedral_degrees(min_dihedral_cosine(p, {0, 4, 5, 1})), 0.0);  // flat: exactly 0 degrees
}

TEST(Quality, RegularFlatAndDegenerate) {
  const std::vector<Point> p{{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {0, 0, 0}, {2, 2, 2}, {1, 1, 1}};
  EXPECT_NEAR(shape(p, {0, 1, 2, 3}), 1.0, 1e-12);
  EXPECT_NEAR(min_dihedral(p, {0, 1, 2, 3}), std::acos(1.0 / 3.0) * 57.29577951308232, 1e-9);
  EXPECT_EQ(shape(p, {0, 4, 5, 1}), 0.0);  // three collinear points: flat
  EXPECT_EQ(min_dihedral(p, {0, 4, 5, 1}), 0.0);
  EXPECT_EQ(min_dihedral(p, {0, 6, 1, 2}), 0.0);  // a zero-length edge
  // The same angles at any scale and orientation: a right-corner cell has
  // arccos(1/√3) ≈ 54.74° at its three outer edges, 90° at the others, and
  // its mirror image the same.
  for (double s : {1e-150, 1.0, 1e150}) {
    const std::vector<Point> c{{0, 0, 0}, {s, 0, 0}, {0, s, 0}, {0, 0, s}};
    EXPECT_NEAR(min_dihedral(c, {0, 1, 2, 3}), std::acos(1 / std::sqrt(3.0)) * 57.29577951308232, 1e-9) << s;
    EXPECT_NEAR(min_dihedral(c, {0, 2, 1, 3}), std::acos(1 / std::sqrt(3.0)) * 57.29577951308232, 1e-9) << s;
  }

  TetMesh m = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1e-6}}, {{0, 1, 2, 3}, {0, 1, 2, 4}});
  const std::vector<bool> inside{true, true};
  auto flat = stubborn(m, inside, 5, 1e-4);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].first, m.tets[1].verts);
  EXPECT_TRUE(stubborn(m, inside, 4, 1e-4).empty());  // vertex 4 is no envelope point
  EXPECT_TRUE(stubborn(m, {true}, 5, 1e-4).empty());  // flags shorter than the slots
}

TEST(ProtectedFacets, LookupsInAnyOrder) {
  const std::vector<Tri> facets{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  const Protected prot(facets);
  EXPECT_TRUE(prot.holds({1, 2, 0}));
  EXPECT_TRUE(prot.holds({0, 1, 2}));
  EXPECT_FALSE(prot.holds({0, 1, 7}));
  const auto e = prot.by_edge(1, 0);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], facets[0]);
  EXPECT_EQ(e[1], facets[1]);
  EXPECT_EQ(prot.by_node(3).size(), 3u);
  const Protected none(std::span<const Tri>{});
  EXPECT_FALSE(none.holds({0, 1, 2}));
  EXPECT_TRUE(none.by_node(0).empty());
}

// The flat index against a scan of the facet list: nodes numbered with
// gaps (nodes 1, 4 and 6 on no facet), one beyond every facet, and NO_TET;
// every triangle of nodes 0..9 in every order.
TEST(ProtectedFacets, IndexAgreesWithAScanOfTheFacets) {
  const std::vector<Tri> facets{{0, 2, 3}, {5, 3, 2}, {7, 0, 3}, {2, 8, 5}, {3, 5, 8}, {8, 0, 2}, {0, 7, 8}};
  const Protected prot(facets);
  for (std::uint32_t v : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 1000u, NO_TET}) {
    std::vector<Tri> want;
    for (const Tri& f : facets)
      if (f[0] == v || f[1] == v || f[2] == v) want.push_back(f);
    const auto got = prot.by_node(v);
    EXPECT_EQ(std::vector<Tri>(got.begin(), got.end()), want) << "node " << v;
  }
  for (std::uint32_t a = 0; a < 10; ++a)
    for (std::uint32_t b = 0; b < 10; ++b)
      for (std::uint32_t c = 0; c < 10; ++c) {
        bool want = false;
        for (const Tri& f : facets) want = want || sorted(f) == sorted({a, b, c});
        EXPECT_EQ(prot.holds({a, b, c}), want) << a << " " << b << " " << c;
      }
  EXPECT_FALSE(prot.holds({0, 2, NO_TET}));
}

// A cavity: a tower of n levels of square section, each side quadrangle cut
// in two, outward-oriented (the cavity on the facets' negative side).
std::pair<std::vector<Point>, std::vector<Tri>> tower(int n) {
  std::vector<Point> p;
  // Ring k: the square's corners at height k, turned a little per level (in
  // the sense that keeps every side diagonal a convex edge, so the tower is
  // convex and fillable without new points) so that the side points are not
  // cospherical by construction.
  for (int k = 0; k <= n; ++k)
    for (int c = 0; c < 4; ++c) {
      const double a = 1.5707963267948966 * c - 0.01 * k;
      p.push_back({std::cos(a), std::sin(a), double(k)});
    }
  std::vector<Tri> f{{0, 2, 1}, {0, 3, 2}};
  const std::uint32_t top = 4 * std::uint32_t(n);
  f.push_back({top, top + 1, top + 2});
  f.push_back({top, top + 2, top + 3});
  for (int k = 0; k < n; ++k)
    for (std::uint32_t c = 0; c < 4; ++c) {
      const std::uint32_t a = 4 * k + c, b = 4 * k + (c + 1) % 4;
      f.push_back({a, b, b + 4});
      f.push_back({a, b + 4, a + 4});
    }
  return {p, f};
}

TEST(CavityFill, SingleCellBothFills) {
  const std::vector<Point> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<Tri> b{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  EXPECT_NEAR(enclosed_volume(p, b), 1.0 / 6.0, 1e-15);
  const auto d = delaunay_fill(p, b, {});
  ASSERT_TRUE(d.filled);
  ASSERT_EQ(d.cells.size(), 1u);
  const auto f = fill(p, b, {}, 3000);
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->size(), 1u);
  // Inside out: refused by both.
  std::vector<Tri> inv;
  for (Tri t : b) inv.push_back({t[0], t[2], t[1]});
  EXPECT_FALSE(delaunay_fill(p, inv, {}).filled);
  EXPECT_FALSE(fill(p, inv, {}, 3000).has_value());
  // A repeated face.
  auto twice = b;
  twice.push_back(b[0]);
  EXPECT_FALSE(fill(p, twice, {}, 3000).has_value());
}

TEST(CavityFill, ConstraintsAndDeepSearches) {
  const auto cube = testing::voxel_surface(1, [](int, int, int) { return true; });
  const auto& p = cube.points;
  const auto& b = cube.facets;
  const auto plain = fill(p, b, {}, 3000);
  ASSERT_TRUE(plain.has_value());
  double v = 0;
  for (const Quad& q : *plain) v += predicates::orient3d(p[q[0]], p[q[1]], p[q[2]], p[q[3]]) / 6;
  EXPECT_NEAR(v, 1.0, 1e-12);
  // Forbid one diagonal of the cube used by the plain fill: no cell keeps both ends.
  const Quad& first = plain->front();
  FillConstraints c;
  c.forbidden_edges.push_back({first[0], first[3]});
  const auto other = fill(p, b, c, 3000);
  if (other)
    for (const Quad& q : *other) EXPECT_FALSE(position_of(q, first[0]) >= 0 && position_of(q, first[3]) >= 0);
  // The same fill whatever the boundary order (the search never follows hash order).
  auto reversed = b;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(fill(p, reversed, {}, 3000), plain);
  // A tall tower: the search goes thousands of levels deep without recursion.
  const auto [tp, tb] = tower(1000);
  const auto deep = fill(tp, tb, {}, 100000);
  ASSERT_TRUE(deep.has_value());
  EXPECT_GE(deep->size(), 3u * 1000);
}

TEST(Flips, TwoThreeFlipAndEdgeRemoval) {
  // Two tetrahedra over a triangle, apexes above and below: the flip makes three.
  TetMesh m = make_mesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, 1}, {0.5, 0.5, -1}}, {{0, 1, 2, 3}, {0, 1, 2, 4}});
  unsigned k = 0;
  for (; k < 4; ++k)
    if (m.tets[0].nbrs[k] == 1) break;
  // A hull face: nothing.
  auto hull = flip23(m, 0, (k + 1) % 4);
  ASSERT_TRUE(hull.ok());
  EXPECT_FALSE(hull->has_value());
  auto made = flip23(m, 0, k);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(made->has_value());
  EXPECT_EQ((*made)->size(), 3u);
  EXPECT_TRUE(m.has_edge(3, 4));
  EXPECT_EQ(m.find_defect(), std::nullopt);
  // Removing the new edge brings the two cells back.
  const Protected none(std::span<const Tri>{});
  auto removed = remove_edge_if(m, 3, 4, none, 16, std::nullopt);
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(m.has_edge(3, 4));
  EXPECT_EQ(m.live_count(), 2u);
  EXPECT_EQ(m.find_defect(), std::nullopt);
  // A flip whose new edge misses the face does not apply.
  TetMesh off = make_mesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, 1}, {3, 3, -1}}, {{0, 1, 2, 3}, {0, 1, 2, 4}});
  for (k = 0; k < 4; ++k)
    if (off.tets[0].nbrs[k] == 1) break;
  auto missed = flip23(off, 0, k);
  ASSERT_TRUE(missed.ok());
  EXPECT_FALSE(missed->has_value());
}

TEST(Flips, EdgeRemovalKeepsEnvelopeFacetsAndCurvedHulls) {
  // The closed fan of five around the z axis: the axis can be removed, unless
  // an envelope facet on it is present (it is required while the edge is forbidden).
  TetMesh m = fan_mesh(5, 5);
  const std::vector<Tri> env{{0, 1, 2}};
  const Protected prot(env);
  TetMesh kept = m;
  EXPECT_FALSE(remove_edge_if(kept, 0, 1, prot, 16, std::nullopt).has_value());
  EXPECT_TRUE(kept.has_edge(0, 1));
  const Protected none(std::span<const Tri>{});
  TetMesh gone = m;
  EXPECT_TRUE(remove_edge_if(gone, 0, 1, none, 16, std::nullopt).has_value());
  EXPECT_FALSE(gone.has_edge(0, 1));
  EXPECT_EQ(gone.find_defect(), std::nullopt);
  // An open fan on a curved hull: never removed.
  TetMesh open = fan_mesh(6, 3);
  EXPECT_FALSE(remove_edge_if(open, 0, 1, none, 16, std::nullopt).has_value());
  // With an unreachable angle threshold nothing changes.
  TetMesh strict = m;
  EXPECT_FALSE(remove_edge_if(strict, 0, 1, none, 16, 179.0).has_value());
  EXPECT_TRUE(strict.has_edge(0, 1));
  // relevant lists only facets present in the mesh.
  EXPECT_EQ(relevant(m, std::vector<std::uint32_t>{0, 1, 2, 3, 4}, prot), env);
  const std::vector<Tri> absent{{2, 3, 4}};
  EXPECT_TRUE(relevant(m, std::vector<std::uint32_t>{0, 1, 2, 3, 4}, Protected(absent)).empty());
}

TEST(RecoveryKernels, PlanesWedgesAndDescriptions) {
  const std::vector<Point> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0.5, 2}, {1, 1, 0.1}, {0.5, 0.5, 0}};
  EXPECT_EQ(Plane::of(p, {0, 1, 2}), (Plane{0, 1}));
  EXPECT_EQ(Plane::of(p, {0, 2, 1}), (Plane{0, 1}));
  const std::vector<Point> q{{0, 0, 0}, {1, -1, 0}, {0, 0, 1}};  // normal (-1, -1, 0): y wins the tie
  EXPECT_EQ(Plane::of(q, {0, 1, 2}), (Plane{2, 0}));
  const Plane xy{0, 1};
  EXPECT_TRUE(wedge_holds(xy, p, {0, 1, 2}, 0, 5));
  EXPECT_FALSE(wedge_holds(xy, p, {0, 1, 2}, 0, 1));  // on the line from the corner to b
  EXPECT_FALSE(wedge_holds(xy, p, {1, 2, 3}, 0, 5));  // the face lacks the corner
  EXPECT_GT(strip_side(xy, p, 0, 1, 2), 0);
  const auto [kind, text] = describe(StuckEdge{0, 3}, p);
  EXPECT_EQ(kind, "edge");
  EXPECT_EQ(text, "(0.000000, 0.000000, 0.000000) – (1.000000, 0.500000, 2.000000)");
  EXPECT_EQ(describe(StuckFacet{0, 1, 2}, p).first, "facet");
  EXPECT_EQ(envelope_edges(std::vector<Tri>{{2, 1, 0}, {0, 1, 3}}),
            (EdgeList{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}}));
  EXPECT_EQ(boundary_filter(std::vector<Tri>{{2, 1, 0}, {0, 1, 3}}, std::vector<Tri>{{0, 1, 2}}),
            (std::vector<Tri>{{0, 1, 3}}));

  TetMesh m = fan_mesh(5, 5);
  const std::vector<std::uint32_t> corners{2, 3, 0};
  const auto cells = cells_meeting(m, corners);
  EXPECT_EQ(cells.size(), 5u);
  EXPECT_EQ(std::vector<std::uint32_t>(cells.begin(), cells.begin() + 2), m.tets_around_vertex(2));
  EXPECT_TRUE(unrecovered_edges(envelope_edges(std::vector<Tri>{{0, 1, 2}}), m).empty());
  EXPECT_EQ(unrecovered_edges(EdgeList{{2, 4}}, m), (std::vector<Stuck>{StuckEdge{2, 4}}));
}

TEST(RecoveryKernels, FlatStripRecut) {
  // Two hull faces of a flat square cut along 0-2; ab = 1-3 crosses both.
  TetMesh m = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}}, {{0, 1, 2, 4}, {0, 2, 3, 4}});
  const Protected none(std::span<const Tri>{});
  EXPECT_TRUE(recut_flat_strip(m, 1, 3, none, 16));
  EXPECT_TRUE(m.has_edge(1, 3));
  EXPECT_FALSE(m.has_edge(0, 2));
  EXPECT_EQ(m.find_defect(), std::nullopt);
  // A strip face that is an envelope facet: not applied.
  TetMesh k = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}}, {{0, 1, 2, 4}, {0, 2, 3, 4}});
  const std::vector<Tri> env{{0, 2, 1}};
  EXPECT_FALSE(recut_flat_strip(k, 1, 3, Protected(env), 16));
  EXPECT_TRUE(k.has_edge(0, 2));
  // A hull that is not flat along ab: not applied.
  TetMesh bent = make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0.3}, {0, 1, 0}, {0.5, 0.5, 1}}, {{0, 1, 2, 4}, {0, 2, 3, 4}});
  EXPECT_FALSE(recut_flat_strip(bent, 1, 3, none, 16));
  EXPECT_TRUE(bent.has_edge(0, 2));
}

}  // namespace
}  // namespace ror::mesher::tet
