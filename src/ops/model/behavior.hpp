// One step of the constitutive laws of a model: for every sub-model with a
// behaviour, in model order, its new state from the end-of-step behaviour
// input (strains, gradients, section strains), its previous state (its
// zero initial state when none is given), its material and the time
// increment. The result holds one zone per such sub-model; it is the
// previous state of the next step.
//
// Zones are found on the sub-model's sub-space: the deformation as the one
// zone there, the material and the previous state as the one zone there
// carrying the components the sub-model reads, respectively writes (so two
// laws on one sub-space each find their own state).
#pragma once

#include <optional>

#include "containers/element_field.hpp"
#include "core/error.hpp"
#include "models/model.hpp"

namespace ror {

Result<ElementField> integrate_behavior(const Model& model, const ElementField& deformation, const ElementField* prev,
                                        const ElementField& materials, std::optional<double> dt);

}  // namespace ror
