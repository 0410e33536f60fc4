// Boundary edge recovery: a contour edge missing from the Delaunay
// triangulation of the contour points is restored by cutting out the
// corridor of triangles its segment crosses and ear-clipping the polygons
// on either side. The links of the triangles around the corridor are kept
// pointing at the new triangles, so the next walk always follows
// consistent links; the walk is bounded all the same.
#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <span>

#include "core/format.hpp"
#include "mesher/delaunay2d/stages.hpp"

namespace ror::mesher::delaunay2d {

namespace {

constexpr const char* kCannotRecover = "triangulate_surface: could not recover a boundary edge (degenerate contour?)";
constexpr const char* kRanOff = "triangulate_surface: boundary edge recovery ran off the mesh (degenerate contour?)";
constexpr const char* kInternal = "triangulate_surface: internal error recovering a boundary edge";

std::uint64_t key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

// A small map from directed edge to slot, filled, sealed, then searched;
// a later entry for the same edge replaces an earlier one. A corridor has
// a handful of triangles: a sorted list beats a hash map's allocations.
class EdgeSlots {
 public:
  void put(std::uint64_t k, std::int32_t slot) { e_.emplace_back(k, slot); }
  void seal() {
    std::stable_sort(e_.begin(), e_.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  }
  std::int32_t get(std::uint64_t k) const {
    auto it = std::upper_bound(e_.begin(), e_.end(), k, [](std::uint64_t v, const auto& x) { return v < x.first; });
    return it != e_.begin() && std::prev(it)->first == k ? std::prev(it)->second : -1;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::int32_t>> e_;
};

// The live slots around each contour point, kept current through the
// corridors, so that the presence test and the start search look at the
// triangles of one point instead of scanning the arena for every boundary
// edge (which made long contours quadratic). The super-triangle's corners
// are never asked about and have no list.
struct Around {
  std::vector<std::vector<std::uint32_t>> slots;
  std::uint32_t contour_points;

  Around(const Cdt& c) : slots(c.first_super), contour_points(c.first_super) {
    for (std::uint32_t t = 0; t < c.tris.size(); ++t)
      if (!c.tris[t].dead) add(c, t);
  }
  void add(const Cdt& c, std::uint32_t t) {
    for (std::uint32_t v : c.tris[t].v)
      if (v < contour_points) slots[v].push_back(t);
  }
  void remove(const Cdt& c, std::uint32_t t) {
    for (std::uint32_t v : c.tris[t].v)
      if (v < contour_points) std::erase(slots[v], t);
  }
};

// Whether some live triangle holds the edge (a, b) in either direction.
bool present(const Cdt& c, const Around& around, std::uint32_t a, std::uint32_t b) {
  for (std::uint32_t t : around.slots[a])
    if (c.edge_of(t, a, b) >= 0 || c.edge_of(t, b, a) >= 0) return true;
  return false;
}

// Restores the missing edge (a, b).
Status recover_edge(Cdt& c, Around& around, std::uint32_t a, std::uint32_t b, std::vector<std::uint32_t>& made) {
  const auto& P = c.pts;
  // The start triangle (a, u, t), the first in slot order whose corner at
  // a opens towards b.
  std::int64_t start = -1;
  std::uint32_t u = 0, w = 0;
  for (std::uint32_t t : around.slots[a]) {
    if (start >= 0 && t > start) continue;
    const Tri& T = c.tris[t];
    for (int i = 0; i < 3; ++i) {
      if (T.v[i] != a) continue;
      const std::uint32_t x = T.v[(i + 1) % 3], y = T.v[(i + 2) % 3];
      if (orient(P[a], P[x], P[b]) >= 0 && orient(P[a], P[y], P[b]) <= 0) {
        start = t;
        u = x;
        w = y;
      }
      break;
    }
  }
  if (start < 0) return fail("{}", kCannotRecover);

  std::vector<std::uint32_t> crossed{static_cast<std::uint32_t>(start)};
  std::vector<std::uint32_t> right{a, u}, left{a, w};
  std::uint32_t r = u, l = w, cur = static_cast<std::uint32_t>(start);
  // With consistent links the walk crosses each live triangle at most once.
  std::size_t steps = 0;
  const std::size_t bound = c.tris.size() + 8;
  for (;;) {
    const int e = c.edge_of(cur, r, l);
    if (e < 0 || ++steps > bound) return fail("{}", kInternal);
    const std::int32_t next = c.tris[cur].nbr[e];
    if (!c.live(next)) return fail("{}", kRanOff);
    cur = static_cast<std::uint32_t>(next);
    crossed.push_back(cur);
    const auto& v = c.tris[cur].v;
    std::int64_t o = -1;
    for (std::uint32_t x : v)
      if (x != r && x != l) {
        o = x;
        break;
      }
    if (o < 0) return fail("{}", kInternal);
    const auto ov = static_cast<std::uint32_t>(o);
    if (ov == b) break;
    if (orient(P[a], P[b], P[ov]) > 0) {
      left.push_back(ov);
      l = ov;
    } else {
      right.push_back(ov);
      r = ov;
    }
  }
  right.push_back(b);
  left.push_back(b);

  // The links leaving the corridor, by the directed edge that holds them.
  EdgeSlots outside;
  std::vector<std::uint32_t> sorted(crossed);
  std::sort(sorted.begin(), sorted.end());
  // A walk that met a triangle twice went round a point the segment runs
  // through: the corridor is not a strip, and cutting it out would free a
  // slot twice.
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return fail("{}", kCannotRecover);
  auto in_corridor = [&](std::int32_t t) {
    return std::binary_search(sorted.begin(), sorted.end(), static_cast<std::uint32_t>(t));
  };
  for (std::uint32_t t : crossed) {
    const Tri& T = c.tris[t];
    for (int i = 0; i < 3; ++i)
      if (T.nbr[i] >= 0 && !in_corridor(T.nbr[i])) outside.put(key(T.v[i], T.v[(i + 1) % 3]), T.nbr[i]);
  }
  outside.seal();
  auto rt = ear_clip(right, P);
  auto lt = ear_clip(left, P);
  if (!rt || !lt) return fail("{}", kCannotRecover);
  for (std::uint32_t t : crossed) {
    around.remove(c, t);
    c.kill(t);
  }

  const std::size_t first_made = made.size();
  for (const auto* side : {&*rt, &*lt})
    for (const Tri3& tri : *side) {
      const std::uint32_t s = c.alloc();
      c.tris[s].v = tri;
      around.add(c, s);
      made.push_back(s);
    }
  EdgeSlots inner;
  const auto this_corridor = std::span(made).subspan(first_made);
  for (std::uint32_t s : this_corridor)
    for (int i = 0; i < 3; ++i) inner.put(key(c.tris[s].v[i], c.tris[s].v[(i + 1) % 3]), static_cast<std::int32_t>(s));
  inner.seal();
  for (std::uint32_t s : this_corridor) {
    Tri& T = c.tris[s];
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t x = T.v[i], y = T.v[(i + 1) % 3];
      if (const std::int32_t o = outside.get(key(x, y)); o >= 0) {
        T.nbr[i] = o;
        c.relink(o, x, y, s);
      } else if (const std::int32_t m = inner.get(key(y, x)); m >= 0) {
        T.nbr[i] = m;
      }
    }
  }
  return {};
}

}  // namespace

std::optional<std::vector<Tri3>> ear_clip(std::span<const std::uint32_t> polygon, std::span<const P2> pos) {
  std::vector<Tri3> out;
  const std::size_t n = polygon.size();
  if (n < 3) return out;
  std::vector<std::uint32_t> list(polygon.begin(), polygon.end());
  // The winding, exactly: the corner at the lowest (then leftmost) point
  // is convex, so its turn is the polygon's. A sum of cross products
  // rounds to either sign for a thin polygon (a side of 1e-14 far from
  // the origin) and would clip it inside out.
  std::size_t low = 0;
  for (std::size_t j = 1; j < n; ++j) {
    const P2 &p = pos[list[j]], &q = pos[list[low]];
    if (p[1] < q[1] || (p[1] == q[1] && p[0] < q[0])) low = j;
  }
  if (orient(pos[list[(low + n - 1) % n]], pos[list[low]], pos[list[(low + 1) % n]]) < 0)
    std::reverse(list.begin(), list.end());
  const std::size_t passes = n * n + 16;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    const std::size_t m = list.size();
    if (m == 3) break;
    bool clipped = false;
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t ip = (k + m - 1) % m, in = (k + 1) % m;
      const P2 &A = pos[list[ip]], &B = pos[list[k]], &C = pos[list[in]];
      if (!(orient(A, B, C) > 0)) continue;
      bool empty = true;
      for (std::size_t j = 0; j < m && empty; ++j) {
        if (j == ip || j == k || j == in) continue;
        const P2& Q = pos[list[j]];
        // A point on the ear's closed triangle blocks it: on its diagonal
        // it would sit on an edge of the cut triangle.
        if (orient(A, B, Q) >= 0 && orient(B, C, Q) >= 0 && orient(C, A, Q) >= 0) empty = false;
      }
      if (!empty) continue;
      out.push_back({list[ip], list[k], list[in]});
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
      clipped = true;
      break;
    }
    if (!clipped) break;
  }
  if (list.size() != 3) return std::nullopt;
  out.push_back({list[0], list[1], list[2]});
  return out;
}

Status recover_boundary(Cdt& c, std::span<const Edge> edges, const Cancel& cancel) {
  Around around(c);
  // The slots of the triangles cut into corridors: only their edges can
  // have lost the Delaunay property (the rest of the triangulation is the
  // Delaunay one of the contour points).
  std::vector<std::uint32_t> made;
  std::size_t visited = 0;
  for (const auto& [a, b] : edges) {
    if (++visited % 4096 == 0) ROR_TRY(cancel.check());
    if (present(c, around, a, b)) continue;
    ROR_TRY(recover_edge(c, around, a, b, made));
  }
  ROR_TRY(cancel.check());
  c.rebuild_neighbors();

  {
    // The first slot in order holding each direction gets the flag.
    const EdgeIndex index(c);
    for (const auto& [a, b] : edges) {
      const std::int64_t f = index.first(a, b), g = index.first(b, a);
      if (f >= 0) c.tris[f].constrained[c.edge_of(static_cast<std::uint32_t>(f), a, b)] = true;
      if (g >= 0) c.tris[g].constrained[c.edge_of(static_cast<std::uint32_t>(g), b, a)] = true;
      if (f < 0 || g < 0) return fail("{}", kInternal);
    }
  }

  for (std::uint32_t t = 0; t < c.tris.size(); ++t) {
    if (c.tris[t].dead) continue;
    const auto& v = c.tris[t].v;
    if (v[0] >= c.first_super || v[1] >= c.first_super || v[2] >= c.first_super) c.kill(t);
  }
  c.pts.resize(c.first_super);
  c.fixed.resize(c.first_super);
  c.rebuild_neighbors();

  // Flips from the corridors' triangles outward, as far as they spread.
  std::sort(made.begin(), made.end());
  made.erase(std::unique(made.begin(), made.end()), made.end());
  std::deque<std::pair<std::uint32_t, int>> queue;
  for (std::uint32_t t : made)
    if (!c.tris[t].dead)
      for (int e = 0; e < 3; ++e) queue.emplace_back(t, e);
  const std::size_t budget = 20 * c.tris.size() + 100;
  ROR_TRY(cancel.check());
  for (std::size_t taken = 0; !queue.empty() && taken < budget; ++taken) {
    if (taken % 65536 == 65535) ROR_TRY(cancel.check());
    const auto [t, e] = queue.front();
    queue.pop_front();
    const Tri& T = c.tris[t];
    if (T.dead || T.constrained[e] || !c.live(T.nbr[e])) continue;
    const std::uint32_t W = T.v[e], X = T.v[(e + 1) % 3], p = T.v[(e + 2) % 3];
    const auto u = static_cast<std::uint32_t>(T.nbr[e]);
    const int m = c.edge_of(u, X, W);
    if (m < 0) continue;
    const std::uint32_t C = c.tris[u].v[(m + 2) % 3];
    const auto& Q = c.pts;
    if (incircle(Q[W], Q[X], Q[p], Q[C]) > 0 && orient(c.pts[p], c.pts[W], c.pts[C]) > 0 &&
        orient(c.pts[p], c.pts[C], c.pts[X]) > 0) {
      const auto [t2, u2] = c.flip_edge(t, e);
      for (int i = 0; i < 3; ++i) queue.emplace_back(t2, i);
      for (int i = 0; i < 3; ++i) queue.emplace_back(u2, i);
    }
  }
  return {};
}

}  // namespace ror::mesher::delaunay2d
