// Small kernels of boundary recovery and of its flat-strip re-cut: the
// envelope's edge list and the edges still missing, the cells around a
// facet's corners, the text naming a stuck item, and the projection plane,
// side tests and strip mappings of the re-cut.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mesher/tet/envelope.hpp"
#include "mesher/tet/self_intersection.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

using EdgeList = std::vector<std::array<std::uint32_t, 2>>;

// Every facet edge once as (smaller, larger), sorted ascending.
EdgeList envelope_edges(std::span<const Tri> facets);
// The edges of the list that are not edges of the mesh, as stuck edges.
std::vector<Stuck> unrecovered_edges(const EdgeList& edges, TetMesh& mesh);
// The distinct cells around the vertices, vertex by vertex in star order.
std::vector<std::uint32_t> cells_meeting(TetMesh& mesh, std::span<const std::uint32_t> verts);
// ("edge" or "facet", "(x, y, z) – (x, y, z)[ – (x, y, z)]").
std::pair<std::string, std::string> describe(const Stuck& s, std::span<const Point> points);

// The projection of a flat strip: the two axes kept after dropping the
// dominant axis of a triangle's normal, in cyclic order after it.
struct Plane {
  int i = 0, j = 1;
  static Plane of(std::span<const Point> points, const Tri& t);
  Point2 project(const Point& p) const { return {p[i], p[j]}; }
  bool operator==(const Plane&) const = default;
};

// The face's vertices other than v, in face order.
std::vector<std::uint32_t> other_corners(const Tri& face, std::uint32_t v);
// True when, projected, x lies strictly inside the face's angle at corner.
bool wedge_holds(const Plane& plane, std::span<const Point> points, const Tri& face, std::uint32_t corner,
                 std::uint32_t x);
// orient2d of the projections of u, w, x: > 0 when x is left of u → w.
double strip_side(const Plane& plane, std::span<const Point> points, std::uint32_t u, std::uint32_t w,
                  std::uint32_t x);
std::vector<Tri> strip_faces(const TetMesh& mesh, std::span<const FaceRef> strip);
std::vector<std::uint32_t> strip_cells(std::span<const FaceRef> strip);
// The faces whose sorted triple is not among `drop` (sorted triples).
std::vector<Tri> boundary_filter(std::span<const Tri> faces, std::span<const Tri> drop);
std::vector<Point2> strip_projection(const Plane& plane, std::span<const Point> points,
                                     std::span<const std::uint32_t> verts);

}  // namespace ror::mesher::tet
