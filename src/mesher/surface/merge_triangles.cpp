// Removing the triangles of a quad-dominant planar mesh two at a time:
// direct merges of adjacent pairs, re-cuts of a pair with one or two
// neighbouring quads into two quads, and walks that carry one triangle
// across quads to another. No node is created or moved; the boundary stays.
#include <algorithm>
#include <deque>
#include <map>

#include "mesher/paving/geom.hpp"
#include "mesher/surface/improve.hpp"

namespace ror::mesher::surface {

namespace {

using paving::P2;

enum Kind : std::uint32_t { kQuad = 0, kTri = 1, kRemoved = 2 };

struct Cell {
  std::uint32_t kind;
  std::array<std::uint32_t, 4> n;
  int size() const { return kind == kQuad ? 4 : 3; }
};

using EdgeMap = std::map<std::uint64_t, std::vector<std::uint32_t>>;

std::uint64_t key(std::uint32_t a, std::uint32_t b) {
  if (a > b) std::swap(a, b);
  return (std::uint64_t{a} << 32) | b;
}

EdgeMap edge_map(const std::vector<Cell>& cells) {
  EdgeMap m;
  for (std::uint32_t c = 0; c < cells.size(); ++c) {
    if (cells[c].kind == kRemoved) continue;
    const int k = cells[c].size();
    for (int i = 0; i < k; ++i) m[key(cells[c].n[i], cells[c].n[(i + 1) % k])].push_back(c);
  }
  return m;
}

struct Merger {
  const std::vector<std::array<double, 2>>& P;
  std::vector<Cell> cells;

  bool valid(const std::array<std::uint32_t, 4>& q) const {
    return paving::quad_is_valid(P[q[0]], P[q[1]], P[q[2]], P[q[3]]);
  }

  bool pair_merge(std::uint32_t A, std::uint32_t B) {
    const auto& a = cells[A].n;
    const auto& b = cells[B].n;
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
      cells[A] = {kQuad, cand};
      cells[B].kind = kRemoved;
      return true;
    }
    return false;
  }

  bool stage1() {
    const EdgeMap m = edge_map(cells);
    for (const auto& [k, l] : m)
      if (l.size() == 2 && cells[l[0]].kind == kTri && cells[l[1]].kind == kTri && pair_merge(l[0], l[1])) return true;
    return false;
  }

  // The hexagon bounding a group of cells, or nothing.
  std::optional<std::vector<std::uint32_t>> boundary(const std::vector<std::uint32_t>& group) const {
    std::map<std::uint64_t, int> uses;
    for (std::uint32_t c : group) {
      const int k = cells[c].size();
      for (int i = 0; i < k; ++i) ++uses[key(cells[c].n[i], cells[c].n[(i + 1) % k])];
    }
    std::map<std::uint32_t, std::uint32_t> succ;
    std::size_t count = 0;
    for (std::uint32_t c : group) {
      const int k = cells[c].size();
      for (int i = 0; i < k; ++i) {
        const std::uint32_t a = cells[c].n[i], b = cells[c].n[(i + 1) % k];
        if (uses[key(a, b)] != 1) continue;
        if (!succ.emplace(a, b).second) return std::nullopt;
        ++count;
      }
    }
    if (succ.empty()) return std::nullopt;
    const std::uint32_t s = succ.begin()->first;
    std::vector<std::uint32_t> loop{s};
    std::uint32_t cur = s;
    for (;;) {
      auto it = succ.find(cur);
      if (it == succ.end()) return std::nullopt;
      cur = it->second;
      if (cur == s) break;
      loop.push_back(cur);
      if (loop.size() > count) return std::nullopt;
    }
    if (loop.size() != count || loop.size() != 6) return std::nullopt;
    return loop;
  }

  bool stage2() {
    const EdgeMap m = edge_map(cells);
    for (const auto& [k, l] : m) {
      if (l.size() != 2 || cells[l[0]].kind != kTri || cells[l[1]].kind != kTri) continue;
      const std::uint32_t A = l[0], B = l[1];
      std::vector<std::uint32_t> nbrs;
      for (const auto& [k2, l2] : m) {
        if (l2.size() != 2) continue;
        for (int s = 0; s < 2; ++s) {
          const std::uint32_t x = l2[s], o = l2[1 - s];
          if ((x == A || x == B) && cells[o].kind != kTri && std::find(nbrs.begin(), nbrs.end(), o) == nbrs.end())
            nbrs.push_back(o);
        }
      }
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
          cells[A] = {kQuad, q1};
          cells[B] = {kQuad, q2};
          for (std::uint32_t c : cand) cells[c].kind = kRemoved;
          return true;
        }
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
      cells[T] = {kQuad, {Pn[(k + 2) % 5], Pn[(k + 3) % 5], Pn[(k + 4) % 5], Pn[k]}};
      cells[C] = {kTri, {Pn[k], Pn[(k + 1) % 5], Pn[(k + 2) % 5], 0}};
      return true;
    }
    return false;
  }

  bool stage3() {
    std::vector<std::uint32_t> tris;
    for (std::uint32_t c = 0; c < cells.size(); ++c)
      if (cells[c].kind == kTri) tris.push_back(c);
    if (tris.size() < 2) return false;
    for (std::uint32_t start : tris) {
      const EdgeMap m = edge_map(cells);
      std::vector<std::vector<std::uint32_t>> adj(cells.size());
      for (const auto& [k, l] : m)
        if (l.size() == 2) {
          adj[l[0]].push_back(l[1]);
          adj[l[1]].push_back(l[0]);
        }
      std::vector<std::uint32_t> parent(cells.size(), UINT32_MAX);
      parent[start] = start;
      std::deque<std::uint32_t> queue{start};
      std::uint32_t target = UINT32_MAX;
      while (!queue.empty() && target == UINT32_MAX) {
        const std::uint32_t c = queue.front();
        queue.pop_front();
        for (std::uint32_t nb : adj[c]) {
          if (parent[nb] != UINT32_MAX) continue;
          parent[nb] = c;
          if (cells[nb].kind == kTri) {
            target = nb;
            break;
          }
          queue.push_back(nb);
        }
      }
      if (target == UINT32_MAX) continue;
      std::vector<std::uint32_t> path;
      for (std::uint32_t c = target; c != start; c = parent[c]) path.push_back(c);
      std::reverse(path.begin(), path.end());
      if (path.size() > 24) continue;
      const std::vector<Cell> saved = cells;
      std::uint32_t walking = start;
      bool ok = true;
      for (std::size_t i = 0; i + 1 < path.size() && ok; ++i) {
        if (!advance(walking, path[i]))
          ok = false;
        else
          walking = path[i];
      }
      if (ok) ok = cells[walking].kind == kTri && cells[target].kind == kTri && pair_merge(walking, target);
      if (ok) return true;
      cells = saved;
    }
    return false;
  }
};

}  // namespace

Result<Mesh> merge_triangles(const Mesh& mesh) {
  Surface s = ROR_TRY(Surface::read(mesh, "merge_triangles"));
  Merger m{s.positions, {}};
  for (const auto& q : s.quads) m.cells.push_back({kQuad, q});
  for (const auto& t : s.tris) m.cells.push_back({kTri, {t[0], t[1], t[2], 0}});
  // Every accepted change turns two triangles into quadrangles, so this
  // ends after at most (triangles / 2) changes.
  for (;;) {
    if (m.stage1() || m.stage2() || m.stage3()) continue;
    break;
  }
  s.quads.clear();
  s.tris.clear();
  for (const Cell& c : m.cells) {
    if (c.kind == kQuad) s.quads.push_back(c.n);
    if (c.kind == kTri) s.tris.push_back({c.n[0], c.n[1], c.n[2]});
  }
  return s.emit(s.nodes, "merge_triangles");
}

}  // namespace ror::mesher::surface
