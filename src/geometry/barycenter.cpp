/*
 * Turns each sub-mesh in turn into a sub-mesh of points. The connectivity is copied under the
 * sub-mesh's read guard, the means are formed under the registry's read guard and the nodes are
 * added under its write guard; each guard ends before the next is taken.
 */
#include "geometry/barycenter.hpp"

#include <vector>

#include "core/format.hpp"

namespace ror::ops::mesh {

Result<Mesh> barycenter(const Mesh& mesh) {
  Mesh out;
  for (const SubMeshHandle& s : mesh.subs) {
    std::size_t per_cell = 1;
    std::vector<NodeId> conn;
    const CoordsHandle coords = [&] {
      auto g = s.read();
      per_cell = g->nodes_per_cell();
      conn.assign(g->connectivity().begin(), g->connectivity().end());
      return g->coords();
    }();
    // A cell type without nodes counts as zero cells instead of dividing by zero.
    const std::size_t cells = per_cell ? conn.size() / per_cell : 0;
    std::vector<double> positions;
    {
      auto c = coords.read();
      const std::size_t d = c->dim();
      positions.assign(d * cells, 0.0);
      for (std::size_t k = 0; k < cells; ++k) {
        double* slot = positions.data() + k * d;
        for (std::size_t j = 0; j < per_cell; ++j) {
          const NodeId n = conn[k * per_cell + j];
          Result<std::span<const double>> x = c->position(n);
          if (!x.ok()) return fail("node {} not found or collected", n);
          for (std::size_t i = 0; i < d; ++i) slot[i] += (*x)[i];
        }
        for (std::size_t i = 0; i < d; ++i) slot[i] /= static_cast<double>(per_cell);
      }
    }
    std::vector<NodeId> ids;
    if (cells > 0) {
      std::pair<NodeId, NodeId> range;
      {
        auto c = coords.write();
        range = ROR_TRY(c->add_nodes(positions));
      }
      ids.reserve(range.second - range.first);
      for (NodeId id = range.first; id < range.second; ++id) ids.push_back(id);
    }
    // Must come before the decref below: the count from the addition keeps the nodes alive until
    // this sub-mesh holds its own. Zero cells still give an empty sub-mesh.
    SubMesh points = ROR_TRY(SubMesh::from_connectivity(coords, ElementType::POI1, ids));
    if (!ids.empty()) {
      // The new sub-mesh holds its own count: drop the one the addition gave.
      auto c = coords.write();
      ROR_TRY(c->decref_all(ids));
    }
    ROR_TRY(out.add_sub(SubMeshHandle::adopt(std::move(points))));
  }
  return out;
}

}  // namespace ror::ops::mesh
