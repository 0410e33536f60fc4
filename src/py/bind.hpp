// The binding trampoline: one declaration per Python callable.
//
//   static PyResult<double> norm_impl(Shared<Field> self, std::string component);
//   ... def<"norm($self, component)\n--\n\nDocs.", &norm_impl>() ...
//
// The text signature in the docstring is the single source of parameter
// names and defaults. The trampoline matches the fast-call arguments to it,
// converts each parameter in order with Conv<T> (the first failure raises,
// decorated with the parameter's name), calls the typed body, converts the
// result with to_py, maps a core Error to its Python exception, and catches
// any C++ exception at the boundary as RuntimeError "... (internal error)".
//
// Parameter types of a body:
//   T                    required, or the literal default of the signature
//   std::optional<T>     default None: None and omitted are both absent
//   Omit<T>              default `...` (stated in the docstring): omitted is
//                        absent, None is refused like any wrong type
//   Shared<C>/Exclusive<C>  an instance of class C borrowed for the call;
//                        as first parameter of a method: the receiver
//   PyObject*            any object, borrowed
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "py/convert.hpp"
#include "py/registry.hpp"
#include "py/signature.hpp"

namespace ror::py {

template <std::size_t N>
struct FixedString {
  char value[N];
  constexpr FixedString(const char (&s)[N]) { std::copy_n(s, N, value); }
  constexpr std::string_view view() const { return std::string_view(value, N - 1); }
};

// A parameter whose default is `...`.
template <class T>
struct Omit : std::optional<T> {
  using std::optional<T>::optional;
};
template <class T>
inline constexpr bool is_checked_number<Omit<T>> = is_checked_number<T>;

// How an argument conversion failure names its parameter. In every style a
// TypeError, ValueError or OverflowError keeps its type and reads
// "argument '{name}' of {function}: {message}" ({function} as qualname
// gives it, "extrude()" or "Mesh.extrude()"); with `Note` the exception
// also gets the note "while processing '{name}'".
enum class ArgStyle {
  Prefix,
  PrefixNamed,
  Note,
};

// `function` empty: "argument '{name}': {message}" (an item slot, whose
// operation the caller's line shows).
void decorate_arg_error(ArgStyle style, const std::string& name, std::string_view function = {});
// The ValueError or OverflowError of a checked number (an integer,
// NonNegative, Count) as "{function}: {argument} {text}"; any other
// exception as decorate_arg_error leaves it.
void name_checked_arg(ArgStyle style, std::string_view function, std::string_view qualified, const std::string& name);
// Qualified name for messages: "name()" or "Class.name()".
std::string qualname(PyObject* self, std::string_view name, bool method);
PyObject* internal_error(const char* what);

template <class T>
struct ParamConv {
  using Stored = T;
  static bool from(const Param& p, PyObject* o, std::optional<T>& out) {
    if (!o) o = p.literal.get();  // omitted: the signature's literal default
    if (!o) {
      internal_error(("parameter '" + p.name + "' has no usable default").c_str());
      return false;
    }
    return Conv<T>::from(o, out);
  }
};
template <class T>
struct ParamConv<std::optional<T>> {
  static bool from(const Param& p, PyObject* o, std::optional<std::optional<T>>& out) {
    if (!o || o == Py_None) {
      out.emplace(std::nullopt);
      return true;
    }
    std::optional<T> v;
    if (!Conv<T>::from(o, v)) return false;
    out.emplace(std::move(v));
    return true;
  }
};
template <class T>
struct ParamConv<Omit<T>> {
  static bool from(const Param& p, PyObject* o, std::optional<Omit<T>>& out) {
    if (!o) {
      out.emplace();
      return true;
    }
    std::optional<T> v;
    if (!Conv<T>::from(o, v)) return false;
    out.emplace(std::move(*v));
    return true;
  }
};

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr std::size_t arity = sizeof...(A);
};

template <class R>
PyObject* result_to_py(R&& r) {
  return to_py(std::forward<R>(r));
}

template <FixedString Doc, auto Fn, ArgStyle Style = ArgStyle::Prefix>
struct Def {
  using Traits = FnTraits<decltype(Fn)>;
  static constexpr std::string_view doc = Doc.view();
  static constexpr bool is_method = doc.substr(0, doc.find(')')).find('$') != std::string_view::npos;
  static constexpr std::size_t n_params = count_params(doc);
  static constexpr std::size_t receiver = is_method ? 1 : 0;
  static_assert(Traits::arity == n_params + receiver,
                "the body's parameters do not match the text signature");
  static constexpr bool no_args = n_params == 0;

  static constexpr auto name_storage = [] {
    std::array<char, doc.find('(') + 1> s{};
    for (std::size_t i = 0; i + 1 < s.size(); ++i) s[i] = doc[i];
    return s;
  }();
  static constexpr const char* name = name_storage.data();

  static const Signature& sig() {
    static const Signature& s = *new Signature(doc);  // never destroyed: its defaults are Python objects, which must not be released after the interpreter has finalized
    return s;
  }

  static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    try {
      const Signature& s = sig();
      if (!s.valid()) return internal_error(s.error().c_str());
      PyObject* objs[n_params > 0 ? n_params : 1];
      if (!s.bind(qualname(self, s.name(), is_method), args, nargs, kwnames, objs)) return nullptr;
      return invoke(self, objs, std::make_index_sequence<Traits::arity>{});
    } catch (const std::exception& e) {
      return internal_error(e.what());
    } catch (...) {
      return internal_error("unknown fault");
    }
  }

  static PyObject* call_noargs(PyObject* self, PyObject*) {
    try {
      return invoke(self, nullptr, std::make_index_sequence<Traits::arity>{});
    } catch (const std::exception& e) {
      return internal_error(e.what());
    } catch (...) {
      return internal_error("unknown fault");
    }
  }

  static PyMethodDef method_def() {
    if constexpr (no_args)
      return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_noargs)), METH_NOARGS, doc.data()};
    else
      return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call)), METH_FASTCALL | METH_KEYWORDS,
              doc.data()};
  }

 private:
  template <std::size_t I>
  static bool convert_one(PyObject* self, PyObject** objs, auto& slots) {
    using A = std::tuple_element_t<I, typename Traits::Args>;
    auto& slot = std::get<I>(slots);
    if constexpr (is_method && I == 0) {
      return Conv<A>::from(self, slot);
    } else {
      const Param& p = sig().params()[I - receiver];
      if (ParamConv<A>::from(p, objs[I - receiver], slot)) return true;
      const std::string function = qualname(self, sig().name(), is_method);
      if constexpr (is_checked_number<A>) name_checked_arg(Style, sig().name(), function, p.name);
      else decorate_arg_error(Style, p.name, function);
      return false;
    }
  }

  template <std::size_t... I>
  static PyObject* invoke(PyObject* self, PyObject** objs, std::index_sequence<I...>) {
    (void)self;
    (void)objs;
    std::tuple<std::optional<std::tuple_element_t<I, typename Traits::Args>>...> slots;
    if (!(convert_one<I>(self, objs, slots) && ...)) return nullptr;
    using R = typename Traits::Ret;
    if constexpr (std::is_void_v<R>) {
      Fn(std::move(*std::get<I>(slots))...);
      Py_RETURN_NONE;
    } else {
      return result_to_py(Fn(std::move(*std::get<I>(slots))...));
    }
  }
};

// A PyMethodDef for a body declared with its docstring.
template <FixedString Doc, auto Fn, ArgStyle Style = ArgStyle::Prefix>
PyMethodDef def() {
  return Def<Doc, Fn, Style>::method_def();
}

}  // namespace ror::py
