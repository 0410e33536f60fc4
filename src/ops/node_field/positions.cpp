#include "ops/node_field/positions.hpp"

#include <array>
#include <string>
#include <vector>

#include "format.hpp"

namespace ror::ops::node_field {

Result<NodeField> positions(const Mesh& mesh, const std::optional<ComponentNames>& components) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  const std::size_t dim = coords.read()->dim();
  static const std::array<std::string, 3> kAxes = {"X", "Y", "Z"};
  ComponentNames names;
  if (components) {
    names = *components;
  } else {
    for (std::size_t a = 0; a < std::min<std::size_t>(dim, 3); ++a) names.push_back(kAxes[a]);
  }
  std::vector<std::size_t> axis;
  axis.reserve(names.size());
  for (const auto& n : names) {
    std::size_t a = 0;
    while (a < kAxes.size() && kAxes[a] != n) ++a;
    if (a == kAxes.size()) return fail("positions: unknown component \"{}\" (expected X, Y or Z)", n);
    if (a >= dim)
      return fail("positions: component \"{}\" needs dimension ≥ {}, but the Coords is {}-D", n, a + 1, dim);
    axis.push_back(a);
  }
  NodeField out;
  for (const auto& sub : mesh.subs) {
    SubNodeField zone = ROR_TRY(SubNodeField::from_support(sub, names));
    const std::vector<NodeId> ids = zone.node_ids();
    const std::size_t nc = names.size();
    auto values = zone.values_mut();
    {
      auto c = coords.read();
      for (std::size_t r = 0; r < ids.size(); ++r) {
        const auto p = ROR_TRY(c->position(ids[r]));
        for (std::size_t k = 0; k < nc; ++k) values[r * nc + k] = p[axis[k]];
      }
    }
    ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(zone))));
  }
  return out;
}

namespace {

// A fresh zone and its node ids, read before the source view locks the
// source's supports (the zone's support may be one of them).
struct Fresh {
  SubNodeField zone;
  std::vector<NodeId> ids;
};

// Fills a fresh zone from the source view: for every node of the zone, the
// first source zone holding the node gives every component it carries.
void fill_from(Fresh& fresh, const NodeFieldView& view) {
  SubNodeField& zone = fresh.zone;
  const std::vector<NodeId>& ids = fresh.ids;
  const ResolvedReads reads = view.resolve_reads(zone.components());
  const std::size_t nc = zone.component_count();
  auto values = zone.values_mut();
  for (std::size_t r = 0; r < ids.size(); ++r)
    view.gather_cell(reads, std::span<const NodeId>(&ids[r], 1), values.subspan(r * nc, nc));
}

}  // namespace

Result<NodeField> restrict(const NodeField& field, const Mesh& mesh) {
  const CoordsHandle mesh_coords = ROR_TRY(mesh.coords());
  const CoordsHandle field_coords = ROR_TRY(field.coords());
  if (!same(mesh_coords, field_coords)) return fail("restrict: mesh is not attached to the same Coords");
  const ComponentNames names = field.components();
  // Zones are built (which may seal a support) before the view locks the
  // field's supports: a POI1 sub-mesh of `mesh` may be one of them.
  std::vector<Fresh> zones;
  for (const auto& sub : mesh.subs) {
    SubNodeField z = ROR_TRY(SubNodeField::from_support(sub, names));
    std::vector<NodeId> ids = z.node_ids();
    zones.push_back({std::move(z), std::move(ids)});
  }
  {
    const NodeFieldView view = field.view();
    for (auto& z : zones) fill_from(z, view);
  }
  NodeField out;
  for (auto& z : zones) ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(z.zone))));
  return out;
}

Result<NodeField> restrict_like(const NodeField& field, const NodeField& target) {
  const CoordsHandle target_coords = ROR_TRY(target.coords());
  const CoordsHandle field_coords = ROR_TRY(field.coords());
  if (!same(target_coords, field_coords)) return fail("restrict_like: target is not attached to the same Coords");
  std::vector<Fresh> zones;
  for (const auto& h : target.subs) {
    SubMeshHandle support = h.read()->support();
    ComponentNames names = h.read()->components();
    SubNodeField z = ROR_TRY(SubNodeField::from_poi1(support, std::move(names)));
    std::vector<NodeId> ids = z.node_ids();
    zones.push_back({std::move(z), std::move(ids)});
  }
  {
    const NodeFieldView view = field.view();
    for (auto& z : zones) fill_from(z, view);
  }
  NodeField out;
  for (auto& z : zones) ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(z.zone))));
  return out;
}

}  // namespace ror::ops::node_field
