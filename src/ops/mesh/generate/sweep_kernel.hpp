// Layered generators: sweeps between two curves or two surfaces,
// extrusion along a vector and revolution about a point or an axis.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "atoms/element_type.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// QUA4 cells in n_layers layers between two one-part SEG2 lines of equal
// cell count on one registry, pairing their chain nodes position by
// position; interior layers are new nodes on the straight segments. When
// both lines are closed rings, the last column is the first one (no seam).
// In 2-D the cells are oriented (new_cells.hpp) and a cell of zero or
// folded area is refused, naming its segments and layer.
Result<Mesh> qua4_between(const Mesh& mesh_a, const Mesh& mesh_b, std::uint64_t n_layers);

// qua4_between finished into `type` (QUA4, TRI3, QUA8, QUA9, TRI6), the
// type being checked before anything else.
Result<Mesh> sweep(const Mesh& mesh_a, const Mesh& mesh_b, std::uint64_t n_layers, ElementType type);

// PENTA6 (from TRI3) or HEX8 (from QUA4) cells in n_layers layers between
// two one-part surface meshes with the same cells; the k-th connectivity
// entries of the two meshes are paired, and the pairing must be one to one.
// The cells are oriented (new_cells.hpp) and a cell of zero or folded
// volume is refused, naming its source cell and layer.
Result<Mesh> solid_between(const Mesh& mesh_a, const Mesh& mesh_b, std::uint64_t n_layers);

// Every cell of the mesh swept along `direction` (the total displacement,
// finite and non-zero) in n_layers layers: SEG2 → QUA4, TRI3 → PENTA6,
// QUA4 → HEX8; one output sub-mesh per source sub-mesh. The cells pass the
// orientation step of new_cells.hpp: one swept against its source's normal
// (in 2-D, its left side) is re-ordered, so every output volume or 2-D
// cell has a positive Jacobian, and a direction within a source cell's
// plane (cells of zero or folded volume) is refused, naming the direction
// and the cell, before any node is added. The same holds for revolve,
// whose refusal names the turn.
Result<Mesh> extrude(const Mesh& mesh, std::span<const double> direction, std::uint64_t n_layers);

// The same about the point `center` (2-D; `axis` ignored) or the line
// through `center` along `axis` (3-D, required), over `angle` radians
// (|angle| ≤ 2π; a full turn closes the ring and needs ≥ 3 layers).
Result<Mesh> revolve(const Mesh& mesh, std::uint64_t n_layers, std::span<const double> center,
                     std::optional<std::span<const double>> axis, double angle);

}  // namespace ror::ops::mesh
