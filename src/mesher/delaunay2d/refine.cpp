// Quality stages of the surface mesher on the inside triangles of a
// domain: circumcentre refinement, angle-improving flips and smoothing of
// the points refinement added. Quality is measured on true positions.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <array>
#include <unordered_map>
#include <numbers>

#include "core/parallel.hpp"
#include "core/format.hpp"
#include "mesher/common/needles.hpp"
#include "mesher/delaunay2d/stages.hpp"

namespace ror::mesher::delaunay2d {

namespace {

// 20 degrees: the smallest angle refinement tries to reach (its cosine:
// a triangle is sharper when its largest corner cosine is above it).
const double kCosMinAngle = std::cos(0.3490658503988659);

double dist2(const P2& a, const P2& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  return dx * dx + dy * dy;
}

// The largest corner cosine (law of cosines, clamped to [-1, 1]): the
// smallest angle is its arccosine. Comparing cosines instead of angles
// spares the arccosine wherever the order alone decides. A zero side
// gives NaN.
double max_cosine(const P2& p0, const P2& p1, const P2& p2) {
  const double s01 = dist2(p0, p1), s12 = dist2(p1, p2), s20 = dist2(p2, p0);
  if (s01 == 0 || s12 == 0 || s20 == 0) return std::numeric_limits<double>::quiet_NaN();
  auto cosine = [](double a2, double b2, double opp2) {
    return std::clamp((a2 + b2 - opp2) / (2 * std::sqrt(a2 * b2)), -1.0, 1.0);
  };
  return std::max({cosine(s01, s20, s12), cosine(s01, s12, s20), cosine(s12, s20, s01)});
}

// For angle improvement a triangle with a zero side has angle 0 (cosine 1).
double max_cosine_or_flat(const P2& p0, const P2& p1, const P2& p2) {
  const double c = max_cosine(p0, p1, p2);
  return std::isnan(c) ? 1.0 : c;
}

// The squared sine of the smallest angle of the triangle (a, b, c), from
// its doubled area over the sides at each corner (the sine of the obtuse
// corner, if any, is that of the sum of the other two, so the smallest
// sine is the smallest angle's); 0 for a flat or clockwise triangle. No
// square root: smoothing asks this of every move.
double sin2_min_angle(const P2& a, const P2& b, const P2& c) {
  const double abx = b[0] - a[0], aby = b[1] - a[1], acx = c[0] - a[0], acy = c[1] - a[1];
  const double bcx = c[0] - b[0], bcy = c[1] - b[1];
  const double det = abx * acy - aby * acx;
  if (!(det > 0)) return 0;
  const double ab = abx * abx + aby * aby, ac = acx * acx + acy * acy, bc = bcx * bcx + bcy * bcy;
  const double longest_pair = std::max({ab * ac, ab * bc, ac * bc});
  return det * det / longest_pair;
}

// sin² of 30 degrees: a smoothing move that leaves an incident triangle
// sharper than this must not worsen the sharpest incident triangle. Set
// above refinement's 20 degrees, so the worst triangles refinement leaves
// (20-30 degrees, next to the contour) only ever get better (measured on
// a plate with holes: the smallest angle rose from 23-28 to 26-30 degrees
// and the mean did not fall).
const double kSin2Guard = 0.25;

// Gauss-Seidel sweeps of a smoothing cycle (measured on a plate with
// holes from 10^4 to 10^6 triangles: one cycle of three sweeps, each
// point moving all the way to its ring's mean, gives a higher mean
// smallest angle than three cycles of two simultaneous half-way sweeps,
// and than six half-way Gauss-Seidel sweeps).
constexpr int kSmoothingSweeps = 3;

// How many slots ahead a sweep asks for the neighbours it will read
// (measured: 8 hides most of the memory latency of a million-triangle
// arena).
constexpr std::size_t kPrefetchAhead = 8;

// Triangles visited between two polls of Ctrl-C in a sweep (a sweep of a
// million triangles takes a few tenths of a second).
constexpr std::uint32_t kPollEvery = 16384;

// Whether c lies strictly inside the diametral circle of a constrained
// edge of slot t.
bool find_encroached(const Cdt& cdt, std::int32_t t, const P2& c) {
  if (!cdt.live(t)) return false;
  const Tri& T = cdt.tris[t];
  for (int i = 0; i < 3; ++i) {
    if (!T.constrained[i]) continue;
    const P2 &P = cdt.pts[T.v[i]], &Q = cdt.pts[T.v[(i + 1) % 3]];
    if ((c[0] - P[0]) * (c[0] - Q[0]) + (c[1] - P[1]) * (c[1] - Q[1]) < 0) return true;
  }
  return false;
}

// A new point must not see a contour edge under more than 150 degrees
// (its cosine): the triangle it would make with the edge keeps its two
// corners there at 30 degrees together. Contour edges are never split, so
// a point nearer a long one than that would only lay a flat triangle on it
// (on a 16-gon meshed 30 times finer than its segments, smoothing and
// insertion left nodes 0.6 % of a segment away from it, and a triangle of
// 0.43 degrees on it).
const double kLensCosine = -std::cos(0.5235987755982988);

constexpr std::uint32_t kNoPoint = 0xffffffffu;

// The lens of every contour edge (the points that see it under more than
// the lens angle), bucketed on a uniform grid by its bounding box: a
// query tests only the edges whose lens box holds the point's bucket.
// See refine: how much longer than the size a triangle must be before a
// point may go in the diametral circle of a contour edge next to it.
constexpr double kFarLonger = 2.0;

class ContourLenses {
 public:
  explicit ContourLenses(const Cdt& cdt) : ContourLenses(cdt, contour_edges(cdt)) {}

  // The lenses of the given edges between points of cdt.
  ContourLenses(const Cdt& cdt, std::vector<Edge> edges) : pts_(cdt.pts), edges_(std::move(edges)) {
    if (edges_.empty()) return;
    // The lens of an edge of length l reaches l/2 tan(15°) < 0.14 l off it.
    std::vector<Box> boxes;
    double total = 0;
    lo_ = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    P2 hi{-lo_[0], -lo_[1]};
    for (const Edge& e : edges_) {
      const P2 &a = pts_[e[0]], &b = pts_[e[1]];
      const double l = std::sqrt(dist2(a, b)), r = 0.14 * l;
      total += l;
      Box bx{{std::min(a[0], b[0]) - r, std::min(a[1], b[1]) - r}, {std::max(a[0], b[0]) + r, std::max(a[1], b[1]) + r}};
      lo_ = {std::min(lo_[0], bx.lo[0]), std::min(lo_[1], bx.lo[1])};
      hi = {std::max(hi[0], bx.hi[0]), std::max(hi[1], bx.hi[1])};
      boxes.push_back(bx);
    }
    // Buckets of about the mean edge length, at most about four per edge.
    const double w = hi[0] - lo_[0], h = hi[1] - lo_[1];
    double cell = std::max(total / static_cast<double>(edges_.size()), std::sqrt(w * h / (4.0 * edges_.size())));
    if (!(cell > 0) || !std::isfinite(cell)) cell = std::max({w, h, 1e-300});
    cell_ = cell;
    nx_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::min(w / cell, 4096.0)) + 1);
    ny_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::min(h / cell, 4096.0)) + 1);
    start_.assign(nx_ * ny_ + 1, 0);
    auto range = [&](const Box& bx, auto&& f) {
      const std::size_t x0 = bucket(bx.lo[0] - lo_[0], nx_), x1 = bucket(bx.hi[0] - lo_[0], nx_);
      const std::size_t y0 = bucket(bx.lo[1] - lo_[1], ny_), y1 = bucket(bx.hi[1] - lo_[1], ny_);
      for (std::size_t y = y0; y <= y1; ++y)
        for (std::size_t x = x0; x <= x1; ++x) f(y * nx_ + x);
    };
    for (const Box& bx : boxes) range(bx, [&](std::size_t k) { ++start_[k + 1]; });
    for (std::size_t k = 0; k + 1 < start_.size(); ++k) start_[k + 1] += start_[k];
    items_.resize(start_.back());
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::uint32_t e = 0; e < boxes.size(); ++e) range(boxes[e], [&](std::size_t k) { items_[fill[k]++] = e; });
  }

  // Whether c sees a contour edge under more than the lens angle (the edge
  // from point `skip_a` to point `skip_b`, when given, left out).
  bool inside_a_lens(const P2& c, std::uint32_t skip_a = kNoPoint, std::uint32_t skip_b = kNoPoint) const {
    if (edges_.empty()) return false;
    const double fx = (c[0] - lo_[0]) / cell_, fy = (c[1] - lo_[1]) / cell_;
    if (!(fx >= 0 && fy >= 0 && fx < double(nx_) && fy < double(ny_))) return false;
    const std::size_t k = static_cast<std::size_t>(fy) * nx_ + static_cast<std::size_t>(fx);
    for (std::uint32_t i = start_[k]; i < start_[k + 1]; ++i) {
      const Edge& e = edges_[items_[i]];
      if (e[0] == skip_a && e[1] == skip_b) continue;
      const P2 &a = pts_[e[0]], &b = pts_[e[1]];
      const double ux = a[0] - c[0], uy = a[1] - c[1], vx = b[0] - c[0], vy = b[1] - c[1];
      const double dot = ux * vx + uy * vy;
      if (dot < 0 && dot * dot > kLensCosine * kLensCosine * (ux * ux + uy * uy) * (vx * vx + vy * vy)) return true;
    }
    return false;
  }


 private:
  static std::vector<Edge> contour_edges(const Cdt& cdt) {
    std::vector<Edge> edges;
    for (std::uint32_t t = 0; t < cdt.tris.size(); ++t) {
      if (cdt.tris[t].dead || cdt.inside[t] != 1) continue;
      const Tri& T = cdt.tris[t];
      for (int i = 0; i < 3; ++i)
        if (T.constrained[i]) edges.push_back({T.v[i], T.v[(i + 1) % 3]});
    }
    return edges;
  }
  std::size_t bucket(double offset, std::size_t n) const {
    const double f = offset / cell_;
    if (!(f > 0)) return 0;
    return std::min(n - 1, static_cast<std::size_t>(f));
  }
  const std::vector<P2>& pts_;
  std::vector<Edge> edges_;
  P2 lo_{0, 0};
  double cell_ = 1;
  std::size_t nx_ = 1, ny_ = 1;
  std::vector<std::uint32_t> start_, items_;
};

// Contour edges are never split, and no refinement point may go into an
// edge's lens, so next to an edge many times longer than the size the
// lens is left to triangles spanning the edge's length: their nodes on the
// lens's rim lie on one circle, and a triangle of three such nodes has a
// corner of about its side over the circle's diameter (0.14° for sides
// of the size along an edge 200 sizes long); re-fills lifted most of them
// to 1°, not all (a regular pentagon with one side in 1,000 segments kept
// a triangle of 0.80°). Such an edge is given a fan of nodes instead: over
// the edge, the node that sees it under 180° − 2·kFanAngle (the apex of
// an isosceles triangle with corners of kFanAngle on it), then the same
// over each of that triangle's two new sides, halving the sides each
// level, down to kFanStop sizes. The levels at each end of the edge turn
// by kFanAngle each, within half the contour's corner there, so that the
// fans of two long edges meeting at a corner do not cross; the smaller the
// angle, the more levels fit there and the nearer the fan comes to the
// fine cells at the corner (regular 3- to 8-gons with one side in 300 or
// 1,000 segments, in 2-D and on two tilted planes, TRI3 and QUA4: at 10°
// two of 72 meshes kept a triangle under 1°, at 3.5-4.5° none, their
// smallest corners 1.5-3.5°). A node goes in only inside the domain,
// outside the lenses of other contour edges and at least a quarter of its
// side from the nodes round it. Edges over kFanLonger sizes get one.
//
// An end of such an edge beside a finely divided side (the next two
// segments there both under 1/kFanLonger of the edge, neither fanned)
// halves down to kFanEndStop of the side's first segment when the edge is
// fanned for that side alone. Where the corner there is sharp, all of the
// corner near it lies in the edge's lens, so refinement puts no node there
// and the fan alone grades the corner: every triangle round it turns from
// the edge, of length L, to the first short segment, of length s, and one
// with corners of at least φ turning by δ there shortens the distance to
// the corner by at most sin(φ + δ)/sin(φ), best per turn at δ = φ: halving
// by isosceles triangles of base corners φ is the steepest grading a corner
// allows. So a corner under kFanLensAngle + kFanRoom (less than kFanRoom of
// it outside the lens for refinement) whose half in kFanAngle turns ends in
// the lens is planned whole: k levels of turn φ and a last gap g to the
// short segment, for the last triangle (the corner, the last fan node at
// L/2^k and the segment's far end) with its corner atan2(s·sin g, L/2^k −
// s·cos g) at the fan node, the node kFanClear of s from the segment's
// line; the plan whose smaller of φ and that corner is widest, φ at most
// kFanAngle (a corner of β degrees allows L/s up to about 2^β for 1°, to
// about 1.5^β with 175° too: the plan holds the first). A 15.8° corner
// between a segment of 1/740 of the edge's length and the edge: 8 levels of
// 1.36° (one level of 4° before, and a 0.4-0.8° triangle at the corner).
// The whole edge's first triangle takes the smaller turn of its two ends,
// so that each apex stays outside the circle of the triangle its side was
// cut from. An edge over kFanLonger times both of the next two segments on
// a side of it (a finely divided side) gets a fan whatever the size (a
// square with a side in 2,000 segments at a size of 0.18 of its side: 0.94°
// at its corners without one).
constexpr double kFanEndStop = 2.0;
constexpr double kFanLensAngle = 0.5235987755982988;  // 30°
constexpr double kFanRoom = 0.17453292519943295;       // 10°
constexpr double kFanClear = 0.25;
constexpr int kFanMostLevels = 60;
constexpr int kFanGapSteps = 200;

// Where that plan keeps a corner under kBoundFanBelow times
// kNeedleMinCorner (a margin: its last triangle is the tightest, and the
// needle mend, which weighs the triangles' near-flat corners as much,
// traded a planned 1.0015° there down to 0.73° for a less flat one), the
// corner gets the fan the bound itself describes instead: m triangles
// round the corner node, each turning by θ = β/m there, their far nodes at
// distances shrinking by the same ratio ρ = (L/s)^(1/m) from the edge down
// to the short segment, whose near end closes the last. Each then has the
// corners θ, ψ at its far node and 180° − θ − ψ, with cot ψ = (ρ − cos θ)/
// sin θ, and m is taken for the widest smaller of θ and ψ: that is the
// widest smallest corner any mesh of the contour keeps there (a 10° corner
// beside a segment of 1/317 of the edge: 1.19°, where the plan's last
// triangle kept 0.73°). The fan is laid one triangle at a time, each
// planned again over what is left of the corner from its side, and its
// nodes go in wherever they fall inside the domain: they come nearer the
// short segments than the plan's (a few hundredths of a segment) and into
// their lenses, where the cells against the short side keep corners of
// about 2θ.
constexpr int kBoundFanMostTriangles = 10000;
constexpr double kBoundFanBelow = 1.2;

struct BoundFan {
  int triangles;
  double turn, far;  // the corner at the corner node and at the far node
};

// The fan over a corner of `angle` between two lengths of ratio `ratio`
// (the longer over the shorter) whose smallest corner is widest.
BoundFan bound_fan(double angle, double ratio) {
  auto far_corner = [&](int m) {
    const double turn = angle / m;
    return std::atan2(std::sin(turn), std::pow(ratio, 1.0 / m) - std::cos(turn));
  };
  BoundFan best{1, angle, far_corner(1)};
  for (int m = 2; m <= kBoundFanMostTriangles; ++m) {
    const double turn = angle / m;
    // Past here every triangle's turn, and so its smallest corner, is less.
    if (turn < std::min(best.turn, best.far)) break;
    const double far = far_corner(m);
    if (std::min(turn, far) > std::min(best.turn, best.far)) best = {m, turn, far};
  }
  return best;
}

Status seed_fans(Cdt& cdt, const ContourLenses& lenses, double size, bool bound_fans, std::vector<Edge>& kept_sides,
                 std::size_t& laid, const Cancel& cancel) {
  // The contour edges with the domain on their left, and each contour
  // point's neighbours along them.
  std::vector<std::array<std::uint32_t, 2>> edges;
  std::unordered_map<std::uint32_t, std::uint32_t> next, prev;
  for (std::uint32_t t = 0; t < cdt.tris.size(); ++t) {
    if (cdt.tris[t].dead || cdt.inside[t] != 1) continue;
    const Tri& T = cdt.tris[t];
    for (int i = 0; i < 3; ++i)
      if (T.constrained[i]) {
        const std::uint32_t a = T.v[i], b = T.v[(i + 1) % 3];
        edges.push_back({a, b});
        next[a] = b;
        prev[b] = a;
      }
  }
  // The corner of the domain at a between its edges to b and from p.
  auto corner = [&](std::uint32_t a, std::uint32_t b, std::uint32_t p) {
    const P2 &A = cdt.pts[a], &B = cdt.pts[b], &P = cdt.pts[p];
    const double ux = B[0] - A[0], uy = B[1] - A[1], wx = P[0] - A[0], wy = P[1] - A[1];
    double angle = std::atan2(ux * wy - uy * wx, ux * wx + uy * wy);
    if (angle <= 0) angle += 2 * std::numbers::pi;
    return angle;
  };
  auto length = [&](std::uint32_t a, std::uint32_t b) { return std::sqrt(dist2(cdt.pts[a], cdt.pts[b])); };
  // The longer of the two segments before point a (after it, with
  // `ahead`), or infinity where the loop has no two.
  auto two_segments = [&](std::uint32_t a, bool ahead) {
    const auto& step = ahead ? next : prev;
    const auto p = step.find(a);
    if (p == step.end()) return std::numeric_limits<double>::infinity();
    const auto q = step.find(p->second);
    if (q == step.end()) return std::numeric_limits<double>::infinity();
    return std::max(length(a, p->second), length(p->second, q->second));
  };
  // Whether the edge from a gets a fan (see edge_gets_fan).
  auto fanned = [&](std::uint32_t a) {
    const auto b = next.find(a);
    if (b == next.end() || prev.find(a) == prev.end()) return false;
    return edge_gets_fan(length(a, b->second), two_segments(a, false), two_segments(b->second, true), size);
  };
  std::uint32_t hint = 0;
  for (std::uint32_t t = 0; t < cdt.tris.size(); ++t)
    if (!cdt.tris[t].dead) {
      hint = t;
      break;
    }
  // How one end of the fan turns: its levels, the base corner of the
  // triangles over the sides that reach it, the length at which those
  // sides stop halving and how near other nodes their apexes may come.
  struct End {
    int levels;
    double turn, stop, near;
    bool bound = false;  // the corner gets the bound's fan (see above)
  };
  // The end at a corner of `angle` between the edge, of `length`, and a
  // segment of length `other`, `fine` when that segment and the one past
  // it are both under 1/kFanLonger of the edge (a finely divided side).
  auto end_of = [&](double angle, double length, double other, bool other_fanned, bool fine) -> End {
    const double share = std::min(angle, std::numbers::pi);
    const End half{static_cast<int>(0.5 * share / kFanAngle), kFanAngle, kFanStop * size, 0};
    if (other_fanned || !fine) return half;
    // Down to the fine side's segments (from an edge fanned for them
    // alone), in turns of kFanAngle within half the corner, when that
    // leaves the lens of the edge or the corner leaves kFanRoom outside
    // it: refinement fills the rest of the corner.
    const End down{half.levels, kFanAngle,
                   length > kFanLonger * size ? half.stop : std::min(half.stop, kFanEndStop * other), 0};
    int levels = 0;
    for (double l = length; levels < down.levels && l > down.stop; l *= 0.5 / std::cos(kFanAngle)) ++levels;
    if (share - levels * kFanAngle >= kFanLensAngle || share >= kFanLensAngle + kFanRoom) return down;
    // Else the whole corner, planned (see above): k levels and the gap g
    // left to the short segment, scanned; the levels alone stop the
    // halving, and the apexes may come within half kFanClear of the short
    // segment to the nodes round them (its nodes lie that close).
    End best{0, kFanAngle, 0, 0.5 * kFanClear * other};
    double best_score = -1;
    for (int k = 1; k <= kFanMostLevels; ++k) {
      const double l = length * std::pow(0.5, k);
      const double least_gap = std::asin(std::min(1.0, kFanClear * other / l));
      for (int i = 0; i <= kFanGapSteps; ++i) {
        const double g = least_gap + (share - least_gap) * i / kFanGapSteps;
        const double turn = std::min(kFanAngle, (share - g) / k);
        if (!(turn > 0)) break;
        const double score = std::min(turn, std::atan2(other * std::sin(g), l - other * std::cos(g)));
        if (score > best_score) {
          best_score = score;
          best.levels = k;
          best.turn = turn;
        }
      }
    }
    if (!bound_fans || best_score >= kBoundFanBelow * kNeedleMinCorner * std::numbers::pi / 180) return best;
    const BoundFan fan = bound_fan(share, length / other);
    if (!(std::min(fan.turn, fan.far) > best_score)) return best;
    return {kBoundFanMostTriangles, fan.turn, 0, 0, true};
  };
  for (const auto& [a, b] : edges) {
    if (!fanned(a)) continue;
    const auto pa = prev.find(a), nb = next.find(b);
    const double l = length(a, b);
    // The levels each end may take: half its corner, over the fan angle,
    // beside another fan; else down to the short segment (see above).
    const End at_a = end_of(corner(a, b, pa->second), l, length(pa->second, a), fanned(pa->second),
                            kFanLonger * two_segments(a, false) < l);
    const End at_b = end_of(corner(b, nb->second, a), l, length(b, nb->second), fanned(b),
                            kFanLonger * two_segments(b, true) < l);
    // A side (p, q) with the domain on its left, and the levels it has
    // turned at the edge's ends (-1 when it does not reach that end).
    struct Side {
      std::uint32_t p, q;
      int level_a, level_b;
    };
    std::vector<Side> todo{{a, b, 0, 0}};
    while (!todo.empty()) {
      ROR_TRY(cancel.check());
      const Side side = todo.back();
      todo.pop_back();
      const P2 P = cdt.pts[side.p], Q = cdt.pts[side.q];
      const double l = std::sqrt(dist2(P, Q));
      // A side reaching an end halves down to that end's stop, with that
      // end's base corners (at both its ends: halving is steepest so).
      const double stop = std::min(side.level_a >= 0 ? at_a.stop : kFanStop * size,
                                   side.level_b >= 0 ? at_b.stop : kFanStop * size);
      if (!(l > stop)) continue;
      if (side.level_a >= at_a.levels || side.level_b >= at_b.levels) continue;
      // Its base corners: the turn of the end it reaches, the smaller one
      // over the whole edge. A side's apex must lie outside the circle of
      // the triangle the side was cut from, that is see the side under less
      // than that triangle's corner across it: halving by alike isosceles
      // triangles keeps to that, and so does a turn of kFanAngle over a
      // side whose triangle has a smaller turn.
      const double turn = side.level_a >= 0 && side.level_b >= 0 ? std::min(at_a.turn, at_b.turn)
                          : side.level_a >= 0                    ? at_a.turn
                          : side.level_b >= 0                    ? at_b.turn
                                                                 : kFanAngle;
      // A side reaching an end that gets the bound's fan: the fan planned
      // again over the rest of that corner from the side, and its next
      // triangle laid (its corners there and at the side's other end; the
      // edge's first triangle takes the other end's turn, or the far
      // corner where that end does not get the bound's fan either). None
      // once one triangle closes the rest against the short segment.
      const bool bound_a = side.level_a >= 0 && at_a.bound, bound_b = side.level_b >= 0 && at_b.bound;
      P2 c;
      if (bound_a || bound_b) {
        const BoundFan fa = bound_a ? bound_fan(corner(a, side.q, pa->second), l / length(pa->second, a))
                                    : BoundFan{0, 0, 0};
        const BoundFan fb = bound_b ? bound_fan(corner(b, nb->second, side.p), l / length(b, nb->second))
                                    : BoundFan{0, 0, 0};
        if ((bound_a && fa.triangles < 2) || (bound_b && fb.triangles < 2)) {
          // The last triangle, closed by the short segment's far end.
          if (bound_a && fa.triangles < 2) kept_sides.push_back({side.q, pa->second});
          if (bound_b && fb.triangles < 2) kept_sides.push_back({nb->second, side.p});
          continue;
        }
        const double corner_p = bound_a ? fa.turn : side.level_a >= 0 ? std::min(fb.far, at_a.turn) : fb.far;
        const double corner_q = bound_b ? fb.turn : side.level_b >= 0 ? std::min(fa.far, at_b.turn) : fa.far;
        // The apex seeing P and Q under those corners: along the side
        // turned by corner_p about P, l·sin(corner_q)/sin(corner_p +
        // corner_q) from P.
        const double reach = std::sin(corner_q) / std::sin(corner_p + corner_q);
        const double cs = reach * std::cos(corner_p), sn = reach * std::sin(corner_p);
        const double dx = Q[0] - P[0], dy = Q[1] - P[1];
        c = {P[0] + cs * dx - sn * dy, P[1] + sn * dx + cs * dy};
      } else {
        const double rise = 0.5 * std::tan(turn);
        c = {0.5 * (P[0] + Q[0]) - rise * (Q[1] - P[1]), 0.5 * (P[1] + Q[1]) + rise * (Q[0] - P[0])};
      }
      if (!std::isfinite(c[0]) || !std::isfinite(c[1])) continue;
      const std::uint32_t z = cdt.locate(hint, c);
      if (!cdt.live(static_cast<std::int32_t>(z)) || cdt.inside[z] != 1) continue;
      const auto& w = cdt.tris[z].v;
      if (!(orient(cdt.pts[w[0]], cdt.pts[w[1]], c) > 0 && orient(cdt.pts[w[1]], cdt.pts[w[2]], c) > 0 &&
            orient(cdt.pts[w[2]], cdt.pts[w[0]], c) > 0))
        continue;
      if (!(bound_a || bound_b)) {
        if (lenses.inside_a_lens(c, a, b)) continue;
        double near2 = std::numeric_limits<double>::infinity();
        for (std::uint32_t x : w) near2 = std::min(near2, dist2(c, cdt.pts[x]));
        for (int i = 0; i < 3; ++i) {
          const std::int32_t nb2 = cdt.tris[z].nbr[i];
          if (cdt.live(nb2))
            for (std::uint32_t x : cdt.tris[nb2].v) near2 = std::min(near2, dist2(c, cdt.pts[x]));
        }
        // A quarter of the side from the nodes round it, or nearer at a
        // planned corner.
        const double near = std::max(side.level_a >= 0 ? at_a.near : 0.0, side.level_b >= 0 ? at_b.near : 0.0);
        if (near2 < (near > 0 ? std::min(0.0625 * l * l, near * near) : 0.0625 * l * l)) continue;
      }
      const std::uint32_t m = cdt.add_point(c);
      ++laid;
      // The bound's fan is kept as laid: smoothing would trade its corners
      // for wider ones round its nodes, and the needle mend (which weighs
      // its near-flat corners, out of reach there too) its smallest ones.
      if (at_a.bound || at_b.bound) {
        cdt.fixed[m] = 1;
        kept_sides.push_back({side.p, m});
        kept_sides.push_back({m, side.q});
      }
      ROR_TRY(cdt.insert_point(m, z, cancel));
      for (std::uint32_t t : cdt.touched)
        if (!cdt.tris[t].dead) cdt.inside[t] = 1;
      hint = cdt.touched.empty() ? hint : cdt.touched.front();
      todo.push_back({side.p, m, side.level_a >= 0 ? side.level_a + 1 : -1, -1});
      todo.push_back({m, side.q, -1, side.level_b >= 0 ? side.level_b + 1 : -1});
    }
  }
  return {};
}

}  // namespace

bool edge_gets_fan(double length, double before, double after, double size) {
  return length > kFanLonger * size || length > kFanLonger * std::min(before, after);
}

Status refine(Cdt& cdt, double size, const Cancel& cancel, bool bound_fans, bool fans, std::size_t* fan_nodes) {
  const ContourLenses lenses(cdt);
  // The sides of the fans of edges with a corner that gets the bound's fan
  // take lenses as contour edges do: a point refinement put in one would
  // break up the fan's triangles on that side (the circle of a triangle of
  // 172° or more reaches out of it only in the lenses of its two shorter
  // sides, and across the longer one into the fan's triangle before).
  std::vector<Edge> kept_sides;
  std::size_t laid = 0;
  if (fans) ROR_TRY(seed_fans(cdt, lenses, size, bound_fans, kept_sides, laid, cancel));
  if (fan_nodes) *fan_nodes = laid;
  const ContourLenses kept_lenses(cdt, std::move(kept_sides));
  // First in, first out, one generation at a time: the triangles an
  // insertion touches wait until every triangle queued before them has
  // been looked at. Within a generation the triangles are taken along a
  // Z-order curve (each keyed by the point whose insertion queued it), so
  // consecutive insertions fall next to each other in the plane and in the
  // arena.
  Box box{{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
          {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}};
  for (std::uint32_t i = 0; i < cdt.first_super && i < cdt.pts.size(); ++i) {
    const P2& p = cdt.pts[i];
    box.lo = {std::min(box.lo[0], p[0]), std::min(box.lo[1], p[1])};
    box.hi = {std::max(box.hi[0], p[0]), std::max(box.hi[1], p[1])};
  }
  const ZOrder zorder(box);
  std::vector<std::uint64_t> queue, next, scratch;
  std::vector<std::uint8_t> queued(cdt.tris.size(), 0);
  for (std::uint32_t t = 0; t < cdt.tris.size(); ++t)
    if (!cdt.tris[t].dead && cdt.inside[t] == 1) {
      const auto& v = cdt.tris[t].v;
      const P2 &a = cdt.pts[v[0]], &b = cdt.pts[v[1]], &c = cdt.pts[v[2]];
      queue.push_back(std::uint64_t{zorder({(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3})} << 32 | t);
      queued[t] = 1;
    }
  const std::size_t budget = std::max<std::size_t>(100 * cdt.pts.size(), 20'000'000);
  std::size_t inserted = 0;
  while (!queue.empty()) {
    sort_by_key(queue, scratch);
    for (const std::uint64_t item : queue) {
      const auto t = static_cast<std::uint32_t>(item);
      queued[t] = 0;
      ROR_TRY(cancel.check());
      if (cdt.tris[t].dead || cdt.inside[t] != 1) continue;
      const auto v = cdt.tris[t].v;
      const P2 P0 = cdt.pts[v[0]], P1 = cdt.pts[v[1]], P2_ = cdt.pts[v[2]];
      const double l01 = dist2(P0, P1), l12 = dist2(P1, P2_), l20 = dist2(P2_, P0);
      const double L = std::sqrt(std::max({l01, l12, l20})), S = std::sqrt(std::min({l01, l12, l20}));
      const bool bad = L > size || (max_cosine(P0, P1, P2_) > kCosMinAngle && S >= 0.01 * size);
      if (!bad) continue;
      if (inserted > budget) return fail("triangulate_surface: refinement did not converge within the point budget");
      if (!(orient(P0, P1, P2_) > 0)) continue;
      // Circumcentre relative to P0, for accuracy far from the origin.
      const double bx = P1[0] - P0[0], by = P1[1] - P0[1], cx = P2_[0] - P0[0], cy = P2_[1] - P0[1];
      const double d = 2 * (bx * cy - by * cx);
      const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
      const P2 centre{P0[0] + (cy * b2 - by * c2) / d, P0[1] + (bx * c2 - cx * b2) / d};
      // The slot holding a new point c, or -1 when c may not go in: outside
      // the domain, inside the lens of a contour edge, with `circles` inside
      // the diametral circle of a contour edge next to it, or nearer an
      // existing point than half of `r2`'s root.
      auto slot_for = [&](const P2& c, double r2, bool circles) -> std::int64_t {
        if (!std::isfinite(c[0]) || !std::isfinite(c[1])) return -1;
        const std::uint32_t z = cdt.locate(t, c);
        if (!cdt.live(static_cast<std::int32_t>(z)) || cdt.inside[z] != 1) return -1;
        const auto& w = cdt.tris[z].v;
        if (!(orient(cdt.pts[w[0]], cdt.pts[w[1]], c) >= 0 && orient(cdt.pts[w[1]], cdt.pts[w[2]], c) >= 0 &&
              orient(cdt.pts[w[2]], cdt.pts[w[0]], c) >= 0))
          return -1;
        if (circles) {
          bool enc = find_encroached(cdt, static_cast<std::int32_t>(t), c);
          for (int i = 0; i < 3 && !enc; ++i) enc = find_encroached(cdt, cdt.tris[t].nbr[i], c);
          enc = enc || find_encroached(cdt, static_cast<std::int32_t>(z), c);
          for (int i = 0; i < 3 && !enc; ++i) enc = find_encroached(cdt, cdt.tris[z].nbr[i], c);
          if (enc) return -1;
        }
        if (lenses.inside_a_lens(c) || kept_lenses.inside_a_lens(c)) return -1;
        // Squared distances: nearer than half the radius.
        double near2 = std::numeric_limits<double>::infinity();
        for (std::uint32_t x : cdt.tris[z].v) near2 = std::min(near2, dist2(c, cdt.pts[x]));
        for (int i = 0; i < 3; ++i) {
          const std::int32_t q = cdt.tris[z].nbr[i];
          if (cdt.live(q))
            for (std::uint32_t x : cdt.tris[q].v) near2 = std::min(near2, dist2(c, cdt.pts[x]));
        }
        return near2 < 0.25 * r2 ? -1 : std::int64_t{z};
      };
      P2 c = centre;
      std::int64_t z = slot_for(c, dist2(c, P0), true);
      if (z < 0 && L > size) {
        // Too long, but its circumcentre may not go in (next to a contour
        // edge, whose diametral circle it falls in, since contour edges are
        // never split): the midpoint of its longest edge that is not a
        // contour edge goes in instead, if that edge is too long itself.
        // Else a coarse contour segment would keep a long edge beside it.
        // A triangle over kFarLonger times the size may take that midpoint,
        // and else its centroid, inside a contour edge's diametral circle as
        // long as it stays out of the edges' lenses: else a contour of a few
        // segments (a triangle, a square) would stay a triangle or two at
        // any size.
        int longest = -1;
        double l2 = size * size;
        for (int i = 0; i < 3; ++i)
          if (!cdt.tris[t].constrained[i] && dist2(cdt.pts[v[i]], cdt.pts[v[(i + 1) % 3]]) > l2) {
            longest = i;
            l2 = dist2(cdt.pts[v[i]], cdt.pts[v[(i + 1) % 3]]);
          }
        if (longest >= 0) {
          const P2 &A = cdt.pts[v[longest]], &B = cdt.pts[v[(longest + 1) % 3]];
          c = {0.5 * (A[0] + B[0]), 0.5 * (A[1] + B[1])};
          z = slot_for(c, 0.25 * l2, true);
          if (z < 0 && l2 > kFarLonger * kFarLonger * size * size) z = slot_for(c, 0.25 * l2, false);
        }
        if (z < 0 && L > kFarLonger * size) {
          c = {(P0[0] + P1[0] + P2_[0]) / 3, (P0[1] + P1[1] + P2_[1]) / 3};
          z = slot_for(c, S * S / 3, false);
        }
      }
      if (z < 0) continue;
      const std::uint32_t p = cdt.add_point(c);
      ROR_TRY(cdt.insert_point(p, static_cast<std::uint32_t>(z), cancel));
      if (queued.size() < cdt.tris.size()) queued.resize(cdt.tris.size(), 0);
      const std::uint64_t key = std::uint64_t{zorder(c)} << 32;
      for (std::uint32_t s : cdt.touched) {
        if (cdt.tris[s].dead) continue;
        cdt.inside[s] = 1;
        if (!queued[s]) {
          queued[s] = 1;
          next.push_back(key | s);
        }
      }
      ++inserted;
    }
    queue.swap(next);
    next.clear();
  }
  return {};
}

Status improve_angles(Cdt& cdt, int max_sweeps, const Cancel& cancel) {
  const auto& P = cdt.pts;
  // The test of an edge depends only on its two triangles. A triangle
  // whose three edges all failed it, and which like its neighbours has not
  // changed since (flip stamps), would fail them again: it is passed over.
  struct Stamps {
    std::uint32_t changed = 0, passed = 0;  // side by side: one cache line per look
  };
  const auto S = static_cast<std::uint32_t>(cdt.tris.size());
  std::vector<Stamps> st(S);
  std::uint32_t stamp = 1;
  auto unchanged = [&](std::uint32_t t) {
    if (st[t].passed <= st[t].changed) return false;
    for (std::int32_t q : cdt.tris[t].nbr)
      if (q >= 0 && st[t].passed <= st[q].changed) return false;
    return true;
  };
  // The first sweep visits every slot in order; a later one only the
  // slots a flip has touched since their last visit (the two flipped
  // triangles and their neighbours: no other triangle can have changed
  // its test), still in slot order. A slot touched ahead of the current
  // one is visited in the same sweep, one at or behind it in the next, as
  // a sweep over every slot would. So later sweeps cost what the flips
  // touched, not the whole arena.
  std::vector<std::uint32_t> ahead, next;  // ahead: a min-heap of slots
  std::vector<std::uint32_t> queued_for(S, 0);  // sweep + 1 a slot waits for
  const auto later = std::greater<std::uint32_t>();
  int sweep = 0;
  std::uint32_t current = 0;
  auto touch = [&](std::int32_t x) {
    if (x < 0) return;
    const auto q = static_cast<std::uint32_t>(x);
    if (q > current) {
      if (sweep == 0 || queued_for[q] == static_cast<std::uint32_t>(sweep) + 1) return;
      queued_for[q] = static_cast<std::uint32_t>(sweep) + 1;
      ahead.push_back(q);
      std::push_heap(ahead.begin(), ahead.end(), later);
    } else if (queued_for[q] != static_cast<std::uint32_t>(sweep) + 2) {
      queued_for[q] = static_cast<std::uint32_t>(sweep) + 2;
      next.push_back(q);
    }
  };
  std::uint32_t visits = 0;
  // Tests the edges of slot t; true when one was flipped.
  auto visit = [&](std::uint32_t t) {
    bool flipped_here = false;
    for (int e = 0; e < 3; ++e) {
      const Tri& T = cdt.tris[t];
      if (T.constrained[e]) continue;
      const std::int32_t un = T.nbr[e];
      if (un < 0) continue;
      const auto u = static_cast<std::uint32_t>(un);
      // Seen from u earlier on the same two triangles (a live inside
      // triangle, since it was visited), the edge failed the test, which
      // is symmetric in the pair: it fails it again. Checked first, as
      // it spares reading u at all.
      if (u < t && st[u].passed > st[u].changed && st[u].passed > st[t].changed) continue;
      if (!cdt.live(un) || cdt.inside[un] != 1) continue;
      const std::uint32_t a = T.v[e], b = T.v[(e + 1) % 3], c = T.v[(e + 2) % 3];
      const int m = cdt.edge_of(u, b, a);
      if (m < 0) continue;
      const std::uint32_t o = cdt.tris[u].v[(m + 2) % 3];
      // A convex pair whose diagonal is already Delaunay has the widest
      // smallest angle of its two diagonals: the flip cannot widen it,
      // and the angles need not be measured (nor, first, the convexity).
      if (!(incircle(P[a], P[b], P[c], P[o]) > 0)) continue;
      if (!(orient(P[c], P[a], P[o]) > 0 && orient(P[c], P[o], P[b]) > 0)) continue;
      // The smaller angle is the larger cosine; the arccosines are taken
      // only when the flip widens it at all.
      const double before = std::max(max_cosine_or_flat(P[a], P[b], P[c]), max_cosine_or_flat(P[b], P[a], P[o]));
      const double after = std::max(max_cosine_or_flat(P[c], P[a], P[o]), max_cosine_or_flat(P[c], P[o], P[b]));
      if (after < before && std::acos(after) > std::acos(before) + 1e-6) {
        cdt.flip_edge(t, e);
        st[t].changed = st[u].changed = ++stamp;
        flipped_here = true;
        for (const std::uint32_t x : {t, u}) {
          touch(static_cast<std::int32_t>(x));
          for (std::int32_t q : cdt.tris[x].nbr) touch(q);
        }
      }
    }
    st[t].passed = flipped_here ? 0 : stamp + 1;
    return flipped_here;
  };
  for (; sweep < max_sweeps; ++sweep) {
    bool flipped = false;
    if (sweep == 0) {
      for (current = 0; current < S; ++current) {
        const std::uint32_t t = current;
        if (t % kPollEvery == 0) ROR_TRY(cancel.check());
        // The neighbours of a triangle lie anywhere in the arena: ask for
        // those of a triangle a few slots ahead while this one is tested.
        if (const std::size_t far = t + kPrefetchAhead; far < S)
          for (std::int32_t q : cdt.tris[far].nbr)
            if (q >= 0) {
              __builtin_prefetch(&cdt.tris[q]);
              __builtin_prefetch(&st[q]);
            }
        if (cdt.tris[t].dead || cdt.inside[t] != 1 || unchanged(t)) continue;
        flipped = visit(t) || flipped;
      }
    } else {
      ahead.swap(next);
      next.clear();
      std::make_heap(ahead.begin(), ahead.end(), later);
      while (!ahead.empty()) {
        std::pop_heap(ahead.begin(), ahead.end(), later);
        const std::uint32_t t = current = ahead.back();
        ahead.pop_back();
        if (++visits % kPollEvery == 0) ROR_TRY(cancel.check());
        if (cdt.tris[t].dead || cdt.inside[t] != 1 || unchanged(t)) continue;
        flipped = visit(t) || flipped;
      }
    }
    if (!flipped) break;
  }
  return {};
}

Status smoothing_cycle(Cdt& cdt, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  // Each point's fan in compressed rows, in triangle (slot) order: for
  // every inside triangle (a, b, c), a gets the pair (b, c), b gets (c, a)
  // and c gets (a, b). The first members are the point's ring (each
  // neighbour of an interior point once); each pair with the point is one
  // incident triangle, counter-clockwise.
  const std::size_t n = cdt.pts.size();
  std::vector<std::uint32_t> fan_at(n + 1, 0);
  for (std::uint32_t t = 0; t < cdt.tris.size(); ++t)
    if (!cdt.tris[t].dead && cdt.inside[t] == 1)
      for (std::uint32_t x : cdt.tris[t].v) ++fan_at[x + 1];
  for (std::size_t i = 0; i < n; ++i) fan_at[i + 1] += fan_at[i];
  std::vector<std::array<std::uint32_t, 2>> fan(fan_at[n]);
  {
    std::vector<std::uint32_t> fill(fan_at.begin(), fan_at.end() - 1);
    for (std::uint32_t t = 0; t < cdt.tris.size(); ++t) {
      if (cdt.tris[t].dead || cdt.inside[t] != 1) continue;
      const Tri3& v = cdt.tris[t].v;
      for (int j = 0; j < 3; ++j) fan[fill[v[j]]++] = {v[(j + 1) % 3], v[(j + 2) % 3]};
    }
  }
  // Gauss-Seidel, in point order: each point moves to the mean of its
  // ring as it stands, so every check below sees the true positions of
  // the neighbours, and the result does not depend on the thread count.
  // A move is kept when no incident triangle turns, and when no incident
  // triangle comes out sharper than 30 degrees unless the sharpest of them
  // gets no worse than it was: smoothing never lowers the smallest angle
  // of a neighbourhood below 30 degrees, so never below what refinement
  // reached.
  auto& P = cdt.pts;
  std::uint32_t polled = 0;
  for (int sweep = 0; sweep < kSmoothingSweeps; ++sweep) {
    ROR_TRY(cancel.check());
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t k0 = fan_at[i], k1 = fan_at[i + 1];
      if (cdt.fixed[i] || k0 == k1) continue;
      if (++polled % kPollEvery == 0) ROR_TRY(cancel.check());
      double mx = 0, my = 0;
      for (std::uint32_t k = k0; k < k1; ++k) {
        mx += P[fan[k][0]][0];
        my += P[fan[k][0]][1];
      }
      const double cnt = k1 - k0;
      const P2 cand{mx / cnt, my / cnt};
      bool ok = true, above = true;
      for (std::uint32_t k = k0; k < k1 && ok; ++k) {
        const P2 &b = P[fan[k][0]], &c = P[fan[k][1]];
        const double o = orient(cand, b, c);
        ok = o > 0;
        // sin2_min_angle below the guard, without its division.
        const double ab = dist2(cand, b), ac = dist2(cand, c), bc = dist2(b, c);
        above = above && !(o * o < kSin2Guard * std::max({ab * ac, ab * bc, ac * bc}));
      }
      if (!ok) continue;
      if (!above) {
        double before = 1, after = 1;
        for (std::uint32_t k = k0; k < k1; ++k) {
          const P2 &b = P[fan[k][0]], &c = P[fan[k][1]];
          before = std::min(before, sin2_min_angle(P[i], b, c));
          after = std::min(after, sin2_min_angle(cand, b, c));
        }
        if (after < before) continue;
      }
      P[i] = cand;
    }
  }
  return improve_angles(cdt, 4, cancel);
}

InsideTris collect_inside_tris(const Cdt& cdt) {
  InsideTris out;
  std::vector<std::int32_t> index(cdt.tris.size(), -1);
  for (std::uint32_t t = 0; t < cdt.tris.size(); ++t)
    if (!cdt.tris[t].dead && cdt.inside[t] == 1) {
      index[t] = static_cast<std::int32_t>(out.tris.size());
      out.tris.push_back(cdt.tris[t].v);
    }
  out.nbr.reserve(out.tris.size());
  for (std::uint32_t t = 0; t < cdt.tris.size(); ++t) {
    if (index[t] < 0) continue;
    std::array<std::int32_t, 3> nb{-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
      const std::int32_t q = cdt.tris[t].nbr[i];
      if (cdt.live(q)) nb[i] = index[q];
    }
    out.nbr.push_back(nb);
  }
  return out;
}

}  // namespace ror::mesher::delaunay2d
