// Module functions that bring node fields to the Gauss points of a
// finite-element space: the gradient of every component (also a NodeField
// method), the small-strain tensor of a displacement and the plain
// interpolation (also a NodeField method).
#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "models/kernel/pointwise.hpp"
#include "ops/element_field/beam_deformation.hpp"
#include "ops/element_field/gradient.hpp"
#include "ops/element_field/thermal_strain.hpp"
#include "ops/node_field/deformation.hpp"
#include "py/bind.hpp"
#include "py/ops/mesh_frame.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Makes new Gauss-point fields for Python from a finite-element space and the fields living on it:
// gradients, strains of solids and beams, thermal strains and interpolated values. Each wrapper
// dereferences its shared arguments, calls one numerical routine and passes the outcome to
// `built`, which yields the new field or the error. No state links the calls, but their results
// are meant to combine: interpolated temperatures can feed the thermal strain, whose component
// layout matches that of the deformation so that the two can be subtracted.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

// Given once to MeshOp, which produces both the module function and the NodeField method from it.
// The field therefore has to stay the first parameter, because the method passes its own object
// there.
PyResult<New<ElementField>> gradient_body(Shared<NodeField> field, Shared<FiniteElementSpace> fespace) {
  return built(ops::element_field::gradient(*field, *fespace));
}

// Only the space and the field are passed: the number of components `u` must have follows from the
// space's dimension, and a mismatch is left to the called routine to report.
PyResult<New<ElementField>> deformation_impl(Shared<NodeField> u, Shared<FiniteElementSpace> fespace) {
  return built(deformation(*u, *fespace));
}

// Serves the function and the method alike, with the field as first argument in both.
PyResult<New<ElementField>> interp_impl(Shared<NodeField> field, Shared<FiniteElementSpace> fespace) {
  return built(interp_to_gauss(*field, *fespace));
}

// `temperature` is already a Gauss-point field, not a node field, so node temperatures have to go
// through interp_to_gauss first. `t_ref` has no default and must be given. With alpha = 1e-5, T =
// 120 and t_ref = 20 the normal strains are 1e-5 · 100 = 1e-3 and the shears 0.
PyResult<New<ElementField>> thermal_strain_impl(Shared<ElementField> temperature, Shared<ElementField> materials,
                                                Shared<FiniteElementSpace> fespace, double t_ref) {
  return built(thermal_strain(*temperature, *materials, *fespace, t_ref));
}

// The missing-node rule lowers values without an error: on a two-node cell with weights 0.5 and
// 0.5, node values 10 and absent give 5, not 10.
#define ROR_INTERP_DOC                                                                   \
  "The node field at every Gauss point of `fespace`: one zone per subspace\n"            \
  "carrying the field's component names, each value the sum of the node\n"               \
  "values weighted by the field shape functions. A node the field does not\n"            \
  "hold reads 0.0."

using Gradient = MeshOp<"gradient(field, fespace)\n--\n\n"
                        "The spatial gradient of every component of the node field at the\n"
                        "Gauss points of `fespace`: a new `ElementField` with one zone per\n"
                        "subspace, in order, carrying \"grad_<name>_<axis>\" for every component\n"
                        "of `field` (first-seen order over its zones) and every axis \"x\", \"y\",\n"
                        "\"z\" up to the subspace's dimension, component-major: \"grad_T_x\",\n"
                        "\"grad_T_y\", then \"grad_P_x\", ... Each value is Σ u_i ∂N_i/∂x_a over\n"
                        "the cell's nodes; a node the field does not hold reads 0.0. On an\n"
                        "axisymmetric subspace the two values are ∂/∂r and ∂/∂z (no hoop term).\n"
                        "A subspace without a field basis (MODEL_EMBEDDED) or with a HERMITE3\n"
                        "basis (a value and a slope per node) is refused, as is a cell whose\n"
                        "nodes × components exceed 96 values.",
                        &gradient_body>;

// The limit of 96 values counts nodes times components per cell: 27 nodes with 3 components make
// 81 and are accepted, with 4 they make 108 and are refused.
FunctionRecord kGradient(101, Gradient::function());

// Tensor shears are half the engineering ones: u_x = 0.002·y with u_y = 0 gives eps_xy = 0.001. A
// caller who compares with a stress or a material law in engineering shear has to double it.
FunctionRecord kDeformation(
    102, def<"deformation(u, fespace)\n--\n\n"
             "The small-strain tensor of the displacement `u` at the Gauss points of\n"
             "`fespace`, one zone per subspace. `u` carries exactly one component per\n"
             "axis, taken in order as the displacements along x, y, z. Components:\n"
             "\"eps_xx\" in 1-D; \"eps_xx\", \"eps_xy\", \"eps_yy\" in 2-D; \"eps_xx\",\n"
             "\"eps_xy\", \"eps_xz\", \"eps_yy\", \"eps_yz\", \"eps_zz\" in 3-D; an\n"
             "axisymmetric subspace adds the hoop strain \"eps_zz\" = u_r / r last\n"
             "(at a Gauss point on the axis, r = 0, its limit du_r/dr).\n"
             "Shears are tensor components (half the engineering shear). The\n"
             "stresses of `integrate_behavior` come in another order (sigma_xx,\n"
             "sigma_yy, sigma_zz, sigma_yz, sigma_xz, sigma_xy): take components by\n"
             "name, never by position.",
             &deformation_impl, kArgs>());

// Needs the material, unlike `deformation`, because the interpolation itself depends on the ratio
// of bending to shear stiffness through Φ.
PyResult<New<ElementField>> beam_deformation_impl(Shared<NodeField> field, Shared<FiniteElementSpace> fespace,
                                                  Shared<ElementField> material) {
  return built(ops::element_field::beam_deformation(*field, *fespace, *material));
}

// For E·I = 2, G·A_s = 6 and L = 2, Φ = 12·2 / (6·4) = 1. As L is squared, halving the cells makes
// Φ four times larger, so the strains depend on the mesh as well as on the section.
FunctionRecord kBeamDeformation(
    105, def<"beam_deformation(field, fespace, material)\n--\n\n"
             "The generalised section strains of a beam at the Gauss points of\n"
             "`fespace` (SEG2 subspaces, HERMITE3 or MODEL_EMBEDDED), one zone per\n"
             "subspace. By the dimension of the Coords: 1-D reads \"w\", \"theta\"\n"
             "and gives \"kappa\", \"gamma\"; 2-D reads \"u_x\", \"u_y\", \"r_z\" and\n"
             "gives \"eps\", \"kappa\", \"gamma\"; 3-D reads \"u_x\", \"u_y\", \"u_z\",\n"
             "\"r_x\", \"r_y\", \"r_z\" and gives \"eps\", \"kappa_y\", \"kappa_z\",\n"
             "\"torsion\", \"gamma_y\", \"gamma_z\". The strains are those of the\n"
             "element's own interpolation, which depends on the shear parameter\n"
             "Φ = 12·E·I/(G·A_s·L²): `material` holds one zone per subspace with `E`\n"
             "and the second moment (`I`; `I_z`, `I_y` in 3-D), and optionally `G`\n"
             "with the shear area (`A_s`; `A_sy`, `A_sz`). Without shear data Φ = 0\n"
             "and the shear strains are 0 (the Euler-Bernoulli element).",
             &beam_deformation_impl, kArgs>());

FunctionRecord kInterp(103, def<"interp_to_gauss(field, fespace)\n--\n\n" ROR_INTERP_DOC, &interp_impl, kArgs>());

FunctionRecord kThermalStrain(
    104, def<"thermal_strain(temperature, materials, fespace, t_ref)\n--\n\n"
             "The free-dilation strain alpha (T - t_ref) at the Gauss points of\n"
             "`fespace`, one zone per subspace, in the component layout of\n"
             "`deformation` (eps_xx, eps_xy, eps_yy in plane 2-D, the six in 3-D, the\n"
             "hoop eps_zz added on an axisymmetric subspace), so that\n"
             "deformation(u) - thermal_strain(...) is the mechanical strain; shears\n"
             "are exactly 0. T is the component \"T\" of the one zone of\n"
             "`temperature` on each subspace (for instance interp_to_gauss of a node\n"
             "temperature), alpha the component \"alpha\" of the zone of `materials`\n"
             "that carries it.",
             &thermal_strain_impl, kArgs>());

// The signatures name `$self` in place of `field`. Here `def` is used without kArgs, so
// interp_to_gauss as a method takes the default argument style, while the module function is given
// PrefixNamed.
MethodRecord kNodeFieldMethods("NodeField",
                               {Gradient::method(), def<"interp_to_gauss($self, fespace)\n--\n\n" ROR_INTERP_DOC, &interp_impl>()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
