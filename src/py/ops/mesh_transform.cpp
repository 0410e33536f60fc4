// Copies, translations, rotations and mirrors of a mesh, as module
// functions and `Mesh` methods.
#include <optional>
#include <vector>

#include "ops/mesh/edit/transform.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/ops/mesh_result.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

namespace core = ror::ops::mesh;
using Vec = std::vector<double>;

// Binds the rigid transformations and the plain copy of a mesh, each as a module function and a
// `Mesh` method over one body. A body forwards its converted arguments to the core and wraps the
// returned mesh, or the error, with new_mesh. The source mesh is not replaced: the result is a
// separate Python object, though it may refer to the same Coords or even the same nodes.
// Dimension-dependent rules, such as when an axis is needed, are not tested in the bodies.
PyResult<New<Mesh>> translate_impl(Shared<Mesh> mesh, Vec vector) { return new_mesh(core::translate(*mesh, vector)); }
// `axis` stays optional down to the core because whether it is required depends on the mesh
// dimension, unknown when the arguments are converted. In 2-D, an angle of π/2 about (0,0) takes
// (1,0) to (0,1).
PyResult<New<Mesh>> rotate_impl(Shared<Mesh> mesh, double angle, Vec center, std::optional<Vec> axis) {
  return new_mesh(core::rotate(*mesh, angle, center, axis));
}
// With center (1,0), a node at (3,2) goes to (-1,-2). The map negates every axis, so its
// determinant is -1 in 1-D and 3-D but +1 in 2-D, which is why the re-ordering of cells depends on
// the dimension.
PyResult<New<Mesh>> symmetry_point_impl(Shared<Mesh> mesh, Vec center) {
  return new_mesh(core::symmetry_point(*mesh, center));
}
// The same call means two different maps. About the x axis, (2,3) becomes (2,-3) in 2-D, a
// reflection of determinant -1; in 3-D (2,3,4) becomes (2,-3,-4), a half-turn of determinant +1
// that keeps orientation.
PyResult<New<Mesh>> symmetry_line_impl(Shared<Mesh> mesh, Vec a, Vec b) {
  return new_mesh(core::symmetry_line(*mesh, a, b));
}
// Three points are needed to fix the plane; aligned ones leave it undetermined. For (0,0,0),
// (1,0,0) and (0,1,0) the map sends z to -z and leaves x and y alone.
PyResult<New<Mesh>> symmetry_plane_impl(Shared<Mesh> mesh, Vec a, Vec b, Vec c) {
  return new_mesh(core::symmetry_plane(*mesh, a, b, c));
}
// `new_nodes` decides whether the result is independent: with false, moving a node through one
// mesh moves it in the other as well. The default of true is written in the docstring signature,
// not in this parameter list.
PyResult<New<Mesh>> copy_impl(Shared<Mesh> mesh, bool new_nodes) { return new_mesh(core::copy(*mesh, new_nodes)); }

using Translate = MeshOp<"translate(mesh, vector)\n--\n\n"
                         "A copy of the mesh moved by `vector` (one component per dimension),\n"
                         "on fresh nodes appended to the same Coords: one per distinct node\n"
                         "of the cells, so shared nodes stay shared. The input is left\n"
                         "untouched. As every copy, a cell of negative Jacobian in the input\n"
                         "(clockwise in 2-D, left-handed in 3-D) comes out re-ordered, with a\n"
                         "positive one, and a NaN or infinite position is refused, naming the\n"
                         "node and the axis, before any node is added.",
                         &translate_impl>;
using Rotate = MeshOp<"rotate(mesh, angle, center, axis=None)\n--\n\n"
                      "A rotated copy of the mesh on fresh nodes; `angle` in radians. In\n"
                      "2-D the rotation is counter-clockwise about the point `center` and\n"
                      "`axis` is ignored. In 3-D it is about the line through `center`\n"
                      "directed by `axis` (required, non-zero), right-handed. Cells keep\n"
                      "their node order (but for one of negative Jacobian, re-ordered as\n"
                      "`translate` says); the input is left untouched.",
                      &rotate_impl>;
using SymmetryPoint = MeshOp<"symmetry_point(mesh, center)\n--\n\n"
                             "The mirror image of the mesh through the point `center`: every\n"
                             "node goes to 2·center − x, on fresh nodes. In 3-D (and 1-D) the\n"
                             "map reverses orientation and the cells are re-ordered as invert()\n"
                             "does, so they keep their sign; in 2-D it is a half-turn and nothing\n"
                             "is re-ordered. A cell of negative Jacobian comes out positive, as\n"
                             "`translate` says.",
                             &symmetry_point_impl>;
using SymmetryLine = MeshOp<"symmetry_line(mesh, a, b)\n--\n\n"
                            "The mirror image of the mesh through the infinite line through `a`\n"
                            "and `b`, on fresh nodes. In 2-D it is the reflection about the line\n"
                            "and the cells are re-ordered as invert() does; in 3-D it is the\n"
                            "half-turn about the line and nothing is re-ordered (use\n"
                            "symmetry_plane for a 3-D mirror). A cell of negative Jacobian comes\n"
                            "out positive, as `translate` says.",
                            &symmetry_line_impl>;
using SymmetryPlane = MeshOp<"symmetry_plane(mesh, a, b, c)\n--\n\n"
                             "The mirror image of a 3-D mesh through the plane of the three\n"
                             "points, on fresh nodes; only the plane matters, not the order of\n"
                             "the points, which must not be aligned (use symmetry_line for the\n"
                             "2-D mirror). The map reverses orientation, so the cells are\n"
                             "always re-ordered as invert() does and keep their sign; a cell of\n"
                             "negative Jacobian comes out positive, as `translate` says.",
                             &symmetry_plane_impl>;
using Copy = MeshOp<"copy(mesh, new_nodes=True)\n--\n\n"
                    "A copy of the mesh. With `new_nodes=True` the copy lies on fresh nodes\n"
                    "at the same positions, so the two meshes no longer move together;\n"
                    "with `new_nodes=False` only the connectivity is copied and both\n"
                    "share their nodes. Both keep sub-mesh order, element types, cell\n"
                    "order and face colours, and give unsealed sub-meshes, editable even\n"
                    "when the source is used by a space, a field or a matrix. The input\n"
                    "is left untouched. A cell of negative Jacobian (clockwise in 2-D,\n"
                    "left-handed in 3-D) is copied re-ordered, with a positive one.",
                    &copy_impl>;

// Fresh nodes are counted per distinct node, not per cell corner: translating two triangles that
// share an edge adds 4 nodes to the Coords, not 6. Repeated calls therefore make the shared Coords
// grow even though the source mesh is unchanged.
FunctionRecord kTranslate(43, Translate::function());
FunctionRecord kRotate(44, Rotate::function());
FunctionRecord kSymmetryPoint(45, SymmetryPoint::function());
FunctionRecord kSymmetryLine(46, SymmetryLine::function());
FunctionRecord kSymmetryPlane(47, SymmetryPlane::function());
// The number skips from 47 to 50, so the sequence in this file has a gap; check the other binding
// files before using a number in between.
FunctionRecord kCopy(50, Copy::function());
// Another file declares a kMethods for `Mesh` too. Both add methods to the same class, and the
// enclosing unnamed namespace keeps the two objects apart at link time. Method names must differ
// between such lists.
MethodRecord kMethods("Mesh", {Translate::method(), Rotate::method(), SymmetryPoint::method(),
                               SymmetryLine::method(), SymmetryPlane::method(), Copy::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
