// Node-field functions from Python and their method twins: positions of a
// mesh (`Mesh.positions`), restriction onto a mesh or onto the zones of
// another field (`NodeField.restrict`, `NodeField.restrict_like`),
// consolidation (`NodeField.consolidate`), the merge of two fields, the
// weak divergence of an element field (`ElementField.divergence`), and the
// consolidation of an element field (`ElementField.consolidate`).
#include <optional>
#include <string>
#include <vector>

#include "ops/node_field/divergence.hpp"
#include "ops/node_field/positions.hpp"
#include "ops/node_field/restrict.hpp"
#include "py/field_names.hpp"
#include "py/ops/mesh_frame.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Binds operations that produce or tidy fields: node coordinates, restriction, merging, weak
// divergence and consolidation. Bodies dereference their shared arguments, call the core operation
// or the field's own member, and turn its Result into a new Python object or an error. Most go
// through MeshOp, whose first parameter is here often a field and not a mesh, so the class name in
// each method record must agree with the Shared type that the body takes first. Merging has no
// method form and is declared directly.
PyResult<New<NodeField>> new_node_field(Result<NodeField> r) {
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

// The optional is handed over unresolved, since the axes that None stands for depend on the mesh's
// Coords. Order is kept: asking for "Z" then "X" gives components in that order, not sorted.
PyResult<New<NodeField>> positions_body(Shared<Mesh> mesh, std::optional<std::vector<std::string>> components) {
  return new_node_field(ops::node_field::positions(*mesh, components));
}

// Restriction fills by node. If a node lies in two zones of `field`, the first supplies its
// components and the second is not consulted for it, so a component found only in the second comes
// out as 0.0 there.
PyResult<New<NodeField>> restrict_body(Shared<NodeField> field, Shared<Mesh> mesh) {
  return new_node_field(ops::node_field::restrict(*field, *mesh));
}

// Both arguments have the same type, so swapping them compiles and quietly reverses the roles:
// `field` supplies values, `target` supplies supports and component names.
PyResult<New<NodeField>> restrict_like_body(Shared<NodeField> field, Shared<NodeField> target) {
  return new_node_field(ops::node_field::restrict_like(*field, *target));
}

// Calls the member on the field and wraps the separate NodeField it returns, so Python code
// holding the original sees no change.
PyResult<New<NodeField>> consolidate_node_body(Shared<NodeField> field) {
  return new_node_field(field->consolidate());
}

// The order of the arguments shows in the result, as the zones of `a` come before those of `b`. A
// disagreement arrives as a failed Result and becomes the Python error, with no partly merged
// field returned.
PyResult<New<NodeField>> merge_body(Shared<NodeField> a, Shared<NodeField> b) {
  return new_node_field(NodeField::merge(*a, *b));
}

// Takes an element field and yields a node field, which is why its method sits on `ElementField`
// although the result is a `NodeField`. With prefix "q", components q_x and q_y give div_q; in
// 2-D, s_xx, s_xy and s_yy give div_s_x and div_s_y.
PyResult<New<NodeField>> divergence_body(Shared<ElementField> field, std::string prefix) {
  return new_node_field(ops::node_field::divergence(*field, prefix));
}

// Unwraps its result in place because new_node_field accepts a Result<NodeField> only. The check
// must come before value(), which is meaningful only for a successful result.
PyResult<New<ElementField>> consolidate_element_body(Shared<ElementField> field) {
  auto r = field->consolidate();
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

using Positions = MeshOp<"positions(mesh, components=None)\n--\n\n"
                         "A new `NodeField` of node coordinates: one zone per submesh of `mesh`,\n"
                         "on its distinct nodes, with one component per requested axis, \"X\",\n"
                         "\"Y\" or \"Z\" (all axes of the mesh's `Coords` when `components` is\n"
                         "None, else the names listed, in that order). These are the names\n"
                         "`set_positions` writes back by default.",
                         &positions_body>;

using Restrict = MeshOp<"restrict(field, mesh)\n--\n\n"
                        "A new `NodeField` with one zone per submesh of `mesh`, on the\n"
                        "submesh's shared point view (two restrictions onto one mesh share\n"
                        "their supports), carrying the union of `field`'s components; a node\n"
                        "takes every component of the first zone holding it, and 0.0 where\n"
                        "`field` defines nothing.",
                        &restrict_body>;

using RestrictLike = MeshOp<"restrict_like(field, target)\n--\n\n"
                            "A new `NodeField` with one zone per zone of `target`, on that zone's\n"
                            "very support and with its components, filled from `field` by node\n"
                            "(0.0 where `field` defines nothing); the values of `target` are not\n"
                            "read.",
                            &restrict_like_body>;

using ConsolidateNode = MeshOp<"consolidate_node(field)\n--\n\n"
                               "A new `NodeField` in which the zones that share a support are fused\n"
                               "into one carrying the union of their components; fused zones must\n"
                               "agree exactly, and zones on different supports must agree at the\n"
                               "nodes they share. `field` is left as it was.",
                               &consolidate_node_body, "consolidate">;

using Divergence = MeshOp<"divergence(field, prefix)\n--\n\n"
                          "The weak divergence d_i = ∫ ∇N_i · A dΩ of the per-element quantity A\n"
                          "named `prefix`, accumulated per node: a new `NodeField` with one zone\n"
                          "per zone of `field`. `prefix`_x, `prefix`_y (, `prefix`_z) form a\n"
                          "vector and give \"div_<prefix>\"; the upper triangle `prefix`_xx,\n"
                          "`prefix`_xy, ... forms a symmetric tensor and gives \"div_<prefix>_x\"\n"
                          "and so on, one per axis.",
                          &divergence_body>;

using ConsolidateElement = MeshOp<"consolidate_element(field)\n--\n\n"
                                  "A new `ElementField` in which the zones that share a finite-element\n"
                                  "subspace are fused into one carrying the union of their components;\n"
                                  "fused zones must agree exactly at every Gauss point. `field` is left\n"
                                  "as it was.",
                                  &consolidate_element_body, "consolidate">;

// The module functions need distinct names since they share one namespace, while the methods may
// both be called `consolidate` because they belong to different classes. The last MeshOp argument
// does the renaming, turning `consolidate_node(field)` into `consolidate($self)`.
FunctionRecord kConsolidateNode(90, ConsolidateNode::function());
FunctionRecord kConsolidateElement(91, ConsolidateElement::function());
FunctionRecord kPositions(92, Positions::function());
FunctionRecord kRestrict(95, Restrict::function());
FunctionRecord kRestrictLike(96, RestrictLike::function());
// Declared with def and not MeshOp because no twin is registered. ArgStyle::Note is given by hand
// so that conversion failures gain the same note as those of the MeshOp functions.
FunctionRecord kMerge(100, def<"merge(a, b)\n--\n\n"
                               "A new `NodeField` of the zones of `a`, then those of `b`, with the\n"
                               "zones sharing a support fused (see `consolidate_node`); fails, and\n"
                               "changes neither field, when they disagree at a shared (node,\n"
                               "component) pair.",
                               &merge_body, ArgStyle::Note>());
FunctionRecord kDivergence(107, Divergence::function());

MethodRecord kMeshMethods("Mesh", {Positions::method()});
// Only the first parameter becomes the receiver, so `a.restrict_like(b)` fills from `a` on the
// zones of `b`. Listing one of these under another class would hand its body a receiver of the
// wrong type.
MethodRecord kNodeFieldMethods("NodeField", {Restrict::method(), RestrictLike::method(), ConsolidateNode::method()});
MethodRecord kElementFieldMethods("ElementField", {Divergence::method(), ConsolidateElement::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
