/*
 * Passes each call, with its arguments unchanged, to its namesake in zone_ops or field_ops, where
 * the band test and component choice are made.
 */
#include "ops/element_field/mask.hpp"

#include "containers/field/aggregate_ops.hpp"

namespace ror {

SubElementField mask_zone(const SubElementField& zone, const Band& band, const std::optional<ComponentNames>& components) {
  return zone_ops::mask_zone(zone, band, components);
}

Result<ElementField> mask(const ElementField& field, const Band& band, const std::optional<ComponentNames>& components) {
  return field_ops::mask(field, band, components);
}

}  // namespace ror
