// Transfinite (Coons) patches bounded by four line meshes.
#pragma once

#include "atoms/element_type.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// A structured QUA4 grid filling the loop side1 → side2 → side3 → side4
// (each a one-part SEG2 mesh whose cells run head to tail, each ending at
// the node where the next side starts; opposite sides with equal cell
// counts). Interior nodes are placed by bilinearly blended transfinite
// interpolation of the sides, uniform in node index, and added in one
// batch; the cells are then finished into `type` (QUA4, TRI3, QUA8, QUA9,
// TRI6). Every check, the type's included, comes before any node is added;
// in 2-D that includes the orientation step of new_cells.hpp (a clockwise
// loop gives re-ordered, positive cells; a loop the blending folds is
// refused, naming the cell).
Result<Mesh> transfinite(const Mesh& side1, const Mesh& side2, const Mesh& side3, const Mesh& side4,
                         ElementType type);

}  // namespace ror::ops::mesh
