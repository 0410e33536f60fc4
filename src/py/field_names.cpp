/*
 * Turns Python arguments into lists of component names and compares a node's registry with a
 * field's. `extract_names` adds only the TypeError to `try_names`, so both accept exactly the same
 * input and the parsing rules stay in one place.
 */
#include "py/field_names.hpp"

#include "core/format.hpp"

namespace ror::py {

std::optional<ComponentNames> try_names(PyObject* obj) {
  std::string_view text;
  if (PyUnicode_Check(obj)) {
    if (!utf8(obj, text)) {
      PyErr_Clear();
      return std::nullopt;
    }
    return ComponentNames{std::string(text)};
  }
  if (!PySequence_Check(obj)) return std::nullopt;
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  ComponentNames names;
  names.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(obj, i));
    // The three tests run in order: a null item must be caught before its type is read.
    if (!item || !PyUnicode_Check(item.get()) || !utf8(item.get(), text)) {
      PyErr_Clear();
      return std::nullopt;
    }
    // `text` does not own its characters, so they are copied before `item` is released.
    names.emplace_back(text);
  }
  return names;
}

std::optional<ComponentNames> extract_names(PyObject* obj) {
  auto names = try_names(obj);
  if (!names) type_error("components: expected a str or a list of str");
  return names;
}

Status check_node_registry(std::string_view op, const Node& node, const CoordsHandle& field_coords) {
  if (!same(node.coords(), field_coords))
    return fail("{}: mismatched Coords — node {} belongs to another Coords than the field", op, node.id());
  return {};
}

}  // namespace ror::py
