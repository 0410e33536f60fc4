// The one step every operation that creates cells runs on them before they
// become a sub-mesh: the generators (line, arc, circle, sweep, sweep_solid,
// transfinite, extrude, revolve), the type changes (convert, to_quadratic,
// the QUA9 finish) and the copies (copy, translate, rotate, the mirrors).
//
// A cell has a handedness when its reference dimension equals the
// registry's dimension (segments in 1-D, surface cells in 2-D, volume cells
// in 3-D); a surface in 3-D or a line in 2-D or 3-D has none and is left as
// built. A cell with a handedness is judged by the sign of its Jacobian
// determinant at every node and at every Gauss point of its type's full
// rule:
// - positive everywhere: kept;
// - negative everywhere: re-ordered by its type's reversal permutation,
//   which keeps its nodes and shape and turns its Jacobian positive, so
//   the result does not depend on the direction of the input (a clockwise
//   contour, lines running right to left, a sweep against a normal) and
//   the facets of its skin point out;
// - zero somewhere or of both signs (a sweep along the section's own
//   plane, a fold): degenerate. A generator refuses it, naming what made
//   the cell so (its direction); a copy keeps it as its input had it
//   (orient_copied_cells).
//
// The sign at a point is that of det J compared with the product of J's
// column lengths (Hadamard's bound): a ratio within ±1e-12 counts as zero.
// Rounding moves the ratio by a few 1e-16 at most, so every sign outside
// the band is certain, and a cell whose edges meet at an angle below about
// 1e-12 rad has no usable volume anyway. A cell that looks degenerate is
// judged again on its positions taken relative to its first node and scaled
// by a power of two to unit size, so the verdict is the same at every scale
// and place (a cube of edge 1e150 or 1e-120 as one of edge 1).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/coords.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// Nodes a generator has computed but not yet added: ids first, first + 1,
// … at `positions` (whole positions). Generators judge their cells before
// adding any node, so that a refused call adds none.
struct PendingNodes {
  NodeId first = 0;
  std::span<const double> positions;
};

// Orients freshly built cells of `type` on `coords` in place, as above
// (nothing to do when the type has no handedness in the registry's
// dimension); ids from `pending.first` on are read from the pending
// positions. Returns the index of the first degenerate cell, left as it
// is, or none. A cell touching a non-finite position is not judged (the
// registry refuses that position when it is written). "node {} not found
// or collected" for a dead node.
//
// `layers` > 1 says that the cells come in that many blocks of equal size,
// each the image of the first under a rigid motion (the layers of an
// extrusion or a revolution): the first block alone is judged and each
// verdict applies to the cell's images, which have the same Jacobians.
Result<std::optional<std::size_t>> orient_new_cells(const CoordsHandle& coords, ElementType type,
                                                    std::span<NodeId> conn, PendingNodes pending = {},
                                                    std::size_t layers = 1);

// The same step for cells copied from existing ones (convert, to_quadratic,
// the QUA9 finish, the copies and mirrors): a cell negative throughout is
// re-ordered; any other is left as the input made it, a degenerate one
// included, so a cell positive at its first node is not judged further.
Status orient_copied_cells(const CoordsHandle& coords, ElementType type, std::span<NodeId> conn);

// Which cells orient_copied_cells would re-order, without touching them:
// one flag per cell, 1 for a cell with a handedness whose Jacobian is
// negative throughout. Readers of a cell's sense (skin, border) see each
// cell as that step would make it, so that what they return points out of
// the cells whatever their winding. "node {} not found or collected" for a
// dead node.
Result<std::vector<std::uint8_t>> negative_cells(const CoordsHandle& coords, ElementType type,
                                                 std::span<const NodeId> conn);

// The limit angle of `border` and `skin` in radians: `angle_deg` folded
// into [0, 180] degrees as its cosine would read it (−90 and 270 are 90),
// in degrees first so that a whole number of degrees stays exact.
inline double turn_limit(double angle_deg) {
  double a = std::fmod(std::fabs(angle_deg), 360.0);
  if (a > 180.0) a = 360.0 - a;
  return a * 0.017453292519943295;
}

// The angle between two vectors in radians, atan2(|u × w|, u · w):
// accurate at every angle, where the arccosine of the cosine loses half
// the digits near 0 and π. `border` measures its turns and `skin` the
// angles between normals with it, against `turn_limit`.
inline double angle_between(const std::array<double, 3>& u, const std::array<double, 3>& w) {
  const double cx = u[1] * w[2] - u[2] * w[1], cy = u[2] * w[0] - u[0] * w[2], cz = u[0] * w[1] - u[1] * w[0];
  return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), u[0] * w[0] + u[1] * w[1] + u[2] * w[2]);
}

}  // namespace ror::ops::mesh
