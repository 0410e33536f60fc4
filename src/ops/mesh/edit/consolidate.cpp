/*
 * Gathers the element types in one pass, then rescans all sub-meshes once per type to build that
 * type's merged connectivity. The set of seen cells is local to a type, so cells are compared only
 * with others of the same type.
 */
#include "ops/mesh/edit/consolidate.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ops/mesh/parts.hpp"

namespace ror::ops::mesh {
Result<Mesh> consolidate(const Mesh& mesh) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  std::vector<ElementType> order;
  for (const auto& part : mesh.subs) {
    const ElementType t = part.read()->element_type();
    if (std::find(order.begin(), order.end(), t) == order.end()) order.push_back(t);
  }
  Mesh out;
  for (ElementType t : order) {
    std::optional<RgbColor> color;
    std::vector<NodeId> conn;
    // The node sequences already emitted, as the bytes of their ids.
    boost::unordered_flat_set<std::string> seen;
    for (const auto& part : mesh.subs) {
      auto g = part.read();
      if (g->element_type() != t) continue;
      if (!color) color = g->face_color();
      for (std::size_t c = 0; c < g->cell_count(); ++c) {
        const auto cell = g->cell(c);
        // The key keeps node order: of (1,2,3), (2,3,1), (1,2,3) only the last is dropped, even
        // when all three sit in one sub-mesh.
        std::string key(reinterpret_cast<const char*>(cell.data()), cell.size() * sizeof(NodeId));
        if (!seen.insert(std::move(key)).second) continue;
        conn.insert(conn.end(), cell.begin(), cell.end());
      }
    }
    ROR_TRY(append_part(out, coords, t, std::move(conn), color));
  }
  return out;
}

}  // namespace ror::ops::mesh
