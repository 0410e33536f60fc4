// The tetrahedral core of `pave_volume`: the volume mesher, without nodes
// added on the cavity's surface (the pyramids and the last layer must keep
// their faces as they are).
#include "mesher/layers/pave_volume.hpp"
#include "mesher/tet/triangulate_volume.hpp"

namespace ror::mesher::layers {

Result<Mesh> pave_volume_cancellable(const Mesh& envelope, std::size_t layers, std::optional<double> thickness,
                                     std::optional<double> size, const Cancel& cancel) {
  auto core = [](const Mesh& cavity, std::optional<double> core_size, const Cancel& probe) -> Result<Mesh> {
    return tet::triangulate_volume_cancellable(cavity, core_size, false, probe);
  };
  return pave_volume_with_core(envelope, layers, thickness, size, cancel, core);
}

}  // namespace ror::mesher::layers
