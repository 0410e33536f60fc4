// Integrals of one field component over its domain with the
// finite-element quadrature, each Gauss point weighted by the cell
// geometry's measure times its weight (times 2πr on an axisymmetric
// sub-space, so an axisymmetric integral is taken over the solid of
// revolution).
//
// Sub-spaces and zones are summed one after another in their order; the
// cells of one are summed by the cell reduction, whose result does not
// depend on the number of threads. Nothing is changed.
#pragma once

#include <string_view>

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror::ops::measure {

// ∫ Σ_a f_a N_a dΩ over every sub-space of `space`: the component's node
// values interpolated with the sub-space's field basis. A node value is
// read once per sub-space from the first zone defining both the node and
// the component. Fails with the MODEL_EMBEDDED refusal of
// require_field_basis ("shape values"), the refusal of a HERMITE3
// sub-space, "integral: field is not attached to the same Coords as
// fespace", "no subfield defines (node {}, component {})" for the first
// cell node (connectivity order) without a value, or "node {} not found or
// collected". An empty space gives 0.0.
Result<double> integral(const NodeField& field, const FiniteElementSpace& space, std::string_view component);

// Σ f·det J·w over the cells and Gauss points of every zone carrying
// `component` (exact name), each on its own sub-space; zones without it
// are skipped. Fails with "integral: no sub-field defines component {}"
// when none carries it, or "node {} not found or collected".
Result<double> integral_element(const ElementField& field, std::string_view component);

}  // namespace ror::ops::measure
