// Checks that keep a material value that is not finite or out of its
// range, or an element matrix it poisoned, from reaching a kernel or a
// factorisation, where it would only show as a wrong or singular matrix.
// They name the place the bad value entered: the sub-model, the
// component, the cell and the Gauss point.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "containers/element_field.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror {

class Domain;

// The values one material component admits: an interval whose edges may
// be open, and the sentence a refusal gives for it (what the range means).
// The default admits every finite number.
struct MaterialBound {
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
  bool lo_open = false, hi_open = false;
  std::string_view why;

  constexpr bool admits(double v) const {
    return (lo_open ? v > lo : v >= lo) && (hi_open ? v < hi : v <= hi);
  }
  // v ≥ lo, v > lo, and lo (<|≤) v (<|≤) hi.
  static constexpr MaterialBound at_least(double lo, std::string_view why) {
    return {lo, std::numeric_limits<double>::infinity(), false, false, why};
  }
  static constexpr MaterialBound above(double lo, std::string_view why) {
    return {lo, std::numeric_limits<double>::infinity(), true, false, why};
  }
  static constexpr MaterialBound between(double lo, bool lo_open, double hi, bool hi_open, std::string_view why) {
    return {lo, hi, lo_open, hi_open, why};
  }
};

// The bounds several kinds state.
namespace bounds {
inline constexpr MaterialBound kYoungModulus = MaterialBound::above(0.0, "the Young modulus must be > 0");
inline constexpr MaterialBound kShearModulus = MaterialBound::above(0.0, "the shear modulus must be > 0");
inline constexpr MaterialBound kDensity =
    MaterialBound::at_least(0.0, "the density must be ≥ 0 (a negative one makes the mass matrix negative)");
inline constexpr MaterialBound kSection =
    MaterialBound::above(0.0, "a section constant (area, inertia, thickness) must be > 0");
inline constexpr MaterialBound kCoefficient =
    MaterialBound::at_least(0.0, "a conductivity, diffusivity or transfer coefficient must be ≥ 0 (0 switches its "
                                 "term off; a body with no conduction anywhere gives a singular matrix)");
inline constexpr MaterialBound kCapacity =
    MaterialBound::at_least(0.0, "a density, specific heat or storage coefficient must be ≥ 0 (a negative one makes "
                                 "the capacity matrix negative)");
}  // namespace bounds

// The one check of the material data an operation reads, run by every
// operation that reads it (the assembly of each matrix kind, the
// integration of a behaviour, the internal and external forces) before
// any kernel sees the zone. Refuses the first value of the components
// `names` (those the zone carries; the others are skipped), in cell,
// Gauss point, component order, that is not finite or lies outside
// domain.material_bound(name):
//   "{who}: material value '{}' is {} at cell {}, Gauss point {} — material
//   and section data must be finite numbers", or "… — {why}".
// `who` names the sub-model as a model's display lists it
// (sub_model_who).
Status check_material_data(const Domain& domain, const SubElementField& zone, std::span<const std::string> names,
                           std::string_view who);
// The same check with the bounds given by `bound` (an operation that reads
// material data without a sub-model: beam_deformation).
Status check_material_values(const SubElementField& zone, std::span<const std::string> names,
                             FunctionRef<MaterialBound(std::string_view)> bound, std::string_view who);

// "{label} sub-model #abc123": a sub-model as a model's display lists it,
// with its kind (a model may hold several sub-models of one kind).
std::string sub_model_who(std::string_view label, const void* identity);

// A kernel's refusal (a law's own judgement of its parameters, a missing
// component) named with the sub-model that made it: "{label}: text" becomes
// "{who}: text", any other text is headed "{who}: "; a text that already
// names the sub-model and errors of other kinds (an interruption) pass
// unchanged.
Error naming_sub_model(Error e, std::string_view label, std::string_view who);
template <class T>
Result<T> naming_sub_model(Result<T> r, std::string_view label, std::string_view who) {
  if (r.ok()) return r;
  return naming_sub_model(std::move(r).error(), label, who);
}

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

// Refuses a state value the material check cannot see (radiation's
// surface temperature) that is finite but outside `bound`, naming the
// place: "{who}: {what} '{name}' is {v} at cell {cell}, Gauss point {g} —
// {why}". NaN and infinities pass: the finiteness checks name them.
Status check_value_in_bound(double v, const MaterialBound& bound, std::string_view who, std::string_view what,
                            std::string_view name, std::size_t cell, std::size_t g);

}  // namespace ror
