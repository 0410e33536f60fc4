// Cell-type conversion without new nodes.
#pragma once

#include "atoms/element_type.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// Every sub-mesh rewritten as cells of `target`: a copy when it already is
// of that type, otherwise each cell cut by its kind's split table (QUA4 →
// TRI3 along the diagonal 0–2, HEX8 → TET4 in six tetrahedra around the
// diagonal 0–6). No node is moved or added; face colours carry over. Fails
// with "coords: mesh has no submeshes" or "convert: no {} → {} conversion
// (supported: identity, QUA4 → TRI3, HEX8 → TET4)".
Result<Mesh> convert(const Mesh& mesh, ElementType target);

}  // namespace ror::ops::mesh
