// The generalised section strains of a beam at the Gauss points: from the
// nodal displacements and rotations of a node field, for every SEG2
// sub-space of a finite-element space, the strain rows of the beam
// element's own interpolation (models/kinds/beam/beam.hpp) applied to each
// cell's element vector. The interpolation depends on the material through
// the shear parameter of each bending plane, so the material is an input.
//
//   d = 1: reads w, theta;                     gives kappa, gamma
//   d = 2: reads u_x, u_y, r_z;                gives eps, kappa, gamma
//   d = 3: reads u_x, u_y, u_z, r_x, r_y, r_z; gives eps, kappa_y, kappa_z,
//          torsion, gamma_y, gamma_z
//
// A bending plane has shear data when the material carries both `G` and
// its shear area (`A_s`; `A_sy` for the x–y plane and `A_sz` for the x–z
// plane in 3-D); without it Φ = 0 and its shear strain is 0 (the
// Euler-Bernoulli element). The section constants are read at each cell's
// first Gauss point. The interpolation of the sub-space is not examined:
// HERMITE3 (Euler-Bernoulli) and MODEL_EMBEDDED (Timoshenko) spaces both
// serve.
#pragma once

#include "containers/element_field.hpp"
#include "containers/finite_element_space/space.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror::ops::element_field {

// One zone per sub-space, in order. Fails with the material zone look-up's
// errors, "beam_deformation: a beam lives in a 1-, 2- or 3-D
// configuration, got {}-D", "beam_deformation: a beam must be SEG2 (2
// nodes/cell), got {}", "beam_deformation: the field must carry a '{}'
// component (has: [{}])", "beam_deformation: the material carries no
// `{}`" (E, then the plane's second moment), "node {} not found or
// collected", "beam_deformation: cell {} has zero length" and "no
// subfield defines (node {}, component {})".
Result<ElementField> beam_deformation(const NodeField& field, const FiniteElementSpace& fespace,
                                      const ElementField& material);

}  // namespace ror::ops::element_field
