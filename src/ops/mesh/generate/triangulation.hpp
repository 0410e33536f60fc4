// Ear clipping of small simple polygons, and the in-plane basis of a
// normal.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace ror::ops::mesh {

using Triangle = std::array<std::size_t, 3>;

// The n − 2 triangles of a simple polygon (either orientation, closing edge
// implied), as index triples into `points`, each counter-clockwise. Adds no
// point; cubic in n at worst. Fails with "ear_clip_2d: polygon must have ≥ 3
// vertices, got {}", "ear_clip_2d: polygon has zero (or near-zero) signed
// area" or "ear_clip_2d: no ear found — polygon is non-simple or
// degenerate".
Result<std::vector<Triangle>> ear_clip_2d(std::span<const std::array<double, 2>> points);

// (u, v) completing the unit normal n into a right-handed orthonormal
// triple (u, v, n): u is the coordinate axis along which |n| is smallest,
// made orthogonal to n and normalised; v = n × u.
std::pair<std::array<double, 3>, std::array<double, 3>> in_plane_basis(const std::array<double, 3>& n);

}  // namespace ror::ops::mesh
