// The surface Delaunay mesher from Python: `triangulate_surface` (a module
// function and the `Mesh` method of the same name, the mesh being the
// contour). The Python cancellation probe is polled at every contour point,
// flooded triangle, refinement step and smoothing cycle, so Ctrl-C stops a
// long run with KeyboardInterrupt and leaves the contour's Coords as it
// was.
#include "mesher/delaunay2d/triangulate.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/ops/mesh_result.hpp"
#include "py/signals.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

PyResult<New<Mesh>> triangulate_surface_impl(Shared<Mesh> contour, ElementTypeArg element_type,
                                             std::optional<double> size) {
  return new_mesh(
      mesher::delaunay2d::triangulate_surface_cancellable(*contour, element_type.value, size, kPySignals));
}

using TriangulateSurface = MeshOp<
    "triangulate_surface(contour, element_type, size=None)\n--\n\n"
    "Meshes the inside of a closed contour by constrained Delaunay\n"
    "triangulation with circumcentre refinement: triangles longer than\n"
    "`size` or sharper than 20 degrees get a new node at their circumcentre,\n"
    "then edges are flipped where that widens the smallest angle and the new\n"
    "nodes are smoothed.\n\n"
    "`contour` holds one or more closed SEG2 loops oriented by the caller: a\n"
    "counter-clockwise loop is a domain's outer boundary, a clockwise loop a\n"
    "hole; several disjoint counter-clockwise loops mesh several independent\n"
    "domains at once. It may be 2-D or a planar loop in 3-D (meshed in its\n"
    "plane, then lifted back). `size` is the target edge length; `None` uses\n"
    "the mean boundary edge length per domain.\n\n"
    "`element_type` is \"TRI3\" or \"QUA4\". QUA4 is quad-dominant: adjacent\n"
    "triangles are merged into convex quadrangles, best first, and those\n"
    "that find no partner come back in a second, TRI3 sub-mesh.\n\n"
    "The contour is kept as it is: its nodes do not move and no node is added\n"
    "on it, so a contour much coarser than `size` gives stretched cells\n"
    "along it. Ctrl-C stops a run with KeyboardInterrupt and adds no node.",
    &triangulate_surface_impl>;

FunctionRecord kTriangulateSurface(52, TriangulateSurface::function());
MethodRecord kTriangulateSurfaceMethod("Mesh", {TriangulateSurface::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
