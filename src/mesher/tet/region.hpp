// Region boundary and replacement: every topological change of the
// tetrahedral mesh takes a region of tetrahedra out and puts a list of new
// tetrahedra in its place, through `replace_region_with`.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// The faces of the region's tetrahedra (list order, then k = 0..3) whose
// neighbour is NO_TET or not in the region, each in FACES order of its own
// tetrahedron (the region on its negative side).
std::vector<Tri> region_boundary(const TetMesh& mesh, std::span<const std::uint32_t> region);

// Replaces the region (distinct live slots) by the new tetrahedra, or
// refuses before changing anything:
// - "triangulate_volume: replacing {label} would create an inverted or flat
//   tetrahedron (internal error)" when a new tetrahedron has orientation ≤ 0;
// - "triangulate_volume: replacing {label} would leave {u} unmatched face(s)
//   — the new cells do not tile the same region (internal error)" when the
//   new tetrahedra's outer faces are not the region's boundary faces. With
//   `hull_change`, hull faces of the region may be replaced by other hull
//   faces when the enclosed volume is unchanged (relative 1e-9).
// On success the region's slots are freed, the new tetrahedra allocated
// (reusing the freed slots last-freed first) and linked to each other and
// to the tetrahedra around the region, and the vertex cache of the
// region's vertices repaired; returns the new numbers in list order.
Result<std::vector<std::uint32_t>> replace_region_with(TetMesh& mesh, std::span<const std::uint32_t> region,
                                                       std::span<const Quad> fresh, std::string_view label,
                                                       bool hull_change);

}  // namespace ror::mesher::tet
