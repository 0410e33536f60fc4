// The boundary-layer volume mesher `pave_volume`: layers of HEX8 cells
// (from QUA4 facets) and PENTA6 cells (from TRI3 facets) grown inward from
// a closed envelope, a PYRA5 cell on every square face the last layer
// leaves, and the remaining cavity filled with tetrahedra by the volume
// mesher.
//
// The envelope's normals point out of the material; its nodes are reused
// and become nodes of the outermost layer. New nodes (the layers' nodes,
// then the pyramid apexes) are appended to the envelope's Coords; on every
// failure after they were appended their creation counts are given back,
// so nothing is left that the registry could not collect.
#pragma once

#include <cstddef>
#include <optional>

#include "containers/mesh/mesh.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror::mesher::layers {

// The tetrahedral core: fills a closed, outward TRI3 envelope with TET4
// cells without adding nodes on it (size absent: the mesher's default).
using CoreMesher = FunctionRef<Result<Mesh>(const Mesh& envelope, std::optional<double> size, const Cancel& cancel)>;

// The driver with the core given; the probe is polled at the start of
// every layer and handed to the core.
Result<Mesh> pave_volume_with_core(const Mesh& envelope, std::size_t layers, std::optional<double> thickness,
                                   std::optional<double> size, const Cancel& cancel, CoreMesher core);

// The module function `pave_volume`, its core being `triangulate_volume`.
Result<Mesh> pave_volume_cancellable(const Mesh& envelope, std::size_t layers, std::optional<double> thickness,
                                     std::optional<double> size, const Cancel& cancel);

}  // namespace ror::mesher::layers
