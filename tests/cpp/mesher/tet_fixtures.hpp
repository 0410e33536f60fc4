// Shared helpers of the tetrahedral mesher tests: point sets and the
// checks that a mesh is a sound Delaunay tetrahedralisation.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "atoms/predicates.hpp"
#include "mesher/tet/delaunay.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet::testing {

inline std::vector<Point> random_points(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Point> p(n);
  for (auto& x : p) x = {u(rng), u(rng), u(rng)};
  return p;
}

// The (n + 1)^3 nodes of a regular grid: every cube's corners cospherical.
inline std::vector<Point> grid_points(int n) {
  std::vector<Point> p;
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) p.push_back({double(i), double(j), double(k)});
  return p;
}

// The mesh's changeable state (slots, free list, vertex cache, hint), to
// compare two runs or a mesh before and after a refused change.
inline std::vector<std::uint32_t> snapshot(const TetMesh& m) {
  std::vector<std::uint32_t> s;
  for (const Tet& t : m.tets) {
    s.insert(s.end(), t.verts.begin(), t.verts.end());
    s.insert(s.end(), t.nbrs.begin(), t.nbrs.end());
    s.push_back(t.dead);
  }
  s.insert(s.end(), m.free.begin(), m.free.end());
  s.insert(s.end(), m.vertex_tet.begin(), m.vertex_tet.end());
  s.push_back(m.hint);
  return s;
}

inline TetMesh must_delaunay(const std::vector<Point>& p) {
  auto r = delaunay(p, kNoCancel);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  if (!r.ok()) return TetMesh{};
  return std::move(r).value();
}

// Sound store, every tetrahedron positive with an empty circumsphere (no
// point strictly inside), every hull face with all points behind or on it
// (the mesh covers the convex hull), every point used.
inline void expect_delaunay(const TetMesh& m, const std::vector<Point>& p) {
  ASSERT_EQ(m.find_defect(), std::nullopt);
  ASSERT_TRUE(m.fault.empty()) << m.fault;
  std::vector<bool> used(p.size(), false);
  std::size_t live = 0;
  m.for_each_live([&](std::uint32_t t, const Quad& v) {
    ++live;
    for (std::uint32_t x : v) {
      ASSERT_LT(x, p.size());
      used[x] = true;
    }
    for (std::size_t i = 0; i < p.size(); ++i)
      ASSERT_LE(predicates::insphere(p[v[0]], p[v[1]], p[v[2]], p[v[3]], p[i]), 0.0)
          << "point " << i << " inside the circumsphere of tetrahedron " << t;
    for (unsigned k = 0; k < 4; ++k) {
      if (m.tets[t].nbrs[k] != NO_TET) continue;
      const Tri f = m.face(t, k);
      for (std::size_t i = 0; i < p.size(); ++i)
        ASSERT_LE(predicates::orient3d(p[f[0]], p[f[1]], p[f[2]], p[i]), 0.0) << "point beyond a hull face";
    }
  });
  ASSERT_GT(live, 0u);
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_TRUE(used[i]) << "point " << i << " is no vertex";
}

}  // namespace ror::mesher::tet::testing

namespace ror::mesher::tet::testing {

// A mesh of the given tetrahedra (each turned positive by a swap when
// needed), linked across shared faces by brute force; hint 0, stamp 0.
inline TetMesh make_mesh(std::vector<Point> pts, const std::vector<Quad>& cells) {
  TetMesh m;
  m.points = std::move(pts);
  for (Quad q : cells) {
    if (predicates::orient3d(m.points[q[0]], m.points[q[1]], m.points[q[2]], m.points[q[3]]) < 0) std::swap(q[0], q[1]);
    m.alloc(q);
  }
  for (std::uint32_t t = 0; t < m.tets.size(); ++t)
    for (unsigned k = 0; k < 4; ++k)
      for (std::uint32_t u = 0; u < m.tets.size(); ++u)
        for (unsigned j = 0; j < 4 && u != t; ++j)
          if (sorted(m.face(t, k)) == sorted(m.face(u, j))) m.tets[t].nbrs[k] = u;
  return m;
}

// An edge from (0, 0, −1) to (0, 0, 1) (vertices 0 and 1) with `ring`
// points on the unit circle around it (vertices 2 ..); `count` tetrahedra
// (0, 1, r_i, r_i+1), the last one closing the ring when count == ring.
inline TetMesh fan_mesh(int ring, int count) {
  std::vector<Point> p{{0, 0, -1}, {0, 0, 1}};
  for (int i = 0; i < ring; ++i) {
    const double a = 2 * 3.141592653589793 * i / ring;
    p.push_back({std::cos(a), std::sin(a), 0.0});
  }
  std::vector<Quad> cells;
  for (int i = 0; i < count; ++i)
    cells.push_back({0, 1, std::uint32_t(2 + i), std::uint32_t(2 + (i + 1) % ring)});
  return make_mesh(std::move(p), cells);
}

}  // namespace ror::mesher::tet::testing

namespace ror::mesher::tet::testing {

// A closed, outward-oriented triangle surface: the boundary of a union of
// unit voxels (x, y, z in [0, n)), each boundary square cut along an
// alternating diagonal; vertices jittered by up to `jitter`.
struct Surface {
  std::vector<Point> points;
  std::vector<Tri> facets;
};

template <class Inside>
Surface voxel_surface(int n, Inside&& inside, double jitter = 0.0, unsigned seed = 1) {
  Surface s;
  std::vector<std::uint32_t> id((n + 1) * (n + 1) * (n + 1), NO_TET);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-jitter, jitter);
  const auto node = [&](int x, int y, int z) {
    std::uint32_t& i = id[(z * (n + 1) + y) * (n + 1) + x];
    if (i == NO_TET) {
      i = std::uint32_t(s.points.size());
      s.points.push_back({x + u(rng), y + u(rng), z + u(rng)});
    }
    return i;
  };
  const auto in = [&](int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < n && y < n && z < n && inside(x, y, z);
  };
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        if (!in(x, y, z)) continue;
        for (int axis = 0; axis < 3; ++axis)
          for (int side = 0; side < 2; ++side) {
            int d[3] = {0, 0, 0};
            d[axis] = side ? 1 : -1;
            if (in(x + d[0], y + d[1], z + d[2])) continue;
            // The square's corners, counter-clockwise seen from outside.
            const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
            int c[4][3];
            const int o[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int k = 0; k < 4; ++k) {
              c[k][0] = x;
              c[k][1] = y;
              c[k][2] = z;
              c[k][axis] += side;
              c[k][a1] += o[k][0];
              c[k][a2] += o[k][1];
            }
            std::uint32_t q[4];
            for (int k = 0; k < 4; ++k) q[k] = node(c[k][0], c[k][1], c[k][2]);
            if (!side) std::swap(q[1], q[3]);
            if ((x + y + z) % 2) {
              s.facets.push_back({q[0], q[1], q[2]});
              s.facets.push_back({q[0], q[2], q[3]});
            } else {
              s.facets.push_back({q[1], q[2], q[3]});
              s.facets.push_back({q[1], q[3], q[0]});
            }
          }
      }
  return s;
}

}  // namespace ror::mesher::tet::testing
