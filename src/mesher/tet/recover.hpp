// Boundary recovery: edits the Delaunay tetrahedralisation of the
// envelope's points until every envelope edge is a mesh edge and every
// envelope facet a mesh face, by 2-3 flips, edge removal, the re-cut of
// flat hull strips and the re-filling of small cavities, in a fixed order.
// What cannot be recovered within the limits comes back as stuck items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/tet/envelope.hpp"
#include "mesher/tet/protected.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

struct RecoveryLimits {
  // Cells a re-filled cavity may reach (0: no cavity re-fill; also the
  // region bound of edge removal and of the re-cut).
  std::uint32_t max_cavity = 16;
  // Attempts per missing edge or facet within one pass.
  std::uint32_t tries = 512;
  // Passes over all edges and facets.
  std::uint32_t passes = 8;
  // Work one missing edge or facet may cost in a pass (0: only the whole
  // recovery's allowance bounds it); one that costs more ends the
  // recovery with what is still missing.
  std::size_t piece_work = 0;

  static RecoveryLimits normal() { return {16, 512, 8}; }
  // With surface nodes allowed the mesher subdivides instead of searching.
  static RecoveryLimits with_surface_nodes() { return {0, 24, 2}; }
};

// Recovers the facets in the mesh (edited in place, always a valid
// tetrahedralisation between changes); returns the stuck list (missing
// edges ascending, then missing facets whose edges all exist, in facet
// order), empty when everything is recovered, or the probe's error or an
// internal error.
Result<std::vector<Stuck>> recover(TetMesh& mesh, std::span<const Tri> facets, const RecoveryLimits& limits,
                                   const Cancel& cancel);

// The cells along the segment ab, ascending.
std::vector<std::uint32_t> corridor(TetMesh& mesh, std::uint32_t a, std::uint32_t b);

// Tries to make the mesh edge (a, b) disappear (never one of a recovered
// envelope facet): true when the mesh changed.
Result<bool> retire_edge(TetMesh& mesh, std::uint32_t a, std::uint32_t b, const Protected& prot,
                         std::size_t max_cells);

// Re-cuts the coplanar hull faces that the segment ab crosses so that ab
// becomes a hull edge; true when done, false (mesh unchanged) otherwise.
bool recut_flat_strip(TetMesh& mesh, std::uint32_t a, std::uint32_t b, const Protected& prot, std::size_t max_cells);

// The hull faces of the cells around v that contain v, sorted by (cell, face).
std::vector<FaceRef> hull_faces_at(TetMesh& mesh, std::uint32_t v);

}  // namespace ror::mesher::tet
