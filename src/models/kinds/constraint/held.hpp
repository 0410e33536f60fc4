// The check that every relation of a model holds an unknown that something
// besides it sees, made when a model is assembled or solved. Declared apart
// from the constraint frame so that the solvers include nothing else of it.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace ror {

class Model;

// Refuses a model in which a relation constrains an unknown (node,
// variable) that no sub-model assembles (no sub-model assembling the
// term's reaction row has the node) and that no other relation of the
// model uses: nothing but that relation sees the unknown, so the relation
// holds nothing (an imposed value lands on a node that carries no
// stiffness, a tie follows its other side): "{op}: relation {} of {label}
// (position {} in the model, multiplier node {}) constrains '{var}' at
// node {}, which no sub-model assembles and no other relation uses — ...".
// An unknown used by two relations stays admitted: a rigid foundation
// held by `dirichlet` and used by `contact` or `mpc`. A row that a
// sub-model without a sub-space of its own assembles, or that no sub-model
// of the model assembles (constraints assembled apart from their physics),
// is not checked.
Status check_relations_held(const Model& model, std::string_view op);

}  // namespace ror
