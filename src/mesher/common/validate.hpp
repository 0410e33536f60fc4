// The check every planar mesher runs on its output before handing it back:
// cells valid and counter-clockwise, edges conforming, the boundary exactly
// the input contour's segments in their direction, and the area equal to
// the contour's. Tests call the same function on every output.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace ror::mesher {

struct PlanarMeshView {
  std::span<const std::array<double, 2>> points;
  std::span<const std::array<std::uint32_t, 4>> quads;
  std::span<const std::array<std::uint32_t, 3>> tris;
  // The input's closed loops as node numbers in loop order (outer loops
  // counter-clockwise, holes clockwise); the region lies on their left.
  std::span<const std::vector<std::uint32_t>> loops;
};

// Whether the corner at b of a → b → c turns strictly left (exact sign)
// and, where the path runs on nearly straight, by a sine above 1e-10: a
// corner of 180° to rounding (contour nodes collinear only to rounding)
// is not sound; a sharp corner is, however thin.
bool sound_corner(const std::array<double, 2>& a, const std::array<double, 2>& b, const std::array<double, 2>& c);

// Nothing, or a description of the first defect found (which check, which
// cell or edge, where).
std::optional<std::string> first_defect(const PlanarMeshView& mesh);

// first_defect worded as "{name}: the mesh failed its final check: {} (internal error)".
Status validate_planar(const PlanarMeshView& mesh, std::string_view name);

}  // namespace ror::mesher
