// External forces from Python: the module function and the Model method
// share one body.
#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "models/model.hpp"
#include "ops/model/external_forces.hpp"
#include "py/bind.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Computes the external side of a model's residual as a new NodeField, for a module function and a
// Model method that run the same body. The model and the materials arrive as borrowed objects, and
// the outcome is either the core's error or a fresh field.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

PyResult<New<NodeField>> external_impl(Shared<Model> model, Shared<ElementField> materials) {
  Result<NodeField> r = external_forces(*model, *materials);
  if (!r.ok()) return r.error();
  // The field is moved out of the result, so the new Python object takes it over; an empty field
  // takes this path too and is a success.
  return make_new(std::move(r).value());
}

#define ROR_EXTERNAL_DOC                                                                 \
  "Every sub-model is asked for its terms of the residual on the external\n"             \
  "side, the given data of its weak form (a `flux` load's int phi N, a\n"                \
  "boundary transfer's h a_ext int N), as nodal forces under its dual\n"                 \
  "variables. A physics whose terms all respond to the solution has none, so\n"          \
  "a model made only of those yields an empty field: the honest answer, not\n"           \
  "a failure. Splitting the two sides keeps signs out of the physics: both\n"            \
  "are positive, and the residual is external_forces - internal_forces."

FunctionRecord kExternal(130, def<"external_forces(model, materials)\n--\n\n" ROR_EXTERNAL_DOC, &external_impl,
                                  kArgs>());

// `$self` fills the `model` parameter of external_impl.
MethodRecord kModelMethods("Model",
                           {def<"external_forces($self, materials)\n--\n\n" ROR_EXTERNAL_DOC, &external_impl>()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
