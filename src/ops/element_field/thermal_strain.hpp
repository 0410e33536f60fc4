// The free-dilation strain α·(T − t_ref) at the Gauss points of a
// finite-element space, in the component layout of `deformation` (eps_xx,
// eps_xy, ... upper triangle row by row, plus the hoop "eps_zz" on an
// axisymmetric sub-space), so that deformation minus this field is the
// mechanical strain. Off-diagonal components are exactly 0.
#pragma once

#include "containers/element_field.hpp"
#include "core/error.hpp"

namespace ror {

// `temperature` holds one zone per sub-space carrying "T"; `materials` one
// zone per sub-space carrying "alpha" (other zones and components are
// ignored). Zones are matched by sub-space identity. Fails with the zone
// lookups' refusals, "thermal_strain: temperature: missing component 'T'
// — ...", or the Gauss-point loop's errors.
Result<ElementField> thermal_strain(const ElementField& temperature, const ElementField& materials,
                                    const FiniteElementSpace& space, double t_ref);

}  // namespace ror
