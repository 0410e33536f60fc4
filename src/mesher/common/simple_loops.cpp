#include "mesher/common/simple_loops.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "atoms/predicates.hpp"
#include "core/format.hpp"

namespace ror::mesher {

namespace {

using P2 = ops::mesh::Point2D;

struct Segment {
  P2 a, b;
  std::uint32_t loop, index, count;  // which loop, position in it, its length
  NodeId from, to;                   // the contour nodes at a and b
};

int sign(double v) { return (v > 0) - (v < 0); }

bool within_box(const P2& p, const P2& u, const P2& v) {
  return p[0] >= std::min(u[0], v[0]) && p[0] <= std::max(u[0], v[0]) && p[1] >= std::min(u[1], v[1]) &&
         p[1] <= std::max(u[1], v[1]);
}

// Whether the closed segments ab and cd share any point.
bool touch(const P2& a, const P2& b, const P2& c, const P2& d) {
  const int d1 = sign(predicates::orient2d(a, b, c)), d2 = sign(predicates::orient2d(a, b, d));
  const int d3 = sign(predicates::orient2d(c, d, a)), d4 = sign(predicates::orient2d(c, d, b));
  if (d1 * d2 > 0 || d3 * d4 > 0) return false;
  if (d1 != 0 || d2 != 0 || d3 != 0 || d4 != 0) return true;
  return within_box(c, a, b) || within_box(d, a, b) || within_box(a, c, d) || within_box(b, c, d);
}

// Consecutive segments of one loop share the node between them (a is the
// end of the earlier one, the start of the later one); they conflict only
// when the later one runs back over the earlier one.
bool doubles_back(const P2& before, const P2& node, const P2& after) {
  if (predicates::orient2d(before, node, after) != 0) return false;
  return (before[0] - node[0]) * (after[0] - node[0]) + (before[1] - node[1]) * (after[1] - node[1]) > 0 ||
         before == after;
}

// Segments i < j of a loop of count c are consecutive when they share a node.
// Whether segments of two different loops come within `tol` of each other
// at an end of one of them: loops laid on a tilted plane and meshed in
// coordinates their nodes fit only to rounding, where a hole's corner on
// the outline's segment in space lands a hair off it in the plane.

bool nearly_touch(const Segment& s, const Segment& t, double tol) {
  return s.loop != t.loop &&
         (distance_to_segment(s.a, t.a, t.b) <= tol || distance_to_segment(s.b, t.a, t.b) <= tol ||
          distance_to_segment(t.a, s.a, s.b) <= tol || distance_to_segment(t.b, s.a, s.b) <= tol);
}

bool consecutive(const Segment& s, const Segment& t) {
  if (s.loop != t.loop) return false;
  return t.index == s.index + 1 || (s.index == 0 && t.index + 1 == s.count);
}

}  // namespace

double distance_to_segment(const ops::mesh::Point2D& p, const ops::mesh::Point2D& a, const ops::mesh::Point2D& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1], l2 = dx * dx + dy * dy;
  const double t = l2 > 0 ? std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l2, 0.0, 1.0) : 0.0;
  return std::hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

Status check_loops_simple(const ops::mesh::Contour& contour, std::string_view name) {
  std::vector<Segment> segs;
  auto add = [&](const ops::mesh::Loop2D& l) {
    const auto loop = static_cast<std::uint32_t>(segs.empty() ? 0 : segs.back().loop + 1);
    const auto c = static_cast<std::uint32_t>(l.points.size());
    for (std::uint32_t k = 0; k < c; ++k)
      segs.push_back({l.points[k], l.points[(k + 1) % c], loop, k, c, l.nodes[k], l.nodes[(k + 1) % c]});
  };
  for (const auto& d : contour.domains) {
    add(d.outer);
    for (const auto& h : d.holes) add(h);
  }
  if (segs.empty()) return {};

  // A uniform bucket grid over the segments' box with about one cell per
  // segment; each segment is listed in every cell its box overlaps, so
  // only segments sharing a cell are compared.
  P2 lo = segs[0].a, hi = segs[0].a;
  for (const auto& s : segs)
    for (const P2& p : {s.a, s.b}) {
      lo = {std::min(lo[0], p[0]), std::min(lo[1], p[1])};
      hi = {std::max(hi[0], p[0]), std::max(hi[1], p[1])};
    }
  const double w = std::max(hi[0] - lo[0], hi[1] - lo[1]);
  // Closer than this, two loops touch to rounding (see nearly_touch): a
  // few hundred units in the last place of the coordinates' magnitude.
  const double tol =
      1e-13 * std::max({w, std::abs(lo[0]), std::abs(lo[1]), std::abs(hi[0]), std::abs(hi[1])});
  const auto side = static_cast<std::size_t>(std::clamp(std::sqrt(static_cast<double>(segs.size())), 1.0, 4096.0));
  const double cell = w > 0 ? w / static_cast<double>(side) : 1.0;
  auto cell_of = [&](double x, double o) {
    const double k = std::floor((x - o) / cell);
    return static_cast<std::size_t>(std::clamp(k, 0.0, static_cast<double>(side - 1)));
  };
  // Each segment's box and its range of cells, worked out once.
  struct Span {
    double x0, x1, y0, y1;
    std::uint32_t i0, i1, j0, j1;
  };
  std::vector<Span> spans(segs.size());
  for (std::size_t k = 0; k < segs.size(); ++k) {
    const Segment& s = segs[k];
    Span& b = spans[k];
    b.x0 = std::min(s.a[0], s.b[0]);
    b.x1 = std::max(s.a[0], s.b[0]);
    b.y0 = std::min(s.a[1], s.b[1]);
    b.y1 = std::max(s.a[1], s.b[1]);
    b.i0 = static_cast<std::uint32_t>(cell_of(b.x0, lo[0]));
    b.i1 = static_cast<std::uint32_t>(cell_of(b.x1, lo[0]));
    b.j0 = static_cast<std::uint32_t>(cell_of(b.y0, lo[1]));
    b.j1 = static_cast<std::uint32_t>(cell_of(b.y1, lo[1]));
  }
  auto cells_of = [&](std::size_t k, auto&& visit) {
    const Span& b = spans[k];
    for (std::size_t y = b.j0; y <= b.j1; ++y)
      for (std::size_t x = b.i0; x <= b.i1; ++x) visit(y * side + x);
  };
  std::vector<std::uint32_t> start(side * side + 1, 0);
  for (std::size_t k = 0; k < segs.size(); ++k) cells_of(k, [&](std::size_t c) { ++start[c + 1]; });
  for (std::size_t c = 0; c < side * side; ++c) start[c + 1] += start[c];
  std::vector<std::uint32_t> list(start.back());
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t i = 0; i < segs.size(); ++i) cells_of(i, [&](std::size_t c) { list[fill[c]++] = i; });
  }
  // Segments of two loops whose boxes lie further apart than this along
  // an axis are neither touching nor within tol of each other as
  // nearly_touch works it out (its distances err by a few units in the
  // last place, far below tol, and a few of the smallest numbers when
  // tol is itself that small); of one loop, any gap will do (touch is
  // exact). A NaN fails every comparison and leaves the pair to the tests.
  const double apart = 4 * tol + 64 * std::numeric_limits<double>::denorm_min();
  auto far_apart = [&](const Span& u, const Span& v, double m) {
    return u.x1 + m < v.x0 || v.x1 + m < u.x0 || u.y1 + m < v.y0 || v.y1 + m < u.y0;
  };

  // The first conflict in segment order. A pair is judged in the first
  // cell the two share (the one at the low corner of their ranges'
  // overlap), and not at all when their boxes are apart.
  std::uint32_t worst = static_cast<std::uint32_t>(segs.size()), other = worst;
  for (std::size_t c = 0; c < side * side; ++c)
    for (std::uint32_t p = start[c]; p < start[c + 1]; ++p)
      for (std::uint32_t q = p + 1; q < start[c + 1]; ++q) {
        std::uint32_t i = list[p], j = list[q];
        if (i > j) std::swap(i, j);
        if (std::min(i, j) >= worst) continue;
        const Span &u = spans[i], &v = spans[j];
        if (c != std::max(u.j0, v.j0) * side + std::max(u.i0, v.i0)) continue;
        const Segment &s = segs[i], &t = segs[j];
        if (!consecutive(s, t) && far_apart(u, v, s.loop == t.loop ? 0.0 : apart)) continue;
        bool bad;
        if (consecutive(s, t)) {
          // The shared node is s.b = t.a when t follows s, else t.b = s.a.
          bad = t.index == s.index + 1 ? doubles_back(s.a, s.b, t.b) : doubles_back(t.a, t.b, s.b);
        } else {
          bad = touch(s.a, s.b, t.a, t.b) || nearly_touch(s, t, tol);
        }
        if (bad && (i < worst || (i == worst && j < other))) {
          worst = i;
          other = j;
        }
      }
  if (worst == segs.size()) return {};
  const Segment &s = segs[worst], &t = segs[other];
  const std::string which =
      s.loop == t.loop
          ? fmt::format("the loop through nodes {} and {} crosses or touches itself", s.from, t.from)
          : fmt::format("the loop through node {} and the loop through node {} touch or cross", s.from, t.from);
  return fail(
      "{}: the contour crosses itself near ({:.6f}, {:.6f}) in the meshing plane: {} (segments {}-{} and {}-{}); "
      "every loop must be a simple polygon and no two loops may touch, or the filling would overlap itself",
      name, s.a[0], s.a[1], which, s.from, s.to, t.from, t.to);
}

}  // namespace ror::mesher
