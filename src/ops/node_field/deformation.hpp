// The small-strain tensor ε = ½(∇u + ∇uᵀ) of a displacement node field at
// the Gauss points of a finite-element space: one zone per sub-space with
// the tensor components eps_xx, eps_xy, ... (upper triangle, row by row,
// tensor shears), plus the hoop strain eps_zz = u_r / r last on an
// axisymmetric sub-space (its limit ∂u_r/∂r at a Gauss point on the axis,
// as the stiffness takes it: hoop_factors). The field's components, in order, are the
// displacements along x, y, z whatever their names.
#pragma once

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror {

// "deformation: the displacement field carries {} component(s) but the FE
// space is {}-D — expected exactly one displacement component per axis",
// the field-basis refusal, or the Gauss-point loop's errors.
Result<ElementField> deformation(const NodeField& u, const FiniteElementSpace& space);

}  // namespace ror
