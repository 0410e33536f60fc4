// What the planar meshers share at their end: the refusal of cells turned
// the wrong way, and the materialisation of the domains' results on the
// contour's Coords.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "containers/mesh/mesh.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/common/contour.hpp"

namespace ror::mesher {

// Refuses cells with a corner that does not turn strictly left (exact
// orient2d; a corner whose value is not a number leaves a cell's minimum
// unchanged), naming the count and the centroid of the worst cell, the
// first of equal ones in checking order. The lists are checked in the
// order given: triangles, quadrangles, then more triangles.
Status reject_cells_turned_the_wrong_way(std::span<const std::array<double, 2>> points,
                                         std::span<const std::array<std::uint32_t, 3>> tris,
                                         std::span<const std::array<std::uint32_t, 4>> quads,
                                         std::span<const std::array<std::uint32_t, 3>> more_tris,
                                         std::string_view name, const Cancel& cancel);

// One domain's result in local numbering: point i < ids.size() is contour
// node ids[i]; the points from there on are new.
struct PlanarDomain {
  std::span<const NodeId> ids;
  std::span<const std::array<double, 2>> points;
  std::span<const std::array<std::uint32_t, 4>> quads;
  std::span<const std::array<std::uint32_t, 3>> tris;
};

// Appends the new points of every domain, in domain order, lifted into the
// contour's space, to its Coords in one call, and builds a QUA4 sub-mesh
// (when there are quadrangles) followed by a TRI3 sub-mesh (when there are
// triangles). On a contour in a plane in space every corner of every cell
// is first judged on its positions in space (exact orient3d against the
// plane's normal) and a cell turned back there is refused. The new nodes'
// creation references are released on every path, so a failure leaves
// nothing referenced. No cell at all: "{name}: produced no cell".
// With a size asked for, a domain whose cells did not come down to it (see
// size_warning) is told on the standard error once the mesh is built.
Result<Mesh> materialize_planar(const ops::mesh::Contour& contour, std::span<const PlanarDomain> domains,
                                std::string_view name, const Cancel& cancel,
                                std::optional<double> size = std::nullopt);

// The mean size cells reach over a domain of `area`: the edge of a square
// of their mean area, a triangle counting as half a quadrangle (two
// triangles pair into a quadrangle on the same nodes), so that the
// triangles of a domain and the quadrangles paired from them reach the
// same size; infinity with no cell. Every planar mesher judges by it
// whether its cells came down to a size.
double reached_size(double area, std::size_t quads, std::size_t tris);

// Cells of a planar mesh whose mean size (see reached_size) is over kStoppedShort
// times the size asked have not come down to it: a contour whose segments
// are much longer than the size leaves the meshers no room for interior
// nodes next to them (its nodes stay as given and none is added on it),
// or the mesher laid none where there was room. The warning
// names the domain with the largest such ratio, its cell count, the mean
// size they reach against the size asked, the count the domain's area holds
// at that size and the longest contour segment of the domain; an empty text
// when every domain reached the size.
inline constexpr double kStoppedShort = 2.0;
std::string size_warning(const ops::mesh::Contour& contour, std::span<const PlanarDomain> domains, double size,
                         std::string_view name);

}  // namespace ror::mesher
