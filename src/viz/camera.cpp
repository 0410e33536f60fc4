/*
 * Builds the camera's orthonormal axes from yaw and pitch, then cuts shapes, already projected to
 * 2D, against a rectangular viewport. Polygons are trimmed one side at a time and come back closed
 * along the border. Loop outlines go edge by edge through the segment clipper, and the surviving
 * pieces are stitched into open chains, so no border edge is added.
 */
#include "viz/camera.hpp"

#include <cmath>

namespace ror::viz {
namespace {

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 normalised(const Vec3& v) {
  const double n = std::sqrt(dot(v, v));
  return {v[0] / n, v[1] / n, v[2] / n};
}

}  // namespace

// With yaw and pitch 0, view is (-1, 0, 0), right (0, 1, 0) and up (0, 0, 1).
Projector Projector::make(const PlotOptions& o, const Vec3& default_center) {
  const double psi = o.yaw * 0.017453292519943295;
  const double theta = o.pitch * 0.017453292519943295;
  Projector p;
  p.view = {-std::cos(theta) * std::cos(psi), -std::cos(theta) * std::sin(psi), -std::sin(theta)};
  Vec3 right = cross(p.view, Vec3{0.0, 0.0, 1.0});
  // Looking straight up or down, view is parallel to world z and the cross product vanishes;
  // normalising it would divide by almost zero, so world x stands in.
  if (std::sqrt(dot(right, right)) < 1e-12) right = {1.0, 0.0, 0.0};
  p.right = normalised(right);
  p.up = normalised(cross(p.right, p.view));
  p.center = o.center ? *o.center : default_center;
  return p;
}

std::vector<P2> Viewport::clip_polygon(std::span<const P2> pts) const {
  std::vector<P2> cur(pts.begin(), pts.end());
  std::vector<P2> next;
  for (int side = 0; side < 4; ++side) {
    if (cur.empty()) return {};
    next.clear();
    next.reserve(cur.size() + 1);
    auto inside = [&](P2 p) {
      switch (side) {
        case 0: return p.x >= x_min;
        case 1: return p.x <= x_max;
        case 2: return p.y >= y_min;
        default: return p.y <= y_max;
      }
    };
    auto cut = [&](P2 p, P2 c) -> P2 {
      if (side < 2) {
        const double X = side == 0 ? x_min : x_max;
        if (c.x == p.x) return {X, p.y};
        return {X, p.y + (c.y - p.y) * ((X - p.x) / (c.x - p.x))};
      }
      const double Y = side == 2 ? y_min : y_max;
      if (c.y == p.y) return {p.x, Y};
      return {p.x + (c.x - p.x) * ((Y - p.y) / (c.y - p.y)), Y};
    };
    for (std::size_t k = 0; k < cur.size(); ++k) {
      const P2 c = cur[k];
      // For the first vertex the predecessor is the last one, which covers the closing edge.
      const P2 p = cur[k == 0 ? cur.size() - 1 : k - 1];
      const bool ci = inside(c), pi = inside(p);
      if (ci && pi) {
        next.push_back(c);
      } else if (ci) {
        // An entering edge adds its crossing before the vertex; a leaving edge adds the crossing
        // alone.
        next.push_back(cut(p, c));
        next.push_back(c);
      } else if (pi) {
        next.push_back(cut(p, c));
      }
    }
    std::swap(cur, next);
  }
  return cur;
}

std::optional<std::pair<P2, P2>> Viewport::clip_segment(P2 a, P2 b) const {
  const double dx = b.x - a.x, dy = b.y - a.y;
  // Side i admits the t with ps[i] * t <= qs[i]: negative p raises t0, positive p lowers t1. For x
  // from -5 to 15 in 0..10, t0 = 5/20 = 0.25 and t1 = 15/20 = 0.75.
  const double ps[4] = {-dx, dx, -dy, dy};
  const double qs[4] = {a.x - x_min, x_max - a.x, a.y - y_min, y_max - a.y};
  double t0 = 0.0, t1 = 1.0;
  for (int i = 0; i < 4; ++i) {
    const double p = ps[i], q = qs[i];
    if (p == 0.0) {
      if (q < 0.0) return std::nullopt;
    } else if (p < 0.0) {
      const double r = q / p;
      if (r > t1) return std::nullopt;
      if (r > t0) t0 = r;
    } else if (p > 0.0) {
      const double r = q / p;
      if (r < t0) return std::nullopt;
      if (r < t1) t1 = r;
    } else {
      return std::nullopt;  // NaN direction: nothing can be shown
    }
  }
  return std::make_pair(P2{a.x + t0 * dx, a.y + t0 * dy}, P2{a.x + t1 * dx, a.y + t1 * dy});
}

std::vector<std::vector<P2>> clip_loop_chains(std::span<const P2> pts, const Viewport& vp) {
  std::vector<std::vector<P2>> chains;
  const std::size_t n = pts.size();
  if (n < 2) return chains;
  bool all_inside = true;
  for (const P2& p : pts) all_inside = all_inside && vp.contains(p);
  if (all_inside) {
    std::vector<P2> c(pts.begin(), pts.end());
    c.push_back(pts[0]);
    chains.push_back(std::move(c));
    return chains;
  }
  bool prev_visible = false;
  for (std::size_t k = 0; k < n; ++k) {
    auto seg = vp.clip_segment(pts[k], pts[(k + 1) % n]);
    if (!seg) {
      prev_visible = false;
      continue;
    }
    // Consecutive edges connect only if their shared vertex is visible; otherwise the line left
    // and re-entered, and a new chain starts.
    if (prev_visible && vp.contains(pts[k]) && !chains.empty()) {
      chains.back().back() = pts[k];
      chains.back().push_back(seg->second);
    } else {
      chains.push_back({seg->first, seg->second});
    }
    prev_visible = true;
  }
  // The walk splits a visible run at pts[0]. With only pts[2] of four outside, {0, 1, cut} and
  // {cut, 3, 0} become {cut, 3, 0, 1, cut}, the repeated 0 dropped.
  if (chains.size() >= 2 && prev_visible && vp.contains(pts[0])) {
    std::vector<P2> joined(chains.back().begin(), chains.back().end() - 1);
    joined.insert(joined.end(), chains.front().begin(), chains.front().end());
    chains.front() = std::move(joined);
    chains.pop_back();
  }
  return chains;
}

}  // namespace ror::viz
