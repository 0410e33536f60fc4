// Point location: for each query point, a cell of a host mesh that
// contains it, with the point's reference coordinates in that cell, the
// cell's shape-function values there and the cell's node ids.
//
// The host cells are copied once (connectivity, node positions, bounding
// boxes) under read locks, one sub-mesh at a time; a uniform bucket grid
// over their boxes then gives, for a point, the short list of cells whose
// padded box reaches the point's bucket. Each candidate is inverted by
// Gauss-Newton from its reference centroid; the first candidate (in host
// order: sub-mesh position, then cell index) whose inversion leaves no
// residual and lands in the reference cell enlarged by `tol` wins. A
// curved quadratic cell also maps points near its nodes from a second
// preimage outside the reference cell, which that free iteration can
// reach: a candidate it rejects is inverted again by a damped iteration
// that never leaves the reference cell, from the reference position of
// the cell node nearest to the point, then from the centroid. The points
// are searched in parallel, without locks.
//
// The same module holds the two numerical routines that facet projection
// shares: the least-squares step of a Gauss-Newton inversion and its start
// point.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/coords.hpp"
#include "core/error.hpp"

namespace ror {
class Mesh;
}

namespace ror::ops::geom {

struct Location {
  // One per reference dimension of the host cell: the last Gauss-Newton
  // iterate, not clamped.
  std::vector<double> xi;
  // The cell's shape functions at xi, in the cell's node order.
  std::vector<double> weights;
  // A copy of the cell's connectivity.
  std::vector<NodeId> nodes;
  // (position of the sub-mesh in the host mesh, counting every sub-mesh;
  // index of the cell in it).
  std::pair<std::size_t, std::size_t> cell;
};

// One entry per point, in order, absent when no cell accepts the point. A
// host without cells (no sub-mesh, POI1 ones only) leaves every entry
// absent. Fails with "node {} not found or collected" for a dead host
// node, and with "locate_points: point {} has {} coordinate(s) but the
// host mesh lives in {}-D" for a point of the wrong length.
Result<std::vector<std::optional<Location>>> locate_points(const Mesh& host,
                                                           std::span<const std::vector<double>> points, double tol);

// The solution δ (n values) of JᵀJ δ = Jᵀr, J an m × n matrix stored row
// by row, r m values; n zeros when a pivot of the elimination (partial
// pivoting) is below 1e-300 in magnitude.
std::vector<double> solve_normal(std::span<const double> jacobian, std::span<const double> residual, std::size_t m,
                                 std::size_t n);
// The same into `delta` (n values), with `work` of at least n·n + n
// values; allocates nothing.
void solve_normal_into(std::span<const double> jacobian, std::span<const double> residual, std::size_t m,
                       std::size_t n, std::span<double> work, std::span<double> delta);

// The element kind's reference centroid (empty for POI1).
std::vector<double> reference_centroid(ElementType type);

}  // namespace ror::ops::geom
