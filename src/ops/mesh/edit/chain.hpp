// Chains: the cells of each SEG2 or SEG3 sub-mesh re-ordered, and flipped
// where they run against the walk, so that consecutive cells share a node.
#pragma once

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// Each sub-mesh must be one continuous chain, open or closed. An open chain
// starts at the end where a cell already points away (the smaller end id
// first); a closed one at its smallest node id. Cells already running with
// the walk keep their node order; a flipped SEG3 keeps its middle node
// last. The result shares the input's nodes, types and colours.
Result<Mesh> chain(const Mesh& mesh);

}  // namespace ror::ops::mesh
