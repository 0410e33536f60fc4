// Exact intersection tests of triangles and segments, and the search for
// two facets of a triangle surface that pass through each other. Every sign
// comes from the exact predicates, so the answers are exact for the
// floating-point input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

using Point2 = std::array<double, 2>;

// True when the closed triangles t and u have a point in common.
bool triangles_intersect(const std::array<Point, 3>& t, const std::array<Point, 3>& u);
// True when the closed segment pq and the closed triangle abc meet.
bool segment_hits_triangle(const Point& p, const Point& q, const Point& a, const Point& b, const Point& c);
// True when the closed plane segments p1p2 and q1q2 meet.
bool segments_meet_2d(const Point2& p1, const Point2& p2, const Point2& q1, const Point2& q2);

// The pair (i, j), i < j, of facets that share no corner and intersect,
// with the smallest i and for it the smallest j; nothing when there is
// none. Facets are bucketed on a grid of up to 128^3 cells over the
// points' box; the per-facet searches run on the thread pool and the
// answer does not depend on the scheduling.
std::optional<std::pair<std::uint32_t, std::uint32_t>> first_self_intersection(std::span<const Point> points,
                                                                               std::span<const Tri> facets);

}  // namespace ror::mesher::tet
