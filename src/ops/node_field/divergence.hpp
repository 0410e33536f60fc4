// The weak divergence of a per-element quantity: for every node i,
// d_i = ∫ ∇N_i · A dΩ, accumulated over the cells around the node.
#pragma once

#include <string_view>

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror::ops::node_field {

// One zone per sub-mesh of `field`'s zones, in order, on its point view;
// the zones' parts are added node by node, so a node that several zones
// hold has its whole divergence in each. The rank is read from the zone's own names: prefix + "_x", "_y"
// ("_z") for the d axes of the sub-space form a vector and give "div_" +
// prefix; prefix + "_" + the upper triangle ("xx", "xy", "yy", ... and "zz"
// on an axisymmetric sub-space) form a symmetric tensor and give "div_" +
// prefix + "_x" ... (one per axis, the hoop term added to the radial one).
// Both ranks present, or neither, fail with a message naming the prefix.
//
// The node derivatives are those of the sub-space's geometric (Lagrange)
// shape functions, which are the field basis of the Lagrange families and
// the only basis a HERMITE3 or model-embedded sub-space has per node.
// Element vectors are computed in parallel over the cells and added into
// the nodes in cell order, so the result does not depend on the threads.
// An empty field gives an empty field.
Result<NodeField> divergence(const ElementField& field, std::string_view prefix);

}  // namespace ror::ops::node_field
