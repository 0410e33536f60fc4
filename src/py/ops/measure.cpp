// The integral of one field component: a NodeField interpolated with the
// field basis of a given finite-element space, or an ElementField from its
// Gauss-point values on its own subspaces.
#include <optional>
#include <string>

#include "ops/measure/integral.hpp"
#include "py/bind.hpp"
#include "py/ops/field_arg.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// `component` and `fespace` are converted (by the signature, in this
// order) before `field` is looked at, so their refusals come first; a given
// space is held for the call even when the field does not use it.
PyResult<double> integral_fn(PyObject* field, std::string component,
                             std::optional<Shared<FiniteElementSpace>> fespace) {
  return visit_field<double, NodeField, ElementField>(
      field, "integral: expected a NodeField (with fespace=...) or an ElementField",
      [&]<class P>(Shared<P> f) -> PyResult<double> {
        if constexpr (std::is_same_v<P, NodeField>) {
          if (!fespace) return type_error("integral: a NodeField needs a FiniteElementSpace (fespace=...)");
          return ops::measure::integral(*f, **fespace, component);
        } else {
          return ops::measure::integral_element(*f, component);
        }
      });
}

FunctionRecord kIntegral(
    108, def<"integral(field, component, fespace=None)\n--\n\n"
             "The integral over its domain of one component of a field, with the\n"
             "finite-element quadrature: a float.\n"
             "\n"
             "For a `NodeField`, `fespace` is required: the node values f_i are\n"
             "interpolated with the field shape functions N_i of each subspace,\n"
             "∫ Σ_i f_i N_i dΩ, summed over the subspaces; every node of the cells\n"
             "must have the component in some zone (the first zone defining both\n"
             "the node and the component gives the value). For an `ElementField`,\n"
             "`fespace` is ignored: Σ_cell Σ_g f · |J| · w over the zones carrying\n"
             "the component, each on its own subspace. On an axisymmetric subspace\n"
             "each point also weighs 2πr, so the integral is taken over the solid of\n"
             "revolution.\n"
             "\n"
             "For a field of nodal values that are already integrated (nodal\n"
             "forces), the resultant is the plain sum instead: `field.sum(component)`.",
             &integral_fn, ArgStyle::Note>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
