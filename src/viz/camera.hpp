// The orthographic camera and the clipping of projected shapes to the
// visible rectangle.
//
// A point p projects to (right·(p − c), up·(p − c)) with depth view·(p − c)
// (larger is farther). The camera is set by yaw ψ and pitch θ in degrees:
// the viewer stands in the direction (cos θ cos ψ, cos θ sin ψ, sin θ) from
// the centre, world z vertical.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "viz/types.hpp"

namespace ror::viz {

struct P2 {
  double x, y;
  bool operator==(const P2&) const = default;
};

struct Projector {
  Vec3 right, up, view, center;
  // The view of the options; their centre wins over `default_center`.
  static Projector make(const PlotOptions& o, const Vec3& default_center);
  // Inline: a plot projects every point of every redraw.
  P2 project(const Vec3& q) const {
    const double d0 = q[0] - center[0], d1 = q[1] - center[1], d2 = q[2] - center[2];
    return {right[0] * d0 + right[1] * d1 + right[2] * d2, up[0] * d0 + up[1] * d1 + up[2] * d2};
  }
  double depth(const Vec3& q) const {
    const double d0 = q[0] - center[0], d1 = q[1] - center[1], d2 = q[2] - center[2];
    return view[0] * d0 + view[1] * d1 + view[2] * d2;
  }
};

// The chart's visible ranges. Bounds are inside; NaN is outside.
struct Viewport {
  double x_min, x_max, y_min, y_max;
  bool contains(P2 p) const { return p.x >= x_min && p.x <= x_max && p.y >= y_min && p.y <= y_max; }
  // Sutherland–Hodgman against x ≥ x_min, x ≤ x_max, y ≥ y_min, y ≤ y_max.
  std::vector<P2> clip_polygon(std::span<const P2> pts) const;
  // Liang–Barsky; the visible part in the same direction, or nothing.
  std::optional<std::pair<P2, P2>> clip_segment(P2 a, P2 b) const;
};

// The visible pieces of a closed loop's own edges (never the cut along the
// border): chains of at least two points each.
std::vector<std::vector<P2>> clip_loop_chains(std::span<const P2> pts, const Viewport& vp);

}  // namespace ror::viz
