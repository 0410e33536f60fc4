// Point location: every element type of dimension 1 to 3 (inside, on a
// facet, on a vertex, outside) on curved cells, host order between cells
// that share a face, the bucket grid (built on the pool and on one thread)
// against a scan of every cell, the
// degenerate grids, straight simplices against their quadratic twins, and
// the least-squares step.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "atoms/element_kind.hpp"
#include "geom_fixtures.hpp"
#include "geometry/locate.hpp"

using namespace ror;
using namespace ror::testing;
using ror::ops::geom::locate_points;
using ror::ops::geom::Locations;

namespace {

// A smooth, invertible, non-affine map of reference space into physical
// space of the same dimension.
std::vector<double> warp(std::span<const double> xi) {
  static const double a[3][3] = {{2.0, 0.3, 0.1}, {0.2, 1.5, 0.1}, {0.1, 0.2, 1.2}};
  static const double b[3] = {1.0, -2.0, 0.5};
  const std::size_t t = xi.size();
  std::vector<double> x(t);
  for (std::size_t i = 0; i < t; ++i) {
    x[i] = b[i] + 0.05 * xi[(i + 1) % t] * xi[(i + 1) % t];
    for (std::size_t j = 0; j < t; ++j) x[i] += a[i][j] * xi[j];
  }
  return x;
}

// One cell of `type` whose nodes are the warped reference nodes.
CoordsHandle warped_nodes(const ElementKind& k) {
  std::vector<double> xyz;
  for (std::size_t i = 0; i < k.nodes_per_cell(); ++i) {
    const auto x = warp(k.ref_nodes()[i]);
    xyz.insert(xyz.end(), x.begin(), x.end());
  }
  return registry_of(k.topological_dim(), xyz);
}

std::vector<NodeId> first_ids(std::size_t n) {
  std::vector<NodeId> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = static_cast<NodeId>(i);
  return ids;
}

struct WarpedCell {
  const ElementKind& k;
  CoordsHandle coords;
  Mesh host;

  explicit WarpedCell(ElementType type)
      : k(kind(type)),
        coords(warped_nodes(k)),
        host(mesh_of({part_of(coords, type, first_ids(k.nodes_per_cell()))})) {}

  // The cell's own map at xi: Σ N_i(xi) x_i.
  std::vector<double> at(const std::vector<double>& xi) const {
    const std::vector<double> n = k.shape(xi);
    const auto c = coords.read();
    std::vector<double> p(k.topological_dim(), 0.0);
    for (std::size_t i = 0; i < n.size(); ++i)
      for (std::size_t a = 0; a < p.size(); ++a) p[a] += n[i] * ok(c->position(static_cast<NodeId>(i)))[a];
    return p;
  }
};

// A copy of one answer's row, to compare rows whole.
template <class T>
std::vector<T> row(std::span<const T> values) {
  return std::vector<T>(values.begin(), values.end());
}

std::vector<double> toward(std::span<const double> from, std::span<const double> to, double s) {
  std::vector<double> out(from.size());
  for (std::size_t i = 0; i < from.size(); ++i) out[i] = from[i] + s * (to[i] - from[i]);
  return out;
}

class LocateEveryType : public ::testing::TestWithParam<ElementType> {};

TEST_P(LocateEveryType, InsideOnAFacetOnAVertexAndOutside) {
  const WarpedCell cell(GetParam());
  const ElementKind& k = cell.k;
  const std::span<const double> centroid = k.ref_centroid();
  const std::span<const double> vertex = k.ref_nodes()[0];
  // The centroid of the corners of the first facet (a segment's facets
  // are its end points).
  std::vector<double> on_facet(k.topological_dim(), 0.0);
  if (k.facets().empty()) {
    on_facet = {1.0};
  } else {
    const Facet f = k.facets()[0];
    const std::size_t corners = kind(f.type).corner_count();
    for (std::size_t j = 0; j < corners; ++j)
      for (std::size_t a = 0; a < on_facet.size(); ++a) on_facet[a] += k.ref_nodes()[f.nodes[j]][a] / double(corners);
  }
  const std::vector<std::vector<double>> xis = {
      toward(centroid, vertex, 0.3),
      on_facet,
      std::vector<double>(vertex.begin(), vertex.end()),
      toward(centroid, vertex, 1.3),
  };
  std::vector<std::vector<double>> points;
  for (const auto& xi : xis) points.push_back(cell.at(xi));
  const auto found = ok(locate_points(cell.host, points, 1e-6));
  ASSERT_EQ(found.size(), 4u);
  for (std::size_t c = 0; c < 3; ++c) {
    ASSERT_TRUE(found.located(c)) << "case " << c;
    EXPECT_EQ(found.cell(c), (std::pair<std::size_t, std::size_t>(0, 0)));
    const std::span<const double> xi = found.xi(c), weights = found.weights(c);
    const std::span<const NodeId> nodes = found.nodes(c);
    ASSERT_EQ(xi.size(), k.topological_dim());
    for (std::size_t a = 0; a < xi.size(); ++a) EXPECT_NEAR(xi[a], xis[c][a], 1e-9) << "case " << c;
    const std::vector<double> expected = k.shape(xis[c]);
    ASSERT_EQ(weights.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(weights[i], expected[i], 1e-9) << "case " << c;
    ASSERT_EQ(nodes.size(), k.nodes_per_cell());
    for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i], i);
  }
  // On the vertex the weights are those of node 0 alone.
  EXPECT_NEAR(found.weights(2)[0], 1.0, 1e-9);
  EXPECT_FALSE(found.located(3));
}

INSTANTIATE_TEST_SUITE_P(Types, LocateEveryType,
                         ::testing::Values(ElementType::SEG2, ElementType::SEG3, ElementType::TRI3, ElementType::QUA4,
                                           ElementType::TRI6, ElementType::QUA8, ElementType::QUA9,
                                           ElementType::TET4, ElementType::PENTA6, ElementType::PYRA5,
                                           ElementType::HEX8, ElementType::TET10, ElementType::PENTA15,
                                           ElementType::HEX20, ElementType::HEX27),
                         [](const auto& info) { return std::string(name(info.param)); });

// Two unit squares side by side, x in [0, 2], listed after a POI1 part and
// right square first.
TEST(Locate, ASharedFaceGoesToTheFirstCellInHostOrder) {
  const CoordsHandle c = registry_of(2, {0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1});
  const Mesh host = mesh_of({part_of(c, ElementType::POI1, {0, 1}), part_of(c, ElementType::QUA4, {1, 2, 5, 4}),
                             part_of(c, ElementType::QUA4, {0, 1, 4, 3})});
  const auto found = ok(locate_points(host, std::vector<std::vector<double>>{{1.0, 0.5}, {0.5, 0.5}}, 1e-6));
  ASSERT_TRUE(found.located(0) && found.located(1));
  EXPECT_EQ(found.cell(0), (std::pair<std::size_t, std::size_t>(1, 0)));
  EXPECT_NEAR(found.xi(0)[0], -1.0, 1e-12);
  EXPECT_EQ(row(found.nodes(0)), (std::vector<NodeId>{1, 2, 5, 4}));
  EXPECT_EQ(found.cell(1), (std::pair<std::size_t, std::size_t>(2, 0)));
}

// A triangulated, slightly distorted n × n grid in the plane z = 0 of a
// 3-D space (a single bucket along z).
CoordsHandle grid_nodes(std::size_t n) {
  std::vector<double> xyz;
  for (std::size_t j = 0; j <= n; ++j)
    for (std::size_t i = 0; i <= n; ++i)
      xyz.insert(xyz.end(), {double(i) + 0.2 * std::sin(double(j)), double(j) + 0.2 * std::cos(double(i)), 0.0});
  return registry_of(3, xyz);
}

std::vector<NodeId> grid_triangles(std::size_t n) {
  std::vector<NodeId> conn;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) {
      const NodeId a = NodeId(j * (n + 1) + i), b = a + 1, d = NodeId(a + n + 1), e = d + 1;
      conn.insert(conn.end(), {a, b, e, a, e, d});
    }
  return conn;
}

struct PlanarGrid {
  CoordsHandle coords;
  Mesh host;
  explicit PlanarGrid(std::size_t n)
      : coords(grid_nodes(n)), host(mesh_of({part_of(coords, ElementType::TRI3, grid_triangles(n))})) {}
};

TEST(Locate, TheBucketGridFindsWhatAScanOfEveryCellFinds) {
  const std::size_t n = 24;
  const PlanarGrid g(n);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, double(n) + 1.0);
  std::vector<std::vector<double>> points;
  for (int i = 0; i < 3000; ++i) points.push_back({u(rng), u(rng), 0.0});
  // Nodes and points off the plane as well.
  points.push_back({3.0 + 0.2 * std::sin(2.0), 2.0 + 0.2 * std::cos(3.0), 0.0});
  points.push_back({5.0, 5.0, 1e-3});
  const auto found = ok(locate_points(g.host, points, 1e-6));
  // On one thread the grid is built by another path (plain counts in cell
  // order): the same answers, bit for bit.
  Locations alone;
  tbb::task_arena(1).execute([&] { alone = ok(locate_points(g.host, points, 1e-6)); });
  ASSERT_EQ(alone.size(), found.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    ASSERT_EQ(alone.located(i), found.located(i)) << "point " << i;
    if (!found.located(i)) continue;
    EXPECT_EQ(alone.cell(i), found.cell(i)) << "point " << i;
    EXPECT_EQ(row(alone.xi(i)), row(found.xi(i))) << "point " << i;
    EXPECT_EQ(row(alone.weights(i)), row(found.weights(i))) << "point " << i;
  }
  // The scan: every cell alone, in order; a point belongs to the first
  // cell that accepts it.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> first(points.size());
  const std::size_t cells = 2 * n * n;
  for (std::size_t c = 0; c < cells; ++c) {
    std::vector<NodeId> conn;
    {
      const auto sub = g.host.subs[0].read();
      const auto cell = sub->cell(c);
      conn.assign(cell.begin(), cell.end());
    }
    const Mesh one = mesh_of({part_of(g.coords, ElementType::TRI3, conn)});
    const auto r = ok(locate_points(one, points, 1e-6));
    for (std::size_t i = 0; i < points.size(); ++i)
      if (r.located(i) && !first[i]) first[i] = {r.cell(i).first, c};
  }
  std::size_t located = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    ASSERT_EQ(found.located(i), first[i].has_value()) << "point " << i;
    if (!first[i]) continue;
    ++located;
    EXPECT_EQ(found.cell(i), *first[i]) << "point " << i;
    // The weights interpolate the point.
    const auto c = g.coords.read();
    for (std::size_t a = 0; a < 3; ++a) {
      double v = 0.0;
      for (std::size_t k = 0; k < 3; ++k) v += found.weights(i)[k] * ok(c->position(found.nodes(i)[k]))[a];
      EXPECT_NEAR(v, points[i][a], 1e-9);
    }
  }
  EXPECT_GT(located, 2000u);
  EXPECT_FALSE(found.located(points.size() - 1));
}

// Straight triangles and tetrahedra are rejected early when a point is
// surely outside them; the same cells given as TRI6 / TET10 with their mid
// nodes on the straight edges have the same map but take the full test.
// Points sit near every facet, just inside and outside the tolerance and
// the residual bound, and anywhere in and around the mesh. On tiny cells
// the residual bound (absolute below a unit diagonal) reaches farther out
// than the tolerance.
class StraightSimplices : public ::testing::TestWithParam<std::tuple<ElementType, double, double>> {};

TEST_P(StraightSimplices, LocateAsTheirQuadraticTwins) {
  const auto [type, tol, size] = GetParam();
  const ElementKind& lin = kind(type);
  const ElementKind& quad = kind(type == ElementType::TRI3 ? ElementType::TRI6 : ElementType::TET10);
  const std::size_t d = lin.topological_dim(), corners = d + 1;
  // Corners of a jittered grid of 3^d squares or cubes, each split into
  // d! simplices along its main diagonal.
  const std::size_t n = 3;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  std::vector<double> xyz;
  const std::size_t per = n + 1, total = d == 2 ? per * per : per * per * per;
  for (std::size_t id = 0; id < total; ++id) {
    std::size_t rest = id;
    for (std::size_t a = 0; a < d; ++a, rest /= per) {
      const std::size_t i = rest % per;
      xyz.push_back(size * (double(i) + (i == 0 || i == n ? 0.0 : jitter(rng))));
    }
  }
  std::vector<std::vector<std::size_t>> cells;
  const std::vector<std::vector<std::size_t>> paths =
      d == 2 ? std::vector<std::vector<std::size_t>>{{0, 1}, {1, 0}}
             : std::vector<std::vector<std::size_t>>{{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const std::size_t strides[3] = {1, per, per * per};
  for (std::size_t box = 0; box < (d == 2 ? n * n : n * n * n); ++box) {
    std::size_t base = 0, rest = box;
    for (std::size_t a = 0; a < d; ++a, rest /= n) base += (rest % n) * strides[a];
    for (const auto& path : paths) {
      std::vector<std::size_t> cell{base};
      for (std::size_t axis : path) cell.push_back(cell.back() + strides[axis]);
      cells.push_back(cell);
    }
  }
  // Linear cells on the grid nodes; quadratic twins on their own nodes, the
  // mid nodes placed by the linear map.
  std::vector<NodeId> lin_conn, quad_conn;
  std::vector<double> quad_xyz;
  for (const auto& cell : cells) {
    for (std::size_t v : cell) lin_conn.push_back(static_cast<NodeId>(v));
    for (std::size_t i = 0; i < quad.nodes_per_cell(); ++i) {
      const std::vector<double> w = lin.shape(quad.ref_nodes()[i]);
      quad_conn.push_back(static_cast<NodeId>(quad_xyz.size() / d));
      for (std::size_t a = 0; a < d; ++a) {
        double x = 0.0;
        for (std::size_t v = 0; v < corners; ++v) x += w[v] * xyz[cell[v] * d + a];
        quad_xyz.push_back(x);
      }
    }
  }
  const CoordsHandle lc = registry_of(d, xyz), qc = registry_of(d, quad_xyz);
  const Mesh lin_host = mesh_of({part_of(lc, type, lin_conn)});
  const Mesh quad_host = mesh_of({part_of(qc, quad.element_type(), quad_conn)});

  // Near every facet of every cell: the facet's centroid pushed off it by
  // a multiple of the opposite corner's height (in barycentric terms).
  std::vector<std::vector<double>> points;
  const double offsets[] = {0.0, 1e-12, -1e-12, -5e-10, -0.999e-6, -1.001e-6, -5e-6, -1e-3, 1e-3};
  for (const auto& cell : cells)
    for (std::size_t far = 0; far < corners; ++far)
      for (double t : offsets) {
        std::vector<double> p(d, 0.0);
        for (std::size_t v = 0; v < corners; ++v) {
          const double w = v == far ? t : (1.0 - t) / double(d);
          for (std::size_t a = 0; a < d; ++a) p[a] += w * xyz[cell[v] * d + a];
        }
        points.push_back(p);
      }
  std::uniform_real_distribution<double> anywhere(-0.5 * size, (double(n) + 0.5) * size);
  for (int i = 0; i < 2000; ++i) {
    std::vector<double> p(d);
    for (double& v : p) v = anywhere(rng);
    points.push_back(p);
  }

  const auto a = ok(locate_points(lin_host, points, tol));
  const auto b = ok(locate_points(quad_host, points, tol));
  // A large search keeps each tetrahedron's part of the rejection test from
  // one point to the next; small ones (under 256 points) form it per
  // point. Both decide alike: the same answers bit for bit.
  for (std::size_t from = 0; from < points.size(); from += 200) {
    const std::size_t to = std::min(points.size(), from + 200);
    const std::vector<std::vector<double>> some(points.begin() + from, points.begin() + to);
    const auto small = ok(locate_points(lin_host, some, tol));
    for (std::size_t i = from; i < to; ++i) {
      ASSERT_EQ(small.located(i - from), a.located(i)) << "point " << i;
      if (!a.located(i)) continue;
      EXPECT_EQ(small.cell(i - from), a.cell(i)) << "point " << i;
      EXPECT_EQ(row(small.xi(i - from)), row(a.xi(i))) << "point " << i;
      EXPECT_EQ(row(small.weights(i - from)), row(a.weights(i))) << "point " << i;
    }
  }
  std::size_t located = 0, missed = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    ASSERT_EQ(a.located(i), b.located(i)) << "point " << i;
    if (!a.located(i)) {
      ++missed;
      continue;
    }
    ++located;
    EXPECT_EQ(a.cell(i), b.cell(i)) << "point " << i;
    // A point taken by the inversion kept inside the cell ends on the cell's
    // boundary where the misfit stops decreasing, which the two maps reach
    // by different round-off: ξ agree to a few parts in a million there.
    for (std::size_t k = 0; k < d; ++k) EXPECT_NEAR(a.xi(i)[k], b.xi(i)[k], 1e-5) << "point " << i;
  }
  EXPECT_GT(located, points.size() / 2);
  EXPECT_GT(missed, 100u);
}

INSTANTIATE_TEST_SUITE_P(Locate, StraightSimplices,
                         ::testing::Combine(::testing::Values(ElementType::TRI3, ElementType::TET4),
                                            ::testing::Values(1e-6, 0.0), ::testing::Values(1.0, 1e-4)));

TEST(Locate, ToleranceFarPointsPoi1HostsAndRefusals) {
  const CoordsHandle c = registry_of(2, {0, 0, 1, 0, 0, 1});
  const Mesh tri = mesh_of({part_of(c, ElementType::TRI3, {0, 1, 2})});
  // 1e-4 beyond the slanted side: ξ + η = 1 + 2e-4 in reference terms.
  const std::vector<std::vector<double>> near = {{0.5001, 0.5001}, {1e6, -1e6}};
  const auto loose = ok(locate_points(tri, near, 1e-3));
  ASSERT_TRUE(loose.located(0));
  EXPECT_NEAR(loose.xi(0)[0] + loose.xi(0)[1], 1.0002, 1e-12);
  EXPECT_FALSE(loose.located(1));
  EXPECT_FALSE(ok(locate_points(tri, near, 1e-6)).located(0));
  // A host of points only, and an empty one: every entry absent.
  const Mesh dots = mesh_of({part_of(c, ElementType::POI1, {0, 1, 2})});
  const auto none = ok(locate_points(dots, near, 1e-6));
  EXPECT_EQ(none.size(), 2u);
  EXPECT_FALSE(none.located(0) || none.located(1));
  EXPECT_EQ(ok(locate_points(Mesh{}, near, 1e-6)).size(), 2u);
  EXPECT_EQ(err(locate_points(tri, std::vector<std::vector<double>>{{0.1, 0.1}, {0.1}}, 1e-6)),
            "locate_points: point 1 has 1 coordinate(s) but the host mesh lives in 2-D");
  // A dead host node.
  {
    auto w = c.write();
    ASSERT_TRUE(w->add_node(std::vector<double>{2.0, 2.0}).ok());
  }
  const Mesh with_dead = mesh_of({part_of(c, ElementType::TRI3, {1, 3, 2})});
  {
    auto w = c.write();
    const std::vector<NodeId> ids = {3, 3};
    ASSERT_TRUE(w->decref_all(ids).ok());
    EXPECT_EQ(w->gc(), 1u);
  }
  EXPECT_EQ(err(locate_points(with_dead, near, 1e-6)), "node 3 not found or collected");
}

TEST(SolveNormal, LeastSquaresStepAndSingularSystems) {
  using ror::ops::geom::solve_normal;
  // J = [[1, 0], [0, 2], [1, 1]], r = (1, 2, 3): JᵀJ = [[2, 1], [1, 5]],
  // Jᵀr = (4, 7), δ = (13/9, 10/9).
  const auto d = solve_normal(std::vector<double>{1, 0, 0, 2, 1, 1}, std::vector<double>{1, 2, 3}, 3, 2);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_NEAR(d[0], 13.0 / 9.0, 1e-15);
  EXPECT_NEAR(d[1], 10.0 / 9.0, 1e-15);
  EXPECT_EQ(solve_normal(std::vector<double>(6, 0.0), std::vector<double>{1, 2, 3}, 3, 2),
            (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(solve_normal({}, {}, 0, 3), (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_TRUE(solve_normal(std::vector<double>{}, std::vector<double>{1, 2}, 2, 0).empty());
  EXPECT_EQ(ror::ops::geom::reference_centroid(ElementType::POI1).size(), 0u);
  EXPECT_EQ(ror::ops::geom::reference_centroid(ElementType::TRI3).size(), 2u);
}

}  // namespace
