// Internal forces from Python: the module function and the Model method
// share one body.
#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "models/model.hpp"
#include "ops/model/internal_forces.hpp"
#include "py/bind.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Computes a model's internal nodal forces for Python from a state, a solution and a material
// field. Both the module function and the `Model` method point at forces_impl, which calls the
// core operation and turns its Result into either an error or a new Python NodeField. They also
// share one documentation macro, so a change of behaviour is described in one place. This argument
// style is given to the module function; the method leaves def's default in force.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

// The model comes first so that the method form can bind `$self` to it. `state` and `materials`
// have the same type, so exchanging them would still compile; their order has to follow both
// signature strings.
PyResult<New<NodeField>> forces_impl(Shared<Model> model, Shared<ElementField> state, Shared<NodeField> solution,
                                     Shared<ElementField> materials) {
  Result<NodeField> r = internal_forces(*model, *state, *solution, *materials);
  // The check has to precede the next line, which takes the value out of `r`.
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

// A macro rather than a constant, because the compiler joins adjacent string literals and the
// joined text is a template argument of def.
#define ROR_FORCES_DOC                                                                   \
  "The nodal forces the model's sub-models exert for a state, under their\n"             \
  "dual variables (`f_x`, ... for solids and bars, `q` for conduction): the\n"           \
  "integral of B^T sigma from the `state` of `integrate_behavior` for the\n"             \
  "sub-models with a law, the `solution` interpolated at the Gauss points\n"             \
  "for the others, and for constraints the reactions C^T lambda and the\n"               \
  "relation values from the solution's multipliers. For a linear law this\n"            \
  "is the stiffness applied to the solution.\n\n"                                        \
  "`solution` is the whole result of `solve`, multipliers included: the\n"                \
  "constraints' reactions are read from them, so a solution filtered to\n"                \
  "the displacements leaves them out and a residual\n"                                     \
  "`external_forces - internal_forces` never vanishes at the held nodes.\n"               \
  "A shell's directors come from every shell cell of `materials`' zones,\n"               \
  "so the forces of one shell part computed with the whole model's\n"                    \
  "material add up to the whole model's K·u."

FunctionRecord kForces(
    129, def<"internal_forces(model, state, solution, materials)\n--\n\n" ROR_FORCES_DOC, &forces_impl, kArgs>());

MethodRecord kModelMethods("Model", {def<"internal_forces($self, state, solution, materials)\n--\n\n" ROR_FORCES_DOC,
                                          &forces_impl>()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
