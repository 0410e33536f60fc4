/*
 * Turns each input part into a new sub-mesh whose cells a callback chooses, and gathers the
 * results in one mesh.
 */
#include "ops/mesh/parts.hpp"

namespace ror::ops::mesh {

Status append_part(Mesh& out, const CoordsHandle& coords, ElementType type, std::vector<NodeId> conn,
                   std::optional<RgbColor> color) {
  SubMesh sub = ROR_TRY(SubMesh::from_connectivity(coords, type, std::move(conn)));
  if (color) sub.set_face_color(*color);
  return out.add_sub(SubMeshHandle::adopt(std::move(sub)));
}

Result<Mesh> mirror_parts(const Mesh& mesh, FunctionRef<Status(const SubMesh&, std::vector<NodeId>&)> cells) {
  Mesh out;
  for (const auto& part : mesh.subs) {
    std::vector<NodeId> conn;
    // These four are declared outside the block so that they outlive the read guard, which must be
    // gone when append_part runs.
    std::optional<CoordsHandle> coords;
    ElementType type;
    RgbColor color;
    {
      auto g = part.read();
      coords = g->coords();
      type = g->element_type();
      color = g->face_color();
      ROR_TRY(cells(*g, conn));
    }
    ROR_TRY(append_part(out, *coords, type, std::move(conn), color));
  }
  return out;
}

}  // namespace ror::ops::mesh
