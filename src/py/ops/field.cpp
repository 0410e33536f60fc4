// Field functions of any of the four field classes: the eleven element-wise
// functions (module functions and methods of every field class), the
// products and norms `psca`, `xty` and `xtx`, and the masks `mask_node`,
// `mask_element` and the `mask` method of every field class.
//
// A whole field is handed to the core operation, which takes its zones'
// locks itself; for a zone the binding holds the zone's read lock around
// the core operation and gives a new zone a fresh handle. Results never
// share a zone with the arguments.
#include <optional>
#include <string>
#include <vector>

#include "py/ops/field_arg.hpp"
#include "py/ops/mesh_frame.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// ---- element-wise functions ------------------------------------------------

template <class P, UnaryFn F>
PyResult<Owned> unary_body(Shared<P> self) {
  // A zone is reached through a handle with a lock, a whole field directly, so the two need
  // different calls; the untaken branch is discarded at compile time and need not compile for P.
  if constexpr (kIsZoneClass<P>) {
    // The read guard is a temporary that ends with this statement: the lock covers the computation
    // and is released before the new zone gets its handle.
    auto z = (*self).read()->map_unary(F);
    return owned_new(P::adopt(std::move(z)));
  } else {
    return owned_new(self->map_unary(F));
  }
}

// Module-function form: the class of `field` is found at run time, while F is fixed by the
// instantiation.
template <UnaryFn F>
PyResult<Owned> unary_fn(PyObject* field) {
  // An object of none of the four classes never reaches the lambda; visit_any_field answers it
  // with the kNotAField TypeError.
  return visit_any_field<Owned>(field, []<class P>(Shared<P> s) { return unary_body<P, F>(std::move(s)); });
}

// The module function and the method of every field class, one docstring.
template <FixedString Doc, UnaryFn F>
struct Unary {
  // Derived at compile time from the function's docstring, because def takes its text as a
  // template argument; editing Doc changes both forms.
  static constexpr auto kMethodDoc = detail::method_doc<Doc, "">();
  static PyMethodDef function() { return def<Doc, &unary_fn<F>, ArgStyle::Note>(); }
  template <class P>
  static PyMethodDef method() {
    // No dispatch is needed here: the receiver's class is already P, so the method goes straight
    // to unary_body.
    return def<kMethodDoc, &unary_body<P, F>>();
  }
};

using Abs = Unary<"abs(field)\n--\n\nElement-wise absolute value of a field.", UnaryFn::Abs>;
using Sqrt = Unary<"sqrt(field)\n--\n\nElement-wise square root of a field (`nan` for negatives).", UnaryFn::Sqrt>;
using Exp = Unary<"exp(field)\n--\n\nElement-wise exponential `eˣ` of a field.", UnaryFn::Exp>;
using Log = Unary<"log(field)\n--\n\nElement-wise natural logarithm of a field (`-inf`/`nan` for ≤ 0).", UnaryFn::Log>;
using Log10 = Unary<"log10(field)\n--\n\nElement-wise base-10 logarithm of a field.", UnaryFn::Log10>;
using Cos = Unary<"cos(field)\n--\n\nElement-wise cosine of a field (radians).", UnaryFn::Cos>;
using Sin = Unary<"sin(field)\n--\n\nElement-wise sine of a field (radians).", UnaryFn::Sin>;
using Tan = Unary<"tan(field)\n--\n\nElement-wise tangent of a field (radians).", UnaryFn::Tan>;
using Sinh = Unary<"sinh(field)\n--\n\nElement-wise hyperbolic sine of a field.", UnaryFn::Sinh>;
using Cosh = Unary<"cosh(field)\n--\n\nElement-wise hyperbolic cosine of a field.", UnaryFn::Cosh>;
using Tanh = Unary<"tanh(field)\n--\n\nElement-wise hyperbolic tangent of a field.", UnaryFn::Tanh>;

FunctionRecord kAbs(112, Abs::function());
FunctionRecord kSqrt(113, Sqrt::function());
FunctionRecord kExp(114, Exp::function());
FunctionRecord kLog(115, Log::function());
FunctionRecord kLog10(116, Log10::function());
FunctionRecord kCos(117, Cos::function());
FunctionRecord kSin(118, Sin::function());
FunctionRecord kTan(119, Tan::function());
FunctionRecord kSinh(120, Sinh::function());
FunctionRecord kCosh(121, Cosh::function());
FunctionRecord kTanh(122, Tanh::function());

// ---- masks -------------------------------------------------------------------

template <class P>
PyResult<Owned> mask_body(Shared<P> self, std::optional<double> ge, std::optional<double> gt, std::optional<double> le,
                          std::optional<double> lt, std::optional<std::vector<std::string>> components) {
  // The bounds are checked before a lock is taken, so a bad band returns without touching the
  // field. With ge=0 and lt=1, the values 0.0, 0.5, 1.0 and NaN become 1.0, 1.0, 0.0 and 0.0.
  auto band = Band::create(ge, gt, le, lt);
  if (!band.ok()) return band.error();
  // None stays an empty optional, meaning that all components are tested; an empty list stays a
  // list without names, which is a different request.
  const std::optional<ComponentNames> names = std::move(components);
  if constexpr (kIsZoneClass<P>) {
    auto z = (*self).read()->mask(band.value(), names);
    return owned_new(P::adopt(std::move(z)));
  } else {
    return owned_new(self->mask(band.value(), names));
  }
}

// `field` is dispatched only after the bounds and the names were converted.
template <class F, class ZH>
PyResult<Owned> mask_fn(PyObject* field, std::optional<double> ge, std::optional<double> gt, std::optional<double> le,
                        std::optional<double> lt, std::optional<std::vector<std::string>> components) {
  // Testing F alone is enough, because mask_fn is instantiated only with the two node classes or
  // the two element classes together.
  const char* refusal = std::is_same_v<F, NodeField> ? "expected a PyNodeField or PySubNodeField"
                                                      : "expected a PyElementField or PySubElementField";
  // Moving `components` inside the lambda is sound only because visit_field runs the body at most
  // once: after the first matching class `out` is filled and the remaining classes are skipped.
  return visit_field<Owned, F, ZH>(field, refusal, [&]<class P>(Shared<P> s) {
    return mask_body<P>(std::move(s), ge, gt, le, lt, std::move(components));
  });
}

// A macro, since the text has to be joined from string literals before it becomes a template
// argument. It begins with the signature separator, so a signature literal must stand directly
// before it, and `what` must be a literal too.
#define ROR_MASK_DOC(what)                                                                 \
  "\n--\n\n"                                                                               \
  "A 0/1 copy of " what ": the same zones, supports and components, each\n"                \
  "value replaced by 1.0 inside the band and 0.0 outside (NaN is outside).\n"              \
  "The band has at most one lower bound, `ge` (value ≥ ge) or `gt`\n"                     \
  "(value > gt), and at most one upper bound, `le` or `lt`; at least one\n"                \
  "bound must be given. `components` lists the components to test (all\n"                 \
  "when None); the others become 1.0, and a zone lacking a listed name\n"                  \
  "becomes 1.0 throughout, so multiplying by the mask leaves it unchanged."

FunctionRecord kMaskNode(98, def<"mask_node(field, ge=None, gt=None, le=None, lt=None, components=None)" ROR_MASK_DOC(
                                     "a `NodeField` or a `SubNodeField` `field`"),
                                 &mask_fn<NodeField, SubNodeFieldHandle>, ArgStyle::Note>());
FunctionRecord kMaskElement(
    99, def<"mask_element(field, ge=None, gt=None, le=None, lt=None, components=None)" ROR_MASK_DOC(
            "an `ElementField` or a `SubElementField` `field`"),
            &mask_fn<ElementField, SubElementFieldHandle>, ArgStyle::Note>());

// The two branches differ only in the noun of the docstring, which cannot be picked at run time
// because it is a template argument.
template <class P>
PyMethodDef mask_method() {
  if constexpr (kIsZoneClass<P>)
    return def<"mask($self, ge=None, gt=None, le=None, lt=None, components=None)" ROR_MASK_DOC("this sub-field"),
               &mask_body<P>, ArgStyle::Note>();
  else
    return def<"mask($self, ge=None, gt=None, le=None, lt=None, components=None)" ROR_MASK_DOC("this field"),
               &mask_body<P>, ArgStyle::Note>();
}

// ---- products and norms ------------------------------------------------------

// "{op}: both operands must be {class}s"
template <class P>
const char* both_operands(bool psca) {
  // The results are string literals, so the pointer stays valid after the call. The last branch
  // stands for SubElementFieldHandle without testing for it: a fifth field class would need a case
  // of its own before it.
  if constexpr (std::is_same_v<P, NodeField>)
    return psca ? "psca: both operands must be NodeFields" : "xty: both operands must be NodeFields";
  else if constexpr (std::is_same_v<P, ElementField>)
    return psca ? "psca: both operands must be ElementFields" : "xty: both operands must be ElementFields";
  else if constexpr (std::is_same_v<P, SubNodeFieldHandle>)
    return psca ? "psca: both operands must be SubNodeFields" : "xty: both operands must be SubNodeFields";
  else
    return psca ? "psca: both operands must be SubElementFields" : "xty: both operands must be SubElementFields";
}

// fn(zone a, zone b) with both zones read-locked, x's first; one zone given
// twice is locked once (a reader-writer lock is not recursive).
template <class ZH, class Fn>
auto with_two_zones(const ZH& a, const ZH& b, Fn fn) {
  auto ga = a.read();
  // This test must come before the second read(), which on the same zone would lock it again. The
  // plain `auto` return type hands the result of fn back by value, computed while the guards are
  // still held.
  if (same(a, b)) return fn(*ga, *ga);
  auto gb = b.read();
  return fn(*ga, *gb);
}

// y taken as an object of x's class and no other.
template <class P>
std::optional<Shared<P>> same_class(PyObject* y, bool psca) {
  std::optional<Shared<P>> out;
  // The class of x decides, so psca of a NodeField and a SubNodeField is a TypeError even though
  // each is accepted as the first operand.
  if (!box_of<P>(y)) {
    // Called for its effect, to raise the TypeError; its return value is dropped. The empty
    // optional then tells the caller to return Raised{}.
    type_error(both_operands<P>(psca));
    return out;
  }
  Shared<P>::take(y, out);
  return out;
}

// Scalar product point by point: x's class selects P, y is borrowed as the same P, and the result
// is a new object of that class. Both borrows last until the result has been built.
PyResult<Owned> psca_fn(PyObject* x, PyObject* y) {
  return visit_any_field<Owned>(x, [&]<class P>(Shared<P> a) -> PyResult<Owned> {
    auto b = same_class<P>(y, true);
    if (!b) return Raised{};
    if constexpr (kIsZoneClass<P>) {
      // The product is complete when with_two_zones returns and drops the locks, so the error test
      // and the new handle below run with no zone locked.
      auto r = with_two_zones(*a, **b, [](const auto& za, const auto& zb) { return za.pscal(zb); });
      if (!r.ok()) return r.error();
      return owned_new(P::adopt(std::move(r).value()));
    } else {
      return owned_new(a->pscal_field(**b));
    }
  });
}

// The same route as psca_fn, but summed to one number, so nothing is adopted or wrapped. Pairing
// is by component name: a row of x with UX=1, UY=2 against a row of y with UY=3, UZ=4 contributes
// 2*3 = 6.
PyResult<double> xty_fn(PyObject* x, PyObject* y) {
  return visit_any_field<double>(x, [&]<class P>(Shared<P> a) -> PyResult<double> {
    auto b = same_class<P>(y, false);
    if (!b) return Raised{};
    if constexpr (kIsZoneClass<P>) {
      return with_two_zones(*a, **b, [](const auto& za, const auto& zb) { return za.dot(zb); });
    } else {
      return a->dot_field(**b);
    }
  });
}

// `components` is converted (by the signature) before `x` is looked at.
PyResult<double> xtx_fn(PyObject* x, std::optional<std::vector<std::string>> components) {
  // Gives the square of the norm, with no root taken: the values 3 and 4 give 9 + 16 = 25, and
  // listing only the component that holds the 4 gives 16.
  return visit_any_field<double>(x, [&]<class P>(Shared<P> a) -> PyResult<double> {
    if constexpr (kIsZoneClass<P>) {
      // A named guard rather than a temporary, so that one lock serves whichever of the two
      // returns below is taken.
      auto g = (*a).read();
      if (!components) return g->xtx();
      return g->xtx_components(*components);
    } else {
      // No lock is taken here for a whole field; the core operation locks its zones itself.
      if (!components) return a->xtx();
      return a->xtx_components(*components);
    }
  });
}

FunctionRecord kXty(109, def<"xty(x, y)\n--\n\n"
                             "Global scalar product of two fields of the same class: the sum over\n"
                             "all rows of x times y over the components both carry (paired by name).\n"
                             "Element fields pair each zone of `x` with the first zone of `y` at the\n"
                             "same points (the same sub-space, or another space of the same cells\n"
                             "with the same Gauss points; unpaired zones take no part, the same\n"
                             "cells at other Gauss points are refused); node fields pair values\n"
                             "by node, each (node, component) both define counted once.",
                             &xty_fn, ArgStyle::Note>());
FunctionRecord kXtx(110, def<"xtx(x, components=None)\n--\n\n"
                             "Squared Euclidean norm of a field: the sum of the squares of every\n"
                             "value, or of the values of the listed `components` only (names a zone\n"
                             "does not carry are passed over). In a node field a node held by\n"
                             "several zones counts once.",
                             &xtx_fn, ArgStyle::Note>());
FunctionRecord kPsca(111, def<"psca(x, y)\n--\n\n"
                              "Scalar product at every node or Gauss point of two fields of the same\n"
                              "class: a new field of x's class with the single component \"psca\",\n"
                              "the sum of x times y over the components both carry (paired by name).\n"
                              "Node fields pair values by node, as `*` and `xty` do: the result has\n"
                              "one zone per support of x's zones that shares a node with y (the\n"
                              "others pair with nothing and give no zone), and at each node the sum over the\n"
                              "components both fields define there (0.0 where they share none), so\n"
                              "its sum over the distinct nodes is `xty(x, y)`; y holding none of x's\n"
                              "nodes is refused. Element fields pair each zone of `x` with the first\n"
                              "zone of `y` at the same points, as `xty` does; unpaired zones give no\n"
                              "zone, and no pair at all is refused.",
                              &psca_fn, ArgStyle::Note>());

// ---- registration on the four classes --------------------------------------

template <class P>
std::vector<PyMethodDef> field_function_methods() {
  // The eleven element-wise methods and the mask, each instantiated for P. The products and the
  // norm are not in this list, so they exist only as module functions. A new Unary alias needs an
  // entry here as well as a FunctionRecord.
  return {Abs::method<P>(),   Sqrt::method<P>(), Exp::method<P>(),  Log::method<P>(),
          Log10::method<P>(), Cos::method<P>(),  Sin::method<P>(),  Tan::method<P>(),
          Sinh::method<P>(),  Cosh::method<P>(), Tanh::method<P>(), mask_method<P>()};
}

// The Python class name and the template argument must agree in these four records, because each
// method body borrows its receiver as a Shared<P>. The zone classes are registered with their
// handle types, which sends their methods down the locking branches.
MethodRecord kNodeFieldMethods("NodeField", field_function_methods<NodeField>());
MethodRecord kElementFieldMethods("ElementField", field_function_methods<ElementField>());
MethodRecord kSubNodeFieldMethods("SubNodeField", field_function_methods<SubNodeFieldHandle>());
MethodRecord kSubElementFieldMethods("SubElementField", field_function_methods<SubElementFieldHandle>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
