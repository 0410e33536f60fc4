// The external side of a model's residual: the given data of each
// sub-model's weak form (distributed loads, the ambient term of a boundary
// transfer) as nodal forces over their dual variables. Kinds whose terms
// all respond to the solution have none, so a model made only of those
// yields a field with no zone: the answer, not a failure. Both sides are
// positive; the caller forms the residual as external − internal.
//
// Terms are summed node by node, as for the internal forces: a node that
// several zones hold has its total in each of them.
#pragma once

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "models/model.hpp"

namespace ror {

// Fails with "{label}: a constraint's imposed value `g` is not an
// external term yet — it still travels through the load field", "{label}:
// declares an integrated external term but no material subspace to read
// its density on", the material lookup's refusals, the scatter's, or a
// kind's element error.
Result<NodeField> external_forces(const Model& model, const ElementField& materials);

}  // namespace ror
