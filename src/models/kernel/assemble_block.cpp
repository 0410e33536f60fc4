/*
 * Evaluates an element matrix on each cell and scatters it as coordinate triplets into a block
 * between a row and a column support. Cell nodes are first translated to positions in both
 * supports, then the cell loop fills preallocated slots, and the checked triplets are moved into
 * the SubMatrix. Entries from cells that share nodes stay separate in the triplet list.
 */
#include "models/kernel/assemble_block.hpp"

#include <optional>

#include "core/format.hpp"
#include "models/kernel/block_pattern.hpp"
#include "models/kernel/cell_loop.hpp"

namespace ror {

Result<SubMatrix> assemble_block(std::span<const SubFiniteElementSpaceHandle> spaces, const SubMeshHandle& row_support,
                                 const SubMeshHandle& col_support, std::vector<std::string> duals,
                                 std::vector<std::string> primals, DofOrdering ordering, Symmetry symmetry,
                                 CellFn element, std::string_view owner) {
  if (spaces.empty()) return fail("element_block_triplets_per_cell: no FE subspace");
  Coo coo;
  {
    // The supports are locked before the cells' sub-space, sub-mesh and
    // registry, which they do not refer to.
    auto rg = row_support.read();
    // With one shared support the row guard serves both sides, so no second read lock is taken on
    // the same mesh. Both guards end with this block, before the handles are passed to from_coo.
    std::optional<ReadGuard<SubMesh>> colg;
    if (!same(row_support, col_support)) colg.emplace(col_support.read());
    const SubMesh& rs = *rg;
    const SubMesh& cs = colg ? **colg : *rg;
    const std::size_t nd = duals.size(), np = primals.size();
    const CellLoop loop = ROR_TRY(CellLoop::open({spaces, {}, nd, np, "element_block_triplets_per_cell", std::string(owner)}));
    const std::span<const NodeId> conn = loop.row_connectivity();
    const std::size_t n = loop.row_nodes_per_cell(), n_cells = loop.n_cells(), m = loop.shape().size();
    const std::size_t n_row = rs.connectivity().size(), n_col = cs.connectivity().size();
    coo.nrows = n_row * nd;
    coo.ncols = n_col * np;
    auto missing_from = [](const char* side) {
      return [side](NodeId n) { return fail("element_block_triplets: node NodeId({}) not in {} support", n, side); };
    };
    // Both sides translate the same cell connectivity, so rp and cp differ only in the support
    // they number against. A cell node absent from either support ends the assembly with an error
    // naming that side.
    const std::vector<std::uint32_t> rp = ROR_TRY(support_positions(conn, rs.connectivity(), missing_from("row")));
    const std::vector<std::uint32_t> cp = ROR_TRY(support_positions(conn, cs.connectivity(), missing_from("col")));

    // Every cell gives exactly m entries: cell c writes entries
    // c·m .. c·m + m − 1, so the result is in cell order for any schedule.
    coo.row_indices.assign(n_cells * m, 0);
    coo.col_indices.assign(n_cells * m, 0);
    coo.values.assign(n_cells * m, 0.0);
    ROR_TRY(loop.run(CellSchedule::Independent, element, [&](std::size_t c, std::span<const double> buf) {
      std::size_t k = c * m;
      for (std::size_t a = 0; a < n; ++a)
        for (std::size_t i = 0; i < nd; ++i)
          for (std::size_t bn = 0; bn < n; ++bn)
            for (std::size_t l = 0; l < np; ++l, ++k) {
              const std::size_t pa = rp[c * n + a], pb = cp[c * n + bn];
              // With pa = 3, i = 1, nd = 2 and n_row = 10, NodesThenVars gives row 3 · 2 + 1 = 7,
              // while the other ordering gives 1 · 10 + 3 = 13.
              coo.row_indices[k] = ordering == DofOrdering::NodesThenVars ? pa * nd + i : i * n_row + pa;
              coo.col_indices[k] = ordering == DofOrdering::NodesThenVars ? pb * np + l : l * n_col + pb;
              // The cell buffer is row-major with n · np columns, and the loops walk it in storage
              // order. For n = 3, nd = np = 2, a = 1, i = 0, bn = 2, l = 1 the index is 2 · 6 + 5
              // = 17, the same as k − c · m.
              coo.values[k] = buf[(a * nd + i) * (n * np) + bn * np + l];
            }
    }));
  }
  // Must run before coo is moved away below. With no cells there are no entries, and the block
  // passes with its full dimensions.
  for (std::size_t k = 0; k < coo.size(); ++k)
    if (coo.row_indices[k] >= coo.nrows || coo.col_indices[k] >= coo.ncols)
      return fail("assemble_block: invalid COO: entry {} at ({}, {}) lies outside {}×{}", k, coo.row_indices[k],
                  coo.col_indices[k], coo.nrows, coo.ncols);
  return SubMatrix::from_coo(row_support, col_support, std::move(duals), std::move(primals), ordering, symmetry,
                             std::move(coo));
}

}  // namespace ror
