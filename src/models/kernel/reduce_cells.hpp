// The cell reduction: a per-cell number summed over every cell of one
// sub-space (an integral, a measure).
//
// The loop read-locks the sub-space, its sub-mesh and the registry on the
// calling thread (in that order), takes the reference data, checks that
// every cell node is alive, and then evaluates the cells on the worker
// pool in fixed chunks of max(1, 256 / max(1, nodes per cell)) cells. Each
// chunk is summed in cell order and the chunk sums are added in chunk
// order, so the result does not depend on the number of threads. Workers
// take no lock and allocate nothing.
#pragma once

#include "containers/finite_element_space/sub_space.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "models/kernel/cell_geom.hpp"

namespace ror {

// The value of one cell; it may run on any worker thread.
using CellValueFn = FunctionRef<Result<double>(const CellGeom&)>;

// Σ value(cell) over the sub-space's cells, 0.0 without cells. Fails with
// the reference data's refusal, "node {} not found or collected", or the
// first error of a cell (first in time; later chunks are skipped).
Result<double> reduce_cells(const SubFiniteElementSpaceHandle& space, CellValueFn value);

}  // namespace ror
