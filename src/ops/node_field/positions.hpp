// Node positions as a node field, and restriction of a node field onto other
// node supports.
#pragma once

#include <optional>

#include "containers/field.hpp"
#include "containers/mesh/mesh.hpp"
#include "containers/node_field.hpp"
#include "error.hpp"

namespace ror::ops::node_field {

// One zone per sub-mesh of `mesh`, on its point view (the sub-mesh itself
// when it is POI1), with one component per requested axis name ("X", "Y",
// "Z"; default: the first min(dim, 3)) holding the active positions.
// Every name is mapped to its axis before any zone is built: "positions:
// unknown component \"{}\" (expected X, Y or Z)", "positions: component
// \"{}\" needs dimension ≥ {}, but the Coords is {}-D". A mesh without
// sub-mesh fails with "coords: mesh has no submeshes"; the zone
// constructor refuses an empty or repeated list; a dead node fails with
// "node {} not found or collected".
Result<NodeField> positions(const Mesh& mesh, const std::optional<ComponentNames>& components);

// One zone per sub-mesh of `mesh`, on its point view, carrying the union of
// the field's components, filled by node from the field (the first zone
// holding a node gives every component it carries; 0.0 elsewhere). Fails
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
