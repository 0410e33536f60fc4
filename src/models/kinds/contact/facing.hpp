// The diagnosis of a contact whose master surface faces away from its
// slave body, made before the active-set loop starts. Declared
// apart from the contact kind so that the solvers include nothing else of
// it.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace ror {

class Model;

// The first contact of `model` whose master faces away from its slave
// body at one slave node at least, as the refusal "{op}: the master
// surface of Contact (position {} in the model) faces away from its slave
// body at {k} of its {n} slave nodes ({nodes}) — at slave node {} its
// normal ({}) points …": a body pressed onto the back of its master
// releases those relations (the solve finds the body free there) or is
// pulled through by them. Body cells are the cells of the model's
// sub-models on a sub-space that fill the space (not a shell's, a bar's
// or a boundary term's). The facet a slave node is paired with faces away
// when it points into its own cell, the one body cell whose reference
// facet has the facet's nodes: the facet's node order against that
// reference facet's, and the cell's winding, tell the side. A facet that
// is no body cell's facet (a held ground) faces away at a slave node
// when its normal points the way the slave body's own boundary faces
// there (at most 12 such nodes are listed). Nothing when no contact is so.
std::optional<Error> master_facing_away(const Model& model, std::string_view op);

}  // namespace ror
