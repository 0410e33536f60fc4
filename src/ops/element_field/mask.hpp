// Masks of element fields: 0/1 fields of the same structure marking the
// values that lie in a band.
#pragma once

#include <optional>

#include "containers/field.hpp"
#include "containers/element_field.hpp"
#include "error.hpp"

namespace ror {

// A copy of the zone (same support, names and layout) whose tested values
// become 1.0 inside the band and 0.0 outside. Without a component list
// every component is tested; with one, the listed components are tested
// and the others become 1.0, and a zone lacking any listed name becomes
// 1.0 throughout, so that multiplying by the mask leaves it unchanged.
SubElementField mask_zone(const SubElementField& zone, const Band& band, const std::optional<ComponentNames>& components);
inline SubElementField mask_sub(const SubElementField& zone, const Band& band, const std::optional<ComponentNames>& components) {
  return mask_zone(zone, band, components);
}

// mask_zone on every zone, in parallel, each under its read lock; the new
// zones in new handles, in zone order.
Result<ElementField> mask(const ElementField& field, const Band& band, const std::optional<ComponentNames>& components);

}  // namespace ror
