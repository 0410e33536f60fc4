// Point meshes: meshes of POI1 cells (one node each), the supports of node
// fields and the node sets of the constraint models.
#pragma once

#include <span>

#include "containers/mesh/mesh.hpp"
#include "containers/coords.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// One POI1 sub-mesh holding every live node of `coords` in ascending id
// order (a registry without live nodes gives one empty POI1 sub-mesh). The
// live ids are listed under the registry's shared lock, which is released
// before the sub-mesh takes its counts.
Result<Mesh> from_live_nodes(const CoordsHandle& coords);

// One POI1 sub-mesh with one cell per node, in order (no de-duplication),
// on the nodes' registry. Fails for an empty list, and for nodes of more
// than one registry.
Result<Mesh> poi1_from_nodes(std::span<const Node> nodes);

// The point view of every part, in order: one sealed POI1 sub-mesh per
// part, holding the part's distinct nodes in order of first appearance.
// The views are the parts' own cached views, so two calls give meshes of
// the same sub-meshes. The first failure ends the call.
Result<Mesh> to_poi1(const Mesh& mesh);

}  // namespace ror::ops::mesh
