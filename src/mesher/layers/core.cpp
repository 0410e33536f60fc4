// The tetrahedral core of `pave_volume`: the volume mesher, without nodes
// added on the cavity's surface.
#include "core/format.hpp"
#include "mesher/layers/pave_volume.hpp"

namespace ror::mesher::layers {

Result<Mesh> pave_volume_cancellable(const Mesh& envelope, std::size_t layers, std::optional<double> thickness,
                                     std::optional<double> size, const Cancel& cancel) {
  auto core = [](const Mesh&, std::optional<double>, const Cancel&) -> Result<Mesh> {
    return fail("triangulate_volume: the tetrahedral volume mesher is not available in this build");
  };
  return pave_volume_with_core(envelope, layers, thickness, size, cancel, core);
}

}  // namespace ror::mesher::layers
