// The paver's small geometric tests on 2-D points, and the two bucket
// grids that answer its neighbourhood questions.
//
// Every decision of the paver (row planning, loop closure, node merging,
// seams, clean-up, smoothing) goes through these tests, so they are exact
// where a sign matters: orientations come from the robust orient2d.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "atoms/predicates.hpp"

namespace ror::mesher::paving {

using P2 = std::array<double, 2>;

// Whether two numbers, or two points, are the same to the bit: what is
// worked out from a value is reused only for exactly that value.
inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
inline bool same_bits(const P2& a, const P2& b) { return same_bits(a[0], b[0]) && same_bits(a[1], b[1]); }

// floor(v) as a grid cell index clamped to [0, n − 1]; NaN and negatives
// give 0. floor(v) > 0 exactly when v ≥ 1, floor(v) ≥ n − 1 (an integer)
// exactly when v ≥ n − 1, and between the two the truncation is the
// floor: the same index without a call to floor (every grid query asks
// four).
inline std::size_t clamp_index(double v, std::size_t n) {
  if (!(v >= 1)) return 0;
  if (v >= static_cast<double>(n - 1)) return n - 1;
  return static_cast<std::size_t>(v);
}

// The corner of quadrangle q opposite its corner at node v (the corner a
// search moving v leaves as it is), or -1 unless v is exactly one of its
// corners.
inline int opposite_corner(const std::array<std::uint32_t, 4>& q, std::uint32_t v) {
  int at = -1, times = 0;
  for (int k = 0; k < 4; ++k)
    if (q[k] == v) {
      at = k;
      ++times;
    }
  return times == 1 ? (at + 2) % 4 : -1;
}

// Twice the signed area of (a, b, c), with an exact sign: orient2d's
// value. Inline: its filter settles nearly every call, and the paver's
// crossing and corner tests ask it millions of times.
inline double orient(const P2& a, const P2& b, const P2& c) {
  const double d = predicates::orient2d_filter(a, b, c);
  return std::isnan(d) ? predicates::orient2d(a, b, c) : d;
}

// Shape quality of a quadrangle in [−1, 1]: the minimum over the corners of
// 2·cross(next, prev)/(|prev|² + |next|²); 1 for a square, 0 for a repeated
// point, ≤ 0 for a folded or clockwise cell.
double quad_quality(const P2& p0, const P2& p1, const P2& p2, const P2& p3);
// The two steps of a corner of those measures, shared with the searches
// that stop at the first corner below a bound (the same operations, so the
// same bits). The corner at c of a → c → b: its sides' squared lengths
// (prev to a, next to b) and cross(next, prev).
struct CornerSides {
  double lp, ln, cross;
};
inline CornerSides corner_at(const P2& a, const P2& c, const P2& b) {
  const double px = a[0] - c[0], py = a[1] - c[1], nx = b[0] - c[0], ny = b[1] - c[1];
  return {px * px + py * py, nx * nx + ny * ny, nx * py - ny * px};
}
// quad_quality's term of a corner whose sides have non-zero length.
inline double corner_quality(const CornerSides& k) {
  const double a = std::sqrt(k.lp), b = std::sqrt(k.ln);
  return 2 * k.cross / (a * a + b * b);
}
// The corner's sine, or false when a side has zero length (the cell's
// scaled Jacobian is then 0).
inline bool corner_sine(const CornerSides& k, double& sine) {
  const double l = std::sqrt(k.lp * k.ln);
  if (l == 0) return false;
  sine = k.cross / l;
  return true;
}
// Scaled Jacobian of a quadrangle in [−1, 1]: the minimum over the corners
// of cross(next, prev)/(|prev|·|next|), the sine of the corner angle; 1 for
// any rectangle, ≤ 0 for a folded or clockwise cell. Blind to stretching,
// it judges the angles alone.
double quad_scaled_jacobian(const P2& p0, const P2& p1, const P2& p2, const P2& p3);
// The same minimum for any polygon, its corners in order: the smallest
// corner sine (0 when a corner has a side of zero length).
double min_corner_sine(std::span<const P2* const> corners);
// A quadrangle corner wider than this (cosine of 170°) is nearly straight:
// where the front lays one cell over two segments of a gently curved
// contour, that cell has a corner of 178-179° at the contour node between
// them and a scaled Jacobian of about 0.02 there. The pavers return no
// such cell (see no_flat_quads), and their re-fills bring none in.
inline constexpr double kFlatCorner = -0.984807753012208;
// The corner of the quadrangle q over `pts` wider than kFlatCorner (the
// widest, when several are), or -1; its cosine in `cosine`.
int widest_flat_corner(const std::vector<P2>& pts, const std::array<std::uint32_t, 4>& q, double* cosine = nullptr);
// Strictly convex and counter-clockwise (every corner turns strictly left,
// and a corner on a nearly straight path by more than round-off).
bool quad_is_valid(const P2& p0, const P2& p1, const P2& p2, const P2& p3);
// The corner at b of a → b → c turns strictly left, and, when the path is
// nearly straight there, by a sine above 1e-10 (not a 180° corner to
// rounding); a sharp corner is sound however thin.
bool corner_is_sound(const P2& a, const P2& b, const P2& c);
// Every corner of the triangle sound in that sense.
bool tri_is_valid(const P2& a, const P2& b, const P2& c);
// Shape quality of a triangle: orient·0.5·(4/√3)/(largest squared side);
// 1 for an equilateral counter-clockwise triangle, 0 when degenerate.
double tri_quality(const P2& a, const P2& b, const P2& c);
// Whether the closed segments [a, b] and [c, d] share a point (touching
// counts).
bool segments_cross(const P2& a, const P2& b, const P2& c, const P2& d);
// Whether no two non-adjacent edges of the closed ring share a point.
bool polygon_is_simple(std::span<const P2> ring);
// polygon_is_simple's answer through a grid of the edges, whatever the
// ring's length (polygon_is_simple takes this path for long rings and
// rings with a coordinate beyond ±1e150 or NaN, and tests every pair of a
// short one).
bool polygon_is_simple_by_grid(std::span<const P2> ring);
// Half the shoelace sum (0 for fewer than three points).
// The interior angle at p of a counter-clockwise loop running prev, p,
// next (radians, in [0, 2π)): the turn from the segment to `next` round to
// the one to `prev`. Inline: the rows work it out at every loop node.
inline double interior_angle(const P2& prev, const P2& p, const P2& next) {
  const double ax = next[0] - p[0], ay = next[1] - p[1];
  const double bx = prev[0] - p[0], by = prev[1] - p[1];
  const double a = std::atan2(ax * by - ay * bx, ax * bx + ay * by);
  return a < 0 ? a + 2 * std::numbers::pi : a;
}
double signed_area(std::span<const P2> ring);

// Minimum ignoring NaN, starting from +∞.
inline double fmin_nan(double a, double b) { return b < a ? b : a; }

// A uniform bucket grid over segments: each segment's id is stored in
// every cell its bounding box overlaps. Built once, never updated.
// The eight directions of the local pattern searches, every 45° from +x
// counter-clockwise: (cos, sin) of d·π/4 for d = 0 … 7, worked out once
// (the searches asked for them at every trial position).
const std::array<P2, 8>& compass();

class EdgeGrid {
 public:
  struct Seg {
    std::uint32_t id;
    P2 a, b;
  };
  EdgeGrid(std::span<const Seg> segs, double min_extent);
  // The edges of a closed ring, edge i from point i to point i + 1.
  static EdgeGrid of_ring(std::span<const P2> points, double min_extent);
  // Ids stored in the cells the box of [a, b] overlaps, sorted, unique.
  std::vector<std::uint32_t> near_segment(const P2& a, const P2& b) const;
  // Calls visit(id) for each id stored in the cells the box of [a, b]
  // overlaps, cell by cell: an id stored in several cells is visited once
  // per cell. For callers whose result does not depend on the order or
  // repetition of the ids (no list to sort and make unique).
  template <class Visit>
  void for_each_near(const P2& a, const P2& b, Visit&& visit) const {
    any_near(a, b, [&](std::uint32_t id) {
      visit(id);
      return false;
    });
  }
  // Whether test(id) holds for some id stored in the cells the box of
  // [a, b] overlaps (stops at the first; ids in several cells may be
  // tested more than once).
  template <class Test>
  bool any_near(const P2& a, const P2& b, Test&& test) const {
    std::size_t i0, i1, j0, j1;
    cell_range(a, b, i0, i1, j0, j1);
    for (std::size_t j = j0; j <= j1; ++j)
      for (std::size_t i = i0; i <= i1; ++i) {
        const std::size_t c = j * nx_ + i;
        for (std::uint32_t k = start_[c]; k < start_[c + 1]; ++k)
          if (test(ids_[k])) return true;
      }
    return false;
  }

 private:
  void cell_range(const P2& a, const P2& b, std::size_t& i0, std::size_t& i1, std::size_t& j0,
                  std::size_t& j1) const;
  // Cell c holds ids_[start_[c] .. start_[c + 1]) (one flat list, filled
  // in two passes: grids are rebuilt every turn, so no per-cell vectors).
  std::vector<std::uint32_t> start_, ids_;
  P2 origin_{0, 0};
  double cell_ = 1;
  std::size_t nx_ = 1, ny_ = 1;
};

// A uniform bucket grid over points (each point in the one cell holding
// it), for nearest-point queries within a radius.
class PointGrid {
 public:
  PointGrid(std::span<const P2> points, double min_extent);
  // The nearest point at distance ≤ radius (the last visited among equals).
  std::optional<std::uint32_t> nearest_index_within(std::span<const P2> points, const P2& q, double radius) const;
  std::optional<double> nearest_within(std::span<const P2> points, const P2& q, double radius) const;

 private:
  std::vector<std::vector<std::uint32_t>> cells_;
  P2 origin_{0, 0};
  double cell_ = 1;
  std::size_t nx_ = 1, ny_ = 1;
};

}  // namespace ror::mesher::paving
