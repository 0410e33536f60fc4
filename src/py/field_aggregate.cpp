// What the two whole-field classes, NodeField and ElementField, share: the
// folds, sums and component queries, `unit`, `add_sub`, `add_subs`, `dump`,
// and the text, length, item and subscript slots, each body written once
// over the class and registered on both. Docstrings that speak of the
// class's own zones come from FieldText.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "py/dump_method.hpp"
#include "py/field_names.hpp"
#include "py/sequence.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

template <class F>
struct FieldText;

template <>
struct FieldText<NodeField> {
  using ZoneHandle = SubNodeFieldHandle;
  static constexpr char kSum[] =
      "sum($self, component)\n--\n\n"
      "Sum of one component over the distinct nodes that carry it: a node\n"
      "held by several zones counts once, with its one value.";
  static constexpr char kUnit[] =
      "unit($self)\n--\n\n"
      "The sole zone of a one-zone field, as a `SubNodeField` view, else an\n"
      "error. More honest than `field[0]`, which silently takes the first of\n"
      "several.";
  static constexpr char kAddSub[] =
      "add_sub($self, sub)\n--\n\n"
      "Append a zone in place (shared, not copied). The zone must lie on the\n"
      "field's `Coords`. The functional counterpart is `|`.";
  static constexpr char kDump[] =
      "dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
      "Print the full content to stdout: every zone's nodes and values.\n"
      "Returns nothing.";
  static constexpr const char* kBadIndex = "NodeField indices must be integers or slices";
};

template <>
struct FieldText<ElementField> {
  using ZoneHandle = SubElementFieldHandle;
  static constexpr char kSum[] =
      "sum($self, component)\n--\n\n"
      "Plain sum of one component over every Gauss point of every zone\n"
      "carrying it (no quadrature weights).";
  static constexpr char kUnit[] =
      "unit($self)\n--\n\n"
      "The sole zone of a one-zone field, as a `SubElementField` view, else an\n"
      "error. More honest than `field[0]`, which silently takes the first of\n"
      "several.";
  static constexpr char kAddSub[] =
      "add_sub($self, sub)\n--\n\n"
      "Append a zone in place (shared, not copied), without any test. The\n"
      "functional counterpart is `|`.";
  static constexpr char kDump[] =
      "dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
      "Print the full content to stdout: every zone's values at every Gauss\n"
      "point. Returns nothing.";
  static constexpr const char* kBadIndex = "ElementField indices must be integers or slices";
};

template <class F>
std::size_t len(Shared<F> self) {
  return self->size();
}

template <class F>
PyResult<double> min(Shared<F> self, std::optional<std::string> component) {
  return self->fold(component, "min", fold_min);
}

template <class F>
PyResult<double> max(Shared<F> self, std::optional<std::string> component) {
  return self->fold(component, "max", fold_max);
}

template <class F>
PyResult<double> sum(Shared<F> self, std::string component) {
  return self->sum(component);
}

template <class F>
ComponentNames components(Shared<F> self) {
  return self->components();
}

template <class F>
PyResult<New<F>> filter_components(Shared<F> self, PyObject* components) {
  auto names = extract_names(components);
  if (!names) return Raised{};
  return built(self->filter_components(*names));
}

template <class F>
PyResult<New<F>> rename_component(Shared<F> self, std::string old, std::string new_name) {
  return built(self->rename_component(old, new_name));
}

template <class F>
PyResult<New<typename FieldText<F>::ZoneHandle>> unit(Shared<F> self) {
  auto u = self->unit();
  if (!u.ok()) return u.error();
  return make_new(std::move(u).value());
}

template <class F>
PyResult<void> add_sub(Exclusive<F> self, Shared<typename FieldText<F>::ZoneHandle> sub) {
  return self->add_sub(*sub);
}

// `other` is borrowed after the receiver was taken exclusively, so the
// receiver itself is a borrow conflict and changes nothing.
template <class F>
PyResult<void> add_subs(Exclusive<F> self, Shared<F> other) {
  return self->add_subs(*other);
}

template <class F>
PyResult<void> dump(Shared<F> self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = self->dump(o.value());
  return print_dump(text);
}

template <class F>
std::string str(Shared<F> self) {
  return self->display();
}

template <class F>
std::string repr(Shared<F> self) {
  return self->debug(false);
}

// The zone at a position (already adjusted for a negative index), or the
// IndexError showing the index as passed.
template <class F>
PyResult<New<typename FieldText<F>::ZoneHandle>> zone_at(const F& f, std::int64_t passed,
                                                         std::optional<std::size_t> pos) {
  if (!pos || *pos >= f.size())
    return index_error(std::string(F::kName) + " index " + std::to_string(passed) + " out of range (len=" +
                       std::to_string(f.size()) + ")");
  return make_new(f.subs[*pos]);
}

// field[key]: a slice gives a new field over the selected zones (node
// fields consolidated, element fields checked for one component twice on
// one sub-space), a name or a sequence of names a filtered field, an
// integer a zone view.
template <class F>
PyResult<Owned> subscript(Shared<F> self, PyObject* key) {
  const F& f = *self;
  if (PySlice_Check(key)) return slice_of(f, key);
  if (auto names = try_names(key)) return owned_new(f.filter_components(*names));
  std::int64_t idx;
  if (!to_i64(key, idx)) {
    PyErr_Clear();
    return type_error(FieldText<F>::kBadIndex);
  }
  auto r = zone_at(f, idx, adjust_index(idx, f.size()));
  if (!r.ok()) return Raised{};
  return owned_new(std::move(r.value().value));
}

// Iteration: the interpreter has already added the length to a negative
// index, so one still negative is out of range.
template <class F>
PyResult<New<typename FieldText<F>::ZoneHandle>> item(Shared<F> self, Py_ssize_t i) {
  return zone_at(*self, i, i < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(i)));
}

template <class F>
std::vector<PyMethodDef> methods() {
  using T = FieldText<F>;
  return {
      def<"min($self, component=None)\n--\n\n"
          "Smallest value of one component over every zone carrying it, or of the\n"
          "whole field when `component` is None.",
          &min<F>>(),
      def<"max($self, component=None)\n--\n\n"
          "Largest value of one component over every zone carrying it, or of the\n"
          "whole field when `component` is None.",
          &max<F>>(),
      def<T::kSum, &sum<F>>(),
      def<"components($self)\n--\n\n"
          "The union of the zones' component names, in order of first appearance.",
          &components<F>>(),
      def<"filter_components($self, components)\n--\n\n"
          "A new field keeping only the named components (a name or a list of\n"
          "names); zones carrying none of them are left out, zones carrying only\n"
          "them are shared.",
          &filter_components<F>>(),
      def<"rename_component($self, old, new)\n--\n\n"
          "A new field in which component `old` is called `new` in every zone\n"
          "carrying it; the other zones are shared unchanged.",
          &rename_component<F>>(),
      def<T::kUnit, &unit<F>>(),
      def<T::kAddSub, &add_sub<F>>(),
      def<"add_subs($self, other)\n--\n\n"
          "`add_sub` for every zone of `other`, in order, in place (no\n"
          "deduplication, unlike `|`).",
          &add_subs<F>>(),
      def<T::kDump, &dump<F>>(),
  };
}

template <class F>
std::vector<PyType_Slot> slots() {
  return {
      {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&str<F>>)},
      {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&repr<F>>)},
      {Py_sq_length, reinterpret_cast<void*>(&slot_len<&len<F>>)},
      {Py_sq_item, reinterpret_cast<void*>(&slot_item<&item<F>>)},
      {Py_mp_length, reinterpret_cast<void*>(&slot_len<&len<F>>)},
      {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&subscript<F>>)},
  };
}

MethodRecord kNodeField("NodeField", methods<NodeField>(), slots<NodeField>());
MethodRecord kElementField("ElementField", methods<ElementField>(), slots<ElementField>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
