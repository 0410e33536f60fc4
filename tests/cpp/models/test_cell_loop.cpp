// The cell-loop driver: buffers sized from the block's layout (nodes ×
// unknowns per node, also past the space dimension and past the 96 values
// of a cell-geometry buffer), every cell once under every schedule, the
// in-order sink, an empty sub-space, and its refusals.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "containers/finite_element_space.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_loop.hpp"
#include "one_cell.hpp"

namespace ror {
namespace {

using testing::error_of;

// `cells` cells of `type` side by side along x in `dim`-D (SEG2 or QUA4),
// neighbours sharing their common nodes.
SubFiniteElementSpaceHandle strip(ElementType type, std::size_t dim, std::size_t cells) {
  Coords c = *Coords::create(dim);
  // Adds one node, padded with zeros to `dim` coordinates. In 1-D the y value is dropped, so QUA4
  // strips need dim ≥ 2 or their two node rows would coincide.
  auto at = [&](double x, double y) {
    std::vector<double> p(dim, 0.0);
    p[0] = x;
    if (dim > 1) p[1] = y;
    return *c.add_node(p);
  };
  std::vector<NodeId> conn;
  if (type == ElementType::SEG2) {
    std::vector<NodeId> ids;
    // One node more than cells: 3 cells use 4 nodes and the connectivity 0-1, 1-2, 2-3.
    for (std::size_t k = 0; k <= cells; ++k) ids.push_back(at(static_cast<double>(k), 0.0));
    for (std::size_t k = 0; k < cells; ++k) conn.insert(conn.end(), {ids[k], ids[k + 1]});
  } else {
    std::vector<NodeId> lo, hi;
    // The lower and upper nodes are added in turn, so lo[k] is node 2k and hi[k] node 2k + 1,
    // counted from 0; in all 2 · (cells + 1) nodes.
    for (std::size_t k = 0; k <= cells; ++k) {
      lo.push_back(at(static_cast<double>(k), 0.0));
      hi.push_back(at(static_cast<double>(k), 1.0));
    }
    // Counter-clockwise around the square from its lower left corner. Cells k and k + 1 share lo[k
    // + 1] and hi[k + 1].
    for (std::size_t k = 0; k < cells; ++k) conn.insert(conn.end(), {lo[k], lo[k + 1], hi[k + 1], hi[k]});
  }
  auto ch = CoordsHandle::adopt(std::move(c));
  auto m = SubMeshHandle::adopt(*SubMesh::from_connectivity(ch, type, conn));
  return SubFiniteElementSpaceHandle::adopt(
      *SubFiniteElementSpace::create(m, Interpolation::LAGRANGE1, QuadratureRule::GAUSS));
}

struct ShapeCase {
  const char* name;
  ElementType type;
  // Unknowns per node on the row and column side; n_primal = 0 asks for an element vector instead
  // of a matrix.
  std::size_t dim, n_dual, n_primal;
  // Expected shape: nodes per cell times the unknowns per node, with one column for a vector. The
  // QUA4 shell gives 4 · 6 = 24 both ways.
  std::size_t rows, cols;
};

// Unknowns per node beyond the space dimension: a planar beam (3 per node
// in 2-D), a shell (6 per node on a 2-D facet), and a vector past the 96
// values a cell-geometry buffer holds (60 per node on a bar).
class CellLoopShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CellLoopShape, BufferIsSizedFromTheLayoutAndEveryEntryReachesTheSink) {
  const ShapeCase& k = GetParam();
  const std::size_t n_cells = 3;
  const auto space = strip(k.type, k.dim, n_cells);
  const std::vector<SubFiniteElementSpaceHandle> spaces{space};
  auto loop = CellLoop::open({spaces, {}, k.n_dual, k.n_primal, "test"});
  ASSERT_TRUE(loop.ok()) << error_of(loop);
  EXPECT_EQ(loop->shape().rows, k.rows);
  EXPECT_EQ(loop->shape().cols, k.cols);
  const std::size_t m = k.rows * k.cols;
  // The same loop object runs under the three schedules in turn, so a run must leave nothing
  // behind that disturbs the next.
  for (CellSchedule schedule : {CellSchedule::Independent, CellSchedule::Coloured, CellSchedule::InOrder}) {
    // No expected value is negative, so an entry the sink never reaches shows up as −1.
    std::vector<double> got(n_cells * m, -1.0);
    const Status s = loop->run(
        schedule,
        [&](const CellSides& cells, std::span<double> out) -> Status {
          // Problems are returned as a Status, since an ASSERT cannot return from a lambda with a
          // result; the check after the run reports them.
          if (out.size() != m) return fail("buffer of {} values, {} expected", out.size(), m);
          // Has to come before the writes below: they leave nonzero values, which would show here
          // if a later cell got the same buffer uncleared.
          for (double v : out)
            if (v != 0.0) return fail("buffer not zeroed");
          const std::size_t c = cells.rows[0].cell();
          // The value equals its final position in `got`: with m = 36, entry 5 of cell 2 is 2 · 36
          // + 5 = 77. A swapped cell or a shifted entry therefore cannot go unnoticed.
          for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(c * m + i);
          return {};
        },
        [&](std::size_t c, std::span<const double> values) {
          // Cells write disjoint ranges of m values, so the sink needs no lock even when cells run
          // concurrently.
          std::copy(values.begin(), values.end(), got.begin() + static_cast<std::ptrdiff_t>(c * m));
        });
    ASSERT_TRUE(s.ok()) << error_of(s);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<double>(i)) << "entry " << i;
  }
}

// The rectangular case has different row and column counts (4 · 1 and 4 · 2), so exchanging the
// two sides would fail. The case name becomes the suffix of the test name and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CellLoopShape,
    ::testing::Values(ShapeCase{"beam_vector", ElementType::SEG2, 2, 3, 0, 6, 1},
                      ShapeCase{"beam_matrix", ElementType::SEG2, 2, 3, 3, 6, 6},
                      ShapeCase{"shell_matrix", ElementType::QUA4, 2, 6, 6, 24, 24},
                      ShapeCase{"wide_vector", ElementType::SEG2, 2, 60, 0, 120, 1},
                      ShapeCase{"rectangular", ElementType::QUA4, 2, 1, 2, 4, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CellLoop, InOrderSinksOnTheCallingThreadInCellOrder) {
  const auto space = strip(ElementType::SEG2, 1, 600);
  const std::vector<SubFiniteElementSpaceHandle> spaces{space};
  const CellLoop loop = *CellLoop::open({spaces, {}, 1, 0, "test"});
  // Taken outside the arena: a fresh task_arena keeps a slot for an application thread, so execute
  // runs its body on this same thread.
  const auto caller = std::this_thread::get_id();
  std::vector<std::size_t> order;
  // Plain variables suffice only because the sink is expected on a single thread; a schedule that
  // sinks concurrently would need atomics.
  bool on_caller = true;
  tbb::task_arena arena(4);
  const Status s = arena.execute([&] {
    return loop.run(
        CellSchedule::InOrder, [](const CellSides&, std::span<double>) { return Status{}; },
        [&](std::size_t c, std::span<const double>) {
          on_caller = on_caller && std::this_thread::get_id() == caller;
          order.push_back(c);
        });
  });
  ASSERT_TRUE(s.ok()) << error_of(s);
  EXPECT_TRUE(on_caller);
  ASSERT_EQ(order.size(), 600u);
  // Together with the size check this excludes skipped, repeated and reordered cells.
  for (std::size_t c = 0; c < order.size(); ++c) ASSERT_EQ(order[c], c);
}

TEST(CellLoop, ColouredClassesNeverShareARowNode) {
  // Cells that run at once in one class never write the same node: a
  // counter per node that is only ever touched by one cell at a time.
  const auto space = strip(ElementType::QUA4, 2, 400);
  const std::vector<SubFiniteElementSpaceHandle> spaces{space};
  const CellLoop loop = *CellLoop::open({spaces, {}, 1, 0, "test"});
  const std::span<const NodeId> conn = loop.row_connectivity();
  // One counter for each of the 2 · (400 + 1) nodes of the strip, zero at the start.
  std::vector<std::atomic<int>> busy(2 * 401);
  std::atomic<bool> clash{false};
  std::atomic<std::size_t> visits{0};
  tbb::task_arena arena(4);
  const Status s = arena.execute([&] {
    return loop.run(
        CellSchedule::Coloured, [](const CellSides&, std::span<double>) { return Status{}; },
        [&](std::size_t c, std::span<const double>) {
          // fetch_add returns the count before the increment, so a nonzero result means another
          // cell still holds this node. Adjacent cells share two nodes and would clash if they ran
          // together.
          for (std::size_t a = 0; a < 4; ++a)
            if (busy[conn[c * 4 + a]].fetch_add(1) != 0) clash = true;
          // Holds the nodes a little longer so that an overlap is more likely to be seen; volatile
          // keeps the empty loop from being optimised away.
          for (volatile int spin = 0; spin < 200; spin = spin + 1) {
          }
          for (std::size_t a = 0; a < 4; ++a) busy[conn[c * 4 + a]].fetch_sub(1);
          ++visits;
        });
  });
  ASSERT_TRUE(s.ok()) << error_of(s);
  EXPECT_FALSE(clash);
  // Without this count, a run that skipped cells would pass the clash check too.
  EXPECT_EQ(visits, 400u);
}

TEST(CellLoop, EmptySubSpaceRunsNoCellButKeepsItsShape) {
  Coords c = *Coords::create(2);
  auto ch = CoordsHandle::adopt(std::move(c));
  auto m = SubMeshHandle::adopt(*SubMesh::from_connectivity(ch, ElementType::TRI3, {}));
  const std::vector<SubFiniteElementSpaceHandle> spaces{SubFiniteElementSpaceHandle::adopt(
      *SubFiniteElementSpace::create(m, Interpolation::LAGRANGE1, QuadratureRule::GAUSS))};
  auto loop = CellLoop::open({spaces, {}, 2, 2, "test"});
  ASSERT_TRUE(loop.ok()) << error_of(loop);
  EXPECT_EQ(loop->n_cells(), 0u);
  // The shape follows from the element type and the unknowns, 3 nodes · 2 = 6, and not from the
  // cells present.
  EXPECT_EQ(loop->shape().rows, 6u);
  EXPECT_EQ(loop->shape().cols, 6u);
  std::size_t calls = 0;
  for (CellSchedule schedule : {CellSchedule::Independent, CellSchedule::Coloured, CellSchedule::InOrder})
    EXPECT_TRUE(loop->run(
                        schedule,
                        [&](const CellSides&, std::span<double>) {
                          // Counts element calls and, in the sink, deliveries as well, so the
                          // final zero covers both callbacks under the three schedules.
                          ++calls;
                          return Status{};
                        },
                        [&](std::size_t, std::span<const double>) { ++calls; })
                    .ok());
  EXPECT_EQ(calls, 0u);
}

TEST(CellLoop, Refusals) {
  // Different cell counts, 3 and 2, so that b can serve both as a foreign submesh and as a
  // nonconforming opposite side.
  const auto a = strip(ElementType::SEG2, 1, 3), b = strip(ElementType::SEG2, 1, 2);
  const std::vector<SubFiniteElementSpaceHandle> none, one{a}, other{b}, two{a, b};
  EXPECT_EQ(error_of(CellLoop::open({none, {}, 1, 1, "who"})), "who: no FE subspace");
  EXPECT_EQ(error_of(CellLoop::open({two, {}, 1, 1, "who"})), "who: all FE subspaces of a block must share one submesh");
  EXPECT_EQ(error_of(CellLoop::open({one, other, 1, 1, "who"})),
            "coupling block: the two sides of an interface must be conforming — 3 cell(s) facing 2");
  // The first error of an element function ends the run.
  const CellLoop loop = *CellLoop::open({one, {}, 1, 0, "who"});
  const Status s = loop.run(
      CellSchedule::InOrder,
      [](const CellSides& cells, std::span<double>) -> Status {
        // Fails on the middle one of three cells; the message must reach the caller unchanged,
        // without the "who" prefix that open puts before some of its own.
        if (cells.rows[0].cell() == 1) return fail("cell {} refused", cells.rows[0].cell());
        return {};
      },
      [](std::size_t, std::span<const double>) {});
  EXPECT_EQ(error_of(s), "cell 1 refused");
}

TEST(CellLoop, CouplingSidesSeeTheirOwnCells) {
  // The sides differ in element type and space dimension; what they have in common is the number
  // of cells, 3.
  const auto a = strip(ElementType::SEG2, 1, 3), b = strip(ElementType::QUA4, 2, 3);
  const std::vector<SubFiniteElementSpaceHandle> rows{a}, cols{b};
  const CellLoop loop = *CellLoop::open({rows, cols, 1, 2, "who"});
  EXPECT_TRUE(loop.is_coupling());
  EXPECT_EQ(loop.shape().rows, 2u);
  // Columns take the nodes of the column side: 4 · 2 unknowns = 8, against 2 · 1 = 2 rows.
  EXPECT_EQ(loop.shape().cols, 8u);
  std::vector<std::size_t> seen;
  const Status s = loop.run(
      CellSchedule::InOrder,
      [](const CellSides& cells, std::span<double> out) -> Status {
        if (cells.rows[0].nodes_per_cell() != 2 || cells.cols[0].nodes_per_cell() != 4)
          return fail("wrong sides");
        // Puts the row cell in the tens and the column cell in the units, so a mismatch between
        // the sides shows in the digits.
        out[0] = static_cast<double>(cells.rows[0].cell() * 10 + cells.cols[0].cell());
        return {};
      },
      [&](std::size_t c, std::span<const double> v) { seen.push_back(static_cast<std::size_t>(v[0]) + 100 * c); });
  ASSERT_TRUE(s.ok()) << error_of(s);
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 111, 222}));
}

}  // namespace
}  // namespace ror
