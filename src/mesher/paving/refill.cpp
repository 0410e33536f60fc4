#include "mesher/paving/refill.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <unordered_map>

#include "mesher/common/contour.hpp"
#include "mesher/common/needles.hpp"
#include "mesher/delaunay2d/triangulate.hpp"
#include "mesher/paving/geom.hpp"

namespace ror::mesher::paving {

namespace refilling {
namespace {

// Rings of nodes round a cell below the floor taken out with it: the
// triangulation grades from the fine segments up to the size within the
// patch, and needs room beyond the fan for it.
constexpr int kRefillRings = 2;
// Further rings a patch may grow by, of any cells, to become a disc (a
// patch that wraps round a cell, or touches itself at a node, is not one)
// or to give a re-fill up to the floor.
constexpr int kRefillGrowth = 3;
// Cells with an edge over this many sizes join a patch only by those
// further rings (or when below the floor themselves): the fans beside
// segments far longer than the size are such cells, and a patch holding
// them has their long sides on its boundary, which the triangulation fans
// again within the patch's corners (an octagon with a side in 1,000
// segments: a patch of 2,795 cells re-filled at a corner sine of 0.018
// with three needles, where its worst cell had been 0.031).
constexpr double kLongestEdge = 4.0;
// A re-fill counts only when it lifts the patch's worst cell at least
// this share of the way up to the floor: the triangulation holds more
// cells than a paving, and more of them triangles (a hexagon's patches
// lifted 0.0178 to 0.0184 at the cost of 4 % more cells in all).
constexpr double kRefillGain = 0.5;
// Cells as good as the floor but for round-off (the pavers' fans and the
// triangulation's have the same 4° corners) are not below it.
constexpr double kSineRoundOff = 1e-9;

// The cells of a fabric as one list: quadrangles first, then triangles.
struct Cells {
  const Fabric& f;
  std::size_t count() const { return f.quads.size() + f.tris.size(); }
  int corners(std::size_t c) const { return c < f.quads.size() ? 4 : 3; }
  const std::uint32_t* nodes(std::size_t c) const {
    return c < f.quads.size() ? f.quads[c].data() : f.tris[c - f.quads.size()].data();
  }
};

// The smallest corner sine of a cell of n corners (its scaled Jacobian;
// negative where it turns the wrong way, 0 with a zero edge).
double cell_sine(const std::vector<P2>& pts, const std::uint32_t* v, int n) {
  const P2* corners[4];
  for (int k = 0; k < n; ++k) corners[k] = &pts[v[k]];
  return min_corner_sine(std::span<const P2* const>(corners, static_cast<std::size_t>(n)));
}

double longest_edge(const std::vector<P2>& pts, const std::uint32_t* v, int n) {
  double longest = 0;
  for (int k = 0; k < n; ++k) {
    const P2 &a = pts[v[k]], &b = pts[v[(k + 1) % n]];
    longest = std::max(longest, std::hypot(b[0] - a[0], b[1] - a[1]));
  }
  return longest;
}

std::uint64_t directed(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

// The boundary of a patch of cells as one loop of nodes in the cells'
// (counter-clockwise) order, or empty where it is not one loop through
// each of its nodes once.
std::vector<std::uint32_t> disc_boundary(const Cells& cells, const std::vector<std::size_t>& patch) {
  std::unordered_map<std::uint64_t, int> edges;
  for (std::size_t c : patch) {
    const std::uint32_t* v = cells.nodes(c);
    const int n = cells.corners(c);
    for (int k = 0; k < n; ++k) ++edges[directed(v[k], v[(k + 1) % n])];
  }
  std::unordered_map<std::uint32_t, std::uint32_t> next;
  for (const auto& [e, count] : edges) {
    const auto a = static_cast<std::uint32_t>(e >> 32), b = static_cast<std::uint32_t>(e);
    if (edges.count(directed(b, a))) continue;
    if (count != 1 || !next.emplace(a, b).second) return {};
  }
  if (next.size() < 3) return {};
  // From its smallest node, so that the loop (and the triangulation of
  // it) does not hang on the order of a hash table.
  std::vector<std::uint32_t> loop;
  std::uint32_t v = next.begin()->first;
  for (const auto& [a, b] : next) v = std::min(v, a);
  do {
    loop.push_back(v);
    const auto it = next.find(v);
    if (it == next.end() || loop.size() > next.size()) return {};
    v = it->second;
  } while (v != loop.front());
  if (loop.size() != next.size()) return {};
  return loop;
}

}  // namespace
}  // namespace refilling

Result<std::size_t> refill_below(Fabric& f, double floor, double size, const Cancel& cancel) {
  using namespace refilling;
  const Cells cells{f};
  const std::size_t n_cells = cells.count();
  std::vector<double> sine(n_cells);
  std::vector<std::size_t> below;
  // The cells a patch may take: those below the floor, and those with no
  // edge over kLongestEdge sizes.
  std::vector<bool> may(n_cells);
  for (std::size_t c = 0; c < n_cells; ++c) {
    sine[c] = cell_sine(f.points, cells.nodes(c), cells.corners(c));
    if (sine[c] < floor - kSineRoundOff) below.push_back(c);
    may[c] = sine[c] < floor - kSineRoundOff ||
             longest_edge(f.points, cells.nodes(c), cells.corners(c)) <= kLongestEdge * size;
  }
  if (below.empty()) return std::size_t{0};
  std::vector<std::vector<std::uint32_t>> at(f.points.size());
  for (std::size_t c = 0; c < n_cells; ++c)
    for (int k = 0; k < cells.corners(c); ++k) at[cells.nodes(c)[k]].push_back(static_cast<std::uint32_t>(c));
  // The cells within kRefillRings rings of nodes of a cell below the
  // floor, by their ring (-1: none).
  std::vector<int> ring(n_cells, -1);
  std::vector<std::size_t> frontier = below;
  for (std::size_t c : below) ring[c] = 0;
  for (int r = 1; r <= kRefillRings; ++r) {
    std::vector<std::size_t> next;
    for (std::size_t c : frontier)
      for (int k = 0; k < cells.corners(c); ++k)
        for (std::uint32_t d : at[cells.nodes(c)[k]])
          if (ring[d] < 0 && may[d]) {
            ring[d] = r;
            next.push_back(d);
          }
    frontier = std::move(next);
  }
  // The cells taken out (by any patch kept), and the patch a cell was
  // last put in (a stamp per patch).
  std::vector<bool> taken(n_cells, false);
  std::vector<std::size_t> stamp(n_cells, SIZE_MAX);
  // Cells sharing a node with the patch and passing `take` join it: with
  // `closure` those sharing one with them too, and so on; else one ring.
  auto grow = [&](std::vector<std::size_t>& patch, std::size_t id, bool closure, auto&& take) {
    const std::size_t end = patch.size();
    for (std::size_t i = 0; i < (closure ? patch.size() : end); ++i) {
      const std::size_t c = patch[i];
      for (int k = 0; k < cells.corners(c); ++k)
        for (std::uint32_t d : at[cells.nodes(c)[k]])
          if (stamp[d] != id && !taken[d] && take(d)) {
            stamp[d] = id;
            patch.push_back(d);
          }
    }
  };
  std::vector<Quad> new_quads;
  std::vector<Tri> new_tris;
  // A patch's re-fill: the triangulation's mesh of its boundary loop,
  // with its worst corner sine.
  struct Refill {
    std::vector<std::size_t> patch;
    std::vector<std::uint32_t> loop;
    delaunay2d::DomainResult mesh;
    double worst = -1;
  };
  // The re-fill of the patch bounded by `loop` when it raises the patch's
  // worst cell, brings in no quadrangle wider than 170° and no more
  // needles; nothing otherwise.
  auto refill = [&](const std::vector<std::size_t>& patch,
                    const std::vector<std::uint32_t>& loop) -> Result<std::optional<Refill>> {
    double old_worst = 1;
    std::size_t old_needles = 0;
    for (std::size_t c : patch) {
      old_worst = std::min(old_worst, sine[c]);
      if (cells.corners(c) == 3) {
        const std::uint32_t* v = cells.nodes(c);
        old_needles += is_needle(f.points[v[0]], f.points[v[1]], f.points[v[2]]);
      }
    }
    ops::mesh::Domain d;
    for (std::size_t k = 0; k < loop.size(); ++k) {
      d.outer.nodes.push_back(static_cast<NodeId>(k));
      d.outer.points.push_back(f.points[loop[k]]);
    }
    auto r = delaunay2d::mesh_domain(d, ElementType::QUA4, size, cancel, false);
    if (!r.ok()) {
      if (r.error().kind() == ErrorKind::Interrupted) return r.error();
      return std::optional<Refill>{};
    }
    const delaunay2d::DomainResult& g = *r;
    if (g.ids.size() != loop.size()) return std::optional<Refill>{};
    double new_worst = 1;
    std::size_t new_needles = 0;
    bool wide = false;
    for (const auto& q : g.quads) {
      new_worst = std::min(new_worst, cell_sine(g.points, q.data(), 4));
      wide = wide || widest_flat_corner(g.points, q) >= 0;
    }
    for (const auto& t : g.leftover) {
      new_worst = std::min(new_worst, cell_sine(g.points, t.data(), 3));
      new_needles += is_needle(g.points[t[0]], g.points[t[1]], g.points[t[2]]);
    }
    if (wide || !(new_worst > old_worst) || new_worst < old_worst + kRefillGain * (floor - old_worst) ||
        new_needles > old_needles)
      return std::optional<Refill>{};
    return std::optional<Refill>{Refill{patch, loop, std::move(*r), new_worst}};
  };
  // A re-fill kept: the patch's cells go, the triangulation's come in
  // over the loop's nodes and its own new ones.
  auto keep = [&](const Refill& r) {
    for (std::size_t c : r.patch) taken[c] = true;
    const delaunay2d::DomainResult& g = r.mesh;
    std::vector<std::uint32_t> to(g.points.size());
    for (std::size_t k = 0; k < g.points.size(); ++k)
      to[k] = k < r.loop.size() ? r.loop[k] : f.add(g.points[k], true, false);
    for (const auto& q : g.quads) new_quads.push_back({to[q[0]], to[q[1]], to[q[2]], to[q[3]]});
    for (const auto& t : g.leftover) new_tris.push_back({to[t[0]], to[t[1]], to[t[2]]});
  };
  std::size_t refilled = 0;
  for (std::size_t start : below) {
    ROR_TRY(cancel.check());
    if (taken[start] || stamp[start] != SIZE_MAX) continue;
    // The patch: the cells near cells below the floor that hang together
    // by nodes; where it is no disc, or its re-fill is not kept, it grows
    // by a ring and is tried again, up to kRefillGrowth times.
    const std::size_t id = start;
    std::vector<std::size_t> patch{start};
    stamp[start] = id;
    grow(patch, id, true, [&](std::size_t d) { return ring[d] >= 0 && may[d]; });
    std::optional<Refill> best;
    for (int extra = 0;; ++extra) {
      if (const std::vector<std::uint32_t> loop = disc_boundary(cells, patch); !loop.empty())
        if (std::optional<Refill> r = ROR_TRY(refill(patch, loop)); r && (!best || r->worst > best->worst)) {
          best = std::move(r);
          if (best->worst >= floor) break;
        }
      const std::size_t size_before = patch.size();
      if (extra == kRefillGrowth) break;
      grow(patch, id, false, [](std::size_t) { return true; });
      if (patch.size() == size_before) break;
    }
    if (best) {
      keep(*best);
      ++refilled;
    }
  }
  if (refilled > 0) {
    std::vector<Quad> quads;
    std::vector<Tri> tris;
    for (std::size_t c = 0; c < f.quads.size(); ++c)
      if (!taken[c]) quads.push_back(f.quads[c]);
    for (std::size_t c = 0; c < f.tris.size(); ++c)
      if (!taken[f.quads.size() + c]) tris.push_back(f.tris[c]);
    quads.insert(quads.end(), new_quads.begin(), new_quads.end());
    tris.insert(tris.end(), new_tris.begin(), new_tris.end());
    f.quads = std::move(quads);
    f.tris = std::move(tris);
    f.dead.clear();
    f.quads_at.clear();
    // The nodes taken out with their cells (never the contour's, which come
    // first and stay whatever uses them).
    std::vector<bool> no_rim;
    drop_unused(f, no_rim);
  }
  // Triangles still below the floor (a closure laid over a fan's long
  // inner side, its apex all but on it; a fan's last cell in a corner):
  // a patch bounded by such long edges re-fills worse than it, and they
  // are mended with their neighbours as needles are, the floor for the
  // bound (flips, other splits, a node moved or put in).
  bool still_below = false;
  for (std::size_t c = 0; c < f.tris.size() && !still_below; ++c)
    still_below = cell_sine(f.points, f.tris[c].data(), 3) < floor - kSineRoundOff;
  if (still_below)
    ROR_TRY(mend_triangles(f, std::asin(floor - kSineRoundOff) * 180.0 / std::numbers::pi, cancel));
  return refilled;
}

}  // namespace ror::mesher::paving
