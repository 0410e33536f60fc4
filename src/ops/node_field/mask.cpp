/*
 * Forwards both masks, for a single zone and for a whole node field, unchanged to the shared
 * templates in zone_ops and field_ops.
 */
#include "ops/node_field/mask.hpp"

#include "containers/field/aggregate_ops.hpp"

namespace ror {

SubNodeField mask_zone(const SubNodeField& zone, const Band& band, const std::optional<ComponentNames>& components) {
  return zone_ops::mask_zone(zone, band, components);
}

Result<NodeField> mask(const NodeField& field, const Band& band, const std::optional<ComponentNames>& components) {
  return field_ops::mask(field, band, components);
}

}  // namespace ror
