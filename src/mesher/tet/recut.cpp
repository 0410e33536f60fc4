/*
 * Makes the segment ab an edge of a flat part of the hull by replacing the triangles it crosses. A
 * walk goes from a through coplanar hull faces to b, the outline of those faces is split at a and
 * b into two polygons, and each is triangulated anew. The cells behind the strip are then filled
 * again to match, over a region that grows until a replacement is accepted or the limit is
 * reached.
 */
#include "mesher/tet/recover.hpp"

#include <algorithm>
#include <cmath>

#include "atoms/predicates.hpp"
#include "mesher/tet/cavity_fill.hpp"
#include "mesher/tet/flips.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/recovery_kernels.hpp"
#include "mesher/tet/region.hpp"
#include "ops/mesh/generate/triangulation.hpp"

namespace ror::mesher::tet {

std::vector<FaceRef> hull_faces_at(TetMesh& mesh, std::uint32_t v) {
  std::vector<FaceRef> out;
  for (std::uint32_t t : mesh.tets_around_vertex(v))
    for (unsigned k = 0; k < 4; ++k)
      if (mesh.tets[t].nbrs[k] == NO_TET && mesh.tets[t].verts[k] != v) out.push_back({t, std::uint8_t(k)});
  std::sort(out.begin(), out.end(), [](const FaceRef& x, const FaceRef& y) {
    return x.tet != y.tet ? x.tet < y.tet : x.k < y.k;
  });
  return out;
}

namespace recut_impl {

bool coplanar_with(const TetMesh& mesh, const Tri& f, std::uint32_t v) {
  // The comparison is with exactly zero, without a tolerance, so a vertex slightly off the plane
  // does not count as coplanar.
  return predicates::orient3d(mesh.points[f[0]], mesh.points[f[1]], mesh.points[f[2]], mesh.points[v]) == 0;
}

bool contains(const Tri& f, std::uint32_t v) { return f[0] == v || f[1] == v || f[2] == v; }

}  // namespace recut_impl
using namespace recut_impl;

bool recut_flat_strip(TetMesh& mesh, std::uint32_t a, std::uint32_t b, const Protected& prot, std::size_t max_cells) {
  const std::span<const Point> pts = mesh.points;
  const auto at_a = hull_faces_at(mesh, a);
  std::optional<FaceRef> start;
  for (const FaceRef& f : at_a)
    if (coplanar_with(mesh, mesh.face(f.tet, f.k), b)) {
      start = f;
      break;
    }
  if (!start) return false;
  const Plane plane = Plane::of(pts, mesh.face(start->tet, start->k));
  std::vector<FaceRef> strip;
  for (const FaceRef& f : at_a) {
    const Tri t = mesh.face(f.tet, f.k);
    // The angle test is strict: a segment that leaves a along a face's edge finds no starting
    // face, and the re-cut returns false.
    if (coplanar_with(mesh, t, b) && wedge_holds(plane, pts, t, a, b)) {
      strip.push_back(f);
      break;
    }
  }
  if (strip.empty()) return false;
  auto rest = other_corners(mesh.face(strip[0].tet, strip[0].k), a);
  if (rest.size() != 2) return false;
  // The segment leaves the last strip face through the edge e0 e1, whose ends stay on opposite
  // sides of ab throughout the walk.
  std::uint32_t e0 = rest[0], e1 = rest[1];
  bool complete = false;
  for (int step = 0; step < 256 && !complete; ++step) {
    std::optional<FaceRef> next;
    for (const FaceRef& f : hull_faces_at(mesh, e0)) {
      if (f == strip.back() || std::find(strip.begin(), strip.end(), f) != strip.end()) continue;
      const Tri t = mesh.face(f.tet, f.k);
      if (!contains(t, e1) || !coplanar_with(mesh, t, b)) continue;
      next = f;
      break;
    }
    if (!next) return false;
    strip.push_back(*next);
    const Tri t = mesh.face(next->tet, next->k);
    std::uint32_t apex = NO_TET;
    for (std::uint32_t v : t)
      if (v != e0 && v != e1) {
        apex = v;
        break;
      }
    if (apex == NO_TET) return false;
    // b has to be recognised before the side test, since it lies on the line ab and its zero would
    // read as a vertex in the way.
    if (apex == b) {
      complete = true;
      break;
    }
    const double s = strip_side(plane, pts, a, b, apex);
    if (s == 0) return false;
    // The apex replaces the end on its own side. With e0 at +1, e1 at -1 and the apex at +2, the
    // second branch moves the old e1 into e0 and the apex into e1, so the signs are opposite
    // again.
    if (strip_side(plane, pts, a, b, e0) * s < 0) e1 = apex;
    else if (strip_side(plane, pts, a, b, e1) * s < 0) {
      e0 = e1;
      e1 = apex;
    }
    else return false;
  }
  if (!complete) return false;
  const auto faces = strip_faces(mesh, strip);
  for (const Tri& f : faces)
    if (prot.holds(f)) return false;

  // Outline: the edges used once, chained into one loop.
  FlatMap<Edge, int> count;
  // An edge inside the strip is counted by both its faces: two triangles use six edges, one shared
  // edge takes two of those, and an outline of four remains.
  for (const Tri& f : faces)
    for (int i = 0; i < 3; ++i) ++count[edge_key(f[i], f[(i + 1) % 3])];
  std::size_t outline_edges = 0;
  for (const auto& [e, c] : count) outline_edges += c == 1;
  FlatMap<std::uint32_t, std::uint32_t> next_of;
  std::optional<std::uint32_t> first;
  for (const Tri& f : faces)
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t p = f[i], q = f[(i + 1) % 3];
      if (count[edge_key(p, q)] != 1) continue;
      // A second outline edge leaving p cannot belong to one simple loop, for example where the
      // outline touches itself at a vertex.
      if (!next_of.emplace(p, q).second) return false;
      if (!first) first = p;
    }
  if (!first) return false;
  std::vector<std::uint32_t> loop{*first};
  for (std::uint32_t cur = *first;;) {
    auto it = next_of.find(cur);
    if (it == next_of.end()) return false;
    cur = it->second;
    if (cur == *first) break;
    loop.push_back(cur);
    if (loop.size() > outline_edges) return false;
  }
  if (loop.size() != outline_edges) return false;
  const auto ia = std::find(loop.begin(), loop.end(), a), ib = std::find(loop.begin(), loop.end(), b);
  if (ia == loop.end() || ib == loop.end()) return false;
  const std::size_t n = loop.size(), pa = std::size_t(ia - loop.begin()), pb = std::size_t(ib - loop.begin());
  std::vector<std::uint32_t> chain1, chain2;
  // Both chains include a and b, so ab closes each polygon: the loop a, p, b, q gives a, p, b and
  // then b, q, a.
  for (std::size_t i = pa;; i = (i + 1) % n) {
    chain1.push_back(loop[i]);
    if (i == pb) break;
  }
  for (std::size_t i = pb;; i = (i + 1) % n) {
    chain2.push_back(loop[i]);
    if (i == pa) break;
  }
  const Plane cut = Plane::of(pts, faces[0]);
  if (!mesh.live(strip[0].tet)) return false;
  const std::uint32_t apex = mesh.tets[strip[0].tet].verts[strip[0].k];
  std::vector<Tri> surface;
  for (const auto* chain : {&chain1, &chain2}) {
    if (chain->size() < 3) return false;
    const auto poly = strip_projection(cut, pts, *chain);
    double area = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const auto& p = poly[i];
      const auto& q = poly[(i + 1) % poly.size()];
      area += p[0] * q[1] - q[0] * p[1];
    }
    if (area * 0.5 == 0) return false;
    auto ears = ops::mesh::ear_clip_2d(poly);
    if (!ears.ok()) return false;
    for (const auto& e : *ears) {
      const std::uint32_t p = (*chain)[e[0]], q = (*chain)[e[1]], r = (*chain)[e[2]];
      // Each triangle is turned so that orient3d against the cell vertex opposite the first strip
      // face is negative, whichever way the ear came out.
      surface.push_back(predicates::orient3d(pts[p], pts[q], pts[r], pts[apex]) < 0 ? Tri{p, q, r} : Tri{p, r, q});
    }
  }
  std::vector<std::uint32_t> region = strip_cells(strip);
  std::sort(region.begin(), region.end());
  region.erase(std::unique(region.begin(), region.end()), region.end());
  std::vector<Tri> old_surface;
  for (const Tri& f : faces) old_surface.push_back(sorted(f));

  // Every further round must add cells and stay within max_cells, so the loop ends; the first
  // region is tried whatever its size.
  for (;;) {
    std::vector<Tri> boundary = boundary_filter(region_boundary(mesh, region), old_surface);
    boundary.insert(boundary.end(), surface.begin(), surface.end());
    FillConstraints c;
    c.required_facets = relevant(mesh, region, prot);
    FillOutcome d = delaunay_fill(pts, boundary, c);
    std::optional<std::vector<Quad>> cells;
    if (d.filled) cells = std::move(d.cells);
    else if (boundary.size() <= 12) cells = metered_fill(mesh, boundary, c, 3000);
    if (cells) {
      if (replace_region_with(mesh, region, *cells, "a surface re-cut", true).ok()) return true;
      d.missing.clear();
    }
    // The missing faces steer the growth only when neither fill gave cells; after a refused
    // replacement the region grows without them.
    const bool missing = !d.filled && !cells;
    auto grown = grow_after_fill(mesh, region, missing ? std::span<const Tri>(d.missing) : std::span<const Tri>{});
    if (grown.size() > max_cells || grown.size() <= region.size()) return false;
    region = std::move(grown);
  }
}

}  // namespace ror::mesher::tet
