// One-dimensional generators: straight lines and circular arcs between
// existing nodes, and closed circles of new nodes around a centre node.
#pragma once

#include <cstdint>
#include <span>

#include "atoms/element_type.hpp"
#include "containers/mesh/mesh.hpp"
#include "containers/coords.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// n_elems cells from a to b: the n − 1 interior nodes are new, evenly
// spaced on the segment. SEG2 or SEG3 (the SEG2 line through
// to_quadratic, so middle nodes sit at the chord midpoints). In a 1-D
// registry every cell runs towards +x (new_cells.hpp), and ends at one
// point are refused.
Result<Mesh> line(const Node& a, const Node& b, std::uint64_t n_elems, ElementType type);

// The shorter circular arc from a to b around center (2-D or 3-D), n_elems
// cells; a and b must be equidistant from the centre and not on one line
// with it.
Result<Mesh> arc(const Node& a, const Node& center, const Node& b, std::uint64_t n_elems, ElementType type);

// A closed ring of n_elems ≥ 3 new nodes at `radius` from the centre, in
// the plane of `normal` (3 components), turning counter-clockwise about
// it. A 2-D centre needs a normal along ±z.
Result<Mesh> circle(const Node& center, std::span<const double> normal, double radius, std::uint64_t n_elems,
                    ElementType type);

}  // namespace ror::ops::mesh
