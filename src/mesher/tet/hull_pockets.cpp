#include "mesher/tet/hull_pockets.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "atoms/predicates.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/self_intersection.hpp"

namespace ror::mesher::tet {

namespace hull_pockets_impl {

using predicates::orient3d;

// Sweeps over the hull's folds at most this many times, and cells added
// at most this many times the hull faces plus a few: every cell added
// fills a part of the hull's pockets, which hold no more cells than that.
constexpr int kMaxPocketSweeps = 64;
constexpr std::size_t kCellsPerHullFace = 2;

using Box = std::array<double, 6>;

Box box_of(const std::vector<Point>& pts, std::span<const std::uint32_t> verts) {
  Box b{pts[verts[0]][0], pts[verts[0]][1], pts[verts[0]][2], pts[verts[0]][0], pts[verts[0]][1], pts[verts[0]][2]};
  for (std::uint32_t v : verts)
    for (int k = 0; k < 3; ++k) {
      b[k] = std::min(b[k], pts[v][k]);
      b[3 + k] = std::max(b[3 + k], pts[v][k]);
    }
  return b;
}

bool boxes_meet(const Box& a, const Box& b) {
  for (int k = 0; k < 3; ++k)
    if (a[3 + k] < b[k] || b[3 + k] < a[k]) return false;
  return true;
}

bool holds(const Tri& f, std::uint32_t v) { return f[0] == v || f[1] == v || f[2] == v; }

// Whether the segment uv meets triangle n anywhere but at a corner they
// share. A shared corner with the other end in the triangle's plane counts
// as meeting (the doubtful case, left alone).
bool passes_through(const std::vector<Point>& pts, std::uint32_t u, std::uint32_t v, const Tri& n) {
  const bool hu = holds(n, u), hv = holds(n, v);
  if (hu && hv) return false;
  if (hu || hv) {
    const std::uint32_t other = hu ? v : u;
    return orient3d(pts[n[0]], pts[n[1]], pts[n[2]], pts[other]) == 0;
  }
  return segment_hits_triangle(pts[u], pts[v], pts[n[0]], pts[n[1]], pts[n[2]]);
}

// Whether the cell q = (a, b, c, d), added on the hull faces (a, b, c) and
// one through a, b and d, would overlap the mesh: a hull vertex in it
// (closed, corners aside), a hull edge through one of its two new faces, or
// its new edge cd through a hull face. Since the hull does not pass through
// itself, nothing else can enter the cell.
bool overlaps(const std::vector<Point>& pts, const Quad& q, const FlatMap<Tri, FaceRef>& hull, const TetMesh& mesh) {
  const Box qb = box_of(pts, q);
  const Tri n1{q[0], q[2], q[3]}, n2{q[1], q[2], q[3]};
  const auto corner = [&](std::uint32_t v) { return v == q[0] || v == q[1] || v == q[2] || v == q[3]; };
  for (const auto& [key, ref] : hull) {
    if (!boxes_meet(qb, box_of(pts, key))) continue;
    const Tri h = mesh.face(ref.tet, ref.k);
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t v = h[i];
      if (corner(v)) continue;
      bool inside = true;
      for (int k = 0; k < 4 && inside; ++k) {
        Quad r = q;
        r[k] = v;
        inside = orient3d(pts[r[0]], pts[r[1]], pts[r[2]], pts[r[3]]) >= 0;
      }
      if (inside) return true;
    }
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t u = h[i], v = h[(i + 1) % 3];
      if (corner(u) && corner(v)) continue;
      if (passes_through(pts, u, v, n1) || passes_through(pts, u, v, n2)) return true;
    }
    if (holds(h, q[2]) && holds(h, q[3])) continue;
    if (passes_through(pts, q[2], q[3], h)) return true;
  }
  return false;
}

// Whether face g (as listed by a new cell) and face h (as listed by its
// owner) are the same face seen from either side.
bool opposite(const Tri& g, const Tri& h) {
  for (int r = 0; r < 3; ++r)
    if (h[r] == g[0] && h[(r + 1) % 3] == g[2] && h[(r + 2) % 3] == g[1]) return true;
  return false;
}

}  // namespace hull_pockets_impl
using namespace hull_pockets_impl;

Result<std::size_t> fill_hull_pockets(TetMesh& mesh, const Cancel& cancel) {
  const std::vector<Point>& pts = mesh.points;
  FlatMap<Tri, FaceRef> hull;
  for (std::uint32_t t = 0; t < mesh.tets.size(); ++t) {
    if (mesh.tets[t].dead) continue;
    for (unsigned k = 0; k < 4; ++k)
      if (mesh.tets[t].nbrs[k] == NO_TET) hull[sorted(mesh.face(t, k))] = FaceRef{t, std::uint8_t(k)};
  }
  const std::size_t cap = kCellsPerHullFace * hull.size() + 16;
  std::size_t added = 0;
  for (int sweep = 0; sweep < kMaxPocketSweeps; ++sweep) {
    ROR_TRY(cancel.check());
    // The hull's edges with exactly two hull faces, in a fixed order.
    std::vector<std::pair<Edge, FaceRef>> at;
    for (const auto& [key, ref] : hull) {
      at.push_back({edge_key(key[0], key[1]), ref});
      at.push_back({edge_key(key[1], key[2]), ref});
      at.push_back({edge_key(key[0], key[2]), ref});
    }
    std::sort(at.begin(), at.end(), [](const auto& x, const auto& y) {
      if (x.first != y.first) return x.first < y.first;
      return x.second.tet != y.second.tet ? x.second.tet < y.second.tet : x.second.k < y.second.k;
    });
    std::size_t before = added;
    for (std::size_t i = 0; i < at.size();) {
      std::size_t j = i;
      while (j < at.size() && at[j].first == at[i].first) ++j;
      const std::size_t count = j - i;
      const Edge e = at[i].first;
      const FaceRef r1 = at[i].second;
      const FaceRef r2 = count == 2 ? at[i + 1].second : FaceRef{};
      i = j;
      if (count != 2 || added >= cap) continue;
      // Both still on the hull (an earlier cell of this sweep may have
      // covered one).
      const Tri f1 = mesh.face(r1.tet, r1.k), f2 = mesh.face(r2.tet, r2.k);
      if (mesh.tets[r1.tet].dead || mesh.tets[r2.tet].dead || mesh.tets[r1.tet].nbrs[r1.k] != NO_TET ||
          mesh.tets[r2.tet].nbrs[r2.k] != NO_TET)
        continue;
      std::uint32_t d = f2[0];
      for (std::uint32_t v : f2)
        if (v != e[0] && v != e[1]) d = v;
      std::uint32_t c = f1[0];
      for (std::uint32_t v : f1)
        if (v != e[0] && v != e[1]) c = v;
      // The hull folds inwards at e when d lies strictly outside f1.
      if (!(orient3d(pts[f1[0]], pts[f1[1]], pts[f1[2]], pts[d]) > 0)) continue;
      // (a, b, c, d) with (a, b, c) = f1: positively oriented, its face 3
      // is f1 seen from outside.
      std::uint32_t a = f1[0], b = f1[1];
      if (a == c) {
        a = f1[1];
        b = f1[2];
      } else if (b == c) {
        a = f1[2];
        b = f1[0];
      }
      const Quad q{a, b, c, d};
      if (!(mesh.orientation(q) > 0)) continue;
      if (overlaps(pts, q, hull, mesh)) continue;
      const std::uint32_t nt = mesh.alloc(q);
      for (unsigned k = 0; k < 4; ++k) {
        const Tri g = mesh.face(nt, k);
        const auto it = hull.find(sorted(g));
        if (it == hull.end()) {
          hull[sorted(g)] = FaceRef{nt, std::uint8_t(k)};
          continue;
        }
        const FaceRef h = it->second;
        if (!opposite(g, mesh.face(h.tet, h.k)))
          return internal_error("a cell filling a pocket of the hull would overlap the cell beside it");
        mesh.tets[nt].nbrs[k] = h.tet;
        mesh.tets[h.tet].nbrs[h.k] = nt;
        hull.erase(it);
      }
      ++added;
    }
    ROR_TRY(mesh.check_fault());
    if (added == before) break;
  }
  return added;
}

}  // namespace ror::mesher::tet
