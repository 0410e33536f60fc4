// Module functions that build physics models spanning every sub-space of
// a FiniteElementSpace: one sub-model per sub-space, in its order (an
// interface transfer: one per facing pair of sub-spaces).
#include <memory>

#include <string>
#include <tuple>
#include <vector>

#include "models/kinds/boundary_transfer/boundary_transfer.hpp"
#include "models/kinds/bernoulli/bernoulli.hpp"
#include "models/kinds/elasticity/elasticity.hpp"
#include "models/kinds/fick/fick.hpp"
#include "models/kinds/flux/flux.hpp"
#include "models/kinds/heat_conduction/heat_conduction.hpp"
#include "models/kinds/interface_transfer/interface_transfer.hpp"
#include "models/kinds/radiation/radiation.hpp"
#include "models/kinds/timoshenko/timoshenko.hpp"
#include "models/kinds/truss/truss.hpp"
#include "models/model.hpp"
#include "py/bind.hpp"
#include "py/model_options.hpp"
#include "py/ops/structural_limits.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Converts Python arguments into model options and builds physics models from them. Most
// constructors hand Model::spanning a lambda that makes one concrete kind for the sub-space it is
// given, while the interface transfer and the flux delegate the whole construction to their own
// kind. Radiation, both transfers and the flux also take a target model, which must therefore be
// built first, since they act on unknowns or rows it assembles. Failures travel as Result values
// up to built, which makes the return value for Python. This constant keeps the argument style the
// same for all the definitions below.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

PyResult<New<Model>> heat_conduction_impl(Shared<FiniteElementSpace> fespace,
                                          std::optional<SymmetryArg> symmetry) {
  // The fallback must agree with the default named in the docstring. The choice is made once,
  // before the lambda, so all the sub-models of one call share the same symmetry and read the same
  // set of material names.
  const MaterialSymmetry s = symmetry ? symmetry->value : MaterialSymmetry::Isotropic;
  return built(Model::spanning(*fespace, [&](const SubFiniteElementSpaceHandle& sub) -> Result<SubModel> {
    // The factory can fail, so ROR_TRY unwraps its value before make_unique moves it to the heap;
    // a failure leaves the lambda as its Result. That is why the lambda spells out its return
    // type: the error and the SubModel must both convert to Result<SubModel>. The SubModel then
    // owns the object through the unique_ptr.
    return SubModel(std::make_unique<HeatConduction>(ROR_TRY(HeatConduction::with_symmetry(sub, s))));
  }));
}

// The sign of the state is easy to get wrong in post-processing. With k = 2 and T falling from 100
// to 0 over a length of 0.5, grad T is -200 and flux_x is -400, while the physical heat flux is
// +400 towards the cold end.
FunctionRecord kHeatConduction(
    7, def<"heat_conduction(fespace, symmetry=None)\n--\n\n"
           "Linear heat conduction spanning **every** subspace of `fespace`: one\n"
           "temperature `T` per node, conjugate row `q`. `symmetry` is \"isotropic\"\n"
           "(default; material `k`), \"orthotropic\" (`k_1`, `k_2`, `k_3` and the axes\n"
           "`V1X`...) or \"anisotropic\" (`k_11` ... `k_33` and the axes). The capacity\n"
           "matrix reads `rho` and `cp`. The state of `integrate_behavior`,\n"
           "`flux_x`, `flux_y`(, `flux_z`), is +k grad T: the opposite of the heat\n"
           "flux density of Fourier's law (-k grad T); heat flows along -flux.\n"
           "`k` (and the principal values, or the diagonal of an anisotropic\n"
           "tensor) must be >= 0 at every Gauss point, and `rho`, `cp` too where the\n"
           "capacity matrix reads them: a negative or non-finite value is refused\n"
           "naming the sub-model, the component, the cell and the point; k = 0\n"
           "switches conduction off there (a body with k = 0 everywhere has a\n"
           "singular matrix).",
           &heat_conduction_impl, kArgs>());

// The species name becomes part of the unknown, dual and material names, which lets several
// diffusion models live side by side without sharing a row. For species "Cl" the unknown is c_Cl,
// its row j_Cl and the isotropic coefficient D_Cl, whereas poro carries no suffix and is shared.
PyResult<New<Model>> fick_impl(Shared<FiniteElementSpace> fespace, std::string species,
                               std::optional<SymmetryArg> symmetry) {
  const MaterialSymmetry s = symmetry ? symmetry->value : MaterialSymmetry::Isotropic;
  return built(Model::spanning(*fespace, [&](const SubFiniteElementSpaceHandle& sub) -> Result<SubModel> {
    // The species is passed on from the captured string and not moved, because the lambda runs
    // once per sub-space: a move could leave the second sub-model with an emptied name. The
    // captures are references to locals of this call, so the lambda must not be kept beyond it.
    return SubModel(std::make_unique<Fick>(ROR_TRY(Fick::with_symmetry(sub, s, species))));
  }));
}

FunctionRecord kFick(
    8, def<"fick(fespace, species, symmetry=None)\n--\n\n"
           "Linear diffusion of the species `species` spanning **every** subspace of\n"
           "`fespace`: concentration `c_<species>` per node, conjugate row\n"
           "`j_<species>`, flux `j_<species>_x`... at the Gauss points (the sign of\n"
           "D grad c; the diffusive flux density is its opposite; D >= 0 at every\n"
           "Gauss point, 0 switching diffusion off). `symmetry` is \"isotropic\"\n"
           "(default; material `D_<species>`),\n"
           "\"orthotropic\" (`D_1_<species>` ... and the axes `V1X`...) or\n"
           "\"anisotropic\" (`D_11_<species>` ... and the axes). The storage matrix\n"
           "reads `poro` (>= 0). Axes and `poro` keep bare names: several species share\n"
           "them in one medium. The species name is used as given and must not be\n"
           "empty.",
           &fick_impl, kArgs>());

PyResult<New<Model>> radiation_impl(Shared<FiniteElementSpace> fespace, Shared<Model> target) {
  // Binds the target once for the lambda. The reference stays valid because the shared handle is a
  // parameter and lives until the call returns.
  const Model& t = *target;
  return built(Model::spanning(*fespace, [&](const SubFiniteElementSpaceHandle& sub) -> Result<SubModel> {
    return SubModel(std::make_unique<Radiation>(ROR_TRY(Radiation::create(sub, t))));
  }));
}

// The stiffness is the slope of the T^4 law taken at T_inf, so it stays constant, while the
// tangent takes the slope at the current T. With emis = 1 and T_inf = 300 the film coefficient is
// 4 * 5.670374419e-8 * 300^3, about 6.12; at T = 600 the tangent's is eight times that, about 49.
// A single linear solve is therefore good only near T_inf, and larger differences need Newton
// iterations with the tangent.
FunctionRecord kRadiation(
    9, def<"radiation(fespace, target)\n--\n\n"
           "Radiation to a far field from every subspace of the boundary space\n"
           "`fespace`: q = sigma emis (T^4 - T_inf^4) on the `T`/`q` unknowns of\n"
           "`target`, which must assemble them. Material `emis`, `T_inf` and\n"
           "optionally `sigma` (default 5.670374419e-8: T is absolute). Its\n"
           "stiffness is the film matrix 4 sigma emis T_inf^3 int N_i N_j; its\n"
           "state `flux` (integrate_behavior on `T` at the Gauss points) gives the\n"
           "exact residual through internal_forces, and `tangent` the consistent\n"
           "4 sigma emis T^3 int N_i N_j for Newton iterations. Checked at every\n"
           "Gauss point: 0 <= emis <= 1, and T_inf and the surface temperature T\n"
           "(absolute, kelvin) > 0. The fields it reads must lie on `fespace`\n"
           "itself: a field computed on another FiniteElementSpace of the same\n"
           "boundary mesh is refused.",
           &radiation_impl, kArgs>());

// Turns the Python tuples into VariablePair values, primal first and dual second, keeping their
// order. [("T", "q")] gives one pair with T as primal and q as dual. Nothing is checked here: an
// empty list gives an empty vector and a repeated pair stays repeated, so refusing either is up to
// the kind that receives the pairs.
std::vector<VariablePair> pairs_of(const std::vector<std::tuple<std::string, std::string>>& components) {
  std::vector<VariablePair> v;
  for (const auto& [p, d] : components) v.emplace_back(p, d);
  return v;
}

PyResult<New<Model>> interface_transfer_impl(Shared<FiniteElementSpace> side_a, Shared<FiniteElementSpace> side_b,
                                             Shared<Model> target,
                                             std::vector<std::tuple<std::string, std::string>> components,
                                             Omit<NonNegative> tol) {
  // Model::spanning walks a single space, while this model needs two walked in step, so
  // pair_spaces builds the whole model. The fallback 1e-9 must match the docstring, whose
  // signature line shows only "tol=...". The test asks whether a tolerance was given, not whether
  // it is nonzero, so an explicit 0 is kept and demands exactly matching nodes.
  return built(InterfaceTransfer::pair_spaces(*side_a, *side_b, *target, pairs_of(components), tol ? tol->value : 1e-9));
}

// With h = 10, c_a = 80 and c_b = 60 the exchange is 10 * (80 - 60) = 200 from side a to side b.
// Swapping the sides flips the sign of the jump and also moves the space on which the material
// must be given, since h is read from side_a for both.
FunctionRecord kInterfaceTransfer(
    10, def<"interface_transfer(side_a, side_b, target, components, tol=...)\n--\n\n"
            "Exchange across an interface between two bodies that do not share their\n"
            "nodes: j.n = h (c_a - c_b) for every (primal, dual) pair of\n"
            "`components` (e.g. [(\"T\", \"q\")]), which `target` must assemble, all of\n"
            "one physics. Subspace j of `side_a` faces subspace j of `side_b`: same\n"
            "element type, cell count and quadrature, cell i facing cell i and\n"
            "local node k within `tol` (default 1e-9, a finite number ≥ 0) of local\n"
            "node k; a cell facing itself (the same nodes on both sides, whose\n"
            "exchange cancels) is refused. Material\n"
            "`h_<primal>` on `side_a`, read by cell for both sides. Adds the two\n"
            "side blocks h int N N and the coupling -h int N_a N_b to the stiffness,\n"
            "and h times the jump to the internal forces; the field may jump by q/h.",
            &interface_transfer_impl, kArgs>());

PyResult<New<Model>> boundary_transfer_impl(Shared<FiniteElementSpace> fespace, Shared<Model> target,
                                            std::vector<std::tuple<std::string, std::string>> components) {
  const Model& t = *target;
  // The pairs are converted once, outside the lambda, and each sub-model is created from the same
  // constant list, so no sub-space can end up with a different set of exchanged unknowns.
  const std::vector<VariablePair> pairs = pairs_of(components);
  return built(Model::spanning(*fespace, [&](const SubFiniteElementSpaceHandle& sub) -> Result<SubModel> {
    return SubModel(std::make_unique<BoundaryTransfer>(ROR_TRY(BoundaryTransfer::create(sub, t, pairs))));
  }));
}

// The exchange h (u - a_ext) is split over two sides of the system. With h = 10, u = 80 and a_ext
// = 20, the internal part is 800 and the external part 200, a net outflow of 600 per unit area.
// Leaving out the external part amounts to an ambient at 0.
FunctionRecord kBoundaryTransfer(
    11, def<"boundary_transfer(fespace, target, components)\n--\n\n"
            "A film (Robin) exchange with an ambient on every subspace of the\n"
            "boundary space `fespace`, for each (primal, dual) pair of `components`\n"
            "that `target` assembles (one physics): h int N_i N_j on the stiffness,\n"
            "h u on the internal forces and h a_ext int N_i on the external forces.\n"
            "Material `h_<primal>` for every pair, then `a_ext_<primal>`. With\n"
            "[(\"T\", \"q\")] it is Newton's law of cooling; with the displacements an\n"
            "elastic foundation. A pair listed twice is refused. The ambient term\n"
            "is given data: solve with `external_forces(model, materials)` as the\n"
            "right-hand side (a load built by hand leaves it out).",
            &boundary_transfer_impl, kArgs>());

PyResult<New<Model>> flux_impl(Shared<FiniteElementSpace> fespace, Shared<Model> target, std::string dual) {
  // Takes a single dual name, so a traction with two components needs two flux models, one for f_x
  // and one for f_y.
  return built(Flux::build(*fespace, *target, dual));
}

// On a two-node straight edge of length 2, a uniform density of 5 gives each node 5 * 2 / 2 = 5.
// The midspan ratios quoted for a beam follow 1 - 0.8/n^2 for n cells: 0.80 at 2, 0.95 at 4 and
// 0.9875 at 8, so halving the cells divides the error by four.
FunctionRecord kFlux(
    128, def<"flux(fespace, target, dual)\n--\n\n"
             "A distributed load: the consistent nodal forces int phi N dGamma of a\n"
             "given density, added to the dual row `dual` of the model `target`\n"
             "(\"q\" for a heat source, \"f_x\" for a traction); `target` gives the\n"
             "load its physics and must hold a sub-model that assembles that row\n"
             "(every node of `fespace` must be one of its nodes). Material:\n"
             "`phi_<dual>`, the density, uniform or varying by Gauss point as the\n"
             "field supplied. Its derivative with respect to the solution is zero:\n"
             "it adds to no matrix, only to the right-hand side that\n"
             "`external_forces(model, materials)` returns. On a beam (a LAGRANGE1\n"
             "space of its nodes) the load goes to the translations only, without\n"
             "the end moments of a beam's consistent load: a uniform load on a\n"
             "simply supported beam deflects 0.80, 0.95, 0.9875 of the exact\n"
             "midspan value on 2, 4, 8 cells; give the end moments as nodal loads\n"
             "for the exact answer.",
             &flux_impl, kArgs>());

// No option and no target is needed, so the lambda captures nothing. A bar resists only along its
// axis: in a linear model, a node joined only by collinear bars has no sideways stiffness and must
// be held by a support or another member.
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
  // Only the symmetry has a fallback. The kinematics is a required argument, so the caller has to
  // state the plane or solid assumption. Both are unwrapped before the lambda, so the whole model
  // is built with one pair of choices.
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

// The 21.6 % figure is the pinned column: one cubic element gives 12 E I/L^2 against the exact
// pi^2 E I/L^2, a ratio of 1.216. The text ends by joining the shared limits macro as an adjacent
// literal, so the macro must expand to a string literal.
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
            "so one element per member is enough for the stiffness; a buckling load\n"
            "from the geometric stiffness needs two per member (within 1 %; one\n"
            "overestimates it by up to 21.6 %). Lagrange subspaces are refused\n"
            "(a linear deflection has zero curvature). For stocky members prefer\n"
            "`timoshenko` to approaching this model with a huge shear area, which\n"
            "locks in floating point. Section forces: `M` (1-D); `N`, `M` (2-D);\n"
            "`N`, `M_y`, `M_z`, `T` (3-D), from `beam_deformation` and\n"
            "`integrate_behavior`." ROR_STRUCTURAL_LIMITS_DOC,
            &bernoulli_impl, kArgs>());

PyResult<New<Model>> timoshenko_impl(Shared<FiniteElementSpace> fespace) {
  return built(Model::spanning(*fespace, [](const SubFiniteElementSpaceHandle& s) -> Result<SubModel> {
    return SubModel(std::make_unique<Timoshenko>(ROR_TRY(Timoshenko::create(s))));
  }));
}

// Φ weighs bending against shear over one cell, so refining the mesh raises it: halving L
// multiplies it by four. For a square section of side 0.1 with nu = 0.3 and A_s = 5/6 of the area,
// Φ is 0.0312 at L = 1 and 3.12 at L = 0.1. The state holds these parameters after the section
// forces, so code that reads it by position must allow for them.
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
            "`phi_z`)." ROR_STRUCTURAL_LIMITS_DOC,
            &timoshenko_impl, kArgs>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
