// Node totals of a force field.
//
// A force operator (internal forces, and the external forces and flux
// loads built the same way) gives one zone per term: a body's zone on its
// sub-mesh's nodes, a constraint's reactions on its nodes. A node that
// several zones hold (an interface between two sub-meshes, a clamped node
// of a body) then has one share of its force in each. Every read of a node
// field (`value`, a solve's load) takes the FIRST zone that defines the
// (node, component) pair, so a force field must hold the node's total
// there: otherwise a solve with it drops every share but the first.
#pragma once

#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror {

// For every (node, component) that more than one zone defines: the first
// zone that defines it receives the sum of every zone's value (added in
// zone order, the first value first), the later zones receive 0. A pair
// that one zone defines is left as it is, so a sum over the zones still
// gives each node's total. The zones are changed in place, each
// write-locked in turn: the field must own them (fresh zones of an
// operator's result, shared with no other field).
Status total_in_first_zone(const NodeField& field);

}  // namespace ror
