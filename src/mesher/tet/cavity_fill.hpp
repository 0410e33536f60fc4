// Filling a cavity, given only by its boundary triangles (each with the
// cavity on its negative side of orient3d), with tetrahedra on the
// cavity's own vertices: the Delaunay tetrahedralisation of those vertices
// when it conforms, or an advancing-front search with backtracking and a
// step budget. Both are pure: the caller puts the cells in the mesh.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

using EdgePair = std::array<std::uint32_t, 2>;

struct FillConstraints {
  std::vector<EdgePair> forbidden_edges;  // must not become edges
  std::vector<Tri> required_facets;       // must be faces of the new cells
  std::vector<EdgePair> required_edges;   // must be edges; no cell may straddle them
};

// `filled` with the cells, or not, with the boundary triangles the local
// Delaunay tetrahedralisation lacks (empty when it failed for another
// reason).
struct FillOutcome {
  bool filled = false;
  std::vector<Quad> cells;
  std::vector<Tri> missing;
};

// −Σ orient3d(p0, p1, p2, origin) / 6 over the boundary: positive for a
// closed boundary oriented as above.
double enclosed_volume(std::span<const Point> points, std::span<const Tri> boundary);

FillOutcome delaunay_fill(std::span<const Point> points, std::span<const Tri> boundary, const FillConstraints& c);

// The advancing fill: at most `budget` tentative placements; nothing when
// the boundary is not closed and positive, or no fill within the budget
// meets the constraints. The search keeps an explicit stack (its depth is
// the number of cells, possibly thousands) and always extends the open
// face with the smallest sorted triple, so its result does not depend on
// any hash order.
std::optional<std::vector<Quad>> fill(std::span<const Point> points, std::span<const Tri> boundary,
                                      const FillConstraints& c, std::size_t budget);

// fill() on the mesh's points within `budget` and within the mesh's search
// allowance, which it lowers by the placements it made, and within what is
// left of the mesh's work limit, to whose work done it adds its own.
std::optional<std::vector<Quad>> metered_fill(TetMesh& mesh, std::span<const Tri> boundary, const FillConstraints& c,
                                              std::size_t budget);

// The segment ab strictly crosses the inside of triangle pqr (touching its
// plane, edges or corners does not count).
bool pierces_triangle_between(std::span<const Point> points, std::uint32_t a, std::uint32_t b, const Tri& t);
// Segments ab and pq, known to lie in one plane, cross each other strictly.
bool crosses_in_plane(std::span<const Point> points, std::uint32_t a, std::uint32_t b, std::uint32_t p,
                      std::uint32_t q);

}  // namespace ror::mesher::tet
