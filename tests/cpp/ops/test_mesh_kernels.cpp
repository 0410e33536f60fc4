// Meshing kernels that Python does not reach: contour parsing with its
// local frames, ear clipping, the in-plane basis, and the two surface
// finishing kernels on sub-meshes of other types than they expect.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "containers/mesh.hpp"
#include "mesher/common/contour.hpp"
#include "ops/mesh/generate/finish_surface.hpp"
#include "ops/mesh/generate/triangulation.hpp"

using namespace ror;
using namespace ror::ops::mesh;

namespace {

// A registry of the given positions, each node held by its creation count.
CoordsHandle registry(std::size_t dim, const std::vector<double>& values) {
  // Values are packed node after node, `dim` numbers each, so the 24 numbers of kSquares2D in 2-D
  // make ids 0 to 11.
  Coords c = std::move(Coords::create(dim)).value();
  EXPECT_TRUE(c.add_nodes(values).ok());
  return CoordsHandle::adopt(std::move(c));
}

// `conn` is flat, one cell after the other: {0, 1, 1, 2} as SEG2 is the two segments 0-1 and 1-2.
// Its ids refer to `c`, so parts built on the same registry share nodes.
SubMeshHandle part(const CoordsHandle& c, ElementType t, std::vector<NodeId> conn) {
  auto r = SubMesh::from_connectivity(c, t, std::move(conn));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return SubMeshHandle::adopt(std::move(r).value());
}

// A loop of SEG2 cells through the ids in order, closed back to the first.
SubMeshHandle loop(const CoordsHandle& c, std::vector<NodeId> ids) {
  std::vector<NodeId> conn;
  // The modulo makes the closing segment: {4, 7, 6, 5} gives 4-7, 7-6, 6-5, 5-4. The order of the
  // ids is the direction of travel, which decides in 2-D whether the loop is an outer one or a
  // hole.
  for (std::size_t i = 0; i < ids.size(); ++i) conn.insert(conn.end(), {ids[i], ids[(i + 1) % ids.size()]});
  return part(c, ElementType::SEG2, conn);
}

// The order of `parts` becomes the sub-mesh index that the tests read back through `subs` and in
// messages such as "submesh 1". The check is an EXPECT because a gtest ASSERT cannot be used in a
// function that returns a value.
Mesh mesh_of(std::vector<SubMeshHandle> parts) {
  Mesh m;
  for (auto& p : parts) EXPECT_TRUE(m.add_sub(p).ok());
  return m;
}

// A contour that parses gives the empty string, so one accepted by mistake fails the comparison
// with its expected message.
std::string parse_error(const Mesh& m) {
  auto r = parse("pave_surface", m);
  return r.ok() ? "" : r.error().display();
}

std::size_t capacity(const CoordsHandle& c) { return c.read()->capacity(); }

// Unit square 0..3 and an inner square 4..7 (2-D), plus a far square 8..11.
const std::vector<double> kSquares2D = {0, 0, 1, 0, 1, 1, 0, 1,  0.25, 0.25, 0.75, 0.25, 0.75, 0.75, 0.25, 0.75,
                                        5, 5, 6, 5, 6, 6, 5, 6};

}  // namespace

TEST(Contour, SquareWithHoleAndSeparateDomains) {
  auto c = registry(2, kSquares2D);
  // The inner ids run (0.25, 0.25), (0.25, 0.75), (0.75, 0.75), (0.75, 0.25), which is clockwise:
  // signed area -0.25 against +1 for the outer square, hence a hole.
  auto r = parse("pave_surface", mesh_of({loop(c, {0, 1, 2, 3}), loop(c, {4, 7, 6, 5})}));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_TRUE(std::holds_alternative<Frame::Identity>(r->frame.kind));
  ASSERT_EQ(r->domains.size(), 1u);
  EXPECT_EQ(r->domains[0].outer.nodes, (std::vector<NodeId>{0, 1, 2, 3}));
  EXPECT_EQ(r->domains[0].outer.points[2], (Point2D{1, 1}));
  ASSERT_EQ(r->domains[0].holes.size(), 1u);
  EXPECT_EQ(r->domains[0].holes[0].nodes, (std::vector<NodeId>{4, 7, 6, 5}));
  EXPECT_EQ(r->dim, 2);

  // The far square is counter-clockwise as well, so it opens a second domain instead of becoming a
  // hole; the domains come out in sub-mesh order.
  auto two = parse("grid_surface", mesh_of({loop(c, {0, 1, 2, 3}), loop(c, {8, 9, 10, 11})}));
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->domains.size(), 2u);
  EXPECT_EQ(two->domains[1].outer.nodes.front(), 8u);
}

TEST(Contour, FramesOf3DContours) {
  // Counter-clockwise square in z = 0: the normal is +z, the origin its centre.
  auto c = registry(3, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
  auto r = parse("pave_surface", mesh_of({loop(c, {0, 1, 2, 3})}));
  ASSERT_TRUE(r.ok());
  const auto& f = std::get<Frame::Plane>(r->frame.kind);
  EXPECT_EQ(f.origin, (std::array<double, 3>{0.5, 0.5, 0}));
  EXPECT_EQ(f.e1, (std::array<double, 3>{1, 0, 0}));
  // The second axis is normal × e1, here z × x = y, so the loop keeps its counter-clockwise sense
  // in local coordinates.
  EXPECT_EQ(f.e2, (std::array<double, 3>{0, 1, 0}));
  // Clockwise in 3-D parses too: the frame turns.
  auto cw = parse("pave_surface", mesh_of({loop(c, {0, 3, 2, 1})}));
  // The same id order is refused in 2-D, where the orientation is fixed. Here the normal follows
  // the loop and becomes -z, so e2 = -z × x = -y and the loop is counter-clockwise in its own
  // frame.
  ASSERT_TRUE(cw.ok());
  const auto& g = std::get<Frame::Plane>(cw->frame.kind);
  EXPECT_EQ(g.e1, (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(g.e2[1], -1.0);
  // A plane of normal +x uses the y axis as auxiliary: e1 = y, e2 = z.
  auto x = registry(3, {2, 0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1});
  auto rx = parse("pave_surface", mesh_of({loop(x, {0, 1, 2, 3})}));
  ASSERT_TRUE(rx.ok());
  const auto& px = std::get<Frame::Plane>(rx->frame.kind);
  EXPECT_EQ(px.e1, (std::array<double, 3>{0, 1, 0}));
  EXPECT_EQ(px.e2, (std::array<double, 3>{0, 0, 1}));
  // to_world undoes to_local on the plane.
  const std::vector<double> p{2, 0.3, 0.8};
  // The point must lie in the plane x = 2, since two local coordinates cannot carry an offset
  // along the normal. From the centre (2, 0.5, 0.5) it sits at -0.2 along y and 0.3 along z.
  const auto back = rx->frame.to_world(rx->frame.to_local(p));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], p[i], 1e-15);
}

TEST(Contour, Refusals) {
  auto c = registry(2, kSquares2D);
  struct Case {
    Mesh mesh;
    const char* msg;
  };
  // Each mesh breaks one rule. The third holds two separate triangles, 0-1-2 and 4-5-6, in one
  // part. In the fourth, node 0 starts two segments and node 2 ends two, so direction matters even
  // though the edges form a triangle. The fifth stops at node 3, and the sixth closes after only
  // two segments.
  const Case cases[] = {
      {mesh_of({loop(c, {0, 3, 2, 1})}), "pave_surface: no counter-clockwise (outer) loop found"},
      {mesh_of({loop(c, {0, 1, 2, 3}), loop(c, {8, 11, 10, 9})}),
       "pave_surface: a hole (clockwise) loop is not contained in any outer loop"},
      {mesh_of({part(c, ElementType::SEG2, {0, 1, 1, 2, 2, 0, 4, 5, 5, 6, 6, 4})}),
       "pave_surface: a boundary submesh is not a simple loop (repeated node)"},
      {mesh_of({part(c, ElementType::SEG2, {0, 1, 1, 2, 0, 2})}),
       "pave_surface: a boundary submesh is not a simple loop (branching)"},
      {mesh_of({part(c, ElementType::SEG2, {0, 1, 1, 2, 2, 3})}), "pave_surface: a boundary submesh is not closed — each sub-mesh must hold one whole closed loop; a "
                                                                   "single loop split over several sub-meshes is joined by `consolidate_mesh(contour)`"},
      {mesh_of({part(c, ElementType::SEG2, {0, 1, 1, 0})}), "pave_surface: a boundary loop needs at least 3 segments — each sub-mesh must hold one whole "
                                                            "closed loop; a single loop split over several sub-meshes is joined by "
                                                            "`consolidate_mesh(contour)`"},
      {mesh_of({part(c, ElementType::TRI3, {0, 1, 2})}), "pave_surface: contour submeshes must be SEG2, got TRI3"},
      {Mesh(), "coords: mesh has no submeshes"},
  };
  for (const auto& k : cases) EXPECT_EQ(parse_error(k.mesh), k.msg);

  // Collinear points define no normal, so in 3-D the frame already fails. The 2-D contour below
  // needs no such frame and is refused for its zero area instead.
  auto line3 = registry(3, {0, 0, 0, 1, 1, 1, 2, 2, 2});
  EXPECT_EQ(parse_error(mesh_of({loop(line3, {0, 1, 2})})), "pave_surface: contour points are collinear or degenerate");
  auto flat2 = registry(2, {0, 0, 1, 1, 2, 2});
  EXPECT_EQ(parse_error(mesh_of({loop(flat2, {0, 1, 2})})), "pave_surface: a boundary loop has zero area");
  auto one = registry(1, {0, 1, 2});
  EXPECT_EQ(parse_error(mesh_of({loop(one, {0, 1, 2})})), "pave_surface: contour must be 2-D or 3-D, got dim=1");
}

TEST(EarClip, TrianglesOfSimplePolygons) {
  using Pts = std::vector<std::array<double, 2>>;
  struct Case {
    Pts points;
    std::vector<Triangle> expected;
  };
  const double k72 = 2 * M_PI / 5;
  Pts pentagon;
  for (int k = 0; k < 5; ++k) pentagon.push_back({std::cos(k72 * k), std::sin(k72 * k)});
  const Case cases[] = {
      {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 2}}},
      {{{0, 1}, {1, 0}, {0, 0}}, {{2, 1, 0}}},
      {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{3, 0, 1}, {1, 2, 3}}},
      {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {{0, 3, 2}, {2, 1, 0}}},
      {{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {{0, 1, 2}, {0, 2, 3}, {5, 0, 3}, {3, 4, 5}}},
      {{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}}, {{4, 0, 1}, {4, 1, 2}, {2, 3, 4}}},
      {pentagon, {{4, 0, 1}, {4, 1, 2}, {2, 3, 4}}},
  };
  for (const auto& k : cases) {
    auto r = ear_clip_2d(k.points);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, k.expected);
  }
  // The last polygon crosses itself; its shoelace terms 0, -1, 1, 0 cancel, so it is the area test
  // that refuses it.
  const std::pair<Pts, const char*> bad[] = {
      {{{0, 0}, {1, 1}}, "ear_clip_2d: polygon must have ≥ 3 vertices, got 2"},
      {{{0, 0}, {1, 1}, {2, 2}}, "ear_clip_2d: polygon has zero (or near-zero) signed area"},
      {{{0, 0}, {1, 1}, {1, 0}, {0, 1}}, "ear_clip_2d: polygon has zero (or near-zero) signed area"},
  };
  for (const auto& [pts, msg] : bad) {
    auto r = ear_clip_2d(pts);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), msg);
  }
}

TEST(InPlaneBasis, CompletesTheNormal) {
  using V = std::array<double, 3>;
  // Each row is n, u, v with v = n × u. In these rows u is the axis least aligned with n, the
  // first one on a tie: n = y gives x rather than z, and then v = y × x = -z.
  const std::array<std::array<V, 3>, 4> cases = {{
      {V{0, 0, 1}, V{1, 0, 0}, V{0, 1, 0}},
      {V{1, 0, 0}, V{0, 1, 0}, V{0, 0, 1}},
      {V{0, 1, 0}, V{1, 0, 0}, V{0, 0, -1}},
      {V{0.6, 0.8, 0}, V{0, 0, 1}, V{0.8, -0.6, 0}},
  }};
  for (const auto& [n, u, v] : cases) {
    const auto [gu, gv] = in_plane_basis(n);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(gu[i], u[i], 1e-15);
      EXPECT_NEAR(gv[i], v[i], 1e-15);
    }
  }
}

TEST(FinishSurface, KernelsCheckEachSubmeshType) {
  auto c = registry(2, {0, 0, 2, 0, 2, 2, 0, 2, 1, 3});
  const std::size_t n0 = capacity(c);
  // A QUA4 part then a TRI3 part: the triangles are kept, never regrouped.
  Mesh mixed = mesh_of({part(c, ElementType::QUA4, {0, 1, 2, 3}), part(c, ElementType::TRI3, {3, 2, 4})});
  auto tri = qua4_to_tri3(mixed);
  ASSERT_TRUE(tri.ok());
  // One quadrangle becomes two triangles, hence six ids.
  EXPECT_EQ(tri->subs[0].read()->connectivity().size(), 6u);
  EXPECT_EQ(std::vector<NodeId>(tri->subs[1].read()->connectivity().begin(), tri->subs[1].read()->connectivity().end()),
            (std::vector<NodeId>{3, 2, 4}));
  // The QUA9 path over QUA4 + TRI3: the QUA8 part gets its centre, the TRI6
  // part stays TRI6; the centre of (0,0)-(2,2) is (1,1).
  auto q9 = finish_surface(mixed, ElementType::QUA9, "pave_surface");
  ASSERT_TRUE(q9.ok()) << q9.error().display();
  EXPECT_EQ(q9->element_types(), (std::vector<ElementType>{ElementType::QUA9, ElementType::TRI6}));
  // The centre is the ninth node of a QUA9, after four corners and four mid-side nodes.
  const NodeId centre = q9->subs[0].read()->connectivity()[8];
  EXPECT_EQ(std::vector<double>(c.read()->position(centre)->begin(), c.read()->position(centre)->end()),
            (std::vector<double>{1, 1}));

  // Other types are refused before anything is built or added.
  const std::size_t before = capacity(c);
  // The QUA4 part comes first so that qua4_to_tri3 has to look past a valid sub-mesh to find the
  // SEG2 at index 1, while qua8_to_qua9 already stops at index 0.
  Mesh seg = mesh_of({part(c, ElementType::QUA4, {0, 1, 2, 3}), part(c, ElementType::SEG2, {0, 1, 1, 2, 2, 3, 3, 0})});
  auto r1 = qua4_to_tri3(seg);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().display(), "qua4_to_tri3: submesh 1 is SEG2, not QUA4");
  auto r2 = qua8_to_qua9(seg);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().display(), "qua8_to_qua9: submesh 0 is QUA4, not QUA8");
  EXPECT_EQ(capacity(c), before);
  auto r3 = finish_surface(seg, ElementType::HEX8, "grid_surface");
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().display(), "grid_surface: unsupported element type HEX8 (expected QUA4, TRI3, QUA8, QUA9, TRI6)");
  // The QUA9 run did raise the capacity, so the equality checked after the refusals is able to
  // reveal an added node.
  EXPECT_GT(before, n0);
}
