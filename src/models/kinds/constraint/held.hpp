// The check that the relations of a model determine the unknowns that
// only they read, made when a model is assembled or solved. Declared apart
// from the constraint frame so that the solvers include nothing else of it.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace ror {

class Model;

// Refuses a model in which a relation constrains an unknown (node,
// variable) that no sub-model assembles (no sub-model assembling the
// term's reaction row has the node) when
//   - the node lies on a node that the model assembles for the same row
//     (within 1e-5 of the extent of the model's nodes: a node of a copy of
//     the mesh, exact or read back from a file), whatever number of
//     relations read it, unless a relation reading it also reads the node
//     it lies on (a reference point or probe at the centroid of the face
//     it is tied to, an embedded node at a node of its host cell, a ground
//     touching its slaves), or it is read by a contact or an embedding, or
//     held by a constraint that also reads what they read, and the node it
//     lies on belongs to a body (cells joined by nodes) that contact or
//     embedding reads (a held ground longer than where contact reaches):
//     "{op}: relation {} of {label} (position {} in the model, multiplier
//     node {}) constrains '{var}' at node {}, which no sub-model assembles
//     and which lies on node {} of the model — …", and for a contact "…
//     reads '{var}' at node {} of its master … — the master is drawn on a
//     copy of the mesh …";
//   - or the relations do not determine it: every such unknown needs a
//     relation of its own with a coefficient on it that is not round-off
//     (a maximum matching of unknowns to relations; a one-sided relation
//     counts, as it determines while active). A ground line that only a
//     frictionless contact reads has zero coefficients along itself:
//     "… hold the ground …".
// Sound uses stay admitted: a reference point or probe tied to the body by
// an mpc, the end of a chain of ties, a ground held by dirichlet beyond
// where contact reaches, an embedded node that only carries a load, a
// rigid punch tied to a loaded reference node and pressed by contact. A row
// that a sub-model without a sub-space of its own assembles, or that no
// sub-model of the model assembles (constraints assembled apart from their
// physics), is not checked.
Status check_relations_held(const Model& model, std::string_view op);

}  // namespace ror
