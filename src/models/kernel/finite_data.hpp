// Checks that keep a non-finite material value, or an element matrix it
// poisoned, from reaching a factorisation, where it would only show as a
// singular matrix. They name the place the bad value entered: the
// sub-model, the component, the cell and the Gauss point.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "containers/element_field.hpp"
#include "core/error.hpp"

namespace ror {

// Refuses the first value of the components `names` (those the zone
// carries; the others are skipped) that is not finite, in cell, Gauss
// point, component order, with the material message below. Run after the
// cells, it catches what no kernel read (a section read at a cell's first
// Gauss point only).
Status check_finite_material(const SubElementField& zone, std::span<const std::string> names, std::string_view who);

// Refuses an element matrix with a value that is not finite. A material
// value of the cell that is not finite, in one of the components `names`
// (those the zone carries), is named as its cause: "{who}: material value
// '{}' is {} at cell {}, Gauss point {} — material and section data must
// be finite numbers" (the first in Gauss point, component order); without
// one, "{who}: the element matrix of cell {} holds {} (row {}, column {})
// — its material or section data make no finite stiffness there". The
// check runs only on a matrix that failed, so a model's own, more precise
// refusal of a value (a law's range check) comes first.
Status check_finite_element(std::span<const double> values, std::size_t cols, std::size_t cell, std::string_view who,
                            const SubElementField* zone, std::span<const std::string> names);

// A refusal of the data at one Gauss point, with the place appended: the
// message's text, then " (cell {}, Gauss point {})". Other kinds of error
// pass unchanged.
Error at_gauss_point(Error e, std::size_t cell, std::size_t gauss_point);

// The admissible range of a material value the transport kinds read.
enum class MaterialRange {
  NonNegative,   // a conductivity, film or exchange coefficient, diffusivity: ≥ 0
  UnitInterval,  // an emissivity: 0 ≤ value ≤ 1
  Absolute,      // an absolute temperature: > 0
};

// Refuses a finite value outside its range (NaN and infinities pass: the
// finiteness checks above name them): "{who}: material value
// '{name}' is {v} at cell {cell}, Gauss point {g} — {why}", where the reason
// states the range and what its edge means (a zero coefficient switches its
// term off). `what` is "material value" or, for a state read, "value".
Status check_material_range(double v, MaterialRange range, std::string_view who, std::string_view name,
                            std::size_t cell, std::size_t g, std::string_view what = "material value");

}  // namespace ror
