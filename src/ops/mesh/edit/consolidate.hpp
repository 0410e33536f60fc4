// Fusion of the sub-meshes of one element type.
#pragma once

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// One sub-mesh per element type, types in order of first appearance, each
// holding the cells of every sub-mesh of that type in mesh order; a cell
// whose exact node sequence was already emitted is dropped (a rotated or
// reversed cell is another cell). Each takes the colour of the first
// sub-mesh of its type. "coords: mesh has no submeshes" for an empty mesh.
Result<Mesh> consolidate(const Mesh& mesh);

}  // namespace ror::ops::mesh
