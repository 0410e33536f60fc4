// Method bodies shared by the two zone classes, SubNodeField and
// SubElementField: folds, sums, component selection and renaming. Each
// reads the zone under its shared lock; a new zone gets a fresh handle.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "containers/field.hpp"
#include "py/field_names.hpp"

namespace ror::py::zone {

template <class Zone>
using Self = Shared<Handle<Zone>>;

template <class Zone>
std::string str(Self<Zone> self) {
  return (*self).read()->display();
}

template <class Zone>
std::string repr(Self<Zone> self) {
  return (*self).read()->debug(false);
}

template <class Zone>
std::size_t component_count(Self<Zone> self) {
  return (*self).read()->component_count();
}

template <class Zone>
ComponentNames components(Self<Zone> self) {
  return (*self).read()->components();
}

// Position of the first component with this name, or None.
template <class Zone>
std::optional<std::size_t> component_index(Self<Zone> self, std::string name) {
  return find_component((*self).read()->components(), name);
}

template <class Zone>
PyResult<double> min(Self<Zone> self, std::optional<std::string> component) {
  return (*self).read()->fold_component(component, "min", fold_min);
}

template <class Zone>
PyResult<double> max(Self<Zone> self, std::optional<std::string> component) {
  return (*self).read()->fold_component(component, "max", fold_max);
}

template <class Zone>
PyResult<double> sum(Self<Zone> self, std::string component) {
  return (*self).read()->sum(component);
}

// The selection shared by `filter_components` and indexing with names.
template <class Zone>
PyResult<Owned> selection(const Self<Zone>& self, const ComponentNames& names) {
  Result<Zone> r = (*self).read()->select_components(names);
  if (!r.ok()) return r.error();
  return owned_new(Handle<Zone>::adopt(std::move(r).value()));
}

template <class Zone>
PyResult<Owned> filter_components(Self<Zone> self, PyObject* components) {
  auto names = extract_names(components);
  if (!names) return Raised{};
  return selection<Zone>(self, *names);
}

template <class Zone>
PyResult<New<Handle<Zone>>> rename_component(Self<Zone> self, std::string old, std::string new_name) {
  Result<Zone> r = (*self).read()->rename_component(old, new_name);
  if (!r.ok()) return r.error();
  return make_new(Handle<Zone>::adopt(std::move(r).value()));
}

}  // namespace ror::py::zone
