// Quadrilateral paving from Python: `pave_surface` (a module function and
// the `Mesh` method of the same name, the mesh being the contour). The
// Python cancellation probe is polled once per front turn, so Ctrl-C stops
// a long run with KeyboardInterrupt and leaves the contour's Coords as it
// was.
#include "mesher/paving/pave.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/ops/mesh_result.hpp"
#include "py/signals.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Turns Python arguments into one call of the cancellable paver and publishes it under one name as
// a module function and as a Mesh method. The contour is read through a shared handle and the
// cells come back in a new mesh. Both records at the end draw on the one PaveSurface type, which
// holds the docstring and the implementation, so the two entry points accept the same arguments
// and run the same code. Data passes straight through: optional arguments are resolved here or
// handed on, and the geometric checks are left to the paver.
PyResult<New<Mesh>> pave_surface_impl(Shared<Mesh> contour, ElementTypeArg element_type, std::optional<double> size,
                                      bool all_quad, std::optional<FrontRelaxArg> relax) {
  return new_mesh(mesher::paving::pave_surface_cancellable(*contour, element_type.value, size, all_quad,
                                                           relax ? relax->value : FrontRelax::Free, kPySignals));
}

using PaveSurface = MeshOp<
    "pave_surface(contour, element_type, size=None, all_quad=False, relax=None)\n--\n\n"
    "Paves the inside of a closed contour with quadrangles, in rows walking\n"
    "inward from the boundary: QUA4 cells are laid directly in rows that\n"
    "follow the contour instead of triangulating and pairing triangles.\n\n"
    "`contour` holds one or more closed SEG2 loops oriented by the caller: a\n"
    "counter-clockwise loop is a domain's outer boundary, a clockwise loop a\n"
    "hole; several disjoint counter-clockwise loops pave several independent\n"
    "domains at once. It may be 2-D or a planar loop in 3-D (paved in its\n"
    "plane, then lifted back). `size` is the target edge length; `None` uses\n"
    "the mean boundary edge length per domain. `element_type` is \"QUA4\",\n"
    "\"QUA8\" or \"QUA9\".\n\n"
    "The contour is untouchable: its nodes keep their positions and no node\n"
    "is ever added on a boundary edge, so a contour the paver cannot work\n"
    "with is reported rather than worked around: `all_quad=True` on a loop\n"
    "with an odd number of segments raises, and so does a contour so coarse\n"
    "for the requested size that the front folds onto itself, or one that\n"
    "crosses itself. With `all_quad=False` (the default) an odd loop costs one\n"
    "triangle, returned in a separate TRI3 sub-mesh, together with the few\n"
    "cells of a distorted leftover polygon that do not come out as\n"
    "quadrangles.\n\n"
    "`relax` chooses what the front may do to itself between two rows: after\n"
    "each row the fresh chain is smoothed, which keeps the front from kinking\n"
    "but, being a Laplacian, rounds its corners off; a front sheds nodes only\n"
    "at its corners, so once they are rounded away it keeps every node while\n"
    "its perimeter shrinks and the middle comes out finer than asked (a\n"
    "plain 20 by 20 square at size 1 is paved with 600 cells instead of 400,\n"
    "of which the clean-up pass then merges 8 away around node pairs with\n"
    "three cells each: 592).\n"
    "\"free\" (the default): a node moves wherever the smoothing points, the\n"
    "only mode that never lets the front kink. \"along\": the same step kept\n"
    "only along the front, so the spacing is evened out and the shape is not\n"
    "(a 20 by 20 square at size 1 comes out as its 400 squares). \"none\"\n"
    "(also \"off\"): the front stays exactly where the row put it. \"along\"\n"
    "and \"none\" win on shapes with corners to keep and can kink on a curve.\n"
    "A run that fails to converge raises rather than going on; Ctrl-C stops\n"
    "it with KeyboardInterrupt and adds no node.",
    &pave_surface_impl>;

FunctionRecord kPaveSurface(58, PaveSurface::function());
// The method takes the mesh as its contour argument, so an edit to the argument list of
// pave_surface_impl changes the function and the method together.
MethodRecord kPaveSurfaceMethod("Mesh", {PaveSurface::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
