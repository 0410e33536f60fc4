// `grid_surface` and `grid_surface2`: quadrilateral meshes of the domains
// of a closed planar contour made of a structured grid core and a band
// between core and contour paved by the advancing front. They share the
// paver's whole path (parsing, per-domain driver, materialisation, final
// check, element conversion) and differ from `pave_surface` only in the
// core laid before the front starts. A failed or interrupted call leaves
// the contour's Coords unchanged.
#pragma once

#include <cstddef>
#include <optional>

#include "atoms/element_type.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/common/front_relax.hpp"

namespace ror::mesher::grid {

Result<Mesh> grid_surface_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                      std::size_t band, bool all_quad, FrontRelax relax, const Cancel& cancel);

Result<Mesh> grid_surface2_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                       std::size_t band, bool all_quad, FrontRelax relax, const Cancel& cancel);

}  // namespace ror::mesher::grid
