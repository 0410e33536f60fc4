// The scatter both force operators share: each cell's element vector
// (node-major over the layout's duals), added into one zone on the
// layout's support with the duals as components. Cells run colour class
// by colour class (the sub-space's cached colouring), the cells of a class
// in parallel: they share no node, so each node's sum is taken in one
// fixed order whatever the number of threads.
#pragma once

#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "models/kernel/cell_loop.hpp"
#include "models/sub_model.hpp"

namespace ror {

// The caller holds the locks of whatever `element` reads (zones before the
// sub-spaces the loop locks). Fails with "scatter_to_nodes: no FE
// subspace", the loop's refusals, "scatter_to_nodes: support does not
// cover a cell node", the zone's own refusals or the element's error.
Result<NodeField> scatter_to_nodes(const MatrixLayout& layout, CellFn element, std::string_view owner = {});

}  // namespace ror
