#include "mesher/grid/strips.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>

#include "mesher/delaunay2d/cdt.hpp"

namespace ror::mesher::grid {

using paving::EdgeGrid;
using paving::Fabric;
using paving::P2;
using paving::PointGrid;
using paving::StartLoop;

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Longest spoke, in target sizes: a band a core leaves is one to two cells
// wide.
constexpr double kSpokeReach = 3.0;
// Most nodes a piece between two spokes may hold, and most core edges
// between two spokes before a run starts afresh.
constexpr std::size_t kMaxPiece = 10;
constexpr std::size_t kMaxCoreRun = 16;
// Loops shorter than this are left whole: the front closes them in a few
// passes, and its rows usually give the better cells there.
constexpr std::size_t kMinCutLoop = 256;
// Least shape quality (paving::tri_quality, paving::quad_quality) of a
// piece laid at once as a cell.
constexpr double kMinTriangle = 0.4;
constexpr double kMinQuad = 0.3;
// Least area of a larger piece, in target sizes times its perimeter.
constexpr double kMinFullness = 0.1;
// Bounds of the corners a spoke makes with the band, in radians (30° and
// 150°).
constexpr double kMinSpokeAngle = 0.5235987755982988;
constexpr double kMaxSpokeAngle = 2.6179938779914944;

// Whether the direction from node b towards p lies strictly inside the
// band's corner at b, the band on the left of a → b → c.
bool inside_corner(const P2& a, const P2& b, const P2& c, const P2& p) {
  const double turn = paving::orient(a, b, c);
  const double from_out = paving::orient(b, c, p);  // p left of the outgoing side
  const double from_in = paving::orient(b, a, p);   // p right of the incoming side, seen from b
  if (turn > 0) return from_out > 0 && from_in < 0;
  return from_out > 0 || from_in < 0;
}

// The counter-clockwise angle from direction u to direction w, in [0, 2π).
double angle_between(double ux, double uy, double wx, double wy) {
  const double a = std::atan2(ux * wy - uy * wx, ux * wx + uy * wy);
  return a < 0 ? a + 2 * std::numbers::pi : a;
}

// Whether a spoke from b towards p, inside the band's corner at b (band on
// the left of a → b → c), leaves both parts of that corner between the
// spoke-angle bounds.
bool splits_fairly(const P2& a, const P2& b, const P2& c, const P2& p) {
  const double to_spoke = angle_between(c[0] - b[0], c[1] - b[1], p[0] - b[0], p[1] - b[1]);
  const double to_in = angle_between(p[0] - b[0], p[1] - b[1], a[0] - b[0], a[1] - b[1]);
  return to_spoke >= kMinSpokeAngle && to_spoke <= kMaxSpokeAngle && to_in >= kMinSpokeAngle &&
         to_in <= kMaxSpokeAngle;
}

// The smallest corner of a triangle, and the smallest and largest of a
// quadrangle, a piece that no filling of fair shape fits may still be
// filled with (in degrees): a piece that goes to the front instead comes
// back with far sharper cells, and no smoothing can mend a cell all of
// whose nodes are core or contour nodes.
constexpr double kFillTriangleAngle = 20;
constexpr double kFillQuadAngle = 20;

// The corners of a cell, in degrees (counter-clockwise, valid).
double corner_angle(const P2& a, const P2& b, const P2& c) {
  const double ux = c[0] - b[0], uy = c[1] - b[1], wx = a[0] - b[0], wy = a[1] - b[1];
  return std::atan2(ux * wy - uy * wx, ux * wx + uy * wy) * (180 / std::numbers::pi);
}

// What a filling's cells must reach: the shape qualities of piece_score,
// or only the corner angles above.
enum class Bar { Shape, Angles };

// A cell's measure over the bar (at least 1 to be laid), or 0 for an
// invalid cell.
double tri_measure(const P2& a, const P2& b, const P2& c, Bar bar) {
  if (!paving::tri_is_valid(a, b, c)) return 0;
  if (bar == Bar::Shape) return paving::tri_quality(a, b, c) / kMinTriangle;
  return std::min({corner_angle(c, a, b), corner_angle(a, b, c), corner_angle(b, c, a)}) / kFillTriangleAngle;
}
double quad_measure(const P2& a, const P2& b, const P2& c, const P2& d, Bar bar) {
  if (!paving::quad_is_valid(a, b, c, d)) return 0;
  if (bar == Bar::Shape) return paving::quad_quality(a, b, c, d) / kMinQuad;
  double lo = 180, hi = 0;
  for (const double x : {corner_angle(d, a, b), corner_angle(a, b, c), corner_angle(b, c, d), corner_angle(c, d, a)}) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  return std::min(lo, 180 - hi) / kFillQuadAngle;
}

// The best filling of a small piece by cells on its own nodes (no node
// added): triangles and quadrangles whose sides are the piece's sides or
// diagonals inside it, every cell valid and reaching the bar. With
// Bar::Shape, of the fillings with the fewest triangles the one whose worst
// cell (measure over its bound) is best; with Bar::Angles, the filling
// whose worst cell is best, the fewer triangles among equals. Positions
// into the piece, cells counter-clockwise. With `all_quad`, quadrangles
// only.
//
// A recursion over the chords (i, j): the cell on the side of the chord
// facing i+1 .. j−1 is a triangle (i, k, j) or a quadrangle (i, k, l, j),
// the rest filled the same way. At most kMaxFillTriangles triangles beyond
// the fewest the parity allows are tried.
constexpr std::size_t kMaxFill = 12;
constexpr std::size_t kMaxFillTriangles = 4;
struct Filling {
  double worst;
  std::vector<std::vector<std::size_t>> cells;
};
std::optional<Filling> best_filling(const std::vector<P2>& pts, bool all_quad, Bar bar = Bar::Shape) {
  const std::size_t m = pts.size();
  if (m < 3 || m > kMaxFill || (all_quad && m % 2 != 0)) return std::nullopt;
  if (m > 4 && !paving::polygon_is_simple(pts)) return std::nullopt;
  // Triangle counts tried: 0 .. T−1.
  const std::size_t T = all_quad ? 1 : std::min(m - 1, m % 2 + kMaxFillTriangles + 1);
  auto prev = [&](std::size_t k) -> const P2& { return pts[(k + m - 1) % m]; };
  auto next = [&](std::size_t k) -> const P2& { return pts[(k + 1) % m]; };
  // Sides and inner diagonals: a diagonal lies inside the piece's corner at
  // both ends and meets no side it does not end on.
  std::array<std::array<bool, kMaxFill>, kMaxFill> chord{};
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = a + 1; b < m; ++b) {
      bool ok = b == a + 1 || (a == 0 && b == m - 1);
      if (!ok) {
        ok = inside_corner(prev(a), pts[a], next(a), pts[b]) && inside_corner(prev(b), pts[b], next(b), pts[a]);
        for (std::size_t e = 0; ok && e < m; ++e) {
          const std::size_t f = (e + 1) % m;
          if (e == a || e == b || f == a || f == b) continue;
          if (paving::segments_cross(pts[a], pts[b], pts[e], pts[f])) ok = false;
        }
      }
      chord[a][b] = chord[b][a] = ok;
    }
  // best[i][j][t]: the worst cell of the best filling of i, i+1, .., j
  // closed by the chord j → i with t triangles (−1: none); how[i][j][t]:
  // the cell on that chord (its middle corners k, and l for a quadrangle)
  // and the triangle counts of the parts it leaves.
  constexpr double kNoFill = -1;
  struct How {
    std::uint8_t k = 0, l = 0, t1 = 0, t2 = 0, t3 = 0;
    bool tri = false;
  };
  const std::size_t S = kMaxFill * kMaxFill * (kMaxFillTriangles + 2);
  std::vector<double> best(S, kNoFill);
  std::vector<How> how(S);
  auto at = [&](std::size_t i, std::size_t j, std::size_t t) {
    return (i * kMaxFill + j) * (kMaxFillTriangles + 2) + t;
  };
  for (std::size_t i = 0; i + 1 < m; ++i) best[at(i, i + 1, 0)] = std::numeric_limits<double>::infinity();
  for (std::size_t len = 2; len < m; ++len)
    for (std::size_t i = 0; i + len < m; ++i) {
      const std::size_t j = i + len;
      if (!chord[i][j]) continue;
      auto offer = [&](std::size_t t, double worst, const How& w) {
        if (t < T && worst > best[at(i, j, t)]) {
          best[at(i, j, t)] = worst;
          how[at(i, j, t)] = w;
        }
      };
      if (!all_quad)
        for (std::size_t k = i + 1; k < j; ++k) {
          if (!chord[i][k] || !chord[k][j]) continue;
          const double q = tri_measure(pts[i], pts[k], pts[j], bar);
          if (!(q >= 1)) continue;
          for (std::size_t t1 = 0; t1 < T; ++t1) {
            const double b1 = best[at(i, k, t1)];
            if (b1 < 0) continue;
            for (std::size_t t2 = 0; t1 + t2 + 1 < T; ++t2) {
              const double b2 = best[at(k, j, t2)];
              if (b2 < 0) continue;
              offer(t1 + t2 + 1, std::min({q, b1, b2}),
                    How{static_cast<std::uint8_t>(k), 0, static_cast<std::uint8_t>(t1),
                        static_cast<std::uint8_t>(t2), 0, true});
            }
          }
        }
      for (std::size_t k = i + 1; k < j; ++k)
        for (std::size_t l = k + 1; l < j; ++l) {
          if (!chord[i][k] || !chord[k][l] || !chord[l][j]) continue;
          const double q = quad_measure(pts[i], pts[k], pts[l], pts[j], bar);
          if (!(q >= 1)) continue;
          for (std::size_t t1 = 0; t1 < T; ++t1) {
            const double b1 = best[at(i, k, t1)];
            if (b1 < 0) continue;
            for (std::size_t t2 = 0; t1 + t2 < T; ++t2) {
              const double b2 = best[at(k, l, t2)];
              if (b2 < 0) continue;
              for (std::size_t t3 = 0; t1 + t2 + t3 < T; ++t3) {
                const double b3 = best[at(l, j, t3)];
                if (b3 < 0) continue;
                offer(t1 + t2 + t3, std::min({q, b1, b2, b3}),
                      How{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(l), static_cast<std::uint8_t>(t1),
                          static_cast<std::uint8_t>(t2), static_cast<std::uint8_t>(t3), false});
              }
            }
          }
        }
    }
  std::optional<std::size_t> pick;
  for (std::size_t t = 0; t < T; ++t) {
    const double w = best[at(0, m - 1, t)];
    if (w < 0 || (pick && (bar == Bar::Shape || w <= best[at(0, m - 1, *pick)]))) continue;
    pick = t;
  }
  if (pick) {
    const std::size_t t = *pick;
    Filling out{best[at(0, m - 1, t)], {}};
    std::vector<std::array<std::size_t, 3>> todo{{0, m - 1, t}};
    while (!todo.empty()) {
      const auto [i, j, tt] = todo.back();
      todo.pop_back();
      if (j == i + 1) continue;
      const How& w2 = how[at(i, j, tt)];
      if (w2.tri) {
        out.cells.push_back({i, w2.k, j});
        todo.push_back({i, w2.k, w2.t1});
        todo.push_back({w2.k, j, w2.t2});
      } else {
        out.cells.push_back({i, w2.k, w2.l, j});
        todo.push_back({i, w2.k, w2.t1});
        todo.push_back({w2.k, w2.l, w2.t2});
        todo.push_back({w2.l, j, w2.t3});
      }
    }
    return out;
  }
  return std::nullopt;
}

// The band loops with, for every node that occurs exactly once in them,
// its loop and position (kNone for the others, the pinch points).
struct Band {
  const Fabric& f;
  const std::vector<StartLoop>& loops;
  std::vector<std::uint32_t> loop_of, pos_of;
  std::vector<EdgeGrid::Seg> segs;
  std::vector<std::array<std::uint32_t, 2>> seg_nodes;

  Band(const Fabric& fabric, const std::vector<StartLoop>& ls) : f(fabric), loops(ls) {
    loop_of.assign(f.points.size(), kNone);
    pos_of.assign(f.points.size(), kNone);
    std::vector<std::uint8_t> seen(f.points.size(), 0);
    for (std::uint32_t l = 0; l < loops.size(); ++l) {
      const auto& n = loops[l].nodes;
      for (std::uint32_t k = 0; k < n.size(); ++k) {
        if (seen[n[k]] < 2) ++seen[n[k]];
        loop_of[n[k]] = l;
        pos_of[n[k]] = k;
        const std::uint32_t b = n[(k + 1) % n.size()];
        segs.push_back({static_cast<std::uint32_t>(segs.size()), f.points[n[k]], f.points[b]});
        seg_nodes.push_back({n[k], b});
      }
    }
    for (std::size_t v = 0; v < seen.size(); ++v)
      if (seen[v] != 1) loop_of[v] = pos_of[v] = kNone;
  }

  std::uint32_t node(std::uint32_t l, std::size_t k) const {
    const auto& n = loops[l].nodes;
    return n[k % n.size()];
  }
  const P2& at(std::uint32_t l, std::size_t k) const { return f.points[node(l, k)]; }
  const P2& before(std::uint32_t l, std::size_t k) const {
    const auto& n = loops[l].nodes;
    return f.points[n[(k % n.size() + n.size() - 1) % n.size()]];
  }
};

struct Spoke {
  std::uint32_t q, p;  // core node, contour node
};

}  // namespace

std::vector<StartLoop> cut_band(Fabric& fabric, std::vector<StartLoop> loops, double h, bool all_quad) {
  if (loops.empty() || !(h > 0)) return loops;
  const Band band(fabric, loops);
  if (band.segs.empty()) return loops;
  const EdgeGrid edges(band.segs, h);
  const double reach = kSpokeReach * h;
  auto is_core = [&](std::uint32_t v) { return band.loop_of[v] != kNone && !fabric.on_contour[v]; };

  // Spoke ends: the contour nodes of the band.
  std::vector<P2> tp;
  std::vector<std::uint32_t> tn;
  for (const auto& l : loops)
    for (std::uint32_t v : l.nodes)
      if (band.loop_of[v] != kNone && fabric.on_contour[v]) {
        tp.push_back(fabric.points[v]);
        tn.push_back(v);
      }
  if (tp.empty()) return loops;
  const PointGrid targets(tp, h);

  auto spoke_ok = [&](std::uint32_t q, std::uint32_t p) {
    const P2& a = fabric.points[q];
    const P2& b = fabric.points[p];
    if (!(std::hypot(b[0] - a[0], b[1] - a[1]) <= reach)) return false;
    const std::uint32_t lq = band.loop_of[q], lp = band.loop_of[p];
    if (!inside_corner(band.before(lq, band.pos_of[q]), a, band.at(lq, band.pos_of[q] + 1), b)) return false;
    if (!inside_corner(band.before(lp, band.pos_of[p]), b, band.at(lp, band.pos_of[p] + 1), a)) return false;
    if (!splits_fairly(band.before(lq, band.pos_of[q]), a, band.at(lq, band.pos_of[q] + 1), b)) return false;
    if (!splits_fairly(band.before(lp, band.pos_of[p]), b, band.at(lp, band.pos_of[p] + 1), a)) return false;
    for (std::uint32_t s : edges.near_segment(a, b)) {
      const auto [u, v] = band.seg_nodes[s];
      if (u == q || v == q || u == p || v == p) continue;
      if (paving::segments_cross(a, b, band.segs[s].a, band.segs[s].b)) return false;
    }
    return true;
  };
  // Whether a piece may be laid (a value) or not (nothing): a triangle or
  // quadrangle (laid at once as a cell) must be of fair shape, a larger
  // piece (left to the front) simple and counter-clockwise.
  auto piece_score = [&](const std::vector<std::uint32_t>& nodes) -> std::optional<double> {
    if (nodes.size() < 3 || nodes.size() > kMaxPiece) return std::nullopt;
    if (all_quad && nodes.size() % 2 != 0) return std::nullopt;
    std::vector<P2> pts;
    for (std::uint32_t v : nodes) pts.push_back(fabric.points[v]);
    // The corners where a spoke meets the band (the ends of each spoke) are
    // new: neither sharp nor nearly straight, or the front's fill of the
    // piece has to make a sliver there.
    const std::size_t m = pts.size();
    for (std::size_t k = 0; k < m; ++k) {
      const bool spoke_end = fabric.on_contour[nodes[k]] != fabric.on_contour[nodes[(k + 1) % m]] ||
                             fabric.on_contour[nodes[k]] != fabric.on_contour[nodes[(k + m - 1) % m]];
      if (!spoke_end) continue;
      const P2& v = pts[k];
      const P2& a = pts[(k + m - 1) % m];
      const P2& c = pts[(k + 1) % m];
      const double ux = c[0] - v[0], uy = c[1] - v[1], wx = a[0] - v[0], wy = a[1] - v[1];
      const double angle = std::atan2(ux * wy - uy * wx, ux * wx + uy * wy);  // interior, counter-clockwise piece
      if (!(angle >= kMinSpokeAngle && angle <= kMaxSpokeAngle)) return std::nullopt;
    }
    if (nodes.size() == 3) {
      if (!paving::tri_is_valid(pts[0], pts[1], pts[2])) return std::nullopt;
      const double q = paving::tri_quality(pts[0], pts[1], pts[2]);
      if (!(q >= kMinTriangle)) return std::nullopt;
      return 1 + q;
    }
    if (nodes.size() == 4) {
      if (!paving::quad_is_valid(pts[0], pts[1], pts[2], pts[3])) return std::nullopt;
      const double q = paving::quad_quality(pts[0], pts[1], pts[2], pts[3]);
      if (!(q >= kMinQuad)) return std::nullopt;
      return 2 + q;
    }
    // Five or six nodes: laid at once as cells of fair shape, or not at
    // all (the front's fill of such a piece often makes a sliver).
    if (m <= 6) {
      if (!best_filling(pts, all_quad)) return std::nullopt;
      return 0.0;
    }
    // Neither crossing itself nor thin: the front would fill a sliver of
    // a band that nearly closes (where a core runs along the contour).
    double perimeter = 0;
    for (std::size_t k = 0; k < m; ++k)
      perimeter += std::hypot(pts[(k + 1) % m][0] - pts[k][0], pts[(k + 1) % m][1] - pts[k][1]);
    if (!(paving::signed_area(pts) > kMinFullness * h * perimeter) || !paving::polygon_is_simple(pts))
      return std::nullopt;
    return 0.0;
  };
  auto piece_ok = [&](const std::vector<std::uint32_t>& nodes) { return piece_score(nodes).has_value(); };

  // Spokes laid run by run: a run is a stretch of core nodes of one loop
  // (a whole loop when it holds no contour node). Consecutive spokes of a
  // run end on one loop, a few nodes apart, and the piece between them
  // (the run from the earlier spoke to the later one, then the facing loop
  // back) must be a small valid cell or polygon; the contour nodes of a
  // piece are claimed by its run, so that no other run's spoke splits it.
  std::vector<Spoke> spokes;
  std::vector<std::uint32_t> claimed(fabric.points.size(), kNone);
  std::uint32_t run_id = 0;
  for (std::uint32_t l = 0; l < loops.size(); ++l) {
    const auto& L = loops[l].nodes;
    const std::size_t n = L.size();
    if (n < kMinCutLoop) continue;
    std::size_t start = n;  // first core node after a non-core one
    for (std::size_t k = 0; k < n; ++k)
      if (is_core(L[k]) && !is_core(L[(k + n - 1) % n])) {
        start = k;
        break;
      }
    const bool cyclic = start == n;
    if (cyclic && !is_core(L[0])) continue;
    if (cyclic) start = 0;
    std::size_t k = start;
    for (std::size_t walked = 0; walked < n;) {
      // One run from k.
      while (walked < n && !is_core(L[k % n])) {
        ++k;
        ++walked;
      }
      if (walked >= n) break;
      const std::uint32_t run = run_id++;
      const std::size_t first_spoke = spokes.size();
      struct Last {
        std::size_t j;
        std::uint32_t u, i;
      };
      std::optional<Last> last, first;
      auto piece = [&](const Last& s0, std::size_t j1, std::uint32_t i1) {
        std::vector<std::uint32_t> nodes;
        for (std::size_t t = s0.j; t <= j1; ++t) nodes.push_back(L[t % n]);
        const std::size_t nu = loops[s0.u].nodes.size();
        const std::size_t a = (s0.i + nu - i1) % nu;
        for (std::size_t t = 0; t <= a; ++t) nodes.push_back(band.node(s0.u, i1 + t));
        return nodes;
      };
      auto claim = [&](const Last& s0, std::uint32_t i1) {
        const std::size_t nu = loops[s0.u].nodes.size();
        const std::size_t a = (s0.i + nu - i1) % nu;
        for (std::size_t t = 0; t <= a; ++t) claimed[band.node(s0.u, i1 + t)] = run;
      };
      std::size_t j = k;
      for (; walked < n && is_core(L[j % n]); ++j, ++walked) {
        const std::uint32_t q = L[j % n];
        const auto near = targets.nearest_index_within(tp, fabric.points[q], reach);
        if (!near) continue;
        const std::uint32_t u = band.loop_of[tn[*near]];
        const auto& U = loops[u].nodes;
        const std::uint32_t nu = static_cast<std::uint32_t>(U.size());
        const std::uint32_t c = band.pos_of[tn[*near]];
        std::vector<std::pair<double, std::uint32_t>> by;
        for (std::uint32_t i : {c, (c + nu - 1) % nu, (c + 1) % nu}) {
          const std::uint32_t p = U[i];
          if (band.loop_of[p] == kNone || !fabric.on_contour[p]) continue;
          if (claimed[p] != kNone && claimed[p] != run) continue;
          by.push_back({std::hypot(fabric.points[p][0] - fabric.points[q][0],
                                   fabric.points[p][1] - fabric.points[q][1]),
                        i});
        }
        std::stable_sort(by.begin(), by.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        if (last && (last->u != u || j - last->j >= kMaxCoreRun)) last.reset();
        std::optional<std::pair<double, std::uint32_t>> best;
        for (const auto& [d, i] : by) {
          if (last) {
            const std::size_t a = (last->i + nu - i) % nu;
            if (a >= nu / 2 || a + (j - last->j) + 2 > kMaxPiece) continue;
          }
          if (!spoke_ok(q, U[i])) continue;
          // The nearest end that makes an acceptable piece: ranking the
          // pieces by shape instead would keep a skewed spoke skewed along
          // a whole side (a parallelogram outranks the triangle that would
          // put the spokes straight again).
          if (last && !piece_score(piece(*last, j, i))) continue;
          best = {{-d, i}};
          break;
        }
        if (best) {
          const std::uint32_t i = best->second;
          if (last)
            claim(*last, i);
          else
            claimed[U[i]] = run;
          spokes.push_back({q, U[i]});
          last = Last{j, u, i};
          if (!first) first = last;
        }
      }
      k = j;
    }
  }
  if (spokes.empty()) return loops;

  // No two spokes may meet but at a shared end, nor run along each other
  // from one: of two that do, the later one is dropped (the pieces on
  // either side of it then go to the front as one).
  {
    std::vector<EdgeGrid::Seg> ss;
    for (std::uint32_t k = 0; k < spokes.size(); ++k)
      ss.push_back({k, fabric.points[spokes[k].q], fabric.points[spokes[k].p]});
    const EdgeGrid grid(ss, h);
    std::vector<bool> dropped(spokes.size(), false);
    for (std::uint32_t k = 0; k < spokes.size(); ++k) {
      if (dropped[k]) continue;
      for (std::uint32_t m : grid.near_segment(ss[k].a, ss[k].b)) {
        if (m <= k || dropped[m]) continue;
        const Spoke& s = spokes[k];
        const Spoke& t = spokes[m];
        bool meet;
        if (s.q == t.q)
          meet = true;
        else if (s.p == t.p)
          meet = paving::orient(fabric.points[s.p], fabric.points[s.q], fabric.points[t.q]) == 0;
        else
          meet = paving::segments_cross(ss[k].a, ss[k].b, ss[m].a, ss[m].b);
        if (meet) dropped[m] = true;
      }
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < spokes.size(); ++k)
      if (!dropped[k]) spokes[kept++] = spokes[k];
    spokes.resize(kept);
  }

  // Faces of the band cut by the spokes. Half-edges: band edge (loop l,
  // position k) is id offset[l] + k; spoke s runs q → p as id E + 2s and
  // p → q as E + 2s + 1. At a node with spokes, the spokes are ordered
  // counter-clockwise from the outgoing band edge; the face on the left of
  // an arriving half-edge goes on along the next spoke clockwise from it,
  // or along the outgoing band edge after the last.
  std::vector<std::size_t> offset(loops.size() + 1, 0);
  for (std::size_t l = 0; l < loops.size(); ++l) offset[l + 1] = offset[l] + loops[l].nodes.size();
  const std::size_t E = offset.back();
  std::vector<std::vector<std::uint32_t>> at(fabric.points.size());  // outgoing spoke half-edges per node
  std::vector<std::uint32_t> spoke_nodes;                               // nodes with spokes
  for (std::uint32_t s = 0; s < spokes.size(); ++s) {
    for (std::uint32_t v : {spokes[s].q, spokes[s].p}) {
      if (at[v].empty()) spoke_nodes.push_back(v);
      at[v].push_back(static_cast<std::uint32_t>(E + 2 * s + (v == spokes[s].q ? 0 : 1)));
    }
  }
  auto head = [&](std::size_t e) -> std::uint32_t {
    if (e < E) {
      const std::uint32_t l = static_cast<std::uint32_t>(std::upper_bound(offset.begin(), offset.end(), e) -
                                                         offset.begin() - 1);
      return band.node(l, e - offset[l] + 1);
    }
    const Spoke& s = spokes[(e - E) / 2];
    return (e - E) % 2 == 0 ? s.p : s.q;
  };
  for (std::uint32_t v : spoke_nodes) {
    const P2& o = fabric.points[v];
    const P2& w = band.at(band.loop_of[v], band.pos_of[v] + 1);
    auto half = [&](const P2& x) { return paving::orient(o, w, x) > 0 ? 0 : 1; };
    std::stable_sort(at[v].begin(), at[v].end(), [&](std::uint32_t e1, std::uint32_t e2) {
      const P2& x1 = fabric.points[head(e1)];
      const P2& x2 = fabric.points[head(e2)];
      const int h1 = half(x1), h2 = half(x2);
      if (h1 != h2) return h1 < h2;
      return paving::orient(o, x1, x2) > 0;
    });
  }
  auto band_out = [&](std::uint32_t v) -> std::size_t {
    return offset[band.loop_of[v]] + band.pos_of[v];
  };
  auto next = [&](std::size_t e) -> std::size_t {
    const std::uint32_t v = head(e);
    if (e < E) {
      if (band.loop_of[v] != kNone && !at[v].empty()) return at[v].back();
      const std::uint32_t l = static_cast<std::uint32_t>(std::upper_bound(offset.begin(), offset.end(), e) -
                                                         offset.begin() - 1);
      return offset[l] + (e - offset[l] + 1) % loops[l].nodes.size();
    }
    // Arrived along a spoke: its reverse leaves v.
    const std::uint32_t back = static_cast<std::uint32_t>(e % 2 == E % 2 ? e + 1 : e - 1);
    const auto& list = at[v];
    const auto it = std::find(list.begin(), list.end(), back);
    if (it == list.begin()) return band_out(v);
    return *(it - 1);
  };
  auto tail = [&](std::size_t e) -> std::uint32_t {
    if (e < E) {
      const std::uint32_t l = static_cast<std::uint32_t>(std::upper_bound(offset.begin(), offset.end(), e) -
                                                         offset.begin() - 1);
      return band.node(l, e - offset[l]);
    }
    const Spoke& s = spokes[(e - E) / 2];
    return (e - E) % 2 == 0 ? s.q : s.p;
  };

  // Loops without a spoke at any of their nodes stay as they were.
  std::vector<bool> touched(loops.size(), false);
  for (const Spoke& s : spokes) touched[band.loop_of[s.q]] = touched[band.loop_of[s.p]] = true;
  std::vector<bool> visited(E + 2 * spokes.size(), false);
  std::vector<std::vector<std::uint32_t>> faces;
  for (std::size_t e0 = 0; e0 < visited.size(); ++e0) {
    if (visited[e0]) continue;
    if (e0 < E) {
      const std::uint32_t l = static_cast<std::uint32_t>(std::upper_bound(offset.begin(), offset.end(), e0) -
                                                         offset.begin() - 1);
      if (!touched[l]) continue;
    }
    std::vector<std::uint32_t> face;
    std::size_t e = e0;
    bool spoke = false;
    while (!visited[e]) {
      visited[e] = true;
      spoke = spoke || e >= E;
      face.push_back(tail(e));
      e = next(e);
      if (face.size() > visited.size()) return loops;
    }
    if (e != e0) return loops;  // not a closed walk: the cut is given up
    std::vector<P2> pts;
    for (std::uint32_t v : face) pts.push_back(fabric.points[v]);
    if (!(paving::signed_area(pts) > 0)) return loops;
    if (all_quad && face.size() % 2 != 0) return loops;
    faces.push_back(std::move(face));
  }

  // A loop of the band not cut (a small hole in the band) could lie inside
  // a piece: such a piece goes to the front, which sees the loop, rather
  // than becoming a cell over it.
  std::vector<P2> others;
  for (std::uint32_t l = 0; l < loops.size(); ++l)
    if (!touched[l] && !loops[l].nodes.empty()) others.push_back(fabric.points[loops[l].nodes[0]]);
  const PointGrid other_grid(others.empty() ? std::vector<P2>{{0, 0}} : others, h);
  auto near_other = [&](const std::vector<P2>& pts) {
    if (others.empty()) return false;
    const delaunay2d::Box box = delaunay2d::bounding_box(pts);
    const double x0 = box.lo[0], x1 = box.hi[0], y0 = box.lo[1], y1 = box.hi[1];
    const P2 c{(x0 + x1) * 0.5, (y0 + y1) * 0.5};
    return other_grid.nearest_index_within(others, c, std::hypot(x1 - x0, y1 - y0)).has_value();
  };

  auto distinct = [](std::vector<std::uint32_t> nodes) {
    std::sort(nodes.begin(), nodes.end());
    return std::adjacent_find(nodes.begin(), nodes.end()) == nodes.end();
  };
  std::vector<StartLoop> out;
  for (std::uint32_t l = 0; l < loops.size(); ++l)
    if (!touched[l]) out.push_back(std::move(loops[l]));
  for (auto& face : faces) {
    std::vector<P2> pts;
    for (std::uint32_t v : face) pts.push_back(fabric.points[v]);
    // A piece with a filling by cells of fair shape, or else of fair
    // corners, on its own nodes is laid at once: the front's fill of a
    // piece of a few nodes makes a sliver where that fails, and none of
    // its nodes but the front's own could be smoothed.
    std::optional<Filling> fill;
    if (face.size() <= kMaxFill && distinct(face) && !near_other(pts)) {
      fill = best_filling(pts, all_quad);
      if (!fill) fill = best_filling(pts, all_quad, Bar::Angles);
    }
    if (!fill) {
      out.push_back({std::move(face), false});
      continue;
    }
    for (const auto& c : fill->cells) {
      if (c.size() == 3)
        fabric.tris.push_back({face[c[0]], face[c[1]], face[c[2]]});
      else
        fabric.push_quad({face[c[0]], face[c[1]], face[c[2]], face[c[3]]});
    }
  }
  return out;
}

}  // namespace ror::mesher::grid
