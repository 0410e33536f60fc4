/*
 * Sums a per-cell callback over a sub-space: the calling thread locks and checks, workers fill one
 * slot per chunk, and the calling thread adds the slots.
 */
#include "models/kernel/reduce_cells.hpp"

#include <algorithm>
#include <vector>

#include "core/parallel.hpp"

namespace ror {

Result<double> reduce_cells(const SubFiniteElementSpaceHandle& space, CellValueFn value) {
  // The cell count reads the sub-mesh under its own lock: take it before
  // locking the sub-mesh for the loop (locks are not re-entrant).
  auto sg = space.read();
  const RefData ref = ROR_TRY(RefData::snapshot(*sg));
  const std::size_t n_cells = sg->cell_count();
  auto mg = sg->submesh().read();
  auto cg = mg->coords().read();
  const std::span<const NodeId> conn = mg->connectivity();
  ROR_TRY(ensure_nodes_alive(*cg, conn));
  if (n_cells == 0) return 0.0;

  // With 27 nodes per cell a chunk is 256 / 27 = 9 cells, so 20 cells round up to 3 chunks, the
  // last holding 2.
  const std::size_t chunk = std::max<std::size_t>(1, 256 / std::max<std::size_t>(1, ref.nodes_per_cell));
  const std::size_t n_chunks = (n_cells + chunk - 1) / chunk;
  std::vector<double> partial(n_chunks, 0.0);
  const Coords& coords = *cg;
  ROR_TRY(par::try_for_each_piece(n_chunks, 1, [&](std::size_t cb, std::size_t ce) -> Status {
    for (std::size_t k = cb; k < ce; ++k) {
      double s = 0.0;
      for (std::size_t c = k * chunk, e = std::min(n_cells, (k + 1) * chunk); c < e; ++c) {
        const CellGeom geom(ref, coords, conn, c);
        s += ROR_TRY(value(geom));
      }
      // Chunk k alone writes slot k, so the workers need no lock and the order they finish in
      // cannot change the sum.
      partial[k] = s;
    }
    return {};
  }));
  double total = 0.0;
  for (double p : partial) total += p;
  return total;
}

}  // namespace ror
