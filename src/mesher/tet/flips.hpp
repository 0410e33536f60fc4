// Local re-meshing operations shared by boundary recovery and the quality
// stages: the 2-3 flip of one face, the removal of one edge by re-filling
// the cells around it, and the envelope facets such a re-fill must keep.
// None of them touches an envelope facet present in the mesh.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "mesher/tet/edge_fan.hpp"
#include "mesher/tet/protected.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// Replaces cell c and its neighbour across face k by the three cells around
// the segment joining their apexes: the new cells, nothing when the flip
// does not apply (hull face, dead neighbour, the segment not crossing the
// face's inside), or the error of the replacement.
Result<std::optional<std::vector<std::uint32_t>>> flip23(TetMesh& mesh, std::uint32_t c, unsigned k);

// The envelope facets whose three nodes are vertices of the given live
// cells and which are faces of the mesh; sorted, without repeats.
std::vector<Tri> relevant(TetMesh& mesh, std::span<const std::uint32_t> cells, const Protected& prot);

// Removes edge (a, b) by re-filling its fan (growing up to `max_cells`
// cells) without the edge; on the hull only where the hull is flat there.
// With a threshold, the new cells' smallest dihedral angle must exceed it.
// The new cells, or nothing; refused re-fills are not errors.
std::optional<std::vector<std::uint32_t>> remove_edge_if(TetMesh& mesh, std::uint32_t a, std::uint32_t b,
                                                         const Protected& prot, std::size_t max_cells,
                                                         std::optional<double> threshold);

// The same with the edge's fan already walked (edge_fan or edge_fan_from
// of the unchanged mesh).
std::optional<std::vector<std::uint32_t>> remove_fan_if(TetMesh& mesh, const EdgeFan& fan, std::uint32_t a,
                                                        std::uint32_t b, const Protected& prot, std::size_t max_cells,
                                                        std::optional<double> threshold);

// The region plus every existing face neighbour of its cells, ascending,
// without repeats.
std::vector<std::uint32_t> grow_region(const TetMesh& mesh, std::span<const std::uint32_t> region);

// The region after a failed re-fill: with the current owners of the faces
// the Delaunay fill found missing added (in order) when any of them is new,
// otherwise grow_region; ascending.
std::vector<std::uint32_t> grow_after_fill(TetMesh& mesh, std::span<const std::uint32_t> region,
                                           std::span<const Tri> missing);

}  // namespace ror::mesher::tet
