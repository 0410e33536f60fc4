/*
 * Stateless helpers for boundary recovery and its flat-strip re-cut. One group turns facets into a
 * sorted edge list, picks out the edges the mesh lacks and words a stuck item as text. The other
 * drops one coordinate of a flat strip, so that questions about sides and angles become signs of
 * orient2d. The strip mappings keep the order of their input, which lets callers pair results by
 * index.
 */
#include "mesher/tet/recovery_kernels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "atoms/predicates.hpp"
#include "mesher/tet/keys.hpp"

namespace ror::mesher::tet {

EdgeList envelope_edges(std::span<const Tri> facets) {
  EdgeList edges;
  edges.reserve(3 * facets.size());
  for (const Tri& f : facets) {
    edges.push_back(edge_key(f[0], f[1]));
    edges.push_back(edge_key(f[1], f[2]));
    edges.push_back(edge_key(f[0], f[2]));
  }
  // An edge shared by two facets is pushed twice; sorting brings the copies together for unique,
  // so facets (0,1,2) and (2,1,3) give six keys and five edges.
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

std::vector<Stuck> unrecovered_edges(const EdgeList& edges, TetMesh& mesh) {
  std::vector<Stuck> out;
  for (const auto& e : edges)
    if (!mesh.has_edge(e[0], e[1])) out.push_back(StuckEdge{e[0], e[1]});
  return out;
}

std::vector<std::uint32_t> cells_meeting(TetMesh& mesh, std::span<const std::uint32_t> verts) {
  std::vector<std::uint32_t> out;
  FlatSet<std::uint32_t> seen;
  for (std::uint32_t v : verts)
    for (std::uint32_t t : mesh.tets_around_vertex(v))
      if (seen.insert(t).second) out.push_back(t);
  return out;
}

std::pair<std::string, std::string> describe(const Stuck& s, std::span<const Point> points) {
  std::vector<std::uint32_t> nodes;
  std::string kind;
  if (const auto* e = std::get_if<StuckEdge>(&s)) {
    kind = "edge";
    nodes = {e->a, e->b};
  } else {
    const auto& f = std::get<StuckFacet>(s);
    kind = "facet";
    nodes = {f.a, f.b, f.c};
  }
  std::string text;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i) text += " – ";
    const Point& p = points[nodes[i]];
    text += fmt::format("({:.6f}, {:.6f}, {:.6f})", p[0], p[1], p[2]);
  }
  return {kind, text};
}

Plane Plane::of(std::span<const Point> points, const Tri& t) {
  const Point &a = points[t[0]], &b = points[t[1]], &c = points[t[2]];
  const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
  const double nx = std::fabs(uy * vz - uz * vy), ny = std::fabs(uz * vx - ux * vz), nz = std::fabs(ux * vy - uy * vx);
  // Strict and loose comparisons settle ties: magnitudes (1, 1, 0) fail the first test and drop y,
  // while three equal components, or a flat triangle's zeros, fall through to dropping z.
  if (nx > ny && nx > nz) return {1, 2};
  if (ny >= nx && ny > nz) return {2, 0};
  return {0, 1};
}

std::vector<std::uint32_t> other_corners(const Tri& face, std::uint32_t v) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t x : face)
    if (x != v) out.push_back(x);
  return out;
}

bool wedge_holds(const Plane& plane, std::span<const Point> points, const Tri& face, std::uint32_t corner,
                 std::uint32_t x) {
  const auto rest = other_corners(face, corner);
  if (rest.size() != 2) return false;
  const Point2 B = plane.project(points[corner]), A = plane.project(points[x]), C = plane.project(points[rest[0]]),
               D = plane.project(points[rest[1]]);
  using predicates::orient2d;
  // x must share D's side of BC and C's side of BD; multiplying the signs makes the face's winding
  // irrelevant. With B (0,0), C (1,0), D (0,1), the point (2,2) passes although it lies beyond CD,
  // and (2,0) on the ray BC gives zero and fails.
  return orient2d(B, C, A) * orient2d(B, C, D) > 0 && orient2d(B, D, A) * orient2d(B, D, C) > 0;
}

double strip_side(const Plane& plane, std::span<const Point> points, std::uint32_t u, std::uint32_t w,
                  std::uint32_t x) {
  return predicates::orient2d(plane.project(points[u]), plane.project(points[w]), plane.project(points[x]));
}

std::vector<Tri> strip_faces(const TetMesh& mesh, std::span<const FaceRef> strip) {
  std::vector<Tri> out;
  for (const FaceRef& f : strip) out.push_back(mesh.face(f.tet, f.k));
  return out;
}

std::vector<std::uint32_t> strip_cells(std::span<const FaceRef> strip) {
  std::vector<std::uint32_t> out;
  // A cell owning two strip faces appears twice here; the re-cut removes the repeat.
  for (const FaceRef& f : strip) out.push_back(f.tet);
  return out;
}

std::vector<Tri> boundary_filter(std::span<const Tri> faces, std::span<const Tri> drop) {
  FlatSet<Tri> gone(drop.begin(), drop.end());
  std::vector<Tri> out;
  // Only the lookup key is sorted, so the faces kept retain their winding.
  for (const Tri& f : faces)
    if (!gone.contains(sorted(f))) out.push_back(f);
  return out;
}

std::vector<Point2> strip_projection(const Plane& plane, std::span<const Point> points,
                                     std::span<const std::uint32_t> verts) {
  std::vector<Point2> out;
  out.reserve(verts.size());
  for (std::uint32_t v : verts) out.push_back(plane.project(points[v]));
  return out;
}

}  // namespace ror::mesher::tet
