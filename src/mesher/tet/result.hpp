// The last stage of the volume mesher: the final check of the finished
// mesh against itself and the envelope, the warning about nodes added on
// the envelope, and the assembly of the result mesh on the envelope's
// Coords. Also the small texts and selections the driver's messages use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"
#include "mesher/tet/envelope.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// An edge that ends at a point the mesher added (not an envelope point)
// and is shorter than this fraction of its cell's longest edge makes the
// mesh invalid.
inline constexpr double kShortEdge = 1e-3;

// The live inside tetrahedra in ascending slot order, after checking the
// mesh's structure, that there is at least one, that their volume is the
// envelope's (relative 1e-9) and that the faces used by one cell are
// exactly the envelope facets, and that no edge to an added point is
// shorter than kShortEdge of its cell's longest edge. Every failure but
// "produced no cell" is an internal error.
Result<std::vector<Quad>> validate(const TetMesh& mesh, const Envelope& env, const std::vector<bool>& inside);

// The added envelope points (input_nodes ≤ v < envelope_points) the cells
// use, ascending without repeats; prints the warning on standard error
// when there is any.
std::vector<std::uint32_t> warn_if_subdivided(std::uint32_t envelope_points, std::uint32_t input_nodes,
                                              std::span<const Quad> cells);

// The result Mesh on the envelope's Coords: input points keep their node
// ids, every other point the cells use becomes a new node, numbered in
// order of first use; a POI1 sub-mesh names the added envelope points.
// The new nodes are released again on every failure.
Result<Mesh> materialize(const Mesh& envelope, std::span<const NodeId> nodes, std::span<const Point> points,
                         std::span<const Quad> cells, std::span<const std::uint32_t> added);

// "x, y, z" of the centroid, each with six decimals.
std::string centroid_text(std::span<const Point> points, const Quad& t);

// The envelope facets among the faces of the cells (in face order 0..3,
// each as the first envelope facet on those nodes), sorted by their corner
// triples and without repeats.
std::vector<Stuck> facets_of(std::span<const Quad> cells, std::span<const Tri> facets);

// The mean edge length of the facets (0 without facets).
double mean_facet_edge(const Envelope& env);

// Scientific notation with `digits` decimals and an exponent without plus
// sign or leading zeros ("-1.000000e0", "2.5e-3").
std::string scientific(double v, int digits);
// scientific(v, digits), with more decimals where fewer would read as the
// bound or on its other side ("9.999e-1" rather than "1.00e0" for a value
// just below 1), so that a message comparing v with the bound shows on
// which side it is.
std::string scientific_beside(double v, double bound, int digits);

}  // namespace ror::mesher::tet
