/*
 * Turns the node ids of cells into positions within the row and column supports, so that element
 * values can be placed by index. The two pattern builders lock the spaces, read the counts, lock
 * the sub-meshes and hand the connectivities to map_sides, which locks the supports and calls
 * support_positions for the look-ups. A failure returns at once, without a partly filled pattern.
 * The finished pattern owns its position lists, so it outlives the guards taken here.
 */
#include "models/kernel/block_pattern.hpp"

#include <algorithm>
#include <optional>

#include "core/format.hpp"
#include "core/parallel.hpp"

namespace ror {

NodeIndex position_map(std::span<const NodeId> nodes) {
  NodeIndex map;
  map.reserve(nodes.size());
  // try_emplace keeps the first entry of an id: {5, 9, 5} gives 5 → 0 and 9 → 1. Indices are cast
  // to 32 bits, so the list must be shorter than 2^32.
  for (std::size_t i = 0; i < nodes.size(); ++i) map.try_emplace(nodes[i], static_cast<std::uint32_t>(i));
  return map;
}

Result<std::vector<std::uint32_t>> support_positions(std::span<const NodeId> nodes, std::span<const NodeId> support,
                                                     FunctionRef<Error(NodeId)> missing) {
  constexpr std::uint32_t kMissing = 0xFFFFFFFFu;
  std::vector<std::uint32_t> out(nodes.size(), kMissing);
  NodeId top = 0;
  for (NodeId id : support) top = std::max(top, id);
  // The table has one entry per id up to the largest, so it is used only while that stays in
  // proportion to the support. With 200 support nodes the limit is 1600: a largest id of 1599
  // takes the table, 1600 the hash map.
  const std::size_t limit = std::max<std::size_t>(1024, 8 * support.size());
  if (static_cast<std::size_t>(top) < limit) {
    std::vector<std::uint32_t> table(support.empty() ? 0 : static_cast<std::size_t>(top) + 1, kMissing);
    // Filled from the back so that the first occurrence is written last and wins, as in
    // position_map: for {5, 9, 5}, entry 5 becomes 2, then 0.
    for (std::size_t i = support.size(); i-- > 0;) table[support[i]] = static_cast<std::uint32_t>(i);
    par::for_each_piece(nodes.size(), par::kMinItems, [&](std::size_t b, std::size_t e) {
      // An id past the table's end exceeds every support id, so it is missing. Each piece writes
      // only its own out[k], so the workers need no lock.
      for (std::size_t k = b; k < e; ++k) out[k] = nodes[k] < table.size() ? table[nodes[k]] : kMissing;
    });
  } else {
    const NodeIndex map = position_map(support);
    par::for_each_piece(nodes.size(), par::kMinItems, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) {
        const auto it = map.find(nodes[k]);
        out[k] = it == map.end() ? kMissing : it->second;
      }
    });
  }
  // Searched in order after the parallel part, so the reported node does not depend on the number
  // of workers, and missing runs on the calling thread.
  for (std::size_t k = 0; k < out.size(); ++k)
    if (out[k] == kMissing) return missing(nodes[k]);
  return out;
}

namespace {

// "coupling block: node NodeId({}) is not in the {} support"
Result<std::vector<std::uint32_t>> side_positions(std::span<const NodeId> nodes, std::span<const NodeId> support,
                                                  std::string_view side) {
  return support_positions(
      nodes, support, [&](NodeId n) { return fail("coupling block: node NodeId({}) is not in the {} support", n, side); });
}

// Both supports' node lists, each support locked once, and the two
// connectivities mapped through them (rows first).
Status map_sides(BlockPattern& p, std::span<const NodeId> row_conn, std::span<const NodeId> col_conn,
                 const SubMeshHandle& row_support, const SubMeshHandle& col_support) {
  auto rg = row_support.read();
  std::optional<ReadGuard<SubMesh>> cg;
  if (!same(row_support, col_support)) cg.emplace(col_support.read());
  const SubMesh& rs = *rg;
  const SubMesh& cs = cg ? **cg : *rg;
  p.n_row_nodes = rs.connectivity().size();
  p.n_col_nodes = cs.connectivity().size();
  p.row_pos = ROR_TRY(side_positions(row_conn, rs.connectivity(), "row"));
  // The same support and the same connectivity storage give the same positions, so they are
  // copied. Equal ids in different storage simply take the look-up.
  if (!cg && row_conn.data() == col_conn.data() && row_conn.size() == col_conn.size()) p.col_pos = p.row_pos;
  else p.col_pos = ROR_TRY(side_positions(col_conn, cs.connectivity(), "column"));
  p.n_rows = p.n_row_nodes * p.n_dual;
  p.n_cols = p.n_col_nodes * p.n_primal;
  return {};
}

}  // namespace

Result<BlockPattern> element_block_pattern(const SubFiniteElementSpaceHandle& space, const SubMeshHandle& row_support,
                                           const SubMeshHandle& col_support, std::size_t n_dual,
                                           std::size_t n_primal, DofOrdering ordering) {
  auto sg = space.read();
  // Both lock the sub-mesh themselves: taken before it is locked here. The
  // nodes per cell come from the element type, not from the connectivity:
  // a sub-space without cells still has the cell shape its (empty) element
  // matrices are built for, and the scatter checks the pattern against it.
  const std::size_t n_cells = sg->cell_count(), npc = sg->nodes_per_cell();
  auto mg = sg->submesh().read();
  BlockPattern p;
  p.n_dual = n_dual;
  p.n_primal = n_primal;
  p.ordering = ordering;
  // A view into the locked sub-mesh: mg must live until map_sides has read it.
  const std::span<const NodeId> conn = mg->connectivity();
  p.n_cells = n_cells;
  p.row_nodes_per_cell = p.col_nodes_per_cell = npc;
  ROR_TRY(map_sides(p, conn, conn, row_support, col_support));
  return p;
}

Result<BlockPattern> coupling_block_pattern(const SubFiniteElementSpaceHandle& row_space,
                                            const SubFiniteElementSpaceHandle& col_space,
                                            const SubMeshHandle& row_support, const SubMeshHandle& col_support,
                                            std::size_t n_dual, std::size_t n_primal, DofOrdering ordering) {
  auto rsg = row_space.read();
  std::optional<ReadGuard<SubFiniteElementSpace>> csg;
  if (!same(row_space, col_space)) csg.emplace(col_space.read());
  const SubFiniteElementSpace& rs = *rsg;
  const SubFiniteElementSpace& cs = csg ? **csg : *rsg;
  // Each locks its sub-mesh: taken before the sub-meshes are locked here.
  const std::size_t rc = rs.cell_count(), cc = cs.cell_count();
  const std::size_t rn = rs.nodes_per_cell(), cn = cs.nodes_per_cell();
  auto rmg = rs.submesh().read();
  std::optional<ReadGuard<SubMesh>> cmg;
  if (!same(rs.submesh(), cs.submesh())) cmg.emplace(cs.submesh().read());
  const SubMesh& rm = *rmg;
  const SubMesh& cm = cmg ? **cmg : *rmg;
  // Cell c of one side is paired with cell c of the other, so unequal counts would leave cells
  // without a partner. The nodes per cell may differ: cells of 2 nodes can face cells of 3.
  if (rc != cc)
    return fail("coupling block: the two sides of an interface must be conforming — {} cell(s) facing {}", rc, cc);
  BlockPattern p;
  p.n_dual = n_dual;
  p.n_primal = n_primal;
  p.ordering = ordering;
  p.n_cells = rc;
  p.row_nodes_per_cell = rn;
  p.col_nodes_per_cell = cn;
  ROR_TRY(map_sides(p, rm.connectivity(), cm.connectivity(), row_support, col_support));
  return p;
}

}  // namespace ror
