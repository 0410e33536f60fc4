// The layout of a computed matrix block over the cells of one sub-space
// (or of two facing sub-spaces, cell i facing cell i): for every entry of
// the connectivity, the position of its node in the row and column
// supports' node lists.
//
// Block-local numbering: a row is (support position p, dual variable v), a
// column (p, primal variable v); index p × vars + v under NodesThenVars,
// v × support nodes + p under VarsThenNodes. The element matrix of a cell
// is row-major and node-major whatever the ordering: element row
// a × n_dual + k is local node a, dual k; the support position of local
// row node a of cell c is row_pos[c × row_nodes_per_cell + a].
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "containers/finite_element_space/sub_space.hpp"
#include "containers/matrix/sub_matrix.hpp"
#include "containers/mesh/node_index.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror {

struct BlockPattern {
  std::vector<std::uint32_t> row_pos, col_pos;
  std::size_t n_rows = 0, n_cols = 0, n_cells = 0;
  std::size_t row_nodes_per_cell = 0, col_nodes_per_cell = 0;
  std::size_t n_row_nodes = 0, n_col_nodes = 0;
  std::size_t n_dual = 0, n_primal = 0;
  DofOrdering ordering = DofOrdering::NodesThenVars;
};

// Node → index of its first occurrence in `nodes`.
NodeIndex position_map(std::span<const NodeId> nodes);

// The position of each of `nodes` in `support` (its first occurrence), or
// missing(node) for the first node, in order, that the support lacks. The
// look-up table is dense when the support's ids are compact (largest id at
// most max(1024, 8 × support size)), a hash map otherwise; the look-ups
// run in parallel.
Result<std::vector<std::uint32_t>> support_positions(std::span<const NodeId> nodes, std::span<const NodeId> support,
                                                     FunctionRef<Error(NodeId)> missing);

// Over the cells of `space` (the block's first sub-space). Rows are mapped
// first, so a node missing from both supports is reported as "row". The
// same handle as both supports is locked once.
Result<BlockPattern> element_block_pattern(const SubFiniteElementSpaceHandle& space, const SubMeshHandle& row_support,
                                           const SubMeshHandle& col_support, std::size_t n_dual,
                                           std::size_t n_primal, DofOrdering ordering);

// Rows on the cells of `row_space`, columns on those of `col_space`:
// "coupling block: the two sides of an interface must be conforming — {}
// cell(s) facing {}" when the cell counts differ.
Result<BlockPattern> coupling_block_pattern(const SubFiniteElementSpaceHandle& row_space,
                                            const SubFiniteElementSpaceHandle& col_space,
                                            const SubMeshHandle& row_support, const SubMeshHandle& col_support,
                                            std::size_t n_dual, std::size_t n_primal, DofOrdering ordering);

}  // namespace ror
