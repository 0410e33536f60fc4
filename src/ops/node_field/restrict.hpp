// Restriction of a node field onto other node supports, by node id.
#pragma once

#include "containers/mesh/mesh.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror::ops::node_field {

// One zone per sub-mesh of `mesh`, on its point view, carrying the union of
// the field's components, filled by node from the field: each (node,
// component) pair from the first zone defining it, 0.0 where none does. Fails
// with "coords: mesh has no submeshes", then "index 0 out of bounds
// (len=0)" for a field without zones, then "restrict: mesh is not attached
// to the same Coords".
Result<NodeField> restrict(const NodeField& field, const Mesh& mesh);

// One zone per zone of `target`, on the same support with the same
// component list, filled from `field` as `restrict` fills. The target is
// checked first: "index 0 out of bounds (len=0)", then "restrict_like:
// target is not attached to the same Coords".
Result<NodeField> restrict_like(const NodeField& field, const NodeField& target);

}  // namespace ror::ops::node_field
