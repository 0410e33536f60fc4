// Point meshes from Python: every live node of a Coords, a list of Node
// objects, and the point view of each sub-mesh of a mesh (also a Mesh
// method).
#include "ops/mesh/generate/point_mesh.hpp"

#include "py/ops/mesh_frame.hpp"
#include "py/ops/mesh_result.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

PyResult<New<Mesh>> from_live_nodes_impl(Shared<CoordsHandle> coords) {
  return new_mesh(ops::mesh::from_live_nodes(*coords));
}

PyResult<New<Mesh>> poi1_from_nodes_impl(std::vector<Shared<Node>> nodes) {
  // Counted copies hold their nodes while the sub-mesh is built.
  std::vector<Node> copies;
  copies.reserve(nodes.size());
  for (const auto& n : nodes) copies.push_back(*n);
  return new_mesh(ops::mesh::poi1_from_nodes(copies));
}

PyResult<New<Mesh>> to_poi1_impl(Shared<Mesh> mesh) { return new_mesh(ops::mesh::to_poi1(*mesh)); }

FunctionRecord kFromLiveNodes(34, def<"from_live_nodes(coords)\n--\n\n"
                                     "A points (POI1) mesh holding every live node of `coords`, in\n"
                                     "ascending id order.",
                                     &from_live_nodes_impl, ArgStyle::Note>());

FunctionRecord kPoi1FromNodes(60, def<"poi1_from_nodes(nodes)\n--\n\n"
                                     "A points (POI1) mesh with one point per node of `nodes`, in order\n"
                                     "(a node given twice is two points). The `Coords` comes from the\n"
                                     "nodes themselves, which must all belong to it; raises if `nodes`\n"
                                     "is empty.",
                                     &poi1_from_nodes_impl, ArgStyle::Note>());

using ToPoi1 = MeshOp<"to_poi1(mesh)\n--\n\n"
                      "Convert a mesh to points, submesh by submesh: a new mesh with the\n"
                      "same number of submeshes, each holding the de-duplicated nodes of\n"
                      "the corresponding input submesh as POI1 cells, in order of first\n"
                      "appearance. These point submeshes are cached and sealed: every call\n"
                      "returns the same ones.",
                      &to_poi1_impl>;

FunctionRecord kToPoi1(61, ToPoi1::function());
MethodRecord kToPoi1Method("Mesh", {ToPoi1::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
