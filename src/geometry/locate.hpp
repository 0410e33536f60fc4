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
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/coords.hpp"
#include "core/error.hpp"
#include "geometry/cell_snapshot.hpp"

namespace ror {
class Mesh;
}

namespace ror::ops::geom {

// The answers of a search, one entry per query point in order; an entry
// is absent when no cell accepts its point. Kept in flat arrays (a row of
// reference coordinates and one of weights per point, the host cells'
// connectivity once), so that a search of many points makes no allocation
// per point.
class Locations {
 public:
  Locations() = default;

  std::size_t size() const { return hit_.size(); }
  // Whether a cell accepted point i; the accessors below need it.
  bool located(std::size_t i) const { return hit_[i] != kAbsent; }
  // One per reference dimension of the host cell: the last Gauss-Newton
  // iterate, not clamped.
  std::span<const double> xi(std::size_t i) const {
    return {xi_.data() + i * xi_stride_, kind_dim(cells_[hit_[i]].type)};
  }
  // The cell's shape functions at xi, in the cell's node order.
  std::span<const double> weights(std::size_t i) const {
    return {weights_.data() + i * weight_stride_, cells_[hit_[i]].count};
  }
  // The cell's connectivity.
  std::span<const NodeId> nodes(std::size_t i) const {
    const CellSnapshot::Cell& c = cells_[hit_[i]];
    return {nodes_.data() + c.first, c.count};
  }
  // (position of the sub-mesh in the host mesh, counting every sub-mesh;
  // index of the cell in it).
  std::pair<std::size_t, std::size_t> cell(std::size_t i) const {
    const CellSnapshot::Cell& c = cells_[hit_[i]];
    return {c.submesh, c.cell};
  }

 private:
  friend Result<Locations> locate_points(const Mesh&, std::span<const std::vector<double>>, double);
  static constexpr std::uint32_t kAbsent = 0xffffffffu;
  static std::size_t kind_dim(ElementType type);

  std::vector<std::uint32_t> hit_;  // per point: the accepting host cell, or kAbsent
  std::size_t xi_stride_ = 0, weight_stride_ = 0;
  CellSnapshot::Array<double> xi_, weights_;  // rows of located points only are written
  std::vector<CellSnapshot::Cell> cells_;     // the host cells, in host order
  CellSnapshot::Array<NodeId> nodes_;
};

// One entry per point. A host without cells (no sub-mesh, POI1 ones only)
// leaves every entry absent. Fails with "node {} not found or collected"
// for a dead host node, and with "locate_points: point {} has {}
// coordinate(s) but the host mesh lives in {}-D" for a point of the wrong
// length.
Result<Locations> locate_points(const Mesh& host, std::span<const std::vector<double>> points, double tol);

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
