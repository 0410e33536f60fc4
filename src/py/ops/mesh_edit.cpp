// Mesh editing and queries as module functions and `Mesh` methods: border,
// skin, orient, invert, chain, node welding, cells on a node set and
// sub-mesh consolidation.
#include <optional>

#include "ops/mesh/select/border.hpp"
#include "ops/mesh/edit/chain.hpp"
#include "ops/mesh/edit/consolidate.hpp"
#include "ops/mesh/select/elements_on.hpp"
#include "ops/mesh/edit/merge_nodes.hpp"
#include "ops/mesh/edit/orient.hpp"
#include "ops/mesh/select/skin.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/ops/mesh_result.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

namespace core = ror::ops::mesh;

// The optional angle goes to the core as it is, because None and 0 differ: None keeps the loops
// closed, while 0 splits them wherever the boundary turns at all.
PyResult<New<Mesh>> border_impl(Shared<Mesh> mesh, std::optional<NonNegative> angle_deg) {
  return new_mesh(core::border(*mesh, angle_deg));
}
PyResult<New<Mesh>> skin_impl(Shared<Mesh> mesh, std::optional<NonNegative> angle_deg) {
  // The default is chosen here, unlike in border_impl, as flat faces need some tolerance in any
  // case. The test asks whether an angle was given, not whether it is nonzero, so an explicit 0
  // stays 0 and None becomes 1.0.
  return new_mesh(core::skin(*mesh, angle_deg ? angle_deg->value : 1.0));
}
// This body and its one-line neighbours have no error branch, since new_mesh receives the core's
// outcome directly; merge_nodes_impl has to do that work itself.
PyResult<New<Mesh>> orient_impl(Shared<Mesh> mesh) { return new_mesh(core::orient(*mesh)); }
PyResult<New<Mesh>> invert_impl(Shared<Mesh> mesh) { return new_mesh(core::invert(*mesh)); }
// A branching or broken sub-mesh is refused by the core, so this can fail on a mesh that orient or
// invert would accept.
PyResult<New<Mesh>> chain_impl(Shared<Mesh> mesh) { return new_mesh(core::chain(*mesh)); }
// Both meshes have the same type, so exchanging them would compile but take the cells from the
// wrong one. A QUA4 with two of its four nodes among those of `points` is left out when `strict`
// is true and kept when it is false.
PyResult<New<Mesh>> elements_on_impl(Shared<Mesh> mesh, Shared<Mesh> points, bool strict) {
  return new_mesh(core::elements_on(*mesh, *points, strict));
}
PyResult<New<Mesh>> consolidate_impl(Shared<Mesh> mesh) { return new_mesh(core::consolidate(*mesh)); }

// In place the argument object itself comes back, its sub-meshes rewritten.
PyResult<Owned> merge_nodes_impl(Shared<Mesh> mesh, NonNegative tol, bool in_place) {
  // The core takes `in_place` before `tol`, the reverse of the Python order. With `in_place` set,
  // this call does the rewriting in the mesh itself, so the lines after it merely choose which
  // object to return.
  Result<Mesh> r = core::merge_nodes(*mesh, in_place, tol);
  // Has to come before the in-place return, or a refused weld would hand the mesh back as if it
  // had succeeded.
  if (!r.ok()) return r.error();
  // The caller gets a further reference to the object it passed in, so `result is mesh` holds in
  // Python. This is why the function returns Owned and not New<Mesh>, and the Mesh inside `r` is
  // left unused on this path.
  if (in_place) return Owned{Ref::borrow(mesh.object())};
  // wrap returns a new reference, which steal takes over without adding another; borrow here would
  // leave one reference too many and the object would not be freed.
  Ref out = Ref::steal(wrap<Mesh>(std::move(r).value()));
  // A null result means that making the Python object failed with an exception set; Raised passes
  // that on without replacing it.
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

using Border = MeshOp<"border(mesh, angle_deg=None)\n--\n\n"
                      "The boundary of a TRI3/QUA4 surface: the edges used by exactly one\n"
                      "cell, pooled across all surface sub-meshes, chained into closed SEG2\n"
                      "loops, one sub-mesh per loop. In 2-D every loop runs with the cells\n"
                      "on its left whatever their winding (outer loops counter-clockwise,\n"
                      "holes clockwise, clockwise cells included); a surface in 3-D runs\n"
                      "the way its cells do. With `angle_deg`, each loop is split at the\n"
                      "nodes where the boundary turns by more than `angle_deg` degrees into\n"
                      "open pieces, one sub-mesh each; a loop without such a corner stays\n"
                      "closed. POI1 sub-meshes are ignored; the result reuses the input's\n"
                      "nodes.",
                      &border_impl>;
using Skin = MeshOp<"skin(mesh, angle_deg=None)\n--\n\n"
                    "The boundary facets of a 3-D volume mesh (every volume type, linear\n"
                    "or quadratic), pooled across all volume sub-meshes and matched on\n"
                    "their corner nodes, grouped into flat faces by flooding across shared\n"
                    "edges while neighbouring facet normals differ by at most `angle_deg`\n"
                    "degrees (1 when omitted). One sub-mesh per face and facet type; each\n"
                    "facet keeps its own type (HEX8 gives QUA4, TET10 TRI6, HEX27 QUA9)\n"
                    "and the input's nodes, and points out of the cell it bounds, whether\n"
                    "that cell is right- or left-handed.",
                    &skin_impl>;
using Orient = MeshOp<"orient(mesh)\n--\n\n"
                      "A copy whose cells that share a facet are consistently oriented, per\n"
                      "connected component, each component keeping the orientation of its\n"
                      "lowest-indexed cell (the absolute sense is not chosen). Any\n"
                      "dimension, linear or quadratic; the result shares the input's nodes.",
                      &orient_impl>;
using Invert = MeshOp<"invert(mesh)\n--\n\n"
                      "A copy with the orientation of every cell reversed (POI1 cells\n"
                      "unchanged); the result shares the input's nodes.",
                      &invert_impl>;
using Chain = MeshOp<"chain(mesh)\n--\n\n"
                     "A copy whose SEG2/SEG3 sub-meshes have their cells re-ordered, and\n"
                     "flipped where needed, so that consecutive cells share a node. Each\n"
                     "sub-mesh must be one continuous chain, open or closed; the result\n"
                     "shares the input's nodes.",
                     &chain_impl>;
using MergeNodes = MeshOp<"merge_nodes(mesh, tol, in_place=False)\n--\n\n"
                          "Weld the nodes closer than `tol` (distance ≤ tol; clusters are the\n"
                          "connected components of that relation; each cluster's smallest-id\n"
                          "node represents it and keeps its own position). By copy: a new mesh\n"
                          "mirroring the input with welded nodes redirected and collapsed\n"
                          "cells dropped, the input untouched. With `in_place=True` the\n"
                          "connectivity of the input's own sub-meshes is rewritten and this\n"
                          "very mesh object is returned; a sealed sub-mesh or a cell that would\n"
                          "collapse is an error found before anything is written. A negative,\n"
                          "infinite or NaN `tol` is refused. Every successful call prints a one-line\n"
                          "tally on the process's standard output.",
                          &merge_nodes_impl>;
using ElementsOn = MeshOp<"elements_on(mesh, points, strict=True)\n--\n\n"
                          "The cells of `mesh` resting on the nodes used by the cells of\n"
                          "`points`: all their nodes in that set when `strict`, at least one\n"
                          "otherwise. The result mirrors `mesh` sub-mesh by sub-mesh (same\n"
                          "types and colours, possibly empty sub-meshes). Both meshes must\n"
                          "share one Coords.",
                          &elements_on_impl>;
using Consolidate = MeshOp<"consolidate_mesh(mesh)\n--\n\n"
                           "Fuse the sub-meshes of the same element type into one, dropping\n"
                           "duplicate cells (identical node sequences); types appear in\n"
                           "first-seen order with the face colour of their first sub-mesh. The\n"
                           "input is left untouched; a mesh without sub-meshes is an error.",
                           &consolidate_impl, "consolidate">;

FunctionRecord kBorder(63, Border::function());
FunctionRecord kSkin(64, Skin::function());
FunctionRecord kOrient(65, Orient::function());
FunctionRecord kInvert(66, Invert::function());
FunctionRecord kChain(67, Chain::function());
// Clusters are chains of close nodes, so a weld can span more than `tol`: with `tol` = 1, nodes at
// 0, 0.9 and 1.8 become one although the ends are 1.8 apart.
FunctionRecord kMergeNodes(68, MergeNodes::function());
FunctionRecord kElementsOn(69, ElementsOn::function());
// The function is called consolidate_mesh but the method is `consolidate`, the name given as the
// alias's third template argument. Renaming one does not rename the other.
FunctionRecord kConsolidate(89, Consolidate::function());
// The methods come from the same aliases as the functions above, with the receiver as the first
// parameter. A new alias has to be added both here and as a FunctionRecord to be reachable in both
// forms.
MethodRecord kMethods("Mesh", {Border::method(), Skin::method(), Orient::method(), Invert::method(), Chain::method(),
                               MergeNodes::method(), ElementsOn::method(), Consolidate::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
