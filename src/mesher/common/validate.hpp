// The check every planar mesher runs on its output before handing it back:
// cells valid and counter-clockwise, edges conforming, the boundary exactly
// the input contour's segments in their direction, and the area equal to
// the contour's. Tests call the same function on every output.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "atoms/predicates.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"

namespace ror::mesher {

struct PlanarMeshView {
  std::span<const std::array<double, 2>> points;
  std::span<const std::array<std::uint32_t, 4>> quads;
  std::span<const std::array<std::uint32_t, 3>> tris;
  // The input's closed loops as node numbers in loop order (outer loops
  // counter-clockwise, holes clockwise); the region lies on their left.
  std::span<const std::vector<std::uint32_t>> loops;
  // The caller has already refused every cell with a corner sound_corner
  // rejects (reject_cells_turned_the_wrong_way on these very cells): the
  // corners are not judged a second time.
  bool corners_judged = false;
};

// Whether the corner at b of a → b → c turns strictly left (exact sign)
// and, where the path runs on nearly straight, by a sine above 1e-10: a
// corner of 180° to rounding (contour nodes collinear only to rounding)
// is not sound; a sharp corner is, however thin.
// Inline: the final checks judge every corner of every cell, and only the
// rare corner the plain determinant cannot decide pays for a call.
inline bool sound_corner(const std::array<double, 2>& a, const std::array<double, 2>& b,
                         const std::array<double, 2>& c) {
  // A corner whose sine is below this turns by less than the rounding of
  // the coordinates can tell (a contour straight only to rounding, or a
  // 3-D contour's plane coordinates): a cell with such a corner has a
  // corner of 180° and an area of round-off, whatever the sign of its
  // determinant.
  constexpr double kFlatSine = 1e-10;
  double o = predicates::orient2d_filter(a, b, c);
  if (std::isnan(o)) o = predicates::orient2d(a, b, c);
  if (!(o > 0)) return false;
  // Exact sign first, then, when the path runs on nearly straight (an
  // interior angle above 90°), the sine against kFlatSine. A sharp corner
  // (an angle near 0, as next to a contour edge of 1e-14) is thin but
  // sound.
  const double ux = b[0] - a[0], uy = b[1] - a[1], vx = c[0] - b[0], vy = c[1] - b[1];
  if (ux * vx + uy * vy <= 0) return true;
  const double uu = ux * ux + uy * uy, vv = vx * vx + vy * vy;
  // Without the two square roots first: the computed bound below is at
  // most kFlatSine/2·(uu + vv) times (1 + 2^-53)^4 (√uu·√vv ≤ (uu + vv)/2),
  // so a determinant above a slightly larger multiple of uu + vv passes it
  // too (while uu + vv is far from underflow; an overflow or NaN falls
  // through to the bound itself). Nearly every sound corner is decided so.
  constexpr double kHalfFlatSineUp = 0.5 * kFlatSine * (1 + 1e-9);
  if (const double s = uu + vv; s >= 1e-200 && o > kHalfFlatSineUp * s) return true;
  return o > kFlatSine * std::sqrt(uu) * std::sqrt(vv);
}

// Nothing, or a description of the first defect found (which check, which
// cell or edge, where).
std::optional<std::string> first_defect(const PlanarMeshView& mesh);

// first_defect worded as "{name}: the mesh failed its final check: {} (internal error)",
// or the interruption (polled as the checks go).
Status validate_planar(const PlanarMeshView& mesh, std::string_view name, const Cancel& cancel);

}  // namespace ror::mesher
