// Tetrahedral meshing from Python: `triangulate_volume` (a module function
// and the `Mesh` method of the same name, the mesh being the envelope). The
// Python cancellation probe is polled between the mesher's steps, so
// Ctrl-C stops a long run with KeyboardInterrupt and leaves the envelope's
// Coords as it was.
#include "mesher/tet/triangulate_volume.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/ops/mesh_result.hpp"
#include "py/signals.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// An omitted `size` stays an empty optional down to the mesher, which picks the mean edge length
// itself, so no default is worked out here. `allow_surface_nodes` can change the form of the
// result as well as its cells: with a second POI1 sub-mesh the mesh is no longer unitary, and code
// that takes a unitary mesh in place of a SubMesh will refuse it.
PyResult<New<Mesh>> triangulate_volume_impl(Shared<Mesh> envelope, std::optional<double> size,
                                            bool allow_surface_nodes) {
  // The wrapper applies no test of its own to `size`; refusals come from the mesher's result and
  // pass through new_mesh. The envelope is handed over by reference while its Shared holder lives
  // in this frame, so it stays held until the mesher returns.
  return new_mesh(mesher::tet::triangulate_volume_cancellable(*envelope, size, allow_surface_nodes, kPySignals));
}

using TriangulateVolume = MeshOp<
    "triangulate_volume(envelope, size=None, allow_surface_nodes=False)\n--\n\n"
    "Fills the inside of a closed TRI3 envelope with TET4 cells, the\n"
    "three-dimensional companion of triangulate_surface. The envelope's\n"
    "normals must point out of the material; a concave shape is fine, and an\n"
    "internal cavity is another closed surface whose normals point into the\n"
    "hole. Its nodes are reused as they are, and nodes are added inside the\n"
    "solid so that the cells come out well shaped: the faces of the result on\n"
    "the envelope are exactly its facets.\n\n"
    "`size` is the target edge length; `None` takes the mean edge length of\n"
    "the envelope. Inside the volume the cells are refined until none is\n"
    "larger than a regular tetrahedron of that edge (by circumradius); next\n"
    "to a facet longer than `size` the cells stay as coarse as the facet\n"
    "allows (the size is graded from the facets, which are never cut without\n"
    "`allow_surface_nodes`). A size whose cells would not fit in memory is\n"
    "refused at once with an estimate of their number; should refinement\n"
    "spend its allowance of insertions first, or leave cells more than three\n"
    "times the size that no point could divide (a coarse skin whose facets'\n"
    "spheres leave no room), a warning on standard error says it stopped\n"
    "short and the size reached. No cell with a dihedral\n"
    "angle below 1 degree is returned: one that no improvement lifts is\n"
    "refused, naming where it is. `allow_surface_nodes` lets the mesher cut the envelope\n"
    "finer where it cannot otherwise fit it: the shape does not change (every\n"
    "added node lies on the edge or facet it divides), but the skin of the\n"
    "result no longer matches the surface handed in, the result then carries\n"
    "a second sub-mesh of POI1 cells naming the added nodes (element types\n"
    "TET4 then POI1), and a warning on standard error says how many were\n"
    "added. Without it, such a surface is refused rather than meshed badly;\n"
    "one that fits once cut finer with every added node taken back again\n"
    "(the skin of a few voxels, say) is meshed on its own nodes.\n"
    "Ctrl-C stops a long run with KeyboardInterrupt and adds no node.",
    &triangulate_volume_impl>;

// Built during static initialisation, like the method record below. Both draw on the one
// TriangulateVolume type, so signature, help text and implementation cannot drift apart between
// the two forms.
FunctionRecord kTriangulateVolume(51, TriangulateVolume::function());
// The same implementation serves here with the receiver as `envelope`, which is why the mesh has
// to remain the first parameter of triangulate_volume_impl.
MethodRecord kTriangulateVolumeMethod("Mesh", {TriangulateVolume::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
