// What the four field classes share: the in-place component family
// (`add_to_component`, `sub_to_component`, `mul_to_component`,
// `div_to_component`), one definition registered on every class, and the
// operators: + - * / ** and | as number slots, < <= > >= as masks.
//
// The left operand decides. An arithmetic slot acts only for an instance
// of its class on the left (else NotImplemented) and refuses a right
// operand it cannot combine with its class's TypeError; the union slot of
// an aggregate also acts for a zone on the left and the aggregate on the
// right; union and comparison decline (NotImplemented) what they cannot
// take. `==` and `!=` decline too, so the interpreter compares identities,
// and with a comparison but no hash slot the classes are unhashable.
//
// Operands are never changed: arithmetic and comparisons build new zones
// (sharing only the supports), unions new aggregates over the operands'
// own zones. A zone operand is copied under its read lock and released
// before another zone is locked, so `z + z` never locks one zone twice.
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "core/format.hpp"
#include "py/field_names.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// ---- the classes, by payload type ----------------------------------------

template <class P>
struct FieldClass;

template <>
struct FieldClass<NodeField> {
  using Aggregate = NodeField;
  using ZoneHandle = SubNodeFieldHandle;
  static constexpr const char* kUnsupported = "unsupported operand: expected a float, a NodeField, or a SubNodeField";
};
template <>
struct FieldClass<ElementField> {
  using Aggregate = ElementField;
  using ZoneHandle = SubElementFieldHandle;
  static constexpr const char* kUnsupported =
      "unsupported operand: expected a float, an ElementField, or a SubElementField";
};
template <>
struct FieldClass<SubNodeFieldHandle> {
  using Aggregate = NodeField;
  using ZoneHandle = SubNodeFieldHandle;
  static constexpr const char* kUnsupported = "unsupported operand: expected a float or a SubNodeField";
};
template <>
struct FieldClass<SubElementFieldHandle> {
  using Aggregate = ElementField;
  using ZoneHandle = SubElementFieldHandle;
  static constexpr const char* kUnsupported = "unsupported operand: expected a float or a SubElementField";
};

template <class P>
constexpr bool kIsZone = std::is_same_v<P, typename FieldClass<P>::ZoneHandle>;

// The borrowed payload of an operand known to be of P's class.
template <class P>
std::optional<Shared<P>> borrow(PyObject* o) {
  std::optional<Shared<P>> out;
  Shared<P>::take(o, out);
  return out;
}

// A right operand is a number when the interpreter's float conversion
// accepts it (float, int, bool, __float__, __index__). A failed conversion
// is no error: the operand is simply not a number.
std::optional<double> number(PyObject* o) {
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

// ---- in-place component family -------------------------------------------

// The aggregates lock each zone in turn themselves; a zone is changed under
// its write lock, taken once for the call.
template <class Target>
Status apply_to_component(Target& t, ScalarOp op, std::string_view name, double v) {
  switch (op) {
    case ScalarOp::Add: return t.add_to_component(name, v);
    case ScalarOp::Sub: return t.sub_to_component(name, v);
    case ScalarOp::Mul: return t.mul_to_component(name, v);
    case ScalarOp::Div: return t.div_to_component(name, v);
    case ScalarOp::Set: break;
  }
  return fail("to_component: unsupported operation (internal error)");
}

template <class P, ScalarOp Op>
PyResult<void> to_component(Shared<P> self, std::string component, double scalar) {
  Status s = [&] {
    if constexpr (kIsZone<P>) return apply_to_component(*(*self).write(), Op, component, scalar);
    else return apply_to_component(*self, Op, component, scalar);
  }();
  return s;
}

template <class P>
std::vector<PyMethodDef> aggregate_family() {
  return {
      def<"add_to_component($self, component, scalar)\n--\n\n"
          "Add `scalar` to `component` on every zone that defines it.",
          &to_component<P, ScalarOp::Add>>(),
      def<"sub_to_component($self, component, scalar)\n--\n\n"
          "Subtract `scalar` from `component` on every zone that defines it.",
          &to_component<P, ScalarOp::Sub>>(),
      def<"mul_to_component($self, component, scalar)\n--\n\n"
          "Multiply `component` by `scalar` on every zone that defines it.",
          &to_component<P, ScalarOp::Mul>>(),
      def<"div_to_component($self, component, scalar)\n--\n\n"
          "Divide `component` by `scalar` on every zone that defines it.",
          &to_component<P, ScalarOp::Div>>(),
  };
}

template <class P>
std::vector<PyMethodDef> zone_family() {
  return {
      def<"add_to_component($self, component, scalar)\n--\n\n"
          "Add `scalar` to every value of `component` (in place).",
          &to_component<P, ScalarOp::Add>>(),
      def<"sub_to_component($self, component, scalar)\n--\n\n"
          "Subtract `scalar` from every value of `component` (in place).",
          &to_component<P, ScalarOp::Sub>>(),
      def<"mul_to_component($self, component, scalar)\n--\n\n"
          "Multiply every value of `component` by `scalar` (in place).",
          &to_component<P, ScalarOp::Mul>>(),
      def<"div_to_component($self, component, scalar)\n--\n\n"
          "Divide every value of `component` by `scalar` (in place).",
          &to_component<P, ScalarOp::Div>>(),
  };
}

// ---- arithmetic ----------------------------------------------------------

template <Binary::Op Op>
constexpr Binary kBinary{Op, nullptr};

// The right operand is tested as a number before anything is borrowed: its
// conversion may run script code.
//
// Aggregate on the left: a number maps every value; another aggregate or a
// zone combines node by node for node fields, zone by zone (paired by
// sub-space) for element fields. A zone is copied first: it may be one of
// the aggregate's zones.
template <class F>
PyResult<Owned> aggregate_arith(PyObject* a, PyObject* b, Binary f) {
  using ZH = typename FieldClass<F>::ZoneHandle;
  const auto x = number(b);
  auto left = borrow<F>(a);
  if (!left) return Raised{};
  if (x) return owned_new((*left)->combine_scalar(f, *x));
  if (box_of<F>(b)) {
    auto right = borrow<F>(b);
    if (!right) return Raised{};
    return owned_new((*left)->merge_field(**right, f));
  }
  if (box_of<ZH>(b)) {
    auto right = borrow<ZH>(b);
    if (!right) return Raised{};
    auto copy = (**right).read()->clone();
    return owned_new((*left)->merge_subfield(std::move(copy), f));
  }
  return type_error(FieldClass<F>::kUnsupported);
}

// Zone on the left: a number maps every value into a new zone; a zone of
// the same class on the same support merges component by component. The
// right zone is copied and released before the left one is read.
template <class ZH>
PyResult<Owned> zone_arith(PyObject* a, PyObject* b, Binary f) {
  const auto x = number(b);
  auto left = borrow<ZH>(a);
  if (!left) return Raised{};
  if (x) {
    auto z = (**left).read()->combine_scalar(f, *x);
    return owned_new(ZH::adopt(std::move(z)));
  }
  if (box_of<ZH>(b)) {
    auto right = borrow<ZH>(b);
    if (!right) return Raised{};
    const auto copy = (**right).read()->clone();
    auto merged = (**left).read()->merge_components(copy, f);
    if (!merged.ok()) return merged.error();
    return owned_new(ZH::adopt(std::move(merged).value()));
  }
  return type_error(FieldClass<ZH>::kUnsupported);
}

template <class P>
PyResult<Owned> arith(PyObject* a, PyObject* b, Binary f) {
  if (!box_of<P>(a)) return not_implemented();
  if constexpr (kIsZone<P>) return zone_arith<P>(a, b, f);
  else return aggregate_arith<P>(a, b, f);
}

template <class P, Binary::Op Op>
PyResult<Owned> arith_slot(PyObject* a, PyObject* b) {
  return arith<P>(a, b, kBinary<Op>);
}

// `**` with the interpreter's third argument: None is the two-argument
// power, anything else is refused once the left operand is ours.
template <class P>
PyObject* power_slot(PyObject* a, PyObject* b, PyObject* modulo) {
  try {
    if (!box_of<P>(a)) Py_RETURN_NOTIMPLEMENTED;
    if (modulo != Py_None) {
      type_error("field ** exponent does not support a modulo argument");
      return nullptr;
    }
    return to_py(arith<P>(a, b, kBinary<Binary::Op::Pow>));
  } catch (const std::exception& e) {
    return internal_error(e.what());
  } catch (...) {
    return internal_error("unknown fault");
  }
}

// ---- union ---------------------------------------------------------------

// Aggregate | aggregate, aggregate | zone, and (reflected, after the
// zone's own slot declined) zone | aggregate.
template <class F>
PyResult<Owned> aggregate_or(PyObject* a, PyObject* b) {
  using ZH = typename FieldClass<F>::ZoneHandle;
  if (box_of<F>(a) && box_of<F>(b)) {
    auto l = borrow<F>(a);
    auto r = borrow<F>(b);
    if (!l || !r) return Raised{};
    return owned_new(F::merge(**l, **r));
  }
  if (box_of<F>(a) && box_of<ZH>(b)) {
    auto l = borrow<F>(a);
    auto r = borrow<ZH>(b);
    if (!l || !r) return Raised{};
    return owned_new(F::union_sub(**l, **r));
  }
  if (box_of<ZH>(a) && box_of<F>(b)) {
    auto l = borrow<ZH>(a);
    auto r = borrow<F>(b);
    if (!l || !r) return Raised{};
    return owned_new(F::union_sub_first(**l, **r));
  }
  return not_implemented();
}

// Zone | zone gives an aggregate of both.
template <class ZH>
PyResult<Owned> zone_or(PyObject* a, PyObject* b) {
  using F = typename FieldClass<ZH>::Aggregate;
  if (!box_of<ZH>(a) || !box_of<ZH>(b)) return not_implemented();
  auto l = borrow<ZH>(a);
  auto r = borrow<ZH>(b);
  if (!l || !r) return Raised{};
  return owned_new(F::union_subs(**l, **r));
}

template <class P>
PyResult<Owned> or_slot(PyObject* a, PyObject* b) {
  if constexpr (kIsZone<P>) return zone_or<P>(a, b);
  else return aggregate_or<P>(a, b);
}

// ---- comparisons -----------------------------------------------------------

// field < x and the like: a 0/1 mask of the same structure, every
// component of every zone tested against a one-sided band. The interpreter
// mirrors `x < field` into `field > x` itself.
template <class P>
PyResult<Owned> compare_slot(PyObject* a, PyObject* b, int op) {
  if (!box_of<P>(a)) return not_implemented();
  const auto x = number(b);
  if (!x) return not_implemented();
  Band band;
  switch (op) {
    case Py_LT: band.upper = *x, band.upper_strict = true; break;
    case Py_LE: band.upper = *x; break;
    case Py_GT: band.lower = *x, band.lower_strict = true; break;
    case Py_GE: band.lower = *x; break;
    default: return not_implemented();
  }
  auto self = borrow<P>(a);
  if (!self) return Raised{};
  if constexpr (kIsZone<P>) {
    auto z = (**self).read()->mask(band, std::nullopt);
    return owned_new(P::adopt(std::move(z)));
  } else {
    return owned_new((**self).mask(band, std::nullopt));
  }
}

// ---- registration ----------------------------------------------------------

template <class P>
std::vector<PyType_Slot> operator_slots() {
  return {
      {Py_nb_add, reinterpret_cast<void*>(&slot_binary<&arith_slot<P, Binary::Op::Add>>)},
      {Py_nb_subtract, reinterpret_cast<void*>(&slot_binary<&arith_slot<P, Binary::Op::Sub>>)},
      {Py_nb_multiply, reinterpret_cast<void*>(&slot_binary<&arith_slot<P, Binary::Op::Mul>>)},
      {Py_nb_true_divide, reinterpret_cast<void*>(&slot_binary<&arith_slot<P, Binary::Op::Div>>)},
      {Py_nb_power, reinterpret_cast<void*>(&power_slot<P>)},
      {Py_nb_or, reinterpret_cast<void*>(&slot_binary<&or_slot<P>>)},
      {Py_tp_richcompare, reinterpret_cast<void*>(&slot_richcompare<&compare_slot<P>>)},
  };
}

MethodRecord kNodeField("NodeField", aggregate_family<NodeField>(), operator_slots<NodeField>());
MethodRecord kElementField("ElementField", aggregate_family<ElementField>(), operator_slots<ElementField>());
MethodRecord kSubNodeField("SubNodeField", zone_family<SubNodeFieldHandle>(), operator_slots<SubNodeFieldHandle>());
MethodRecord kSubElementField("SubElementField", zone_family<SubElementFieldHandle>(),
                              operator_slots<SubElementFieldHandle>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
