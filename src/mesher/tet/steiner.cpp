#include "mesher/tet/steiner.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "atoms/predicates.hpp"
#include "mesher/tet/cavity_fill.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/region.hpp"

namespace ror::mesher::tet {

namespace steiner_impl {

using predicates::orient2d;
using predicates::orient3d;
using predicates::Point2;

// The largest region the split replaces, and the halvings of the step
// from a base point toward a side's vertices tried for a cone apex.
constexpr std::size_t kMaxRegion = 96;
constexpr int kApexTrials = 24;

constexpr int kEdgePairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

bool holds(const Tri& f, std::uint32_t v) { return f[0] == v || f[1] == v || f[2] == v; }

// The cells that the open segment ab meets inside the plane: those with an
// edge crossing ab in the plane or a face that ab pierces, grown from the
// cells around a. Nothing when it outgrows kMaxRegion.
std::optional<std::vector<std::uint32_t>> crossed_cells(TetMesh& mesh, std::uint32_t a, std::uint32_t b,
                                                        const std::array<std::uint32_t, 3>& plane) {
  const std::vector<Point>& pts = mesh.points;
  const auto in_plane = [&](std::uint32_t v) {
    return orient3d(pts[plane[0]], pts[plane[1]], pts[plane[2]], pts[v]) == 0;
  };
  std::vector<std::uint32_t> stack, out;
  FlatSet<std::uint32_t> seen;
  for (std::uint32_t t : mesh.tets_around_vertex(a))
    if (seen.insert(t).second) stack.push_back(t);
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    if (!mesh.live(t)) return std::nullopt;
    const Quad v = mesh.tets[t].verts;
    bool member = false;
    for (const auto& pr : kEdgePairs) {
      const std::uint32_t x = v[pr[0]], y = v[pr[1]];
      if (x == a || x == b || y == a || y == b) continue;
      if (in_plane(x) && in_plane(y) && crosses_in_plane(pts, a, b, x, y)) {
        member = true;
        break;
      }
    }
    for (unsigned k = 0; k < 4 && !member; ++k) {
      const Tri f = mesh.face(t, k);
      if (holds(f, a) || holds(f, b)) continue;
      member = pierces_triangle_between(pts, a, b, f);
    }
    if (!member) continue;
    out.push_back(t);
    if (out.size() > kMaxRegion) return std::nullopt;
    for (std::uint32_t n : mesh.tets[t].nbrs)
      if (n != NO_TET && seen.insert(n).second) stack.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The two coordinate axes kept when the plane is projected: the axis of
// the normal's largest component is dropped.
std::array<int, 2> kept_axes(const Point& p, const Point& q, const Point& r) {
  const double ux = q[0] - p[0], uy = q[1] - p[1], uz = q[2] - p[2];
  const double vx = r[0] - p[0], vy = r[1] - p[1], vz = r[2] - p[2];
  const double nx = std::fabs(uy * vz - uz * vy), ny = std::fabs(uz * vx - ux * vz), nz = std::fabs(ux * vy - uy * vx);
  if (nz >= nx && nz >= ny) return {0, 1};
  if (ny >= nx) return {2, 0};
  return {1, 2};
}

// Ear clipping of a simple polygon (vertex numbers, any orientation) in the
// projection; degenerate (collinear) ears are never cut. Nothing when the
// polygon cannot be cut down to triangles.
std::optional<std::vector<Tri>> clip_ears(std::vector<std::uint32_t> poly, const std::vector<Point>& pts,
                                          const std::array<int, 2>& ax) {
  const auto p2 = [&](std::uint32_t v) { return Point2{pts[v][ax[0]], pts[v][ax[1]]}; };
  double area = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point2 p = p2(poly[i]), q = p2(poly[(i + 1) % poly.size()]);
    area += p[0] * q[1] - q[0] * p[1];
  }
  const double turn = area > 0 ? 1.0 : -1.0;
  std::vector<Tri> out;
  std::size_t guard = poly.size() * poly.size() + 8;
  while (poly.size() > 3 && guard-- > 0) {
    bool cut = false;
    for (std::size_t i = 0; i < poly.size() && !cut; ++i) {
      const std::size_t n = poly.size();
      const std::uint32_t u = poly[(i + n - 1) % n], v = poly[i], w = poly[(i + 1) % n];
      const Point2 U = p2(u), V = p2(v), W = p2(w);
      if (!(turn * orient2d(U, V, W) > 0)) continue;
      bool empty = true;
      for (std::uint32_t x : poly) {
        if (x == u || x == v || x == w) continue;
        const Point2 X = p2(x);
        if (turn * orient2d(U, V, X) >= 0 && turn * orient2d(V, W, X) >= 0 && turn * orient2d(W, U, X) >= 0) {
          empty = false;
          break;
        }
      }
      if (!empty) continue;
      out.push_back({u, v, w});
      poly.erase(poly.begin() + std::ptrdiff_t(i));
      cut = true;
    }
    if (!cut) return std::nullopt;
  }
  if (poly.size() != 3) return std::nullopt;
  if (!(turn * orient2d(p2(poly[0]), p2(poly[1]), p2(poly[2])) > 0)) return std::nullopt;
  out.push_back({poly[0], poly[1], poly[2]});
  return out;
}

}  // namespace steiner_impl
using namespace steiner_impl;

Result<bool> split_crossing_with_interior_points(TetMesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                                 std::uint32_t d) {
  const std::vector<Point>& pts = mesh.points;
  const std::array<std::uint32_t, 3> plane{a, c, b};
  const auto region = crossed_cells(mesh, a, b, plane);
  if (!region || region->size() < 2) return false;
  const std::vector<Tri> boundary = region_boundary(mesh, *region);
  const auto side = [&](std::uint32_t v) {
    const double o = orient3d(pts[a], pts[c], pts[b], pts[v]);
    return o > 0 ? 1 : (o < 0 ? -1 : 0);
  };

  // Every boundary face lies on one side of the plane (touching it at
  // most along an edge), or in the plane on the hull of the mesh.
  std::array<std::vector<Tri>, 2> faces;  // [0]: positive side, [1]: negative
  std::array<Point, 2> centre{Point{0, 0, 0}, Point{0, 0, 0}};
  std::array<int, 2> count{0, 0};
  bool open = false;
  std::vector<Tri> flat;  // boundary faces in the plane (on the hull)
  for (std::size_t i = 0; i < boundary.size(); ++i) {
    const Tri& f = boundary[i];
    int s = 0;
    for (std::uint32_t v : f) {
      const int sv = side(v);
      if (sv == 0) continue;
      if (s != 0 && sv != s) return false;
      s = sv;
    }
    if (s == 0) {
      flat.push_back(f);
      open = true;
      continue;
    }
    const int k = s > 0 ? 0 : 1;
    faces[k].push_back(f);
    for (std::uint32_t v : f)
      if (side(v) != 0) {
        for (int j = 0; j < 3; ++j) centre[k][j] += pts[v][j];
        ++count[k];
      }
  }
  if (count[0] == 0 && count[1] == 0) return false;
  if (open && count[0] > 0 && count[1] > 0) return false;
  // In-plane faces on the boundary must be on the hull: the region's
  // cross-section with the plane is then covered by them from one side.
  if (open) {
    FlatSet<Tri> mine;
    for (std::uint32_t t : *region)
      for (unsigned k = 0; k < 4; ++k)
        if (mesh.tets[t].nbrs[k] == NO_TET) mine.insert(sorted(mesh.face(t, k)));
    for (const Tri& f : flat)
      if (!mine.contains(sorted(f))) return false;
  }

  // The outline of the cross-section: the in-plane edges of one side's
  // faces used once, walked as a single loop through a and b.
  const int k0 = count[0] > 0 ? 0 : 1;
  FlatMap<std::uint32_t, std::uint32_t> next;
  {
    FlatSet<Edge> directed;
    for (const Tri& f : faces[k0])
      for (int i = 0; i < 3; ++i) {
        const std::uint32_t u = f[i], w = f[(i + 1) % 3];
        if (side(u) == 0 && side(w) == 0) directed.insert({u, w});
      }
    for (const Edge& e : directed) {
      if (directed.contains({e[1], e[0]})) continue;
      if (!next.try_emplace(e[0], e[1]).second) return false;
    }
  }
  if (!next.contains(a) || !next.contains(b)) return false;
  std::vector<std::uint32_t> loop{a};
  for (std::uint32_t v = next[a]; v != a; v = next[v]) {
    if (loop.size() > next.size() || !next.contains(v)) return false;
    loop.push_back(v);
  }
  if (loop.size() != next.size()) return false;
  // Two polygons on either side of ab, each cut into triangles.
  const std::size_t ib = std::size_t(std::find(loop.begin(), loop.end(), b) - loop.begin());
  if (ib == loop.size() || ib < 2 || loop.size() - ib < 2) return false;
  std::vector<std::uint32_t> first(loop.begin(), loop.begin() + std::ptrdiff_t(ib) + 1);
  std::vector<std::uint32_t> second(loop.begin() + std::ptrdiff_t(ib), loop.end());
  second.push_back(a);
  if (first.size() < 3 || second.size() < 3) return false;
  const std::array<int, 2> ax = kept_axes(pts[a], pts[c], pts[b]);
  std::vector<Tri> cut;
  for (const auto* poly : {&first, &second}) {
    auto tris = clip_ears(*poly, pts, ax);
    if (!tris) return false;
    cut.insert(cut.end(), tris->begin(), tris->end());
  }

  // One cone per side, from an apex that sees every face of that side and
  // every triangle of the cross-section.
  std::vector<Point> bases;
  bases.push_back({(pts[a][0] + pts[b][0]) / 2, (pts[a][1] + pts[b][1]) / 2, (pts[a][2] + pts[b][2]) / 2});
  bases.push_back({(pts[c][0] + pts[d][0]) / 2, (pts[c][1] + pts[d][1]) / 2, (pts[c][2] + pts[d][2]) / 2});
  {
    Point g{0, 0, 0};
    for (std::uint32_t v : loop)
      for (int j = 0; j < 3; ++j) g[j] += pts[v][j] / double(loop.size());
    bases.push_back(g);
  }
  std::array<std::optional<Point>, 2> apex;
  for (int k = 0; k < 2; ++k) {
    if (count[k] == 0) continue;
    Point g;
    for (int j = 0; j < 3; ++j) g[j] = centre[k][j] / count[k];
    for (const Point& m : bases) {
      double t = 0.5;
      for (int trial = 0; trial < kApexTrials && !apex[k]; ++trial, t *= 0.5) {
        const Point s{m[0] + t * (g[0] - m[0]), m[1] + t * (g[1] - m[1]), m[2] + t * (g[2] - m[2])};
        bool ok = true;
        for (const Tri& f : faces[k])
          if (!(orient3d(pts[f[0]], pts[f[2]], pts[f[1]], s) > 0)) {
            ok = false;
            break;
          }
        for (std::size_t i = 0; i < cut.size() && ok; ++i)
          if (orient3d(pts[cut[i][0]], pts[cut[i][1]], pts[cut[i][2]], s) == 0) ok = false;
        if (ok) apex[k] = s;
      }
      if (apex[k]) break;
    }
    if (!apex[k]) return false;
  }

  const std::uint32_t p0 = std::uint32_t(pts.size());
  std::vector<Quad> cells;
  for (int k = 0; k < 2; ++k) {
    if (!apex[k]) continue;
    const std::uint32_t p = std::uint32_t(mesh.points.size());
    for (const Tri& f : faces[k]) cells.push_back({f[0], f[2], f[1], p});
    for (const Tri& f : cut) {
      const double o = orient3d(pts[f[0]], pts[f[1]], pts[f[2]], *apex[k]);
      cells.push_back(o > 0 ? Quad{f[0], f[1], f[2], p} : Quad{f[1], f[0], f[2], p});
    }
    mesh.points.push_back(*apex[k]);
    mesh.vertex_tet.push_back(NO_TET);
  }
  auto made = replace_region_with(mesh, *region, cells, "a split with interior points", open);
  if (!made.ok()) {
    mesh.points.resize(p0);
    mesh.vertex_tet.resize(p0);
    return false;
  }
  return true;
}

}  // namespace ror::mesher::tet
