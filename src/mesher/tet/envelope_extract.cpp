// Building the envelope from a mesh: the one part of the envelope that
// reads the geometric model (Coords and sub-mesh locks).
#include <fmt/format.h>

#include "atoms/element_type.hpp"
#include "mesher/tet/envelope.hpp"
#include "mesher/tet/keys.hpp"

namespace ror::mesher::tet {

// Renumbers the mesh's NodeIds into local numbers in order of first appearance, across all
// sub-meshes together, so parts that share a NodeId become joined there. Connectivity 7, 3, 9, 9,
// 3, 5 gives nodes 7, 3, 9, 5 and facets (0, 1, 2) and (2, 1, 3). volume stays at 0.0.
Result<Envelope> Envelope::extract(const Mesh& mesh) {
  if (mesh.subs.empty()) return Error::message("triangulate_volume: the envelope is empty");
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  {
    auto cg = coords.read();
    if (cg->dim() != 3)
      return Error::message(fmt::format("triangulate_volume: the envelope must be 3-D, got dim={}", int(cg->dim())));
  }
  Envelope env;
  FlatMap<NodeId, std::uint32_t> local;
  for (const auto& part : mesh.subs) {
    auto g = part.read();
    if (g->element_type() != ElementType::TRI3)
      return Error::message(fmt::format(
          "triangulate_volume: the envelope must be made of TRI3 facets, got {}. A quadrangle has no single plane to "
          "respect, so it is refused rather than silently split; mesh the surface in TRI3 first.",
          name(g->element_type())));
    const auto conn = g->connectivity();
    for (std::size_t c = 0; c + 3 <= conn.size(); c += 3) {
      Tri f;
      for (int i = 0; i < 3; ++i) {
        // The current node count is the next free local number; it is used only if the NodeId is
        // new.
        auto [it, fresh] = local.try_emplace(conn[c + i], std::uint32_t(env.nodes.size()));
        if (fresh) env.nodes.push_back(conn[c + i]);
        f[i] = it->second;
      }
      env.facets.push_back(f);
    }
  }
  auto cg = coords.read();
  const auto xyz = cg->active_positions();
  env.points.reserve(env.nodes.size());
  // Following the order of nodes makes points[i] the position of nodes[i]. The liveness test comes
  // before the id is used as an index into the coordinates.
  for (NodeId id : env.nodes) {
    if (!cg->is_live(id)) return node_not_found(id);
    env.points.push_back({xyz[3 * std::size_t(id)], xyz[3 * std::size_t(id) + 1], xyz[3 * std::size_t(id) + 2]});
  }
  return env;
}

}  // namespace ror::mesher::tet
