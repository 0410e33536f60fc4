// Dihedral-angle improvement of the inside tetrahedra after refinement:
// sweeps of 2-3 flips across faces of poor tetrahedra, moves of interior
// points towards the centre of their neighbourhood, and removal of edges of
// very poor tetrahedra; then a search for a better place for each interior
// point of the slivers the sweeps left, and the sweeps again. Every change
// strictly raises the worst dihedral angle of what it touches; envelope
// points never move, envelope facets are never flipped away and protected
// edges are never removed.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/tet/classify.hpp"
#include "mesher/tet/protected.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// Poor tetrahedra get flips and point moves below this angle (degrees),
// edge removal below the second.
inline constexpr double kFlipBelow = 25.0;
inline constexpr double kRemoveEdgeBelow = 12.0;
inline constexpr int kMaxSweeps = 8;

// Removal of the interior edge (a, b) whose closed fan is `fan` (in ring
// order, as edge_fan gives it): the cells joining a and b to the triangles
// of the ring triangulation whose worst cell has the largest smallest
// dihedral angle, when that angle exceeds `threshold`; nothing otherwise
// (also for more than 12 cells or a fan that does not form one ring).
std::optional<std::vector<Quad>> ring_removal(const TetMesh& mesh, std::uint32_t a, std::uint32_t b,
                                              std::span<const std::uint32_t> fan, double threshold);

// Point i may move exactly when i ≥ the number of envelope points.
std::vector<bool> movable_flags(std::size_t point_count, std::size_t envelope_points);

// Runs up to eight sweeps, and up to eight more each time a search moved
// a point (at most six searches); a tetrahedron made by a flip or an edge
// removal counts as inside when its slot was flagged inside before (slots
// beyond the flags count as outside; the caller classifies again
// afterwards).
// Returns the smallest dihedral angle of the live inside tetrahedra after
// the last sweep (+∞ when there is none).
Result<double> smooth(TetMesh& mesh, const std::vector<bool>& inside, const std::vector<bool>& movable,
                      const Walls& walls, const Protected& prot, const Cancel& cancel);

}  // namespace ror::mesher::tet
