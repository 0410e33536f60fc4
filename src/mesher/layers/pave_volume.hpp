// The boundary-layer volume mesher `pave_volume`: layers of HEX8 cells
// (from QUA4 facets) and PENTA6 cells (from TRI3 facets) grown inward from
// a closed envelope, a PYRA5 cell on every square face the last layer
// leaves, and the remaining cavity filled with tetrahedra by the volume
// mesher.
//
// The envelope's normals point out of the material; its nodes are reused
// and become nodes of the outermost layer. New nodes (the layers' nodes,
// then the pyramid apexes, then the core's interior nodes in order of first
// use) are appended to the envelope's Coords in one step, only once the
// core has been meshed: a refused or interrupted call leaves the Coords as
// it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "mesher/layers/shell.hpp"

namespace ror::mesher::layers {

// The cavity the layers and pyramids leave, in local numbers: its corner
// positions, the NodeId each corner has or will have (named in the core's
// messages), and its triangles, normals pointing out of the cavity.
struct CoreEnvelope {
  std::vector<P3> points;
  std::vector<NodeId> nodes;
  std::vector<std::array<std::uint32_t, 3>> facets;
  // No layer kept: the envelope itself (with pyramids on its quadrangles),
  // not a layer's inner surface.
  bool is_envelope = false;
  // The core's surface checks were made on it and passed.
  bool checked = false;
};

// The core's tetrahedra in local numbers: the cavity's points come first
// (unchanged), new interior points after them; cells positively oriented.
struct CoreCells {
  std::vector<P3> points;
  std::vector<std::array<std::uint32_t, 4>> tets;
  // The core's line on a size its cells did not come down to (empty when
  // they did), said once the core is kept.
  std::string size_warning;
};

// The tetrahedral core: fills the cavity with TET4 cells without adding
// points on its surface and without touching any Coords (size absent: the
// mesher's default).
using CoreMesher = FunctionRef<Result<CoreCells>(CoreEnvelope cavity, std::optional<double> size, const Cancel& cancel)>;
// The core's refusal of a size whose cells could not be held in the
// envelope's volume, asked before any layer is grown.
using CoreSizeCheck = Status (*)(double volume, double size);
// The core's checks of the cavity's surface alone (closed, not passing
// through itself, ...), made before the core is asked to fill it: a
// surface the layers left unusable costs no more than these checks.
using CoreSurfaceCheck = Status (*)(const CoreEnvelope& cavity, const Cancel& cancel);

// The driver with the core given; the probe is polled at the start of
// every layer and handed to the core. Nothing is appended to the Coords
// before the core has succeeded. A given size is first put to
// `check_size` (when there is one) with the envelope's volume. A layer's
// inner surface that `check_surface` refuses is taken back like one the
// core could not fill, without counting against the core's retries.
Result<Mesh> pave_volume_with_core(const Mesh& envelope, std::size_t layers, std::optional<double> thickness,
                                   std::optional<double> size, const Cancel& cancel, CoreMesher core,
                                   CoreSizeCheck check_size = nullptr, CoreSurfaceCheck check_surface = nullptr);

// The module function `pave_volume`, its core being `triangulate_volume`.
Result<Mesh> pave_volume_cancellable(const Mesh& envelope, std::size_t layers, std::optional<double> thickness,
                                     std::optional<double> size, const Cancel& cancel);

}  // namespace ror::mesher::layers
