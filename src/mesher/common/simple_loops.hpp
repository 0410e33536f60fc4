// The refusal of a contour whose loops cross or touch themselves or one
// another: the filling of such a region would overlap itself, and the
// meshers would otherwise fail deep inside with a message that does not
// name the cause.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "mesher/common/contour.hpp"

namespace ror::mesher {

// Checks every pair of boundary segments of all loops of the contour, in
// its local plane, with exact orientations. Consecutive segments of a loop
// may only share their common node; a loop that doubles back along itself
// counts as crossing. The message names a point near the first crossing
// found, in loop order.
Status check_loops_simple(const ops::mesh::Contour& contour, std::string_view name);

// The distance from p to the segment [a, b] (to a when the two ends are
// the same point).
double distance_to_segment(const ops::mesh::Point2D& p, const ops::mesh::Point2D& a, const ops::mesh::Point2D& b);

}  // namespace ror::mesher
