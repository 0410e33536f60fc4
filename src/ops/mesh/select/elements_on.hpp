// The cells of a mesh that rest on the nodes of a second mesh.
#pragma once

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// One sub-mesh per sub-mesh of `mesh` (type, colour and cell order kept,
// possibly empty) holding the cells all of whose nodes (`strict`) or at
// least one of whose nodes lie in the set of nodes that the cells of
// `points` use. Both meshes must share their registry when both have
// sub-meshes ("elements_on: mesh and points are not attached to the same
// Coords").
Result<Mesh> elements_on(const Mesh& mesh, const Mesh& points, bool strict);

}  // namespace ror::ops::mesh
