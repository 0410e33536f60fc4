// Module functions that build physics models spanning every sub-space of
// a FiniteElementSpace: one sub-model per sub-space, in its order.
#include <memory>

#include "models/kinds/bernoulli/bernoulli.hpp"
#include "models/kinds/elasticity/elasticity.hpp"
#include "models/kinds/heat_conduction/heat_conduction.hpp"
#include "models/kinds/timoshenko/timoshenko.hpp"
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

PyResult<New<Model>> bernoulli_impl(Shared<FiniteElementSpace> fespace) {
  return built(Model::spanning(*fespace, [](const SubFiniteElementSpaceHandle& s) -> Result<SubModel> {
    return SubModel(std::make_unique<Bernoulli>(ROR_TRY(Bernoulli::create(s))));
  }));
}

FunctionRecord kBernoulli(
    27, def<"bernoulli(fespace)\n--\n\n"
            "The classical Euler-Bernoulli beam spanning **every** subspace of\n"
            "`fespace`: plane sections stay normal to the deflected axis, no\n"
            "transverse shear. The configuration follows the dimension of the\n"
            "mesh's Coords:\n"
            "  1-D  pure bending of a line: `w`, `theta` per node (loads `f_w`,\n"
            "       `m_theta`); material `E`, `I` (`A`, `rho` for the mass);\n"
            "  2-D  plane frame: `u_x`, `u_y`, `r_z` (`f_x`, `f_y`, `m_z`);\n"
            "       material `E`, `A`, `I` (`rho` for the mass);\n"
            "  3-D  space frame: `u_x`, `u_y`, `u_z`, `r_x`, `r_y`, `r_z`;\n"
            "       material `E`, `A`, `I_y`, `I_z`, `J`, `G` (`rho`).\n"
            "The deflection is interpolated by cubic Hermite functions: build the\n"
            "space with `FiniteElementSpace(mesh, interpolation=\"HERMITE3\")`.\n"
            "The element is nodally exact for members without distributed load,\n"
            "so one element per member is enough. Lagrange subspaces are refused\n"
            "(a linear deflection has zero curvature). For stocky members prefer\n"
            "`timoshenko` to approaching this model with a huge shear area, which\n"
            "locks in floating point. Section forces: `M` (1-D); `N`, `M` (2-D);\n"
            "`N`, `M_y`, `M_z`, `T` (3-D), from `beam_deformation` and\n"
            "`integrate_behavior`.",
            &bernoulli_impl, kArgs>());

PyResult<New<Model>> timoshenko_impl(Shared<FiniteElementSpace> fespace) {
  return built(Model::spanning(*fespace, [](const SubFiniteElementSpaceHandle& s) -> Result<SubModel> {
    return SubModel(std::make_unique<Timoshenko>(ROR_TRY(Timoshenko::create(s))));
  }));
}

FunctionRecord kTimoshenko(
    29, def<"timoshenko(fespace)\n--\n\n"
            "The shear-deformable Timoshenko beam spanning **every** subspace of\n"
            "`fespace`: a two-node element whose stiffness is the exact closed form\n"
            "of the Timoshenko beam, driven by Φ = 12·E·I/(G·A_s·L²) (Φ = 0 gives\n"
            "the Euler-Bernoulli element). Its interpolation depends on the material,\n"
            "so the space must be built with `interpolation=\"MODEL_EMBEDDED\"`.\n"
            "Unknowns as for `bernoulli` (1-D `w`, `theta`; 2-D `u_x`, `u_y`, `r_z`;\n"
            "3-D six per node). Material: 1-D `E`, `I`, `G`, `A_s`; 2-D `E`, `A`,\n"
            "`I`, `G`, `A_s`; 3-D `E`, `A`, `I_y`, `I_z`, `J`, `G`, `A_sy`, `A_sz`\n"
            "(`rho`, and `A` in 1-D, for the mass). Section forces: `M`, `V`\n"
            "(1-D); `N`, `M`, `V` (2-D); `N`, `M_y`, `M_z`, `T`, `V_y`, `V_z` (3-D),\n"
            "each followed in the state by the shear parameters `phi` (`phi_y`,\n"
            "`phi_z`).",
            &timoshenko_impl, kArgs>());

}  // namespace
}  // namespace ror::py
