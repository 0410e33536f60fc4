// The thick (Reissner–Mindlin) facet stiffness of the shell's "thick"
// formulation: membrane, bending of independent rotations and the
// drilling term on the shell's own sub-space, and the transverse shear on
// a second sub-space over the same cells with one reduced point, which
// keeps thin facets from locking in shear. Formed in the facet frame
// (facet.hpp) and rotated to the global one.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"

namespace ror {

class CellGeom;
class SubElementField;
struct ElementLayout;

namespace shell::thick {

// `main` is the cell in the shell's sub-space, `shear` the same cell in
// the reduced shear sub-space. Reads E, nu, h (required positions 0 to 2)
// and k_s (optional position 1; 5/6 when absent) at the cell's first Gauss
// point and adds T^T·K·T into `out` ((6·n)² values); nothing is added on
// failure.
Status element_stiffness(const CellGeom& main, const CellGeom& shear, const SubElementField& material,
                         const ElementLayout& layout, std::span<double> out);

// The shear-correction factor of a material row: the row's k_s when the
// zone carries it (its optional position 1), else 5/6.
double shear_factor(std::span<const double> row, std::span<const std::uint32_t> optional);

}  // namespace shell::thick
}  // namespace ror
