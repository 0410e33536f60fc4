// Module functions that build nonlinear solid models spanning every
// sub-space of a FiniteElementSpace, one per material law: the same
// conversion, the same loop over the sub-spaces, one sub-model kind and
// one law value each.
#include <memory>

#include "models/kinds/damage/damage.hpp"
#include "models/kinds/plasticity/plasticity.hpp"
#include "models/model.hpp"
#include "py/bind.hpp"
#include "py/model_options.hpp"

namespace ror::py {
namespace {

constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

// One sub-model of kind `Kind` with the law `Law` per sub-space.
template <class Kind, auto Law>
PyResult<New<Model>> law_model_impl(Shared<FiniteElementSpace> fespace, KinematicsArg kinematics) {
  const Kinematics k = kinematics.value;
  Result<Model> m = Model::spanning(*fespace, [&](const SubFiniteElementSpaceHandle& sub) -> Result<SubModel> {
    return SubModel(std::make_unique<Kind>(ROR_TRY(Kind::create(sub, k, Law))));
  });
  if (!m.ok()) return m.error();
  return make_new(std::move(m).value());
}

#define ROR_KINEMATICS_DOC                                                              \
  "`kinematics` is \"plane_stress\", \"plane_strain\", \"axisymmetric\" (2-D) or\n"     \
  "\"solid\" (3-D, also \"full_3d\"). The unknowns are those of elasticity\n"          \
  "(`u_x`, `u_y` (, `u_z`), loads `f_x` ...); the material is an ElementField\n"       \
  "supplied at assembly and behaviour integration time.\n"

#define ROR_PLASTIC_STATE_DOC                                                           \
  "The state at each Gauss point holds the stresses, the plastic strain\n"             \
  "`eps_p_xx` ... `eps_p_xy`, the cumulated plastic strain `p`, the strain it was\n"    \
  "integrated at (`eps_xx` ... `eps_xy`) and, in 2-D plane kinematics,\n"              \
  "`sigma_zz`; pass it as `prev` to the next step. `tangent` assembles the\n"          \
  "consistent tangent of the step; `stiffness` is the elastic one.\n"

FunctionRecord kPerfect(
    14, def<"plasticity_perfect(fespace, kinematics)\n--\n\n"
            "Perfect (non-hardening) von Mises elastoplasticity spanning **every**\n"
            "subspace of `fespace`: yield when the equivalent stress reaches\n"
            "`sigma_y`, radial return at every Gauss point. Material: `E`, `nu`,\n"
            "`sigma_y`.\n" ROR_KINEMATICS_DOC ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::Perfect>, kArgs>());

FunctionRecord kIsotropic(
    15, def<"plasticity_isotropic(fespace, kinematics)\n--\n\n"
            "Von Mises elastoplasticity with linear isotropic hardening\n"
            "sigma_y(p) = sigma_y + H*p spanning **every** subspace of `fespace`;\n"
            "H = 0 gives `plasticity_perfect` back exactly. Material: `E`, `nu`,\n"
            "`sigma_y`, `H`.\n" ROR_KINEMATICS_DOC ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::Isotropic>, kArgs>());

#define ROR_DAMAGE_STATE_DOC                                                            \
  "The state at each Gauss point holds the stresses, the scalar `damage` and\n"        \
  "the history variables named below; pass it as `prev` to the next step.\n"          \
  "The stiffness is that of the undamaged material; `tangent` assembles the\n"        \
  "secant stiffness (1 - damage) times the elastic matrix.\n"

FunctionRecord kMazars(
    26, def<"mazars(fespace, kinematics)\n--\n\n"
            "Mazars isotropic damage of concrete spanning **every** subspace of\n"
            "`fespace`: one scalar damage driven by the positive principal strains,\n"
            "blending a tension and a compression branch. Material: `E`, `nu`,\n"
            "`eps_d0`, `A_t`, `B_t`, `A_c`, `B_c`. History: `kappa`.\n" ROR_KINEMATICS_DOC ROR_DAMAGE_STATE_DOC,
            &law_model_impl<Damage, DamageLaw::Mazars>, kArgs>());

FunctionRecord kDamageTc(
    23, def<"damage_tc(fespace, kinematics)\n--\n\n"
            "Tension-compression damage spanning **every** subspace of `fespace`: two\n"
            "damages, sigma = (1 - d+) sigma+ + (1 - d-) sigma-, acting on the positive\n"
            "and negative parts of the effective stress, so the compressive stiffness\n"
            "returns when a crack closes (unlike Mazars). Damage starts at `f_t` in\n"
            "uniaxial tension and at `f_c` in uniaxial compression. Material: `E`,\n"
            "`nu`, `f_t`, `f_c`, `A_t`, `A_c`. History: `r_plus`, `r_minus`, `d_plus`,\n"
            "`d_minus`.\n" ROR_KINEMATICS_DOC ROR_DAMAGE_STATE_DOC,
            &law_model_impl<Damage, DamageLaw::DamageTc>, kArgs>());

FunctionRecord kSicSic(
    24, def<"damage_sic_sic(fespace, kinematics)\n--\n\n"
            "Orthotropic damage of a woven SiC/SiC composite spanning **every**\n"
            "subspace of `fespace`: one damage per weave direction, each saturating\n"
            "at `d_max_i`. Material: `E`, `nu`, `eps_0_i`, `eps_c_i`, `d_max_i`\n"
            "(i = 1, 2, 3) and the axes of orthotropic elasticity `V1X`, `V1Y` (2-D),\n"
            "plus `V1Z`, `V2X`, `V2Y`, `V2Z` (3-D). History: `kappa_1` ... `kappa_3`,\n"
            "`d_1` ... `d_3`.\n" ROR_KINEMATICS_DOC ROR_DAMAGE_STATE_DOC,
            &law_model_impl<Damage, DamageLaw::SicSic>, kArgs>());

}  // namespace
}  // namespace ror::py
