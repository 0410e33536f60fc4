#include "mesher/tet/refine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "mesher/tet/cavity_fill.hpp"
#include "mesher/tet/delaunay.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/quality.hpp"
#include "mesher/tet/region.hpp"

namespace ror::mesher::tet {

namespace refine_impl {

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot3(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point cross3(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dist(const Point& a, const Point& b) { return std::sqrt(dot3(minus(a, b), minus(a, b))); }

// x lies outside or on the sphere through the facet's corners centred at
// the facet's own circumcentre, shrunk by `scale` (a flat facet always
// accepts).
bool facet_accepts(const Point& a, const Point& b, const Point& c, const Point& x, double scale = 1.0) {
  const Point u = minus(b, a), v = minus(c, a), n = cross3(u, v);
  const double nn = dot3(n, n);
  if (nn == 0) return true;
  const double uu = dot3(u, u), vv = dot3(v, v);
  const Point w{uu * v[0] - vv * u[0], uu * v[1] - vv * u[1], uu * v[2] - vv * u[2]};
  const Point r = cross3(w, n);
  const Point o{a[0] + r[0] / (2 * nn), a[1] + r[1] / (2 * nn), a[2] + r[2] / (2 * nn)};
  return dist(o, x) >= scale * dist(o, a);
}

// The facet's circumcentre, circumradius and unit normal (nothing for a
// flat facet).
struct FacetSphere {
  Point centre;
  double radius;
  Point normal;
};
std::optional<FacetSphere> facet_sphere(const Point& a, const Point& b, const Point& c) {
  const Point u = minus(b, a), v = minus(c, a), n = cross3(u, v);
  const double nn = dot3(n, n);
  if (!(nn > 0) || !std::isfinite(nn)) return std::nullopt;
  const double uu = dot3(u, u), vv = dot3(v, v);
  const Point w{uu * v[0] - vv * u[0], uu * v[1] - vv * u[1], uu * v[2] - vv * u[2]};
  const Point r = cross3(w, n);
  const Point o{a[0] + r[0] / (2 * nn), a[1] + r[1] / (2 * nn), a[2] + r[2] / (2 * nn)};
  const double l = std::sqrt(nn);
  return FacetSphere{o, dist(o, a), {n[0] / l, n[1] / l, n[2] / l}};
}

// x lies outside the facet's sphere, or at least `height` of its
// circumradius away from its plane (a flat facet always accepts).
bool facet_accepts_high(const Point& a, const Point& b, const Point& c, const Point& x, double height) {
  const auto f = facet_sphere(a, b, c);
  if (!f) return true;
  if (dist(f->centre, x) >= f->radius) return true;
  return std::abs(dot3(minus(x, f->centre), f->normal)) >= height * f->radius;
}

// A cell far larger than the size whose circumcentre cannot go in (on a
// coarse envelope every circumcentre can fall inside the sphere of some
// facet: a cube of 12 facets is covered by them) is divided by another
// point. Such a point may enter a facet's sphere, but only kDividerHeight
// of the facet's circumradius away from its plane, so the cell it makes on
// the facet is not flat; it is tried lifted kLift of the circumradius off
// the facets first. Its cells must keep a smallest dihedral angle of
// kKeptAngle and a radius-edge ratio below kRadiusEdgeBound or
// kDividerGrowth times the largest of the cells they replace.
constexpr double kLift = 0.35;
constexpr double kDividerHeight = 0.3;
constexpr double kDividerGrowth = 1.25;

// A circumcentre, and a point dividing a cell only too large, keeps at
// least this fraction of its clearance from every corner of its cavity
// (not only from its own tetrahedron's).
constexpr double kGapFraction = 0.1;

// A circumcentre also keeps this fraction of the local size (the lower of
// its cell's circumradius and the size) from every corner of its cavity
// and of the cells around the corners of the cell holding it. In a
// Delaunay mesh no point lies closer to a cell's circumcentre than its
// circumradius; but the mesh refinement works on is not Delaunay
// everywhere (boundary recovery, cavities cut short at facets and by star
// repair), a point can lie deep inside a cell's sphere, even outside the
// cavity, and the circumcentre then falls next to it: on a turned cube of
// 7 x 7 squares a side, 0.026 from a point at size 0.163. The short edge
// that makes leaves elongated cells whose circumcentres crowd it in turn:
// a cascade of thousands of cells, edges down to 2 % of the size, around
// one point, set off or not by how the envelope lies (4,100 cells or
// 11,200 for the same cube turned). With the gap, the edges a
// circumcentre makes are at least the shortest edge of an elongated cell
// (its circumradius is over kRadiusEdgeBound times that edge) and at
// least 0.3 of the size for a cell too large, so nothing smaller
// starts. A fraction of 0.3 or 0.7 keeps turned cubes as tight; the whole
// local size refuses circumcentres that rounding puts a hair inside a
// Delaunay cell's sphere, and cubes and spheres lose a quarter of their
// cells. A cell too large whose circumcentre crowds a point stays as it is
// or is divided by later points.
constexpr double kCircumcentreGap = 0.5;

// A point that stands in for a circumcentre (an off-centre, or any point of
// the re-refinement) keeps at least this fraction of the bad cell's
// shortest edge from every corner of its cavity.
constexpr double kStandInGap = 0.3;

// A stand-in must only stay out of each facet's sphere shrunk by this
// factor: the whole sphere keeps every point away from the corners of a
// facet much longer than the size, and the cells there become spikes from
// the corner to the finer cells inside; the quality test keeps the cells
// on the facet itself fair.
constexpr double kStandInBall = 0.5;

// Reads of the queue before its consumed head is dropped.
constexpr std::size_t kCompactAfter = 65535;
// Cells walked and taken into cavities by the tries that inserted nothing,
// allowed per cell queued or made: a try costs its cavity whether or not
// it is kept, and where the cells' spheres are huge (long thin facets
// fanned across a flat cap, cells spanning a tall thin cylinder) every
// try takes in hundreds of cells and nearly all are turned down, so
// trying every elongated cell would cost the square of the mesh. Fair
// meshes spend under a hundred per cell in either pass, prisms of hundreds
// of sides about 600 refining and 90 polishing; once the allowance is
// spent the pass ends, the cells left as they are.
constexpr std::size_t kRefusedWorkPerCell = 1024;
constexpr std::size_t kRefusedPolishWorkPerCell = 256;

}  // namespace refine_impl
using namespace refine_impl;

std::optional<Point> circumcentre(std::span<const Point> points, const Quad& t) {
  const Point& p0 = points[t[0]];
  double m[3][3], r[3];
  for (int k = 0; k < 3; ++k) {
    const Point& p = points[t[k + 1]];
    for (int j = 0; j < 3; ++j) m[k][j] = 2 * (p[j] - p0[j]);
    r[k] = dot3(p, p) - dot3(p0, p0);
  }
  const auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det3(m);
  if (d == 0 || !std::isfinite(d)) return std::nullopt;
  Point c;
  for (int j = 0; j < 3; ++j) {
    double mj[3][3];
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) mj[k][i] = i == j ? r[k] : m[k][i];
    c[j] = det3(mj) / d;
    if (!std::isfinite(c[j])) return std::nullopt;
  }
  return c;
}

double volume_edge(std::span<const Point> points, const Quad& t) {
  const Point& a = points[t[0]];
  const double v = std::abs(dot3(minus(points[t[1]], a), cross3(minus(points[t[2]], a), minus(points[t[3]], a)))) / 6;
  return std::cbrt(6 * std::sqrt(2.0) * v);
}

double shortest_edge(std::span<const Point> points, const Quad& t) {
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const double l = dist(points[t[i]], points[t[j]]);
      if (!std::isnan(l)) best = std::min(best, l);
    }
  return best;
}

namespace refine_impl {

// Circumradius over shortest edge (+∞ for a degenerate cell).
double radius_edge(std::span<const Point> points, const Quad& t) {
  const auto c = circumcentre(points, t);
  const double e = shortest_edge(points, t);
  if (!c || !(e > 0)) return std::numeric_limits<double>::infinity();
  return dist(*c, points[t[0]]) / e;
}

// Points to try, in order, for an elongated cell whose circumcentre could
// not be inserted (it lies outside the volume, beyond a facet, or crowds a
// facet or a corner): on the way from the midpoint of the shortest edge
// to the circumcentre at a half, a quarter and an eighth of it (those that
// stay at least a shortest edge from the midpoint), then halfway from the
// centroid to the circumcentre and the centroid itself. A point nearer the
// cell destroys fewer of the cells around it and is more likely inside.
std::vector<Point> stand_ins(std::span<const Point> points, const Quad& v, const Point& c) {
  std::vector<Point> out;
  double e = std::numeric_limits<double>::infinity();
  Point m{};
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const double l = dist(points[v[i]], points[v[j]]);
      if (l < e) {
        e = l;
        for (int k = 0; k < 3; ++k) m[k] = 0.5 * (points[v[i]][k] + points[v[j]][k]);
      }
    }
  const double span = dist(m, c);
  for (double f : {0.5, 0.25, 0.125})
    if (f * span >= e)
      out.push_back({m[0] + f * (c[0] - m[0]), m[1] + f * (c[1] - m[1]), m[2] + f * (c[2] - m[2])});
  Point g{0, 0, 0};
  for (std::uint32_t x : v)
    for (int k = 0; k < 3; ++k) g[k] += 0.25 * points[x][k];
  out.push_back({0.5 * (g[0] + c[0]), 0.5 * (g[1] + c[1]), 0.5 * (g[2] + c[2])});
  out.push_back(g);
  return out;
}

// The test a stand-in's insertion must pass: the new cells keep a
// smallest dihedral angle of at least `floor` (with `relative`, at least
// that of the cells they replace when that is lower), so no sliver is
// made, and their largest radius-edge ratio is below the replaced cells'
// largest, so the cells around an elongated one get better, never worse.
bool keeps_quality(std::span<const Point> points, std::span<const Quad> old, std::span<const Quad> fresh,
                   double floor, bool relative, double fair = 0.0, double growth = 1.0) {
  double worst = floor, longest = 0;
  for (const Quad& t : old) {
    if (relative) worst = std::min(worst, min_dihedral(points, t));
    longest = std::max(longest, radius_edge(points, t));
  }
  longest = std::max(fair, growth * longest);
  for (const Quad& t : fresh)
    if (!(min_dihedral(points, t) >= worst) || !(radius_edge(points, t) < longest)) return false;
  return true;
}

// Scratch space of corner_walls_accept: a mark per point, the corners
// marked with the current stamp having been looked at.
struct CornerMarks {
  std::vector<std::uint32_t> mark;
  std::uint32_t stamp = 0;
};

// True when `accepts(wall)` holds for every envelope facet at a corner of
// the new cells `fresh` (their first three nodes; each corner looked at
// once, in order of first appearance); false at the first that it refuses.
// The corners are marked rather than searched for in a list: a cavity of
// hundreds of cells names hundreds of corners, many times each.
template <class Accepts>
bool corner_walls_accept(std::span<const Quad> fresh, const Walls& walls, CornerMarks& seen, Accepts&& accepts) {
  if (++seen.stamp == 0) {
    std::fill(seen.mark.begin(), seen.mark.end(), 0);
    seen.stamp = 1;
  }
  for (const Quad& f : fresh)
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t x = f[k];
      if (x >= seen.mark.size()) seen.mark.resize(std::max<std::size_t>(std::size_t(x) + 1, 2 * seen.mark.size()), 0);
      if (seen.mark[x] == seen.stamp) continue;
      seen.mark[x] = seen.stamp;
      for (const Tri& w : walls.by_node(x))
        if (!accepts(w)) return false;
    }
  return true;
}

// For a cell too large for the size whose circumcentre `c` lies in the
// sphere of a facet at one of its corners: c lifted along each such
// facet's normal, towards the cell, to kLift of the facet's circumradius
// over its plane (nothing when no facet holds c). Refinement of cells
// next to facets much longer than the size goes on from there, graded
// from the facet, instead of stopping at the facet's sphere.
std::optional<Point> lifted(std::span<const Point> points, const Quad& v, const Point& c, const Walls& walls) {
  Point g{0, 0, 0};
  for (std::uint32_t x : v)
    for (int k = 0; k < 3; ++k) g[k] += 0.25 * points[x][k];
  Point q = c;
  bool moved = false;
  for (std::uint32_t x : v)
    for (const Tri& w : walls.by_node(x)) {
      const auto f = facet_sphere(points[w[0]], points[w[1]], points[w[2]]);
      if (!f || !(dist(f->centre, q) < f->radius)) continue;
      const double side = dot3(minus(g, f->centre), f->normal) >= 0 ? 1.0 : -1.0;
      const double h = side * dot3(minus(q, f->centre), f->normal);
      const double want = kLift * f->radius;
      if (h >= want) continue;
      for (int k = 0; k < 3; ++k) q[k] += side * (want - h) * f->normal[k];
      moved = true;
    }
  if (!moved) return std::nullopt;
  return q;
}

// For each face of the cell that is an envelope facet, the point kLift of
// the facet's circumradius over its circumcentre, towards the cell: the
// apex of a fair cell on that facet.
std::vector<Point> apexes(std::span<const Point> points, const Quad& v, const Walls& walls) {
  std::vector<Point> out;
  for (int i = 0; i < 4; ++i) {
    const Tri face{v[(i + 1) % 4], v[(i + 2) % 4], v[(i + 3) % 4]};
    if (!walls.holds(face)) continue;
    const auto f = facet_sphere(points[face[0]], points[face[1]], points[face[2]]);
    if (!f) continue;
    const double side = dot3(minus(points[v[i]], f->centre), f->normal) >= 0 ? 1.0 : -1.0;
    const double h = side * kLift * f->radius;
    out.push_back({f->centre[0] + h * f->normal[0], f->centre[1] + h * f->normal[1], f->centre[2] + h * f->normal[2]});
  }
  return out;
}

// The mean edge of the largest envelope facet at a corner of the cell (0
// for a cell with no corner on the envelope): next to facets coarser than
// the size, cells up to that large are graded from the facets.
double facet_scale(std::span<const Point> points, const Quad& v, const Walls& walls) {
  double out = 0;
  for (std::uint32_t x : v)
    for (const Tri& w : walls.by_node(x))
      out = std::max(out, (dist(points[w[0]], points[w[1]]) + dist(points[w[1]], points[w[2]]) +
                           dist(points[w[2]], points[w[0]])) / 3);
  return out;
}

// The distance from x to the triangle abc (closest point by regions of the
// triangle's plane).
double triangle_distance(const Point& a, const Point& b, const Point& c, const Point& x) {
  const Point ab = minus(b, a), ac = minus(c, a), ap = minus(x, a);
  const double d1 = dot3(ab, ap), d2 = dot3(ac, ap);
  if (d1 <= 0 && d2 <= 0) return dist(x, a);
  const Point bp = minus(x, b);
  const double d3 = dot3(ab, bp), d4 = dot3(ac, bp);
  if (d3 >= 0 && d4 <= d3) return dist(x, b);
  const double vc = d1 * d4 - d3 * d2;
  const auto at = [&](const Point& o, const Point& d, double t) {
    return dist(x, Point{o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]});
  };
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(a, ab, d1 / (d1 - d3));
  const Point cp = minus(x, c);
  const double d5 = dot3(ab, cp), d6 = dot3(ac, cp);
  if (d6 >= 0 && d5 <= d6) return dist(x, c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(a, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return at(b, minus(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const double den = 1 / (va + vb + vc);
  const double v = vb * den, w = vc * den;
  return dist(x, Point{a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w});
}

// Seeding of the inside of an envelope whose facets are coarser than the
// size, once refinement has left it with fewer than kUnderFilled of the
// cells the size asks for. Every circumcentre there can fall in the sphere
// of a facet (a cube of 12 facets is covered by them, a 1x2x3 box too), so
// refinement alone never reaches the size inside. Points of body-centred
// cubic lattices go in instead, in two rounds.
//
// The first is graded from the coarse facets: the spacing asked at a
// point is kGradeTop times the circumradius of a coarse facet less
// kGradeSlope times the point's distance from it (the largest over the
// coarse facets, never below the size); a point comes from the lattice of
// cube edge kSeedSpacing times the power-of-two multiple of the size just
// below its spacing (the lattices nest; the coarsest go in first), keeps
// kGradeStandOff times its spacing from every coarse facet, and goes in
// only when its new cells at envelope nodes stay fair (see
// envelope_cells_keep_shape); the refinement that follows takes a cell as
// too large only beyond the spacing asked at its centroid. A single
// lattice at the size, stopped at a fixed depth, leaves between a coarse
// facet and its nearest points cells as long as the facet and as thin as
// that depth: spikes from the facet's corners, wedges along its edges
// (12-facet cube at size 0.1: radius-edge ratios up to 44).
//
// When the inside is still under-filled after that (a box thinner than
// its facets are long, where every point near the middle is far from a
// facet's corners), the second round inserts the lattice at the size
// wherever it stays kSeedDepth of a coarse facet's circumradius (and
// kSeedClear times the size) away from the facet, and keeps kSeedClear of
// the first round's spacing from the points already in: the size inside
// comes first there, at the cost of thin cells next to the facets.
//
// In both rounds each point keeps kSeedClear times its spacing from every
// corner of its cavity and stays outside the sphere of every finer facet
// at a corner of its cells, as a circumcentre must. A facet is coarse when
// its circumradius is over kSeedCoarse times that of a regular
// tetrahedron of edge `size`.
constexpr double kSeedSpacing = 1.2;
constexpr double kSeedCoarse = 1.5;
constexpr double kSeedClear = 0.5;
constexpr double kSeedDepth = 0.15;
constexpr double kGradeTop = 0.5;
constexpr double kGradeSlope = 2.0;
constexpr double kGradeStandOff = 0.4;

// The spacing asked at a point of an envelope with coarse facets, graded
// or at the size (see above), and whether the point keeps its distance
// from every coarse facet.
class Grading {
 public:
  Grading(const std::vector<Point>& points, const Walls& walls, double size, bool graded)
      : points_(points), size_(size), graded_(graded) {
    const double coarse_radius = kSeedCoarse * kRegularCircumradius * size;
    for (const Tri& f : walls.facets()) {
      const auto s = facet_sphere(points[f[0]], points[f[1]], points[f[2]]);
      if (!s || !(s->radius > coarse_radius)) continue;
      coarse_.push_back({f, s->radius, {}, {}});
      if (graded_) top_ = std::max(top_, kGradeTop * s->radius);
    }
    // A facet is looked at out to where its own spacing falls to the size,
    // where the largest spacing's stand-off ends, or its depth.
    const double reach_all = std::max(kGradeStandOff * top_, kSeedClear * size);
    for (Coarse& e : coarse_) {
      const double reach = std::max({reach_all, kSeedDepth * e.radius,
                                     graded_ ? (kGradeTop * e.radius - size) / kGradeSlope : 0.0});
      e.lo = e.hi = points[e.facet[0]];
      for (int i = 1; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
          e.lo[k] = std::min(e.lo[k], points[e.facet[i]][k]);
          e.hi[k] = std::max(e.hi[k], points[e.facet[i]][k]);
        }
      for (int k = 0; k < 3; ++k) {
        e.lo[k] -= reach;
        e.hi[k] += reach;
      }
    }
  }
  bool empty() const { return coarse_.empty(); }
  std::size_t coarse_count() const { return coarse_.size(); }
  double size() const { return size_; }
  // The largest spacing asked anywhere.
  double top() const { return std::max(top_, size_); }
  // The spacing asked at q, and whether q keeps its distance from every
  // coarse facet.
  std::pair<double, bool> at(const Point& q) const {
    double s = size_;
    bool clear = true;
    near_.clear();
    for (const Coarse& e : coarse_) {
      if (q[0] < e.lo[0] || q[1] < e.lo[1] || q[2] < e.lo[2] || q[0] > e.hi[0] || q[1] > e.hi[1] || q[2] > e.hi[2])
        continue;
      const double d = triangle_distance(points_[e.facet[0]], points_[e.facet[1]], points_[e.facet[2]], q);
      if (graded_) {
        near_.push_back(d);
        s = std::max(s, kGradeTop * e.radius - kGradeSlope * d);
      } else if (d < std::max(kSeedClear * size_, kSeedDepth * e.radius)) {
        clear = false;
      }
    }
    const double keep = std::max(kGradeStandOff * s, kSeedClear * size_);
    for (double d : near_) clear = clear && d >= keep;
    return {s, clear};
  }

 private:
  struct Coarse {
    Tri facet;
    double radius;
    Point lo, hi;  // its box grown by its reach
  };
  const std::vector<Point>& points_;  // grows with the mesh; the facets' corners stay
  double size_;
  bool graded_;
  double top_ = 0;
  std::vector<Coarse> coarse_;
  mutable std::vector<double> near_;
};

// A point of the graded round goes in only when its new cells at an
// envelope node have a radius-edge ratio below both kFairRatio and the
// largest of the cells they replace and a smallest dihedral angle of at
// least the smaller of kKeptAngle and the smallest of those: a point that
// would put a short edge next to a long facet edge, or make a flat cell
// from a facet's corner, is left out.
constexpr double kFairRatio = 6.0;
bool envelope_cells_keep_shape(const TetMesh& mesh, const Walls& walls, std::span<const std::uint32_t> cavity,
                               std::span<const Quad> fresh) {
  double longest = -1, worst = 0;
  for (const Quad& f : fresh) {
    // The new point is the fourth corner; the other three say whether the
    // cell is at the envelope.
    bool at_envelope = false;
    for (int k = 0; k < 3; ++k) at_envelope = at_envelope || !walls.by_node(f[k]).empty();
    if (!at_envelope) continue;
    if (longest < 0) {
      longest = kFairRatio;
      worst = kKeptAngle;
      for (std::uint32_t x : cavity) {
        const Quad& v = mesh.tets[x].verts;
        longest = std::max(longest, radius_edge(mesh.points, v));
        worst = std::min(worst, min_dihedral(mesh.points, v));
      }
    }
    if (!(radius_edge(mesh.points, f) < longest) || !(min_dihedral(mesh.points, f) >= worst)) return false;
  }
  return true;
}

// One round of seeding (see above): the points `grading` asks for, with
// the shape test in the graded round; `earlier` is the graded round's
// spacing, kept from the points it put in.
Result<std::size_t> seed_interior(TetMesh& mesh, std::vector<bool>& inside, const Walls& walls, const Grading& grading,
                                  const Grading* earlier, bool keep_shape, const Cancel& cancel, std::size_t budget) {
  const double size = grading.size();
  if (!(size > 0) || !std::isfinite(size) || grading.empty()) return std::size_t{0};
  const double coarse_radius = kSeedCoarse * kRegularCircumradius * size;
  Point lo = mesh.points[walls.facets().front()[0]], hi = lo;
  for (const Tri& f : walls.facets())
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], mesh.points[f[i]][k]);
        hi[k] = std::max(hi[k], mesh.points[f[i]][k]);
      }
  // Level l has cube edge kSeedSpacing * size * 2^l and takes the points
  // whose spacing is in [size * 2^l, size * 2^(l+1)) (the top level all
  // above).
  int levels = 1;
  while (levels < 30 && size * std::ldexp(1.0, levels) <= grading.top()) ++levels;
  const double h0 = kSeedSpacing * size;
  std::int64_t n[3];
  for (int k = 0; k < 3; ++k) {
    const double span = (hi[k] - lo[k]) / h0;
    if (!(span < 1e6)) return std::size_t{0};
    n[k] = std::int64_t(std::floor(span)) + 1;
  }
  // Lattice points are many times the coarse facets' count only on a
  // coarse envelope; on a fine one with a few coarse facets the test of
  // every point against every coarse facet would cost more than it gives.
  if (double(n[0]) * double(n[1]) * double(n[2]) * 2 * double(grading.coarse_count()) > 4e8) return std::size_t{0};
  const auto is_wall = [&](const Tri& f) { return walls.holds(f); };
  std::size_t inserted = 0;
  CornerMarks seen;
  // Finer facets at the corners of the new cells keep their spheres clear.
  const auto star = [&](std::span<const std::uint32_t> cavity, std::span<const Quad> fresh) {
    const Point& q = mesh.points[fresh.front()[3]];
    const bool spares_finer = corner_walls_accept(fresh, walls, seen, [&](const Tri& w) {
      const auto s = facet_sphere(mesh.points[w[0]], mesh.points[w[1]], mesh.points[w[2]]);
      return (s && s->radius > coarse_radius) ||
             facet_accepts(mesh.points[w[0]], mesh.points[w[1]], mesh.points[w[2]], q);
    });
    return spares_finer && (!keep_shape || envelope_cells_keep_shape(mesh, walls, cavity, fresh));
  };
  const StarTest test = star;
  for (int level = levels - 1; level >= 0; --level) {
    const std::int64_t step = std::int64_t(1) << level;
    const double low = size * std::ldexp(1.0, level), high = level == levels - 1 ? HUGE_VAL : 2 * low;
    const std::int64_t m[3] = {(n[0] + step - 1) / step, (n[1] + step - 1) / step, (n[2] + step - 1) / step};
    const double h = h0 * double(step);
    for (std::int64_t k = 0; k < 2 * m[2]; ++k)
      for (std::int64_t j = 0; j < 2 * m[1]; ++j) {
        ROR_TRY(cancel.check());
        for (std::int64_t i0 = 0; i0 < 2 * m[0]; ++i0) {
          // Rows alternate direction so each point is next to the last.
          const std::int64_t i = (j + k) % 2 == 0 ? i0 : 2 * m[0] - 1 - i0;
          // Body-centred: the corners (all even) and the centres (all odd).
          if ((i % 2 != j % 2) || (j % 2 != k % 2)) continue;
          const Point q{lo[0] + 0.5 * h * double(i), lo[1] + 0.5 * h * double(j), lo[2] + 0.5 * h * double(k)};
          const auto [spacing, clear] = grading.at(q);
          if (!clear || (level > 0 && spacing < low) || !(spacing < high)) continue;
          const double gap = kSeedClear * (earlier ? std::max(spacing, kSeedClear * earlier->at(q).first) : spacing);
          const auto accept = [&](const Point& a, const Point& b, const Point& c) {
            const auto s = facet_sphere(a, b, c);
            return (s && s->radius > coarse_radius) || facet_accepts(a, b, c, q);
          };
          const auto made = ROR_TRY(insert_within(mesh, q, inside, is_wall, accept, gap, &test));
          if (!made) continue;
          inside.resize(mesh.tets.size(), false);
          for (std::uint32_t t : *made) inside[t] = true;
          if (++inserted >= budget) return inserted;
        }
      }
  }
  return inserted;
}

// Whether the inside cells number fewer than kUnderFilled of the regular
// tetrahedra of edge `size` their volume holds: refinement stopped at the
// facets' spheres long before the size inside.
constexpr double kUnderFilled = 0.5;
bool under_filled(const TetMesh& mesh, const std::vector<bool>& inside, double size) {
  double volume = 0;
  std::size_t cells = 0;
  for (std::uint32_t t = 0; t < mesh.tets.size() && t < inside.size(); ++t) {
    if (!inside[t] || !mesh.live(t)) continue;
    const Quad& v = mesh.tets[t].verts;
    const Point& a = mesh.points[v[0]];
    volume += std::abs(dot3(minus(mesh.points[v[1]], a), cross3(minus(mesh.points[v[2]], a), minus(mesh.points[v[3]], a)))) / 6;
    ++cells;
  }
  return double(cells) < kUnderFilled * volume / (size * size * size / (6 * std::sqrt(2.0)));
}

enum class Pass { refine, polish };

Result<Refined> run(TetMesh& mesh, std::vector<bool>& inside, const Walls& walls, const Cancel& cancel, double size,
                    std::size_t budget, Pass pass, double floor, const Grading* grading = nullptr) {
  std::vector<std::uint32_t> queue;
  for (std::uint32_t t = 0; t < mesh.tets.size() && t < inside.size(); ++t)
    if (inside[t]) queue.push_back(t);
  const double radius_bound = pass == Pass::refine ? kRegularCircumradius * size : 0.0;
  FlatSet<Quad> rejected;
  const auto key_of = [](Quad q) {
    std::sort(q.begin(), q.end());
    return q;
  };
  const auto is_wall = [&](const Tri& f) { return walls.holds(f); };
  std::vector<Quad> old;
  // No facet at a corner of the new cells may be crowded (its sphere,
  // shrunk by `scale`, must not hold the point): the cavity stops at the
  // facets it meets, but a point can come close to a facet whose own cell
  // does not hold it in its circumsphere.
  CornerMarks seen;
  const auto spares_facets = [&](std::span<const Quad> fresh, double scale, bool by_height = false) {
    const Point& q = mesh.points[fresh.front()[3]];
    return corner_walls_accept(fresh, walls, seen, [&](const Tri& w) {
      return by_height ? facet_accepts_high(mesh.points[w[0]], mesh.points[w[1]], mesh.points[w[2]], q, scale)
                       : facet_accepts(mesh.points[w[0]], mesh.points[w[1]], mesh.points[w[2]], q, scale);
    });
  };
  // No point of an inside cell around a corner of the cell holding a
  // circumcentre comes closer to it than `circumcentre_gap` (see
  // kCircumcentreGap): where the cavity was cut short, a point whose
  // cells' spheres hold the circumcentre can lie next to it outside the
  // cavity.
  double circumcentre_gap = 0;
  std::vector<std::uint32_t> star;
  const auto keeps_gap = [&](std::uint32_t holder, const Point& q) {
    const double gap2 = circumcentre_gap * circumcentre_gap;
    for (std::uint32_t x : mesh.tets[holder].verts) {
      mesh.tets_around_vertex(x, star);
      for (std::uint32_t t : star) {
        if (t >= inside.size() || !inside[t]) continue;
        for (std::uint32_t y : mesh.tets[t].verts) {
          const Point d = minus(mesh.points[y], q);
          if (!(dot3(d, d) >= gap2)) return false;
        }
      }
    }
    return true;
  };
  const auto circumcentre_test = [&](std::span<const std::uint32_t> cavity, std::span<const Quad> fresh) {
    return spares_facets(fresh, 1.0) && keeps_gap(cavity.front(), mesh.points[fresh.front()[3]]);
  };
  const auto stand_in_test = [&](std::span<const std::uint32_t> cavity, std::span<const Quad> fresh) {
    if (!spares_facets(fresh, kStandInBall)) return false;
    old.clear();
    for (std::uint32_t x : cavity) old.push_back(mesh.tets[x].verts);
    return keeps_quality(mesh.points, old, fresh, floor, pass == Pass::polish);
  };
  const auto divider_test = [&](std::span<const std::uint32_t> cavity, std::span<const Quad> fresh) {
    if (!spares_facets(fresh, kDividerHeight, true)) return false;
    old.clear();
    for (std::uint32_t x : cavity) old.push_back(mesh.tets[x].verts);
    return keeps_quality(mesh.points, old, fresh, floor, false, kRadiusEdgeBound, kDividerGrowth);
  };
  const StarTest for_circumcentre = circumcentre_test;
  const StarTest for_stand_in = stand_in_test;
  const StarTest for_divider = divider_test;
  const std::size_t work_per_cell = pass == Pass::refine ? kRefusedWorkPerCell : kRefusedPolishWorkPerCell;
  std::size_t refused_work = 0, work_allowance = work_per_cell * queue.size();
  const auto insert = [&](const Point& q, double scale, double gap, const StarTest& test, bool by_height = false) {
    const auto accept = [&](const Point& a, const Point& b, const Point& c) {
      return by_height ? facet_accepts_high(a, b, c, q, scale) : facet_accepts(a, b, c, q, scale);
    };
    std::size_t work = 0;
    auto made = insert_within(mesh, q, inside, is_wall, accept, gap, &test, &work);
    if (made.ok() && !made.value()) refused_work += work;
    return made;
  };
  // After a graded seeding, a cell is too large only beyond the spacing
  // asked at its centroid.
  const auto graded_bound = [&](const Quad& v) {
    if (!grading) return radius_bound;
    Point g{0, 0, 0};
    for (std::uint32_t x : v)
      for (int k = 0; k < 3; ++k) g[k] += 0.25 * mesh.points[x][k];
    return kRegularCircumradius * grading->at(g).first;
  };
  std::size_t inserted = 0;
  std::size_t i = 0;
  bool spent = false;
  while (i < queue.size() && inserted < budget) {
    if (refused_work > work_allowance) {
      spent = true;
      break;
    }
    const std::uint32_t t = queue[i++];
    ROR_TRY(cancel.check());
    if (i > kCompactAfter && 2 * i > queue.size()) {
      queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(i));
      i = 0;
    }
    if (!mesh.live(t) || t >= inside.size() || !inside[t]) continue;
    const Quad v = mesh.tets[t].verts;
    if (!rejected.empty() && rejected.contains(key_of(v))) continue;
    const auto c = circumcentre(mesh.points, v);
    if (!c) continue;
    const double R = dist(*c, mesh.points[v[0]]);
    const double e = shortest_edge(mesh.points, v);
    if (!(e > 0)) continue;
    const bool elongated = R / e > kRadiusEdgeBound;
    if (!elongated && !(radius_bound > 0 && R > radius_bound && R > graded_bound(v))) continue;
    mesh.hint = t;
    std::optional<std::vector<std::uint32_t>> made;
    if (pass == Pass::refine) {
      // The circumcentre, unless it crowds the cell's corners (a cell far
      // below the size), a facet or another corner of its cavity (see
      // kCircumcentreGap).
      const double clearance = std::max(0.25 * e, 0.2 * size);
      bool close = false;
      for (std::uint32_t x : v) close = close || dist(*c, mesh.points[x]) < clearance;
      const double local = size > 0 ? std::min(R, size) : R;
      circumcentre_gap = std::max(kGapFraction * clearance, kCircumcentreGap * local);
      if (!close) made = ROR_TRY(insert(*c, 1.0, circumcentre_gap, for_circumcentre));
    } else {
      made = ROR_TRY(insert(*c, kStandInBall, kStandInGap * e, for_stand_in));
    }
    if (!made && elongated) {
      for (const Point& q : stand_ins(mesh.points, v, *c)) {
        mesh.hint = t;
        made = ROR_TRY(insert(q, kStandInBall, kStandInGap * e, for_stand_in));
        if (made) break;
      }
    }
    if (!made && !elongated && pass == Pass::refine && R > kFarLarger * radius_bound) {
      // A cell only too large: points dividing it, lifted off the facets
      // first, with the size's own gap.
      const double gap = kGapFraction * std::max(0.25 * e, 0.2 * size);
      std::vector<Point> tries;
      if (const auto q = lifted(mesh.points, v, *c, walls)) tries.push_back(*q);
      for (const Point& q : apexes(mesh.points, v, walls)) tries.push_back(q);
      for (const Point& q : stand_ins(mesh.points, v, *c)) tries.push_back(q);
      for (const Point& q : tries) {
        mesh.hint = t;
        made = ROR_TRY(insert(q, kDividerHeight, gap, for_divider, true));
        if (made) break;
      }
    }
    if (!made) {
      rejected.insert(key_of(v));
      continue;
    }
    inside.resize(mesh.tets.size(), false);
    for (std::uint32_t n : *made) {
      inside[n] = true;
      queue.push_back(n);
    }
    work_allowance += work_per_cell * made->size();
    ++inserted;
  }
  // Stopped by its allowance of insertions; the end of the allowance of
  // refused work is not said as such (cells left too large are counted
  // below and warned of like those no point could divide).
  Refined out{inserted, !spent && i < queue.size()};
  out.out_of_work = spent;
  if (pass == Pass::refine)
    for (std::uint32_t t = 0; t < mesh.tets.size() && t < inside.size(); ++t) {
      if (!inside[t] || !mesh.live(t)) continue;
      const Quad& v = mesh.tets[t].verts;
      const double e = volume_edge(mesh.points, v);
      // Cells up to the size of the facets at their corners are graded from
      // them; one between envelope nodes only was never divided at all.
      bool on_envelope = true;
      for (std::uint32_t x : v) on_envelope = on_envelope && !walls.by_node(x).empty();
      if (e > kFarLarger * size && (on_envelope || e > facet_scale(mesh.points, v, walls))) {
        ++out.far_larger;
        out.largest = std::max(out.largest, e);
      }
    }
  return out;
}

}  // namespace refine_impl

Result<Refined> refine(TetMesh& mesh, std::vector<bool>& inside, const Walls& walls, const Cancel& cancel,
                       double size, std::size_t allowance) {
  const std::size_t budget = std::max<std::size_t>({12, 12 * mesh.live_count(), allowance});
  Refined out = ROR_TRY(run(mesh, inside, walls, cancel, size, budget, Pass::refine, kKeptAngle));
  if (!(size > 0) || out.inserted >= budget || !under_filled(mesh, inside, size)) return out;
  // The graded round first; the round at the size only where the inside
  // is still under-filled after it.
  const Grading graded(mesh.points, walls, size, true), uniform(mesh.points, walls, size, false);
  std::size_t spent = out.inserted;
  for (const bool first : {true, false}) {
    const std::size_t seeded = ROR_TRY(seed_interior(mesh, inside, walls, first ? graded : uniform,
                                                     first ? nullptr : &graded, first, cancel, budget - spent));
    spent += seeded;
    if (seeded > 0) {
      out = ROR_TRY(run(mesh, inside, walls, cancel, size, budget - std::min(budget, spent), Pass::refine, kKeptAngle,
                        first ? &graded : nullptr));
      spent += out.inserted;
    }
    if (spent >= budget || !under_filled(mesh, inside, size)) break;
  }
  out.inserted = spent;
  return out;
}

namespace refine_impl {

// Taking points out: a cell whose radius-edge ratio is over kPeelRatio
// with an interior point at an end of its shortest edge (points crowded
// together with a far corner, left by improvement moving points and by
// stand-ins put next to short edges) loses that point when the Delaunay
// fill of the hole its star leaves, of at most kPeelStar cells, has a
// largest radius-edge ratio below the star's and a smallest dihedral
// angle of at least the lower of the star's and `floor`. The cells made
// are looked at again. Cells between the refinement bound and kPeelRatio
// are about 1 % of a fine mesh and seldom crowded: trying them all cost a
// tenth of the call on a 320-facet sphere at 5·10^5 cells.
constexpr double kPeelRatio = 3.0;
constexpr std::size_t kPeelStar = 40;

Result<std::size_t> peel(TetMesh& mesh, std::vector<bool>& inside, const Walls& walls, const Cancel& cancel,
                         double floor) {
  std::vector<std::uint32_t> queue;
  for (std::uint32_t t = 0; t < mesh.tets.size() && t < inside.size(); ++t)
    if (inside[t] && mesh.live(t) && radius_edge(mesh.points, mesh.tets[t].verts) > kPeelRatio) queue.push_back(t);
  std::size_t removed = 0;
  const FillConstraints none;
  // Points whose removal was tried and refused since their star last
  // changed: what a try decides depends only on the star (its cells, their
  // inside flags and points) and `floor`, so trying again is skipped until
  // a replacement kills a cell of the star, which holds the point. A crowded
  // point is the end of the shortest edge of many elongated cells.
  std::vector<std::uint8_t> refused(mesh.points.size(), 0);
  std::vector<std::uint32_t> star_points;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const std::uint32_t t = queue[i];
    ROR_TRY(cancel.check());
    if (!mesh.live(t) || t >= inside.size() || !inside[t]) continue;
    const Quad v = mesh.tets[t].verts;
    if (!(radius_edge(mesh.points, v) > kPeelRatio)) continue;
    double e = std::numeric_limits<double>::infinity();
    std::uint32_t ends[2] = {v[0], v[1]};
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b)
        if (const double l = dist(mesh.points[v[a]], mesh.points[v[b]]); l < e) {
          e = l;
          ends[0] = v[a];
          ends[1] = v[b];
        }
    for (const std::uint32_t x : ends) {
      if (!walls.by_node(x).empty()) continue;
      if (x < refused.size() && refused[x]) continue;
      const auto refuse = [&] {
        if (x < refused.size()) refused[x] = 1;
      };
      const std::vector<std::uint32_t> star = mesh.tets_around_vertex(x);
      if (star.empty() || star.size() > kPeelStar) {
        refuse();
        continue;
      }
      bool all_inside = true;
      double longest = 0, worst = floor;
      for (std::uint32_t c : star) {
        all_inside = all_inside && c < inside.size() && inside[c];
        longest = std::max(longest, radius_edge(mesh.points, mesh.tets[c].verts));
        worst = std::min(worst, min_dihedral(mesh.points, mesh.tets[c].verts));
      }
      if (!all_inside) {
        refuse();
        continue;
      }
      FillOutcome fill = delaunay_fill(mesh.points, region_boundary(mesh, star), none);
      if (!fill.filled) {
        refuse();
        continue;
      }
      bool better = true;
      for (const Quad& q : fill.cells)
        better = better && mesh.orientation(q) > 0 && radius_edge(mesh.points, q) < longest &&
                 min_dihedral(mesh.points, q) >= worst;
      if (!better) {
        refuse();
        continue;
      }
      star_points.clear();
      for (std::uint32_t c : star)
        for (std::uint32_t y : mesh.tets[c].verts) star_points.push_back(y);
      auto made = replace_region_with(mesh, star, fill.cells, "a point taken out", false);
      if (!made.ok()) {
        refuse();
        continue;
      }
      // Every point whose star lost a cell may be tried again.
      for (std::uint32_t y : star_points)
        if (y < refused.size()) refused[y] = 0;
      inside.resize(mesh.tets.size(), false);
      for (std::uint32_t n : made.value()) {
        inside[n] = true;
        queue.push_back(n);
      }
      ++removed;
      break;
    }
  }
  return removed;
}

}  // namespace refine_impl

Result<Refined> polish(TetMesh& mesh, std::vector<bool>& inside, const Walls& walls, const Cancel& cancel) {
  std::size_t elongated = 0;
  double worst = std::numeric_limits<double>::infinity();
  for (std::uint32_t t = 0; t < mesh.tets.size() && t < inside.size(); ++t) {
    if (!inside[t] || !mesh.live(t)) continue;
    if (radius_edge(mesh.points, mesh.tets[t].verts) > kRadiusEdgeBound) ++elongated;
    worst = std::min(worst, min_dihedral(mesh.points, mesh.tets[t].verts));
  }
  const double floor = std::max(worst, kKeptAngle);
  const Refined out = ROR_TRY(run(mesh, inside, walls, cancel, 0.0, 8 * elongated, Pass::polish, floor));
  ROR_TRY(peel(mesh, inside, walls, cancel, floor));
  return out;
}

}  // namespace ror::mesher::tet
