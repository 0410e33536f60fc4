// Material fields from (component, value) pairs: for a sub-model that reads
// material data, a uniform zone on its material sub-space with its
// required components in declared order, then the optional ones supplied.
// Names are compared exactly; the first pair of a name counts; a pair that
// names no component the sub-model (for material_field: any sub-model of
// the model) reads is ignored when another law or physics of the library
// reads it (one list serves several models) and refused otherwise, naming
// the nearest known name — a misspelt optional component would otherwise
// be dropped and its term run with the default.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "containers/element_field.hpp"
#include "core/error.hpp"
#include "models/model.hpp"

namespace ror {

using MaterialPairs = std::vector<std::pair<std::string, double>>;

// Fails with "material_field: this sub-model does not need material data",
// "material_field: '{}' is not a material component of this sub-model,
// which reads [\"E\", \"A\", \"rho\"], nor of any other law or physics —
// did you mean '{}'?" and "material_field: missing required
// component '{}' (this physics expects: [\"E\", \"A\"])". The caller holds
// the sub-model's read lock.
Result<SubElementField> sub_material_field(const SubModel& sub, std::span<const std::pair<std::string, double>> pairs);

// One zone per sub-model that reads material data, in model order.
Result<ElementField> material_field(const Model& model, std::span<const std::pair<std::string, double>> pairs);

// Zone i from list i (an empty list gives no zone): "material_field_per_
// sub_model: {} list(s) supplied for {} sub-model(s)" first.
Result<ElementField> material_field_per_sub_model(const Model& model, std::span<const MaterialPairs> lists);

}  // namespace ror
