// Paving: all-quadrilateral (or quad-dominant) meshes of the domains of a
// closed planar contour, by rows of quadrangles advancing inward from the
// contour until the front closes.
//
// The contour is never changed: its nodes keep their positions and no node
// is added on it. Each domain is paved into its own fabric; only when every
// domain is done are the new nodes appended to the contour's Coords, so a
// call that fails or is interrupted leaves the Coords as it was.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "atoms/element_type.hpp"
#include "core/cancel.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"
#include "mesher/paving/fabric.hpp"
#include "mesher/common/contour.hpp"
#include "mesher/common/front_relax.hpp"

namespace ror::mesher::paving {

struct PaveOptions {
  std::optional<double> size;  // target edge length; absent: mean contour edge per domain
  bool all_quad = false;       // refuse odd loops instead of producing a triangle
  FrontRelax relax = FrontRelax::Free;
};

// One domain into a fabric: seeding, the turn loop (one cancellation poll
// per turn), thin-pair removal, clean-up, smoothing and the final checks.
Result<Fabric> pave_inner(const ops::mesh::Domain& domain, const PaveOptions& opt, const Cancel& cancel,
                          std::string_view name);

// Refuses cells with a corner that does not turn strictly left, naming the
// count and the worst cell's centroid.
Status all_cells_are_the_right_way_round(std::span<const P2> points, std::span<const Quad> quads,
                                         std::span<const Tri> tris, std::string_view name);

// Appends the fabrics' new nodes to the contour's Coords (lifted into its
// space) and builds a QUA4 and, when there are triangles, a TRI3 sub-mesh.
Result<Mesh> materialize(const ops::mesh::Contour& contour, const std::vector<Fabric>& fabrics,
                         std::string_view name);

// The module function `pave_surface`: QUA4, QUA8 or QUA9.
Result<Mesh> pave_surface_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                      bool all_quad, FrontRelax relax, const Cancel& cancel);

}  // namespace ror::mesher::paving
