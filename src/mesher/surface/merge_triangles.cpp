// Removing the triangles of a quad-dominant planar mesh two at a time:
// direct merges of adjacent pairs, re-cuts of a pair with one or two
// neighbouring quads into two quads, and walks that carry one triangle
// across quads to another. No node is created or moved; the boundary stays.
//
// The cells around every edge are kept in a table updated as cells change,
// so each attempt costs a few look-ups rather than a rebuild of the whole
// edge table: the pass is O(n) in the cells for a bounded number of
// sweeps (a walk explores at most the cells within kMaxWalk steps). The
// table holds each edge in a row of its lower node, rows in node order:
// nodes near each other in the mesh are mostly near each other in number,
// so the look-ups of one attempt stay within a few cache lines, where a
// hash table scattered them over the whole (and made the pass grow as
// n^1.3-1.5 at a million cells).
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <unordered_map>

#include "mesher/common/poll.hpp"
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

// The (at most two) live cells on each edge, the first linked first. An
// edge (a, b), a < b, lives in the row of a: a few slots per node, sized
// from the input (each cell side counted, so an inner edge's row has room
// for a second, new edge there) plus one. The moves remove more edges
// than they make, so a row rarely fills; an edge that finds its row full
// goes to a small spill map.
class EdgeTable {
 public:
  using Cells = std::array<std::uint32_t, 2>;

  // `sides`: every side (a, b) of every cell, either order.
  EdgeTable(std::size_t nodes, const std::vector<std::array<std::uint32_t, 2>>& sides) : at_(nodes + 1, 0) {
    for (const auto& [a, b] : sides) ++at_[std::min(a, b) + 1];
    for (std::size_t i = 0; i < nodes; ++i) at_[i + 1] += at_[i] + 1;
    slots_.assign(at_[nodes], Slot{kNone, {kNone, kNone}});
  }

  // The cells of edge (a, b), or nullptr.
  Cells* find(std::uint32_t a, std::uint32_t b) {
    if (a > b) std::swap(a, b);
    for (std::uint32_t k = at_[a]; k < at_[a + 1]; ++k)
      if (slots_[k].other == b) return &slots_[k].cells;
    if (spill_.empty()) return nullptr;
    auto it = spill_.find(key(a, b));
    return it == spill_.end() ? nullptr : &it->second;
  }
  const Cells* find(std::uint32_t a, std::uint32_t b) const { return const_cast<EdgeTable*>(this)->find(a, b); }

  // The cells of edge (a, b), made empty when it was not there.
  Cells& get(std::uint32_t a, std::uint32_t b) {
    if (Cells* c = find(a, b)) return *c;
    if (a > b) std::swap(a, b);
    for (std::uint32_t k = at_[a]; k < at_[a + 1]; ++k)
      if (slots_[k].other == kNone) {
        slots_[k].other = b;
        return slots_[k].cells;
      }
    return spill_.try_emplace(key(a, b), Cells{kNone, kNone}).first->second;
  }

  // Forgets edge (a, b) (its cells are both kNone).
  void erase(std::uint32_t a, std::uint32_t b) {
    if (a > b) std::swap(a, b);
    for (std::uint32_t k = at_[a]; k < at_[a + 1]; ++k)
      if (slots_[k].other == b) {
        slots_[k].other = kNone;
        return;
      }
    spill_.erase(key(a, b));
  }

  // Every edge as (key, cells), in key order (lower node, then higher).
  template <class Visit>
  void each_in_order(Visit&& visit) const {
    std::vector<std::pair<std::uint64_t, Cells>> spilled(spill_.begin(), spill_.end());
    std::sort(spilled.begin(), spilled.end());
    auto sp = spilled.begin();
    std::vector<std::pair<std::uint32_t, Cells>> row;
    for (std::uint32_t a = 0; a + 1 < at_.size(); ++a) {
      row.clear();
      for (std::uint32_t k = at_[a]; k < at_[a + 1]; ++k)
        if (slots_[k].other != kNone) row.push_back({slots_[k].other, slots_[k].cells});
      std::sort(row.begin(), row.end());
      for (const auto& [b, c] : row) {
        const std::uint64_t k = key(a, b);
        for (; sp != spilled.end() && sp->first < k; ++sp) visit(sp->first, sp->second);
        visit(k, c);
      }
    }
    for (; sp != spilled.end(); ++sp) visit(sp->first, sp->second);
  }

 private:
  struct Slot {
    std::uint32_t other;  // the higher node; kNone: free
    Cells cells;
  };
  std::vector<std::uint32_t> at_;
  std::vector<Slot> slots_;
  std::unordered_map<std::uint64_t, Cells> spill_;
};

struct Merger {
  const std::vector<std::array<double, 2>>& P;
  std::vector<Cell> cells;
  // No new quadrangle is worse than the worst input cell.
  double floor = 0;
  EdgeTable edges;
  // Working room of path_to_triangle, kept across walks: per cell the
  // walk that last reached it and from where.
  std::vector<std::uint32_t> reached_by, parent;
  std::uint32_t walks = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> queue;
  // Per cell, the clock of its last change. A walk that failed depends
  // only on the cells its search reached (their kinds, corners and
  // neighbours): until one of them changes, it would fail again, and is
  // not tried. Kept per start cell: the clock at the failure and the cells
  // reached (a run of `memo`).
  std::uint64_t clock = 0;
  std::vector<std::uint64_t> changed_at, failed_at;
  std::vector<std::uint32_t> memo_at, memo_len, memo, reached;

  void link(std::uint32_t c) {
    const int k = cells[c].size();
    for (int i = 0; i < k; ++i) {
      auto& s = edges.get(cells[c].n[i], cells[c].n[(i + 1) % k]);
      if (s[0] == kNone) s[0] = c;
      else if (s[1] == kNone) s[1] = c;
    }
  }
  void unlink(std::uint32_t c) {
    const int k = cells[c].size();
    for (int i = 0; i < k; ++i) {
      const std::uint32_t a = cells[c].n[i], b = cells[c].n[(i + 1) % k];
      auto* s = edges.find(a, b);
      if (s == nullptr) continue;
      if ((*s)[0] == c) (*s)[0] = (*s)[1], (*s)[1] = kNone;
      else if ((*s)[1] == c) (*s)[1] = kNone;
      if ((*s)[0] == kNone) edges.erase(a, b);
    }
  }
  // Replaces several cells at once: all leave the edge map before any
  // comes back, so an edge never sees an old and a new owner together.
  void replace(std::initializer_list<std::pair<std::uint32_t, Cell>> changes) { replace_all(changes); }
  template <class List>
  void replace_all(const List& changes) {
    for (const auto& [c, v] : changes)
      if (cells[c].kind != kRemoved) unlink(c);
    for (const auto& [c, v] : changes) {
      cells[c] = v;
      if (!changed_at.empty()) changed_at[c] = ++clock;
    }
    for (const auto& [c, v] : changes)
      if (v.kind != kRemoved) link(c);
  }
  // The other cell on edge (a, b) of cell c, or kNone.
  std::uint32_t across(std::uint32_t c, std::uint32_t a, std::uint32_t b) const {
    const auto* s = edges.find(a, b);
    if (s == nullptr || (*s)[1] == kNone) return kNone;
    return (*s)[0] == c ? (*s)[1] : (*s)[0];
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

  // The triangle pairs across shared edges, in edge order. Once few
  // triangles are left (after the direct merges), they are gathered from
  // the triangles and sorted, rather than from a pass over every edge.
  std::vector<std::array<std::uint32_t, 2>> triangle_pairs() const {
    std::vector<std::array<std::uint32_t, 2>> out;
    std::vector<std::uint32_t> tris;
    for (std::uint32_t c = 0; c < cells.size(); ++c)
      if (cells[c].kind == kTri) tris.push_back(c);
    if (tris.size() > cells.size() / 8) {
      edges.each_in_order([&](std::uint64_t, const EdgeTable::Cells& s) {
        if (s[1] != kNone && cells[s[0]].kind == kTri && cells[s[1]].kind == kTri)
          out.push_back({std::min(s[0], s[1]), std::max(s[0], s[1])});
      });
      return out;
    }
    std::vector<std::pair<std::uint64_t, std::array<std::uint32_t, 2>>> found;
    for (const std::uint32_t c : tris)
      for (int i = 0; i < 3; ++i) {
        const std::uint32_t a = cells[c].n[i], b = cells[c].n[(i + 1) % 3];
        const std::uint32_t o = across(c, a, b);
        if (o != kNone && o > c && cells[o].kind == kTri) found.push_back({key(a, b), {c, o}});
      }
    std::sort(found.begin(), found.end());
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
  std::vector<std::uint32_t> path_to_triangle(std::uint32_t start) {
    if (++walks == 0) {
      std::fill(reached_by.begin(), reached_by.end(), 0);
      walks = 1;
    }
    auto reach = [&](std::uint32_t c, std::uint32_t from) {
      if (reached_by[c] == walks) return false;
      reached_by[c] = walks;
      parent[c] = from;
      reached.push_back(c);
      return true;
    };
    reached.clear();
    reach(start, start);
    queue.assign(1, {start, 0});
    std::uint32_t target = kNone;
    for (std::size_t head = 0; head < queue.size() && target == kNone; ++head) {
      const auto [c, depth] = queue[head];
      if (depth >= kMaxWalk) continue;
      const int k = cells[c].size();
      for (int i = 0; i < k && target == kNone; ++i) {
        const std::uint32_t nb = across(c, cells[c].n[i], cells[c].n[(i + 1) % k]);
        if (nb == kNone || !reach(nb, c)) continue;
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
    if (failed_at[start] != 0) {
      bool same = true;
      for (std::uint32_t k = memo_at[start]; k < memo_at[start] + memo_len[start] && same; ++k)
        same = changed_at[memo[k]] <= failed_at[start];
      if (same) return false;
    }
    const std::vector<std::uint32_t> path = path_to_triangle(start);
    if (path.empty()) return failed(start);
    std::vector<std::pair<std::uint32_t, Cell>> saved{{start, cells[start]}};
    for (std::uint32_t c : path) saved.push_back({c, cells[c]});
    std::vector<std::uint64_t> clocks;
    for (const auto& [c, v] : saved) clocks.push_back(changed_at[c]);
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
    // Put back as they were, clocks included: a walk that changed nothing
    // does not send its neighbours' walks round again.
    replace_all(saved);
    for (std::size_t k = 0; k < saved.size(); ++k) changed_at[saved[k].first] = clocks[k];
    return failed(start);
  }

  // Notes that the walk from `start` failed on the cells just reached.
  bool failed(std::uint32_t start) {
    failed_at[start] = clock + 1;  // never 0; later changes tick past it
    ++clock;
    memo_at[start] = static_cast<std::uint32_t>(memo.size());
    memo_len[start] = static_cast<std::uint32_t>(reached.size());
    memo.insert(memo.end(), reached.begin(), reached.end());
    return false;
  }
};

}  // namespace

Result<Mesh> merge_triangles(const Mesh& mesh, const Cancel& cancel) {
  Surface s = ROR_TRY(Surface::read(mesh, "merge_triangles", cancel));
  std::vector<Cell> cells;
  double floor = std::numeric_limits<double>::infinity();
  const auto& P = s.positions;
  std::vector<std::array<std::uint32_t, 2>> sides;
  sides.reserve(4 * s.quads.size() + 3 * s.tris.size());
  mesher::Poll setup(cancel);
  for (const auto& q : s.quads) {
    ROR_TRY(setup.tick());
    cells.push_back({kQuad, q});
    floor = paving::fmin_nan(floor, paving::quad_quality(P[q[0]], P[q[1]], P[q[2]], P[q[3]]));
    for (int i = 0; i < 4; ++i) sides.push_back({q[i], q[(i + 1) % 4]});
  }
  for (const auto& t : s.tris) {
    ROR_TRY(setup.tick());
    cells.push_back({kTri, {t[0], t[1], t[2], 0}});
    floor = paving::fmin_nan(floor, paving::tri_quality(P[t[0]], P[t[1]], P[t[2]]));
    for (int i = 0; i < 3; ++i) sides.push_back({t[i], t[(i + 1) % 3]});
  }
  ROR_TRY(cancel.check());
  Merger m{P, std::move(cells), floor, EdgeTable(P.size(), sides)};
  sides = {};
  m.reached_by.assign(m.cells.size(), 0);
  m.parent.assign(m.cells.size(), 0);
  m.changed_at.assign(m.cells.size(), 0);
  m.failed_at.assign(m.cells.size(), 0);
  m.memo_at.assign(m.cells.size(), 0);
  m.memo_len.assign(m.cells.size(), 0);
  ROR_TRY(cancel.check());
  for (std::uint32_t c = 0; c < m.cells.size(); ++c) {
    if (c % 65536 == 65535) ROR_TRY(cancel.check());
    m.link(c);
  }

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
  // The result is made of the cells laid here (merged, re-cut, walked),
  // and every cell an operation creates comes out with a positive
  // Jacobian, whichever way the input ran: all counter-clockwise, so the
  // triangles left beside the new quadrangles keep the same sense.
  s.clockwise = false;
  return s.emit(s.nodes, "merge_triangles");
}

}  // namespace ror::mesher::surface
