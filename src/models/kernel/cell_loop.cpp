/*
 * Runs an element function over the cells of one sub-space, or of two facing ones, and passes each
 * cell's buffer to a sink. open locks the first spaces, then their sub-meshes, then the
 * coordinates, copies the reference data and checks nodes and cell counts; the returned loop owns
 * those guards. run chooses by schedule how the cells are spread over workers and where the sink
 * is called. For each cell, one_cell builds fresh geometry and clears the buffer before calling
 * the element function.
 */
#include "models/kernel/cell_loop.hpp"

#include <algorithm>

#include "containers/mesh/submesh.hpp"
#include "core/format.hpp"
#include "models/kernel/coloring.hpp"
#include "core/parallel.hpp"

namespace ror {

// The guards a loop holds, released in reverse order of taking.
struct CellLoop::Locks {
  // A column guard stays empty when there is no column side or when it shares the row side's
  // handle. Members are destroyed from last to first, so they must stay declared in the order of
  // taking.
  std::optional<ReadGuard<SubFiniteElementSpace>> row_space, col_space;
  std::optional<ReadGuard<SubMesh>> row_mesh, col_mesh;
  std::optional<ReadGuard<Coords>> row_coords, col_coords;
};

// Defaulted here, where Locks is complete, because destroying its unique_ptr needs the full type.
// A move leaves Locks at its heap address, so the guards stay in place and the pointers into the
// locked objects remain valid.
CellLoop::CellLoop() = default;
CellLoop::CellLoop(CellLoop&&) noexcept = default;
CellLoop& CellLoop::operator=(CellLoop&&) noexcept = default;
CellLoop::~CellLoop() = default;

Result<CellLoop> CellLoop::open(CellLoopRequest request) {
  if (request.row_spaces.empty()) return fail("{}: no FE subspace", request.who);
  CellLoop loop;
  loop.coupling_ = !request.col_spaces.empty();
  loop.owner_ = request.owner;
  loop.locks_ = std::make_unique<Locks>();
  Locks& l = *loop.locks_;

  l.row_space.emplace(request.row_spaces[0].read());
  const SubFiniteElementSpace& rs = **l.row_space;
  loop.row_space_ = &rs;
  if (loop.coupling_ && !same(request.row_spaces[0], request.col_spaces[0])) l.col_space.emplace(request.col_spaces[0].read());
  const SubFiniteElementSpace& cs = l.col_space ? **l.col_space : rs;
  // The counts lock each sub-mesh themselves: they come before the
  // sub-meshes are locked for the loop (locks are not re-entrant).
  const std::size_t rc = rs.cell_count();
  const std::size_t cc = loop.coupling_ ? cs.cell_count() : rc;
  loop.row_refs_.reserve(request.row_spaces.size());
  loop.row_refs_.push_back(ROR_TRY(RefData::snapshot(rs)));
  ROR_TRY(RefData::snapshot_further(request.row_spaces, rs.submesh(), loop.row_refs_, request.who));
  if (loop.coupling_) {
    loop.col_refs_.reserve(request.col_spaces.size());
    loop.col_refs_.push_back(ROR_TRY(RefData::snapshot(cs)));
    ROR_TRY(RefData::snapshot_further(request.col_spaces, cs.submesh(), loop.col_refs_, request.who));
  }

  l.row_mesh.emplace(rs.submesh().read());
  const SubMesh& rm = **l.row_mesh;
  if (loop.coupling_ && !same(rs.submesh(), cs.submesh())) l.col_mesh.emplace(cs.submesh().read());
  const SubMesh& cm = l.col_mesh ? **l.col_mesh : rm;
  l.row_coords.emplace(rm.coords().read());
  if (loop.coupling_ && !same(rm.coords(), cm.coords())) l.col_coords.emplace(cm.coords().read());
  // These pointers and the connectivity views below borrow from the locked objects, so they are
  // valid only while locks_ holds the guards.
  loop.row_coords_ = &**l.row_coords;
  loop.col_coords_ = l.col_coords ? &**l.col_coords : loop.row_coords_;
  loop.row_conn_ = rm.connectivity();
  loop.col_conn_ = cm.connectivity();
  // CellGeom reads positions by node id without asking whether the node is alive, so dead nodes
  // are refused before any cell runs.
  ROR_TRY(ensure_nodes_alive(*loop.row_coords_, loop.row_conn_));
  if (loop.coupling_) ROR_TRY(ensure_nodes_alive(*loop.col_coords_, loop.col_conn_));
  if (rc != cc)
    return fail("coupling block: the two sides of an interface must be conforming — {} cell(s) facing {}", rc, cc);

  loop.n_cells_ = rc;
  loop.shape_.rows = loop.row_refs_[0].nodes_per_cell * request.n_dual;
  // n_primal = 0 asks for one column, an element vector: 3 nodes with 2 duals give 6 × 1, and with
  // n_primal = 2 the shape is 6 × 6.
  loop.shape_.cols = request.n_primal == 0 ? 1 : loop.col_refs().front().nodes_per_cell * request.n_primal;
  return loop;
}

Status CellLoop::one_cell(std::size_t c, std::vector<CellGeom>& rv, std::vector<CellGeom>& cv, std::span<double> buf,
                          CellFn element) const {
  // clear keeps the capacity the caller reserved. The CellGeoms must be new for each cell, since
  // their cached coordinates and gradients belong to one cell.
  rv.clear();
  for (const RefData& r : row_refs_) rv.emplace_back(r, *row_coords_, row_conn_, c, owner_);
  if (coupling_) {
    cv.clear();
    for (const RefData& r : col_refs_) cv.emplace_back(r, *col_coords_, col_conn_, c, owner_);
  }
  // piece reuses one buffer, which still holds the previous cell's values; cleared, it lets the
  // element function add its contributions.
  std::fill(buf.begin(), buf.end(), 0.0);
  return element(CellSides{rv, coupling_ ? std::span<const CellGeom>(cv) : std::span<const CellGeom>(rv)}, buf);
}

Status CellLoop::run(CellSchedule schedule, CellFn element, CellSinkFn sink, const Cancel& cancel) const {
  // Polled before each colour class, or once before the cells.
  if (schedule != CellSchedule::Coloured) ROR_TRY(cancel.check());
  if (n_cells_ == 0) return {};
  const std::size_t m = shape_.size();
  // Cells per piece: as for the rows of a zone with one value per cell node.
  const std::size_t grain = par::row_grain(row_nodes_per_cell());
  // The cells cells[b..e) of one piece, each sunk on the worker.
  auto piece = [&](std::span<const std::size_t> cells, std::size_t b, std::size_t e) -> Status {
    std::vector<CellGeom> rv, cv;
    rv.reserve(row_refs_.size());
    cv.reserve(col_refs_.size());
    std::vector<double> buf(m);
    for (std::size_t k = b; k < e; ++k) {
      // An empty list stands for the whole range, where k itself is the cell.
      const std::size_t c = cells.empty() ? k : cells[k];
      ROR_TRY(one_cell(c, rv, cv, buf, element));
      sink(c, buf);
    }
    return {};
  };

  switch (schedule) {
    case CellSchedule::Independent:
      // The sink is called on the workers in no fixed order, so it must accept concurrent calls
      // for different cells. When an element fails, other cells may already have been sunk.
      return par::try_for_each_piece(n_cells_, grain, [&](std::size_t b, std::size_t e) { return piece({}, b, e); });
    case CellSchedule::Coloured: {
      const CellColoring& classes =
          cell_coloring(*row_space_, n_cells_, row_nodes_per_cell(), row_conn_, row_coords_->live_count());
      // Each class finishes before the next starts, so only cells of one class are sunk
      // concurrently. The colouring is given the row connectivity, not the column one.
      for (const std::vector<std::size_t>& cls : classes) {
        ROR_TRY(cancel.check());
        ROR_TRY(par::try_for_each_piece(cls.size(), grain, [&](std::size_t b, std::size_t e) { return piece(cls, b, e); }));
      }
      return {};
    }
    case CellSchedule::InOrder: {
      // Cell c's buffer is values[c·m, (c + 1)·m): any schedule fills the
      // same array.
      std::vector<double> values(n_cells_ * m);
      ROR_TRY(par::try_for_each_piece(n_cells_, grain, [&](std::size_t b, std::size_t e) -> Status {
        std::vector<CellGeom> rv, cv;
        rv.reserve(row_refs_.size());
        cv.reserve(col_refs_.size());
        for (std::size_t c = b; c < e; ++c)
          ROR_TRY(one_cell(c, rv, cv, std::span<double>(values).subspan(c * m, m), element));
        return {};
      }));
      // Reached only when every cell has succeeded, so after an element error the sink has not
      // been called at all. It runs on the calling thread and needs no synchronisation.
      for (std::size_t c = 0; c < n_cells_; ++c) sink(c, std::span<const double>(values).subspan(c * m, m));
      return {};
    }
  }
  return {};
}

}  // namespace ror
