// The cell reduction: every cell once, sums that do not depend on the
// number of threads, the first cell error, and the dead-node check.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "containers/finite_element_space.hpp"
#include "core/format.hpp"
#include "models/kernel/reduce_cells.hpp"
#include "one_cell.hpp"

namespace ror {
// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

using testing::error_of;

// `cells` SEG2 cells on [0, 1] in 1-D, of unequal lengths (a monotone
// wiggle of the nodes) so that the per-cell values differ in their low bits.
SubFiniteElementSpaceHandle line(std::size_t cells, std::optional<CoordsHandle>* coords_out = nullptr) {
  Coords c = *Coords::create(1);
  std::vector<NodeId> ids;
  for (std::size_t k = 0; k <= cells; ++k) {
    const double t = cells == 0 ? 0.0 : static_cast<double>(k) / static_cast<double>(cells);
    ids.push_back(*c.add_node(std::vector<double>{t + 0.002 * std::sin(37.0 * 3.141592653589793 * t)}));
  }
  std::vector<NodeId> conn;
  for (std::size_t k = 0; k < cells; ++k) conn.insert(conn.end(), {ids[k], ids[k + 1]});
  auto ch = CoordsHandle::adopt(std::move(c));
  if (coords_out) *coords_out = ch;
  auto m = SubMeshHandle::adopt(*SubMesh::from_connectivity(ch, ElementType::SEG2, conn));
  return SubFiniteElementSpaceHandle::adopt(
      *SubFiniteElementSpace::create(m, Interpolation::LAGRANGE1, QuadratureRule::GAUSS));
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Result<double> length_squared_sum(const SubFiniteElementSpaceHandle& s) {
  return reduce_cells(s, [](const CellGeom& geom) -> Result<double> {
    double w = 0.0;
    for (std::size_t g = 0; g < geom.n_g(); ++g) w += geom.det_j_w(g);
    return w * w * 1e3 + 1.0 / (1.0 + static_cast<double>(geom.cell()));
  });
}

TEST(ReduceCells, EveryCellOnceAndTheSameBitsOnAnyThreadCount) {
  const auto s = line(5000);  // many chunks of 128 cells
  std::vector<std::atomic<int>> seen(5000);
  auto counted = reduce_cells(s, [&](const CellGeom& geom) -> Result<double> {
    ++seen[geom.cell()];
    return 1.0;
  });
  ASSERT_TRUE(counted.ok()) << error_of(counted);
  EXPECT_EQ(*counted, 5000.0);
  for (const auto& n : seen) EXPECT_EQ(n.load(), 1);

  // The measure: the length of the line.
  auto length = reduce_cells(s, [](const CellGeom& geom) -> Result<double> {
    double w = 0.0;
    for (std::size_t g = 0; g < geom.n_g(); ++g) w += geom.det_j_w(g);
    return w;
  });
  ASSERT_TRUE(length.ok());
  EXPECT_NEAR(*length, 1.0, 1e-13);

  std::vector<double> sums;
  for (int threads : {1, 2, 3, 8}) {
    tbb::task_arena arena(threads);
    auto r = arena.execute([&] { return length_squared_sum(s); });
    ASSERT_TRUE(r.ok()) << error_of(r);
    sums.push_back(*r);
  }
  for (double v : sums) EXPECT_TRUE(same_bits(v, sums.front())) << fmt::format("{:.17g} vs {:.17g}", v, sums.front());
}

TEST(ReduceCells, EmptySubSpaceFailingCellAndDeadNode) {
  const auto none = line(0);
  int calls = 0;
  auto zero = reduce_cells(none, [&](const CellGeom&) -> Result<double> {
    ++calls;
    return 1.0;
  });
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(*zero, 0.0);
  EXPECT_EQ(calls, 0);

  const auto s = line(1000);
  auto failed = reduce_cells(s, [](const CellGeom& geom) -> Result<double> {
    if (geom.cell() == 777) return fail("cell {} refused", geom.cell());
    return 1.0;
  });
  EXPECT_EQ(error_of(failed), "cell 777 refused");

  // A node collected after its cell was made: the check names it before
  // any cell runs.
  std::optional<CoordsHandle> coords;
  const auto small = line(3, &coords);
  {
    auto c = coords->write();
    while (c->refcount(2) > 0) c->release(2);
    ASSERT_EQ(c->gc(), 1u);
  }
  calls = 0;
  auto dead = reduce_cells(small, [&](const CellGeom&) -> Result<double> {
    ++calls;
    return 1.0;
  });
  EXPECT_EQ(error_of(dead), "node 2 not found or collected");
  EXPECT_EQ(calls, 0);
}

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror
