// The checks of the operators that pair the values of a node field with a
// sub-space's field basis, one value per cell node and per shape function:
// that pairing holds for the Lagrange interpolations only, and node ids
// name the same nodes only on one registry.
#pragma once

#include <string_view>

#include "containers/finite_element_space/sub_space.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror {

// Refuses a MODEL_EMBEDDED sub-space with the refusal of
// require_field_basis ("shape values"), and a HERMITE3 one with "{op}: a
// HERMITE3 subspace carries a value and a slope per node (a beam basis),
// which a node field does not hold — {remedy} on a LAGRANGE1 or LAGRANGE2
// subspace of the same submesh". Takes the sub-space's read lock.
Status require_nodal_basis(const SubFiniteElementSpaceHandle& s, std::string_view op, std::string_view remedy);

// "{op}: field is not attached to the same Coords as fespace" when a zone
// of the view lies on another registry than the sub-space's sub-mesh. Takes
// the sub-space's and its sub-mesh's read locks.
Status require_same_coords(const NodeFieldView& view, const SubFiniteElementSpaceHandle& s, std::string_view op);

}  // namespace ror
