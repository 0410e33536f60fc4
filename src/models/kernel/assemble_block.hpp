// Literal element-block assembly: the element matrices of every cell of a
// block's sub-spaces, computed in parallel on the cell-loop driver and
// turned into the coordinate entries of one literal SubMatrix, in cell
// order whatever the number of workers. Whatever the element function
// reads besides the cells (a material zone) the caller locks first.
//
// The element matrix of a cell is row-major and node-major: row
// a × n_dual + i is cell node a, dual i; column b × n_primal + l is cell
// node b, primal l. Each cell gives one entry per element-matrix value,
// zeros included; entries of cells that share a node are summed when the
// block is finalised.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "containers/finite_element_space/sub_space.hpp"
#include "containers/matrix/sub_matrix.hpp"
#include "core/error.hpp"
#include "models/kernel/cell_loop.hpp"

namespace ror {

// Fails with "element_block_triplets_per_cell: no FE subspace",
// "element_block_triplets_per_cell: all FE subspaces of a block must share
// one submesh", a snapshot's refusal, "node {} not found or collected",
// "element_block_triplets: node NodeId({}) not in {row|col} support", the
// element function's first error, or the block constructor's refusal.
// `owner` (the sub-model's label) names a degenerate cell.
Result<SubMatrix> assemble_block(std::span<const SubFiniteElementSpaceHandle> spaces, const SubMeshHandle& row_support,
                                 const SubMeshHandle& col_support, std::vector<std::string> duals,
                                 std::vector<std::string> primals, DofOrdering ordering, Symmetry symmetry,
                                 CellFn element, std::string_view owner = {});

}  // namespace ror
