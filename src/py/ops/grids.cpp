// Grid-core quadrilateral meshers from Python: `grid_surface` and
// `grid_surface2` (module functions and `Mesh` methods, the mesh being the
// contour). The band between core and contour is paved by the same front
// as `pave_surface`, which polls the Python cancellation probe once per
// turn: Ctrl-C stops a run with KeyboardInterrupt and adds no node.
#include "mesher/grid/grid_surface.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/ops/mesh_result.hpp"
#include "py/signals.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Two meshers that fill a closed contour with quadrangles are made available to Python here, as
// module functions and as `Mesh` methods that share one body per mesher. The parameter types
// convert the Python arguments before a body runs; the body passes them with kPySignals to a
// cancellable mesher and gives the outcome to new_mesh, so neither body has an error branch of its
// own. The MeshOp aliases tie a signature and docstring to a body, and the records at the end
// publish both forms. The two bodies have the same parameters and defaults because the second
// docstring refers to the first for their meaning.
PyResult<New<Mesh>> grid_surface_impl(Shared<Mesh> contour, ElementTypeArg element_type, std::optional<double> size,
                                      Count<std::size_t> band, bool all_quad, std::optional<FrontRelaxArg> relax) {
  // An omitted `size` travels on as an empty optional, so the mean edge length per domain is
  // worked out in the mesher, where the domains are known. An omitted `relax` is settled here:
  // None becomes FrontRelax::Free, and `relax->value` is read when the optional holds a value.
  return new_mesh(mesher::grid::grid_surface_cancellable(*contour, element_type.value, size, band, all_quad,
                                                         relax ? relax->value : FrontRelax::Free, kPySignals));
}

// A refusal from this body may come from the last of the several attempts the docstring describes
// for a domain, so its message need not concern the first core tried.
PyResult<New<Mesh>> grid_surface2_impl(Shared<Mesh> contour, ElementTypeArg element_type, std::optional<double> size,
                                       Count<std::size_t> band, bool all_quad, std::optional<FrontRelaxArg> relax) {
  // The fallback for `relax` has to stay the same as in grid_surface_impl, or relax=None would
  // mean two different things under one description.
  return new_mesh(mesher::grid::grid_surface2_cancellable(*contour, element_type.value, size, band, all_quad,
                                                          relax ? relax->value : FrontRelax::Free, kPySignals));
}

using GridSurface = MeshOp<
    "grid_surface(contour, element_type, size=None, band=0, all_quad=False, relax=None)\n--\n\n"
    "Meshes the inside of a closed contour with quadrangles: a structured\n"
    "grid core and a band between core and contour paved by the advancing\n"
    "front of `pave_surface`. Same input, same output and the same\n"
    "untouchable contour as `pave_surface`; only the interior differs.\n\n"
    "The grid is turned to the contour's dominant edge direction. Its lines\n"
    "come from the contour: every axis-aligned stretch at least `size` long\n"
    "pins a line, lines closer than size/2 merge, and the gaps are cut at\n"
    "about `size`, copying the node spacing of a contour stretch that spans\n"
    "the gap, so that grid nodes land on contour nodes. A grid node landing\n"
    "on a contour node is that node, and the core reaches the boundary there:\n"
    "on a rectilinear domain laid out for the grid there is no band at all\n"
    "and the mesh is the grid. A contour whose nodes do not fall on grid\n"
    "lines is not an error; it gets more band and less grid.\n\n"
    "`size` is the target edge length; `None` uses the mean boundary edge\n"
    "length per domain. `band` is extra clearance in cells between core and\n"
    "contour; zero is the useful value, raised only for a contour the grid\n"
    "cannot meet, such as a curve. `element_type` is \"QUA4\", \"QUA8\" or\n"
    "\"QUA9\"; `all_quad` and `relax` as for `pave_surface` (the band is\n"
    "paved by the same front). Ctrl-C stops a run with KeyboardInterrupt and\n"
    "adds no node.",
    &grid_surface_impl>;

using GridSurface2 = MeshOp<
    "grid_surface2(contour, element_type, size=None, band=0, all_quad=False, relax=None)\n--\n\n"
    "The sibling of `grid_surface`, with the same input, output and\n"
    "untouchable contour, taking the grid's lines one per contour node:\n"
    "every node of an axis-aligned stretch of the contour gets the line that\n"
    "crosses it, bands thinner than half a step are collapsed (their nodes\n"
    "welded onto the contour node at one end, or onto the midpoint), and a\n"
    "grid node within a quarter of `size` of a contour node moves onto it\n"
    "(unless that spoils a cell), so a row is a polyline rather than a\n"
    "straight line and two facing walls cut into different numbers of\n"
    "pieces can both be met. It suits rectilinear shapes; `grid_surface`\n"
    "suits curved ones, and on a circle `grid_surface2` should not be used.\n"
    "Where the band round its own core cannot be paved (on a curved contour\n"
    "that core falls into many pieces), a domain is paved round the core of\n"
    "`grid_surface` next, then round variants of its own core, then\n"
    "without a core; the refusal of the last try is the one reported.\n"
    "`size`, `band`, `all_quad` and `relax` mean what they mean for\n"
    "`grid_surface`. Ctrl-C stops a run with KeyboardInterrupt and adds no\n"
    "node.",
    &grid_surface2_impl>;

// function() gives the module-level form of the alias; the method() form used below leads to the
// same body.
FunctionRecord kGridSurface(54, GridSurface::function());
FunctionRecord kGridSurface2(55, GridSurface2::function());
// The mesh a method is called on fills the first parameter, `contour`, so
// mesh.grid_surface("QUA4") and grid_surface(mesh, "QUA4") run the same code.
MethodRecord kGridSurfaceMethods("Mesh", {GridSurface::method(), GridSurface2::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
