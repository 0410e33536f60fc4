/*
 * Builds POI1 meshes from a registry's live nodes, from a node list or from another mesh; the
 * first two wrap one new sub-mesh, the last collects one view per part.
 */
#include "ops/mesh/generate/point_mesh.hpp"

#include <vector>

namespace ror::ops::mesh {

Result<Mesh> from_live_nodes(const CoordsHandle& coords) {
  const std::vector<NodeId> ids = coords.read()->iter_live();
  return Mesh::from_submesh(ROR_TRY(SubMesh::poi1_from_node_ids(coords, ids)));
}

Result<Mesh> poi1_from_nodes(std::span<const Node> nodes) {
  return Mesh::from_submesh(ROR_TRY(SubMesh::poi1_from_nodes(nodes)));
}

Result<Mesh> to_poi1(const Mesh& mesh) {
  Mesh out;
  for (const auto& part : mesh.subs) {
    SubMeshHandle view = ROR_TRY(part.read()->to_poi1());
    ROR_TRY(out.add_sub(std::move(view)));
  }
  return out;
}

}  // namespace ror::ops::mesh
