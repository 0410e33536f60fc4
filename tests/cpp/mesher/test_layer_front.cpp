// The layer front of the boundary-layer mesher, below what Python reaches:
// offset directions, the room ahead of a node, the advance with its
// shrinking retries and held-back facets, the commit's cells and side
// quadrangles, welding of facing walls, the smoothing guard, and the driver
// around a stand-in core (what it hands the core, how it treats the core's
// failures and interruptions, and the node counts it leaves behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "containers/mesh/submesh.hpp"
#include "core/format.hpp"
#include "mesher/layers/front.hpp"
#include "mesher/layers/pave_volume.hpp"
#include "mesher/layers/smooth.hpp"
#include "mesher/layers/vec.hpp"

using namespace ror;
using namespace ror::mesher::layers;

namespace {

// A box [0, a] × [0, b] × [0, c] as six outward quadrangles on nodes 0..7.
Front box_front(double a, double b, double c) {
  Front f;
  f.positions = {{0, 0, 0}, {a, 0, 0}, {a, b, 0}, {0, b, 0}, {0, 0, c}, {a, 0, c}, {a, b, c}, {0, b, c}};
  f.ids = {0, 1, 2, 3, 4, 5, 6, 7};
  f.fresh.assign(8, 0);
  f.facets = {Facet{1, {0, 3, 2, 1}}, Facet{1, {4, 5, 6, 7}}, Facet{1, {0, 1, 5, 4}},
              Facet{1, {1, 2, 6, 5}}, Facet{1, {2, 3, 7, 6}}, Facet{1, {3, 0, 4, 7}}};
  return f;
}

// The same box with every quadrangle split into two triangles.
Front box_front_tri(double a, double b, double c) {
  Front f = box_front(a, b, c);
  std::vector<Facet> tris;
  for (const Facet& q : f.facets) {
    tris.push_back(Facet{0, {q.v[0], q.v[1], q.v[2], 0}});
    tris.push_back(Facet{0, {q.v[0], q.v[2], q.v[3], 0}});
  }
  f.facets = tris;
  return f;
}

// Every facet edge walked once each way (the front is closed).
bool closed(const Front& f) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> walk;
  for (const Facet& x : f.facets) {
    const auto c = x.corners();
    for (std::size_t i = 0; i < c.size(); ++i) ++walk[{c[i], c[(i + 1) % c.size()]}];
  }
  for (const auto& [e, n] : walk)
    if (n != 1 || walk.count({e.second, e.first}) == 0 || walk.at({e.second, e.first}) != 1) return false;
  return true;
}

struct Layer {
  std::vector<std::uint32_t> ring;
  NodeFacets nf;
  std::vector<P3> offsets;
  std::vector<double> rooms;
};

Layer prepare(const Front& f) {
  Layer l;
  l.ring = Front::ring(f.facets);
  l.nf = f.node_facets();
  l.offsets = f.unit_offsets(l.ring, l.nf);
  l.rooms = f.room(l.ring, l.nf, f.facet_grid(), l.offsets, 1.0);
  return l;
}

double dist(const P3& a, const P3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

}  // namespace

TEST(LayerFront, MeasuresOfAUnitCube) {
  const Front f = box_front(1, 1, 1);
  EXPECT_DOUBLE_EQ(f.mean_edge(), 1.0);
  EXPECT_DOUBLE_EQ(f.volume(), 1.0);
  const auto [n, area] = f.facet_normal(f.facets[0]);
  EXPECT_EQ(n, (P3{0, 0, -1}));
  EXPECT_DOUBLE_EQ(area, 1.0);
  // A facet whose corners coincide has no normal and no area.
  Front g = f;
  g.positions[1] = g.positions[2] = g.positions[3] = g.positions[0];
  EXPECT_EQ(g.facet_normal(g.facets[0]), (std::pair<P3, double>{{0, 0, 0}, 0.0}));
}

TEST(LayerFront, OffsetsAreTheInwardNormalOnAFlatPartAndTheDiagonalAtACorner) {
  // A 2 × 2 × 2 box of triangles and quadrangles alike: at a corner three
  // orthogonal faces meet, the offset moves each plane by one unit.
  for (const Front& f : {box_front(2, 2, 2), box_front_tri(2, 2, 2)}) {
    const Layer l = prepare(f);
    for (std::size_t i = 0; i < l.ring.size(); ++i) {
      const P3& p = f.positions[l.ring[i]];
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(l.offsets[i][k], p[k] == 0 ? 1.0 : -1.0, 1e-9) << i << " " << k;
    }
  }
  // A node on a flat part: the middle of a face split into four quads.
  Front flat;
  flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {0, 2, 0}, {1, 2, 0}, {2, 2, 0}};
  flat.fresh.assign(9, 0);
  flat.ids.assign(9, 0);
  flat.facets = {Facet{1, {0, 1, 4, 3}}, Facet{1, {1, 2, 5, 4}}, Facet{1, {3, 4, 7, 6}}, Facet{1, {4, 5, 8, 7}}};
  const auto ring = Front::ring(flat.facets);
  const auto off = flat.unit_offsets(ring, flat.node_facets());
  EXPECT_NEAR(off[4][0], 0.0, 1e-12);
  EXPECT_NEAR(off[4][1], 0.0, 1e-12);
  EXPECT_NEAR(off[4][2], -1.0, 1e-9);
  // Normals that cancel (the same triangle both ways) give no offset.
  Front both;
  both.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  both.fresh.assign(3, 0);
  both.ids.assign(3, 0);
  both.facets = {Facet{0, {0, 1, 2, 0}}, Facet{0, {0, 2, 1, 0}}};
  for (const P3& d : both.unit_offsets(Front::ring(both.facets), both.node_facets())) EXPECT_EQ(d, (P3{0, 0, 0}));
}

TEST(LayerFront, RoomIsFortyFivePercentOfTheGapToTheNearestForeignFacet) {
  // A slab 10 × 10 × 1: every node sees the opposite face at distance 1.
  const Front f = box_front(10, 10, 1);
  const Layer l = prepare(f);
  for (double r : l.rooms) EXPECT_NEAR(r, 0.45, 1e-9);
  // With a room above the thickness the step is the thickness: a cube of
  // side 10, thickness 1, every corner moves along its inward diagonal by √3.
  const Front c = box_front(10, 10, 10);
  const Layer lc = prepare(c);
  const auto adv = c.advance(lc.ring, lc.offsets, lc.rooms, 1.0);
  ASSERT_TRUE(adv.has_value());
  for (std::size_t i = 0; i < lc.ring.size(); ++i)
    EXPECT_NEAR(dist(adv->positions[i], c.positions[lc.ring[i]]), std::sqrt(3.0), 1e-9);
  // In the slab, the room bounds the step: 0.45 along offsets of length √3.
  const auto adv2 = f.advance(l.ring, l.offsets, l.rooms, 1.0);
  ASSERT_TRUE(adv2.has_value());
  for (std::size_t i = 0; i < l.ring.size(); ++i)
    EXPECT_NEAR(dist(adv2->positions[i], f.positions[l.ring[i]]), 0.45 * std::sqrt(3.0), 1e-9);
  // A lone facet has no foreign facet: unbounded room.
  Front one;
  one.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  one.fresh.assign(3, 0);
  one.ids.assign(3, 0);
  one.facets = {Facet{0, {0, 1, 2, 0}}};
  for (double r : prepare(one).rooms) EXPECT_TRUE(std::isinf(r));
}

// Two square patches of n × n quadrangles of side 1/n, facing each other
// across `gap` (the lower one's normals down, the upper one's up: the slab
// between them is the region still to be meshed), each bent along its
// middle row by `bend` (a convex fold seen from the slab, as a curved
// wall).
Front facing_patches(int n, double gap, double bend) {
  Front f;
  auto node = [&](int i, int j, int side) { return std::uint32_t(side * (n + 1) * (n + 1) + i * (n + 1) + j); };
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j) {
        const double x = double(i) / n, y = double(j) / n;
        const double sag = bend * std::fabs(x - 0.5);
        f.positions.push_back({x, y, side ? gap - sag : sag});
      }
  f.ids.assign(f.positions.size(), 0);
  f.fresh.assign(f.positions.size(), 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      f.facets.push_back(Facet{1, {node(i, j, 0), node(i, j + 1, 0), node(i + 1, j + 1, 0), node(i + 1, j, 0)}});
      f.facets.push_back(Facet{1, {node(i, j, 1), node(i + 1, j, 1), node(i + 1, j + 1, 1), node(i, j + 1, 1)}});
    }
  return f;
}

TEST(LayerFront, TheRoomIsTheGapAheadNotTheNodesOwnSurroundings) {
  // Facets of 0.25 facing each other across 1: every node has room for
  // 0.45 of the gap, however close the facets around it that it does not
  // use (the nearest of those, one facet away on its own flat surface, is
  // 0.25 off; they move along with the node). Patches folded by 0.1
  // toward the slab keep that room too: the surroundings curve away ahead.
  for (double bend : {0.0, 0.1}) {
    const Front f = facing_patches(4, 1.0, bend);
    const Layer l = prepare(f);
    double least = kInf;
    for (double r : l.rooms) least = std::fmin(least, r);
    // The least gap is between the patches' folded edges, 1 − bend apart
    // (a little less square to the tilted facets).
    EXPECT_GE(least, 0.45 * 0.99 * (1.0 - bend)) << bend;
    EXPECT_LE(least, 0.45 + 1e-9) << bend;
  }
  // A wall standing across the node's path bounds it at 0.45 of its
  // distance: a facet across the slab from the middle node at 0.3.
  Front g = facing_patches(4, 1.0, 0.0);
  const std::uint32_t a = static_cast<std::uint32_t>(g.positions.size());
  g.positions.push_back({0.4, 0.4, 0.3});
  g.positions.push_back({0.6, 0.4, 0.3});
  g.positions.push_back({0.5, 0.6, 0.3});
  g.ids.resize(g.positions.size(), 0);
  g.fresh.resize(g.positions.size(), 0);
  g.facets.push_back(Facet{0, {a, a + 1, a + 2, 0}});  // normal +z: faces the lower patch head-on
  const Layer lg = prepare(g);
  const auto middle = std::lower_bound(lg.ring.begin(), lg.ring.end(), std::uint32_t(2 * 5 + 2)) - lg.ring.begin();
  EXPECT_NEAR(lg.rooms[middle], 0.45 * 0.3, 1e-9);
}

TEST(LayerFront, ANodeBetweenTwoHeldGroupsKeepsItsLongestRunOfMovingFacets) {
  // The middle node of a 4 × 4 patch with two quadrangles of its fan held,
  // diagonally opposite: the two moving ones would stand four sides on its
  // step. One of them is held too, not the whole fan, so the node still
  // moves with the other.
  const Front f = facing_patches(4, 1.0, 0.0);
  const Layer l = prepare(f);
  auto lower = [](int i, int j) { return std::size_t(2 * (i * 4 + j)); };
  std::vector<char> held(f.facets.size(), 0);
  held[lower(1, 1)] = held[lower(2, 2)] = 1;
  const auto adv = f.advance(l.ring, l.offsets, l.rooms, 0.1, held);
  ASSERT_TRUE(adv.has_value());
  int fan_held = 0;
  for (const auto& [i, j] : {std::pair{1, 1}, {1, 2}, {2, 1}, {2, 2}}) fan_held += adv->mask[lower(i, j)] == 0;
  EXPECT_EQ(fan_held, 3);
  const std::uint32_t middle = 2 * 5 + 2;
  const auto at = std::lower_bound(l.ring.begin(), l.ring.end(), middle) - l.ring.begin();
  EXPECT_NEAR(adv->positions[at][2] - f.positions[middle][2], 0.1, 1e-9);
  EXPECT_EQ(std::count(adv->mask.begin(), adv->mask.end(), char(0)), 3);
}

TEST(LayerFront, PointFacetDistanceCoversFaceEdgeAndCornerRegions) {
  Front f;
  f.positions = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  const Facet q{1, {0, 1, 2, 3}};
  struct Case {
    P3 p;
    double d;
  };
  for (const Case& c : {Case{{1, 1, 3}, 3}, Case{{1.5, 0.2, -2}, 2}, Case{{3, 1, 0}, 1}, Case{{3, 3, 1}, std::sqrt(3.0)},
                        Case{{-1, -1, 0}, std::sqrt(2.0)}})
    EXPECT_NEAR(point_facet_distance(f, c.p, q), c.d, 1e-12) << c.p[0] << " " << c.p[1] << " " << c.p[2];
}

TEST(LayerFront, CommitBuildsOneCellPerFacetAndLeavesAClosedSmallerFront) {
  struct Case {
    Front f;
    std::size_t hexes, prisms;
  };
  for (Case c : {Case{box_front(4, 4, 4), 6, 0}, Case{box_front_tri(4, 4, 4), 0, 12}}) {
    const double before = c.f.volume();
    const Layer l = prepare(c.f);
    const auto adv = c.f.advance(l.ring, l.offsets, l.rooms, 0.5);
    ASSERT_TRUE(adv.has_value());
    c.f.commit(l.ring, *adv);
    EXPECT_EQ(c.f.hexes.size(), c.hexes);
    EXPECT_EQ(c.f.prisms.size(), c.prisms);
    EXPECT_EQ(c.f.positions.size(), 16u);
    EXPECT_TRUE(std::all_of(c.f.fresh.begin() + 8, c.f.fresh.end(), [](char x) { return x != 0; }));
    EXPECT_TRUE(closed(c.f));
    EXPECT_NEAR(c.f.volume(), 27.0, 1e-9);
    EXPECT_LT(c.f.volume(), before);
  }
}

TEST(LayerFront, AFacetThatWouldTurnInsideOutIsHeldBackWithSideQuadrangles) {
  // A box whose top face is pushed almost onto the bottom in one corner:
  // a roof of two triangles over a square, one roof triangle nearly flat.
  Front f;
  f.positions = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 4}, {4, 0, 4}, {4, 4, 4}, {0, 4, 4}};
  f.ids = {0, 1, 2, 3, 4, 5, 6, 7};
  f.fresh.assign(8, 0);
  f.facets = box_front_tri(4, 4, 4).facets;
  const Layer l = prepare(f);
  // Offsets that fold facet 0 (z = 0, corners 0, 3, 2) over on itself: node
  // 2 is sent far across the facet, beyond what six shrinks can undo.
  std::vector<P3> offsets = l.offsets;
  const std::size_t at2 = std::lower_bound(l.ring.begin(), l.ring.end(), 2u) - l.ring.begin();
  offsets[at2] = {-60000, -60000, 1};
  const auto adv = f.advance(l.ring, offsets, l.rooms, 1.0);
  ASSERT_TRUE(adv.has_value());
  const std::size_t held = std::count(adv->mask.begin(), adv->mask.end(), char(0));
  EXPECT_GT(held, 0u);
  Front g = f;
  g.commit(l.ring, *adv);
  EXPECT_EQ(g.prisms.size(), f.facets.size() - held);
  EXPECT_GT(g.facets.size(), f.facets.size());  // side quadrangles appended
  EXPECT_TRUE(std::all_of(g.facets.begin() + f.facets.size(), g.facets.end(), [](const Facet& x) { return x.kind == 1; }));
  EXPECT_TRUE(closed(g));
  // Every node sent outward: every facet folds at every attempt, so nothing
  // can move.
  std::vector<P3> outward(l.offsets.size());
  for (std::size_t i = 0; i < outward.size(); ++i) outward[i] = l.offsets[i] * -1.0;
  EXPECT_FALSE(f.advance(l.ring, outward, l.rooms, 1.0).has_value());
}

TEST(LayerFront, ShrinkingRetriesScaleTheStepByPowersOfSixTenths) {
  // Node 0 of a cube of side 10 is sent 25 times too far along its
  // diagonal, through the far side: its facets fold, and its step shrinks
  // by 0.6 per failed attempt until they do not; node 6, which shares no
  // facet with it, keeps its full step.
  const Front f = box_front(10, 10, 10);
  const Layer l = prepare(f);
  std::vector<P3> offsets = l.offsets;
  offsets[0] = offsets[0] * 25.0;
  const auto adv = f.advance(l.ring, offsets, l.rooms, 1.0);
  ASSERT_TRUE(adv.has_value());
  EXPECT_TRUE(std::all_of(adv->mask.begin(), adv->mask.end(), [](char m) { return m != 0; }));
  auto shrinks = [&](std::size_t i) {
    const double r = dist(adv->positions[i], f.positions[l.ring[i]]) / (std::sqrt(dot(offsets[i], offsets[i])) * 1.0);
    return std::log(r) / std::log(0.6);
  };
  const double j0 = shrinks(0);
  EXPECT_NEAR(j0, std::round(j0), 1e-9);
  EXPECT_GE(std::round(j0), 1.0);
  EXPECT_LE(std::round(j0), 6.0);
  EXPECT_NEAR(shrinks(6), 0.0, 1e-12);
  // A room that is not a number gives the thickness.
  const auto full = f.advance(l.ring, l.offsets, l.rooms, 1.0);
  const auto nan_rooms = f.advance(l.ring, l.offsets, std::vector<double>(l.ring.size(), std::nan("")), 1.0);
  ASSERT_TRUE(full && nan_rooms);
  EXPECT_EQ(full->positions, nan_rooms->positions);
}

TEST(LayerFront, WeldingMergesFacingWallsAndDropsTheirFacets) {
  // Two facing unit squares at a gap of 0.1 (below 0.35 of the mean edge),
  // one made of fresh nodes: every fresh node goes onto the envelope node
  // facing it, and both squares vanish.
  Front f;
  f.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0.1}, {1, 0, 0.1}, {1, 1, 0.1}, {0, 1, 0.1}};
  f.ids = {10, 11, 12, 13, Front::kUnassigned, Front::kUnassigned, Front::kUnassigned, Front::kUnassigned};
  f.fresh = {0, 0, 0, 0, 1, 1, 1, 1};
  f.facets = {Facet{1, {0, 1, 2, 3}}, Facet{1, {4, 7, 6, 5}}};
  f.hexes = {Hex{4, 5, 6, 7, 4, 5, 6, 7}};
  f.weld();
  EXPECT_TRUE(f.facets.empty());
  EXPECT_EQ(f.hexes[0], (Hex{0, 1, 2, 3, 0, 1, 2, 3}));
  // The same squares facing the same way are never merged.
  Front g;
  g.positions = f.positions;
  g.ids = f.ids;
  g.fresh = {0, 0, 0, 0, 1, 1, 1, 1};
  g.facets = {Facet{1, {0, 1, 2, 3}}, Facet{1, {4, 5, 6, 7}}};
  const auto before = g.facets;
  g.weld();
  ASSERT_EQ(g.facets.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(g.facets[k].v, before[k].v);
}

TEST(LayerFront, WeldingReachesNoFartherThanTheLayersThickness) {
  // Facing unit squares 0.1 apart, well within 0.35 of their mean edge:
  // with layers 0.05 thick they are still two steps apart and stay; with
  // layers 0.2 thick they have met and merge.
  auto facing = [] {
    Front f;
    f.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0.1}, {1, 0, 0.1}, {1, 1, 0.1}, {0, 1, 0.1}};
    f.ids.assign(8, Front::kUnassigned);
    f.fresh.assign(8, 1);
    f.facets = {Facet{1, {0, 1, 2, 3}}, Facet{1, {4, 7, 6, 5}}};
    return f;
  };
  Front apart = facing();
  apart.weld(0.05);
  EXPECT_EQ(apart.facets.size(), 2u);
  EXPECT_EQ(apart.positions.size(), 8u);
  Front met = facing();
  met.weld(0.2);
  EXPECT_TRUE(met.facets.empty());
}

TEST(LayerFront, WeldingKeepsNodesAtOrBeyondTheToleranceAndNeighbours) {
  // Facing squares whose gap is exactly the tolerance: 0.35 of the mean
  // edge (1, so 0.35): nothing merges.
  Front f;
  f.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0.35}, {1, 0, 0.35}, {1, 1, 0.35}, {0, 1, 0.35}};
  f.ids.assign(8, Front::kUnassigned);
  f.fresh.assign(8, 1);
  f.facets = {Facet{1, {0, 1, 2, 3}}, Facet{1, {4, 7, 6, 5}}};
  ASSERT_DOUBLE_EQ(0.35 * f.mean_edge(), 0.35);
  f.weld();
  EXPECT_EQ(f.facets.size(), 2u);
  // Two nodes of one facet are never merged, however close.
  Front g;
  g.positions = {{0, 0, 0}, {1, 0, 0}, {1e-9, 0, 0}};
  g.ids.assign(3, Front::kUnassigned);
  g.fresh.assign(3, 1);
  g.facets = {Facet{0, {0, 1, 2, 0}}, Facet{0, {0, 2, 1, 0}}};
  g.weld();
  EXPECT_EQ(g.facets.size(), 2u);
}

TEST(LayerSmoothing, EnvelopeNodesStayAndNoMoveMakesTheWorstCornerWorse) {
  Front f = box_front(4, 4, 4);
  const Layer l = prepare(f);
  auto adv = f.advance(l.ring, l.offsets, l.rooms, 1.0);
  ASSERT_TRUE(adv.has_value());
  // Disturb the new nodes so that there is something to smooth.
  for (std::size_t i = 0; i < adv->positions.size(); ++i) adv->positions[i][0] += (i % 3 == 0 ? 0.3 : -0.2);
  f.commit(l.ring, *adv);
  const std::vector<P3> envelope(f.positions.begin(), f.positions.begin() + 8);
  const Incidence inc = Incidence::build(f);
  double before = std::numeric_limits<double>::infinity();
  for (std::uint32_t v = 8; v < f.positions.size(); ++v)
    before = std::fmin(before, worst_around(inc, f, v, f.positions[v]));
  const std::size_t sweeps = smooth_layers(f);
  EXPECT_GE(sweeps, 1u);
  EXPECT_LE(sweeps, 12u);
  for (std::size_t v = 0; v < 8; ++v) EXPECT_EQ(f.positions[v], envelope[v]);
  double after = std::numeric_limits<double>::infinity();
  for (std::uint32_t v = 8; v < f.positions.size(); ++v)
    after = std::fmin(after, worst_around(inc, f, v, f.positions[v]));
  EXPECT_GE(after, before);
  // An undisturbed cube layer is already at its best: the first sweep moves
  // nothing, so it is the only one.
  Front g = box_front(4, 4, 4);
  const Layer lg = prepare(g);
  g.commit(lg.ring, *g.advance(lg.ring, lg.offsets, lg.rooms, 1.0));
  const auto gp = g.positions;
  EXPECT_EQ(smooth_layers(g), 1u);
  EXPECT_EQ(g.positions, gp);
  // One unit hexahedron: a right-angled cell rates 1, a corner put onto
  // its neighbour (a zero edge) rates the cell 0, a node of no cell +∞.
  Front h = box_front(1, 1, 1);
  h.hexes = {Hex{0, 1, 2, 3, 4, 5, 6, 7}};
  h.positions.push_back({5, 5, 5});
  const Incidence ih = Incidence::build(h);
  EXPECT_NEAR(worst_around(ih, h, 0, h.positions[0]), 1.0, 1e-15);
  EXPECT_EQ(worst_around(ih, h, 0, h.positions[1]), 0.0);
  EXPECT_LT(worst_around(ih, h, 0, {2, 2, 2}), 0.0);
  EXPECT_TRUE(std::isinf(worst_around(ih, h, 8, {1, 1, 1})));
}
