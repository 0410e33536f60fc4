// The border of a TRI3/QUA4 surface: its boundary edges (used by exactly
// one cell side, counted over every surface sub-mesh together) chained
// into closed SEG2 loops. In a 2-D registry every loop runs with the cells
// on its left whatever their winding (a clockwise cell's sides are taken
// backwards), so outer loops run counter-clockwise and holes clockwise and
// the result feeds the planar meshers; a surface in 3-D has no handedness
// and its loops run the way its cells do.
#pragma once

#include <optional>

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// Without `angle_deg` one SEG2 sub-mesh per loop. With it each loop is cut
// at its corners (where the boundary turns by more than `angle_deg`
// degrees) into open pieces, one sub-mesh each; a loop without a corner
// stays closed. POI1 sub-meshes are ignored; a closed surface gives a mesh
// without sub-meshes.
Result<Mesh> border(const Mesh& mesh, std::optional<double> angle_deg);

}  // namespace ror::ops::mesh
