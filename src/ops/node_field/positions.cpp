/*
 * Copies node coordinates into a node field. Requested names are first resolved to axis indices,
 * which are then reused for every sub-mesh while its zone is filled.
 */
#include "ops/node_field/positions.hpp"

#include <array>
#include <string>
#include <vector>

#include "core/format.hpp"

namespace ror::ops::node_field {

Result<NodeField> positions(const Mesh& mesh, const std::optional<ComponentNames>& components) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  const std::size_t dim = coords.read()->dim();
  static const std::array<std::string, 3> kAxes = {"X", "Y", "Z"};
  ComponentNames names;
  if (components) {
    names = *components;
  } else {
    // Capped at 3 because kAxes holds three names; a 2-D registry gives X and Y.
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
    // axis follows the requested order, so names {Z, X} give {2, 0} and each row stores z before
    // x.
    axis.push_back(a);
  }
  NodeField out;
  for (const auto& sub : mesh.subs) {
    SubNodeField zone = ROR_TRY(SubNodeField::from_support(sub, names));
    const std::vector<NodeId> ids = zone.node_ids();
    const std::size_t nc = names.size();
    auto values = zone.values_mut();
    {
      // The registry lock covers the copying alone; node ids were read before it, and it is
      // dropped before the zone is added.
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

}  // namespace ror::ops::node_field
