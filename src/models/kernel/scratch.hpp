// The capacity of the per-cell scratch buffers of the element kernels.
#pragma once

#include <cstddef>

namespace ror {

// 64-bit values per cell buffer: nodes per cell × space dimension (or ×
// components) must fit. The largest element of the catalogue, 27 nodes in
// 3-D, needs 81; sub-spaces that would need more are refused when their
// reference data is taken.
inline constexpr std::size_t kMaxCellDofs = 96;

}  // namespace ror
