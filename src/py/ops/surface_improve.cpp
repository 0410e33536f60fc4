// The surface improvers from Python: `cleanup`, `merge_triangles` and
// `regularize`, each a module function and a `Mesh` method. Each polls
// the Python cancellation probe, so Ctrl-C stops it with KeyboardInterrupt
// and leaves the input's Coords as it was.
#include "mesher/surface/improve.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/ops/mesh_result.hpp"
#include "py/signals.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// The mesh arrives as a Shared holder that lives until the return, so the reference handed to the
// mesher stays valid for the whole pass. A failure, including a cancelled run, comes back in the
// mesher's result and goes through new_mesh like a success does.
PyResult<New<Mesh>> cleanup_impl(Shared<Mesh> mesh) { return new_mesh(mesher::surface::cleanup(*mesh, kPySignals)); }

// Takes no options: the pairing is decided wholly inside the mesher, and the binding only adds the
// cancellation probe.
PyResult<New<Mesh>> merge_triangles_impl(Shared<Mesh> mesh) {
  return new_mesh(mesher::surface::merge_triangles(*mesh, kPySignals));
}

// The C++ parameters carry no defaults; 20, True and False are written only in the signature text
// of `Regularize`. The order mesh, sweeps, angular, in_place is the same in both places and has to
// stay so when a keyword is added or moved.
PyResult<New<Mesh>> regularize_impl(Shared<Mesh> mesh, Count<std::size_t> sweeps, bool angular, bool in_place) {
  // Of the three improvers this is the one given an `in_place` flag, so it alone can be asked to
  // write on the input's own nodes. Two adjacent bools are passed by position: swapping `angular`
  // and `in_place` would still compile, and would change which meshes get modified.
  return new_mesh(mesher::surface::regularize(*mesh, sweeps, angular, in_place, kPySignals));
}

using Cleanup = MeshOp<"cleanup(mesh)\n--\n\n"
                       "Fixes the connectivity of a 2-D TRI3/QUA4 surface: doublets removed,\n"
                       "nodes with only three cells given up by collapse or pair collapse,\n"
                       "diagonals switched when that strictly lowers the valence error and\n"
                       "leaves both cells convex. Then a triangle left with a corner under 1\n"
                       "or over 175 degrees is re-filled with the cells round it, as the\n"
                       "planar meshers do, unless that would leave a cell of worse shape\n"
                       "than the worst the pass left. No node of the contour moves and none\n"
                       "is given up; the pass takes triangles away only two at a time; the\n"
                       "input mesh is never modified, nodes on a ring that a collapse relaxed\n"
                       "or a re-fill moved are duplicated (a re-fill's new node is new), and\n"
                       "the result keeps the input's winding.",
                       &cleanup_impl>;

using MergeTriangles = MeshOp<"merge_triangles(mesh)\n--\n\n"
                              "Remove the triangles from a quadrangle-dominant mesh, in pairs:\n"
                              "adjacent triangles forming a convex quadrangle are merged, a pair\n"
                              "that does not is re-cut with one or two neighbouring quadrangles,\n"
                              "and triangles apart are walked together across the quadrangles\n"
                              "between them. No node is created or moved and the boundary stays;\n"
                              "a triangle that cannot be paired stays a triangle. Every cell of the\n"
                              "result is counter-clockwise (positive Jacobian), whichever way the\n"
                              "input ran.",
                              &merge_triangles_impl>;

using Regularize = MeshOp<"regularize(mesh, sweeps=20, angular=True, in_place=False)\n--\n\n"
                          "Moves the interior nodes of a 2-D TRI3/QUA4 surface over `sweeps`\n"
                          "passes, angle-based when `angular` is true and plain Laplacian\n"
                          "otherwise; no boundary node ever moves, and a position is taken only\n"
                          "when every incident cell stays valid and the worst incident quality\n"
                          "does not get worse. POI1 and SEG2 sub-meshes are ignored. With\n"
                          "`in_place=True` the new positions are written onto the input's own\n"
                          "nodes; otherwise the moved nodes are duplicated and the boundary\n"
                          "nodes are shared, every cell wound the way most input cells were.",
                          &regularize_impl>;

// These records are namespace-scope objects, built when the module's static initialisers run, so
// no function in this unit has to be called to register them.
FunctionRecord kCleanup(53, Cleanup::function());
FunctionRecord kMergeTriangles(56, MergeTriangles::function());
FunctionRecord kRegularize(57, Regularize::function());
// Function and method come from the same MeshOp type, so both share one signature text, one
// docstring and one implementation; an edit to the alias reaches both.
MethodRecord kSurfaceImproveMethods("Mesh", {Cleanup::method(), MergeTriangles::method(), Regularize::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
