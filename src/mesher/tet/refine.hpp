// Circumcentre refinement: Delaunay insertion of the circumcentres of the
// inside tetrahedra that are too large for the target size or too
// elongated, inside the envelope only and never through an envelope facet.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/tet/classify.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// Refinement bounds: circumradius over shortest edge, and the circumradius
// of a regular tetrahedron of edge 1 (times the target size).
inline constexpr double kRadiusEdgeBound = 2.05;
inline constexpr double kRegularCircumradius = 0.6123724356957945;
// The smallest dihedral angle (degrees) the cells made by a point standing
// in for a circumcentre must keep.
inline constexpr double kKeptAngle = 10.0;

// The centre of the sphere through the four corners (Cramer's rule on
// 2 (p_k − p_0) · x = |p_k|² − |p_0|²), or nothing when the determinant or
// a coordinate is not finite or the determinant is 0.
std::optional<Point> circumcentre(std::span<const Point> points, const Quad& t);
// The edge of the regular tetrahedron of the cell's volume.
double volume_edge(std::span<const Point> points, const Quad& t);
// The shortest of the six edges (+∞ before the first; NaN passed over).
double shortest_edge(std::span<const Point> points, const Quad& t);

// What refinement did: its insertions, and whether it stopped because its
// allowance was spent while bad tetrahedra were still queued.
struct Refined {
  std::size_t inserted = 0;
  bool stopped_short = false;
  // Whether it stopped because the tries it refused had cost their whole
  // allowance (see kRefusedWorkPerCell in refine.cpp).
  bool out_of_work = false;
  // Inside cells left with the volume of a regular tetrahedron more than
  // kFarLarger times the size in edge, either between envelope nodes only
  // or larger than the mean edge of every envelope facet at their corners,
  // when refinement ended (no point could divide them), and the largest
  // such edge.
  std::size_t far_larger = 0;
  double largest = 0;
};

// Cells larger than this many times the size are divided by other points
// when their circumcentre cannot go in, and said in a warning when none
// can; smaller ones next to coarse facets are graded from the facets.
inline constexpr double kFarLarger = 3.0;

// Inserts circumcentres of bad inside tetrahedra (radius-edge ratio above
// 2.05, or circumradius above that of a regular tetrahedron of edge
// `size` when `size` > 0) until none is left that can be refined or the
// allowance (12 insertions per live tetrahedron at the start, at least 12,
// or `allowance` when that is larger) is spent, and counts the inside
// cells left more than kFarLarger times too large. The inside flags grow with
// the mesh and flag the new tetrahedra. A circumcentre is not inserted
// inside the sphere of an envelope facet (centred at the facet's
// circumcentre, through its corners) at a corner of its cavity: the cells
// it would make there are spikes and flat cells no later step can mend.
//
// An elongated tetrahedron whose circumcentre cannot be inserted (outside
// the volume, beyond or crowding an envelope facet, crowding a corner)
// gets a point nearer to it instead, on the way from its shortest edge or
// its centroid to the circumcentre, outside those spheres shrunk by half,
// when the cells that point makes keep a smallest dihedral angle of at
// least kKeptAngle and a largest radius-edge ratio below that of the cells
// they replace. A cell more than kFarLarger times too large whose
// circumcentre cannot go in is divided by another point (see refine.cpp).
// When the inside cells still number fewer than half the regular
// tetrahedra of edge `size` the volume holds (a coarse envelope whose
// facets' spheres cover the inside), lattice points graded from the coarse
// facets are seeded where their cells at envelope nodes stay fair, and
// refinement runs again; should the inside still be under-filled, a
// lattice at the size follows (see refine.cpp).
Result<Refined> refine(TetMesh& mesh, std::vector<bool>& inside, const Walls& walls, const Cancel& cancel,
                       double size, std::size_t allowance = 0);

// Re-refinement after improvement: the elongated inside tetrahedra (those
// improvement made or left) get their circumcentre, or the points nearer
// to them as above, when the cells made keep a largest radius-edge ratio
// below that of the cells they replace and a smallest dihedral angle of at
// least the lower of theirs and max(kKeptAngle, the mesh's smallest), so
// the mesh's smallest dihedral angle never falls. At most eight
// insertions per elongated tetrahedron at the start. Then an interior
// point at an end of the shortest edge of a cell with a radius-edge ratio
// over 3 is taken out where the cells that fill its place are better by
// the same tests (see refine.cpp); taken-out points stay in
// `mesh.points`, used by no cell.
Result<Refined> polish(TetMesh& mesh, std::vector<bool>& inside, const Walls& walls, const Cancel& cancel);

}  // namespace ror::mesher::tet
