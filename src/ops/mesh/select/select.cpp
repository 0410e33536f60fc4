/*
 * Builds a mesh from the nodes or cells of a field's zones whose tested values pass a band. Two
 * helpers each turn one zone into an optional sub-mesh, and `append` adds the result to the
 * output. `select_zones` drives them over a whole field, one zone lock at a time, while the
 * single-zone entry points call them directly. No value means the zone was skipped, which stays
 * distinct from a sub-mesh with nothing in it.
 */
#include "ops/mesh/select/select.hpp"

#include <vector>

namespace ror::ops::mesh {
namespace {

// Stops at the first value out of band; an empty `tested` list passes every row.
bool row_passes(std::span<const double> row, std::span<const std::uint32_t> tested, const Band& band) {
  for (std::uint32_t k : tested)
    if (!band.passes(row[k])) return false;
  return true;
}

Result<std::optional<SubMesh>> sub_node_submesh(const SubNodeField& zone, const Band& band, const Components& req) {
  const auto tested = components_to_test(zone.components(), req);
  if (!tested) return std::optional<SubMesh>();
  std::vector<NodeId> picked;
  // The lambda ends the support's read guard before the new sub-mesh is built; just the
  // coordinates handle leaves it.
  CoordsHandle coords = [&] {
    auto s = zone.support().read();
    const auto nodes = s->connectivity();
    // Row k belongs to node k of the support, and the shorter of the two lists ends the loop.
    for (std::size_t k = 0; k < nodes.size() && k < zone.node_count(); ++k)
      if (row_passes(zone.row(k), *tested, band)) picked.push_back(nodes[k]);
    return s->coords();
  }();
  return std::optional<SubMesh>(ROR_TRY(SubMesh::poi1_from_node_ids(coords, picked)));
}

Result<std::optional<SubMesh>> sub_element_submesh(const SubElementField& zone, const Band& band,
                                                    const Components& req) {
  const auto tested = components_to_test(zone.components(), req);
  if (!tested) return std::optional<SubMesh>();
  // Copying the handle lets the support's guard go at the end of this statement, before the mesh
  // is locked.
  const SubMeshHandle mesh = zone.support().read()->submesh();
  ElementType type;
  std::vector<NodeId> conn;
  CoordsHandle coords = [&] {
    auto s = mesh.read();
    type = s->element_type();
    const std::size_t npc = s->nodes_per_cell();
    const auto src = s->connectivity();
    const std::size_t ng = zone.n_gauss();
    // Takes whole cells only: with 8 nodes per cell and 20 ids, cells 0 and 1 fit (16) and cell 2
    // would need 24.
    for (std::size_t c = 0; c < zone.n_cells() && (c + 1) * npc <= src.size(); ++c) {
      bool pass = true;
      // A cell without Gauss points keeps `pass` true and is selected.
      for (std::size_t g = 0; g < ng && pass; ++g) pass = row_passes(zone.row(c, g), *tested, band);
      if (pass) conn.insert(conn.end(), src.begin() + c * npc, src.begin() + (c + 1) * npc);
    }
    return s->coords();
  }();
  return std::optional<SubMesh>(ROR_TRY(SubMesh::from_connectivity(coords, type, std::move(conn))));
}

Status append(Mesh& out, std::optional<SubMesh> sub) {
  if (!sub) return {};
  return out.add_sub(SubMeshHandle::adopt(std::move(*sub)));
}

template <class Field, class Zone>
Result<Mesh> select_zones(const Field& field, const Band& band, const Components& components,
                          Result<std::optional<SubMesh>> (*one)(const Zone&, const Band&, const Components&)) {
  Mesh out;
  for (const auto& zone : field.subs) {
    // The guard lives through the call to `one`, which reads the zone by reference.
    auto z = zone.read();
    ROR_TRY(append(out, ROR_TRY(one(*z, band, components))));
  }
  return out;
}

}  // namespace

Result<Mesh> select_nodes(const NodeField& field, const Band& band, const Components& components) {
  return select_zones(field, band, components, &sub_node_submesh);
}

Result<Mesh> select_cells(const ElementField& field, const Band& band, const Components& components) {
  return select_zones(field, band, components, &sub_element_submesh);
}

Result<Mesh> select_sub_nodes(const SubNodeField& zone, const Band& band, const Components& components) {
  Mesh out;
  ROR_TRY(append(out, ROR_TRY(sub_node_submesh(zone, band, components))));
  return out;
}

Result<Mesh> select_sub_cells(const SubElementField& zone, const Band& band, const Components& components) {
  Mesh out;
  ROR_TRY(append(out, ROR_TRY(sub_element_submesh(zone, band, components))));
  return out;
}

}  // namespace ror::ops::mesh
