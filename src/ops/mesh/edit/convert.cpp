/*
 * Rewrites each sub-mesh in turn through a flat node list, either copied or expanded from a split
 * table of local node positions. Both routes then pass through the same orientation step before
 * the new sub-mesh is built, so even a plain copy can come out with reordered cells.
 */
#include "ops/mesh/edit/convert.hpp"

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "ops/mesh/new_cells.hpp"

namespace ror::ops::mesh {

Result<Mesh> convert(const Mesh& mesh, ElementType target) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  Mesh result;
  for (const auto& h : mesh.subs) {
    std::vector<NodeId> conn;
    RgbColor color;
    {
      // The colour and node list are declared outside this block because the read access ends with
      // it, before the new sub-mesh is built.
      auto sub = h.read();
      color = sub->face_color();
      const ElementType source = sub->element_type();
      const auto src = sub->connectivity();
      if (source == target) {
        conn.assign(src.begin(), src.end());
      } else {
        const auto table = kind(source).split_into(target);
        if (!table)
          return fail("convert: no {} → {} conversion (supported: identity, QUA4 → TRI3, HEX8 → TET4)", name(source),
                      name(target));
        const std::size_t npc = kind(source).nodes_per_cell();
        std::size_t per_cell = 0;
        for (const auto& piece : *table) per_cell += piece.size();
        // Two HEX8 cells cut into TET4 reserve 16 / 8 * 24 = 48 ids.
        conn.reserve(src.size() / npc * per_cell);
        for (std::size_t c = 0; c + npc <= src.size(); c += npc)
          for (const auto& piece : *table)
            for (std::size_t local : piece) conn.push_back(src[c + local]);
      }
    }
    // Cells of negative Jacobian (a clockwise or left-handed input) come out
    // positive; a degenerate input cell gives its pieces as they are.
    ROR_TRY(orient_copied_cells(coords, target, conn));
    SubMesh s = ROR_TRY(SubMesh::from_connectivity(coords, target, std::move(conn)));
    s.set_face_color(color);
    ROR_TRY(result.add_sub(SubMeshHandle::adopt(std::move(s))));
  }
  return result;
}

}  // namespace ror::ops::mesh
