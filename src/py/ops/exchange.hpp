// What the import bindings share: the named meshes of an import as a
// Python dict, and the indexed read with a context message used to parse
// the tuples of the flat-array import.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "py/convert.hpp"

namespace ror::py {

// A new dict from group name to a new Mesh object, in list order.
PyResult<Owned> groups_to_dict(std::vector<std::pair<std::string, Mesh>> groups);

// Item k of `o` (its subscript with the integer k); any failure becomes
// ValueError "{context}: missing entry {k}".
PyResult<Ref> nth(PyObject* o, Py_ssize_t k, std::string_view context);

}  // namespace ror::py
