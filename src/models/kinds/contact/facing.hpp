// The diagnosis of a contact whose master surface faces away from its
// slave body, for a solver whose systems all came out singular. Declared
// apart from the contact kind so that the solvers include nothing else of
// it.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace ror {

class Model;

// The first contact of `model` whose master faces away from its slave
// body, as the refusal "{op}: the master surface of Contact (position {}
// in the model) faces away from its slave body — at slave node {} its
// normal ({}) points away from the body's cells, …": pressing the body
// onto the back of its master releases every relation and leaves the body
// free. A master faces away when, at every slave node whose body cells are
// known (the cells of the model's sub-models on a sub-space that have the
// node), the centre of those cells lies behind the facet's normal, and at
// one at least. Nothing when no contact is so.
std::optional<Error> master_facing_away(const Model& model, std::string_view op);

}  // namespace ror
