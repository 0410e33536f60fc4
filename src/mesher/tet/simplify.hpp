// Vertex removal: takes one vertex out of the tetrahedral mesh and fills
// the hole so that given replacement facets appear. The mesher uses it to
// take back a point that subdivision put on an envelope edge once the mesh
// no longer needs it.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "mesher/tet/protected.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// True when v was removed (no live tetrahedron uses it and every
// replacement facet is a face), false when it stays (edges at v removed on
// the way stay removed), or an error of edge removal. Stars of more than
// 40 tetrahedra are thinned by edge removal before they are filled; at
// most 64 edges are removed.
Result<bool> remove_vertex(TetMesh& mesh, std::uint32_t v, std::span<const Tri> replacements, const Protected& prot);

}  // namespace ror::mesher::tet
