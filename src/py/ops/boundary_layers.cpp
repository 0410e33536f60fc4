// The boundary-layer volume mesher from Python: `pave_volume` (a module
// function and the `Mesh` method of the same name, the mesh being the
// envelope). The Python cancellation probe is polled at every layer and by
// the tetrahedral core, so Ctrl-C stops a run with KeyboardInterrupt.
#include "mesher/layers/pave_volume.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/ops/mesh_result.hpp"
#include "py/signals.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// What a zero layer count asks for is another mesher's work.
inline constexpr char kLayersWhy[] = "for an all-tetrahedron mesh use triangulate_volume";

PyResult<New<Mesh>> pave_volume_impl(Shared<Mesh> envelope, CellCount<1, kLayersWhy> layers,
                                     std::optional<double> thickness,
                                     std::optional<double> size) {
  return new_mesh(mesher::layers::pave_volume_cancellable(*envelope, layers, thickness, size, kPySignals));
}

using PaveVolume = MeshOp<
    "pave_volume(envelope, layers=1, thickness=None, size=None)\n--\n\n"
    "Meshes the inside of a closed envelope with a hexahedral boundary layer\n"
    "over a tetrahedral core, the three-dimensional companion of\n"
    "pave_surface. `layers` boundary layers are grown inward, each\n"
    "`thickness` deep; `thickness=None` takes the envelope's mean edge\n"
    "length, which gives roughly cube-shaped cells. `size` is the target\n"
    "element size of the tetrahedral core (checked first, even when the\n"
    "layers leave no core to fill).\n\n"
    "The envelope is a closed surface of QUA4 and/or TRI3 facets whose\n"
    "normals point out of the material, as for triangulate_volume; its nodes\n"
    "are reused as they are, and a node with a non-finite coordinate is\n"
    "refused. The result carries a HEX8 sub-mesh born of the QUA4 facets, a\n"
    "PENTA6 sub-mesh born of the TRI3 facets, a PYRA5 sub-mesh and a TET4\n"
    "sub-mesh, each present only if non-empty; the pyramids join the layer's\n"
    "square inner faces to the tetrahedra. Where parts of the front meet\n"
    "(a thin wall) they are welded, and the growth may end before `layers`.\n"
    "New nodes are appended to the envelope's Coords only once the core is\n"
    "meshed: a refused call adds none, and neither does Ctrl-C, which stops\n"
    "it with KeyboardInterrupt (also inside the core).",
    &pave_volume_impl>;

FunctionRecord kPaveVolume(59, PaveVolume::function());
MethodRecord kPaveVolumeMethod("Mesh", {PaveVolume::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
