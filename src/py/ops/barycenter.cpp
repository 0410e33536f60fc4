// `barycenter` (function 62) and its twin `Mesh.barycenter`.
#include "geometry/barycenter.hpp"

#include "py/ops/mesh_frame.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Computes one centroid node per cell and returns the points as a new mesh, through one body that
// serves both the function and the Mesh method. The input is only shared, yet its Coords grows:
// submeshes of 3 and 4 cells give two POI1 submeshes and 7 added nodes.
PyResult<New<Mesh>> barycenter_impl(Shared<Mesh> mesh) {
  auto r = ops::mesh::barycenter(*mesh);
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

using Barycenter = MeshOp<"barycenter(mesh)\n--\n\n"
                          "The cell centroids: a points (POI1) mesh with one submesh per input\n"
                          "submesh and one **fresh** node per cell, placed at the mean of the\n"
                          "cell's nodes (every node counts, mid-side nodes included). The new\n"
                          "nodes are appended to the mesh's `Coords`. On a POI1 mesh this makes\n"
                          "colocated fresh nodes: the usual multiplier nodes of `dirichlet` and\n"
                          "`mpc`.",
                          &barycenter_impl>;

// Both records draw on the one MeshOp, so signature and text are written once.
FunctionRecord kBarycenter(62, Barycenter::function());
MethodRecord kBarycenterMethod("Mesh", {Barycenter::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
