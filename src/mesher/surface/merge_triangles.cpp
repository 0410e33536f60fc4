// Removing the triangles of a quad-dominant planar mesh two at a time:
// direct merges of adjacent pairs, re-cuts of a pair with one or two
// neighbouring quads into two quads, and walks that carry one triangle
// across quads to another. No node is created or moved; the boundary stays.
//
// The cells around every edge are kept in one hash map updated as cells
// change, so each attempt costs a few look-ups rather than a rebuild of the
// whole edge table: the pass is O(n) in the cells for a bounded number of
// sweeps (a walk explores at most the cells within kMaxWalk steps).
#include <algorithm>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <limits>
#include <optional>
#include <unordered_map>

#include "mesher/paving/geom.hpp"
#include "mesher/surface/improve.hpp"

namespace ror::mesher::surface {

namespace {

using paving::P2;

enum Kind : std::uint32_t { kQuad = 0, kTri = 1, kRemoved = 2 };

// The longest chain of quadrangles a triangle is walked across to meet
// another triangle.
constexpr std::size_t kMaxWalk = 24;

// Sweeps of re-cuts and walks: each sweep tries every triangle left; one
// sweep's changes can open a move for a triangle tried earlier.
constexpr int kSweeps = 4;

// Attempts between two polls of Ctrl-C (each reads a few cells; a walk
// at most a few thousand).
constexpr std::uint32_t kPollEvery = 256;

constexpr std::uint32_t kNone = UINT32_MAX;


struct Cell {
  std::uint32_t kind;
  std::array<std::uint32_t, 4> n;
  int size() const { return kind == kQuad ? 4 : 3; }
};

std::uint64_t key(std::uint32_t a, std::uint32_t b) {
  if (a > b) std::swap(a, b);
  return (std::uint64_t{a} << 32) | b;
}

struct Merger {
  const std::vector<std::array<double, 2>>& P;
  std::vector<Cell> cells;
  // No new quadrangle is worse than the worst input cell.
  double floor = 0;
  // The (at most two) live cells on each edge, the lower slot first filled.
  std::unordered_map<std::uint64_t, std::array<std::uint32_t, 2>> edges;

  void link(std::uint32_t c) {
    const int k = cells[c].size();
    for (int i = 0; i < k; ++i) {
      auto [it, fresh] = edges.try_emplace(key(cells[c].n[i], cells[c].n[(i + 1) % k]),
                                           std::array<std::uint32_t, 2>{kNone, kNone});
      auto& s = it->second;
      if (s[0] == kNone) s[0] = c;
      else if (s[1] == kNone) s[1] = c;
    }
  }
  void unlink(std::uint32_t c) {
    const int k = cells[c].size();
    for (int i = 0; i < k; ++i) {
      auto it = edges.find(key(cells[c].n[i], cells[c].n[(i + 1) % k]));
      if (it == edges.end()) continue;
      auto& s = it->second;
      if (s[0] == c) s[0] = s[1], s[1] = kNone;
      else if (s[1] == c) s[1] = kNone;
      if (s[0] == kNone) edges.erase(it);
    }
  }
  // Replaces several cells at once: all leave the edge map before any
  // comes back, so an edge never sees an old and a new owner together.
  void replace(std::initializer_list<std::pair<std::uint32_t, Cell>> changes) { replace_all(changes); }
  template <class List>
  void replace_all(const List& changes) {
    for (const auto& [c, v] : changes)
      if (cells[c].kind != kRemoved) unlink(c);
    for (const auto& [c, v] : changes) cells[c] = v;
    for (const auto& [c, v] : changes)
      if (v.kind != kRemoved) link(c);
  }
  // The other cell on edge (a, b) of cell c, or kNone.
  std::uint32_t across(std::uint32_t c, std::uint32_t a, std::uint32_t b) const {
    auto it = edges.find(key(a, b));
    if (it == edges.end() || it->second[1] == kNone) return kNone;
    return it->second[0] == c ? it->second[1] : it->second[0];
  }

  // Strictly convex beyond rounding (no 180° corner to rounding: see
  // quad_is_valid) and no worse than the floor.
  bool valid(const std::array<std::uint32_t, 4>& q) const {
    if (!paving::quad_is_valid(P[q[0]], P[q[1]], P[q[2]], P[q[3]])) return false;
    return !(paving::quad_quality(P[q[0]], P[q[1]], P[q[2]], P[q[3]]) < floor);
  }

  bool pair_merge(std::uint32_t A, std::uint32_t B) {
    const auto a = cells[A].n;
    const auto b = cells[B].n;
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t p = a[i], q = a[(i + 1) % 3], r = a[(i + 2) % 3];
      if (std::find(b.begin(), b.begin() + 3, p) == b.begin() + 3 ||
          std::find(b.begin(), b.begin() + 3, q) == b.begin() + 3)
        continue;
      std::uint32_t s = b[0];
      for (int j = 0; j < 3; ++j)
        if (b[j] != p && b[j] != q) {
          s = b[j];
          break;
        }
      const std::array<std::uint32_t, 4> cand{p, s, q, r};
      if (!valid(cand)) return false;
      replace({{B, {kRemoved, b}}, {A, {kQuad, cand}}});
      return true;
    }
    return false;
  }

  // The triangle pairs across shared edges, in edge order.
  std::vector<std::array<std::uint32_t, 2>> triangle_pairs() const {
    std::vector<std::pair<std::uint64_t, std::array<std::uint32_t, 2>>> found;
    for (const auto& [k, s] : edges)
      if (s[1] != kNone && cells[s[0]].kind == kTri && cells[s[1]].kind == kTri)
        found.push_back({k, {std::min(s[0], s[1]), std::max(s[0], s[1])}});
    std::sort(found.begin(), found.end());
    std::vector<std::array<std::uint32_t, 2>> out;
    for (const auto& f : found) out.push_back(f.second);
    return out;
  }

  // The hexagon bounding a group of cells, or nothing.
  std::optional<std::vector<std::uint32_t>> boundary(const std::vector<std::uint32_t>& group) const {
    std::vector<std::uint64_t> all;
    for (std::uint32_t c : group) {
      const int k = cells[c].size();
      for (int i = 0; i < k; ++i) all.push_back(key(cells[c].n[i], cells[c].n[(i + 1) % k]));
    }
    std::sort(all.begin(), all.end());
    auto uses = [&](std::uint64_t e) {
      return std::upper_bound(all.begin(), all.end(), e) - std::lower_bound(all.begin(), all.end(), e);
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> succ;
    for (std::uint32_t c : group) {
      const int k = cells[c].size();
      for (int i = 0; i < k; ++i) {
        const std::uint32_t a = cells[c].n[i], b = cells[c].n[(i + 1) % k];
        if (uses(key(a, b)) == 1) succ.push_back({a, b});
      }
    }
    std::sort(succ.begin(), succ.end());
    for (std::size_t i = 1; i < succ.size(); ++i)
      if (succ[i].first == succ[i - 1].first) return std::nullopt;
    if (succ.size() != 6) return std::nullopt;
    auto next = [&](std::uint32_t v) -> std::optional<std::uint32_t> {
      auto it = std::lower_bound(succ.begin(), succ.end(), std::pair<std::uint32_t, std::uint32_t>{v, 0});
      if (it == succ.end() || it->first != v) return std::nullopt;
      return it->second;
    };
    const std::uint32_t s = succ.front().first;
    std::vector<std::uint32_t> loop{s};
    std::uint32_t cur = s;
    for (;;) {
      const auto n = next(cur);
      if (!n) return std::nullopt;
      cur = *n;
      if (cur == s) break;
      loop.push_back(cur);
      if (loop.size() > succ.size()) return std::nullopt;
    }
    if (loop.size() != 6) return std::nullopt;
    return loop;
  }

  // Re-cuts the triangle pair (A, B) with one or two of its neighbouring
  // quadrangles into two quadrangles.
  bool recut(std::uint32_t A, std::uint32_t B) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> around;
    for (std::uint32_t x : {A, B}) {
      const int k = cells[x].size();
      for (int i = 0; i < k; ++i) {
        const std::uint32_t a = cells[x].n[i], b = cells[x].n[(i + 1) % k];
        const std::uint32_t o = across(x, a, b);
        if (o != kNone && cells[o].kind == kQuad) around.push_back({key(a, b), o});
      }
    }
    std::sort(around.begin(), around.end());
    std::vector<std::uint32_t> nbrs;
    for (const auto& [k, o] : around)
      if (std::find(nbrs.begin(), nbrs.end(), o) == nbrs.end()) nbrs.push_back(o);
    std::vector<std::vector<std::uint32_t>> cands;
    for (std::uint32_t q : nbrs) cands.push_back({q});
    for (std::size_t i = 0; i < nbrs.size(); ++i)
      for (std::size_t j = i + 1; j < nbrs.size(); ++j) cands.push_back({nbrs[i], nbrs[j]});
    for (const auto& cand : cands) {
      std::vector<std::uint32_t> group{A, B};
      group.insert(group.end(), cand.begin(), cand.end());
      auto h = boundary(group);
      if (!h) continue;
      const auto& H = *h;
      for (int d = 0; d < 3; ++d) {
        const std::array<std::uint32_t, 4> q1{H[d], H[d + 1], H[d + 2], H[(d + 3) % 6]};
        const std::array<std::uint32_t, 4> q2{H[(d + 3) % 6], H[(d + 4) % 6], H[(d + 5) % 6], H[d]};
        if (!valid(q1) || !valid(q2)) continue;
        std::vector<std::pair<std::uint32_t, Cell>> changes{{A, {kQuad, q1}}, {B, {kQuad, q2}}};
        for (std::uint32_t c : cand) changes.push_back({c, {kRemoved, cells[c].n}});
        replace_all(changes);
        return true;
      }
    }
    return false;
  }

  // Moves triangle T one cell across quad C; false when no split works.
  bool advance(std::uint32_t T, std::uint32_t C) {
    if (cells[T].kind != kTri || cells[C].kind != kQuad) return false;
    const auto t = cells[T].n;
    const auto Q = cells[C].n;
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t p = t[i], q = t[(i + 1) % 3], r = t[(i + 2) % 3];
      int j = -1;
      for (int k = 0; k < 4; ++k)
        if (Q[k] == q && Q[(k + 1) % 4] == p) j = k;
      if (j < 0) continue;
      const std::uint32_t Pn[5] = {p, Q[(j + 2) % 4], Q[(j + 3) % 4], q, r};
      int best = -1;
      double bv = 0;
      for (int k : {0, 1, 2, 4}) {
        const double o = paving::orient(P[Pn[k]], P[Pn[(k + 1) % 5]], P[Pn[(k + 2) % 5]]);
        if (!(o > 0)) continue;
        const std::array<std::uint32_t, 4> rest{Pn[(k + 2) % 5], Pn[(k + 3) % 5], Pn[(k + 4) % 5], Pn[k]};
        if (!valid(rest)) continue;
        if (best < 0 || o > bv) {
          best = k;
          bv = o;
        }
      }
      if (best < 0) return false;
      const int k = best;
      replace({{T, {kQuad, {Pn[(k + 2) % 5], Pn[(k + 3) % 5], Pn[(k + 4) % 5], Pn[k]}}},
               {C, {kTri, {Pn[k], Pn[(k + 1) % 5], Pn[(k + 2) % 5], 0}}}});
      return true;
    }
    return false;
  }

  // The nearest other triangle within kMaxWalk cells of `start` (breadth
  // first over cells sharing an edge) and the cells leading to it.
  std::vector<std::uint32_t> path_to_triangle(std::uint32_t start) const {
    std::unordered_map<std::uint32_t, std::uint32_t> parent{{start, start}};
    std::deque<std::pair<std::uint32_t, std::size_t>> queue{{start, 0}};
    std::uint32_t target = kNone;
    while (!queue.empty() && target == kNone) {
      const auto [c, depth] = queue.front();
      queue.pop_front();
      if (depth >= kMaxWalk) continue;
      const int k = cells[c].size();
      for (int i = 0; i < k && target == kNone; ++i) {
        const std::uint32_t nb = across(c, cells[c].n[i], cells[c].n[(i + 1) % k]);
        if (nb == kNone || !parent.emplace(nb, c).second) continue;
        if (cells[nb].kind == kTri) target = nb;
        else queue.push_back({nb, depth + 1});
      }
    }
    std::vector<std::uint32_t> path;
    if (target == kNone) return path;
    for (std::uint32_t c = target; c != start; c = parent[c]) path.push_back(c);
    std::reverse(path.begin(), path.end());
    return path;
  }

  // Walks triangle `start` across the quadrangles to the nearest other
  // triangle and merges the two; everything is undone when a step fails.
  bool walk(std::uint32_t start) {
    const std::vector<std::uint32_t> path = path_to_triangle(start);
    if (path.empty()) return false;
    std::vector<std::pair<std::uint32_t, Cell>> saved{{start, cells[start]}};
    for (std::uint32_t c : path) saved.push_back({c, cells[c]});
    std::uint32_t walking = start;
    bool ok = true;
    for (std::size_t i = 0; i + 1 < path.size() && ok; ++i) {
      if (!advance(walking, path[i]))
        ok = false;
      else
        walking = path[i];
    }
    const std::uint32_t target = path.back();
    if (ok) ok = cells[walking].kind == kTri && cells[target].kind == kTri && pair_merge(walking, target);
    if (ok) return true;
    replace_all(saved);
    return false;
  }
};

}  // namespace

Result<Mesh> merge_triangles(const Mesh& mesh, const Cancel& cancel) {
  Surface s = ROR_TRY(Surface::read(mesh, "merge_triangles"));
  Merger m{s.positions, {}};
  m.floor = std::numeric_limits<double>::infinity();
  const auto& P = s.positions;
  for (const auto& q : s.quads) {
    m.cells.push_back({kQuad, q});
    m.floor = paving::fmin_nan(m.floor, paving::quad_quality(P[q[0]], P[q[1]], P[q[2]], P[q[3]]));
  }
  for (const auto& t : s.tris) {
    m.cells.push_back({kTri, {t[0], t[1], t[2], 0}});
    m.floor = paving::fmin_nan(m.floor, paving::tri_quality(P[t[0]], P[t[1]], P[t[2]]));
  }
  m.edges.reserve(2 * m.cells.size() + 16);
  for (std::uint32_t c = 0; c < m.cells.size(); ++c) m.link(c);

  std::uint32_t ticks = 0;
  auto poll = [&]() -> Status {
    if (++ticks % kPollEvery == 0) return cancel.check();
    return {};
  };
  // Direct merges first, in edge order; a merge only removes triangles,
  // so one pass finds every pair that merges directly.
  for (const auto& [a, b] : m.triangle_pairs()) {
    ROR_TRY(poll());
    if (m.cells[a].kind == kTri && m.cells[b].kind == kTri) m.pair_merge(a, b);
  }
  // Then re-cuts with neighbouring quadrangles and walks, sweep after sweep
  // while they change something. Every accepted change removes two
  // triangles.
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    bool changed = false;
    for (const auto& [a, b] : m.triangle_pairs()) {
      ROR_TRY(poll());
      if (m.cells[a].kind == kTri && m.cells[b].kind == kTri && (m.pair_merge(a, b) || m.recut(a, b)))
        changed = true;
    }
    for (std::uint32_t c = 0; c < m.cells.size(); ++c) {
      if (m.cells[c].kind != kTri) continue;
      ROR_TRY(poll());
      changed = m.walk(c) || changed;
    }
    if (!changed) break;
  }
  ROR_TRY(cancel.check());
  s.quads.clear();
  s.tris.clear();
  for (const Cell& c : m.cells) {
    if (c.kind == kQuad) s.quads.push_back(c.n);
    if (c.kind == kTri) s.tris.push_back({c.n[0], c.n[1], c.n[2]});
  }
  return s.emit(s.nodes, "merge_triangles");
}

}  // namespace ror::mesher::surface
