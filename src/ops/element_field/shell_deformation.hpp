// The generalised strains of flat-facet shells at the Gauss points of a
// finite-element space, from a node field of displacements and rotations
// (u_x, u_y, u_z, r_x, r_y, r_z): membrane strains, curvatures, the
// drilling strain and, for the thick formulation, the transverse shears,
// all in each facet's frame. They are computed with the very strain
// operator the facet stiffnesses integrate (models/kinds/shell/facet.hpp),
// so they are the deformation input of the shell's section law.
//
// One zone per sub-space, in order, with the components
//   thick      eps_xx, eps_yy, eps_xy, kappa_xx, kappa_yy, kappa_xy, drill,
//              gamma_xz, gamma_yz
//   kirchhoff  the first seven.
// The thick transverse shears are those of the assumed shear field at each
// Gauss point, where the stiffness integrates them. The thick operator
// depends on each facet's section (its side factors, facet.hpp), so the
// thick strains need `material`, the shell's material field (E, nu, h,
// optional k_s; the zone on each sub-space); the kirchhoff ones ignore it.
#pragma once

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "models/kinds/shell/shell_model.hpp"

namespace ror::ops::element_field {

// Each sub-space is checked before its passes: it must be what a shell
// accepts (TRI3 or QUA4 in 3-D with a field basis; the shell constructor's
// messages), and the field must carry the six components ("shell_
// deformation: the field must carry a '{}' component (has: [{}])"). Then
// the Gauss-point loop's errors (dead node) and the facets' own (a
// degenerate facet, a zero-length side, a vanishing Jacobian). For thick:
// "shell_deformation: the thick strains depend on each facet's section (E,
// nu, h, k_s) — pass the shell's material field" without `material`, the
// zone look-up's errors and the section checks. A space without sub-spaces
// gives an empty field.
Result<ElementField> shell_deformation(const NodeField& field, const FiniteElementSpace& space, ShellModel model,
                                       const ElementField* material = nullptr);

}  // namespace ror::ops::element_field
