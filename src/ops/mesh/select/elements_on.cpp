/*
 * Gathers the nodes used by the second mesh in one hash set, then passes each cell of the first
 * through a membership test inside mirror_parts, which builds the result.
 */
#include "ops/mesh/select/elements_on.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <vector>

#include "core/format.hpp"
#include "ops/mesh/parts.hpp"

namespace ror::ops::mesh {

Result<Mesh> elements_on(const Mesh& mesh, const Mesh& points, bool strict) {
  // Ids are comparable only within one registry, while a mesh without sub-meshes has no ids to
  // confuse, so it skips the check; with no points the set stays empty and no cell that has nodes
  // is kept.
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
  return mirror_parts(mesh, [&](const SubMesh& part, std::vector<NodeId>& conn) -> Status {
    for (std::size_t c = 0; c < part.cell_count(); ++c) {
      const auto cell = part.cell(c);
      // Strict: every node in the set; loose: at least one.
      const bool rests = strict ? std::all_of(cell.begin(), cell.end(), [&](NodeId id) { return set.contains(id); })
                                : std::any_of(cell.begin(), cell.end(), [&](NodeId id) { return set.contains(id); });
      if (rests) conn.insert(conn.end(), cell.begin(), cell.end());
    }
    return {};
  });
}

}  // namespace ror::ops::mesh
