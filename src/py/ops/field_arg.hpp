// Arguments that may be any of the four field classes: the module-level
// field functions try NodeField, ElementField, SubNodeField and
// SubElementField, in this order, and the first class that matches decides
// the path.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "py/field_names.hpp"
#include "py/slots.hpp"

namespace ror::py {

inline constexpr const char* kNotAField = "expected a NodeField, SubNodeField, ElementField or SubElementField";

// The payload types of the two zone classes (a shared zone handle).
template <class P>
constexpr bool kIsZoneClass = std::is_same_v<P, SubNodeFieldHandle> || std::is_same_v<P, SubElementFieldHandle>;

// Borrows `o` as an object of class P and calls body(Shared<P>).
template <class P, class R, class Body>
PyResult<R> with_class(PyObject* o, Body& body) {
  std::optional<Shared<P>> s;
  if (!Shared<P>::take(o, s)) return Raised{};
  return body(std::move(*s));
}

// body(Shared<P>) for the first of the four field classes `o` is an
// instance of (within `Accepted`), else TypeError(refusal).
template <class R, class... Accepted, class Body>
PyResult<R> visit_field(PyObject* o, const char* refusal, Body&& body) {
  std::optional<PyResult<R>> out;
  auto try_one = [&]<class P>() {
    if (out || !box_of<P>(o)) return;
    out.emplace(with_class<P, R>(o, body));
  };
  (try_one.template operator()<Accepted>(), ...);
  if (out) return std::move(*out);
  return type_error(refusal);
}

template <class R, class Body>
PyResult<R> visit_any_field(PyObject* o, Body&& body) {
  return visit_field<R, NodeField, ElementField, SubNodeFieldHandle, SubElementFieldHandle>(o, kNotAField, body);
}

}  // namespace ror::py
