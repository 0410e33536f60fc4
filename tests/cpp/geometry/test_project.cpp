// Projection onto facets: SEG2, SEG3, TRI3 and QUA4 facets against hand
// values (foot, reference coordinates, weights, normal, gap), clamping
// beyond a facet's edges, ties, orientation and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geom_fixtures.hpp"
#include "geometry/project.hpp"

using namespace ror;
using namespace ror::testing;
using ror::ops::geom::project_points;
using ror::ops::geom::Projection;

namespace {

using Points = std::vector<std::vector<double>>;

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << "[" << i << "]";
}

struct Hand {
  std::vector<double> xi, weights, foot, normal;
  double gap;
};

void expect_projection(const Projection& p, const Hand& h) {
  expect_near(p.xi, h.xi, 1e-12, "xi");
  expect_near(p.weights, h.weights, 1e-12, "weights");
  expect_near(p.foot, h.foot, 1e-12, "foot");
  expect_near(p.normal, h.normal, 1e-12, "normal");
  EXPECT_NEAR(p.gap, h.gap, 1e-12);
}

TEST(Project, Seg2AndSeg3InThePlane) {
  const double r = 1.0 / std::sqrt(2.0);
  // SEG2 (0,0)→(2,0); SEG3 y = 1 − x² for x in [−1, 1], far to the right.
  const CoordsHandle c = registry_of(2, {0, 0, 2, 0, 9, 0, 11, 0, 10, 1});
  const Mesh line = mesh_of({part_of(c, ElementType::SEG2, {0, 1})});
  const Mesh arch = mesh_of({part_of(c, ElementType::SEG3, {2, 3, 4})});
  const auto on_line = ok(project_points(line, Points{{0.5, 1.0}, {-1.0, -3.0}}));
  // The body lies to the left of the direction of travel: the normal points
  // to −y, so a point above the segment is behind it.
  expect_projection(on_line[0], {{-0.5}, {0.75, 0.25}, {0.5, 0.0}, {0.0, -1.0}, -1.0});
  // Beyond the first end: the foot clamps to node 0.
  expect_projection(on_line[1], {{-1.0}, {1.0, 0.0}, {0.0, 0.0}, {0.0, -1.0}, 3.0});
  EXPECT_EQ(on_line[0].nodes, (std::vector<NodeId>{0, 1}));
  EXPECT_EQ(on_line[0].cell, (std::pair<std::size_t, std::size_t>(0, 0)));
  // At ξ = 0.5 the foot is (10.5, 0.75), the tangent (1, −1), the normal
  // (−1, −1)/√2; a point 0.3 along the normal projects back onto it.
  const auto on_arch = ok(project_points(arch, Points{{10.5 - 0.3 * r, 0.75 - 0.3 * r}, {10.0, 2.0}}));
  expect_projection(on_arch[0], {{0.5}, {-0.125, 0.375, 0.75}, {10.5, 0.75}, {-r, -r}, 0.3});
  expect_projection(on_arch[1], {{0.0}, {0.0, 0.0, 1.0}, {10.0, 1.0}, {0.0, -1.0}, -1.0});
}

TEST(Project, Tri3AndQua4InSpace) {
  const CoordsHandle c = registry_of(3, {0, 0, 0, 2, 0, 0, 0, 2, 0,             // triangle
                                         10, 0, 0, 12, 0, 0, 12, 1, 0, 10, 1, 0});  // quadrangle
  const Mesh tri = mesh_of({part_of(c, ElementType::TRI3, {0, 1, 2})});
  const auto t = ok(project_points(tri, Points{{0.5, 0.5, 1.0}, {3.0, 3.0, -1.0}, {-1.0, -2.0, 0.0}}));
  expect_projection(t[0], {{0.25, 0.25}, {0.5, 0.25, 0.25}, {0.5, 0.5, 0.0}, {0.0, 0.0, 1.0}, 1.0});
  // Beyond the slanted side: the foot is its midpoint.
  expect_projection(t[1], {{0.5, 0.5}, {0.0, 0.5, 0.5}, {1.0, 1.0, 0.0}, {0.0, 0.0, 1.0}, -1.0});
  // Beyond corner 0.
  expect_projection(t[2], {{0.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 0.0});
  const Mesh quad = mesh_of({part_of(c, ElementType::QUA4, {3, 4, 5, 6})});
  const auto q = ok(project_points(quad, Points{{11.5, 0.25, -2.0}}));
  expect_projection(q[0], {{0.5, -0.5}, {0.1875, 0.5625, 0.1875, 0.0625}, {11.5, 0.25, 0.0}, {0.0, 0.0, 1.0}, -2.0});
  // Both meshes together: each point goes to its nearer facet.
  const Mesh both = mesh_of({part_of(c, ElementType::TRI3, {0, 1, 2}), part_of(c, ElementType::QUA4, {3, 4, 5, 6})});
  const auto b = ok(project_points(both, Points{{0.5, 0.5, 1.0}, {11.5, 0.25, -2.0}}));
  EXPECT_EQ(b[0].cell, (std::pair<std::size_t, std::size_t>(0, 0)));
  EXPECT_EQ(b[1].cell, (std::pair<std::size_t, std::size_t>(1, 0)));
  EXPECT_NEAR(b[1].gap, -2.0, 1e-12);
}

TEST(Project, TiesOrientationAndQuadraticSurfaceFacets) {
  const CoordsHandle c = registry_of(3, {0, 0, 0, 2, 0, 0, 0, 2, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
  // The same triangle twice: the first one wins.
  const auto tie = ok(project_points(mesh_of({part_of(c, ElementType::TRI3, {0, 1, 2}),
                                                part_of(c, ElementType::TRI3, {0, 1, 2})}),
                                       Points{{0.5, 0.5, 1.0}}));
  EXPECT_EQ(tie[0].cell, (std::pair<std::size_t, std::size_t>(0, 0)));
  // Swapping nodes 1 and 2 turns the normal and the gap, not the foot.
  const auto flipped = ok(project_points(mesh_of({part_of(c, ElementType::TRI3, {0, 2, 1})}), Points{{0.5, 0.5, 1.0}}));
  expect_near(flipped[0].normal, {0.0, 0.0, -1.0}, 1e-12, "normal");
  EXPECT_NEAR(flipped[0].gap, -1.0, 1e-12);
  expect_near(flipped[0].foot, {0.5, 0.5, 0.0}, 1e-12, "foot");
  // A flat TRI6 facet projects like its TRI3.
  const auto six = ok(project_points(mesh_of({part_of(c, ElementType::TRI6, {0, 1, 2, 3, 4, 5})}),
                                       Points{{0.5, 0.5, 1.0}}));
  expect_near(six[0].xi, {0.25, 0.25}, 1e-12, "xi");
  expect_near(six[0].foot, {0.5, 0.5, 0.0}, 1e-12, "foot");
  EXPECT_NEAR(six[0].gap, 1.0, 1e-12);
  // No point: an empty answer.
  EXPECT_TRUE(ok(project_points(mesh_of({part_of(c, ElementType::TRI3, {0, 1, 2})}), Points{})).empty());
}

TEST(Project, Refusals) {
  const CoordsHandle line = registry_of(1, {0, 1});
  const CoordsHandle plane = registry_of(2, {0, 0, 1, 0, 0, 1});
  const CoordsHandle space = registry_of(3, {0, 0, 0, 1, 0, 0, 2, 0, 0});
  const CoordsHandle four = registry_of(4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  const Points one2 = {{0.5, 0.5}};
  const Points one3 = {{0.5, 0.5, 0.5}};
  struct Case {
    Mesh mesh;
    Points points;
    const char* message;
  };
  const std::vector<Case> cases = {
      {Mesh{}, one2, "coords: mesh has no submeshes"},
      {mesh_of({part_of(line, ElementType::POI1, {0})}), Points{{0.5}},
       "project_points: facet normals exist only in 2-D and 3-D spaces, but the surface mesh lives in 1-D"},
      {mesh_of({part_of(four, ElementType::TET4, {0, 1, 2, 3})}), Points{{0, 0, 0, 0}},
       "project_points: facet normals exist only in 2-D and 3-D spaces, but the surface mesh lives in 4-D"},
      {mesh_of({part_of(plane, ElementType::SEG2, {0, 1}), part_of(plane, ElementType::TRI3, {})}), one2,
       "project_points: submesh 1 is TRI3 (topological dim 2) but the surface of a 2-D space must have dim 1"},
      {mesh_of({part_of(plane, ElementType::SEG2, {})}), Points{},
       "project_points: the surface mesh carries no facet"},
      {mesh_of({part_of(plane, ElementType::SEG2, {0, 1})}), one3,
       "project_points: point has dim 3 but the surface lives in 2-D"},
      // Three collinear nodes: a triangle without area.
      {mesh_of({part_of(space, ElementType::TRI3, {0, 1, 2})}), one3, "project_points: degenerate facet (zero normal)"},
  };
  for (const auto& k : cases) EXPECT_EQ(err(project_points(k.mesh, k.points)), k.message);
}

}  // namespace
