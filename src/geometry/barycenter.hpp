// Cell barycentres: a POI1 mesh of fresh nodes, one per cell, each at the
// mean position of its cell's nodes (every occurrence counts, mid-side
// nodes as much as corners), sub-mesh by sub-mesh. On a POI1 mesh it mints
// colocated fresh nodes: the usual multiplier nodes of a constraint.
#pragma once

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// The input's registries gain the new nodes (written to every
// configuration). A node that is not alive fails with "node {} not found
// or collected"; nodes added for earlier sub-meshes then stay.
Result<Mesh> barycenter(const Mesh& mesh);

}  // namespace ror::ops::mesh
