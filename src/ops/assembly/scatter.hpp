// The scatter: fills the value array of an assembled matrix from its
// blocks at the positions its pattern fixed. Literal blocks add their
// entries on the calling thread; a computed block on one sub-space runs
// its cells colour class by colour class, the cells of a class in
// parallel, adding straight into the shared array (cells of one class
// share no node, so they never write the same value); a coupling block
// computes its element matrices in parallel and adds them in cell order.
// Every value thus receives its contributions in one fixed order: the
// result is the same, bit for bit, whatever the number of threads.
#pragma once

#include <span>
#include <vector>

#include "core/cancel.hpp"
#include "containers/matrix.hpp"
#include "core/error.hpp"
#include "ops/assembly/pattern.hpp"

namespace ror {

// The value array of the pattern's stored entries, or the first error.
// `cancel` is polled on the calling thread before each block and between
// colour classes.
Result<std::vector<double>> scatter_parallel(std::span<const SubMatrixHandle> blocks, const AssemblyPattern& pattern,
                                             const Cancel& cancel = kNoCancel);

}  // namespace ror
