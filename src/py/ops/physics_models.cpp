// Module functions that build physics models spanning every sub-space of
// a FiniteElementSpace: one sub-model per sub-space, in its order.
#include <memory>

#include "models/kinds/elasticity/elasticity.hpp"
#include "models/kinds/heat_conduction/heat_conduction.hpp"
#include "models/kinds/truss/truss.hpp"
#include "models/model.hpp"
#include "py/bind.hpp"
#include "py/model_options.hpp"

namespace ror::py {
namespace {

constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

PyResult<New<Model>> built(Result<Model> r) {
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

PyResult<New<Model>> heat_conduction_impl(Shared<FiniteElementSpace> fespace,
                                          std::optional<SymmetryArg> symmetry) {
  const MaterialSymmetry s = symmetry ? symmetry->value : MaterialSymmetry::Isotropic;
  return built(Model::spanning(*fespace, [&](const SubFiniteElementSpaceHandle& sub) -> Result<SubModel> {
    return SubModel(std::make_unique<HeatConduction>(ROR_TRY(HeatConduction::with_symmetry(sub, s))));
  }));
}

FunctionRecord kHeatConduction(
    7, def<"heat_conduction(fespace, symmetry=None)\n--\n\n"
           "Linear heat conduction spanning **every** subspace of `fespace`: one\n"
           "temperature `T` per node, conjugate row `q`. `symmetry` is \"isotropic\"\n"
           "(default; material `k`), \"orthotropic\" (`k_1`, `k_2`, `k_3` and the axes\n"
           "`V1X`...) or \"anisotropic\" (`k_11` ... `k_33` and the axes). The capacity\n"
           "matrix reads `rho` and `cp`.",
           &heat_conduction_impl, kArgs>());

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

PyResult<New<Model>> elasticity_impl(Shared<FiniteElementSpace> fespace, KinematicsArg kinematics,
                                     std::optional<SymmetryArg> symmetry) {
  const MaterialSymmetry s = symmetry ? symmetry->value : MaterialSymmetry::Isotropic;
  const Kinematics k = kinematics.value;
  return built(Model::spanning(*fespace, [&](const SubFiniteElementSpaceHandle& sub) -> Result<SubModel> {
    return SubModel(std::make_unique<Elasticity>(ROR_TRY(Elasticity::create(sub, k, s))));
  }));
}

FunctionRecord kElasticity(
    13, def<"elasticity(fespace, kinematics, symmetry=None)\n--\n\n"
            "Linear elasticity spanning **every** subspace of `fespace`: displacements\n"
            "`u_x`, `u_y` (, `u_z`) per node, loads `f_x`, `f_y` (, `f_z`), stresses\n"
            "sigma = D eps at the Gauss points. `kinematics` is \"plane_stress\",\n"
            "\"plane_strain\", \"axisymmetric\" (on an axisymmetric Coords) or\n"
            "\"full_3d\" (also \"solid\"). `symmetry` is \"isotropic\" (default;\n"
            "material `E`, `nu`), \"orthotropic\" (`E_1` ... `G_23` and the axes\n"
            "`V1X`...) or \"anisotropic\" (`C_11` ... `C_66` and the axes). The mass\n"
            "matrix reads `rho`.",
            &elasticity_impl, kArgs>());

}  // namespace
}  // namespace ror::py
