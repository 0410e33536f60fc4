// What every mesh-operation binding shares: the argument kinds beyond the
// frame's own converters, and the function/method twin.
//
// Argument kinds (the frame's converters already give the documented
// refusals): a class instance is `Shared<T>` ("'{}' object is not an
// instance of '{}'"), a count `std::size_t`, a real `double`, a flag
// `bool` (True/False only), a vector of reals `std::vector<double>` ("Can't
// extract `str` to `Vec`"); the named options below add the element type
// and the front relaxation. Module functions and their method twins are
// declared with `ArgStyle::Note`, so a conversion failure keeps its type
// and message and gains the note "while processing '{}'".
//
// The twin: a module function `op(mesh, a, b=1)` and the `Mesh` method
// `op($self, a, b=1)` run one body whose first parameter is the mesh (the
// argument, or the receiver). Declare the body once:
//
//   PyResult<New<Mesh>> sweep_body(Shared<Mesh> mesh_a, Shared<Mesh> mesh_b, std::size_t n_layers, ...);
//   using Sweep = MeshOp<"sweep(mesh_a, mesh_b, n_layers, element_type=None)\n--\n\nDocs.", &sweep_body>;
//   FunctionRecord kSweep(38, Sweep::function());
//   MethodRecord kSweepMethod("Mesh", {Sweep::method()});
//
// The method's docstring is the function's with `$self` in place of the
// first parameter (and, when given, another method name), so the two share
// their documentation and their defaults.
#pragma once

#include <cstddef>
#include <string_view>

#include "atoms/element_type.hpp"
#include "mesher/common/front_relax.hpp"
#include "py/bind.hpp"

namespace ror::py {

// "element type": one of the 16 names, trimmed, ASCII case-insensitive;
// ValueError "unknown element type '{}' (expected POI1|...|HEX27)".
struct ElementTypeOption {
  using Value = ElementType;
  static const OptionTable& table() { return kElementTypeOption; }
};
using ElementTypeArg = Named<ElementTypeOption>;

// "front relaxation": "free", "along", "none" (alias "off").
struct FrontRelaxOption {
  using Value = FrontRelax;
  static const OptionTable& table() { return kFrontRelaxOption; }
};
using FrontRelaxArg = Named<FrontRelaxOption>;

namespace detail {

// Position of the end of the first parameter of a text signature (the
// first ',' or ')' after the opening parenthesis).
constexpr std::size_t first_param_end(std::string_view doc) { return doc.find_first_of(",)", doc.find('(')); }

constexpr std::string_view method_name(std::string_view doc, std::string_view rename) {
  return rename.empty() ? doc.substr(0, doc.find('(')) : rename;
}

template <FixedString Doc, FixedString Rename>
constexpr std::size_t method_doc_size() {
  constexpr std::string_view d = Doc.view();
  return method_name(d, Rename.view()).size() + std::string_view("($self").size() + (d.size() - first_param_end(d)) +
         1;
}

// The function's docstring with "$self" for its first parameter.
template <FixedString Doc, FixedString Rename>
constexpr auto method_doc() {
  constexpr std::size_t N = method_doc_size<Doc, Rename>();
  constexpr std::string_view d = Doc.view();
  char buf[N]{};
  std::size_t k = 0;
  for (char c : method_name(d, Rename.view())) buf[k++] = c;
  for (char c : std::string_view("($self")) buf[k++] = c;
  for (char c : d.substr(first_param_end(d))) buf[k++] = c;
  buf[k] = '\0';
  return FixedString<N>(buf);
}

static_assert(method_doc<"sweep(mesh_a, mesh_b, n_layers)\n--\n\nD", "">().view() ==
              "sweep($self, mesh_b, n_layers)\n--\n\nD");
static_assert(method_doc<"consolidate_mesh(mesh)\n--\n\nD", "consolidate">().view() ==
              "consolidate($self)\n--\n\nD");

}  // namespace detail

// A module function and its `Mesh` method over one body. `MethodName`
// renames the method ("consolidate" for consolidate_mesh); empty keeps the
// function's name.
template <FixedString FnDoc, auto Body, FixedString MethodName = "">
struct MeshOp {
  static constexpr auto kMethodDoc = detail::method_doc<FnDoc, MethodName>();
  static PyMethodDef function() { return def<FnDoc, Body, ArgStyle::Note>(); }
  static PyMethodDef method() { return def<kMethodDoc, Body, ArgStyle::Note>(); }
};

}  // namespace ror::py
