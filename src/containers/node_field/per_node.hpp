// Whole node fields read as one value per (node, component).
//
// A node may lie in several zones of one field (an interface between two
// sub-meshes, a constrained node that a reaction zone also holds). Every
// read takes the first zone, in field order, that defines the pair, and the
// operators that make fields (the arithmetic below, the force operators)
// write the same value into every zone that holds the node, so that value
// is the node's one value. The operations here therefore work node by
// node, not zone by zone: they never pair zones by support, and they count
// a node held by several zones once.
//
// Include only from .cpp files of the field containers.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "containers/node_field.hpp"

namespace ror::node_ops {

// The combination of two fields node by node. The result has one zone per
// support among the operands' zones (left zones first, then right ones, in
// order of first appearance), carrying the union of the names that the
// zones on that support carry. At each (node, component) of a result zone,
// with a and b the operands' values there (each read as `value` reads it):
// f(a, b) where both define the pair; where only one does, a missing value
// counts as 0 for an addition or a subtraction (so a − b gives −b where the
// left operand has nothing), and for the other functions the value that is
// defined passes unchanged (f.right_only of it on the right side), as in
// the combination of two zones. A node present in several result zones gets
// the same value in each. Zones on another registry: "mismatched Coords".
Result<NodeField> combine(const NodeField& left, const NodeField& right, Binary f);

// Sum of one component over the distinct nodes that define it, each node's
// value read as `value` reads it: "sum: no sub-field defines component {}".
Result<double> sum(const NodeField& field, std::string_view name);

// Sums of squares over the distinct (node, component) pairs of the field,
// of all components or of the named ones ("xtx_components: no zone defines
// any of {}").
double xtx(const NodeField& field);
Result<double> xtx_components(const NodeField& field, std::span<const std::string> names);

// Sum over the distinct (node, component) pairs that both fields define of
// the product of their values.
Result<double> dot(const NodeField& left, const NodeField& right);

// The scalar product node by node: one zone per support among the left
// operand's zones (in order of first appearance) that holds at least one
// node of the right operand's supports, with the single
// component "psca"; at each node, the sum, in the order the names first
// appear in the left operand, of the products of the components that both
// fields define there (each value read as `value` reads it), 0.0 where
// they define none in common: summed over the distinct nodes, it is
// `dot`. Zones on another registry: "mismatched Coords". Where the right
// operand holds none of the left operand's nodes: "psca: y holds none of
// the nodes of x (x: {zones}; y: {zones})".
Result<NodeField> pscal(const NodeField& left, const NodeField& right);

}  // namespace ror::node_ops
