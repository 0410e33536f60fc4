#include "mesher/layers/front.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

#include "atoms/predicates.hpp"
#include "core/cancel.hpp"
#include "mesher/layers/corners.hpp"
#include "mesher/layers/vec.hpp"
#include "mesher/tet/keys.hpp"

namespace ror::mesher::layers {

namespace {

// Shrink factor of a node's step for every facet of it that a trial
// position would turn inside out, and the number of trials (the last one
// holds the still-failing facets back).
constexpr double kShrink = 0.6;
constexpr int kAttempts = 7;
// Passes of those attempts, each after the facets still failing were held
// back.
constexpr int kHoldPasses = 3;
// The offset length cap (sharp edges and corners).
constexpr double kMaxOffset = 6.0;
// A direction in which the facet normals of a node weigh less than this
// share of their total (normals spread less than about 11° across it)
// does not steer its offset.
constexpr double kFlatDirection = 0.01;
// The longest step per unit of depth such a direction may take.
constexpr double kFlatReach = 0.5;
// The determinant of the trace-scaled normal matrix (at most 1/27) below
// which a node's offset is solved along its eigenvectors rather than by
// Cramer's rule: the rule's relative round-off is about 1e-16 over it, and
// a face or an edge (one or two distinct planes, the rest eps = 1e-12) is
// below it.
constexpr double kCramerDet = 1e-12;
// Along an eigenvector weighing no more than this (eps and round-off: no
// facet plane constrains it) a node whose offset is solved so takes no
// step.
constexpr double kUnconstrained = 1e-9;
// At a node of a quadrangle, a direction whose normals weigh at most
// kFlatDirection takes no step at all, one weighing this many times that
// share or more its full step, and the step in between grows linearly
// with the weight (no jump as the weight crosses either bound).
constexpr double kQuadFlatFull = 2.0;

// A layer node may drift from where its layer put it by at most this part
// of the depth it moved, in the planes of its facets.
constexpr double kPinnedDepth = 0.02;
// The slide of a node along its surroundings (per unit of step): sweeps
// of the harmonic spread, the most a facet plane of the node may move by
// it, the longest slide, and the weight of an axis along which the node
// does not slide (the sine of the angle a facet plane stands across it).
constexpr int kSlideSweeps = 50;
constexpr double kSlideDepth = 0.05;
constexpr double kMaxSlide = 2.0;
constexpr double kAcrossAxis = 0.5;
// A neighbour of a node at an edge lies along the edge when the line to it
// is within about 25° of the edge's axis.
constexpr double kAlongEdge = 0.9;
// A facet faces a node when its normal is within 60° of the node's
// offset; a facet beside the node bounds it at this share of the distance
// it closes in at.
constexpr double kGapFacing = 0.5;
constexpr double kBesideRoomShare = 0.9;
// A node's offset is corrected where a sheet of its facets is farther than
// a unit by more than this share (and is taken where every sheet ends
// within it of a unit), in at most this many steps.
constexpr double kUnitDistance = 1e-3;
constexpr int kConcaveIterations = 30;
// Facets at a node whose normals differ by less than about 30° across an
// edge they share lie on one sheet of the surface.
constexpr double kSameSheet = 0.866;
// The sheets left too far are nearest along one line when the directions
// to them are within about 2.5° of each other, and meet at a sharp
// concave edge when their normals are 60° apart or more.
constexpr double kOneLine = 0.999;
constexpr double kSharpConcave = 0.5;
// A facet of a face's fan around a concave edge's node keeps at least
// this share of its turn at that node; its other corners slide on by this
// much of a step at a time, in at most this many rounds, each followed by
// this many sweeps of the spread.
constexpr double kFanMargin = 0.1;
constexpr double kFanPush = 0.05;
constexpr int kFanRounds = 40;
constexpr int kFanSweeps = 10;
// Where that push still leaves a facet of a fan around a concave edge's
// node turned by less than kFanMargin, the face's nodes up to this many
// edges from such a node are untangled one by one: each moves along its
// surroundings, at most this share of the layer's depth at a time, to
// where the least turn of its facets' corners is largest, while it turns
// less than this share of theirs at some corner or lies nearer than this
// share of the depth to the surface beside it; in at most this many sweeps.
constexpr int kUntangleRings = 3;
constexpr double kUntangleStep = 0.1;
constexpr double kUntangleTurn = 0.1;
constexpr double kUntangleDepth = 0.95;
constexpr int kUntangleSweeps = 40;
// The best move of a node is found among the crossings of every pair of
// lines (between two rows, or a floor), each crossing weighed against the
// rows and floors: (R(R-1)/2 + F)^2/2 crossings of R + F terms. A node
// whose search would weigh more terms than kUntangleNodeWork is not
// untangled (the advance shortens its steps instead), and the sweeps stop
// once kUntangleWork terms were weighed in one untangling: the apex of a
// cap fanned over a many-sided rim (264 triangles, 10^11 terms per sweep)
// and the rim nodes below the cap's fan, each with hundreds of floors,
// kept a layer from ever ending.
constexpr double kUntangleNodeWork = 4e6;
constexpr double kUntangleWork = 1e8;
// A node of a face counts as flat for the untangling of the face's facets
// beside an edge when its second widest slide reaches kMaxSlide (no facet
// of it tilted more than about 1.4° across the face), and not at all from
// half of that (about 2.9°). A facet whose least flat node lies between
// seeds the untangling in part: the nodes near it take the share of their
// moves that node has come from the second bound toward the first, so a
// face bent a little more or a little less than the first bound gets
// nearly the same layer (the rule had been a step there).
constexpr double kCurvedSlide = 0.5 * kMaxSlide;

// Where a quadrangle folded along a diagonal has a corner nearly straight
// (see kCornerSight below), the offsets of the node there and of its two
// neighbours along the corner rise off the fold by unlike amounts (each
// set by its own facets: on a fillet meeting a flat side, one neighbour
// leans up the fillet and the node barely), and a full step bends the
// moved corner back over itself: its cell turns inside out at the top. Shortening the steps there would
// leave the layer barely moved (and the next layer or the core slivers
// over it). So a node of a facet whose cell the first full step turns
// inside out, at a quadrangle's corner straighter than this many degrees
// seen along the quadrangle's normal, takes the mean of the offsets of its
// neighbours along that corner (its own length kept, and only where it
// still sees every facet plane and corner triangle): the moved corner then
// bends as the old one does. Only such corners are smoothed, so a skin
// without folded quadrangles, or whose cells keep right side out, is
// untouched.
constexpr double kStraightCorner = 170.0;
// A folded quadrangle's corner a little less straight than kStraightCorner
// bends back the same way at a full step; left to shorter steps, its node
// went in far shallower than at a corner just past kStraightCorner (0.29
// of the thickness against 0.70 at 169.9° and 170.1°). So from this many degrees on, the neighbours' mean is blended
// into the node's own offset by how far the corner has come toward
// kStraightCorner (fully there); a partial blend is taken only where it
// leaves every cell around the node right side out at the full step, so
// where it does not (the front closing past a fillet's radius), the node
// keeps its offset and its shorter steps, as before.
constexpr double kStraightFrom = 150.0;

// The share of the straight-corner rule at a facet's corner at v (sides to
// `prev` and `next`) seen along the facet's unit normal n: 0 up to
// kStraightFrom degrees, 1 from kStraightCorner, linear in the angle in
// between; 0 where a side seen so has no length. The advance's
// straightening and the fan untangling (which leaves the corners the
// advance straightens fully to it) measure a corner alike.
double straight_share(const P3& n, const P3& v, const P3& prev, const P3& next) {
  const P3 a = prev - v, b = next - v;
  const P3 pa = a - n * dot(a, n), pb = b - n * dot(b, n);
  const double la = norm(pa), lb = norm(pb);
  if (!(la > 0 && lb > 0)) return 0.0;
  const double degrees = std::acos(std::clamp(dot(pa, pb) / (la * lb), -1.0, 1.0)) * 180.0 / std::numbers::pi;
  return std::clamp((degrees - kStraightFrom) / (kStraightCorner - kStraightFrom), 0.0, 1.0);
}

// The eigenvalues and unit eigenvectors of a symmetric 3 × 3 matrix
// (cyclic Jacobi rotations; converges in a handful of sweeps).
void symmetric_eigen(double (&a)[3][3], P3& values, std::array<P3, 3>& vectors) {
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int sweep = 0; sweep < 32; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
    if (!(off > 1e-30 * diag)) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  for (int k = 0; k < 3; ++k) {
    values[k] = a[k][k];
    vectors[k] = {v[0][k], v[1][k], v[2][k]};
  }
}

double det3(const P3& a, const P3& b, const P3& c) { return dot(a, cross(b, c)); }

double point_segment_distance(const P3& p, const P3& a, const P3& b) {
  const P3 e = b - a;
  const double l = norm(e);
  if (l == 0) return norm(p - a);
  const double t = std::clamp(dot(p - a, e * (1.0 / l)) / l, 0.0, 1.0);
  return norm(p - (a + e * t));
}

double point_triangle_distance(const P3& p, const P3& a, const P3& b, const P3& c) {
  const P3 e1 = b - a, e2 = c - a;
  const P3 n = cross(e1, e2);
  const double l = norm(n);
  if (l == 0) return norm(p - a);
  const P3 u = n * (1.0 / l);
  const double s = dot(u, p - a);
  const P3 q = p - u * s;
  if (dot(cross(b - a, q - a), u) >= 0 && dot(cross(c - b, q - b), u) >= 0 && dot(cross(a - c, q - c), u) >= 0)
    return std::fabs(s);
  return std::min({point_segment_distance(p, a, b), point_segment_distance(p, b, c), point_segment_distance(p, c, a)});
}

// The point of the triangle (0, b, c) nearest to p, by the regions of its
// corners, edges and face.
P3 closest_from_origin(const P3& p, const P3& b, const P3& c) {
  const P3 a{0, 0, 0};
  const P3 ab = b, ac = c, ap = p;
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const P3 bp = p - b;
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return ab * (d1 / (d1 - d3));
  const P3 cp = p - c;
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return ac * (d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const double den = va + vb + vc;
  if (!(den > 0)) return a;
  return ab * (vb / den) + ac * (vc / den);
}

// The point of triangle abc nearest to p, taken relative to a and scaled
// to the triangle's size: the products above are of fourth powers of
// lengths, which underflow or overflow far from unit lengths.
P3 closest_on_triangle(const P3& p, const P3& a, const P3& b, const P3& c) {
  const double size = std::fmax(std::fmax(norm(b - a), norm(c - a)), norm(p - a));
  if (!(size > 0) || !std::isfinite(size)) return a;
  const double s = 1.0 / size;
  return a + closest_from_origin((p - a) * s, (b - a) * s, (c - a) * s) * size;
}

}  // namespace

P3 closest_on_facet(const Front& front, const P3& p, const Facet& f) {
  const auto& x = front.positions;
  P3 q = closest_on_triangle(p, x[f.v[0]], x[f.v[1]], x[f.v[2]]);
  if (f.kind == 1) {
    const P3 r = closest_on_triangle(p, x[f.v[0]], x[f.v[2]], x[f.v[3]]);
    if (norm(r - p) < norm(q - p)) q = r;
  }
  return q;
}

// ---- grid -------------------------------------------------------------------

std::uint32_t UniformGrid::cell(int axis, double x) const {
  const double f = std::floor((x - origin[axis]) / h);
  if (!(f > 0)) return 0;
  if (f >= double(n[axis] - 1)) return n[axis] - 1;
  return static_cast<std::uint32_t>(f);
}

void UniformGrid::fill(std::span<const P3> lo, std::span<const P3> hi) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
  for (std::size_t i = 0; i < lo.size(); ++i) {
    const std::uint32_t x0 = cell(0, lo[i][0]), y0 = cell(1, lo[i][1]), z0 = cell(2, lo[i][2]);
    const std::uint32_t x1 = cell(0, hi[i][0]), y1 = cell(1, hi[i][1]), z1 = cell(2, hi[i][2]);
    for (std::uint64_t z = z0; z <= z1; ++z)
      for (std::uint64_t y = y0; y <= y1; ++y)
        for (std::uint64_t x = x0; x <= x1; ++x)
          pairs.push_back({x + std::uint64_t(n[0]) * (y + std::uint64_t(n[1]) * z), static_cast<std::uint32_t>(i)});
  }
  std::sort(pairs.begin(), pairs.end());
  occupied.clear();
  start.clear();
  items.clear();
  items.reserve(pairs.size());
  for (const auto& [c, i] : pairs) {
    if (occupied.empty() || occupied.back() != c) {
      occupied.push_back(c);
      start.push_back(static_cast<std::uint32_t>(items.size()));
    }
    items.push_back(i);
  }
  start.push_back(static_cast<std::uint32_t>(items.size()));
}

// ---- geometry ---------------------------------------------------------------

Front Front::from_shell(const Shell& shell) {
  Front f;
  f.ids = shell.nodes;
  f.positions = shell.positions;
  f.fresh.assign(shell.nodes.size(), 0);
  f.facets = shell.facets;
  return f;
}

std::pair<P3, double> Front::facet_normal(const Facet& f) const {
  const auto c = f.corners();
  P3 n{0, 0, 0};
  for (std::size_t i = 0; i < c.size(); ++i) {
    const P3& a = positions[c[i]];
    const P3& b = positions[c[(i + 1) % c.size()]];
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  const double l = norm(n);
  if (l == 0) return {{0, 0, 0}, 0.0};
  return {n * (1.0 / l), l / 2};
}

// Summed about the centre of the nodes' box, not the origin: a facet's
// share grows with the cube of its distance from the point it is taken
// about, and far from the origin (a body a few thousand sizes off) the
// round-off of those shares outgrew the check that the cells fill the
// envelope, which sums about the envelope's own centre.
double Front::volume() const {
  const auto [lo, hi] = bounds(positions);
  const P3 centre = (lo + hi) * 0.5;
  double v = 0;
  for (const Facet& f : facets) {
    std::array<P3, 4> x;
    const auto c = f.corners();
    for (std::size_t j = 0; j < c.size(); ++j) x[j] = positions[c[j]] - centre;
    v += facet_volume6(std::span<const P3>(x.data(), c.size()));
  }
  return v / 6;
}

double Front::mean_edge() const {
  double sum = 0;
  std::size_t count = 0;
  for (const Facet& f : facets) {
    const auto c = f.corners();
    for (std::size_t i = 0; i < c.size(); ++i) sum += norm(positions[c[(i + 1) % c.size()]] - positions[c[i]]);
    count += c.size();
  }
  return count == 0 ? 0.0 : sum / double(count);
}

std::vector<std::uint32_t> Front::ring(std::span<const Facet> facets) {
  std::vector<std::uint32_t> r;
  for (const Facet& f : facets)
    for (std::uint32_t v : f.corners()) r.push_back(v);
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
  return r;
}

NodeFacets Front::node_facets() const {
  NodeFacets nf;
  nf.start.assign(positions.size() + 1, 0);
  for (const Facet& f : facets)
    for (std::uint32_t v : f.corners()) ++nf.start[v + 1];
  for (std::size_t i = 0; i < positions.size(); ++i) nf.start[i + 1] += nf.start[i];
  std::vector<std::uint32_t> at(nf.start.begin(), nf.start.end() - 1);
  nf.facets.assign(nf.start.back(), 0);
  for (std::size_t k = 0; k < facets.size(); ++k)
    for (std::uint32_t v : facets[k].corners()) nf.facets[at[v]++] = static_cast<std::uint32_t>(k);
  return nf;
}

// ---- one layer --------------------------------------------------------------

std::vector<P3> Front::unit_offsets(std::span<const std::uint32_t> ring, const NodeFacets& nf) const {
  std::vector<std::pair<P3, double>> normals(facets.size());
  for (std::size_t k = 0; k < facets.size(); ++k) normals[k] = facet_normal(facets[k]);
  std::vector<P3> out(ring.size(), P3{0, 0, 0});
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto fs = nf.of(ring[i]);
    if (fs.empty()) continue;
    double m[3][3] = {};
    P3 g{0, 0, 0};
    bool quadrangle = false;
    for (std::uint32_t k : fs) {
      quadrangle = quadrangle || facets[k].kind == 1;
      const auto& [n, a] = normals[k];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] += a * n[r] * n[c];
      g = g + n * a;
    }
    if (norm(g) == 0) continue;
    const double eps = 1e-12 * std::max(m[0][0] + m[1][1] + m[2][2], DBL_MIN);
    for (int r = 0; r < 3; ++r) m[r][r] += eps;
    // Scaled by the trace, so that the determinant of large facets does
    // not overflow (the solution does not change).
    const double scale = 1.0 / (m[0][0] + m[1][1] + m[2][2]);
    const bool scaled = std::isfinite(scale) && scale > 0;
    if (scaled)
      for (auto& row : m)
        for (double& x : row) x *= scale;
    const P3 b = g * (scaled ? -scale : -1.0);
    P3 lambda{0, 0, 0};
    std::array<P3, 3> axis{};
    if (scaled) {
      double w[3][3];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) w[r][c] = m[r][c];
      symmetric_eigen(w, lambda, axis);
    }
    // Cramer's rule (cofactors over the determinant), where the matrix is
    // well conditioned. Where the facets around the node are coplanar or
    // nearly (a flat face, an edge) it is singular but for eps, and the
    // rule divides the cofactors' round-off by a determinant of eps² (on a
    // box turned off the axes a face node's offset came out of any length
    // and sign, pointing out of the body): there the system is solved
    // along the eigenvectors, only the unconstrained directions divided by
    // eps, and their share of b is round-off itself. (The two agree to
    // round-off over a determinant of kCramerDet, so the switch does not
    // show; a diagonal matrix, facets on the axes, has no cofactor
    // round-off and keeps the rule, bit for bit.)
    const P3 c0{m[0][0], m[1][0], m[2][0]}, c1{m[0][1], m[1][1], m[2][1]}, c2{m[0][2], m[1][2], m[2][2]};
    const double det = det3(c0, c1, c2);
    P3 d{0, 0, 0};
    const bool diagonal = m[0][1] == 0 && m[0][2] == 0 && m[1][2] == 0;
    if (scaled && !diagonal && !(det > kCramerDet)) {
      for (int k = 0; k < 3; ++k)
        if (lambda[k] > kUnconstrained) d = d + axis[k] * (dot(b, axis[k]) / lambda[k]);
    } else if (det == 0) {
      d = b * (1.0 / norm(b));
    } else {
      d = {det3(b, c1, c2) / det, det3(c0, b, c2) / det, det3(c0, c1, b) / det};
    }
    // A long step along a direction in which the facet planes barely
    // differ matches their small disagreements (a mesher's warped
    // quadrangles along a curved wall, their normals tilted a little either
    // way), not a turn of the surface: it is left out, and the node steps
    // into the body.
    //
    // At a node of a quadrangle a short such step does harm too: the nodes
    // around a quadrangle take their facets' disagreements in unlike
    // directions, and a layer about half an edge thick shears the
    // quadrangle between them (on a gmsh fillet of radius 0.25, a corner of
    // 120° went straight, 170°, in one layer 0.1 thick), and a quadrangle
    // with a straight corner carries no next layer: its cells turn inside
    // out at any full step. There the step along such a direction is left
    // out whatever its length, and taken back gradually as the direction's
    // weight rises to kQuadFlatFull times the bound. (A triangle only tilts
    // under such a step: triangle skins keep the long-step rule alone.)
    if (scaled) {
      for (int k = 0; k < 3; ++k) {
        const double along = dot(d, axis[k]);
        if (lambda[k] < kFlatDirection && std::fabs(along) > kFlatReach) {
          d = d - axis[k] * along;
        } else if (quadrangle) {
          const double keep =
              std::clamp((lambda[k] / kFlatDirection - 1.0) / (kQuadFlatFull - 1.0), 0.0, 1.0);
          d = d - axis[k] * ((1.0 - keep) * along);
        }
      }
    }
    const double l = norm(d);
    if (l > kMaxOffset) d = d * (kMaxOffset / l);
    out[i] = d;
  }
  return out;
}

FacetGrid Front::facet_grid() const {
  std::vector<P3> corners;
  for (const Facet& f : facets)
    for (std::uint32_t v : f.corners()) corners.push_back(positions[v]);
  const auto [lo, hi] = bounds(corners);
  const double nf = double(std::max<std::size_t>(facets.size(), 1));
  const P3 d = hi - lo;
  const double side = std::cbrt(std::max(d[0], 1e-300) * std::max(d[1], 1e-300) * std::max(d[2], 1e-300) / nf);
  double h = std::max(mean_edge(), side);
  if (std::isnan(h)) h = side;
  h = std::max(h, 1e-300);
  FacetGrid fg;
  fg.grid.origin = lo;
  fg.grid.h = h;
  for (int k = 0; k < 3; ++k) fg.grid.n[k] = static_cast<std::uint32_t>(std::min(std::ceil(d[k] / h) + 1, nf + 2));
  const std::size_t n = facets.size();
  fg.boxes.resize(n);
  fg.normals.resize(n);
  fg.centres.resize(n);
  fg.cells.resize(n);
  std::vector<P3> flo(n), fhi(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::array<P3, 4> pts;
    const auto c = facets[k].corners();
    for (std::size_t j = 0; j < c.size(); ++j) pts[j] = positions[c[j]];
    fg.boxes[k] = bounds(std::span<const P3>(pts.data(), c.size()));
    std::tie(flo[k], fhi[k]) = fg.boxes[k];
    fg.normals[k] = facet_normal(facets[k]).first;
    P3 sum{0, 0, 0};
    for (std::size_t j = 0; j < c.size(); ++j) sum = sum + pts[j];
    fg.centres[k] = sum * (1.0 / double(c.size()));
    for (int a = 0; a < 3; ++a) {
      fg.cells[k][a] = fg.grid.cell(a, flo[k][a]);
      fg.cells[k][3 + a] = fg.grid.cell(a, fhi[k][a]);
    }
  }
  fg.grid.fill(flo, fhi);
  fg.radius = 3 * h;
  // Per node of the tree, the box of its facets' normals and of their
  // cells (a child comes after its parent: walked from the last node, the
  // children are done first).
  fg.tree.build(flo, fhi);
  const std::size_t m = fg.tree.nodes.size();
  fg.node_normals.assign(m, {P3{kInf, kInf, kInf}, P3{-kInf, -kInf, -kInf}});
  fg.node_cells.assign(m, {~0u, ~0u, ~0u, 0u, 0u, 0u});
  for (std::size_t i = m; i-- > 0;) {
    const BoxTree::Node& node = fg.tree.nodes[i];
    auto& [nlo, nhi] = fg.node_normals[i];
    auto& cells = fg.node_cells[i];
    auto take = [&](const P3& lo_n, const P3& hi_n, const std::array<std::uint32_t, 6>& c) {
      for (int a = 0; a < 3; ++a) {
        nlo[a] = std::fmin(nlo[a], lo_n[a]);
        nhi[a] = std::fmax(nhi[a], hi_n[a]);
        cells[a] = std::min(cells[a], c[a]);
        cells[3 + a] = std::max(cells[3 + a], c[3 + a]);
      }
    };
    if (node.count == 0) {
      for (std::uint32_t j : {node.first, node.first + 1})
        take(fg.node_normals[j].first, fg.node_normals[j].second, fg.node_cells[j]);
    } else {
      for (std::uint32_t j = node.first; j < node.first + node.count; ++j) {
        const std::uint32_t k = fg.tree.items[j];
        take(fg.normals[k], fg.normals[k], fg.cells[k]);
      }
    }
  }
  return fg;
}

double point_facet_distance(const Front& front, const P3& p, const Facet& f) {
  const auto& x = front.positions;
  double d = point_triangle_distance(p, x[f.v[0]], x[f.v[1]], x[f.v[2]]);
  if (f.kind == 1) d = std::min(d, point_triangle_distance(p, x[f.v[0]], x[f.v[2]], x[f.v[3]]));
  return d;
}

P3 Front::concave_offset(std::uint32_t node, std::span<const std::uint32_t> fs, const P3& d, double eps,
                         bool* two_sheets) const {
  const P3& p = positions[node];
  // The node's facets in sheets: facets sharing an edge at the node whose
  // normals turn by less than 30° across it lie on one sheet of the
  // surface (a face of the body, or a curved part of it), whose planes the
  // offset moves together.
  const std::size_t m = fs.size();
  std::vector<std::uint32_t> sheet(m);
  for (std::size_t a = 0; a < m; ++a) sheet[a] = static_cast<std::uint32_t>(a);
  auto root = [&](std::uint32_t a) {
    while (sheet[a] != a) a = sheet[a] = sheet[sheet[a]];
    return a;
  };
  std::vector<std::pair<P3, double>> normal(m);
  for (std::size_t a = 0; a < m; ++a) normal[a] = facet_normal(facets[fs[a]]);
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t c = a + 1; c < m; ++c) {
      if (dot(normal[a].first, normal[c].first) < kSameSheet) continue;
      bool shared = false;
      for (std::uint32_t u : facets[fs[a]].corners())
        for (std::uint32_t v : facets[fs[c]].corners()) shared = shared || (u == v && u != node);
      if (shared) sheet[root(static_cast<std::uint32_t>(a))] = root(static_cast<std::uint32_t>(c));
    }
  std::vector<std::uint32_t> sheets;
  for (std::size_t a = 0; a < m; ++a) {
    sheet[a] = root(static_cast<std::uint32_t>(a));
    sheets.push_back(sheet[a]);
  }
  std::sort(sheets.begin(), sheets.end());
  sheets.erase(std::unique(sheets.begin(), sheets.end()), sheets.end());
  if (two_sheets) *two_sheets = sheets.size() >= 2;
  if (sheets.size() < 2) {
    // One sheet: a unit from its nearest facet.
    double least = kInf;
    for (std::uint32_t k : fs) least = std::fmin(least, point_facet_distance(*this, p + d * eps, facets[k]));
    return least > eps && std::isfinite(least) ? d * (eps / least) : d;
  }
  // Per sheet at q: the distance to its nearest facet, the unit vector from
  // the nearest point there to q, and its area.
  struct Near {
    double dist = kInf;
    P3 u{0, 0, 0};
    double area = 0;
  };
  auto nearest = [&](const P3& q) {
    std::vector<Near> out(sheets.size());
    for (std::size_t a = 0; a < m; ++a) {
      const std::size_t s = std::lower_bound(sheets.begin(), sheets.end(), sheet[a]) - sheets.begin();
      out[s].area += normal[a].second;
      const P3 v = q - closest_on_facet(*this, q, facets[fs[a]]);
      const double dist = norm(v);
      if (dist < out[s].dist) {
        out[s].dist = dist;
        out[s].u = dist > 0 ? v * (1.0 / dist) : P3{0, 0, 0};
      }
    }
    return out;
  };
  // A node whose step does not see all of its facets (a saddle) is left
  // to the plain rule.
  bool sees_all = true;
  for (std::size_t a = 0; a < m; ++a) sees_all = sees_all && dot(d, normal[a].first) < 0;
  const P3 start = p + d * eps;
  if (!sees_all) {
    double least = kInf;
    for (std::uint32_t k : fs) least = std::fmin(least, point_facet_distance(*this, start, facets[k]));
    return least > eps && std::isfinite(least) ? d * (eps / least) : d;
  }
  double farthest = 0;
  // The sheets the plane offset leaves too far must all be nearest along
  // one line (one concave edge of the front at the node): the correction
  // then moves the node along that line alone. Where they are nearest in
  // several directions (a node where concave edges meet), the plain rule
  // holds.
  //
  // Only where those sheets turn sharply (their normals 60° apart or more:
  // the edge the node stands on, not a curved wall in coarse facets, whose
  // sheets the plain rule keeps a unit away already to within a few per
  // cent).
  P3 line{0, 0, 0};
  bool one_line = true;
  std::vector<P3> sheet_normal(sheets.size(), P3{0, 0, 0});
  for (std::size_t a = 0; a < m; ++a) {
    const std::size_t s = std::lower_bound(sheets.begin(), sheets.end(), sheet[a]) - sheets.begin();
    sheet_normal[s] = sheet_normal[s] + normal[a].first * normal[a].second;
  }
  for (P3& v : sheet_normal)
    if (const double l = norm(v); l > 0) v = v * (1.0 / l);
  std::vector<std::size_t> far;
  const std::vector<Near> at_start = nearest(start);
  for (std::size_t s = 0; s < at_start.size(); ++s) {
    farthest = std::fmax(farthest, at_start[s].dist);
    if (!(at_start[s].dist > eps * (1 + kUnitDistance))) continue;
    far.push_back(s);
    if (line == P3{0, 0, 0}) line = at_start[s].u;
    else one_line = one_line && dot(line, at_start[s].u) >= kOneLine;
  }
  if (!(farthest > eps * (1 + kUnitDistance)) || !std::isfinite(farthest)) return d;
  bool sharp = false;
  for (std::size_t a = 0; a < far.size(); ++a)
    for (std::size_t b = a + 1; b < far.size(); ++b)
      sharp = sharp || dot(sheet_normal[far[a]], sheet_normal[far[b]]) <= kSharpConcave;
  if (!one_line || !sharp) {
    double least = kInf;
    for (std::uint32_t k : fs) least = std::fmin(least, point_facet_distance(*this, start, facets[k]));
    return least > eps && std::isfinite(least) ? d * (eps / least) : d;
  }
  // Gauss-Newton steps on the sheets' distances (each weighed by its area,
  // as in the offsets), the smallest step that makes them all a unit:
  // directions in which no distance changes are left alone.
  P3 q = start;
  for (int iteration = 0; iteration < kConcaveIterations; ++iteration) {
    double mm[3][3] = {};
    P3 b{0, 0, 0};
    double worst = 0;
    for (const Near& s : nearest(q)) {
      if (!std::isfinite(s.dist) || !(s.area > 0)) continue;
      worst = std::fmax(worst, std::fabs(s.dist - eps));
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) mm[r][c] += s.area * s.u[r] * s.u[c];
      b = b + s.u * (s.area * (eps - s.dist));
    }
    if (worst == 0) break;
    P3 lambda;
    std::array<P3, 3> axis;
    symmetric_eigen(mm, lambda, axis);
    const double top = std::fmax(std::fmax(lambda[0], lambda[1]), lambda[2]);
    P3 step{0, 0, 0};
    for (int k = 0; k < 3; ++k)
      if (lambda[k] > 1e-6 * top) step = step + axis[k] * (dot(axis[k], b) / lambda[k]);
    if (!std::isfinite(step[0]) || !std::isfinite(step[1]) || !std::isfinite(step[2])) break;
    q = q + step;
  }
  // Taken where every sheet ends a unit away and the node still sees every
  // facet the plane offset saw; else the offset is shortened to a unit
  // from its nearest facet.
  const P3 out = (q - p) * (1.0 / eps);
  bool good = std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
  for (const Near& s : nearest(q)) good = good && std::fabs(s.dist - eps) <= kUnitDistance * eps;
  for (std::size_t a = 0; a < m && good; ++a)
    good = !(dot(d, normal[a].first) < 0 && !(dot(out, normal[a].first) < 0));
  if (good) return out;
  double least = kInf;
  for (std::uint32_t k : fs) least = std::fmin(least, point_facet_distance(*this, start, facets[k]));
  return least > eps && std::isfinite(least) ? d * (eps / least) : d;
}

namespace {

// The point p (in the coordinates of two axes) within |p_k| ≤ box, and
// where every `floors` row (g, c) keeps g·p + c ≥ 0, that makes the least
// of the `rows` (g, c), g·p + c, largest, and that least; nothing where no
// such point is found. The maximum of that concave piecewise-linear
// function over the polygon lies at a corner of the polygon or where two
// rows are equal, so the corners of those lines are tried.
struct Row {
  double g0, g1, c;
};
std::optional<std::pair<std::array<double, 2>, double>> max_least(std::span<const Row> rows,
                                                                   std::span<const Row> floors, double box) {
  std::vector<Row> lines;
  for (std::size_t a = 0; a < rows.size(); ++a)
    for (std::size_t b = a + 1; b < rows.size(); ++b)
      lines.push_back({rows[a].g0 - rows[b].g0, rows[a].g1 - rows[b].g1, rows[a].c - rows[b].c});
  lines.insert(lines.end(), floors.begin(), floors.end());
  for (const double side : {box, -box}) {
    lines.push_back({1, 0, -side});
    lines.push_back({0, 1, -side});
  }
  std::optional<std::pair<std::array<double, 2>, double>> best;
  auto consider = [&](double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > box * (1 + 1e-9) || std::fabs(y) > box * (1 + 1e-9))
      return;
    for (const Row& f : floors)
      if (f.g0 * x + f.g1 * y + f.c < -1e-12 * (std::fabs(f.c) + box * (std::fabs(f.g0) + std::fabs(f.g1)))) return;
    // The least row, given up once it is no more than the best so far:
    // the point is not taken then.
    double least = kInf;
    for (const Row& r : rows) {
      least = std::fmin(least, r.g0 * x + r.g1 * y + r.c);
      if (best && !(least > best->second)) return;
    }
    if (!best || least > best->second) best = std::pair<std::array<double, 2>, double>{{x, y}, least};
  };
  // Each line's length once, not once per pair it is in.
  std::vector<double> length(lines.size());
  for (std::size_t a = 0; a < lines.size(); ++a) length[a] = std::hypot(lines[a].g0, lines[a].g1);
  for (std::size_t a = 0; a < lines.size(); ++a)
    for (std::size_t b = a + 1; b < lines.size(); ++b) {
      const Row &u = lines[a], &v = lines[b];
      const double det = u.g0 * v.g1 - u.g1 * v.g0;
      const double scale = length[a] * length[b];
      if (!(std::fabs(det) > 1e-12 * scale)) continue;
      consider((-u.c * v.g1 + v.c * u.g1) / det, (-u.g0 * v.c + v.g0 * u.c) / det);
    }
  return best;
}

}  // namespace

void Front::untangle_fans(std::span<const std::uint32_t> ring, std::span<const std::uint32_t> at,
                          std::span<const std::pair<std::uint32_t, std::uint32_t>> edges,
                          std::span<const std::uint32_t> start, std::span<const char> bent,
                          std::span<const char> sharp, std::span<const std::array<P3, 3>> axis,
                          std::span<const P3> reach, std::span<const P3> offsets, std::vector<P3>& slid,
                          double thickness) const {
  const std::size_t n = ring.size();
  auto image = [&](std::uint32_t i) { return positions[ring[i]] + slid[i] * thickness; };
  // Per facet corner its turn on the front (seen along the facet's
  // normal), which its image must keep.
  std::vector<std::pair<P3, double>> normal(facets.size());
  for (std::uint32_t k = 0; k < facets.size(); ++k) normal[k] = facet_normal(facets[k]);
  auto turn = [&](std::uint32_t k, std::size_t j, auto&& x) {
    const auto c = facets[k].corners();
    const std::size_t m = c.size();
    return dot(cross(x(c[(j + 1) % m]) - x(c[j]), x(c[(j + m - 1) % m]) - x(c[j])), normal[k].first);
  };
  const auto old_at = [&](std::uint32_t v) { return positions[v]; };
  const auto new_at = [&](std::uint32_t v) { return image(at[v]); };
  // A corner the advance straightens fully (kStraightCorner), seen along
  // the facet's normal as the advance sees it.
  auto straight_corner = [&](std::uint32_t k, std::size_t j) {
    const auto c = facets[k].corners();
    const std::size_t m = c.size();
    return straight_share(normal[k].first, positions[c[j]], positions[c[(j + m - 1) % m]],
                          positions[c[(j + 1) % m]]) >= 1;
  };
  // The nodes within kUntangleRings edges of a concave edge's node or of a
  // facet the slides leave inside out: the spread of the slides is
  // harmonic over the front's edges, not linear over the facets, and
  // where the facets beside convex edges narrow fast (a face between a
  // hole's rim and the body's side, each edge pushing its nodes toward
  // the other) it can fold a face's uneven facets over each other. Those
  // are untangled where they are, not by shortening the steps there.
  std::vector<int> hops(n, -1);
  std::vector<std::uint32_t> layer, knots;
  // Per seed, the share of the untangling its nodes take (1 but for the
  // facets of a face not quite flat), and per node the largest share of
  // the seeds within kUntangleRings edges of it.
  std::vector<std::pair<std::uint32_t, double>> seeds;
  auto seed = [&](std::uint32_t i, double share) {
    seeds.push_back({i, share});
    if (hops[i] == 0) return;
    hops[i] = 0;
    layer.push_back(i);
  };
  for (std::size_t i = 0; i < n; ++i)
    if (bent[i]) {
      seed(static_cast<std::uint32_t>(i), 1.0);
      knots.push_back(static_cast<std::uint32_t>(i));
    }
  for (std::uint32_t k = 0; k < facets.size(); ++k) {
    const auto c = facets[k].corners();
    bool all = true;
    for (std::uint32_t v : c) all = all && at[v] != kNone;
    if (!all) continue;
    // Only a facet of a flat face beside an edge of the front (each of its
    // other nodes sliding freely in two directions), which the untangling
    // moves its nodes in, or in part of a face nearly flat (kCurvedSlide);
    // a corner nearly straight, of a quadrangle folded along a diagonal,
    // is the advance's to straighten (kStraightCorner).
    // (On a curved front, the rough inner surface of a second layer, the
    // nodes' planes are no face to untangle in: moved there, a filleted
    // cylinder's third layer crossed itself.)
    bool at_edge = false;
    double flat = 1.0;
    for (std::uint32_t v : c) {
      const std::uint32_t i = at[v];
      P3 r = reach[i];
      std::sort(r.begin(), r.end());
      at_edge = at_edge || sharp[i];
      if (!sharp[i]) flat = std::fmin(flat, std::clamp((r[1] - kCurvedSlide) / (kMaxSlide - kCurvedSlide), 0.0, 1.0));
    }
    bool folded = false;
    for (std::size_t j = 0; j < c.size(); ++j)
      folded = folded || (turn(k, j, old_at) > 0 && !(turn(k, j, new_at) > 0) && !straight_corner(k, j));
    if (folded && at_edge && flat > 0)
      for (std::uint32_t v : c) seed(at[v], flat);
  }
  if (layer.empty()) return;
  // Per node, the largest share of the seeds within kUntangleRings edges
  // of it: the seeds of each share in turn, largest first, breadth first.
  std::vector<double> share(n, 0.0);
  {
    std::sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<char> seen(n, 0);
    std::vector<std::uint32_t> visited, front, next;
    for (std::size_t s0 = 0; s0 < seeds.size();) {
      const double w = seeds[s0].second;
      front.clear();
      for (; s0 < seeds.size() && seeds[s0].second == w; ++s0)
        if (!seen[seeds[s0].first]) {
          seen[seeds[s0].first] = 1;
          front.push_back(seeds[s0].first);
        }
      visited = front;
      for (int h = 1; h <= kUntangleRings; ++h) {
        next.clear();
        for (std::uint32_t i : front)
          for (std::uint32_t e = start[i]; e < start[i + 1]; ++e)
            if (const std::uint32_t j = edges[e].second; !seen[j]) {
              seen[j] = 1;
              next.push_back(j);
            }
        visited.insert(visited.end(), next.begin(), next.end());
        std::swap(front, next);
      }
      for (std::uint32_t i : visited) {
        share[i] = std::fmax(share[i], w);
        seen[i] = 0;
      }
    }
  }
  for (int h = 1; h <= kUntangleRings; ++h) {
    std::vector<std::uint32_t> next;
    for (std::uint32_t i : layer)
      for (std::uint32_t e = start[i]; e < start[i + 1]; ++e)
        if (const std::uint32_t j = edges[e].second; hops[j] < 0) {
          hops[j] = h;
          next.push_back(j);
        }
    layer = std::move(next);
  }
  // Where no concave edge is near, the moves are bounded toward the
  // nearest node at an edge of the front instead.
  if (knots.empty())
    for (std::size_t i = 0; i < n; ++i)
      if (hops[i] >= 0 && sharp[i]) knots.push_back(static_cast<std::uint32_t>(i));
  // The facets of the region.
  std::vector<std::uint32_t> near;
  for (std::uint32_t k = 0; k < facets.size(); ++k) {
    bool in = false, all = true;
    for (std::uint32_t v : facets[k].corners()) {
      all = all && at[v] != kNone;
      in = in || (at[v] != kNone && hops[at[v]] >= 0);
    }
    if (!in || !all) continue;
    near.push_back(k);
  }
  // Whether the slides leave a facet of the region inside out (some corner
  // that turned on the front does not turn on its image).
  auto tangled = [&] {
    for (std::uint32_t k : near)
      for (std::size_t j = 0; j < facets[k].size(); ++j)
        if (turn(k, j, old_at) > 0 && !(turn(k, j, new_at) > 0)) return true;
    return false;
  };
  // Only where the push left one so.
  if (!tangled()) return;
  const std::vector<P3> pushed = slid;
  // Per node of the region, its facets; the surface beside it is the
  // region's facets at its edges and corners that lie on another sheet than
  // the node's own facets.
  std::vector<std::vector<std::uint32_t>> of(n);
  std::vector<std::uint32_t> beside;
  for (std::uint32_t k : near) {
    bool edge = false;
    for (std::uint32_t v : facets[k].corners()) {
      of[at[v]].push_back(k);
      edge = edge || (hops[at[v]] >= 0 && (sharp[at[v]] || bent[at[v]]));
    }
    if (edge) beside.push_back(k);
  }
  // The bounding box of each facet beside the region: a facet whose box
  // lies clearly farther than twice the depth from a node (beyond the
  // round-off of the nearest point's distance, some 1e-15 of the
  // coordinates) is farther than that itself, and no floor.
  std::vector<std::pair<P3, P3>> beside_box(beside.size());
  for (std::size_t b = 0; b < beside.size(); ++b) {
    std::array<P3, 4> pts;
    const auto c = facets[beside[b]].corners();
    for (std::size_t j = 0; j < c.size(); ++j) pts[j] = positions[c[j]];
    beside_box[b] = bounds(std::span<const P3>(pts.data(), c.size()));
  }
  auto clearly_beyond = [&](const P3& y, std::size_t b, double bound) {
    const auto& [lo, hi] = beside_box[b];
    double magnitude = 0;
    for (int a = 0; a < 3; ++a)
      magnitude = std::fmax(magnitude, std::fmax(std::fabs(y[a]), std::fmax(std::fabs(lo[a]), std::fabs(hi[a]))));
    return norm(outside_box(y, beside_box[b])) * (1 - 1e-12) - 1e-11 * magnitude > bound;
  };
  const double box = kUntangleStep * thickness, deep = kUntangleDepth * thickness;
  double work = 0;
  for (int sweep = 0; sweep < kUntangleSweeps && work < kUntangleWork; ++sweep) {
    bool moved = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (hops[i] < 0 || sharp[i] || bent[i] || of[i].empty()) continue;
      // Ctrl-C: the pushed slides are kept, and the layer loop, polling the
      // same probe (which keeps reporting an interruption once it did),
      // ends the call.
      if (!current_cancel().check().ok()) {
        slid = pushed;
        return;
      }
      // Its two widest directions of slide (a node on a face: the face's).
      std::array<int, 3> order{0, 1, 2};
      std::sort(order.begin(), order.end(), [&](int a, int b) { return reach[i][a] > reach[i][b]; });
      if (!(reach[i][order[1]] > 0)) continue;
      const std::uint32_t v = ring[i];
      // Only a node some corner of whose facets keeps too little of its
      // turn.
      double worst = kInf;
      for (std::uint32_t k : of[i]) {
        const auto c = facets[k].corners();
        const std::size_t m = c.size();
        for (std::size_t j = 0; j < m; ++j)
          if (c[j] == v || c[(j + 1) % m] == v || c[(j + m - 1) % m] == v)
            if (const double before = turn(k, j, old_at); before > 0)
              worst = std::fmin(worst, turn(k, j, new_at) / before);
      }
      if (!(worst < kUntangleTurn)) continue;
      // The moves are bounded along two axes of that plane taken from the
      // geometry, not from how the eigenvectors of a flat face's normals
      // happen to lie (a turned body gets the same mesh): toward the
      // nearest concave edge's node, and across.
      const P3 e0 = axis[i][order[0]], e1 = axis[i][order[1]];
      const P3& x = positions[ring[i]];
      P3 toward{0, 0, 0};
      double nearest = kInf;
      for (std::uint32_t b : knots)
        if (const double d = norm(positions[ring[b]] - x); d < nearest) {
          nearest = d;
          toward = positions[ring[b]] - x;
        }
      P3 a0 = e0 * dot(toward, e0) + e1 * dot(toward, e1);
      if (const double l = norm(a0); l > 1e-9 * nearest) a0 = a0 * (1.0 / l);
      else a0 = e0;
      P3 a1 = cross(cross(e0, e1), a0);
      if (const double l = norm(a1); l > 0) a1 = a1 * (1.0 / l);
      const P3 y = image(static_cast<std::uint32_t>(i));
      // Each corner of its facets that it takes part in, as a row of the
      // share of its turn kept, linear in the node's move (a triangle's
      // corners all turn alike: one row).
      std::vector<Row> rows;
      for (std::uint32_t k : of[i]) {
        const auto c = facets[k].corners();
        const std::size_t m = c.size();
        for (std::size_t j = 0; j < m; ++j) {
          if (m == 3 ? c[j] != v : c[j] != v && c[(j + 1) % m] != v && c[(j + m - 1) % m] != v) continue;
          const double before = turn(k, j, old_at);
          if (!(before > 0)) continue;
          auto moved_by = [&](const P3& d) {
            return turn(k, j, [&](std::uint32_t u) { return u == v ? y + d : new_at(u); }) / before;
          };
          const double f0 = moved_by(P3{0, 0, 0});
          rows.push_back({(moved_by(a0 * thickness) - f0) / thickness, (moved_by(a1 * thickness) - f0) / thickness, f0});
        }
      }
      // The surface beside it, each facet nearer than twice the depth
      // linearised at its nearest point (which the distance never falls
      // below): no nearer than the depth, or than it is where it is
      // nearer.
      std::vector<Row> floors;
      P3 own{0, 0, 0};
      for (std::uint32_t k : of[i]) own = own + normal[k].first * normal[k].second;
      if (const double l = norm(own); l > 0) own = own * (1.0 / l);
      for (std::size_t b = 0; b < beside.size(); ++b) {
        const std::uint32_t k = beside[b];
        if (std::binary_search(of[i].begin(), of[i].end(), k) || dot(normal[k].first, own) >= kSameSheet) continue;
        if (clearly_beyond(y, b, 2 * thickness)) continue;
        const P3 q = closest_on_facet(*this, y, facets[k]);
        const double d = norm(y - q);
        if (!(d > 0) || d >= 2 * thickness) continue;
        const P3 u = (y - q) * (1.0 / d);
        floors.push_back({dot(u, a0), dot(u, a1), d - std::fmin(deep, d)});
      }
      if (rows.empty()) continue;
      const double r = double(rows.size()), f = double(floors.size());
      const double lines = r * (r - 1) / 2 + f + 4, terms = lines * lines / 2 * (r + f);
      if (terms > kUntangleNodeWork) continue;
      work += terms;
      const auto best = max_least(rows, floors, box);
      if (!best || !(best->second > worst + 1e-9)) continue;
      const P3 d = (a0 * best->first[0] + a1 * best->first[1]) * (1.0 / thickness);
      if (norm(slid[i] + d - offsets[i]) > kMaxSlide) continue;
      slid[i] = slid[i] + d;
      moved = true;
    }
    if (!moved) break;
  }
  // Taken only where it leaves every facet of the region right side out:
  // else the advance shortens the steps there as before. Each node takes
  // its share of its move.
  if (tangled()) {
    slid = pushed;
    return;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (share[i] < 1) slid[i] = pushed[i] + (slid[i] - pushed[i]) * share[i];
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Front::ring_edges(std::span<const std::uint32_t> at) const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (const Facet& f : facets) {
    const auto c = f.corners();
    for (std::size_t j = 0; j < c.size(); ++j) {
      const std::uint32_t a = at[c[j]], b = at[c[(j + 1) % c.size()]];
      if (a == kNone || b == kNone || a == b) continue;
      edges.push_back({a, b});
      edges.push_back({b, a});
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

void Front::clear_convex_edges(std::span<const std::uint32_t> ring, const NodeFacets& nf,
                               std::span<const std::uint32_t> at, std::span<const char> bent,
                               std::span<const char> sharp, std::span<const std::uint8_t> along,
                               std::span<const std::array<P3, 3>> axis, std::span<const P3> reach,
                               std::span<const P3> offsets, std::span<const double> shares, std::vector<P3>& slid,
                               double thickness) const {
  const std::size_t n = ring.size();
  // A node at a convex edge or corner of the front: on the crossing of its
  // sheets, its offset not taken back as at a concave one.
  auto convex = [&](std::uint32_t v) { return at[v] != kNone && sharp[at[v]] && !bent[at[v]]; };
  // The slides as each pass found them: every node's pushes are taken
  // against them, so that the order of the nodes does not matter.
  std::vector<P3> before = slid;
  // The push that moves node i away from the point q (moving by slid_q per
  // unit of step) until, in this layer, it closes in on q by at most
  // kRoomFraction of how much farther than `keep` it lies (a node within
  // `keep` keeps its distance): along its surroundings, the plane across
  // its offset (along its edge, for a node on an edge), and by the share
  // of its slide that it does not take.
  auto push = [&](std::size_t i, const P3& q, const P3& slid_q, double keep) {
    const P3 apart = positions[ring[i]] - q;
    const double d = norm(apart);
    if (!(d > 0) || !std::isfinite(d)) return P3{0, 0, 0};
    const P3 u = apart * (1.0 / d);
    const double excess = dot(slid_q - before[i], u) - kRoomFraction * std::fmax(d - keep, 0.0) / thickness;
    if (!(excess > 0)) return P3{0, 0, 0};
    P3 w{0, 0, 0};
    if (sharp[i]) {
      for (int k = 0; k < 3; ++k)
        if (reach[i][k] > 0) w = w + axis[i][k] * dot(u, axis[i][k]);
    } else if (const double lo = norm(offsets[i]); lo > 0) {
      const P3 o = offsets[i] * (1.0 / lo);
      w = u - o * dot(u, o);
    }
    const double along = dot(w, u);
    const double unslid = i < shares.size() ? 1.0 - std::clamp(shares[i], 0.0, 1.0) : 0.0;
    if (!(along > 0) || !(unslid > 0)) return P3{0, 0, 0};
    const P3 p = w * (unslid * excess / along);
    return std::isfinite(norm(p)) ? p : P3{0, 0, 0};
  };
  // First the nodes of the facets at convex edges, then, ring after ring,
  // the nodes those moves close in on (at most kSlideSweeps rings).
  std::vector<char> source(n, 0), now(n, 0);
  std::vector<P3> pushes;
  for (int pass = 0; pass < kSlideSweeps; ++pass) {
    bool any = false;
    before = slid;
    std::fill(now.begin(), now.end(), char(0));
    for (std::size_t i = 0; i < n; ++i) {
      if (bent[i] || reach[i] == P3{0, 0, 0}) continue;
      const P3& x = positions[ring[i]];
      pushes.clear();
      for (std::uint32_t k : nf.of(ring[i])) {
        const auto c = facets[k].corners();
        const std::size_t m = c.size();
        for (std::size_t a = 0; a < m; ++a) {
          const std::uint32_t u = c[a], v = c[(a + 1) % m];
          if (u == ring[i] || at[u] == kNone) continue;
          if (pass > 0) {
            // A node moved by the last ring, as a point.
            if (source[at[u]] && !convex(u)) pushes.push_back(push(i, positions[u], before[at[u]], 0.0));
          } else if (!convex(u)) {
            continue;
          } else if (sharp[i]) {
            // A node on an edge itself keeps clear of the corners at its
            // ends only (along the edge, as the spread takes them); a node
            // of a face, of the edges of its facets.
            const P3 to = positions[u] - x;
            const double l = norm(to);
            if (reach[at[u]] == P3{0, 0, 0} && along[i] < 3 && l > 0 &&
                std::fabs(dot(to, axis[i][along[i]])) >= kAlongEdge * l)
              pushes.push_back(push(i, positions[u], before[at[u]], thickness));
          } else if (v == ring[i] || !convex(v)) {
            pushes.push_back(push(i, positions[u], before[at[u]], thickness));
          } else {
            const P3 e = positions[v] - positions[u];
            const double ll = dot(e, e);
            const double s = ll > 0 ? std::clamp(dot(x - positions[u], e) / ll, 0.0, 1.0) : 0.0;
            pushes.push_back(
                push(i, positions[u] + e * s, before[at[u]] * (1 - s) + before[at[v]] * s, thickness));
          }
        }
      }
      // The pushes together, the longest first: one against the pushes so
      // far adds to them (pushes from either side of a narrow face cancel),
      // one along them only as far as it goes beyond them.
      std::sort(pushes.begin(), pushes.end(), [](const P3& p, const P3& q) { return norm(p) > norm(q); });
      P3 total{0, 0, 0};
      for (const P3& p : pushes) {
        const double l = norm(p);
        if (!(l > 0)) continue;
        if (dot(p, total) < 0) {
          total = total + p;
        } else if (const double beyond = l - dot(total, p) / l; beyond > 0) {
          total = total + p * (beyond / l);
        }
      }
      if (total == P3{0, 0, 0}) continue;
      P3 moved = slid[i] + total;
      const double l = norm(moved - offsets[i]);
      if (!std::isfinite(l)) continue;
      if (l > kMaxSlide) moved = offsets[i] + (moved - offsets[i]) * (kMaxSlide / l);
      if (moved == slid[i]) continue;
      slid[i] = moved;
      now[i] = 1;
      any = true;
    }
    if (!any) break;
    std::swap(source, now);
  }
}

std::vector<P3> Front::slid_offsets(std::span<const std::uint32_t> ring, const NodeFacets& nf,
                                    std::span<const P3> given, std::span<const double> shares, double thickness,
                                    std::vector<char>* concave) const {
  const std::size_t n = ring.size();
  // Each node's share of its slide (all of it when none is given).
  auto share_of = [&](std::size_t i) { return shares.empty() ? 1.0 : std::clamp(shares[i], 0.0, 1.0); };
  // Where the front folds inward (a concave edge or corner), a step that
  // moves every facet plane of a node by the step's length takes the node
  // farther than that from the surface: the feet on the planes fall beyond
  // the facets, and the nearest point of the surface is the edge itself.
  // The offset is taken instead to the point a unit away from every facet
  // of the node (its nearest point on the facet, not on the plane): at a
  // concave edge along the bisector, a unit from the edge; where such an
  // edge meets a face (a hole's corner at a face it passes through), a unit
  // from the face and from the edge alike. Convex and flat surroundings,
  // whose feet all fall on the facets, keep their offsets.
  std::vector<P3> offsets(given.begin(), given.end());
  // The nodes on a concave edge of the front (their facets on two sheets
  // or more, their offsets taken back to a unit from the edge).
  std::vector<char> bent(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto fs = nf.of(ring[i]);
    const double l = norm(offsets[i]);
    if (fs.empty() || !(l > 0) || !std::isfinite(l)) continue;
    const P3& p = positions[ring[i]];
    double shortest = kInf;
    for (std::uint32_t k : fs)
      for (std::uint32_t v : facets[k].corners())
        if (v != ring[i]) shortest = std::fmin(shortest, norm(positions[v] - p));
    if (!(shortest > 0) || !std::isfinite(shortest)) continue;
    const double eps = 1e-3 * shortest / l;
    // The plain rule: shortened to a unit from the nearest facet.
    double dist = kInf;
    for (std::uint32_t k : fs) dist = std::fmin(dist, point_facet_distance(*this, p + offsets[i] * eps, facets[k]));
    const P3 plain = dist > eps && std::isfinite(dist) ? offsets[i] * (eps / dist) : offsets[i];
    bool two_sheets = false;
    const P3 corrected = concave_offset(ring[i], fs, offsets[i], eps, &two_sheets);
    bent[i] = two_sheets && norm(corrected - plain) > 1e-6 * l;
    // A layer far thinner than the facets keeps the plain rule, as it
    // keeps its nodes from sliding: the correction comes in as the slide
    // does.
    offsets[i] = bent[i] ? plain + (corrected - plain) * share_of(i) : plain;
    bent[i] = bent[i] && share_of(i) > 0;
  }
  std::vector<std::uint32_t> at(positions.size(), kNone);
  for (std::size_t i = 0; i < n; ++i) at[ring[i]] = static_cast<std::uint32_t>(i);
  // The front's edges, per ring node (compressed rows).
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> edges = ring_edges(at);
  std::vector<std::uint32_t> start(n + 1, 0);
  for (const auto& e : edges) ++start[e.first + 1];
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  // Per node, the directions it may slide in and how far (per unit of
  // step): along the eigenvectors of its facet normals' second moment, as
  // far as moves no facet plane of the node by more than kSlideDepth, and
  // not at all along an axis across which a facet of the node stands at
  // more than 30° (at an edge of the front, only along the edge; at a
  // corner, nowhere). A node with two such axes is at an edge or a corner.
  std::vector<std::pair<P3, double>> normals(facets.size());
  for (std::size_t k = 0; k < facets.size(); ++k) normals[k] = facet_normal(facets[k]);
  std::vector<std::array<P3, 3>> axis(n);
  std::vector<P3> reach(n, P3{0, 0, 0});
  std::vector<char> sharp(n, 0);
  // Per node at an edge, the axis along the edge (3 elsewhere).
  std::vector<std::uint8_t> along(n, 3);
  for (std::size_t i = 0; i < n; ++i) {
    double m[3][3] = {};
    double trace = 0;
    for (std::uint32_t k : nf.of(ring[i])) {
      const auto& [nk, a] = normals[k];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] += a * nk[r] * nk[c];
      trace += a;
    }
    if (!(trace > 0) || !std::isfinite(trace) || norm(offsets[i]) == 0) continue;
    for (auto& row : m)
      for (double& x : row) x /= trace;
    P3 mu;
    symmetric_eigen(m, mu, axis[i]);
    int across = 0;
    for (int k = 0; k < 3; ++k) {
      double tilt = 0;
      for (std::uint32_t f : nf.of(ring[i])) tilt = std::fmax(tilt, std::fabs(dot(axis[i][k], normals[f].first)));
      across += tilt >= kAcrossAxis;
      reach[i][k] = tilt >= kAcrossAxis ? 0.0 : tilt > 0 ? std::fmin(kSlideDepth / tilt, kMaxSlide) : kMaxSlide;
    }
    sharp[i] = across >= 2;
    if (across == 2)
      for (int k = 0; k < 3; ++k)
        if (reach[i][k] > 0) along[i] = k;
  }
  std::vector<P3> slid(offsets.begin(), offsets.end()), next(n);
  // Nodes whose slide is held (`fixed`) keep it through the sweeps.
  std::vector<char> fixed(n, 0);
  auto spread = [&](int sweeps) {
    for (int sweep = 0; sweep < sweeps; ++sweep) {
      for (std::size_t i = 0; i < n; ++i) {
        next[i] = slid[i];
        if (start[i + 1] == start[i] || reach[i] == P3{0, 0, 0} || fixed[i]) continue;
        // The neighbours' slides, and how a node at an edge or a corner of
        // the front moves along this node's surroundings: on a smooth front
        // nothing slides (the offsets there differ only as the surface
        // turns, which the offset surface follows by itself).
        P3 mean{0, 0, 0};
        for (std::uint32_t e = start[i]; e < start[i + 1]; ++e) {
          const std::uint32_t j = edges[e].second;
          mean = mean + (slid[j] - offsets[j]);
          if (sharp[j]) mean = mean + (offsets[j] - offsets[i]);
        }
        P3 pull = mean * (1.0 / double(start[i + 1] - start[i]));
        // A node on an edge of the front slides along the edge as the nodes
        // of that edge on either side of it do (the spread along the edge
        // alone, from the corners at its ends): the facets beside the edge
        // slide in their own planes, and how many of them a node has, and
        // which way their diagonals run, is no reason for it to slide more
        // one way than the other.
        if (along[i] < 3) {
          const P3& t = axis[i][along[i]];
          P3 on_edge{0, 0, 0};
          int count = 0;
          for (std::uint32_t e = start[i]; e < start[i + 1]; ++e) {
            const std::uint32_t j = edges[e].second;
            if (!sharp[j]) continue;
            const P3 to = positions[ring[j]] - positions[ring[i]];
            const double l = norm(to);
            if (!(l > 0) || std::fabs(dot(to, t)) < kAlongEdge * l) continue;
            on_edge = on_edge + (slid[j] - offsets[i]);
            ++count;
          }
          if (count > 0) pull = on_edge * (1.0 / count);
        }
        P3 d = offsets[i];
        for (int k = 0; k < 3; ++k) d = d + axis[i][k] * std::clamp(dot(pull, axis[i][k]), -reach[i][k], reach[i][k]);
        if (std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2])) next[i] = d;
      }
      std::swap(slid, next);
    }
  };
  spread(kSlideSweeps);
  // Where a face meets a concave edge (a hole's corner at a face it
  // passes through), the face's fan around the edge's node opens around
  // the edge as the layer deepens: the node goes a unit from the edge,
  // and its neighbours on the face must stay beyond the chord that the
  // node's facets span there, else those facets turn inside out. Such a
  // neighbour slides on, along its surroundings, by as much as the node
  // moves off the edge beyond it, and holds that slide while the spread
  // carries it to the nodes behind it.
  if (thickness > 0 && std::find(bent.begin(), bent.end(), char(1)) != bent.end()) {
    auto image = [&](std::uint32_t i) { return positions[ring[i]] + slid[i] * thickness; };
    for (int round = 0; round < kFanRounds; ++round) {
      bool pushed = false;
      for (std::size_t k = 0; k < facets.size(); ++k) {
        const auto c = facets[k].corners();
        const std::size_t m = c.size();
        const P3 nk = normals[k].first;
        for (std::size_t j = 0; j < m; ++j) {
          const std::uint32_t ic = at[c[j]], ia = at[c[(j + m - 1) % m]], ib = at[c[(j + 1) % m]];
          if (ic == kNone || ia == kNone || ib == kNone || !(bent[ic] || fixed[ic]) || bent[ia] || bent[ib]) continue;
          const P3 &xc = positions[c[j]], &xa = positions[c[(j + m - 1) % m]], &xb = positions[c[(j + 1) % m]];
          const double before = dot(cross(xb - xc, xa - xc), nk);
          const P3 yc = image(ic), ya = image(ia), yb = image(ib);
          const double after = dot(cross(yb - yc, ya - yc), nk);
          if (!(before > 0) || after >= kFanMargin * before) continue;
          for (const std::uint32_t x : {ia, ib}) {
            // Where the node goes farther than x, along the directions x
            // slides in: the chord follows the node out.
            const P3 away = (yc - xc) - (image(x) - positions[ring[x]]);
            P3 u{0, 0, 0};
            for (int q = 0; q < 3; ++q)
              if (reach[x][q] > 0) u = u + axis[x][q] * dot(away, axis[x][q]);
            const double lu = norm(u);
            if (!(lu > 0) || !std::isfinite(lu)) continue;
            const P3 moved = slid[x] + u * (kFanPush / lu);
            if (norm(moved - offsets[x]) > kMaxSlide) continue;
            slid[x] = moved;
            fixed[x] = 1;
            pushed = true;
          }
        }
      }
      if (!pushed) break;
      spread(kFanSweeps);
    }
  }
  if (thickness > 0) untangle_fans(ring, at, edges, start, bent, sharp, axis, reach, offsets, slid, thickness);
  if (concave) *concave = bent;
  for (std::size_t i = 0; i < n; ++i)
    if (share_of(i) < 1) slid[i] = offsets[i] + (slid[i] - offsets[i]) * share_of(i);
  if (thickness > 0) clear_convex_edges(ring, nf, at, bent, sharp, along, axis, reach, offsets, shares, slid, thickness);
  return slid;
}

std::vector<double> Front::room(std::span<const std::uint32_t> ring, const NodeFacets& nf, const FacetGrid& grid,
                                std::span<const P3> offsets, double thickness, std::vector<double>* gaps,
                                double gap_reach, std::span<const P3> unslid, std::span<const char> concave) const {
  // Whether front node v is on a concave edge (per ring node in `concave`).
  auto on_concave = [&](std::uint32_t v) {
    const auto it = std::lower_bound(ring.begin(), ring.end(), v);
    const std::size_t i = it - ring.begin();
    return it != ring.end() && *it == v && i < concave.size() && concave[i] != 0;
  };
  // Whether the point x of facet k lies on a corner of it, or on an edge
  // between two corners, that stands on a concave edge of the front.
  auto at_concave_edge = [&](std::uint32_t k, const P3& x, double scale) {
    const auto c = facets[k].corners();
    const double tol = 1e-9 * scale;
    for (std::size_t j = 0; j < c.size(); ++j) {
      const std::uint32_t a = c[j], b = c[(j + 1) % c.size()];
      if (on_concave(a) && norm(x - positions[a]) <= tol) return true;
      if (on_concave(a) && on_concave(b) && point_segment_distance(x, positions[a], positions[b]) <= tol) return true;
    }
    return false;
  };
  // The facets' boxes, normals and centres, as the grid holds them (made
  // here for a grid of other facets). A facet whose box is no nearer than
  // the best distance found so far cannot lower the minimum, so its exact
  // distance is not computed (the minimum is the same in any order).
  std::optional<FacetGrid> made;
  const FacetGrid& index = grid.boxes.size() == facets.size() ? grid : made.emplace(facet_grid());
  const auto& boxes = index.boxes;
  const auto& normal = index.normals;
  const auto& centre = index.centres;
  std::vector<double> out(ring.size(), kInf);
  if (gaps) gaps->assign(ring.size(), kInf);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const P3& p = positions[ring[i]];
    const P3 d = i < offsets.size() ? offsets[i] : P3{0, 0, 0};
    const auto own = nf.of(ring[i]);
    // A step s moves the node by s·d and every facet's plane by s toward
    // the region still to be meshed, so the node and a facet at distance D
    // close in at the rate 1 + d·n (n the facet's outward normal): not at
    // all for the node's own flat surroundings (n = −d: both move alike),
    // slowly for surroundings that curve away ahead of it, at 1 for a facet
    // standing across its path, 2 for one facing it head-on. The room is
    // 0.45 of the distance to every facet it approaches, and of D / rate
    // where the facet closes in more slowly than one step per step: its
    // own surroundings, which move along with it, never bound it. A facet
    // beyond thickness / 0.45 cannot bring the room below the thickness.
    //
    // A node in front of a facet's plane (across a concave edge) moves away
    // from it, the plane receding as the node goes along it, and is not
    // bounded by it.
    const double reach = std::fmax(std::fmax(grid.radius, thickness / kRoomFraction), gaps ? gap_reach : 0.0);
    const P3 straight = i < unslid.size() ? unslid[i] : d;
    const double dl = norm(straight);
    double best = kInf, gap = kInf;
    // The candidates are the facets of the grid's cells within `reach` of
    // the node (their boxes of cells meet the query's). They are met
    // through the tree, and a node of the tree is entered only where one
    // of its facets could pass the tests below that lower `best` or `gap`:
    // its box nearer than the bound those tests set with the fastest
    // closing its facets' normals allow, and for `gap` only where one of
    // those normals could face the node. (A test below that admits more
    // facets must widen this bound.)
    std::array<std::uint32_t, 3> qlo, qhi;
    for (int a = 0; a < 3; ++a) {
      qlo[a] = index.grid.cell(a, p[a] - reach);
      qhi[a] = index.grid.cell(a, p[a] + reach);
    }
    auto in_reach = [&](const std::array<std::uint32_t, 6>& c) {
      for (int a = 0; a < 3; ++a)
        if (c[a] > qhi[a] || c[3 + a] < qlo[a]) return false;
      return true;
    };
    // (The slack covers the round-off of the facets' own products.)
    const double slack_d = 1e-9 * (1 + norm(d)), slack_s = 1e-9 * (1 + dl);
    // Per node of the tree: how near its box is, the fastest closing and
    // whether a facet of it could face the node; the least `best` one of
    // its facets could give, and the bound below which it is entered.
    struct Reach {
      double box, lowest, bound;
    };
    auto reach_of = [&](std::uint32_t node) -> Reach {
      const auto& [nlo, nhi] = index.node_normals[node];
      double closing = 1 + slack_d, toward = slack_s;
      for (int a = 0; a < 3; ++a) {
        closing += std::fmax(d[a] * nlo[a], d[a] * nhi[a]);
        toward += std::fmax(straight[a] * nlo[a], straight[a] * nhi[a]);
      }
      const BoxTree::Node& n = index.tree.nodes[node];
      const double box = norm(outside_box(p, {n.lo, n.hi}));
      if (std::isnan(closing) || std::isnan(toward)) return {box, 0.0, kInf};
      const double beside = kBesideRoomShare / kRoomFraction;
      const bool faces = dl > 0 && toward >= kGapFacing * dl;
      double bound = closing > 0 ? best * closing / beside : 0.0, lowest = closing > 0 ? box * beside / closing : kInf;
      if (faces) {
        bound = std::fmax(bound, std::fmax(gap, closing > 0 ? best * std::fmin(closing, 1.0) : 0.0));
        lowest = std::fmin(lowest, closing > 0 ? box / std::fmin(closing, 1.0) : kInf);
      }
      return {box, lowest, bound};
    };
    auto enter = [&](std::uint32_t node) {
      if (!in_reach(index.node_cells[node])) return false;
      const Reach r = reach_of(node);
      return !(r.box * (1 - 1e-12) >= r.bound);
    };
    // The node whose facets could give the least `best` first, so that
    // the bound falls early (nearest first would walk the node's own
    // surroundings, slow to close in, each lowering it a little).
    auto nearness = [&](std::uint32_t node) { return reach_of(node).lowest; };
    index.tree.walk(enter, nearness, [&](std::uint32_t k) {
      if (!in_reach(index.cells[k])) return;
      if (std::binary_search(own.begin(), own.end(), k)) return;
      if (!(dot(p - centre[k], normal[k]) < 0)) return;
      const bool facing = dl > 0 && dot(straight, normal[k]) >= kGapFacing * dl;
      const double closing = 1 + dot(d, normal[k]);
      if (!(closing > 0) && !facing) return;
      // A facet facing the node across the body closes in on it as the
      // node on it closes in on the node's facets: each keeps its share of
      // the gap. A facet beside the node (across a convex edge) is only
      // its own surface turning: the node comes within the share of the
      // distance it closes in at (the facets between them narrow, and the
      // advance keeps them right side out).
      //
      // The rate beside the node is taken along the line from the facet's
      // nearest point to the node where that is slower than the plane's:
      // where the nearest point is on the facet's rim (a hole's wall seen
      // from a face node beside its rim), the node sliding along the
      // facet's plane past that rim closes in on its plane, not on the
      // facet (a face node 0.09 from a gmsh hole's rim, sliding along the
      // rim, was held to 0.87 of the thickness, its path 0.13 from the
      // wall at the full step).
      const double share = facing ? 1.0 : kBesideRoomShare / kRoomFraction;
      double rate = facing ? std::fmin(closing, 1.0) : closing;
      const double box = norm(outside_box(p, boxes[k]));
      // (1 + |d| bounds the rate along any line.)
      const double fastest = facing ? rate : std::fmax(rate, 1 + norm(d));
      if (box >= best * fastest / share && !(facing && box < gap)) return;
      // Beside the node the rate is at most `rate` (the line to the
      // facet's nearest point below can only lower it): no nearer than
      // this, the facet cannot lower `best` either.
      if (!facing && box * (1 - 1e-12) >= best * rate / share) return;
      const double dist = point_facet_distance(*this, p, facets[k]);
      const P3 foot = facing ? p : closest_on_facet(*this, p, facets[k]);
      if (!facing && dist > 0) {
        const P3 u = (p - foot) * (1.0 / dist);
        rate = std::fmin(rate, -dot(u, d) - dot(u, normal[k]));
        // Not closing in along that line: no bound.
        if (!(rate > 0)) return;
      }
      // A facet beside the node whose nearest point is on a concave edge
      // of the front (a hole's wall, seen from the face it passes
      // through, beyond the hole's corner) is no surface the node runs
      // into: the layer opens around that edge, and the face's nodes
      // beside it slide on as its node moves off it.
      if (!facing && !concave.empty() && at_concave_edge(k, foot, std::fmax(dist, norm(p - centre[k])))) return;
      if (closing > 0) best = std::fmin(best, dist * share / rate);
      if (facing) gap = std::fmin(gap, dist);
    });
    if (std::isfinite(best)) out[i] = kRoomFraction * best;
    if (gaps) (*gaps)[i] = gap;
  }
  return out;
}

namespace {

// A node's step must see, from every facet around it, the triangle of the
// facet's corner at the node (the node and its two neighbours in the
// facet): the cell the layer leaves there has that corner, and no step
// along a direction that does not see it keeps the cell right side out. The
// offset, moving every facet plane alike, sees each facet's own plane;
// where a facet is folded along a diagonal and its corner at the node is
// nearly straight, the corner triangle stands nearly across the facet and
// the offset can miss it. Such a node's offset is turned, as little as
// lets it see every corner triangle by at least this sine of the angle,
constexpr double kCornerSight = 0.05;
// in this many sweeps at most; it keeps its offset where that does not
// settle it or the turned offset would no longer see a facet's plane.
constexpr int kSightSweeps = 8;

// A facet's corner at a ring node: (facet, previous corner, next corner).
using NodeCorner = std::array<std::uint32_t, 3>;

// Per ring node (`at`: ring position per node, kNone off the ring), the
// corners of its facets at it; only for the nodes `take` marks, when given.
std::vector<std::vector<NodeCorner>> ring_corners(std::span<const Facet> facets, std::span<const std::uint32_t> at,
                                                  std::size_t ring_size, std::span<const char> take = {}) {
  std::vector<std::vector<NodeCorner>> corners(ring_size);
  for (std::uint32_t k = 0; k < facets.size(); ++k) {
    const auto c = facets[k].corners();
    for (std::size_t j = 0; j < c.size(); ++j)
      if (const std::uint32_t i = at[c[j]]; i != kNone && (take.empty() || take[i]))
        corners[i].push_back({k, c[(j + c.size() - 1) % c.size()], c[(j + 1) % c.size()]});
  }
  return corners;
}

// Whether the step `d` from `v` sees every corner triangle of `corners`
// and every facet plane there (a facet without a normal, of no area,
// decides nothing).
bool sees_corners(std::span<const P3> positions, std::span<const P3> normal, const P3& v,
                  std::span<const NodeCorner> corners, const P3& d) {
  for (const auto& [k, prev, next] : corners) {
    if (!(predicates::orient3d(v, positions[prev], positions[next], v + d) > 0)) return false;
    if (norm(normal[k]) > 0 && !(dot(d, normal[k]) < 0)) return false;
  }
  return true;
}

}  // namespace

std::vector<P3> Front::corner_seeing(std::span<const std::uint32_t> ring, std::span<const std::uint32_t> at,
                                     std::span<const P3> offsets) const {
  std::vector<P3> out(offsets.begin(), offsets.end());
  std::vector<P3> normal(facets.size());
  for (std::size_t k = 0; k < facets.size(); ++k) normal[k] = facet_normal(facets[k]).first;
  const auto corners = ring_corners(facets, at, ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const P3& v = positions[ring[i]];
    const P3 d0 = out[i];
    const double l = norm(d0);
    if (!(l > 0) || !std::isfinite(l)) continue;
    auto sees = [&](const P3& d) { return sees_corners(positions, normal, v, corners[i], d); };
    if (sees(d0)) continue;
    // Only a node whose offset sees every facet plane is turned, and only
    // where each corner triangle it misses is a quadrangle's whose plane it
    // sees clearly (a triangle's corner is the facet itself, and a plane
    // seen edge-on is the offset's own choice at an edge of the front).
    bool folded = true;
    for (const auto& [k, prev, next] : corners[i]) {
      const P3& n = normal[k];
      folded = folded && (norm(n) == 0 || dot(d0, n) < 0);
      if (!(predicates::orient3d(v, positions[prev], positions[next], v + d0) > 0))
        folded = folded && facets[k].kind == 1 && dot(d0, n) < -kCornerSight * l;
    }
    if (!folded) continue;
    P3 d = d0;
    for (int sweep = 0; sweep < kSightSweeps; ++sweep) {
      bool turned = false;
      for (const auto& [k, prev, next] : corners[i]) {
        const P3 m = cross(positions[prev] - v, positions[next] - v);
        const double lm = norm(m);
        if (!(lm > 0) || !std::isfinite(lm)) continue;
        const P3 u = m * (1.0 / lm);
        const double short_by = kCornerSight * norm(d) - dot(d, u);
        if (short_by > 0) {
          d = d + u * short_by;
          turned = true;
        }
      }
      if (!turned) break;
    }
    // The turned offset keeps the length of the step along it.
    const double ld = norm(d);
    if (ld > 0 && std::isfinite(ld)) d = d * (l / ld);
    if (sees(d)) out[i] = d;
  }
  return out;
}

std::optional<Advance> Front::advance(std::span<const std::uint32_t> ring, std::span<const P3> given,
                                      std::span<const double> rooms, double thickness,
                                      std::span<const char> held) const {
  std::vector<std::uint32_t> at(positions.size(), kNone);
  for (std::size_t i = 0; i < ring.size(); ++i) at[ring[i]] = static_cast<std::uint32_t>(i);
  std::vector<P3> offsets = corner_seeing(ring, at, given);
  std::vector<double> step(ring.size()), factor(ring.size(), 1.0);
  for (std::size_t i = 0; i < ring.size(); ++i) step[i] = std::isnan(rooms[i]) ? thickness : std::min(rooms[i], thickness);
  Advance adv;
  adv.mask.assign(facets.size(), 1);
  for (std::size_t k = 0; k < held.size() && k < facets.size(); ++k)
    if (held[k]) adv.mask[k] = 0;
  // A node that moves must see every facet around it, moving or held, from
  // the side its step goes to: a moving facet it does not see would leave a
  // cell inside out at any step, and a held one would have the side
  // quadrangles on its edges lean over it (the layer's front then folds
  // over the facet it stopped at). A node that cannot (a saddle whose
  // facets face opposite ways, as where voxels meet at a corner) does not
  // move: every facet around it is held back.
  std::vector<P3> normal(facets.size());
  for (std::size_t k = 0; k < facets.size(); ++k) normal[k] = facet_normal(facets[k]).first;
  std::vector<char> blind(ring.size(), 0);
  // (A facet without a normal, of no area, decides nothing.)
  auto unseen = [&](std::uint32_t i, std::size_t k) {
    return norm(normal[k]) > 0 && !(dot(offsets[i], normal[k]) < 0);
  };
  for (std::size_t k = 0; k < facets.size(); ++k)
    for (std::uint32_t v : facets[k].corners())
      if (const std::uint32_t i = at[v]; i != kNone && unseen(i, k)) blind[i] = 1;
  const std::vector<char> saddle = blind;
  // The facet across each edge, for the sides of the held facets.
  tet::FlatMap<tet::Edge, std::uint32_t> facet_on;
  for (std::size_t k = 0; k < facets.size(); ++k) {
    const auto c = facets[k].corners();
    for (std::size_t j = 0; j < c.size(); ++j) facet_on[tet::Edge{c[j], c[(j + 1) % c.size()]}] = std::uint32_t(k);
  }
  // A facet of each ring node, where the walk around its fan starts.
  std::vector<std::uint32_t> some_facet(ring.size(), kNone);
  for (std::size_t k = 0; k < facets.size(); ++k)
    for (std::uint32_t v : facets[k].corners())
      if (const std::uint32_t i = at[v]; i != kNone) some_facet[i] = std::uint32_t(k);
  // The facets around ring node i in turn (empty if the walk does not
  // close, which a closed front does not give).
  auto fan = [&](std::size_t i) {
    std::vector<std::uint32_t> out;
    const std::uint32_t u = ring[i];
    for (std::uint32_t f = some_facet[i]; f != kNone && out.size() <= facets.size();) {
      out.push_back(f);
      const auto c = facets[f].corners();
      const std::size_t j = std::find(c.begin(), c.end(), u) - c.begin();
      const auto next = facet_on.find(tet::Edge{c[(j + 1) % c.size()], u});
      if (next == facet_on.end()) return std::vector<std::uint32_t>{};
      f = next->second;
      if (f == out.front()) return out;
    }
    return std::vector<std::uint32_t>{};
  };
  // Holds back every run of moving facets around node i but the longest:
  // one run of moving facets stands two sides on the node's step, as the
  // front can close. False, holding nothing, where the fan cannot be
  // walked or has fewer than two runs.
  auto keep_one_run = [&](std::size_t i) {
    const std::vector<std::uint32_t> f = fan(i);
    const auto held_at = std::find_if(f.begin(), f.end(), [&](std::uint32_t k) { return !adv.mask[k]; });
    if (f.empty() || held_at == f.end()) return false;
    std::vector<std::vector<std::uint32_t>> runs;
    const std::size_t first = held_at - f.begin();
    for (std::size_t t = 1, n = f.size(); t <= n; ++t) {
      const std::uint32_t k = f[(first + t) % n];
      if (!adv.mask[k]) continue;
      if (t == 1 || !adv.mask[f[(first + t - 1) % n]]) runs.emplace_back();
      runs.back().push_back(k);
    }
    if (runs.size() < 2) return false;
    std::size_t longest = 0;
    for (std::size_t r = 1; r < runs.size(); ++r)
      if (runs[r].size() > runs[longest].size()) longest = r;
    for (std::size_t r = 0; r < runs.size(); ++r)
      if (r != longest)
        for (std::uint32_t k : runs[r]) adv.mask[k] = 0;
    return true;
  };
  auto hold_around_blind = [&] {
    for (bool changed = true; changed;) {
      changed = false;
      // Nodes still moved by a facet, and per node the edges from it
      // between a moving and a held facet: more than two would stand more
      // than two side quadrangles on the node's step, which the front
      // cannot close as a surface, so all runs of moving facets around
      // such a node but the longest are held back (and where its fan
      // cannot be walked, the node does not move).
      std::vector<char> moving(ring.size(), 0);
      std::vector<std::uint32_t> sides(ring.size(), 0);
      for (std::size_t k = 0; k < facets.size(); ++k) {
        const auto c = facets[k].corners();
        for (std::size_t j = 0; j < c.size(); ++j) {
          if (adv.mask[k]) moving[at[c[j]]] = 1;
          const auto across = facet_on.find(tet::Edge{c[(j + 1) % c.size()], c[j]});
          if (across != facet_on.end() && adv.mask[across->second] != adv.mask[k]) ++sides[at[c[j]]];
        }
      }
      for (std::size_t i = 0; i < ring.size(); ++i)
        if (moving[i] && !blind[i] && sides[i] > 2) {
          if (!keep_one_run(i)) blind[i] = 1;
          changed = true;
        }
      for (std::size_t k = 0; k < facets.size(); ++k) {
        if (!adv.mask[k]) continue;
        for (std::uint32_t v : facets[k].corners())
          if (blind[at[v]]) {
            adv.mask[k] = 0;
            changed = true;
            break;
          }
      }
      // A held facet makes blind the moving nodes that do not see it.
      for (std::size_t k = 0; k < facets.size(); ++k) {
        if (adv.mask[k]) continue;
        for (std::uint32_t v : facets[k].corners()) {
          const std::uint32_t i = at[v];
          if (moving[i] && !blind[i] && unseen(i, k)) {
            blind[i] = 1;
            changed = true;
          }
        }
      }
    }
  };
  hold_around_blind();
  // Whether the cells of the facets `around` node i keep every corner right
  // side out at the full step, the node stepping along `d` and the others
  // along their offsets.
  auto right_side_out = [&](std::size_t i, std::span<const NodeCorner> around, const P3& d) {
    for (const auto& [k, prev, next] : around) {
      const auto c = facets[k].corners();
      const std::size_t m = c.size();
      std::array<P3, 8> x;
      for (std::size_t j = 0; j < m; ++j) {
        const std::uint32_t r = at[c[j]];
        x[j] = positions[c[j]] + (r == i ? d : offsets[r]) * step[r];
        x[m + j] = positions[c[j]];
      }
      if (any_corner_inverted(std::span<const P3>(x.data(), 2 * m))) return false;
    }
    return true;
  };
  // A node of a facet whose cell a full step turns inside out, where a
  // quadrangle's corner at it is nearly straight, takes the mean of its two
  // neighbours' offsets along that corner, blended in from kStraightFrom
  // to kStraightCorner (see there); true when some node did.
  auto straighten = [&](std::span<const std::uint32_t> bad) {
    std::vector<char> in(ring.size(), 0);
    for (std::uint32_t k : bad)
      for (std::uint32_t v : facets[k].corners()) in[at[v]] = 1;
    const auto corners = ring_corners(facets, at, ring.size(), in);
    std::vector<P3> out = offsets;
    bool any = false;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      if (!in[i] || blind[i]) continue;
      const P3& v = positions[ring[i]];
      const double l = norm(offsets[i]);
      if (!(l > 0) || !std::isfinite(l)) continue;
      // The neighbours' mean offsets along each straight enough corner,
      // each as a direction weighted by the corner's share of the blend;
      // the node blends in as much as its straightest corner asks.
      P3 sum{0, 0, 0};
      double share = 0;
      for (const auto& [k, prev, next] : corners[i]) {
        const P3& n = normal[k];
        if (facets[k].kind != 1 || !(norm(n) > 0)) continue;
        const double w = straight_share(n, v, positions[prev], positions[next]);
        const P3 mean = (offsets[at[prev]] + offsets[at[next]]) * 0.5;
        const double lm = norm(mean);
        if (!(w > 0) || !(lm > 0) || !std::isfinite(lm)) continue;
        sum = sum + mean * (w / lm);
        share = std::fmax(share, w);
      }
      const double ls = norm(sum);
      if (!(ls > 0) || !std::isfinite(ls)) continue;
      const P3 blend = offsets[i] * ((1 - share) / l) + sum * (share / ls);
      const double lb = norm(blend);
      if (!(lb > 0) || !std::isfinite(lb)) continue;
      const P3 d = blend * (l / lb);
      if (sees_corners(positions, normal, v, corners[i], d) && (share == 1 || right_side_out(i, corners[i], d))) {
        out[i] = d;
        any = true;
      }
    }
    offsets = std::move(out);
    return any;
  };
  bool straightened = false;
  adv.positions.resize(ring.size());
  // Once facets are held back, the steps of their nodes are taken afresh:
  // shortened for the held facets' sake, they would leave the moving
  // facets beside them nearly flat sides (too low to carry their pyramids,
  // or passing through each other's).
  for (int pass = 0; pass < kHoldPasses; ++pass) {
    if (pass > 0) std::fill(factor.begin(), factor.end(), 1.0);
    bool settled = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      for (std::size_t i = 0; i < ring.size(); ++i)
        adv.positions[i] = positions[ring[i]] + offsets[i] * (step[i] * factor[i]);
      // A facet is bad when the cell it would leave behind (the moved facet
      // over the old one) has a corner that is not positively oriented by
      // the exact predicate; a not-a-number value does not make it bad (the
      // driver refuses non-finite positions by name).
      std::vector<std::uint32_t> bad;
      for (std::size_t k = 0; k < facets.size(); ++k) {
        if (!adv.mask[k]) continue;
        const auto c = facets[k].corners();
        const std::size_t m = c.size();
        std::array<P3, 8> x;
        for (std::size_t j = 0; j < m; ++j) {
          x[j] = adv.positions[at[c[j]]];
          x[m + j] = positions[c[j]];
        }
        if (any_corner_inverted(std::span<const P3>(x.data(), 2 * m))) bad.push_back(static_cast<std::uint32_t>(k));
      }
      if (bad.empty()) {
        settled = true;
        break;
      }
      // The first trial's inverted cells at nearly straight corners are
      // tried again, from full steps, with those corners straightened.
      if (!straightened) {
        straightened = true;
        if (straighten(bad)) {
          attempt = -1;
          continue;
        }
      }
      if (attempt + 1 < kAttempts) {
        for (std::uint32_t k : bad)
          for (std::uint32_t v : facets[k].corners()) factor[at[v]] *= kShrink;
        continue;
      }
      for (std::uint32_t k : bad) adv.mask[k] = 0;
      adv.held_inverted += bad.size();
      hold_around_blind();
    }
    if (settled) break;
  }
  if (std::find(adv.mask.begin(), adv.mask.end(), char(1)) == adv.mask.end()) return std::nullopt;
  for (char b : saddle) adv.saddles += b != 0;
  for (std::size_t k = 0; k < facets.size(); ++k) {
    if (adv.mask[k]) continue;
    for (std::uint32_t v : facets[k].corners())
      if (saddle[at[v]]) {
        ++adv.held_at_saddles;
        break;
      }
  }
  return adv;
}

namespace {

// The apex height above the quadrangle, in mean edges of the quadrangle,
constexpr double kApexHeight = 0.25;
// and at most this many shortest edges of the quadrangle.
constexpr double kNarrowApex = 0.4;
// An apex that does not see every corner of its quadrangle is raised,
// doubling its height at most this many times and up to this many mean
// edges of the quadrangle.
constexpr int kApexRaises = 6;
constexpr double kTallestApex = 1.5;
// An apex approaching a facet across the quadrangle's edges stays this
// share of its centre's depth short of the facet's plane, and this
// larger share short of the face of a pyramid standing there (the gap
// between the two pyramids is then left to the core; half of it held the
// sides of layers stopping short beside a held quadrangle too low to
// carry their pyramids).
constexpr double kShareOfPlaneGap = 0.5;
constexpr double kShareOfPyramidGap = 0.8;

}  // namespace

std::vector<std::array<std::uint32_t, 4>> Front::facets_across() const {
  tet::FlatMap<tet::Edge, std::uint32_t> walks;
  for (std::uint32_t k = 0; k < facets.size(); ++k) {
    const auto c = facets[k].corners();
    for (std::size_t j = 0; j < c.size(); ++j) walks[tet::Edge{c[j], c[(j + 1) % c.size()]}] = k;
  }
  std::vector<std::array<std::uint32_t, 4>> out(facets.size(), {kNone, kNone, kNone, kNone});
  for (std::size_t k = 0; k < facets.size(); ++k) {
    const auto c = facets[k].corners();
    for (std::size_t j = 0; j < c.size(); ++j)
      if (const auto it = walks.find(tet::Edge{c[(j + 1) % c.size()], c[j]}); it != walks.end()) out[k][j] = it->second;
  }
  return out;
}

P3 Front::natural_apex(const Facet& f) const {
  const auto& x = positions;
  const std::uint32_t a = f.v[0], b = f.v[1], c = f.v[2], d = f.v[3];
  const P3 centre = (x[a] + x[b] + x[c] + x[d]) * 0.25;
  const double e0 = norm(x[b] - x[a]), e1 = norm(x[c] - x[b]), e2 = norm(x[d] - x[c]), e3 = norm(x[a] - x[d]);
  const double height = std::min(kApexHeight * 0.25 * (e0 + e1 + e2 + e3), kNarrowApex * std::min({e0, e1, e2, e3}));
  return centre - facet_normal(f).first * height;
}

std::pair<P3, bool> Front::pyramid_apex(const Facet& f, std::span<const std::uint32_t, 4> across, bool folds) const {
  const auto& x = positions;
  const std::uint32_t a = f.v[0], b = f.v[1], c = f.v[2], d = f.v[3];
  const P3 centre = (x[a] + x[b] + x[c] + x[d]) * 0.25;
  const P3 n = facet_normal(f).first;
  const double e0 = norm(x[b] - x[a]), e1 = norm(x[c] - x[b]), e2 = norm(x[d] - x[c]), e3 = norm(x[a] - x[d]);
  const double mean = 0.25 * (e0 + e1 + e2 + e3);
  // The planes the apex stays short of, each as (a point on it, its unit
  // normal pointing away from the quadrangle's side, the share of the gap
  // kept): the apex stays halfway short of the plane of every facet across
  // the quadrangle's edges that it would approach: the side of a layer that
  // stops short can lean over the facet held back at its foot, and a
  // pyramid of the usual height would pass through that facet.
  std::array<std::tuple<P3, P3, double>, 4> walls;
  std::size_t wall_count = 0;
  std::array<std::tuple<P3, P3, double>, 8> beside;
  std::size_t beside_count = 0;
  for (int j = 0; j < 4; ++j) {
    if (across[j] == kNone) continue;
    const Facet& g = facets[across[j]];
    // A quadrangle across carries a pyramid of its own, which stands over
    // the shared edge: the apex stays short of that pyramid's face there
    // (taken at the pyramid's full height, so whatever lowers it later
    // only widens the gap), not just of the quadrangle's plane. A side of
    // the layer standing on the edge of a held quadrangle leans over it,
    // and an apex short of the plane alone would sit inside its pyramid.
    P3 m = facet_normal(g).first;
    double share = kShareOfPlaneGap;
    if (g.kind == 1) {
      const P3 a0 = x[f.v[j]], a1 = x[f.v[(j + 1) % 4]];
      const P3 top = natural_apex(g);
      const P3 face = cross(a1 - a0, top - a0);
      const double l = norm(face);
      const P3 inside = (top + (x[g.v[0]] + x[g.v[1]] + x[g.v[2]] + x[g.v[3]]) * 0.25) * 0.5;
      if (l > 0 && std::isfinite(l)) {
        m = face * (1.0 / l);
        if (dot(m, inside - a0) < 0) m = m * -1.0;
        share = kShareOfPyramidGap;
      }
      // So too, where the apex still sees every corner then, of that
      // pyramid's faces over the two edges beside the shared one: where
      // the quadrangle across is warped or turned (the quadrangle across a
      // corner of a hole's wall), such a face leans over this quadrangle,
      // and an apex short of the shared face alone came within a hundredth
      // of an edge of it, a sliver no point of the core could break up.
      for (int i = 0; i < 4; ++i) {
        if (g.v[i] != f.v[(j + 1) % 4] || g.v[(i + 1) % 4] != f.v[j]) continue;
        const std::array<std::pair<P3, P3>, 2> edges{std::pair{x[g.v[(i + 3) % 4]], x[g.v[i]]},
                                                      std::pair{x[g.v[(i + 1) % 4]], x[g.v[(i + 2) % 4]]}};
        for (const auto& [p0, p1] : edges) {
          const P3 side = cross(p1 - p0, top - p0);
          const double ls = norm(side);
          if (!(ls > 0) || !std::isfinite(ls)) continue;
          P3 ms = side * (1.0 / ls);
          if (dot(ms, inside - p0) < 0) ms = ms * -1.0;
          beside[beside_count++] = {p0, ms, kShareOfPyramidGap};
        }
      }
    }
    walls[wall_count++] = {x[f.v[j]], m, share};
  }
  auto positive = [&](const P3& apex) {
    const std::array<P3, 5> p{x[a], x[d], x[c], x[b], apex};
    return corners_positive(std::span<const P3>(p.data(), 5));
  };
  // The apex on the axis from `base` along −`dir`: at the usual height, at
  // most the room the walls leave; where `raise`, raised while it does not
  // see every corner (a twisted quadrangle: a side of the layer where it
  // stops short, its far edge turned against its near one).
  auto on_axis = [&](const P3& base, const P3& dir, bool raise, bool besides) -> std::pair<P3, bool> {
    double room = kInf;
    const auto short_of = [&](const std::tuple<P3, P3, double>& wall) {
      const auto& [on, m, share] = wall;
      const double toward = -dot(dir, m);     // approach per unit of height
      const double depth = -dot(base - on, m);  // the base's depth inside that plane
      if (toward > 0 && depth > 0) room = std::fmin(room, share * depth / toward);
    };
    for (std::size_t w = 0; w < wall_count; ++w) short_of(walls[w]);
    for (std::size_t w = 0; besides && w < beside_count; ++w) short_of(beside[w]);
    // A narrow quadrangle (the layers narrow those along the envelope's
    // edges) gets a lower pyramid, so that the pyramids of two quadrangles
    // meeting at an edge do not cross each other.
    double height = std::fmin(std::min(kApexHeight * mean, kNarrowApex * std::min({e0, e1, e2, e3})), room);
    P3 apex = base - dir * height;
    const double tallest = std::fmin(kTallestApex * mean, room);
    for (int k = 0; raise && k < kApexRaises && height < tallest && !positive(apex); ++k) {
      height = std::fmin(2 * height, tallest);
      apex = base - dir * height;
    }
    return {apex, positive(apex)};
  };
  std::pair<P3, bool> usual = on_axis(centre, n, true, true);
  if (!usual.second && beside_count > 0) usual = on_axis(centre, n, true, false);
  if (usual.second || !folds) return usual;
  // A quadrangle folded along a diagonal (a mesher's quadrangle across a
  // turn of the surface, one corner nearly straight) sees a pyramid over
  // its centre only from high above: the corner tetrahedron at the
  // straight corner stands nearly on the fold. Its pyramid then stands over
  // the fold, along the mean of the normals of the two triangles on either
  // side of it, where the corners beside the fold see the apex from any
  // height. Only a quadrangle convex seen along its normal is folded so;
  // its apex is taken at the usual height, never raised (a twisted
  // quadrangle is no fold: raised off its centre, its apex would lean over
  // the facets around it).
  for (int j = 0; j < 4; ++j)
    if (!(dot(cross(x[f.v[(j + 1) % 4]] - x[f.v[j]], x[f.v[(j + 2) % 4]] - x[f.v[(j + 1) % 4]]), n) > 0)) return usual;
  for (int fold = 0; fold < 2; ++fold) {
    const P3& p = x[f.v[fold]];
    const P3& q = x[f.v[fold + 1]];
    const P3& r = x[f.v[fold + 2]];
    const P3& s = x[f.v[(fold + 3) % 4]];
    const P3 n1 = cross(q - p, r - p), n2 = cross(r - p, s - p);
    const double l1 = norm(n1), l2 = norm(n2);
    if (!(l1 > 0) || !(l2 > 0) || !std::isfinite(l1) || !std::isfinite(l2)) continue;
    const P3 m = n1 * (1.0 / l1) + n2 * (1.0 / l2);
    const double lm = norm(m);
    if (!(lm > 0)) continue;
    const auto tried = on_axis((p + r) * 0.5, m * (1.0 / lm), false, false);
    if (tried.second) return tried;
  }
  return usual;
}

namespace {

// Apexes closer than this many mean front edges share one node.
constexpr double kApexQuantum = 1e-7;

// The nearest integer, halves away from zero, saturating at the 64-bit
// range; not-a-number gives 0.
std::int64_t quantise(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

struct ApexKeyHash {
  std::size_t operator()(const std::array<std::int64_t, 3>& k) const {
    std::uint64_t h = 0;
    for (std::int64_t v : k) h = tet::KeyHash::mix(h ^ static_cast<std::uint64_t>(v)) + 0x9E3779B97F4A7C15ULL;
    return h;
  }
};

}  // namespace

Caps Front::cap() const {
  Caps caps;
  const double eps = kApexQuantum * std::max(mean_edge(), DBL_MIN);
  boost::unordered_flat_map<std::array<std::int64_t, 3>, std::uint32_t, ApexKeyHash> apex_of;
  const auto across = facets_across();
  for (std::size_t k = 0; k < facets.size(); ++k) {
    const Facet& f = facets[k];
    if (f.kind == 0) {
      caps.core.push_back({f.v[0], f.v[1], f.v[2]});
      continue;
    }
    const std::uint32_t a = f.v[0], b = f.v[1], c = f.v[2], d = f.v[3];
    const P3 apex = pyramid_apex(f, across[k]).first;
    const std::array<std::int64_t, 3> key{quantise(apex[0] / eps), quantise(apex[1] / eps), quantise(apex[2] / eps)};
    auto [it, added] = apex_of.try_emplace(key, static_cast<std::uint32_t>(caps.apexes.size()));
    if (added) caps.apexes.push_back(apex);
    const std::uint32_t p = kApex | it->second;
    caps.pyramids.push_back({a, d, c, b, p});
    caps.core.push_back({d, a, p});
    caps.core.push_back({c, d, p});
    caps.core.push_back({b, c, p});
    caps.core.push_back({a, b, p});
  }
  // Triangles over the same three nodes (two pyramids sharing an apex, two
  // sides of the front that met) close against each other: both go.
  tet::FlatMap<tet::Tri, std::uint32_t> count;
  auto sorted = [](CoreTri t) {
    std::sort(t.begin(), t.end());
    return t;
  };
  for (const CoreTri& t : caps.core) ++count[sorted(t)];
  std::erase_if(caps.core, [&](const CoreTri& t) { return count[sorted(t)] > 1; });
  return caps;
}

// Where the facet planes of a node weigh alike (a node on an edge of a
// box, its facets of one size on either side), its pin's axes in their
// plane are whatever pair the eigensolver gives, and the box that the
// reaches clamp a smoothing move to turns with them: a body turned off the
// axes had its inner surface smoothed to another place than unturned (an
// L-block's 0.04 away, a frame's 0.07, where surface nodes came within 1°
// of one plane and the core on them failed). Weights within kPinTied of
// each other (of unit trace; their round-off is some 1e-16) take the axes
// of weights tilted by kPinTieBreak per facet in facet order instead:
// those facets' own normals, turned as the body is, found to about 1e-10.
// (Tilted everywhere, the reaches moved by 1e-6 and a voxel blob's core
// failed on a layer that had been kept.)
constexpr double kPinTieBreak = 1e-6;
constexpr double kPinTied = 1e-9;

void Front::commit(std::span<const std::uint32_t> ring, const Advance& adv) {
  const std::size_t old = positions.size();
  std::vector<std::uint32_t> at(old, kNone);
  for (std::size_t i = 0; i < ring.size(); ++i) at[ring[i]] = static_cast<std::uint32_t>(i);
  std::vector<std::uint32_t> moved;
  for (std::size_t k = 0; k < facets.size(); ++k)
    if (adv.mask[k])
      for (std::uint32_t v : facets[k].corners()) moved.push_back(v);
  std::sort(moved.begin(), moved.end());
  moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
  // The area-weighted normals of every moved node's facets, for its pin;
  // beside them the same with the j-th facet of a node (in facet order)
  // weighing 1 + kPinTieBreak·j times its area, whose axes stand in where
  // the plain weights tie (see kPinTied).
  std::vector<std::array<double, 6>> weights(old, std::array<double, 6>{}), tied(old, std::array<double, 6>{});
  std::vector<std::uint32_t> seen(old, 0);
  for (const Facet& f : facets) {
    const auto [n, a] = facet_normal(f);
    const std::array<double, 6> w{a * n[0] * n[0], a * n[1] * n[1], a * n[2] * n[2],
                                  a * n[0] * n[1], a * n[0] * n[2], a * n[1] * n[2]};
    for (std::uint32_t v : f.corners()) {
      const double tie = 1.0 + kPinTieBreak * double(++seen[v]);
      for (int k = 0; k < 6; ++k) {
        weights[v][k] += w[k];
        tied[v][k] += tie * w[k];
      }
    }
  }
  pins.resize(old);
  std::vector<std::uint32_t> next(old, kNone);
  for (std::uint32_t v : moved) {
    next[v] = static_cast<std::uint32_t>(positions.size());
    ids.push_back(kUnassigned);
    const P3 to = adv.positions[at[v]];
    positions.push_back(to);
    fresh.push_back(1);
    // The node's depth: how far its facet planes moved, √(δᵀ M δ) for the
    // weights M normalised to unit trace (exact wherever the planes all
    // moved alike, as the offsets make them).
    const auto& w = weights[v];
    const double trace = w[0] + w[1] + w[2];
    Pin pin;
    pin.at = to;
    if (trace > 0 && std::isfinite(trace)) {
      double m[3][3] = {{w[0] / trace, w[3] / trace, w[4] / trace},
                        {w[3] / trace, w[1] / trace, w[5] / trace},
                        {w[4] / trace, w[5] / trace, w[2] / trace}};
      const P3 delta = to - positions[v];
      P3 md{0, 0, 0};
      for (int r = 0; r < 3; ++r) md[r] = m[r][0] * delta[0] + m[r][1] * delta[1] + m[r][2] * delta[2];
      const double depth = std::sqrt(std::fmax(dot(delta, md), 0.0));
      P3 mu;
      symmetric_eigen(m, mu, pin.axis);
      for (int k = 0; k < 3; ++k)
        pin.reach[k] = mu[k] > 1e-12 ? kPinnedDepth * depth / std::sqrt(mu[k]) : kInf;
      bool tie = false;
      for (int j = 0; j < 3; ++j)
        for (int k = j + 1; k < 3; ++k)
          tie = tie || (pin.reach[j] < kInf && pin.reach[k] < kInf && std::fabs(mu[j] - mu[k]) <= kPinTied);
      if (tie) {
        const auto& t = tied[v];
        const double tt = t[0] + t[1] + t[2];
        double mt[3][3] = {{t[0] / tt, t[3] / tt, t[4] / tt}, {t[3] / tt, t[1] / tt, t[5] / tt},
                           {t[4] / tt, t[5] / tt, t[2] / tt}};
        P3 nu;
        symmetric_eigen(mt, nu, pin.axis);
        // The reaches still from the plain weights, along the new axes.
        for (int k = 0; k < 3; ++k) {
          const P3& e = pin.axis[k];
          const double along = w[0] * e[0] * e[0] + w[1] * e[1] * e[1] + w[2] * e[2] * e[2] +
                               2 * (w[3] * e[0] * e[1] + w[4] * e[0] * e[2] + w[5] * e[1] * e[2]);
          const double weight = along / trace;
          pin.reach[k] = weight > 1e-12 ? kPinnedDepth * depth / std::sqrt(weight) : kInf;
        }
      }
    }
    pins.push_back(pin);
  }
  for (std::size_t k = 0; k < facets.size(); ++k) {
    if (!adv.mask[k]) continue;
    const Facet& f = facets[k];
    if (f.kind == 1) {
      hexes.push_back({next[f.v[0]], next[f.v[1]], next[f.v[2]], next[f.v[3]], f.v[0], f.v[1], f.v[2], f.v[3]});
    } else {
      prisms.push_back({next[f.v[0]], next[f.v[1]], next[f.v[2]], f.v[0], f.v[1], f.v[2]});
    }
  }
  std::vector<Facet> sides;
  if (std::find(adv.mask.begin(), adv.mask.end(), char(0)) != adv.mask.end()) {
    tet::FlatSet<tet::Edge> held;
    for (std::size_t k = 0; k < facets.size(); ++k) {
      if (adv.mask[k]) continue;
      const auto c = facets[k].corners();
      for (std::size_t j = 0; j < c.size(); ++j) held.insert({c[j], c[(j + 1) % c.size()]});
    }
    for (std::size_t k = 0; k < facets.size(); ++k) {
      if (!adv.mask[k]) continue;
      const auto c = facets[k].corners();
      for (std::size_t j = 0; j < c.size(); ++j) {
        const std::uint32_t u = c[j], t = c[(j + 1) % c.size()];
        if (held.contains({t, u})) sides.push_back(Facet{1, {u, t, next[t], next[u]}});
      }
    }
  }
  for (std::size_t k = 0; k < facets.size(); ++k)
    if (adv.mask[k])
      for (std::size_t j = 0; j < facets[k].size(); ++j) facets[k].v[j] = next[facets[k].v[j]];
  facets.insert(facets.end(), sides.begin(), sides.end());
}

}  // namespace ror::mesher::layers
