/*
 * Adds per-cell element vectors into one nodal zone. The zone is built first, then the loop is
 * opened over the layout's sub-spaces; its node ids become zone rows, and the run adds through
 * that table.
 */
#include "ops/model/scatter_forces.hpp"

#include <vector>

#include "core/format.hpp"

namespace ror {

Result<NodeField> scatter_to_nodes(const MatrixLayout& layout, CellFn element, std::string_view owner) {
  if (layout.fespaces.empty()) return fail("scatter_to_nodes: no FE subspace");
  SubNodeField zone = ROR_TRY(SubNodeField::from_poi1(layout.support, layout.dual_vars));
  const std::size_t names = layout.dual_vars.size();
  {
    // The support before the cells' sub-space, sub-mesh and registry.
    auto support = layout.support.read();
    const CellLoop loop = ROR_TRY(CellLoop::open({layout.fespaces, {}, names, 0, "scatter_to_nodes", std::string(owner)}));
    const std::span<const NodeId> conn = loop.row_connectivity();
    const std::size_t npc = loop.row_nodes_per_cell();
    // Rows are looked up once, before the parallel run, so the callback does index arithmetic
    // alone and an uncovered node fails before any value is added.
    std::vector<std::uint32_t> rows(conn.size());
    for (std::size_t k = 0; k < conn.size(); ++k) {
      const auto r = zone.row_in(*support, conn[k]);
      if (!r) return fail("scatter_to_nodes: support does not cover a cell node");
      rows[k] = static_cast<std::uint32_t>(*r);
    }
    const std::span<double> values = zone.values_mut();
    ROR_TRY(loop.run(CellSchedule::Coloured, element, [&](std::size_t c, std::span<const double> f) {
      // The plain += takes no lock, so it depends on the Coloured schedule. With 2 names, local
      // node 1 and component 0 read f[2].
      for (std::size_t k = 0; k < npc; ++k)
        for (std::size_t j = 0; j < names; ++j) values[rows[c * npc + k] * names + j] += f[k * names + j];
    }));
  }
  NodeField out;
  ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(zone))));
  return out;
}

}  // namespace ror
