#include "mesher/paving/geom.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "atoms/predicates.hpp"
#include "mesher/common/validate.hpp"

namespace ror::mesher::paving {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Box {
  double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
  // fmin/fmax from ±∞ (a NaN coordinate leaves the box as it was), by
  // comparisons: the library calls cost more than the rest of a grid's
  // first pass. (Only the sign of a zero bound can differ from fmin's,
  // and a zero's sign changes no cell index or count.)
  void add(const P2& p) {
    if (p[0] < x0) x0 = p[0];
    if (p[1] < y0) y0 = p[1];
    if (p[0] > x1) x1 = p[0];
    if (p[1] > y1) y1 = p[1];
  }
  void settle() {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) x0 = y0 = x1 = y1 = 0;
  }
};

std::size_t cell_count(double w, double cell, std::size_t m) {
  const double c = std::ceil(w / cell) + 1;
  std::size_t n = (c > 0 && c < 1e18) ? static_cast<std::size_t>(c) : (c > 0 ? m + 2 : 1);
  return std::max<std::size_t>(std::min(n, m + 2), 1);
}

}  // namespace

double quad_quality(const P2& p0, const P2& p1, const P2& p2, const P2& p3) {
  // Each side serves two corners: side i, from corner i to corner i + 1,
  // is corner i's side to the next and corner i + 1's side to the
  // previous. Its squared length is the same number from either end (a
  // difference negated is the difference the other way round, and its
  // square is the same), so is its square root, and so is that root
  // squared: the four sides are measured once, where corner_at and
  // corner_quality measured each twice; every corner's term comes out as
  // theirs, step for step (written out, not looped: the loops' index
  // arithmetic cost as much as the measures).
  // Corner i's sides: to the previous (p) and to the next (n) corner.
  const double p0x = p3[0] - p0[0], p0y = p3[1] - p0[1], n0x = p1[0] - p0[0], n0y = p1[1] - p0[1];
  const double p1x = p0[0] - p1[0], p1y = p0[1] - p1[1], n1x = p2[0] - p1[0], n1y = p2[1] - p1[1];
  const double p2x = p1[0] - p2[0], p2y = p1[1] - p2[1], n2x = p3[0] - p2[0], n2y = p3[1] - p2[1];
  const double p3x = p2[0] - p3[0], p3y = p2[1] - p3[1], n3x = p0[0] - p3[0], n3y = p0[1] - p3[1];
  // Side i squared (corner i's ln, corner i + 1's lp).
  const double s0 = n0x * n0x + n0y * n0y, s1 = n1x * n1x + n1y * n1y, s2 = n2x * n2x + n2y * n2y,
               s3 = n3x * n3x + n3y * n3y;
  // corner_at's early return: a side of zero length.
  if (s3 == 0 || s0 == 0 || s1 == 0 || s2 == 0) return 0.0;
  const double c0 = n0x * p0y - n0y * p0x, c1 = n1x * p1y - n1y * p1x, c2 = n2x * p2y - n2y * p2x,
               c3 = n3x * p3y - n3y * p3x;
  const double r0 = std::sqrt(s0), r1 = std::sqrt(s1), r2 = std::sqrt(s2), r3 = std::sqrt(s3);
  const double q0 = r0 * r0, q1 = r1 * r1, q2 = r2 * r2, q3 = r3 * r3;
  double q = kInf;
  q = fmin_nan(q, 2 * c0 / (q3 + q0));
  q = fmin_nan(q, 2 * c1 / (q0 + q1));
  q = fmin_nan(q, 2 * c2 / (q1 + q2));
  q = fmin_nan(q, 2 * c3 / (q2 + q3));
  return q;
}

namespace {

// min_corner_sine's loop, with the corner count known to the compiler for
// triangles and quadrangles (no division per neighbour's index; the same
// operations in the same order).
template <std::size_t M>
double min_corner_sine_of(const P2* const* p, std::size_t m) {
  if constexpr (M > 0) m = M;
  double q = kInf;
  for (std::size_t i = 0; i < m; ++i) {
    double s;
    if (!corner_sine(corner_at(*p[(i + m - 1) % m], *p[i], *p[(i + 1) % m]), s)) return 0.0;
    q = fmin_nan(q, s);
  }
  return q;
}

}  // namespace

double min_corner_sine(std::span<const P2* const> p) {
  switch (p.size()) {
    case 3:
      return min_corner_sine_of<3>(p.data(), 3);
    case 4:
      return min_corner_sine_of<4>(p.data(), 4);
    default:
      return min_corner_sine_of<0>(p.data(), p.size());
  }
}

int widest_flat_corner(const std::vector<P2>& pts, const std::array<std::uint32_t, 4>& q, double* cosine) {
  int widest = -1;
  double lowest = kFlatCorner;
  for (int k = 0; k < 4; ++k) {
    const P2& a = pts[q[(k + 3) % 4]];
    const P2& b = pts[q[k]];
    const P2& c = pts[q[(k + 1) % 4]];
    const double ux = a[0] - b[0], uy = a[1] - b[1], vx = c[0] - b[0], vy = c[1] - b[1];
    const double cos_k = (ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy));
    if (cos_k < lowest) {
      lowest = cos_k;
      widest = k;
    }
  }
  if (cosine) *cosine = lowest;
  return widest;
}

double quad_scaled_jacobian(const P2& p0, const P2& p1, const P2& p2, const P2& p3) {
  const P2* p[4] = {&p0, &p1, &p2, &p3};
  return min_corner_sine(p);
}

bool corner_is_sound(const P2& a, const P2& b, const P2& c) { return sound_corner(a, b, c); }

// Flattened: the row planner asks this of every planned cell, and the
// four corner tests are cheap once inlined.
[[gnu::flatten]] bool quad_is_valid(const P2& p0, const P2& p1, const P2& p2, const P2& p3) {
  return corner_is_sound(p3, p0, p1) && corner_is_sound(p0, p1, p2) && corner_is_sound(p1, p2, p3) &&
         corner_is_sound(p2, p3, p0);
}

bool tri_is_valid(const P2& a, const P2& b, const P2& c) {
  return corner_is_sound(c, a, b) && corner_is_sound(a, b, c) && corner_is_sound(b, c, a);
}

double tri_quality(const P2& a, const P2& b, const P2& c) {
  auto d2 = [](const P2& u, const P2& v) {
    const double x = v[0] - u[0], y = v[1] - u[1];
    return x * x + y * y;
  };
  const double l = std::fmax(std::fmax(d2(a, b), d2(b, c)), d2(c, a));
  if (l == 0) return 0.0;
  return orient(a, b, c) * 0.5 * 2.3094010767585034 / l;
}

bool segments_cross(const P2& a, const P2& b, const P2& c, const P2& d) {
  // Segments whose boxes are apart share no point, which is what the exact
  // signs below would find: most pairs a grid hands over end here. (Each
  // comparison is false with a NaN, which goes on to the signs as before.)
  for (int k = 0; k < 2; ++k) {
    if (a[k] < c[k] && a[k] < d[k] && b[k] < c[k] && b[k] < d[k]) return false;
    if (a[k] > c[k] && a[k] > d[k] && b[k] > c[k] && b[k] > d[k]) return false;
  }
  const double d1 = orient(a, b, c), d2 = orient(a, b, d), d3 = orient(c, d, a), d4 = orient(c, d, b);
  if ((d1 > 0 && d2 > 0) || (d1 < 0 && d2 < 0)) return false;
  if ((d3 > 0 && d4 > 0) || (d3 < 0 && d4 < 0)) return false;
  if (d1 != 0 || d2 != 0 || d3 != 0 || d4 != 0) return true;
  auto in_box = [](const P2& p, const P2& u, const P2& v) {
    return p[0] >= std::min(u[0], v[0]) && p[0] <= std::max(u[0], v[0]) && p[1] >= std::min(u[1], v[1]) &&
           p[1] <= std::max(u[1], v[1]);
  };
  return in_box(c, a, b) || in_box(d, a, b) || in_box(a, c, d);
}

// Rings of at most this many points are tested pair by pair: building the
// grid (its lists and two passes) costs more than the n·n tests, most of
// which end at a box test (the re-paving's patches, cut notches and loop
// closures ask this of small rings thousands of times per call).
constexpr std::size_t kPairwiseRing = 32;

bool polygon_is_simple(std::span<const P2> ring) {
  const std::size_t n = ring.size();
  if (n < 4) return true;
  // A short ring whose coordinates are all within ±1e150 is tested pair
  // by pair, without the grid. The answer is the grid's: the grid hands
  // edge e to edge i's query whenever their boxes meet (the cell index of
  // a coordinate does not fall as the coordinate grows: its differences,
  // quotients and clamps are monotone when no value overflows, which the
  // bound rules out), and edges whose boxes are apart do not cross
  // (segments_cross's own first test). Both orders are asked, as the
  // grid's queries do (segments_cross is not symmetric where the edges
  // are collinear). A NaN fails the bound.
  if (n <= kPairwiseRing && std::all_of(ring.begin(), ring.end(), [](const P2& p) {
        return std::fabs(p[0]) <= 1e150 && std::fabs(p[1]) <= 1e150;
      })) {
    std::array<std::array<double, 4>, kPairwiseRing> box;  // x0, x1, y0, y1 of each edge
    for (std::size_t i = 0; i < n; ++i) {
      const P2& a = ring[i];
      const P2& b = ring[i + 1 == n ? 0 : i + 1];
      box[i] = {std::min(a[0], b[0]), std::max(a[0], b[0]), std::min(a[1], b[1]), std::max(a[1], b[1])};
    }
    for (std::size_t i = 0; i < n; ++i) {
      const P2& a = ring[i];
      const P2& b = ring[i + 1 == n ? 0 : i + 1];
      const auto& u = box[i];
      // Edges i and e not next to each other: e from i + 2 on, and the
      // last edge only when i is not the first.
      for (std::size_t e = i + 2; e < n - (i == 0 ? 1 : 0); ++e) {
        const auto& v = box[e];
        if (u[1] < v[0] || v[1] < u[0] || u[3] < v[2] || v[3] < u[2]) continue;
        const P2& c = ring[e];
        const P2& d = ring[e + 1 == n ? 0 : e + 1];
        if (segments_cross(a, b, c, d) || segments_cross(c, d, a, b)) return false;
      }
    }
    return true;
  }
  return polygon_is_simple_by_grid(ring);
}

bool polygon_is_simple_by_grid(std::span<const P2> ring) {
  const std::size_t n = ring.size();
  if (n < 4) return true;
  const EdgeGrid grid = EdgeGrid::of_ring(ring, 0.0);
  // Whether any near pair crosses, whatever the order the grid hands them
  // over in (no list to sort and make unique per edge).
  for (std::size_t i = 0; i < n; ++i) {
    const P2& a = ring[i];
    const P2& b = ring[(i + 1) % n];
    if (grid.any_near(a, b, [&](std::uint32_t e) {
          if (e == i || e == (i + 1) % n || (e + 1) % n == i) return false;
          return segments_cross(a, b, ring[e], ring[(e + 1) % n]);
        }))
      return false;
  }
  return true;
}

double signed_area(std::span<const P2> ring) {
  const std::size_t n = ring.size();
  if (n < 3) return 0.0;
  // The terms in ring order, the closing one last (the division of a
  // modulo per point cost more than the sum).
  auto term = [](const P2& p, const P2& q) { return p[0] * q[1] - q[0] * p[1]; };
  double s = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) s += term(ring[i], ring[i + 1]);
  s += term(ring[n - 1], ring[0]);
  return 0.5 * s;
}

const std::array<P2, 8>& compass() {
  static const std::array<P2, 8> directions = [] {
    std::array<P2, 8> out;
    for (int d = 0; d < 8; ++d) {
      const double a = d * 0.7853981633974483;
      out[d] = {std::cos(a), std::sin(a)};
    }
    return out;
  }();
  return directions;
}

EdgeGrid::EdgeGrid(std::span<const Seg> segs, double min_extent) {
  Box box;
  for (const Seg& s : segs) {
    box.add(s.a);
    box.add(s.b);
  }
  box.settle();
  const double wx = std::max(box.x1 - box.x0, min_extent), wy = std::max(box.y1 - box.y0, min_extent);
  const std::size_t m = std::max<std::size_t>(segs.size(), 1);
  const double md = static_cast<double>(m);
  cell_ = std::max({std::max(min_extent, std::sqrt(wx * wy / md)), std::max(wx, wy) / md, 1e-300});
  origin_ = {box.x0, box.y0};
  nx_ = cell_count(wx, cell_, m);
  ny_ = cell_count(wy, cell_, m);
  // Each segment's cell range is worked out once, for both passes.
  struct Range {
    std::uint32_t i0, i1, j0, j1;
  };
  std::vector<Range> ranges(segs.size());
  const std::size_t cells = nx_ * ny_;
  start_.assign(cells + 2, 0);
  for (std::size_t k = 0; k < segs.size(); ++k) {
    std::size_t i0, i1, j0, j1;
    cell_range(segs[k].a, segs[k].b, i0, i1, j0, j1);
    ranges[k] = {static_cast<std::uint32_t>(i0), static_cast<std::uint32_t>(i1), static_cast<std::uint32_t>(j0),
                 static_cast<std::uint32_t>(j1)};
    for (std::size_t j = j0; j <= j1; ++j)
      for (std::size_t i = i0; i <= i1; ++i) ++start_[j * nx_ + i + 2];
  }
  // Counts shifted by two: after the sum, start_[c + 1] is where cell c
  // begins, and filling advances it to where cell c ends, which is then
  // start_[c + 1] as the queries read it (no second offset array).
  for (std::size_t c = 2; c <= cells + 1; ++c) start_[c] += start_[c - 1];
  ids_.resize(start_[cells + 1]);
  for (std::size_t k = 0; k < segs.size(); ++k) {
    const Range& r = ranges[k];
    const std::uint32_t id = segs[k].id;
    for (std::size_t j = r.j0; j <= r.j1; ++j)
      for (std::size_t i = r.i0; i <= r.i1; ++i) ids_[start_[j * nx_ + i + 1]++] = id;
  }
  start_.pop_back();
}

EdgeGrid EdgeGrid::of_ring(std::span<const P2> points, double min_extent) {
  std::vector<Seg> segs;
  segs.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    segs.push_back({static_cast<std::uint32_t>(i), points[i], points[(i + 1) % points.size()]});
  return EdgeGrid(segs, min_extent);
}

void EdgeGrid::cell_range(const P2& a, const P2& b, std::size_t& i0, std::size_t& i1, std::size_t& j0,
                          std::size_t& j1) const {
  i0 = clamp_index((std::min(a[0], b[0]) - origin_[0]) / cell_, nx_);
  i1 = clamp_index((std::max(a[0], b[0]) - origin_[0]) / cell_, nx_);
  j0 = clamp_index((std::min(a[1], b[1]) - origin_[1]) / cell_, ny_);
  j1 = clamp_index((std::max(a[1], b[1]) - origin_[1]) / cell_, ny_);
}

std::vector<std::uint32_t> EdgeGrid::near_segment(const P2& a, const P2& b) const {
  std::size_t i0, i1, j0, j1;
  cell_range(a, b, i0, i1, j0, j1);
  std::vector<std::uint32_t> out;
  for (std::size_t j = j0; j <= j1; ++j)
    for (std::size_t i = i0; i <= i1; ++i) {
      const std::size_t c = j * nx_ + i;
      out.insert(out.end(), ids_.begin() + static_cast<std::ptrdiff_t>(start_[c]),
                 ids_.begin() + static_cast<std::ptrdiff_t>(start_[c + 1]));
    }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

PointGrid::PointGrid(std::span<const P2> points, double min_extent) {
  Box box;
  for (const P2& p : points) box.add(p);
  box.settle();
  const double ex = std::max(box.x1 - box.x0, min_extent), ey = std::max(box.y1 - box.y0, min_extent);
  const std::size_t m = std::max<std::size_t>(points.size(), 1);
  cell_ = std::max(std::max(min_extent, std::sqrt(ex * ey / static_cast<double>(m))), 1e-300);
  origin_ = {box.x0, box.y0};
  nx_ = cell_count(ex, cell_, m);
  ny_ = cell_count(ey, cell_, m);
  cells_.assign(nx_ * ny_, {});
  for (std::size_t k = 0; k < points.size(); ++k) {
    const std::size_t i = clamp_index((points[k][0] - origin_[0]) / cell_, nx_);
    const std::size_t j = clamp_index((points[k][1] - origin_[1]) / cell_, ny_);
    cells_[j * nx_ + i].push_back(static_cast<std::uint32_t>(k));
  }
}

std::optional<std::uint32_t> PointGrid::nearest_index_within(std::span<const P2> points, const P2& q,
                                                             double radius) const {
  const double rc = std::ceil(radius / cell_);
  const std::size_t r = (rc > 0) ? (rc < 1e9 ? static_cast<std::size_t>(rc) : std::size_t{1000000000}) : 0;
  const std::size_t ix = clamp_index((q[0] - origin_[0]) / cell_, nx_);
  const std::size_t iy = clamp_index((q[1] - origin_[1]) / cell_, ny_);
  const std::size_t j0 = iy > r ? iy - r : 0, j1 = std::min(iy + r, ny_ - 1);
  const std::size_t i0 = ix > r ? ix - r : 0, i1 = std::min(ix + r, nx_ - 1);
  std::optional<std::uint32_t> best;
  double bd = radius;
  for (std::size_t j = j0; j <= j1; ++j)
    for (std::size_t i = i0; i <= i1; ++i)
      for (std::uint32_t k : cells_[j * nx_ + i]) {
        // A point farther than bd along either axis is farther than bd:
        // the distance is at least each of its two parts, so the cheap test
        // rejects exactly what hypot would (most points of a crowded cell
        // when the radius is small: a grid_surface2 core on a contour with
        // clusters of 1e-7 steps asked 10^8 such queries).
        const double dx = points[k][0] - q[0], dy = points[k][1] - q[1];
        if (std::fabs(dx) > bd || std::fabs(dy) > bd) continue;
        const double d = std::hypot(dx, dy);
        if (d <= bd) {
          best = k;
          bd = d;
        }
      }
  return best;
}

std::optional<double> PointGrid::nearest_within(std::span<const P2> points, const P2& q, double radius) const {
  auto k = nearest_index_within(points, q, radius);
  if (!k) return std::nullopt;
  return std::hypot(points[*k][0] - q[0], points[*k][1] - q[1]);
}

}  // namespace ror::mesher::paving
