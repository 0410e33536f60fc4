// Module functions that build physics models spanning every sub-space of
// a FiniteElementSpace: one sub-model per sub-space, in its order.
#include <memory>

#include "models/kinds/truss/truss.hpp"
#include "models/model.hpp"
#include "py/bind.hpp"

namespace ror::py {
namespace {

constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

PyResult<New<Model>> built(Result<Model> r) {
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

PyResult<New<Model>> truss_impl(Shared<FiniteElementSpace> fespace) {
  return built(Model::spanning(*fespace, [](const SubFiniteElementSpaceHandle& s) -> Result<SubModel> {
    return SubModel(std::make_unique<Truss>(ROR_TRY(Truss::create(s))));
  }));
}

FunctionRecord kTruss(12, def<"truss(fespace)\n--\n\n"
                              "`model.truss(fespace)` — truss / bar (axial-force) model spanning\n"
                              "**every** subspace of `fespace` (SEG2 elements). DOFs are the vector\n"
                              "displacement `u_x, u_y(, u_z)`; the orientation is taken from the node\n"
                              "coordinates. Material (`E`, `A`) is supplied at assembly time.",
                              &truss_impl, kArgs>());

}  // namespace
}  // namespace ror::py
