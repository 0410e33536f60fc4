// The check that the relations of a model determine the unknowns that
// only they read, made when a model is assembled or solved. Declared apart
// from the constraint frame so that the solvers include nothing else of it.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace ror {

class Model;

// Refuses a model whose relations hold nothing of it or leave an unknown
// free. Relations are grouped through the nodes that no sub-model
// assembles which they read with a coefficient that is not zero (the
// relations of one constraint together):
//   - a group that reads no unknown a sub-model assembles (relations on a
//     copy of the mesh, at any distance; a node held apart by a dirichlet
//     of its own) is refused naming its relations and the model's node at
//     the place of the node read, or the nearest one: "{op}: relation {}
//     of {label} (position {} in the model, multiplier node {}) [and …]
//     read only unknowns that no sub-model assembles (…) …"; a relation
//     whose coefficients are all zero reads no unknown;
//   - a contact node that no sub-model assembles (a ground) lying in a cell
//     of a body that no contact reads is a master drawn on a copy of that
//     body ("… the master is drawn on a copy of that body …");
//   - or the relations do not determine an unassembled unknown: every such
//     unknown needs a relation of its own with a coefficient on it that is
//     not round-off (a maximum matching of unknowns to relations; a
//     one-sided relation counts, as it determines while active), read along
//     as many independent directions as its node has unknowns. A ground
//     line that only a frictionless contact reads: "… hold the ground …".
// Sound uses stay admitted wherever their nodes lie: a reference point or
// probe tied to the body by an mpc, the end of a chain of ties, a ground
// held by dirichlet beyond where contact reaches, an embedded node that
// only carries a load, a rigid punch tied to a loaded reference node and
// pressed by contact. A row that a sub-model without a sub-space of its
// own assembles, or that no sub-model of the model assembles (constraints
// assembled apart from their physics), counts as assembled.
Status check_relations_held(const Model& model, std::string_view op);

}  // namespace ror
