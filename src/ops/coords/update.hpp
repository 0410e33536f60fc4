// Coordinate updates from a node field: `set_positions` writes absolute
// positions, `displace` adds a displacement, both into the active
// configuration of the field's Coords, for the nodes the field holds.
#pragma once

#include <optional>

#include "containers/field.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror::ops::coords {

// One component name per axis: the given names or the first min(dim, 3)
// defaults; "expected {} component name(s) (one per axis), got {}", then
// "component '{}' not in field (has: [{}])".
//
// All values are read first (the first zone holding both the node and the
// component gives it; "no subfield defines (node {}, component {})"), then
// every node is written under the Coords' exclusive lock. A write that
// fails (a dead node, a negative radius on an axisymmetric Coords) puts the
// nodes already written back, so a failed call changes nothing. A new
// coordinate that is not finite (a NaN or infinite value given, or a sum
// that overflows) is refused the same way, naming the node and the axis:
// "set_positions: node {} would get the non-finite coordinate {} = {} …",
// "displace: node {} would move to the non-finite coordinate {} …". A field
// without zones fails with "index 0 out of bounds (len=0)".
Status set_positions(const NodeField& field, const std::optional<ComponentNames>& components);
Status displace(const NodeField& field, const std::optional<ComponentNames>& components);

}  // namespace ror::ops::coords
