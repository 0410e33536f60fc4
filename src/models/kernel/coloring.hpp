// Cell colouring for lock-free parallel scatter: cells of one colour share
// no node, so their element contributions never touch the same row.
#pragma once

#include <cstddef>
#include <span>

#include "containers/finite_element_space/sub_space.hpp"
#include "containers/coords.hpp"

namespace ror {

// Greedy colouring in cell order: each cell takes the smallest colour no
// earlier cell sharing one of its nodes holds. `hint` (at least the node
// count) only sizes the node table. Classes list their cells ascending;
// no class is empty.
CellColoring greedy_color_nodes(std::size_t n_cells, std::size_t nodes_per_cell, std::span<const NodeId> connectivity,
                                std::size_t hint);

// The sub-space's colouring, computed on first use and kept by it. The
// caller holds the sub-space's read lock and passes its cells.
const CellColoring& cell_coloring(const SubFiniteElementSpace& space, std::size_t n_cells,
                                  std::size_t nodes_per_cell, std::span<const NodeId> connectivity, std::size_t hint);

}  // namespace ror
