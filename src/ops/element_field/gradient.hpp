// The spatial gradient of every component of a node field at the Gauss
// points of a finite-element space: one zone per sub-space, in the space's
// order, with the components "grad_<name>_<axis>" for every component of
// the field (first-seen order over its zones) and every axis x, y, z up to
// the sub-space's dimension, component-major. A value is Σ_i u_i ∂N_i/∂x_a
// over the cell's nodes, with the derivatives of the field basis in global
// coordinates; a node the field does not hold reads 0.0. No hoop term is
// added on an axisymmetric sub-space: the two values are ∂/∂r and ∂/∂z.
#pragma once

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror::ops::element_field {

// Refuses, before its cell loop, a sub-space without a field basis
// (MODEL_EMBEDDED) and a HERMITE3 sub-space, whose basis carries a value and
// a slope per node where a node field holds only values, and a field with
// a zone on another Coords ("gradient: field is not attached to the same
// Coords as fespace"). Otherwise fails
// with the Gauss-point loop's errors: "SubElementField requires at least
// one component" for a field without components, "node {} not found or
// collected", the gather-size refusal, or "inverse_small: singular matrix"
// for a degenerate cell. A space without sub-spaces gives an empty field.
Result<ElementField> gradient(const NodeField& field, const FiniteElementSpace& space);

}  // namespace ror::ops::element_field
