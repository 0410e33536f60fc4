// A copy of the cells of a mesh taken for a geometric search: node ids,
// node positions (active configuration) and bounding boxes, read under
// the locks of one sub-mesh and its registry at a time, so that the search
// that follows runs on many threads without touching locked data. Also the
// Gauss-Newton inversion of one copied cell's map, shared by point
// location and facet projection.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/coords.hpp"
#include "containers/field.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror {
class Mesh;
}

namespace ror::ops::geom {

struct CellSnapshot {
  struct Cell {
    std::size_t first = 0;  // index of its first node in `nodes`
    std::size_t count = 0;  // nodes per cell
    ElementType type = ElementType::POI1;
    std::size_t submesh = 0;
    std::size_t cell = 0;
  };
  // The arrays are written whole by the copy: not zeroed first.
  template <class T>
  using Array = std::vector<T, NoInitAllocator<T>>;

  std::size_t dim = 0;  // values per position; set by the first cell
  std::vector<Cell> cells;
  Array<NodeId> nodes;
  Array<double> positions;  // dim values per entry of `nodes`
  Array<double> lo, hi;     // dim values per cell, NaN ignored

  std::span<const NodeId> cell_nodes(std::size_t c) const { return {nodes.data() + cells[c].first, cells[c].count}; }
  std::span<const double> cell_positions(std::size_t c) const {
    return {positions.data() + cells[c].first * dim, cells[c].count * dim};
  }
  std::span<const double> cell_lo(std::size_t c) const { return {lo.data() + c * dim, dim}; }
  std::span<const double> cell_hi(std::size_t c) const { return {hi.data() + c * dim, dim}; }
};

// The smaller and the larger of two values, a NaN ignored unless both
// are NaN (std::fmin and std::fmax, which are library calls, inline).
inline double min_ignoring_nan(double a, double b) { return (b < a || a != a) ? b : a; }
inline double max_ignoring_nan(double a, double b) { return (b > a || a != a) ? b : a; }

// Copies every cell of the sub-meshes that `admit` accepts (called with
// the sub-mesh position and type, under the sub-mesh's read lock; an
// error ends the copy). A dead node fails with "node {} not found or
// collected".
Result<CellSnapshot> snapshot_cells(const Mesh& mesh, FunctionRef<Result<bool>(std::size_t, ElementType)> admit);

// Gauss-Newton on the map of cell c towards p (dim values) from the
// reference centroid: at most 40 steps, each the least-squares step of
// the linearised map, ending when the step's norm is at most 1e-12 (a NaN
// norm does not end it). With `clamp`, ξ is brought back into the
// reference cell after each step. The final ξ is written to `xi`
// (topological dimension values).
void invert_cell_map(const CellSnapshot& s, std::size_t c, std::span<const double> p, bool clamp,
                     std::span<double> xi);

}  // namespace ror::ops::geom
