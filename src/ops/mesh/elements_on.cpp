/*
 * Selects the cells of a mesh that rest on the nodes used by a second mesh. The ids used by points
 * go into a hash set, then each cell is tested against it: strict wants all its nodes in the set,
 * otherwise one is enough. Chosen cells keep their node ids, order, type and colour.
 */
#include "ops/mesh/elements_on.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include <vector>

#include "format.hpp"

namespace ror::ops::mesh {

Result<Mesh> elements_on(const Mesh& mesh, const Mesh& points, bool strict) {
  // Ids can be compared only within one registry. The check is skipped when either mesh is empty,
  // since coords() fails there.
  if (!mesh.empty() && !points.empty()) {
    const CoordsHandle a = ROR_TRY(mesh.coords());
    const CoordsHandle b = ROR_TRY(points.coords());
    if (!same(a, b)) return fail("elements_on: mesh and points are not attached to the same Coords");
  }
  boost::unordered_flat_set<NodeId> set;
  for (const auto& part : points.subs) {
    auto g = part.read();
    for (NodeId id : g->connectivity()) set.insert(id);
  }
  Mesh out;
  for (const auto& part : mesh.subs) {
    CoordsHandle coords = part.read()->coords();
    ElementType type;
    RgbColor color;
    std::vector<NodeId> conn;
    {
      auto g = part.read();
      type = g->element_type();
      color = g->face_color();
      for (std::size_t c = 0; c < g->cell_count(); ++c) {
        const auto cell = g->cell(c);
        // Starts as the answer for a loop that finds no deciding node: true when strict, false
        // otherwise.
        bool rests = strict;
        for (NodeId id : cell) {
          const bool in = set.contains(id);
          if (strict && !in) {
            rests = false;
            break;
          }
          if (!strict && in) {
            rests = true;
            break;
          }
        }
        if (rests && set.empty()) rests = false;
        if (rests) conn.insert(conn.end(), cell.begin(), cell.end());
      }
    }
    SubMesh sub = ROR_TRY(SubMesh::from_connectivity(coords, type, std::move(conn)));
    sub.set_face_color(color);
    ROR_TRY(out.add_sub(SubMeshHandle::adopt(std::move(sub))));
  }
  return out;
}

}  // namespace ror::ops::mesh
