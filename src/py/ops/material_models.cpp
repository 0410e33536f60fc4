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
namespace ROR_UNITY_ID {

// Builds nonlinear solid models for Python, with one sub-model per sub-space of a finite-element
// space. The records below differ in name, text and the kind and law given to law_model_impl,
// which holds the common path: read the kinematics, let Model::spanning call a factory for the
// sub-spaces, then return the error or the new model. No material value enters at this stage; the
// docstrings name the components that are read later, at assembly and integration. The
// documentation macros are shared by family, so a law's text has to be put together from the ones
// that hold for it.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

// One sub-model of kind `Kind` with the law `Law` per sub-space.
template <class Kind, auto Law>
PyResult<New<Model>> law_model_impl(Shared<FiniteElementSpace> fespace, KinematicsArg kinematics) {
  // Read once, then captured by the lambda below. `Law` needs no capture, being a template
  // argument: each pair of kind and law gives a separate function whose address def can take.
  // Declaring it `auto` lets one template accept both PlasticLaw and DamageLaw values.
  const Kinematics k = kinematics.value;
  // The return type is written out because the body has two ways to leave: a plain SubModel on
  // success and an error through ROR_TRY. Without it the type would be deduced as SubModel, which
  // has no place for the error.
  Result<Model> m = Model::spanning(*fespace, [&](const SubFiniteElementSpaceHandle& sub) -> Result<SubModel> {
    // The sub-model kind is created first and then moved to the heap, where the SubModel takes
    // over its unique_ptr. A failed create therefore leaves no half-built sub-model behind.
    return SubModel(std::make_unique<Kind>(ROR_TRY(Kind::create(sub, k, Law))));
  });
  // A failure for one sub-space is returned as the failure of the whole call, so Python gets no
  // partial model.
  if (!m.ok()) return m.error();
  return make_new(std::move(m).value());
}

// Shared by the plasticity and damage records, since the kinematics argument is converted by the
// same KinematicsArg for both kinds. It ends with a newline so that the state text can follow
// directly.
#define ROR_KINEMATICS_DOC                                                              \
  "`kinematics` is \"plane_stress\", \"plane_strain\", \"axisymmetric\" (2-D) or\n"     \
  "\"solid\" (3-D, also \"full_3d\"). The unknowns are those of elasticity\n"          \
  "(`u_x`, `u_y` (, `u_z`), loads `f_x` ...); the material is an ElementField\n"       \
  "supplied at assembly and behaviour integration time.\n"

// Belongs to the records built on Plasticity. Internal variables peculiar to one law, such as
// `p_prim` or `porosity`, are named in that law's own text instead.
#define ROR_PLASTIC_STATE_DOC                                                           \
  "The state at each Gauss point holds the stresses, the plastic strain\n"             \
  "`eps_p_xx` ... `eps_p_xy`, the cumulated plastic strain `p`, the strain it was\n"    \
  "integrated at (`eps_xx` ... `eps_xy`) and, in 2-D plane kinematics,\n"              \
  "`sigma_zz`; pass it as `prev` to the next step. `tangent` assembles the\n"          \
  "consistent tangent of the step; `stiffness` is the elastic one.\n"

// The simplest use of the template: no hardening component and no time step, so the rate text is
// left out.
FunctionRecord kPerfect(
    14, def<"plasticity_perfect(fespace, kinematics)\n--\n\n"
            "Perfect (non-hardening) von Mises elastoplasticity spanning **every**\n"
            "subspace of `fespace`: yield when the equivalent stress reaches\n"
            "`sigma_y`, radial return at every Gauss point. Material: `E`, `nu`,\n"
            "`sigma_y`.\n" ROR_KINEMATICS_DOC ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::Perfect>, kArgs>());

// With sigma_y = 250, H = 1000 and p = 0.01 the documented yield stress is 250 + 1000 * 0.01 =
// 260. With H = 0 it stays at 250 for any p, which is the perfect law.
FunctionRecord kIsotropic(
    15, def<"plasticity_isotropic(fespace, kinematics)\n--\n\n"
            "Von Mises elastoplasticity with linear isotropic hardening\n"
            "sigma_y(p) = sigma_y + H*p spanning **every** subspace of `fespace`;\n"
            "H = 0 gives `plasticity_perfect` back exactly. Material: `E`, `nu`,\n"
            "`sigma_y`, `H`.\n" ROR_KINEMATICS_DOC ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::Isotropic>, kArgs>());

// Added to the creep and viscoplastic records, whose laws give dp/dt: a rate has to be multiplied
// by a time step before it yields a strain increment. A new law written as a rate needs this text
// too.
#define ROR_RATE_DOC                                                                    \
  "The law is rate dependent: `integrate_behavior` and `tangent` need the\n"            \
  "time step `dt` and fail without it.\n"

// The apex follows from f = 0 at q = 0: with `friction` = 0.2 and `k` = 10 it lies at I1 = 10 /
// 0.2 = 50, where 0.2 * 50 - 10 = 0. `psi` enters the potential g and not f, so it changes the
// direction of flow and leaves the yield surface where it is.
FunctionRecord kDruckerPrager(
    16, def<"drucker_prager(fespace, kinematics)\n--\n\n"
            "Pressure-sensitive Drucker-Prager plasticity with non-associated flow\n"
            "spanning **every** subspace of `fespace`: yield function\n"
            "f = q + alpha*I1 - k (alpha is the `friction` component, q the von Mises\n"
            "stress, I1 the trace of the stress), plastic potential g = q + psi*I1.\n"
            "psi = alpha recovers associated flow; psi < alpha is usual for soils and\n"
            "rocks. Returns beyond the apex (I1 = k/alpha) collapse onto the tip.\n"
            "Material: `E`, `nu`, `friction`, `k`, `psi`; optional `beta`, `delta`\n"
            "(coefficients of q in f and g), and `H`, `friction_ult`, `beta_ult`,\n"
            "`k_ult`, which move friction, beta and k linearly with p from their\n"
            "initial to their ultimate values (k(p) = k + H*p until `k_ult`).\n"
            "The tangent is the symmetric part of the algorithmic one.\n" ROR_KINEMATICS_DOC ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::DruckerPrager>, kArgs>());

// With J2 = 0 the first two terms of f vanish and b*I1/sigma_c = 1 remains, which gives the apex:
// for `sigma_c` = 30 and `b` = 3 it is I1 = 10. The tangent is symmetrised, so it is not the full
// derivative of the return, and Newton iterations on the global system may converge more slowly
// than with that derivative.
FunctionRecord kOttosen(
    17, def<"ottosen(fespace, kinematics)\n--\n\n"
            "Ottosen's four-parameter criterion for concrete spanning **every**\n"
            "subspace of `fespace`: f = a*J2/sigma_c^2 + lambda(theta)*sqrt(J2)/sigma_c\n"
            "+ b*I1/sigma_c - 1, dependent on the pressure and on the Lode angle theta,\n"
            "so tension and compression differ. A closest-point (backward Euler)\n"
            "return solved by Newton's method, with the yield normal and the\n"
            "Jacobian exact derivatives (dual numbers): the plastic strain increment\n"
            "lies along the normal at the final stress, whatever the step size; the\n"
            "apex (J2 = 0, I1 = sigma_c/b) is the answer where the trial stress lies\n"
            "in its normal cone. The tangent is the symmetric part of the exact\n"
            "derivative of that return. Material: `E`, `nu`, `a`, `b`, `k_1`,\n"
            "`k_2`, `sigma_c`.\n" ROR_KINEMATICS_DOC ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::Ottosen>, kArgs>());

// Creep flows at any nonzero stress, as there is no threshold. For q = 100, `K` = 200 and `n` = 2
// the rate is 0.5^2 = 0.25 per unit of time, so the unit of `K` is tied to the time unit used for
// `dt`.
FunctionRecord kCreepNorton(
    18, def<"creep_norton(fespace, kinematics)\n--\n\n"
            "Norton-Odqvist secondary creep spanning **every** subspace of `fespace`:\n"
            "dp/dt = (q/K)^n with q the von Mises stress, no yield threshold,\n"
            "integrated by backward Euler over the step. Material: `E`, `nu`, `K`,\n"
            "`n`.\n" ROR_RATE_DOC ROR_KINEMATICS_DOC ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::CreepNorton>, kArgs>());

// The primary term stops growing when `p_prim` reaches A_1*sinh(alpha_1*q), which leaves the
// steady term B_s*sinh(beta_s*q). Because `p_prim` is a state variable, dropping `prev` between
// steps would start the primary stage again.
FunctionRecord kCreepBlackburn(
    19, def<"creep_blackburn(fespace, kinematics)\n--\n\n"
            "Blackburn creep spanning **every** subspace of `fespace`: a saturating\n"
            "primary stage plus a steady secondary stage, both with a sinh stress\n"
            "dependence, dp/dt = B_s*sinh(beta_s*q) + r_1*(A_1*sinh(alpha_1*q) - p_prim).\n"
            "The primary strain is the internal variable `p_prim`. Material: `E`,\n"
            "`nu`, `A_1`, `alpha_1`, `r_1`, `B_s`, `beta_s`.\n" ROR_RATE_DOC ROR_KINEMATICS_DOC
                ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::CreepBlackburn>, kArgs>());

// The accumulated p slows the flow: with q/K = 0.5, `N` = 2 and `M` = 1 the rate is 0.25 / 0.01 =
// 25 at p = 0.01 and 0.25 / 0.1 = 2.5 at p = 0.1. `M` = 0 removes the hardening and leaves
// Norton's form. Component names are case-sensitive here: this law has `N` where creep_norton has
// `n`.
FunctionRecord kCreepLemaitre(
    20, def<"creep_lemaitre(fespace, kinematics)\n--\n\n"
            "Lemaitre primary creep by strain hardening spanning **every** subspace\n"
            "of `fespace`: dp/dt = (q/K)^N * p^(-M), usable under varying load.\n"
            "Material: `E`, `nu`, `K`, `N`, `M`.\n" ROR_RATE_DOC ROR_KINEMATICS_DOC ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::CreepLemaitre>, kArgs>());

// `k` is the initial threshold and `K` divides the overstress, so the two must not be confused.
// With J = 300, R = 20, `k` = 80, `K` = 100 and `n` = 2 the overstress is 200 and the rate 2^2 =
// 4; at J = 100 or below the bracket is zero and nothing flows. The seven internal variables are
// the six components of X and R.
FunctionRecord kChaboche(
    21, def<"viscoplasticity_chaboche(fespace, kinematics)\n--\n\n"
            "Chaboche unified viscoplasticity spanning **every** subspace of\n"
            "`fespace`: Norton flow dp/dt = <(J(sigma - X) - R - k)/K>^n on the\n"
            "overstress, Armstrong-Frederick kinematic hardening of the back stress X\n"
            "(`C_1`, `gamma_1`) and saturating isotropic hardening R (`b`, `Q`).\n"
            "Material: `E`, `nu`, `k`, `K`, `n`, `C_1`, `gamma_1`, `b`, `Q`. Seven\n"
            "internal variables: `X_xx` ... `X_xy`, `R`.\n" ROR_RATE_DOC ROR_KINEMATICS_DOC ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::ViscoplasticChaboche>, kArgs>());

// Damage raises the stress that drives the flow: at D = 0.5 a stress of 100 acts as 100 / (1 -
// 0.5) = 200. The cap `D_c` has to stay below 1, or that division could reach zero. `S` and `s`
// are two separate components, as are `K` and `k`.
FunctionRecord kLemaitreChaboche(
    22, def<"viscoplasticity_lemaitre_chaboche(fespace, kinematics)\n--\n\n"
            "Chaboche viscoplasticity coupled to Lemaitre ductile damage spanning\n"
            "**every** subspace of `fespace`: the flow is driven by the effective\n"
            "stress sigma/(1 - D), and dD/dt = (Y/S)^s * dp/dt, capped at `D_c`.\n"
            "Material: the nine of `viscoplasticity_chaboche`, then `S`, `s`, `D_c`.\n"
            "Internal variables: `X_xx` ... `X_xy`, `R`, `damage`.\n" ROR_RATE_DOC ROR_KINEMATICS_DOC
                ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::ViscoplasticLemaitreChaboche>, kArgs>());

// The limit 1/`q_1` is a porosity: for `q_1` = 1.5 it is about 0.667. As the porosity starts from
// `f_0` and not from zero, the first step without `prev` needs that starting value stated in the
// text.
FunctionRecord kGurson(
    25, def<"gurson(fespace, kinematics)\n--\n\n"
            "Gurson-Tvergaard-Needleman plasticity of a porous metal spanning\n"
            "**every** subspace of `fespace`: the porosity shrinks the von Mises\n"
            "surface and makes it pressure-sensitive; beyond `f_c` the effective\n"
            "porosity accelerates towards 1/`q_1` (coalescence). The porosity is the\n"
            "internal variable `porosity`, starting from `f_0` and growing with the\n"
            "volumetric plastic strain up to `f_f`; nucleation is not modelled.\n"
            "Material: `E`, `nu`, `sigma_y`, `q_1`, `q_2`, `q_3`, `f_0`, `f_c`, `f_f`.\n"
            "A first step without `prev` starts from `porosity` = `f_0`.\n" ROR_KINEMATICS_DOC
                ROR_PLASTIC_STATE_DOC,
            &law_model_impl<Plasticity, PlasticLaw::Gurson>, kArgs>());

// Used by the records built on Damage in place of the plastic text, because here `tangent` is a
// secant: at damage 0.2 it is 0.8 times the elastic matrix. The last sentence of the state rule
// relies on the record naming its history variables.
#define ROR_DAMAGE_STATE_DOC                                                            \
  "The state at each Gauss point holds the stresses, the scalar `damage` and\n"        \
  "the history variables named below; pass it as `prev` to the next step.\n"          \
  "The stiffness is that of the undamaged material; `tangent` assembles the\n"        \
  "secant stiffness (1 - damage) times the elastic matrix.\n"

// `kappa` is the history that has to be carried from step to step through `prev`, so that
// unloading does not undo the damage already reached.
FunctionRecord kMazars(
    26, def<"mazars(fespace, kinematics)\n--\n\n"
            "Mazars isotropic damage of concrete spanning **every** subspace of\n"
            "`fespace`: one scalar damage driven by the positive principal strains,\n"
            "blending a tension and a compression branch. Material: `E`, `nu`,\n"
            "`eps_d0`, `A_t`, `B_t`, `A_c`, `B_c`. History: `kappa`.\n" ROR_KINEMATICS_DOC ROR_DAMAGE_STATE_DOC,
            &law_model_impl<Damage, DamageLaw::Mazars>, kArgs>());

// The split by sign is what restores stiffness on closing: with d+ = 1 and d- = 0 the tensile part
// of the stress is gone while the compressive part is carried in full.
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

// The weave axes come in as material components, so they are supplied with the ElementField and
// not when the model is built. In 2-D `V1X` and `V1Y` are enough; 3-D needs two full vectors.
FunctionRecord kSicSic(
    24, def<"damage_sic_sic(fespace, kinematics)\n--\n\n"
            "Orthotropic damage of a woven SiC/SiC composite spanning **every**\n"
            "subspace of `fespace`: one damage per weave direction, each saturating\n"
            "at `d_max_i`. Material: `E`, `nu`, `eps_0_i`, `eps_c_i`, `d_max_i`\n"
            "(i = 1, 2, 3) and the axes of orthotropic elasticity `V1X`, `V1Y` (2-D),\n"
            "plus `V1Z`, `V2X`, `V2Y`, `V2Z` (3-D). History: `kappa_1` ... `kappa_3`,\n"
            "`d_1` ... `d_3`.\n" ROR_KINEMATICS_DOC ROR_DAMAGE_STATE_DOC,
            &law_model_impl<Damage, DamageLaw::SicSic>, kArgs>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
