// Node positions as a node field.
#pragma once

#include <optional>

#include "containers/field.hpp"
#include "containers/mesh/mesh.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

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

}  // namespace ror::ops::node_field
