// libFuzzer target of the gmsh reader: any bytes either read into meshes
// or fail with an error value, without touching memory out of bounds,
// allocating from counts the input only declares, or hanging; whatever is
// read can be shown in full. Built with -DRORORIDE_FUZZ=ON and clang; see
// tools/test.sh for the run in CI, seeded with tests/data/gmsh/*.msh.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ops/mesh/io/gmsh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ror::CoordsHandle coords = ror::CoordsHandle::adopt(std::move(ror::Coords::create(3)).value());
  auto r = ror::ops::mesh::gmsh::read_gmsh_bytes(coords,
                                                 std::span<const char>(reinterpret_cast<const char*>(data), size));
  if (r.ok()) {
    const ror::DumpOptions opts{};
    for (const auto& [name, mesh] : r.value()) {
      (void)mesh.debug(false);
      (void)mesh.dump(opts);
    }
  }
  return 0;
}
