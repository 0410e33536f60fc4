// The skin of meshes large enough that the facet matching runs in many
// pieces: the same faces, facet types and connectivities on one thread as
// on several, and the expected boundary of a box of tetrahedra next to a
// box of hexahedra.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "containers/mesh.hpp"
#include "ops/mesh/select/skin.hpp"

using namespace ror;

namespace {

// Node ids of an (n+1)³ grid of unit spacing starting at x = x0, appended
// to `xyz`; returns the id of its first node.
NodeId grid_nodes(std::vector<double>& xyz, std::size_t n, double x0) {
  const auto first = static_cast<NodeId>(xyz.size() / 3);
  for (std::size_t k = 0; k <= n; ++k)
    for (std::size_t j = 0; j <= n; ++j)
      for (std::size_t i = 0; i <= n; ++i) xyz.insert(xyz.end(), {x0 + double(i), double(j), double(k)});
  return first;
}

NodeId at(NodeId first, std::size_t n, std::size_t i, std::size_t j, std::size_t k) {
  return first + static_cast<NodeId>((k * (n + 1) + j) * (n + 1) + i);
}

// n³ cubes, each split into six positively oriented tetrahedra around its
// main diagonal (a path along the axes in each order; the odd orders have
// their last two corners swapped).
std::vector<NodeId> tets(NodeId first, std::size_t n) {
  static const std::array<std::array<std::size_t, 3>, 6> orders = {
      {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
  static const std::array<bool, 6> odd = {false, true, true, false, false, true};
  std::vector<NodeId> conn;
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t o = 0; o < orders.size(); ++o) {
          std::array<std::size_t, 3> p = {i, j, k};
          conn.push_back(at(first, n, p[0], p[1], p[2]));
          for (std::size_t axis : orders[o]) {
            ++p[axis];
            conn.push_back(at(first, n, p[0], p[1], p[2]));
          }
          if (odd[o]) std::swap(conn[conn.size() - 1], conn[conn.size() - 2]);
        }
  return conn;
}

std::vector<NodeId> hexes(NodeId first, std::size_t n) {
  std::vector<NodeId> conn;
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i)
        conn.insert(conn.end(), {at(first, n, i, j, k), at(first, n, i + 1, j, k), at(first, n, i + 1, j + 1, k),
                                 at(first, n, i, j + 1, k), at(first, n, i, j, k + 1), at(first, n, i + 1, j, k + 1),
                                 at(first, n, i + 1, j + 1, k + 1), at(first, n, i, j + 1, k + 1)});
  return conn;
}

using Faces = std::vector<std::pair<ElementType, std::vector<NodeId>>>;

Faces faces_of(const Mesh& m) {
  Faces out;
  for (const auto& sub : m.subs) {
    auto g = sub.read();
    const auto conn = g->connectivity();
    out.emplace_back(g->element_type(), std::vector<NodeId>(conn.begin(), conn.end()));
  }
  return out;
}

}  // namespace

TEST(Skin, SameFacesOnAnyNumberOfThreads) {
  const std::size_t nt = 14, nh = 10;  // 16464 tetrahedra, 1000 hexahedra
  std::vector<double> xyz;
  const NodeId t0 = grid_nodes(xyz, nt, 0.0);
  const NodeId h0 = grid_nodes(xyz, nh, 100.0);
  Coords c = std::move(Coords::create(3)).value();
  ASSERT_TRUE(c.add_nodes(xyz).ok());
  const CoordsHandle coords = CoordsHandle::adopt(std::move(c));
  Mesh m;
  for (auto [type, conn] : {std::pair{ElementType::TET4, tets(t0, nt)}, std::pair{ElementType::HEX8, hexes(h0, nh)}})
    ASSERT_TRUE(m.add_sub(SubMeshHandle::adopt(std::move(SubMesh::from_connectivity(coords, type, conn)).value())).ok());

  std::vector<Faces> runs;
  for (std::size_t threads : {1, 2, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    auto s = ops::mesh::skin(m, 1.0);
    ASSERT_TRUE(s.ok()) << s.error().display();
    runs.push_back(faces_of(*s));
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);

  // Six flat sides per box: 2·nt² triangles each, nh² quadrangles each,
  // every boundary facet once.
  ASSERT_EQ(runs[0].size(), 12u);
  std::size_t triangles = 0, quadrangles = 0;
  std::vector<std::vector<NodeId>> keys;
  for (const auto& [type, conn] : runs[0]) {
    const std::size_t n = type == ElementType::TRI3 ? 3 : 4;
    ASSERT_TRUE(type == ElementType::TRI3 || type == ElementType::QUA4);
    (n == 3 ? triangles : quadrangles) += conn.size() / n;
    for (std::size_t f = 0; f < conn.size(); f += n) {
      std::vector<NodeId> key(conn.begin() + static_cast<std::ptrdiff_t>(f),
                              conn.begin() + static_cast<std::ptrdiff_t>(f + n));
      std::sort(key.begin(), key.end());
      keys.push_back(key);
    }
  }
  EXPECT_EQ(triangles, 12 * nt * nt);
  EXPECT_EQ(quadrangles, 6 * nh * nh);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}
