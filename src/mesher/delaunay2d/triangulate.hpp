// The surface Delaunay mesher: TRI3 (or quad-dominant QUA4) meshes of the
// domains of a closed planar contour by constrained Delaunay triangulation
// with circumcentre refinement, angle-improving flips and smoothing.
//
// The contour's nodes are reused and never moved, and no node is added on
// a contour edge. Each domain is meshed on its own; only when every domain
// is done are the new nodes appended to the contour's Coords (in one call),
// so a call that fails or is interrupted leaves the Coords as it was.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/common/contour.hpp"

namespace ror::mesher::delaunay2d {

// What one domain gives: local point i < n is contour node ids[i]; points
// n onward were added by refinement (positions after smoothing), numbered
// along a Z-order curve over the domain rather than in insertion order.
struct DomainResult {
  std::vector<NodeId> ids;
  std::vector<std::array<double, 2>> points;
  std::vector<std::array<std::uint32_t, 3>> tris;      // TRI3 output
  std::vector<std::array<std::uint32_t, 4>> quads;     // QUA4 output
  std::vector<std::array<std::uint32_t, 3>> leftover;  // QUA4 output: unpaired triangles
  std::uint32_t n = 0;
};

// `bound_fans`: sharp corners beside a finely divided side may get the
// fan of their corner bound (see refine); a paver's re-fill of a patch of
// its cells, whose loop is no contour, goes without. `fans` false: no fan
// of long contour edges either (a triangulation to be paired wholly into
// quadrangles).
Result<DomainResult> mesh_domain(const ops::mesh::Domain& domain, ElementType type, std::optional<double> size,
                                 const Cancel& cancel, bool bound_fans = true, bool fans = true);

// The module function `triangulate_surface`: TRI3 or QUA4.
Result<Mesh> triangulate_surface_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                             const Cancel& cancel);

}  // namespace ror::mesher::delaunay2d
