// Behaviour integration from Python: the module function and the Model
// method share one body.
#include "containers/element_field.hpp"
#include "models/model.hpp"
#include "ops/model/behavior.hpp"
#include "py/bind.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Advances the material state of a model over one step and returns it as a new ElementField. One
// body serves the module function and the Model method, and it keeps nothing between calls: the
// caller carries the history by passing each result back as `prev`.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

// `deformation` comes before `materials` here, the reverse of `tangent`. Both are
// Shared<ElementField>, so a swap would compile unnoticed.
PyResult<New<ElementField>> integrate_impl(Shared<Model> model, Shared<ElementField> deformation,
                                           Shared<ElementField> materials, std::optional<Shared<ElementField>> prev,
                                           std::optional<double> dt) {
  // The core takes `prev` as a pointer placed before the materials, with null for the zero initial
  // state.
  Result<ElementField> r =
      integrate_behavior(*model, *deformation, prev ? &**prev : nullptr, *materials, dt);
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

// Example of the differing orders in plane 2-D: the second stress is sigma_yy, but the second
// strain is eps_xy.
#define ROR_INTEGRATE_DOC                                                                 \
  "The material state at the end of a step of every sub-model with a law\n"              \
  "(stresses, fluxes, section forces and internal variables), one zone per\n"             \
  "such sub-model in model order. `deformation` holds each one's behaviour\n"             \
  "input on its subspace (see `deformation`, `gradient`), `materials` its\n"              \
  "material zone, `prev` the state of the previous step (None: the zero\n"                \
  "initial state) and `dt` the time increment (needed by rate-dependent\n"                \
  "laws only). Feed the result back as `prev` of the next step.\n\n"                  \
  "A solid's stresses come as sigma_xx, sigma_yy, sigma_xy in plane 2-D\n"              \
  "(sigma_zz before sigma_xy on an axisymmetric subspace; the plastic and\n"            \
  "creep laws give a plane state's sigma_zz last of all) and sigma_xx,\n"               \
  "sigma_yy, sigma_zz, sigma_yz, sigma_xz, sigma_xy in 3-D: not the order\n"            \
  "of the strains of `deformation` (eps_xx, eps_xy, eps_yy; eps_xx, eps_xy,\n"          \
  "eps_xz, eps_yy, eps_yz, eps_zz). Take components by name, never by\n"                \
  "position."

FunctionRecord kIntegrate(
    131, def<"integrate_behavior(model, deformation, materials, prev=None, dt=None)\n--\n\n" ROR_INTEGRATE_DOC,
             &integrate_impl, kArgs>());

// `$self` takes the place of `model`; the other parameters keep their order and defaults.
MethodRecord kModelMethods("Model", {def<"integrate_behavior($self, deformation, materials, prev=None, dt=None)\n--\n\n"
                                          ROR_INTEGRATE_DOC,
                                          &integrate_impl>()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
