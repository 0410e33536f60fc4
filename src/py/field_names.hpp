// Component-name arguments of the field classes, and the helpers that the
// four field bindings share: a str or a sequence of str becomes a list of
// names (`extract_names`), and a node given by a `Node` object is checked
// against the registry of the zones it addresses.
#pragma once

#include <optional>
#include <string_view>

#include "containers/field.hpp"
#include "containers/coords.hpp"
#include "py/convert.hpp"

namespace ror::py {

// A str gives a one-name list; a sequence (list, tuple, any other) whose
// items are all str gives those names in order, unchanged (an empty
// sequence gives an empty list; repeated and empty names stay). A str is
// never read as a sequence of characters. Anything else: nullopt with the
// TypeError "components: expected a str or a list of str" set.
std::optional<ComponentNames> extract_names(PyObject* obj);

// The same without an exception: nullopt and nothing set.
std::optional<ComponentNames> try_names(PyObject* obj);

// A node addresses rows by its id, which means a different node in another
// registry: "{op}: mismatched Coords — node {} belongs to another Coords
// than the field".
Status check_node_registry(std::string_view op, const Node& node, const CoordsHandle& field_coords);

// A new object of T's class for a core result, as a plain object, so that
// one body (a subscript, an operator) can hand back objects of several
// classes.
template <class T>
PyResult<Owned> owned_new(T value) {
  Ref out = Ref::steal(wrap<T>(std::move(value)));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}
template <class T>
PyResult<Owned> owned_new(Result<T> r) {
  if (!r.ok()) return r.error();
  return owned_new<T>(std::move(r).value());
}

}  // namespace ror::py
