// The tetrahedral core of `pave_volume`: the volume mesher's kernel entry,
// which works on the cavity in local numbers and touches no Coords, without
// points added on the cavity's surface (the pyramids and the last layer
// must keep their faces as they are).
#include "mesher/layers/pave_volume.hpp"
#include "mesher/tet/triangulate_volume.hpp"

namespace ror::mesher::layers {

Result<Mesh> pave_volume_cancellable(const Mesh& envelope, std::size_t layers, std::optional<double> thickness,
                                     std::optional<double> size, const Cancel& cancel) {
  auto core = [](CoreEnvelope cavity, std::optional<double> core_size, const Cancel& probe) -> Result<CoreCells> {
    tet::Envelope env;
    env.points = std::move(cavity.points);
    env.nodes = std::move(cavity.nodes);
    env.facets = std::move(cavity.facets);
    // A fit of the envelope itself whose added nodes all go away again is
    // searched for as triangulate_volume does; a layer's inner surface
    // goes without (with one layer fewer there is another surface to try,
    // and each such search costs a few recoveries).
    tet::VolumeOptions opt{core_size, false, false, false};
    opt.fit_by_taking_back = cavity.is_envelope;
    opt.envelope_checked = cavity.checked;
    // With a layer in, one layer fewer gives another surface to try.
    opt.give_up_sooner = !cavity.is_envelope;
    opt.name = "pave_volume";
    tet::VolumeCells filled = ROR_TRY(tet::fill_envelope(std::move(env), opt, probe));
    return CoreCells{std::move(filled.points), std::move(filled.cells), std::move(filled.size_warning)};
  };
  const CoreSizeCheck check_size = [](double volume, double core_size) {
    return tet::check_volume_size("pave_volume", volume, core_size);
  };
  const CoreSurfaceCheck check_surface = [](const CoreEnvelope& cavity, const Cancel& probe) -> Status {
    tet::Envelope env;
    env.points = cavity.points;
    env.nodes = cavity.nodes;
    env.facets = cavity.facets;
    return tet::check_envelope(env, probe);
  };
  return pave_volume_with_core(envelope, layers, thickness, size, cancel, core, check_size, check_surface);
}

}  // namespace ror::mesher::layers
