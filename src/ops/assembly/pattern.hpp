// The compressed-row pattern of an assembled matrix and, for every block,
// the positions in the value array at which its values are added.
//
// A pattern depends only on the structure of the blocks (supports,
// variables, orderings, literal entry positions, the cells of computed
// blocks), never on their values; the assembler builds it once per model
// and matrix kind and shares it with every matrix assembled from it. The
// fingerprint summarises that structure so that a cached pattern is only
// reused for blocks that fit it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "containers/field.hpp"
#include "containers/matrix.hpp"
#include "core/error.hpp"

namespace ror {

// The value positions of one block.
//   Literal   one position per coordinate entry, in entry order.
//   PerEntry  `stride` positions per cell, one per element-matrix entry,
//             nested row node, row variable, column node, column variable.
//   Grouped   `stride` positions per cell, one per (row node, row
//             variable, column node): the position of the column node's
//             first variable, its `group` variables following it.
struct BlockSlots {
  enum class Form : std::uint8_t { Literal, PerEntry, Grouped };
  Form form = Form::Literal;
  std::vector<std::size_t> literal;
  // Every slot is written when the pattern is built: not zero-filled first.
  std::vector<std::uint32_t, NoInitAllocator<std::uint32_t>> cells;
  std::size_t stride = 0;
  std::size_t group = 1;

  // Adds values[j] × factor to the positions of cell `cell` (product, then
  // a separate addition). Literal slots add nothing here.
  void each_entry(std::size_t cell, std::span<const double> values, std::span<double> out, double factor) const;
};

struct AssemblyPattern {
  std::vector<BlockSlots> block_slots;
  SharedNames vars;
  SharedKeys row_keys;
  SharedKeys col_keys;
  SharedIndices row_offsets;
  SharedIndices col_indices;
  // The structure the pattern was built from (structure_fingerprint), set
  // by the assembler that caches the pattern; 0 otherwise.
  std::uint64_t fingerprint = 0;

  std::size_t nnz() const { return col_indices->size(); }
};

// The most stored entries a 32-bit slot can name.
inline constexpr std::uint64_t kMaxPatternEntries = 4294967295ull;

// Builds the pattern of the matrix's blocks (rows and columns on the
// stored orders when the matrix is assembled, fresh ones otherwise).
// Fails with the orders' errors, the block patterns' errors, or "build_
// pattern: {} stored entries exceed the {} a 32-bit slot index can name —
// this problem is past what an assembled matrix holds".
Result<AssemblyPattern> build_pattern(const Matrix& matrix);

// A digest of everything the pattern depends on: per block, whether it is
// computed, its sizes, ordering, variable names, the node lists of its
// supports, the connectivity of its sub-spaces (computed) or the positions
// of its entries (literal).
std::uint64_t structure_fingerprint(const Matrix& matrix);

}  // namespace ror
