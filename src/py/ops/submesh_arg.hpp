// One sub-mesh taken from Python in either of two forms: a `SubMesh`
// object, or a `Mesh` object that holds exactly one sub-mesh. The result
// is a copy of the sub-mesh's handle, so the caller shares the very
// sub-mesh the script holds; nothing is locked and the sealed flag is not
// consulted.
#pragma once

#include <optional>

#include "containers/mesh/submesh.hpp"
#include "py/convert.hpp"

namespace ror::py {

// RuntimeError "expected a unitary Mesh (exactly one submesh(es)), found
// {}" for a mesh of zero or several entries (a repeated handle counts
// twice); TypeError "expected a SubMesh or a unitary Mesh" for any other
// object.
PyResult<SubMeshHandle> submesh_handle(PyObject* obj);

// A parameter converted by submesh_handle.
struct SubMeshArg {
  SubMeshHandle handle;
};
template <>
struct Conv<SubMeshArg> {
  static bool from(PyObject* o, std::optional<SubMeshArg>& out);
};

}  // namespace ror::py
