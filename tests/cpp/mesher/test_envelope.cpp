// The envelope of the volume mesher: building it from a mesh, its checks
// with their messages, the signed volume, subdivision and its undoing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "mesher/tet/envelope.hpp"
#include "tet_fixtures.hpp"

namespace ror::mesher::tet {
namespace {

// Node ids 100 + i, so messages show NodeIds and not local numbers.
Envelope make(std::vector<Point> points, std::vector<Tri> facets) {
  // Points and facets must be in place before the volume is taken, because signed_volume reads
  // them from the envelope itself.
  Envelope e;
  e.points = std::move(points);
  e.facets = std::move(facets);
  for (std::size_t i = 0; i < e.points.size(); ++i) e.nodes.push_back(NodeId(100 + i));
  e.volume = signed_volume(e);
  return e;
}

const std::vector<Point> kTet{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Corners run counter-clockwise seen from outside, so normals point out and the volume is
// positive: facet 0 (0, 2, 1) has normal (0, 0, -1). Each edge is walked once in each direction,
// which is what the pairing check needs.
const std::vector<Tri> kOut{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};

TEST(Envelope, SoundTetrahedronAndItsVolume) {
  Envelope e = make(kTet, kOut);
  EXPECT_TRUE(e.check_facets_are_sound().ok());
  EXPECT_TRUE(e.check_edges_pair_up().ok());
  EXPECT_TRUE(e.check_no_self_intersection().ok());
  EXPECT_NEAR(e.volume, 1.0 / 6.0, 1e-15);
  std::vector<Tri> in;
  // Swapping two corners reverses a facet's normal, so turning all four flips only the sign of the
  // volume.
  for (Tri f : kOut) in.push_back({f[0], f[2], f[1]});
  EXPECT_NEAR(signed_volume(make(kTet, in)), -1.0 / 6.0, 1e-15);
  // With no facets the result must still carry the sign bit. Comparing with 0.0 would not show
  // this, since -0.0 == 0.0.
  EXPECT_EQ(std::signbit(signed_volume(make(kTet, {}))), true);
}

TEST(Envelope, ChecksNameTheFirstFault) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    std::vector<Tri> facets;
    std::string message;
  };
  auto flipped = kOut;
  // Facet 2 becomes (2, 1, 3) and walks 2→1 just as facet 0 does. It also clashes with facets 1
  // and 3, but the pair with facet 0 is the one to be reported.
  std::swap(flipped[2][0], flipped[2][1]);
  auto open = kOut;
  // Dropping (0, 3, 2) leaves three edges without a partner, one on each remaining facet. The
  // message must name the one on facet 0, (0, 2).
  open.pop_back();
  const std::vector<Case> cases{
      {"repeated node", kTet, {{0, 0, 1}}, "triangulate_volume: facet 0 of the envelope uses node 100 twice"},
      {"flat facet",
       {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
       {{0, 1, 2}},
       "triangulate_volume: facet 0 of the envelope is flat — its nodes 100, 101 and 102 are collinear, so it has no "
       "normal"},
      {"same nodes twice, opposite orientations",
       kTet,
       {{0, 2, 1}, {0, 1, 2}},
       "triangulate_volume: facets 0 and 1 of the envelope share the same three nodes 100, 101, 102"},
      {"one facet flipped",
       kTet,
       flipped,
       "triangulate_volume: facets 0 and 2 of the envelope both walk the edge (102, 101) in the same direction, so "
       "they disagree on which side is out — orient the surface consistently (see orient()) or remove the overlap"},
      {"open surface",
       kTet,
       open,
       "triangulate_volume: edge (100, 102) of facet 0 has no facet on its other side, so the envelope is not "
       "closed"},
  };
  for (const Case& c : cases) {
    const Envelope e = make(c.points, c.facets);
    Status s = e.check_facets_are_sound();
    // Pairing runs only on facets that passed the first check. The single-facet cases have
    // unpaired edges too, so this order decides which message they get.
    if (s.ok()) s = e.check_edges_pair_up();
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().payload(), c.message) << c.name;
  }
}

TEST(Envelope, SelfIntersectionNamesTheLowestPair) {
  // Two closed tetrahedra, the second pushed through the first.
  std::vector<Point> p = kTet;
  // The shift puts the second base at z = -0.5, below the first tetrahedron, while its three other
  // facets cut through the plane z = 0 inside facet 0. Facet 4 therefore hits nothing, and the
  // lowest crossing pair is 0 and 5.
  for (const Point& q : kTet) p.push_back({q[0] + 0.2, q[1] + 0.2, q[2] - 0.5});
  std::vector<Tri> f = kOut;
  for (Tri t : kOut) f.push_back({t[0] + 4, t[1] + 4, t[2] + 4});
  const Envelope e = make(p, f);
  // Each tetrahedron is closed by itself, so edge pairing cannot reveal the overlap.
  EXPECT_TRUE(e.check_edges_pair_up().ok());
  const Status s = e.check_no_self_intersection();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().payload(),
            "triangulate_volume: facets 0 (nodes 100, 102, 101) and 5 (nodes 104, 105, 107) of the envelope pass "
            "through each other, so the surface has no well-defined inside");
  // The reported pair must not vary from one run to the next.
  for (int run = 0; run < 3; ++run) EXPECT_EQ(e.check_no_self_intersection().error().payload(), s.error().payload());
}

TEST(Envelope, SubdivideAndTakeTheSplitBack) {
  Envelope e = make(kTet, kOut);
  const double v0 = e.volume;
  const auto before = e.facets;
  // The same edge twice, in both orders: one midpoint.
  ASSERT_TRUE(e.subdivide({StuckEdge{1, 2}, StuckEdge{2, 1}}).ok());
  ASSERT_EQ(e.points.size(), 5u);
  EXPECT_EQ(e.origins, (std::vector<Origin>{OriginEdge{1, 2}}));
  // Edge (1, 2) borders two facets and each is cut in two: 4 - 2 + 4 = 6.
  EXPECT_EQ(e.facets.size(), 6u);
  EXPECT_NEAR(e.volume, v0, 1e-15);
  EXPECT_TRUE(e.check_edges_pair_up().ok());
  EXPECT_EQ(e.added_points().front().first, 4u);

  auto merged = e.merge_around(4, 1, 2);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->first.size(), 4u);
  ASSERT_EQ(merged->second.size(), 2u);
  // The four facets around point 4 give way to the two merged ones, 6 - 4 + 2 = 4. The midpoint
  // itself stays in points, now unused by any facet.
  e.unsplit(merged->first, merged->second);
  EXPECT_EQ(e.facets.size(), 4u);
  EXPECT_NEAR(e.volume, v0, 1e-15);
  EXPECT_EQ(e.points.size(), 5u);
  std::vector<Tri> now, then;
  // Merged facets may come back in another order or start at another corner, so both lists are
  // normalised. Sorting corners hides orientation, which the volume and pairing checks cover.
  for (const Tri& t : e.facets) now.push_back(sorted(t));
  for (const Tri& t : before) then.push_back(sorted(t));
  std::sort(now.begin(), now.end());
  std::sort(then.begin(), then.end());
  EXPECT_EQ(now, then);
  EXPECT_TRUE(e.check_edges_pair_up().ok());

  // A stuck facet whose edge is split in the same call gets no centroid.
  Envelope g = make(kTet, kOut);
  ASSERT_TRUE(g.subdivide({StuckEdge{0, 1}, StuckFacet{1, 2, 3}, StuckFacet{0, 2, 1}}).ok());
  // Facet (0, 2, 1) contains the split edge (0, 1), so only (1, 2, 3) adds a centroid: point 4 is
  // the midpoint, point 5 the centroid.
  EXPECT_EQ(g.origins, (std::vector<Origin>{OriginEdge{0, 1}, OriginFacet{1, 2, 3}}));
  EXPECT_TRUE(g.check_edges_pair_up().ok());
  EXPECT_NEAR(g.volume, v0, 1e-15);
  // The split midpoint now has more than four facets: no merge.
  ASSERT_TRUE(g.subdivide({StuckEdge{0, 4}}).ok());
  // Point 6 now lies between 0 and 4, so the facets around 4 no longer reach 0 and cannot be
  // joined back into edge (0, 1).
  EXPECT_FALSE(g.merge_around(4, 0, 1).has_value());

  Envelope h = make(kTet, kOut);
  ASSERT_TRUE(h.subdivide({}).ok());
  // An empty request must leave even the order of the facets as it was.
  EXPECT_EQ(h.facets, kOut);
  EXPECT_TRUE(h.origins.empty());
}

TEST(Envelope, ExtractFromAMesh) {
  Coords c = std::move(Coords::create(3)).value();
  std::vector<double> xyz{9, 9, 9};  // node 0 unused
  for (const Point& p : kTet) xyz.insert(xyz.end(), p.begin(), p.end());
  ASSERT_TRUE(c.add_nodes(xyz).ok());
  const CoordsHandle h = CoordsHandle::adopt(std::move(c));
  std::vector<NodeId> conn;
  for (const Tri& f : kOut)
    for (auto v : f) conn.push_back(NodeId(4 - v));  // nodes in another order
  auto sub = SubMesh::from_connectivity(h, ElementType::TRI3, conn);
  ASSERT_TRUE(sub.ok());
  const Mesh m = Mesh::from_submesh(std::move(sub).value());
  auto e = Envelope::extract(m);
  ASSERT_TRUE(e.ok()) << e.error().display();
  // Local numbers follow first use in the connectivity. Facet 0 (0, 2, 1) becomes nodes 4, 2, 3
  // and facet 1 adds node 1; unused node 0 is left out.
  EXPECT_EQ(e->nodes, (std::vector<NodeId>{4, 2, 3, 1}));
  EXPECT_EQ(e->points[0], kTet[3]);  // node 4
  EXPECT_EQ(e->facets[0], (Tri{0, 1, 2}));
  EXPECT_TRUE(e->check_edges_pair_up().ok());

  EXPECT_EQ(Envelope::extract(Mesh{}).error().payload(), "triangulate_volume: the envelope is empty");
  Coords flat = std::move(Coords::create(2)).value();
  ASSERT_TRUE(flat.add_nodes(std::vector<double>{0, 0, 1, 0, 0, 1}).ok());
  const CoordsHandle fh = CoordsHandle::adopt(std::move(flat));
  const Mesh m2 = Mesh::from_submesh(SubMesh::from_connectivity(fh, ElementType::TRI3, {0, 1, 2}).value());
  EXPECT_EQ(Envelope::extract(m2).error().payload(), "triangulate_volume: the envelope must be 3-D, got dim=2");
  // These quads use the 3-D coordinates from above, so the element type is what gets them refused,
  // not the dimension.
  const Mesh m3 = Mesh::from_submesh(SubMesh::from_connectivity(h, ElementType::QUA4, {1, 2, 3, 4}).value());
  EXPECT_TRUE(Envelope::extract(m3).error().payload().starts_with(
      "triangulate_volume: the envelope must be made of TRI3 facets, got QUA4."));
}

}  // namespace
}  // namespace ror::mesher::tet
