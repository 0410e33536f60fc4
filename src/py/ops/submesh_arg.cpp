/*
 * Turns a Python argument into one sub-mesh handle, trying the SubMesh box before the Mesh box;
 * the SubMeshArg converter goes through the same function, so a parameter declared that way
 * accepts and refuses exactly the same objects.
 */
#include "py/ops/submesh_arg.hpp"

#include "containers/mesh/mesh.hpp"

namespace ror::py {

PyResult<SubMeshHandle> submesh_handle(PyObject* obj) {
  if (box_of<SubMeshHandle>(obj)) {
    std::optional<Shared<SubMeshHandle>> sub;
    if (!Shared<SubMeshHandle>::take(obj, sub)) return Raised{};
    return SubMeshHandle(**sub);
  }
  if (box_of<Mesh>(obj)) {
    std::optional<Shared<Mesh>> mesh;
    if (!Shared<Mesh>::take(obj, mesh)) return Raised{};
    return Result<SubMeshHandle>((*mesh)->unit());
  }
  return type_error("expected a SubMesh or a unitary Mesh");
}

bool Conv<SubMeshArg>::from(PyObject* o, std::optional<SubMeshArg>& out) {
  PyResult<SubMeshHandle> h = submesh_handle(o);
  if (!h.ok()) return false;
  out = SubMeshArg{std::move(h.value())};
  return true;
}

}  // namespace ror::py
