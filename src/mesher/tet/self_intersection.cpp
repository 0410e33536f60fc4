/*
 * Searches a triangulated surface for two facets that meet although they share no corner, and
 * returns the pair with the lowest first index and, for it, the lowest second. A uniform grid over
 * the points' bounding box limits the pairs, box and corner tests thin them out, and
 * triangles_intersect decides the rest. That test uses signs of orientation determinants in space
 * and falls back to a projected plane test when the triangles are coplanar. Touching counts as
 * meeting throughout. The grid is filled before the parallel search starts and is only read during
 * it.
 */
#include "mesher/tet/self_intersection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "atoms/predicates.hpp"
#include "mesher/tet/keys.hpp"
#include "core/parallel.hpp"

namespace ror::mesher::tet {

namespace self_intersection_impl {

using predicates::orient2d;
using predicates::orient3d;

// Both strictly positive or both strictly negative.
bool same_strict(double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }
// One strictly positive and the other strictly negative.
bool opposite_strict(double a, double b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

// The two coordinates kept when the normal's largest component is dropped:
// z when |nz| ≥ |nx|, |ny|; else y when |ny| ≥ |nx|; else x. Kept in the
// order (x, y), (z, x), (y, z).
std::array<int, 2> projection(const Point& a, const Point& b, const Point& c) {
  const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
  // These are the absolute components of the cross product of two edges. Dropping the axis with
  // the largest one keeps the projected triangle from collapsing to a line: a triangle in a plane
  // of constant x has only nx, so y and z are kept.
  const double nx = std::fabs(uy * vz - uz * vy), ny = std::fabs(uz * vx - ux * vz), nz = std::fabs(ux * vy - uy * vx);
  if (nz >= nx && nz >= ny) return {0, 1};
  if (ny >= nx) return {2, 0};
  return {1, 2};
}

Point2 project(const Point& p, const std::array<int, 2>& ax) { return {p[ax[0]], p[ax[1]]}; }

// Inside or on the triangle ABC: the three signs are not strictly mixed.
bool inside_or_on(const Point2& a, const Point2& b, const Point2& c, const Point2& x) {
  // Works for either winding, since only a mix of signs means outside. For the triangle (0,0),
  // (1,0), (0,1) the point (2,0) gives a zero and one value of each sign, so it is outside; a zero
  // alone means it lies on an edge's line.
  const double s0 = orient2d(a, b, x), s1 = orient2d(b, c, x), s2 = orient2d(c, a, x);
  const bool pos = s0 > 0 || s1 > 0 || s2 > 0, neg = s0 < 0 || s1 < 0 || s2 < 0;
  return !(pos && neg);
}

// Decides whether p lies on the segment ab only when p is already known to be on the line through
// a and b.
bool within_box(const Point2& p, const Point2& a, const Point2& b) {
  return p[0] >= std::min(a[0], b[0]) && p[0] <= std::max(a[0], b[0]) && p[1] >= std::min(a[1], b[1]) &&
         p[1] <= std::max(a[1], b[1]);
}

}  // namespace self_intersection_impl
using namespace self_intersection_impl;

// Tests a proper crossing first, then an endpoint lying on the other segment. The endpoint tests
// also cover collinear overlap: for 0 to 4 and 1 to 2 on one axis, neither end of the first lies
// in the second, but q1 lies in the first.
bool segments_meet_2d(const Point2& p1, const Point2& p2, const Point2& q1, const Point2& q2) {
  const double a = orient2d(q1, q2, p1), b = orient2d(q1, q2, p2);
  const double c = orient2d(p1, p2, q1), d = orient2d(p1, p2, q2);
  if (opposite_strict(a, b) && opposite_strict(c, d)) return true;
  if (a == 0 && within_box(p1, q1, q2)) return true;
  if (b == 0 && within_box(p2, q1, q2)) return true;
  if (c == 0 && within_box(q1, p1, p2)) return true;
  if (d == 0 && within_box(q2, p1, p2)) return true;
  return false;
}

bool segment_hits_triangle(const Point& p, const Point& q, const Point& a, const Point& b, const Point& c) {
  const double d = orient3d(a, b, c, p), e = orient3d(a, b, c, q);
  // Both ends are strictly on one side of the triangle's plane, so the segment can't reach it.
  if (same_strict(d, e)) return false;
  if (!(d == 0 && e == 0)) {
    // At most one end lies in the plane here, so the segment meets it in one point. The signs tell
    // on which side of each edge the line pq passes; without a strict mix, that point is in the
    // triangle or on its border.
    const double f = orient3d(p, q, a, b), g = orient3d(p, q, b, c), h = orient3d(p, q, c, a);
    const bool pos = f > 0 || g > 0 || h > 0, neg = f < 0 || g < 0 || h < 0;
    return !(pos && neg);
  }
  const auto ax = projection(a, b, c);
  const Point2 A = project(a, ax), B = project(b, ax), C = project(c, ax), P = project(p, ax), Q = project(q, ax);
  // Segment and triangle are coplanar. Either an end lies in the triangle, or the segment enters
  // from outside and must cross an edge.
  if (inside_or_on(A, B, C, P) || inside_or_on(A, B, C, Q)) return true;
  return segments_meet_2d(P, Q, A, B) || segments_meet_2d(P, Q, B, C) || segments_meet_2d(P, Q, C, A);
}

bool triangles_intersect(const std::array<Point, 3>& t, const std::array<Point, 3>& u) {
  const double a = orient3d(u[0], u[1], u[2], t[0]), b = orient3d(u[0], u[1], u[2], t[1]),
               c = orient3d(u[0], u[1], u[2], t[2]);
  // All corners of t are strictly on one side of u's plane, so the triangles are apart; the same
  // test follows with the roles exchanged.
  if ((a > 0 && b > 0 && c > 0) || (a < 0 && b < 0 && c < 0)) return false;
  const double d = orient3d(t[0], t[1], t[2], u[0]), e = orient3d(t[0], t[1], t[2], u[1]),
               f = orient3d(t[0], t[1], t[2], u[2]);
  if ((d > 0 && e > 0 && f > 0) || (d < 0 && e < 0 && f < 0)) return false;
  // Triangles in different planes meet along a point or segment whose ends lie on an edge of one
  // of them, so testing the six edges against the opposite triangle is enough.
  if (!(a == 0 && b == 0 && c == 0)) {
    for (int i = 0; i < 3; ++i)
      if (segment_hits_triangle(t[i], t[(i + 1) % 3], u[0], u[1], u[2])) return true;
    for (int i = 0; i < 3; ++i)
      if (segment_hits_triangle(u[i], u[(i + 1) % 3], t[0], t[1], t[2])) return true;
    return false;
  }
  const auto ax = projection(t[0], t[1], t[2]);
  std::array<Point2, 3> T, U;
  for (int i = 0; i < 3; ++i) {
    T[i] = project(t[i], ax);
    U[i] = project(u[i], ax);
  }
  // Corner tests come before edge tests because a triangle wholly inside the other has no edge
  // crossing. The edge tests are still needed for triangles that overlap like a six-pointed star,
  // with no corner inside the other.
  for (int i = 0; i < 3; ++i)
    if (inside_or_on(T[0], T[1], T[2], U[i])) return true;
  for (int i = 0; i < 3; ++i)
    if (inside_or_on(U[0], U[1], U[2], T[i])) return true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (segments_meet_2d(T[i], T[(i + 1) % 3], U[j], U[(j + 1) % 3])) return true;
  return false;
}

namespace self_intersection_impl {

// Uniform grid with m cells along each axis. Cell numbers never decrease as the coordinate grows,
// so two boxes that overlap share at least one cell.
struct Grid {
  std::array<double, 3> lo{};
  std::array<double, 3> scale{};
  std::uint32_t m = 1;

  std::uint32_t cell(double v, int axis) const {
    const double x = std::floor((v - lo[axis]) * scale[axis]);
    std::uint32_t c;
    // Values are clamped before the cast, because converting a double outside the integer's range
    // is undefined. The negated test also sends NaN to cell 0.
    if (!(x > 0)) c = 0;
    else if (x >= 4294967295.0) c = 4294967295u;
    else c = std::uint32_t(x);
    // The upper end of the box would fall in cell m: over 0 to 10 with m = 4, the value 10 gives 4
    // and is put in cell 3.
    return std::min(c, m - 1);
  }
};

// Packs three cell numbers into 21 bits each. The search allows at most 128 cells per axis, so the
// fields can't overlap and different cells have different keys.
std::uint64_t cell_key(std::uint32_t i, std::uint32_t j, std::uint32_t k) {
  return (std::uint64_t(i) << 42) | (std::uint64_t(j) << 21) | k;
}

}  // namespace self_intersection_impl

std::optional<std::pair<std::uint32_t, std::uint32_t>> first_self_intersection(std::span<const Point> points,
                                                                               std::span<const Tri> facets) {
  const std::size_t nf = facets.size();
  if (nf < 2) return std::nullopt;
  Grid g;
  const double inf = std::numeric_limits<double>::infinity();
  std::array<double, 3> hi{-inf, -inf, -inf};
  g.lo = {inf, inf, inf};
  for (const Point& p : points)
    for (int a = 0; a < 3; ++a) {
      g.lo[a] = std::fmin(g.lo[a], p[a]);
      hi[a] = std::fmax(hi[a], p[a]);
    }
  // About one cell per facet: 500 facets give a cube root of 7.94 and so 8 cells per axis. The cap
  // of 128 is reached near 2.1 million facets.
  g.m = std::uint32_t(std::clamp<double>(std::ceil(std::cbrt(double(std::max<std::size_t>(nf, 1)))), 1, 128));
  for (int a = 0; a < 3; ++a) {
    const double extent = hi[a] - g.lo[a];
    // A flat surface has no extent along one axis; scale 0 puts everything in cell 0 there instead
    // of dividing by zero.
    g.scale[a] = extent > 0 ? g.m / extent : 0.0;
  }
  // Cell ranges of each facet's box, and the box itself.
  std::vector<std::array<std::uint32_t, 6>> range(nf);
  std::vector<std::array<double, 6>> box(nf);
  for (std::size_t f = 0; f < nf; ++f)
    for (int a = 0; a < 3; ++a) {
      const double lo = std::fmin(std::fmin(points[facets[f][0]][a], points[facets[f][1]][a]), points[facets[f][2]][a]);
      const double hi2 = std::fmax(std::fmax(points[facets[f][0]][a], points[facets[f][1]][a]), points[facets[f][2]][a]);
      range[f][a] = g.cell(lo, a);
      range[f][3 + a] = g.cell(hi2, a);
      box[f][a] = lo;
      box[f][3 + a] = hi2;
    }
  // Candidates are only facets whose boxes overlap and that share no
  // corner: long facets fanned from one node (the caps of a many-sided
  // prism) cover many cells together, and gathering every facet of those
  // cells before the corner test cost most of the search.
  const auto worth_testing = [&](std::uint32_t f, std::uint32_t x) {
    // The comparisons are strict, so boxes that only touch stay candidates, as touching facets
    // must be found.
    for (int a = 0; a < 3; ++a)
      if (box[x][a] > box[f][3 + a] || box[f][a] > box[x][3 + a]) return false;
    for (auto u : facets[f])
      for (auto v : facets[x])
        if (u == v) return false;
    return true;
  };
  FlatMap<std::uint64_t, std::vector<std::uint32_t>> buckets;
  // A facet is entered in every cell its box covers, not only those its triangle crosses.
  for (std::uint32_t f = 0; f < nf; ++f) {
    const auto& r = range[f];
    for (std::uint32_t i = r[0]; i <= r[3]; ++i)
      for (std::uint32_t j = r[1]; j <= r[4]; ++j)
        for (std::uint32_t k = r[2]; k <= r[5]; ++k) buckets[cell_key(i, j, k)].push_back(f);
  }
  // NO_TET marks a facet without a partner.
  std::vector<std::uint32_t> answer(nf, NO_TET);
  // Each piece writes only the answers of its own facets and looks buckets up with find, which
  // inserts nothing, so the pieces need no lock.
  par::for_each_piece(nf, par::kMinItems, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint32_t> cand;
    for (std::size_t f = begin; f < end; ++f) {
      cand.clear();
      const auto& r = range[f];
      for (std::uint32_t i = r[0]; i <= r[3]; ++i)
        for (std::uint32_t j = r[1]; j <= r[4]; ++j)
          for (std::uint32_t k = r[2]; k <= r[5]; ++k) {
            auto it = buckets.find(cell_key(i, j, k));
            if (it == buckets.end()) continue;
            // Keeping only x > f tests each pair once, from its lower facet.
            for (std::uint32_t x : it->second)
              if (x > f && worth_testing(std::uint32_t(f), x)) cand.push_back(x);
          }
      // Two facets can share several cells, so repeats are removed. The ascending order also makes
      // the first hit below the lowest partner.
      std::sort(cand.begin(), cand.end());
      cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
      const Tri& a = facets[f];
      const std::array<Point, 3> ta{points[a[0]], points[a[1]], points[a[2]]};
      for (std::uint32_t x : cand) {
        const Tri& b = facets[x];
        if (triangles_intersect(ta, {points[b[0]], points[b[1]], points[b[2]]})) {
          answer[f] = x;
          break;
        }
      }
    }
  });
  // The scan in index order makes the result independent of how the work was split among threads.
  for (std::uint32_t f = 0; f < nf; ++f)
    if (answer[f] != NO_TET) return std::pair{f, answer[f]};
  return std::nullopt;
}

}  // namespace ror::mesher::tet
