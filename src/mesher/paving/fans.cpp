#include "mesher/paving/fans.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "mesher/common/needles.hpp"

namespace ror::mesher::paving {

namespace {

// The fan is the surface triangulation's (kFanLonger, kFanStop, kFanAngle
// in needles.hpp); the fans of two long segments meeting at a corner stay
// within half of it each.

// No node nearer an apex than this share of its side, or than kFanRoom
// sizes where that is less (a paving needs room for cells of the size
// there, not for triangles of the side's: a node 37 sizes from the apex
// over a side of 150 left that side, and the needles along it, to the
// paving).
constexpr double kFanClear = 0.25;
constexpr double kFanRoom = 4.0;
// The rim's nodes on either side of a side's ends held to that only by
// being outside the triangle: at a corner between two long segments the
// other fan's rim runs within a few degrees of the side, its nodes at
// every level (with 4 of them, a 52° corner between two sides of 300
// sizes kept a leaf 25 sizes long and triangles of corner sine 0.019
// beside it; with 12, 0.047).
constexpr std::uint32_t kFanBeside = 12;

double dist(const P2& a, const P2& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

double dist_to_segment(const P2& p, const P2& a, const P2& b) {
  const double ux = b[0] - a[0], uy = b[1] - a[1];
  const double ll = ux * ux + uy * uy;
  double t = ll > 0 ? ((p[0] - a[0]) * ux + (p[1] - a[1]) * uy) / ll : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p[0] - a[0] - t * ux, p[1] - a[1] - t * uy);
}

// The nodes and segments of the contour and of the fans laid so far, in
// buckets of a uniform grid over the domain's box: a candidate triangle is
// tested against those near it only.
class Obstacles {
 public:
  Obstacles(std::vector<P2>& points, const P2& lo, const P2& hi, double cell)
      : pts_(points), lo_(lo), cell_(cell) {
    nx_ = std::max<std::size_t>(1, static_cast<std::size_t>((hi[0] - lo[0]) / cell) + 1);
    ny_ = std::max<std::size_t>(1, static_cast<std::size_t>((hi[1] - lo[1]) / cell) + 1);
    nodes_.resize(nx_ * ny_);
    edges_.resize(nx_ * ny_);
  }

  void add_node(std::uint32_t v) { nodes_[at(index(pts_[v][0] - lo_[0], nx_), index(pts_[v][1] - lo_[1], ny_))].push_back(v); }

  void add_edge(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t e = static_cast<std::uint32_t>(ends_.size());
    ends_.push_back({a, b});
    stamp_.push_back(0);
    const P2 &p = pts_[a], &q = pts_[b];
    // The buckets along the segment: those its box covers, where it is
    // within a bucket's diagonal of their centre.
    range({std::min(p[0], q[0]), std::min(p[1], q[1])}, {std::max(p[0], q[0]), std::max(p[1], q[1])},
          [&](std::size_t x, std::size_t y) {
            const P2 c{lo_[0] + (static_cast<double>(x) + 0.5) * cell_, lo_[1] + (static_cast<double>(y) + 0.5) * cell_};
            if (dist_to_segment(c, p, q) <= 0.75 * cell_) edges_[at(x, y)].push_back(e);
          });
  }

  // Whether the triangle (p, q, c) over the side (p, q) is clear: no node
  // but p and q in it, none but those `beside` it within `clear` of c, no
  // segment crossing its new sides.
  bool clear(std::uint32_t p, std::uint32_t q, const P2& c, double clear, std::span<const std::uint32_t> beside) {
    const P2 &P = pts_[p], &Q = pts_[q];
    const P2 lo{std::min({P[0], Q[0], c[0]}) - clear, std::min({P[1], Q[1], c[1]}) - clear};
    const P2 hi{std::max({P[0], Q[0], c[0]}) + clear, std::max({P[1], Q[1], c[1]}) + clear};
    ++pass_;
    bool ok = true;
    range(lo, hi, [&](std::size_t x, std::size_t y) {
      if (!ok) return;
      for (std::uint32_t v : nodes_[at(x, y)]) {
        if (v == p || v == q) continue;
        const P2& V = pts_[v];
        const bool near = dist(V, c) < clear && std::find(beside.begin(), beside.end(), v) == beside.end();
        if (near || (orient(P, Q, V) >= 0 && orient(Q, c, V) >= 0 && orient(c, P, V) >= 0)) {
          ok = false;
          return;
        }
      }
      for (std::uint32_t e : edges_[at(x, y)]) {
        if (stamp_[e] == pass_) continue;
        stamp_[e] = pass_;
        const auto [a, b] = ends_[e];
        if (a == p || a == q || b == p || b == q) continue;
        if (segments_cross(pts_[a], pts_[b], P, c) || segments_cross(pts_[a], pts_[b], c, Q)) {
          ok = false;
          return;
        }
      }
    });
    return ok;
  }

 private:
  std::size_t index(double offset, std::size_t n) const { return clamp_index(offset / cell_, n); }
  std::size_t at(std::size_t x, std::size_t y) const { return y * nx_ + x; }
  template <class F>
  void range(const P2& lo, const P2& hi, F&& f) const {
    const std::size_t x0 = index(lo[0] - lo_[0], nx_), x1 = index(hi[0] - lo_[0], nx_);
    const std::size_t y0 = index(lo[1] - lo_[1], ny_), y1 = index(hi[1] - lo_[1], ny_);
    for (std::size_t y = y0; y <= y1; ++y)
      for (std::size_t x = x0; x <= x1; ++x) f(x, y);
  }

  std::vector<P2>& pts_;
  P2 lo_;
  double cell_;
  std::size_t nx_ = 1, ny_ = 1;
  std::vector<std::vector<std::uint32_t>> nodes_, edges_;
  std::vector<std::array<std::uint32_t, 2>> ends_;
  std::vector<std::uint32_t> stamp_;
  std::uint32_t pass_ = 0;
};

// The domain's corner at a between its segments to b and from p (radians,
// in (0, 2π]).
double corner(const P2& a, const P2& b, const P2& p) {
  const double ux = b[0] - a[0], uy = b[1] - a[1], wx = p[0] - a[0], wy = p[1] - a[1];
  double angle = std::atan2(ux * wy - uy * wx, ux * wx + uy * wy);
  if (angle <= 0) angle += 2 * std::numbers::pi;
  return angle;
}

// The levels a fan may take at a segment's end, from the domain's corner
// there: half the corner (at most π/2) over the fan angle. Where the
// segment before or after that end is fanned too, the two fans share the
// corner, and the wedge they leave between them is what the paving fills
// there: at least the fan angle, so that one of them (`yields`) takes a
// level fewer where half the corner each would leave less (a corner of
// 58.6° between sides of 410 and 210 sizes kept a wedge of 2.6°, which the
// paving closed in a triangle of corner sine 0.047).
int end_levels(double angle, bool shared, bool yields) {
  angle = std::min(angle, std::numbers::pi);
  const int levels = static_cast<int>(0.5 * angle / kFanAngle);
  const bool narrow_wedge = shared && angle - 2 * levels * kFanAngle < kFanAngle;
  return narrow_wedge && yields && levels > 0 ? levels - 1 : levels;
}

}  // namespace

bool has_long_segments(const ops::mesh::Domain& domain, double h) {
  auto any = [&](const ops::mesh::Loop2D& l) {
    const std::size_t n = l.points.size();
    for (std::size_t i = 0; i < n; ++i)
      if (dist(l.points[i], l.points[(i + 1) % n]) > kFanLonger * h) return true;
    return false;
  };
  return any(domain.outer) || std::any_of(domain.holes.begin(), domain.holes.end(), any);
}

Fanned fan_long_segments(const ops::mesh::Domain& domain, double h) {
  Fanned out;
  if (!(h > 0) || !std::isfinite(h)) return out;
  std::vector<const ops::mesh::Loop2D*> loops{&domain.outer};
  for (const auto& hole : domain.holes) loops.push_back(&hole);
  bool any = false;
  std::size_t count = 0;
  double perimeter = 0;
  for (const auto* l : loops) {
    const std::size_t n = l->points.size();
    count += n;
    for (std::size_t i = 0; i < n; ++i) {
      const double s = dist(l->points[i], l->points[(i + 1) % n]);
      perimeter += s;
      any = any || s > kFanLonger * h;
    }
  }
  if (!any || count < 3) return out;
  // Every point: the loops' in order, the fans' after them.
  std::vector<P2> pts;
  std::vector<std::uint32_t> first;
  P2 lo{INFINITY, INFINITY}, hi{-INFINITY, -INFINITY};
  for (const auto* l : loops) {
    first.push_back(static_cast<std::uint32_t>(pts.size()));
    for (const P2& p : l->points) {
      pts.push_back(p);
      lo = {std::min(lo[0], p[0]), std::min(lo[1], p[1])};
      hi = {std::max(hi[0], p[0]), std::max(hi[1], p[1])};
    }
  }
  if (!std::isfinite(lo[0]) || !std::isfinite(lo[1]) || !std::isfinite(hi[0]) || !std::isfinite(hi[1])) return out;
  const double w = hi[0] - lo[0], ht = hi[1] - lo[1];
  // Buckets of about the mean segment, at most about four per segment
  // and 1024 along a side.
  const double cell = std::max({perimeter / static_cast<double>(count), std::sqrt(w * ht / (4.0 * count)),
                                std::max(w, ht) / 1024.0, 1e-300});
  Obstacles obstacles(pts, lo, hi, cell);
  for (std::uint32_t v = 0; v < pts.size(); ++v) obstacles.add_node(v);
  for (std::size_t k = 0; k < loops.size(); ++k) {
    const std::uint32_t n = static_cast<std::uint32_t>(loops[k]->points.size());
    for (std::uint32_t i = 0; i < n; ++i) obstacles.add_edge(first[k] + i, first[k] + (i + 1) % n);
  }
  const std::size_t contour_points = pts.size();
  // Each point's neighbours along the rims as the fans grow.
  std::vector<std::uint32_t> next_on(pts.size()), prev_on(pts.size());
  for (std::size_t k = 0; k < loops.size(); ++k) {
    const std::uint32_t n = static_cast<std::uint32_t>(loops[k]->points.size());
    for (std::uint32_t i = 0; i < n; ++i) {
      next_on[first[k] + i] = first[k] + (i + 1) % n;
      prev_on[first[k] + (i + 1) % n] = first[k] + i;
    }
  }
  // Each loop's points after the fans: indices into pts.
  std::vector<std::vector<std::uint32_t>> rims(loops.size());
  std::vector<std::array<std::uint32_t, 3>> tris;
  for (std::size_t k = 0; k < loops.size(); ++k) {
    const auto& P = loops[k]->points;
    const std::uint32_t n = static_cast<std::uint32_t>(P.size());
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t a = first[k] + i, b = first[k] + (i + 1) % n;
      rims[k].push_back(a);
      if (!(dist(pts[a], pts[b]) > kFanLonger * h)) continue;
      const P2& before = P[(i + n - 1) % n];
      const P2& after = P[(i + 2) % n];
      // The levels each end may take (see end_levels); of two fans sharing
      // a corner the one along the shorter side (the later one of two as
      // long) gives up a level where one must.
      const double length = dist(pts[a], pts[b]), length_before = dist(before, pts[a]),
                   length_after = dist(pts[b], after);
      const int at_a = end_levels(corner(pts[a], pts[b], before), length_before > kFanLonger * h,
                                  length <= length_before);
      const int at_b = end_levels(corner(pts[b], after, pts[a]), length_after > kFanLonger * h,
                                  length < length_after);
      // A side (p, q) with the domain on its left and the levels it has
      // turned at the segment's ends (-1 where it does not reach that
      // end): its apex, then both new sides, depth first so that the rim
      // comes out in loop order.
      auto side = [&](auto&& self, std::uint32_t p, std::uint32_t q, int level_a, int level_b) -> void {
        const P2 Pp = pts[p], Qq = pts[q];
        const double l = dist(Pp, Qq);
        if (l > kFanStop * h && level_a < at_a && level_b < at_b) {
          const double rise = 0.5 * std::tan(kFanAngle);
          const P2 c{0.5 * (Pp[0] + Qq[0]) - rise * (Qq[1] - Pp[1]), 0.5 * (Pp[1] + Qq[1]) + rise * (Qq[0] - Pp[0])};
          // The rim's nodes next to the side's ends: the contour's and the
          // other fans' nodes at a corner lie near the side by right (their
          // angle with it is kept by the levels), and are held only out of
          // the triangle.
          std::array<std::uint32_t, 2 * kFanBeside> beside;
          std::size_t count = 0;
          for (std::uint32_t v = p, j = 0; j < kFanBeside; ++j) beside[count++] = v = prev_on[v];
          for (std::uint32_t v = q, j = 0; j < kFanBeside; ++j) beside[count++] = v = next_on[v];
          if (std::isfinite(c[0]) && std::isfinite(c[1]) && orient(Pp, Qq, c) > 0 &&
              obstacles.clear(p, q, c, std::min(kFanClear * l, kFanRoom * h), beside)) {
            const std::uint32_t m = static_cast<std::uint32_t>(pts.size());
            pts.push_back(c);
            next_on.push_back(q);
            prev_on.push_back(p);
            next_on[p] = m;
            prev_on[q] = m;
            obstacles.add_node(m);
            obstacles.add_edge(p, m);
            obstacles.add_edge(m, q);
            tris.push_back({p, q, m});
            self(self, p, m, level_a >= 0 ? level_a + 1 : -1, -1);
            rims[k].push_back(m);
            self(self, m, q, -1, level_b >= 0 ? level_b + 1 : -1);
            return;
          }
        }
      };
      side(side, a, b, 0, 0);
    }
  }
  if (tris.empty()) return out;
  // The rims as the new domain's loops, and every point's place in them.
  std::vector<std::uint32_t> place(pts.size(), 0);
  std::uint32_t next = 0;
  auto rim_loop = [&](const ops::mesh::Loop2D& l, std::uint32_t base, const std::vector<std::uint32_t>& rim) {
    ops::mesh::Loop2D r;
    for (std::uint32_t v : rim) {
      place[v] = next++;
      r.points.push_back(pts[v]);
      r.nodes.push_back(v < contour_points ? l.nodes[v - base] : kFanNode);
    }
    return r;
  };
  out.domain.outer = rim_loop(domain.outer, first[0], rims[0]);
  for (std::size_t k = 1; k < loops.size(); ++k) out.domain.holes.push_back(rim_loop(*loops[k], first[k], rims[k]));
  for (std::size_t v = contour_points; v < pts.size(); ++v) out.nodes.push_back(pts[v]);
  for (const auto& t : tris) out.tris.push_back({place[t[0]], place[t[1]], place[t[2]]});
  return out;
}

Fabric with_fans(Fabric f, const Fanned& fanned) {
  const std::size_t rim = f.node_ids.size();
  const std::size_t n = f.points.size();
  // The contour's own nodes first, in loop order, then the fans' nodes,
  // then the paving's.
  std::vector<std::uint32_t> order;
  order.reserve(n);
  for (std::size_t k = 0; k < rim; ++k)
    if (f.node_ids[k] != kFanNode) order.push_back(static_cast<std::uint32_t>(k));
  const std::size_t contour = order.size();
  for (std::size_t k = 0; k < rim; ++k)
    if (f.node_ids[k] == kFanNode) order.push_back(static_cast<std::uint32_t>(k));
  for (std::size_t k = rim; k < n; ++k) order.push_back(static_cast<std::uint32_t>(k));
  std::vector<std::uint32_t> to(n);
  for (std::size_t i = 0; i < n; ++i) to[order[i]] = static_cast<std::uint32_t>(i);
  Fabric g;
  g.points.resize(n);
  g.free.resize(n);
  g.on_contour.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t k = order[i];
    g.points[i] = f.points[k];
    g.free[i] = k < f.free.size() && f.free[k];
    g.on_contour[i] = i < contour;
    if (i < contour) g.node_ids.push_back(f.node_ids[k]);
  }
  for (Quad q : f.quads) {
    for (auto& v : q) v = to[v];
    g.quads.push_back(q);
  }
  g.dead = f.dead;
  for (Tri t : f.tris) {
    for (auto& v : t) v = to[v];
    g.tris.push_back(t);
  }
  for (Tri t : fanned.tris) {
    for (auto& v : t) v = to[v];
    g.tris.push_back(t);
  }
  if (!f.quads_at.empty()) g.quads_at.resize(n);
  // The contour's segments: consecutive contour nodes along each rim,
  // the fans' nodes between them passed over.
  std::size_t start = 0;
  auto link = [&](std::size_t size) {
    std::vector<std::uint32_t> own;
    for (std::size_t k = start; k < start + size; ++k)
      if (f.node_ids[k] != kFanNode) own.push_back(to[k]);
    for (std::size_t i = 0; i < own.size(); ++i) g.contour_edges.insert(Fabric::edge_key(own[i], own[(i + 1) % own.size()]));
    start += size;
  };
  link(fanned.domain.outer.points.size());
  for (const auto& hole : fanned.domain.holes) link(hole.points.size());
  g.yielded = f.yielded;
  return g;
}

}  // namespace ror::mesher::paving
