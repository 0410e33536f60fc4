// The Python class ElementField (class 12): an ordered list of shared
// element-field zones. Unlike a node field, an element field admits any
// zone: zones on sub-spaces of different meshes, even of different
// Coords, and the same zone twice. Only the operations that build a fresh
// field from several zones (slicing, unions) refuse one component carried
// by two zones on one sub-space.
//
// The object owns its list: only add_sub and add_subs change it, holding
// the object exclusively. The in-place component family and the operators
// are in field_ops.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "py/dump_method.hpp"
#include "py/field_names.hpp"
#include "py/sequence.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {

using Self = Shared<ElementField>;

constexpr char kElementFieldDoc[] =
    "ElementField(fespace, components)\n--\n\n"
    "A field of per-element values (material properties, strains, internal\n"
    "variables) at the Gauss points of a `FiniteElementSpace`: one block per\n"
    "finite-element zone.\n\n"
    "Build it with the constructor or with the material-field functions of\n"
    "the model bindings, reach a zone (a `SubElementField`) with `field[i]`,\n"
    "and compose fields with `|`.";

PyResult<New<ElementField>> built(Result<ElementField> r) {
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

PyResult<New<ElementField>> ef_new(Shared<FiniteElementSpace> fespace, std::vector<std::string> components) {
  return built(ElementField::create(*fespace, components));
}

PyResult<New<ElementField>> ef_with_components_per_subspace(
    PyObject* /*cls*/, Shared<FiniteElementSpace> fespace, std::vector<std::vector<std::string>> components_per_subspace) {
  return built(ElementField::with(*fespace, components_per_subspace));
}

std::size_t ef_len(Self self) { return self->size(); }

PyResult<double> ef_min(Self self, std::optional<std::string> component) {
  return self->fold(component, "min", fold_min);
}

PyResult<double> ef_max(Self self, std::optional<std::string> component) {
  return self->fold(component, "max", fold_max);
}

PyResult<double> ef_sum(Self self, std::string component) { return self->sum(component); }

ComponentNames ef_components(Self self) { return self->components(); }

PyResult<New<ElementField>> ef_filter_components(Self self, PyObject* components) {
  auto names = extract_names(components);
  if (!names) return Raised{};
  return built(self->filter_components(*names));
}

PyResult<New<ElementField>> ef_rename_component(Self self, std::string old, std::string new_name) {
  return built(self->rename_component(old, new_name));
}

PyResult<New<SubElementFieldHandle>> ef_unit(Self self) {
  auto u = self->unit();
  if (!u.ok()) return u.error();
  return make_new(std::move(u).value());
}

PyResult<void> ef_add_sub(Exclusive<ElementField> self, Shared<SubElementFieldHandle> sub) {
  return self->add_sub(*sub);
}

// `other` is borrowed after the receiver was taken exclusively, so the
// receiver itself is a borrow conflict and changes nothing.
PyResult<void> ef_add_subs(Exclusive<ElementField> self, Shared<ElementField> other) {
  return self->add_subs(*other);
}

PyResult<void> ef_dump(Self self, std::size_t precision, std::size_t max_rows, std::size_t max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = self->dump(o.value());
  return print_dump(text);
}

std::string ef_str(Self self) { return self->display(); }

std::string ef_repr(Self self) { return self->debug(false); }

PyResult<New<SubElementFieldHandle>> zone_at(const ElementField& f, std::int64_t passed,
                                             std::optional<std::size_t> pos) {
  if (!pos || *pos >= f.size())
    return index_error("ElementField index " + std::to_string(passed) + " out of range (len=" +
                       std::to_string(f.size()) + ")");
  return make_new(f.subs[*pos]);
}

// field[key]: a slice gives a new field over the selected zones (nothing
// fused; one component twice on one sub-space refused), a name or a
// sequence of names a filtered field, an integer a SubElementField view.
PyResult<Owned> ef_subscript(Self self, PyObject* key) {
  const ElementField& f = *self;
  if (PySlice_Check(key)) return slice_of(f, key);
  if (auto names = try_names(key)) return owned_new(f.filter_components(*names));
  std::int64_t idx;
  if (!to_i64(key, idx)) {
    PyErr_Clear();
    return type_error("ElementField indices must be integers or slices");
  }
  auto r = zone_at(f, idx, adjust_index(idx, f.size()));
  if (!r.ok()) return Raised{};
  return owned_new(std::move(r.value().value));
}

// Iteration: the interpreter has already added the length to a negative
// index, so one still negative is out of range.
PyResult<New<SubElementFieldHandle>> ef_item(Self self, Py_ssize_t i) {
  return zone_at(*self, i, i < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(i)));
}

PyType_Slot kSlots[] = {
    ctor<kElementFieldDoc, &ef_new>(),
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&ef_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&ef_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&ef_len>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&ef_item>)},
    {Py_mp_length, reinterpret_cast<void*>(&slot_len<&ef_len>)},
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&ef_subscript>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<ElementField>(12, "ElementField", kElementFieldDoc, kSlots));

MethodRecord kMethods(
    "ElementField",
    {
        class_method(def<"with_components_per_subspace($cls, fespace, components_per_subspace)\n--\n\n"
                         "One zone per subspace of `fespace`, zone i carrying the names of list\n"
                         "i of `components_per_subspace`; every value 0.0.",
                         &ef_with_components_per_subspace>()),
        def<"min($self, component=None)\n--\n\n"
            "Smallest value of one component over every zone carrying it, or of the\n"
            "whole field when `component` is None.",
            &ef_min>(),
        def<"max($self, component=None)\n--\n\n"
            "Largest value of one component over every zone carrying it, or of the\n"
            "whole field when `component` is None.",
            &ef_max>(),
        def<"sum($self, component)\n--\n\n"
            "Plain sum of one component over every Gauss point of every zone\n"
            "carrying it (no quadrature weights).",
            &ef_sum>(),
        def<"components($self)\n--\n\n"
            "The union of the zones' component names, in order of first appearance.",
            &ef_components>(),
        def<"filter_components($self, components)\n--\n\n"
            "A new field keeping only the named components (a name or a list of\n"
            "names); zones carrying none of them are left out, zones carrying only\n"
            "them are shared.",
            &ef_filter_components>(),
        def<"rename_component($self, old, new)\n--\n\n"
            "A new field in which component `old` is called `new` in every zone\n"
            "carrying it; the other zones are shared unchanged.",
            &ef_rename_component>(),
        def<"unit($self)\n--\n\n"
            "The sole zone of a one-zone field, as a `SubElementField` view, else an\n"
            "error. More honest than `field[0]`, which silently takes the first of\n"
            "several.",
            &ef_unit>(),
        def<"add_sub($self, sub)\n--\n\n"
            "Append a zone in place (shared, not copied), without any test. The\n"
            "functional counterpart is `|`.",
            &ef_add_sub>(),
        def<"add_subs($self, other)\n--\n\n"
            "`add_sub` for every zone of `other`, in order, in place (no\n"
            "deduplication, unlike `|`).",
            &ef_add_subs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content to stdout: every zone's values at every Gauss\n"
            "point. Returns nothing.",
            &ef_dump>(),
    });

}  // namespace
}  // namespace ror::py
