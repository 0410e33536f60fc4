// Structured generation from Python: lines, arcs and circles from nodes;
// sweeps, extrusions, revolutions and transfinite patches from meshes; the
// quadratic and cell-type conversions. Every mesh operation is also a
// `Mesh` method whose receiver is its first mesh.
#include "ops/mesh/edit/convert.hpp"
#include "ops/mesh/generate/curves.hpp"
#include "ops/mesh/generate/quadratic.hpp"
#include "ops/mesh/generate/sweep_kernel.hpp"
#include "ops/mesh/generate/transfinite.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/ops/mesh_result.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Builds meshes from nodes or from other meshes by passing converted Python arguments to the
// ops::mesh generators and wrapping the outcome with new_mesh. The bodies hold no geometry of
// their own; where an element type may be omitted, each names its own default through or_default.
// Lines, arcs and circles start from nodes and are module functions only. Each operation on meshes
// is described once as a MeshOp, whose function and method halves feed the records at the end, so
// both forms share one body and one docstring.
ElementType or_default(const std::optional<ElementTypeArg>& t, ElementType d) { return t ? t->value : d; }

// CellCount<1> carries the lower limit of the count, so the body has no test for it. The interior
// nodes go into the Coords of `a` and `b`: with 4 SEG2 cells, 3 nodes are added between the two
// ends.
PyResult<New<Mesh>> line_impl(Shared<Node> a, Shared<Node> b, CellCount<1> n_elems,
                              std::optional<ElementTypeArg> element_type) {
  return new_mesh(ops::mesh::line(*a, *b, n_elems, or_default(element_type, ElementType::SEG2)));
}

// The centre stands between the two end nodes, here and in the core call. All three are Nodes, so
// a swapped pair would still compile and build another arc. For ends a quarter turn apart the 90°
// arc is built, not the 270° one, and exchanging `a` and `b` reverses the direction of the cells.
PyResult<New<Mesh>> arc_impl(Shared<Node> a, Shared<Node> center, Shared<Node> b, CellCount<1> n_elems,
                             std::optional<ElementTypeArg> element_type) {
  return new_mesh(ops::mesh::arc(*a, *center, *b, n_elems, or_default(element_type, ElementType::SEG2)));
}

// The minimum is 3 because two straight cells closing on each other would join the same two nodes.
// A closed ring has as many corner nodes as cells: 8 SEG2 cells use 8 nodes, where an open line of
// 8 uses 9. The length of `normal` is not tested here; the vector goes to the core as given.
PyResult<New<Mesh>> circle_impl(Shared<Node> center, std::vector<double> normal, double radius, CellCount<3> n_elems,
                                std::optional<ElementTypeArg> element_type) {
  return new_mesh(
      ops::mesh::circle(*center, normal, radius, n_elems, or_default(element_type, ElementType::SEG2)));
}

// The default is a surface type, unlike the SEG2 of the curves. Two lines of 5 segments with 3
// layers give 5*3 = 15 QUA4 cells, or 30 with TRI3, since each quadrangle is then split in two.
PyResult<New<Mesh>> sweep_impl(Shared<Mesh> mesh_a, Shared<Mesh> mesh_b, CellCount<1> n_layers,
                               std::optional<ElementTypeArg> element_type) {
  return new_mesh(ops::mesh::sweep(*mesh_a, *mesh_b, n_layers, or_default(element_type, ElementType::QUA4)));
}

// Takes no element type, because the faces decide it: 10 QUA4 faces through 4 layers give 40 HEX8
// cells, and 10 TRI3 faces give 40 PENTA6.
PyResult<New<Mesh>> sweep_solid_impl(Shared<Mesh> mesh_a, Shared<Mesh> mesh_b, CellCount<1> n_layers) {
  return new_mesh(ops::mesh::solid_between(*mesh_a, *mesh_b, n_layers));
}

// `direction` is the whole displacement, not the step of one layer: (0, 0, 2) with 4 layers ends 2
// above the source, not 8. Its length is not tested here.
PyResult<New<Mesh>> extrude_impl(Shared<Mesh> mesh, std::vector<double> direction, CellCount<1> n_layers) {
  return new_mesh(ops::mesh::extrude(*mesh, direction, n_layers));
}

// Python gives `angle` before `n_layers`, while the core takes the layer count second and the
// angle last, so the arguments are reordered in the call. A full turn needs at least 3 layers, but
// CellCount<1> lets 1 and 2 through, since they are valid for a partial turn; that limit depends
// on the angle and is not tested here.
PyResult<New<Mesh>> revolve_impl(Shared<Mesh> mesh, double angle, CellCount<1> n_layers, std::vector<double> center,
                                 std::optional<std::vector<double>> axis) {
  // Keeps an omitted axis apart from an empty list: None leaves this optional empty, while []
  // gives a span of length zero. The body does not look at the mesh's dimension, on which the need
  // for an axis depends.
  std::optional<std::span<const double>> ax;
  // The span only views the vector held by the `axis` parameter, which lives until this function
  // returns and so outlasts the call below.
  if (axis) ax = std::span<const double>(*axis);
  return new_mesh(ops::mesh::revolve(*mesh, n_layers, center, ax, angle));
}

// The sides are passed in contour order, so side1 faces side3 and side2 faces side4. With 6 cells
// on the first pair and 4 on the second, the patch has 6*4 = 24 QUA4 cells, or 48 TRI3.
PyResult<New<Mesh>> transfinite_impl(Shared<Mesh> side1, Shared<Mesh> side2, Shared<Mesh> side3, Shared<Mesh> side4,
                                     std::optional<ElementTypeArg> element_type) {
  return new_mesh(
      ops::mesh::transfinite(*side1, *side2, *side3, *side4, or_default(element_type, ElementType::QUA4)));
}

// Mid-edge nodes are shared only within one call. Two QUA4 cells with a common side have 7
// distinct edges and get 7 new nodes together; converted in two separate calls they would get 4
// each, with two unconnected nodes on the common side.
PyResult<New<Mesh>> to_quadratic_impl(Shared<Mesh> mesh) { return new_mesh(ops::mesh::to_quadratic(*mesh)); }

// The target type is required here, so there is no or_default. No nodes are added, only cells: 10
// QUA4 become 20 TRI3, and 10 HEX8 become 60 TET4.
PyResult<New<Mesh>> convert_impl(Shared<Mesh> mesh, ElementTypeArg element_type) {
  return new_mesh(ops::mesh::convert(*mesh, element_type.value));
}

// Registered with def directly, as are the circle and the arc: none of the three takes a mesh that
// could serve as the receiver of a method. The argument order in the signature text must follow
// that of line_impl.
FunctionRecord kLine(35, def<"line(a, b, n_elems, element_type=None)\n--\n\n"
                             "A straight line of `n_elems` elements from node `a` to node `b`\n"
                             "(both on one `Coords`, to which the interior nodes are added).\n"
                             "`element_type` is \"SEG2\" (default) or \"SEG3\". In a 1-D `Coords`\n"
                             "every cell runs towards +x, as a positive Jacobian requires (a line\n"
                             "from right to left has each cell's nodes swapped), and end nodes at\n"
                             "one point are refused.",
                             &line_impl, ArgStyle::Note>());

// The sign of the normal sets the running direction: in 2-D, (0, 0, 1) gives a counter-clockwise
// circle and (0, 0, -1) a clockwise one, seen from +z.
FunctionRecord kCircle(36, def<"circle(center, normal, radius, n_elems, element_type=None)\n--\n\n"
                               "A closed circle of `n_elems` (at least 3) elements centred on node\n"
                               "`center`, lying in the plane of the 3-component `normal`, with the\n"
                               "given `radius`; all its nodes are new and it turns counter-clockwise\n"
                               "about the normal. In 2-D the normal must be along ±z.\n"
                               "`element_type` is \"SEG2\" (default) or \"SEG3\".",
                               &circle_impl, ArgStyle::Note>());

// SEG3 does not follow the curve more closely here, because its middle nodes lie on the chords: a
// quarter arc of radius 1 built as one SEG3 cell has its middle node about 0.707 from the centre,
// not 1.
FunctionRecord kArc(37, def<"arc(a, center, b, n_elems, element_type=None)\n--\n\n"
                            "An open arc of `n_elems` elements from node `a` to node `b`,\n"
                            "following the circle centred on `center` that passes through both;\n"
                            "the shorter arc is built. `element_type` is \"SEG2\" (default) or\n"
                            "\"SEG3\" (middle nodes on the chords).",
                            &arc_impl, ArgStyle::Note>());

using Sweep = MeshOp<"sweep(mesh_a, mesh_b, n_layers, element_type=None)\n--\n\n"
                     "Sweep two SEG2 line meshes into a surface mesh of `element_type`,\n"
                     "building `n_layers` layers between `mesh_a` and `mesh_b` (their chain\n"
                     "nodes are paired in order, so both lines must run the same way).\n"
                     "`element_type` is \"QUA4\" (default), \"TRI3\", \"QUA8\", \"QUA9\" or\n"
                     "\"TRI6\": a QUA4 mesh is always built first, then converted (diagonal\n"
                     "split for the triangles, promoted to quadratic for QUA8, QUA9, TRI6).\n"
                     "In 2-D every cell has a positive Jacobian whichever way the lines run\n"
                     "(a cell that would be clockwise is re-ordered), and a cell of zero or\n"
                     "folded area (lines that meet, cross or run along each other) is\n"
                     "refused, naming its segments and layer; nothing is added then.\n"
                     "Quadratic cells get their mid-side nodes from this call alone: two\n"
                     "patches built quadratic on one shared side each add their own mid-side\n"
                     "nodes there and do not conform; build them linear and make the union\n"
                     "quadratic at once (`to_quadratic(p1 | p2)`), which shares them.",
                     &sweep_impl>;

using Transfinite = MeshOp<"transfinite(side1, side2, side3, side4, element_type=None)\n--\n\n"
                           "A structured surface bounded by four SEG2 sides, by transfinite\n"
                           "interpolation (the Coons-patch generalisation of `sweep` from two\n"
                           "lines to four). `side1` and `side3`, and `side2` and `side4`, are the\n"
                           "two pairs of opposite sides and must each have the same element\n"
                           "count; the four sides must form a closed contour side1, side2, side3,\n"
                           "side4, back to side1, each sharing its end node with the next side's\n"
                           "start node. `element_type` as for `sweep`, by the same conversion path.\n"
                           "In 2-D a clockwise contour gives cells as positive as a\n"
                           "counter-clockwise one (they are re-ordered), and a contour the\n"
                           "blending folds (a side crossing another, a corner of 180° or more) is\n"
                           "refused, naming the cell; nothing is added then.\n"
                           "Quadratic cells get their mid-side nodes from this call alone: two\n"
                           "patches built quadratic on one shared side each add their own mid-side\n"
                           "nodes there and do not conform; build them linear and make the union\n"
                           "quadratic at once (`to_quadratic(p1 | p2)`), which shares them.",
                           &transfinite_impl>;

using SweepSolid = MeshOp<"sweep_solid(mesh_a, mesh_b, n_layers)\n--\n\n"
                          "Sweep two matching surface meshes into a solid mesh of `n_layers`\n"
                          "layers between `mesh_a` and `mesh_b`, the three-dimensional companion\n"
                          "of `sweep`: TRI3 faces give PENTA6 prisms, QUA4 faces give HEX8\n"
                          "hexahedra. The two meshes must have the same cells, their nodes\n"
                          "paired one to one. Every cell has a positive Jacobian, on whichever\n"
                          "side of `mesh_a`'s normals `mesh_b` lies (a cell that would be\n"
                          "left-handed is re-ordered), so the skin points outward; a cell of\n"
                          "zero or folded volume (surfaces that meet or cross, a pairing that\n"
                          "runs along `mesh_a`) is refused, naming the cell and layer, and\n"
                          "nothing is added.",
                          &sweep_solid_impl>;

using Extrude = MeshOp<"extrude(mesh, direction, n_layers)\n--\n\n"
                       "Extrude `mesh` by `n_layers` layers along `direction`, the total\n"
                       "displacement vector (finite, non-zero): SEG2 gives QUA4, TRI3 gives\n"
                       "PENTA6, QUA4 gives HEX8. Every cell comes out with a positive\n"
                       "Jacobian whatever the direction: a cell swept against its source's\n"
                       "normal (in 2-D, its left side) is re-ordered, so the skin of a swept\n"
                       "solid points outward. A direction that runs within the plane of a\n"
                       "source cell (in 2-D, along a segment), which would give cells of no\n"
                       "volume, is refused naming the direction and the cell, and nothing is\n"
                       "added.",
                       &extrude_impl>;

using Revolve = MeshOp<"revolve(mesh, angle, n_layers, center, axis=None)\n--\n\n"
                       "Revolve `mesh` by `n_layers` layers over a total `angle` in radians,\n"
                       "the rotational companion of `extrude`, with the same type mapping. In\n"
                       "2-D the revolution is about the point `center`, counter-clockwise for\n"
                       "a positive `angle`, and `axis` is ignored; in 3-D it is about the line\n"
                       "through `center` directed by `axis` (right-handed), which is then\n"
                       "required. The magnitude of `angle` may not exceed a full turn, and a\n"
                       "full turn closes the ring: the last node layer is the first one again,\n"
                       "so there is no seam (it needs at least 3 layers). No node may lie on\n"
                       "the axis, since it would collapse the cells touching it. As with\n"
                       "`extrude`, every cell has a positive Jacobian whatever the sign of\n"
                       "`angle` or the orientation of the source cells. A turn that would\n"
                       "fold a cell -- it runs within the plane of a source cell at some of\n"
                       "its points (the section meets the motion tangentially), or a layer\n"
                       "turns too far for straight-edged cells -- is refused, naming the\n"
                       "turn and the cell, and nothing is added.",
                       &revolve_impl>;

using ToQuadratic = MeshOp<"to_quadratic(mesh)\n--\n\n"
                           "The quadratic (Lagrange-2) copy of a linear mesh: each element type\n"
                           "is bumped to its quadratic sibling (TRI3 to TRI6, QUA4 to QUA8, HEX8\n"
                           "to HEX20, and so on); corner nodes are reused, one mid-edge node is\n"
                           "created per edge, at the midpoint, and shared between the cells that\n"
                           "use it; the input mesh is untouched. A cell of negative Jacobian\n"
                           "(clockwise in 2-D, left-handed in 3-D) comes out re-ordered, with a\n"
                           "positive one.",
                           &to_quadratic_impl>;

using Convert = MeshOp<"convert(mesh, element_type)\n--\n\n"
                       "Convert every submesh of `mesh` to `element_type`, splitting each\n"
                       "cell into cells of the target type without moving or adding any node.\n"
                       "Supported: identity (a submesh already of the target type is copied),\n"
                       "QUA4 to TRI3 (two triangles per quadrangle, split on the\n"
                       "diagonal from local node 0 to local node 2), and HEX8 to TET4 (six\n"
                       "tetrahedra per hexahedron, a conforming space-filling split). Corner\n"
                       "nodes are reused and face colours carry over; promotion to a\n"
                       "quadratic type is `to_quadratic`'s; the input mesh is untouched. A\n"
                       "cell of negative Jacobian (clockwise in 2-D, left-handed in 3-D) comes\n"
                       "out re-ordered, with a positive one.",
                       &convert_impl>;

// The function half of each MeshOp, in which the first mesh is an ordinary argument.
FunctionRecord kSweep(38, Sweep::function());
FunctionRecord kTransfinite(39, Transfinite::function());
FunctionRecord kSweepSolid(40, SweepSolid::function());
FunctionRecord kExtrude(41, Extrude::function());
FunctionRecord kRevolve(42, Revolve::function());
FunctionRecord kToQuadratic(48, ToQuadratic::function());
FunctionRecord kConvert(49, Convert::function());

// The method half of the same seven operations, with the receiver as the first mesh: `a.sweep(b,
// 3)` does what `sweep(a, b, 3)` does, and for transfinite the receiver is side1. A new MeshOp
// needs an entry both here and among the records above, or one of its two forms will not exist in
// Python.
MethodRecord kGenerateMethods("Mesh", {Sweep::method(), SweepSolid::method(), Extrude::method(), Revolve::method(),
                                       Transfinite::method(), ToQuadratic::method(), Convert::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
