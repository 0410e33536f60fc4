// The flat-facet shell from Python: the model constructor `shell` and the
// section strains `shell_deformation`. The constructor's formulation is a
// named option (an unknown name raises ValueError); the strain operator
// parses its formulation in the core, so an unknown name is a
// RuntimeError there, after all three arguments were converted.
#include <memory>
#include <optional>

#include "models/kinds/shell/shell.hpp"
#include "models/model.hpp"
#include "ops/element_field/shell_deformation.hpp"
#include "py/bind.hpp"
#include "py/model_options.hpp"
#include "py/ops/structural_limits.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Builds shell models and computes the strains that feed them. The two entry points meet in the
// user's sequence: shell makes the model, shell_deformation turns a solved displacement field into
// generalised strains, and integrate_behavior turns those into section forces. The formulation is
// given separately to each, so the caller must pass the same name to both: the thick form has two
// transverse shear components that the Kirchhoff form lacks. This constant gives both definitions
// the same argument style.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

PyResult<New<Model>> shell_impl(Shared<FiniteElementSpace> fespace, ShellModelArg model) {
  // Unwrapped once so that one call gives each sub-space the same formulation. A model mixing
  // thick and Kirchhoff facets cannot come from a single call of this constructor.
  const ShellModel m = model.value;
  return built(Model::spanning(*fespace, [&](const SubFiniteElementSpaceHandle& s) -> Result<SubModel> {
    // A failing Shell::create ends the lambda with its error, so no SubModel is made for that
    // sub-space. The unique_ptr hands the shell over to the SubModel, which becomes its owner.
    return SubModel(std::make_unique<Shell>(ROR_TRY(Shell::create(s, m))));
  }));
}

// The factor 1/(1 + phi) shows how the thick form approaches the Kirchhoff one. With k_s = 5/6, nu
// = 0.3 and a side of length 1, a thickness of 0.1 gives phi = 0.034 and a factor of 0.967, nearly
// the thin limit, while a thickness of 1 gives phi = 3.43 and a factor of 0.226. Since phi depends
// on the side length, refining a mesh at fixed thickness also moves its facets towards the
// shear-dominated end.
FunctionRecord kShell(
    28, def<"shell(fespace, model)\n--\n\n"
            "Flat-facet shell spanning **every** subspace of `fespace`: a surface\n"
            "carrying membrane forces and bending moments, meshed with TRI3 or QUA4\n"
            "cells in a 3-D Coords (built with the full GAUSS rule). Material: `E`,\n"
            "`nu`, thickness `h`, optional `rho` (the consistent mass: rho*h on the\n"
            "translations, rho*h^3/12 on the two in-plane rotations).\n\n"
            "    model        transverse shear\n"
            "    \"thick\"      yes, an assumed shear field (the general case)\n"
            "    \"kirchhoff\"  imposed zero at discrete points (thin shells: DKT, DKQ)\n\n"
            "Each node carries six DOFs, `u_x, u_y, u_z, r_x, r_y, r_z` (loads\n"
            "`f_x` ... `m_z`), shared with the space frame. Each cell is a flat facet\n"
            "with its own frame (a warped quadrangle on its mean plane, tied to its\n"
            "nodes by rigid links); the rotation about its normal (drilling) is tied\n"
            "to the membrane's in-plane rotation by a small stiffness. The thick\n"
            "form gives each side's rotation a quadratic part that balances the\n"
            "side's shear force (1/(1 + phi) of the Kirchhoff one, phi =\n"
            "2 h^2/(k_s (1 - nu) L^2) for a side of length L) and ties the transverse\n"
            "shear to the rest of the side's gap (an assumed shear field through\n"
            "each cell's own Jacobian), with the optional shear-correction factor\n"
            "`k_s` (5/6 by default): thick facets carry their shear, thin ones tend\n"
            "to the discrete Kirchhoff facets on any cell shape (skewed, distorted,\n"
            "triangular) without locking. A thick facet bends and shears only with\n"
            "the part of each node's rotation that turns the surface's normal there\n"
            "(the mean normal of every shell cell around the node in the model or\n"
            "matrix, whichever subspace holds it; a cell folded away from the facet\n"
            "counts fully within 20 degrees, less and less up to 40 and not at all\n"
            "beyond, so the answer varies continuously with the geometry). On curved\n"
            "and twisted surfaces the answer then does not depend on the diagonals\n"
            "of a triangle mesh, on the drilling stiffness, on the cells' winding or\n"
            "on how the cells are split into subspaces of one model or matrix (a\n"
            "thick part assembled as a model of its own sees only its own facets,\n"
            "and differs at folds between 0° and 40°: see `stiffness`). The\n"
            "discrete Kirchhoff\n"
            "facets impose zero transverse shear at the corners and along each\n"
            "side, without a constitutive shear force. Section forces `N_xx, N_yy,\n"
            "N_xy, M_xx, M_yy, M_xy, M_drill` (and `Q_xz, Q_yz` for thick) come\n"
            "from `integrate_behavior`." ROR_STRUCTURAL_LIMITS_DOC,
            &shell_impl, kArgs>());

// The formulation arrives as a plain string, unlike in shell_impl, so argument conversion accepts
// any text and the name is checked only in the body. Changing the parameter to ShellModelArg would
// change the exception that Python callers see for an unknown name.
PyResult<New<ElementField>> shell_deformation_impl(Shared<NodeField> field, Shared<FiniteElementSpace> fespace,
                                                   std::string model,
                                                   std::optional<Shared<ElementField>> material) {
  Result<ShellModel> m = kShellModelNames.parse_or_error(model);
  // The error is returned before m.value() is read, because the value exists only when parsing
  // succeeded. It also means that an unknown name is reported before the fields are looked at.
  if (!m.ok()) return m.error();
  // In the material argument, the first star opens the optional and the second the shared handle,
  // and the address gives a plain pointer that is valid while the parameter lives. A null pointer
  // stands for an omitted material. It is passed on without a check here, although the thick form
  // needs the material, so that rule belongs to the called operator.
  return built(
      ops::element_field::shell_deformation(*field, *fespace, m.value(), material ? &**material : nullptr));
}

// The engineering convention matters when strains are supplied by hand: eps_xy is twice the tensor
// component, so a tensor shear of 0.001 must be entered as 0.002. The material should be that of
// the whole model even when fespace covers only a part, because its shell zones contribute cells
// to the mean normals; with a part's material alone, nodes on the border between parts can get
// another normal and the internal forces no longer add up to K*u.
FunctionRecord kShellDeformation(
    106, def<"shell_deformation(field, fespace, model, material=None)\n--\n\n"
             "The generalised strains of a shell at the Gauss points of `fespace`,\n"
             "from the displacements and rotations `u_x, u_y, u_z, r_x, r_y, r_z` of\n"
             "`field`: the geometric producer of the behaviour input of `shell`.\n"
             "One zone per subspace (TRI3 or QUA4 in 3-D):\n\n"
             "    model        components\n"
             "    \"thick\"      eps_xx, eps_yy, eps_xy, kappa_xx, kappa_yy, kappa_xy,\n"
             "                 drill, gamma_xz, gamma_yz\n"
             "    \"kirchhoff\"  the first seven\n\n"
             "All are in each element's local frame; `eps_xy` and `kappa_xy` are\n"
             "engineering values, `drill` the normal rotation minus the membrane's\n"
             "in-plane rotation. The transverse shear is the assumed shear field at\n"
             "each Gauss point, where the stiffness integrates it. The thick strains\n"
             "depend on each facet's section (the share of the transverse shear in\n"
             "each side's gap, from E, nu, h and k_s), so \"thick\" needs `material`,\n"
             "the shell's material field (`material_field`); \"kirchhoff\" ignores it.\n"
             "Their bending and shear use, as the stiffness does, the part of each\n"
             "node's rotation that turns the mean normal of the shell cells around\n"
             "the node: those of every subspace of `fespace` and of every shell zone\n"
             "of `material` (the zones carrying E, nu and h). `internal_forces` of a\n"
             "thick shell sees the same cells, so the internal forces of the parts\n"
             "of a model, each computed with the whole model's material, add up to\n"
             "the whole model's K*u.\n"
             "Pass the result to `integrate_behavior` for the generalised forces.",
             &shell_deformation_impl, kArgs>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
