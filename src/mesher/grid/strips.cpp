#include "mesher/grid/strips.hpp"

#include <algorithm>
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

// The best split of a piece of five nodes into a triangle and a
// quadrangle, or of six into two quadrangles (positions into the piece,
// the worse cell's quality), when every cell is valid and of fair shape.
struct Split {
  double worst;
  std::vector<std::vector<std::size_t>> cells;
};
std::optional<Split> best_split(const std::vector<P2>& pts, bool all_quad) {
  const std::size_t m = pts.size();
  auto at = [&](std::size_t k) -> const P2& { return pts[k % m]; };
  std::optional<Split> best;
  auto offer = [&](std::vector<std::vector<std::size_t>> cells) {
    double worst = 2;
    for (const auto& c : cells) {
      if (c.size() == 3) {
        if (all_quad || !paving::tri_is_valid(at(c[0]), at(c[1]), at(c[2]))) return;
        worst = std::min(worst, paving::tri_quality(at(c[0]), at(c[1]), at(c[2])) / kMinTriangle);
      } else {
        if (!paving::quad_is_valid(at(c[0]), at(c[1]), at(c[2]), at(c[3]))) return;
        worst = std::min(worst, paving::quad_quality(at(c[0]), at(c[1]), at(c[2]), at(c[3])) / kMinQuad);
      }
    }
    if (!(worst >= 1)) return;
    if (!best || worst > best->worst) best = Split{worst, std::move(cells)};
  };
  if (m == 5)
    for (std::size_t d = 0; d < 5; ++d) offer({{d, d + 1, d + 2}, {d + 2, d + 3, d + 4, d}});
  if (m == 6)
    for (std::size_t d = 0; d < 3; ++d) offer({{d, d + 1, d + 2, d + 3}, {d + 3, d + 4, d + 5, d}});
  if (best)
    for (auto& c : best->cells)
      for (auto& k : c) k %= m;
  return best;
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
    // Five or six nodes: laid at once as two cells of fair shape, or not
    // at all (the front's fill of such a piece often makes a sliver).
    if (m <= 6) {
      if (!best_split(pts, all_quad)) return std::nullopt;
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

  std::vector<StartLoop> out;
  for (std::uint32_t l = 0; l < loops.size(); ++l)
    if (!touched[l]) out.push_back(std::move(loops[l]));
  for (auto& face : faces) {
    std::vector<P2> pts;
    for (std::uint32_t v : face) pts.push_back(fabric.points[v]);
    const bool cell = face.size() <= 6 && piece_score(face).has_value() && !near_other(pts);
    if (cell && face.size() == 4) {
      fabric.push_quad({face[0], face[1], face[2], face[3]});
    } else if (cell && face.size() == 3) {
      fabric.tris.push_back({face[0], face[1], face[2]});
    } else if (cell) {
      const std::optional<Split> split = best_split(pts, all_quad);
      for (const auto& c : split->cells) {
        if (c.size() == 3)
          fabric.tris.push_back({face[c[0]], face[c[1]], face[c[2]]});
        else
          fabric.push_quad({face[c[0]], face[c[1]], face[c[2]], face[c[3]]});
      }
    }
    else
      out.push_back({std::move(face), false});
  }
  return out;
}

}  // namespace ror::mesher::grid
