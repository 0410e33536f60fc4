// The assembly functions `stiffness`, `mass`, `geometric` and `tangent`
// with their twins `Model.stiffness_matrix`, ... (each pair calls one
// body), and `Matrix.assemble`.
#include "containers/element_field.hpp"
#include "containers/matrix.hpp"
#include "models/model.hpp"
#include "ops/assembly/assemble.hpp"
#include "py/bind.hpp"
#include "py/signals.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Turns a model and its material field into a global matrix and hands it to Python as a new
// object. The four assembly wrappers differ in the MatrixKind they name and the extra inputs they
// pack, while assemble_body does the shared work. Each wrapper is registered twice, as a module
// function and as a Model method, so the two forms give the same result. Matrix.assemble takes
// another path: it rebuilds an existing matrix in place and returns nothing.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

// Works on plain references and keeps none of them: the wrappers' Shared arguments, and any field
// that `inputs` points to, stay alive until this returns.
PyResult<New<Matrix>> assemble_body(const Model& model, const ElementField& materials, MatrixKind kind,
                                    const AssemblyInputs& inputs) {
  Result<Matrix> m = assemble_kind(model, materials, kind, inputs);
  // The error has to leave here, before value() is called: only a successful result has a matrix
  // to move out.
  if (!m.ok()) return m.error();
  return make_new(std::move(m).value());
}

// Stiffness and mass need nothing beyond the materials, so they pass empty inputs.
PyResult<New<Matrix>> stiffness_fn(Shared<Model> model, Shared<ElementField> materials) {
  return assemble_body(*model, *materials, MatrixKind::Stiffness, {});
}

PyResult<New<Matrix>> mass_fn(Shared<Model> model, Shared<ElementField> materials) {
  return assemble_body(*model, *materials, MatrixKind::Mass, {});
}

// `materials` and `stress` have the same C++ type, so swapping them would still compile. Only
// their position, and the wrapping in AssemblyInputs::Stress, tells them apart.
PyResult<New<Matrix>> geometric_fn(Shared<Model> model, Shared<ElementField> materials, Shared<ElementField> stress) {
  return assemble_body(*model, *materials, MatrixKind::Geometric, {AssemblyInputs::Stress{&*stress}});
}

PyResult<New<Matrix>> tangent_fn(Shared<Model> model, Shared<ElementField> materials,
                                 Shared<ElementField> deformation, std::optional<Shared<ElementField>> prev,
                                 std::optional<double> dt) {
  // `prev` is unwrapped twice, first the optional and then the Shared, to reach the field's
  // address. With prev=None the pointer is null, which stands for the rest state, and an absent
  // `dt` is passed on as an empty optional.
  return assemble_body(*model, *materials, MatrixKind::Tangent,
                       {AssemblyInputs::Behavior{&*deformation, prev ? &**prev : nullptr, dt}});
}

// Takes the matrix as Exclusive, where the wrappers above take Shared, because the storage is
// rewritten in place. kPySignals is what lets Ctrl-C interrupt the rebuild.
PyResult<void> matrix_assemble(Exclusive<Matrix> self) { return assemble_matrix(*self, kPySignals); }

// The shared texts are macros because each must join a signature literal at compile time to form
// one template argument of def; a constexpr char array could not be joined that way.
#define ROR_STIFFNESS_DOC                                                                    \
  "The stiffness matrix of `model` (conductivity for thermal models, the\n"                   \
  "constraint blocks of its constraints), assembled over its global degrees\n"               \
  "of freedom. `materials` holds, for every sub-model integrated over a\n"                   \
  "subspace, one zone on that subspace carrying its material components\n"                   \
  "(see `material_field`). The pattern is built on the first assembly of a\n"               \
  "model and reused by later ones.\n\n"                                                     \
  "A \"thick\" shell's directors come from the shell cells of the model\n"               \
  "assembled: a shell part assembled as a model of its own sees only its\n"             \
  "own facets, so where parts meet at a fold between 0° and 40° (both\n"                \
  "excluded) its K·u differs from its share of the whole model's; take\n"               \
  "the forces of a part from `internal_forces` with the whole model's\n"                \
  "material. \"kirchhoff\" shells have no directors and add up exactly."
#define ROR_MASS_DOC                                                                         \
  "The consistent mass matrix of `model` (density `rho`), or its heat\n"                     \
  "capacity matrix (`rho`, `cp`) for thermal models. Constraints add nothing."
#define ROR_GEOMETRIC_DOC                                                                    \
  "The initial-stress (geometric) stiffness of `model` under the stress\n"                   \
  "field `stress`, whose zones carry the Voigt components `sigma_*` (a bar\n"               \
  "or beam: its normal force `N`). Bars, 2-D and 3-D beams and solids have\n"              \
  "one; a 1-D (pure-bending) beam carries no axial force, so its block is\n"               \
  "empty; a shell has none and is refused, naming it: its membrane forces\n"               \
  "do not enter its bending, so plate and shell buckling is not available."
// For a damage law the tangent is the secant stiffness: a damage of 0.25 leaves 0.75·C, with no
// term for the growth of damage.
#define ROR_TANGENT_DOC                                                                      \
  "The tangent of `model` at the state given by `deformation` (and `prev`,\n"                \
  "the state of the previous step; None: the rest state): the consistent\n"                  \
  "tangent of the step for the plastic laws, the secant stiffness\n"                         \
  "(1 - damage)·C for the damage laws. `dt`\n"                                               \
  "is the time increment, needed by rate-dependent laws only. Every physics\n"  \
  "sub-model gives its block: a linear one (heat conduction, diffusion,\n"       \
  "boundary and interface transfer, bars, beams, shells) its stiffness, which\n" \
  "is the derivative of its internal forces, so the tangent of\n"               \
  "`conduction | radiation` holds the rows of every unknown. Constraints give\n" \
  "their relations to `stiffness` only: unite the tangent with the stiffness\n"  \
  "of the constraints and assemble the union to solve with them."

// In each text, the part before the `--` line is the signature Python shows to help(). Its
// parameter names must stay in the order of the C++ parameters.
FunctionRecord kStiffness(123, def<"stiffness(model, materials)\n--\n\n" ROR_STIFFNESS_DOC, &stiffness_fn, kArgs>());
FunctionRecord kMass(124, def<"mass(model, materials)\n--\n\n" ROR_MASS_DOC, &mass_fn, kArgs>());
FunctionRecord kGeometric(126, def<"geometric(model, materials, stress)\n--\n\n" ROR_GEOMETRIC_DOC, &geometric_fn,
                                   kArgs>());
FunctionRecord kTangent(127, def<"tangent(model, materials, deformation, prev=None, dt=None)\n--\n\n" ROR_TANGENT_DOC,
                                 &tangent_fn, kArgs>());

// These reuse the function pointers registered above: `$self` fills the `model` parameter, so a
// changed wrapper signature must be followed in both texts.
MethodRecord kModelAssembly(
    "Model",
    {
        def<"stiffness_matrix($self, materials)\n--\n\n" ROR_STIFFNESS_DOC, &stiffness_fn>(),
        def<"mass_matrix($self, materials)\n--\n\n" ROR_MASS_DOC, &mass_fn>(),
        def<"geometric_matrix($self, materials, stress)\n--\n\n" ROR_GEOMETRIC_DOC, &geometric_fn>(),
        def<"tangent_matrix($self, materials, deformation, prev=None, dt=None)\n--\n\n" ROR_TANGENT_DOC,
            &tangent_fn>(),
    });

// Registered on Matrix rather than Model, and without a module function beside it.
MethodRecord kMatrixAssemble(
    "Matrix", {def<"assemble($self)\n--\n\n"
                   "Rebuild the assembled storage from the blocks the matrix holds (literal\n"
                   "and computed), in place, on a freshly built pattern. A factorisation\n"
                   "kept from the previous values is dropped. Ctrl-C between colour classes\n"
                   "raises KeyboardInterrupt and leaves the matrix as it was. The entries\n"
                   "of a sum are rebuilt block by block, each element's contribution added\n"
                   "in turn, so they may differ in the last bits from the sum the operator\n"
                   "took entry by entry (for `2 * k - k`, a few units of the last place).",
                   &matrix_assemble, kArgs>()});

#undef ROR_STIFFNESS_DOC
#undef ROR_MASS_DOC
#undef ROR_GEOMETRIC_DOC
#undef ROR_TANGENT_DOC

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
