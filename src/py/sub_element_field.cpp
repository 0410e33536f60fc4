// The Python class SubElementField (class 11): a view of one element-field
// zone, the values of named components at every Gauss point of every cell
// of one finite-element sub-space. The object holds a copy of the zone's
// handle and nothing else; zones are built at the parent level (or by the
// functions that make element zones), so the class has no constructor.
//
// Every member borrows the object shared and works under the zone's own
// lock: the read lock, or the write lock for the setters. Results are
// converted, and dumps printed, after the lock is released.
//
// The in-place component family and the operators are in field_ops.cpp;
// the members it shares with the other zone class in field_zone.cpp.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "containers/element_field.hpp"
#include "py/field_names.hpp"
#include "py/slots.hpp"
#include "py/zone_methods.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using Self = Shared<SubElementFieldHandle>;

constexpr char kSubElementFieldDoc[] =
    "A **view** into one zone of an `ElementField`, obtained by indexing\n"
    "(`element_field[i]`) — never constructed directly. Build at the parent\n"
    "level instead: `ElementField(fes, components)` or\n"
    "`material_field(model, ...)`, composed with `|`.";

std::size_t sef_cell_count(Self self) { return (*self).read()->n_cells(); }

std::size_t sef_gauss_count(Self self) { return (*self).read()->n_gauss(); }

PyResult<double> sef_get(Self self, std::size_t cell, std::size_t gauss, std::size_t comp) {
  Result<double> r = [&]() -> Result<double> {
    auto g = (*self).read();
    return g->values()[ROR_TRY(g->linear_index(cell, gauss, comp))];
  }();
  return r;
}

PyResult<void> sef_set(Self self, std::size_t cell, std::size_t gauss, std::size_t comp, double value) {
  Status s = (*self).write()->set(cell, gauss, comp, value);
  return s;
}

PyResult<double> sef_value(Self self, std::size_t cell, std::size_t gauss, std::string component) {
  Result<double> r = (*self).read()->value(cell, gauss, component);
  return r;
}

PyResult<void> sef_set_value(Self self, std::size_t cell, std::size_t gauss, std::string component, double value) {
  Status s = (*self).write()->set_value(cell, gauss, component, value);
  return s;
}

PyResult<std::vector<double>> sef_point_values(Self self, std::size_t cell, std::size_t gauss) {
  Result<std::vector<double>> r = [&]() -> Result<std::vector<double>> {
    auto g = (*self).read();
    const auto row = ROR_TRY(g->point_values(cell, gauss));
    return std::vector<double>(row.begin(), row.end());
  }();
  return r;
}

PyResult<void> sef_set_uniform(Self self, std::string component, double value) {
  Status s = (*self).write()->set_uniform(component, value);
  return s;
}

PyResult<void> sef_set_cell_uniform(Self self, std::size_t cell, std::string component, double value) {
  Status s = (*self).write()->set_cell_uniform(cell, component, value);
  return s;
}

// A point key: a tuple of exactly (cell, gauss, name), the two indices
// non-negative integers. Anything else is not a point key (no exception).
struct PointKey {
  std::size_t cell;
  std::size_t gauss;
  std::string_view name;
};

std::optional<PointKey> point_key(PyObject* key) {
  if (!PyTuple_Check(key) || PyTuple_Size(key) != 3) return std::nullopt;
  PyObject* c = PyTuple_GetItem(key, 2);
  if (!PyUnicode_Check(c)) return std::nullopt;
  PointKey k;
  std::uint64_t cell, gauss;
  if (!to_u64(PyTuple_GetItem(key, 0), cell) || !to_u64(PyTuple_GetItem(key, 1), gauss) || !utf8(c, k.name)) {
    PyErr_Clear();
    return std::nullopt;
  }
  k.cell = static_cast<std::size_t>(cell);
  k.gauss = static_cast<std::size_t>(gauss);
  return k;
}

// zone[cell, gauss, name] reads one value; its refusal is a ValueError
// here (a RuntimeError through `value`). zone[name] and zone[[names...]]
// (a tuple of names included) select components into a new zone. Anything
// else is refused as a name argument.
PyResult<Owned> sef_subscript(Self self, PyObject* key) {
  if (auto k = point_key(key)) {
    Result<double> r = (*self).read()->value(k->cell, k->gauss, k->name);
    if (!r.ok()) return value_error(r.error().display());
    Ref out = Ref::steal(PyFloat_FromDouble(r.value()));
    if (!out) return Raised{};
    return Owned{std::move(out)};
  }
  auto names = extract_names(key);
  if (!names) return Raised{};
  return zone::selection<SubElementField>(self, *names);
}

// Iteration and membership tests offer integer keys, which indexing
// refuses: the class is not a sequence.
PyResult<Owned> sef_item(Self self, Py_ssize_t i) {
  Ref key = Ref::steal(PyLong_FromSsize_t(i));
  if (!key) return Raised{};
  return sef_subscript(std::move(self), key.get());
}

// zone[cell, gauss, name] = value. Deletion is refused before the key is
// looked at; the key and the value are converted before the zone is locked.
PyResult<void> sef_ass_subscript(Self self, PyObject* key, PyObject* value) {
  if (!value) return raise(PyExc_NotImplementedError, "can't delete item");
  using Key = std::tuple<std::size_t, std::size_t, std::string>;
  std::optional<Key> k;
  if (!Conv<Key>::from(key, k)) {
    decorate_arg_error(ArgStyle::Prefix, "key", "SubElementField[]");
    return Raised{};
  }
  std::optional<double> v;
  if (!Conv<double>::from(value, v)) {
    decorate_arg_error(ArgStyle::Prefix, "value", "SubElementField[]");
    return Raised{};
  }
  const auto& [cell, gauss, name] = *k;
  Status s = (*self).write()->set_value(cell, gauss, name, *v);
  return s;
}

PyType_Slot kSlots[] = {
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&sef_subscript>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&sef_item>)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(&slot_ass_subscript<&sef_ass_subscript>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<SubElementFieldHandle>(11, "SubElementField", kSubElementFieldDoc, kSlots));

MethodRecord kMethods(
    "SubElementField",
    {
        def<"cell_count($self)\n--\n\nNumber of cells of the zone's subspace.", &sef_cell_count>(),
        def<"gauss_count($self)\n--\n\nNumber of Gauss points per cell.", &sef_gauss_count>(),
        def<"get($self, cell, gauss, comp)\n--\n\n"
            "The value at Gauss point `gauss` of cell `cell`, component position\n"
            "`comp`.",
            &sef_get>(),
        def<"set($self, cell, gauss, comp, value)\n--\n\n"
            "Overwrite one value, in place: every holder of the zone sees it.",
            &sef_set>(),
        def<"value($self, cell, gauss, component)\n--\n\n"
            "The value at Gauss point `gauss` of cell `cell` for the component named\n"
            "`component`.",
            &sef_value>(),
        def<"set_value($self, cell, gauss, component, value)\n--\n\n"
            "Overwrite one value of the component named `component`, in place; the\n"
            "same as `zone[cell, gauss, component] = value`.",
            &sef_set_value>(),
        def<"point_values($self, cell, gauss)\n--\n\n"
            "The values of one Gauss point, one per component, in component order.",
            &sef_point_values>(),
        def<"set_uniform($self, component, value)\n--\n\n"
            "Set `component` to `value` at every Gauss point of every cell, in place.",
            &sef_set_uniform>(),
        def<"set_cell_uniform($self, cell, component, value)\n--\n\n"
            "Set `component` to `value` at every Gauss point of cell `cell`, in\n"
            "place; the other cells are unchanged.",
            &sef_set_cell_uniform>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
