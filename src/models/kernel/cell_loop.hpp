// The cell-loop driver: the one loop over the cells of a block that every
// per-cell computation of the model core runs on (literal block assembly,
// the scatter of computed and coupling blocks into an assembled matrix,
// internal forces, and any per-cell vector such as a load).
//
// A block lies on the cells of one sub-space (a square block: rows and
// columns on the same cells) or of two facing sub-spaces with as many
// cells each (a coupling block: cell i faces cell i). Each cell gives a
// row-major, node-major buffer of
//   rows = row nodes per cell × dual variables
//   cols = column nodes per cell × primal variables   (1 for a vector)
// values: element row a × n_dual + i is local row node a, dual i; column
// b × n_primal + l is local column node b, primal l. The size comes from
// the block's layout alone, never from the space dimension, so a kind with
// more unknowns per node than space dimensions (rotations, a shell's six)
// gets a buffer that fits.
//
// Opening a loop read-locks, on the calling thread and in this order, the
// first row sub-space and the first column sub-space (when another), takes
// their reference data (further sub-spaces of a side are read-locked one at
// a time and must lie on that side's sub-mesh), then the sub-meshes and
// their registries, and checks that every cell node is alive. The locks
// are held until the loop is destroyed. Whatever else an element function
// reads (material and state zones, supports) the caller locks BEFORE
// opening the loop: a zone before its sub-space, a sub-mesh before its
// registry.
//
// Running it, the element function gets the cell's views and a zeroed
// buffer, and the sink receives the filled buffer. Serial is parallel with
// one chunk: the pieces are cut by the driver only, and every schedule
// gives each destination value its contributions in one fixed order, so
// results are the same bit for bit whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "containers/finite_element_space/sub_space.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "models/kernel/cell_geom.hpp"

namespace ror {

// The shape of a cell's buffer (see the top of this file).
struct CellBlockShape {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t size() const { return rows * cols; }
};

// The views of one cell, one per sub-space of each side; for a square block
// `cols` is the same list as `rows`.
struct CellSides {
  std::span<const CellGeom> rows;
  std::span<const CellGeom> cols;
};

// (the cell's views, its zeroed buffer) → fills the buffer. Runs on any
// worker, many cells at once: it reads only its arguments and what the
// caller locked.
using CellFn = FunctionRef<Status(const CellSides&, std::span<double>)>;
// (cell index, its filled buffer) → puts the values where they belong.
using CellSinkFn = FunctionRef<void(std::size_t, std::span<const double>)>;

// How the cells are visited and where the sink runs.
enum class CellSchedule : std::uint8_t {
  // Cells in parallel, the sink on the worker: it must write only places
  // that belong to its cell alone (its own slice of an output).
  Independent,
  // Colour class after colour class (cells of one class share no row
  // node; the row sub-space's cached colouring), the cells of a class in
  // parallel, the sink on the worker: it may add into rows of the cell's
  // nodes, which no other cell of the class touches.
  Coloured,
  // Cells in parallel into one buffer per cell, then the sink on the
  // calling thread, cell by cell in order.
  InOrder,
};

// What a loop runs over. `n_primal` = 0 makes a per-cell vector over the
// duals (cols = 1). `who` opens the loop's own error messages; `owner`,
// the sub-model's label, names a degenerate cell whose Jacobian a kernel
// inverts (see CellGeom::dn_dx).
struct CellLoopRequest {
  std::span<const SubFiniteElementSpaceHandle> row_spaces;
  std::span<const SubFiniteElementSpaceHandle> col_spaces;  // empty: a square block
  std::size_t n_dual = 0;
  std::size_t n_primal = 0;
  std::string who;
  std::string owner;
};

class CellLoop {
 public:
  // Takes the locks and the reference data (see above). Fails with "{who}:
  // no FE subspace", "{who}: no column FE subspace", a snapshot's refusal,
  // "{who}: all FE subspaces of a block must share one submesh", "coupling
  // block: the two sides of an interface must be conforming — {} cell(s)
  // facing {}", or "node {} not found or collected".
  static Result<CellLoop> open(CellLoopRequest request);

  CellLoop(CellLoop&&) noexcept;
  CellLoop& operator=(CellLoop&&) noexcept;
  ~CellLoop();

  std::size_t n_cells() const { return n_cells_; }
  bool is_coupling() const { return coupling_; }
  std::size_t row_nodes_per_cell() const { return row_refs_[0].nodes_per_cell; }
  std::size_t col_nodes_per_cell() const { return col_refs().front().nodes_per_cell; }
  CellBlockShape shape() const { return shape_; }
  // The connectivity of the row (column) side, cell-major.
  std::span<const NodeId> row_connectivity() const { return row_conn_; }
  std::span<const NodeId> col_connectivity() const { return col_conn_; }

  // Runs `element` on every cell and hands each filled buffer to `sink`
  // (see CellSchedule). `cancel` is polled on the calling thread before
  // each colour class, or once before the cells of the other schedules. Fails with the first error of an
  // element function (first in time; later pieces are skipped) or the
  // cancellation's.
  Status run(CellSchedule schedule, CellFn element, CellSinkFn sink, const Cancel& cancel = kNoCancel) const;

 private:
  struct Locks;
  CellLoop();
  const std::vector<RefData>& col_refs() const { return coupling_ ? col_refs_ : row_refs_; }
  // Fills the cell's views and zeroes then fills its buffer.
  Status one_cell(std::size_t c, std::vector<CellGeom>& rv, std::vector<CellGeom>& cv, std::span<double> buf,
                  CellFn element) const;

  std::unique_ptr<Locks> locks_;
  std::vector<RefData> row_refs_, col_refs_;
  std::span<const NodeId> row_conn_, col_conn_;
  const Coords* row_coords_ = nullptr;
  const Coords* col_coords_ = nullptr;
  const SubFiniteElementSpace* row_space_ = nullptr;
  std::size_t n_cells_ = 0;
  bool coupling_ = false;
  std::string owner_;
  CellBlockShape shape_;
};

}  // namespace ror
