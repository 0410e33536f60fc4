// The internal side of a model's residual: the nodal forces its sub-models
// exert for a state, as a node field over their dual variables. Sub-models
// with a law integrate their element forces from the material state (for
// a linear law, the assembled stiffness applied to the solution); those
// without one read the solution interpolated to their Gauss points;
// constraints give their reactions Cᵀλ and relation values from the
// solution's multipliers. Terms are summed node by node (the field
// addition): a node that several zones hold (an interface between
// sub-meshes, a constrained node) holds its total force in every one of
// them, so every read of the field sees that one value.
#pragma once

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "models/model.hpp"

namespace ror {

Result<NodeField> internal_forces(const Model& model, const ElementField& state, const NodeField& solution,
                                  const ElementField& materials);

}  // namespace ror
