// Delaunay tetrahedralisation by Bowyer-Watson insertion: `delaunay` builds
// a mesh of a point list inside a temporary enclosing (bootstrap)
// tetrahedron, which it removes before returning; `insert_within` inserts
// one more point inside a flagged region, never crossing wall faces.
//
// Points on a circumsphere (insphere exactly 0) stay out of the cavity, so
// among cospherical points the insertion order alone decides the result:
// the same input gives the same mesh on every run and machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// The insertion key of point i: (level, Morton code, i) packed so that
// comparing the packed values compares the triples left to right. level =
// 255 − (trailing zero bits of SplitMix64(i) | 2^20), from 235 to 255 (a
// biased randomised order: about half the points at 255); the Morton code
// interleaves the 21 low bits of the coordinates quantised over the box
// (x in bits 0, 3, …, y in 1, 4, …, z in 2, 5, …).
struct SpatialKey {
  std::uint8_t level;
  std::uint64_t morton;
  std::uint32_t index;
};
// The box is (min x, min y, min z, max x, max y, max z).
SpatialKey spatial_key(std::uint32_t i, const Point& p, const std::array<double, 6>& box);
// The input indices in ascending key order.
std::vector<std::uint32_t> spatial_order(std::span<const Point> points);

// The Delaunay tetrahedralisation of the convex hull of the points; input
// point i is vertex i. Fails with "triangulate_volume: a tetrahedralization
// needs at least 4 points, got {}", the probe's error (polled before each
// point), the walk's errors, or a refused replacement (two points at the
// same place give the inverted-or-flat error naming "the Bowyer-Watson
// cavity"). Points all in one plane give a mesh without live tetrahedra.
Result<TetMesh> delaunay(std::span<const Point> points, const Cancel& cancel);

// The faces, in FACES order, of the cavity members (list order, then
// k = 0..3) whose neighbour is NO_TET or not stamped with the current
// stamp; oriented out of the cavity.
std::vector<Tri> cavity_boundary(const TetMesh& mesh, std::span<const std::uint32_t> cavity);

// Whether a face (any vertex order) is a wall that neither the walk nor
// the cavity of `insert_within` may cross, and the caller's test of a wall
// face met by the cavity (false abandons the insertion). The wall query is
// the caller's own index, built once for many insertions.
using IsWall = FunctionRef<bool(const Tri&)>;
using WallTest = FunctionRef<bool(const Point&, const Point&, const Point&)>;
// A last say over an insertion once its cavity is known: the cavity's
// tetrahedra and the ones that would replace them (q is already the last
// point of the mesh); false abandons the insertion.
using StarTest = FunctionRef<bool(std::span<const std::uint32_t>, std::span<const Quad>)>;

// Inserts q inside the tetrahedra flagged in `region`; the new
// tetrahedra's numbers (q is then the last point), nothing when q cannot
// be inserted (the tetrahedra unchanged, q not appended), or the error of
// the replacement ("a refinement insertion"). q is not inserted either
// when it would come closer than `min_gap` to a corner of its cavity: a
// mesh that is no longer Delaunay (after boundary recovery) can have a
// vertex at or next to a circumcentre, and the cells joining the two would
// be needles of a vanishing edge. With a `star_test`, q is not inserted
// either when the test turns down the replacement. With `work`, the cells
// the walk crossed and the cells the cavity took in are added to it,
// whatever the outcome (a caller that tries many points can bound what
// its refused tries cost).
Result<std::optional<std::vector<std::uint32_t>>> insert_within(TetMesh& mesh, const Point& q,
                                                               const std::vector<bool>& region,
                                                               IsWall is_wall, WallTest wall_test,
                                                               double min_gap = 0.0,
                                                               const StarTest* star_test = nullptr,
                                                               std::size_t* work = nullptr);

}  // namespace ror::mesher::tet
