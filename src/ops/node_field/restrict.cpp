#include "ops/node_field/restrict.hpp"

#include <span>
#include <vector>

#include "core/format.hpp"

namespace ror::ops::node_field {

namespace {

// Fills fresh zones from the source field by node (each (node, component)
// pair from the first source zone defining it, 0.0 where none does) and
// gathers them into a new field. The zones' node ids are read before the
// source view locks the source's supports, one of which may be a zone's.
Result<NodeField> filled_from(std::vector<SubNodeField> zones, const NodeField& source) {
  std::vector<std::vector<NodeId>> ids;
  ids.reserve(zones.size());
  for (const auto& z : zones) ids.push_back(z.node_ids());
  {
    const NodeFieldView view = source.view();
    for (std::size_t i = 0; i < zones.size(); ++i) {
      const ResolvedReads reads = view.resolve_reads(zones[i].components());
      const std::size_t nc = zones[i].component_count();
      auto values = zones[i].values_mut();
      for (std::size_t r = 0; r < ids[i].size(); ++r)
        view.gather_cell(reads, std::span<const NodeId>(&ids[i][r], 1), values.subspan(r * nc, nc));
    }
  }
  NodeField out;
  for (auto& z : zones) ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(z))));
  return out;
}

}  // namespace

Result<NodeField> restrict(const NodeField& field, const Mesh& mesh) {
  const CoordsHandle mesh_coords = ROR_TRY(mesh.coords());
  const CoordsHandle field_coords = ROR_TRY(field.coords());
  if (!same(mesh_coords, field_coords)) return fail("restrict: mesh is not attached to the same Coords");
  const ComponentNames names = field.components();
  std::vector<SubNodeField> zones;
  for (const auto& sub : mesh.subs) zones.push_back(ROR_TRY(SubNodeField::from_support(sub, names)));
  return filled_from(std::move(zones), field);
}

Result<NodeField> restrict_like(const NodeField& field, const NodeField& target) {
  const CoordsHandle target_coords = ROR_TRY(target.coords());
  const CoordsHandle field_coords = ROR_TRY(field.coords());
  if (!same(target_coords, field_coords)) return fail("restrict_like: target is not attached to the same Coords");
  std::vector<SubNodeField> zones;
  for (const auto& h : target.subs) {
    SubMeshHandle support = h.read()->support();
    ComponentNames names = h.read()->components();
    zones.push_back(ROR_TRY(SubNodeField::from_poi1(support, std::move(names))));
  }
  return filled_from(std::move(zones), field);
}

}  // namespace ror::ops::node_field
