// Converters between Python objects and C++ values.
//
//   Conv<T>::from(obj, std::optional<T>& out) -> bool   (false: exception set)
//   to_py(value) -> PyObject* (new reference, nullptr with exception)
//
// Integers: unsigned targets raise OverflowError for negative or too large
// values, and accept any object with __index__; a float is not an integer.
// Flags accept True and False only. Sequences accept any sequence but a str.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/options.hpp"
#include "py/cls.hpp"
#include "py/python.hpp"

namespace ror::py {

template <class T>
struct Conv;  // specialised per type

// Either a value or "a Python exception is set".
template <class T>
class [[nodiscard]] PyResult {
 public:
  PyResult(Raised) : v_(std::in_place_index<1>) {}
  PyResult(const Error& e) : v_(std::in_place_index<1>) { raise_error(e); }
  PyResult(Result<T> r) : v_(std::in_place_index<1>) {
    if (r.ok()) v_.template emplace<0>(std::move(r).value());
    else raise_error(r.error());
  }
  template <class U = T>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, PyResult>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Raised>) && (!std::is_same_v<std::remove_cvref_t<U>, Error>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Result<T>>)
  PyResult(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }

 private:
  std::variant<T, std::monostate> v_;
};

template <>
class [[nodiscard]] PyResult<void> {
 public:
  PyResult() = default;
  PyResult(Raised) : ok_(false) {}
  PyResult(const Error& e) : ok_(false) { raise_error(e); }
  PyResult(Status s) : ok_(s.ok()) {
    if (!ok_) raise_error(s.error());
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
};

// An owned Python object returned as is (new reference).
struct Owned {
  Ref ref;
};

// Request to return `value` as a new object of its Python class.
template <class T>
struct New {
  T value;
};
template <class T>
New<std::decay_t<T>> make_new(T&& v) {
  return {std::forward<T>(v)};
}
// A core result as a new Python object, or its error raised.
template <class T>
PyResult<New<T>> built(Result<T> r) {
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

// ---- integers, floats, flags, text --------------------------------------

// The UTF-8 text of a str argument; a str that cannot be encoded raises
// TypeError (not the interpreter's UnicodeEncodeError).
bool utf8_arg(PyObject* o, std::string_view& out);
bool to_u64(PyObject* o, std::uint64_t& out);
bool to_i64(PyObject* o, std::int64_t& out);

// ---- integers and checked numbers ---------------------------------------
//
// Every integer argument is range-checked where it is converted, so that
// no binding needs a check of its own and every value out of an
// argument's range is refused alike, whichever side it lies on and
// however large it is:
//   an integral type T  its whole range: "must be an integer ≥ 0, got
//                       {value}" or "must be at most {max}, got {value}"
//                       (signed: "must be an integer from {min} to {max},
//                       got {value}");
//   Count<T, Min, Max>  a count (or a position counted from 0) from Min to
//                       Max: "must be ≥ {Min}, got {value}" below (the
//                       integer words when Min is 0), "must be at most
//                       {Max}, got {value}" above;
//   CellCount<Min>      a count that sizes a new mesh (below);
//   NonNegative         a tolerance or factor: a finite float ≥ 0 (an int
//                       is taken as its float).
// A count out of range raises OverflowError (the interpreter's type for
// an integer outside an unsigned range, on both sides), a tolerance
// ValueError "must be ..., got {value}"; the trampoline completes either
// to "{function}: {argument} must be ..., got {value}" (name_checked_arg).
// A value of the wrong type stays a TypeError naming the argument. All
// convert implicitly to the value, so a body passes them on unchanged.

// The words of a count's refusals beyond the range itself: `below` and
// `above`, when set, are put after the bound they explain ("must be ≥ 1
// ({below}), got 0").
struct CountWords {
  const char* below = nullptr;
  const char* above = nullptr;
};

// The checks themselves (false: an exception is set). A count is an int or
// an object with __index__ (never a float) from `min` to `max`.
bool count_arg(PyObject* o, std::uint64_t min, std::uint64_t max, std::uint64_t& out, CountWords words = {});
// A signed integer from `min` to `max`.
bool signed_arg(PyObject* o, std::int64_t min, std::int64_t max, std::int64_t& out);
// A count ≥ `min` of any size, for a count whose upper bound is known only
// where it is used: `out` saturates at 2^64 − 1 and `text` then holds the
// integer as Python shows it, for that refusal to name.
bool unbounded_count_arg(PyObject* o, std::uint64_t min, std::uint64_t& out, std::string& text,
                         CountWords words = {});
bool non_negative_arg(PyObject* o, double& out);
bool cell_count_arg(PyObject* o, unsigned min, std::uint64_t& out, CountWords words = {});

template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
struct Conv<T> {
  static bool from(PyObject* o, std::optional<T>& out) {
    if constexpr (std::is_unsigned_v<T>) {
      std::uint64_t v;
      if (!count_arg(o, 0, std::numeric_limits<T>::max(), v)) return false;
      out = static_cast<T>(v);
    } else {
      std::int64_t v;
      if (!signed_arg(o, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v)) return false;
      out = static_cast<T>(v);
    }
    return true;
  }
};

struct NonNegative {
  double value = 0.0;
  operator double() const { return value; }
};
template <class T, unsigned Min = 0, std::uint64_t Max = std::numeric_limits<T>::max()>
  requires std::is_unsigned_v<T> && (!std::is_same_v<T, bool>) && (Max <= std::numeric_limits<T>::max())
struct Count {
  T value = 0;
  operator T() const { return value; }
};

// A count that sizes a new mesh (the cells of a line, the layers of a
// sweep): a count as above that its body wants at least `Min` of, and
// whose cells this machine can hold at one cell per unit (a body that
// multiplies it checks the product at its entry). Below `Min` it raises
// OverflowError "must be ≥ {Min}, got {value}" (with `Why`, when set, in
// the parenthesis of CountWords::below); a count whose cells cannot fit,
// at any size, OverflowError "= {value} would need about {n} cells, more
// than this machine can hold (…)". Both are refused before any work,
// completed by the trampoline to "{function}: {argument} …".
template <unsigned Min, const char* Why = nullptr>
struct CellCount {
  std::uint64_t value = 0;
  operator std::uint64_t() const { return value; }
};

// A count ≥ `Min` whose upper bound is checked where it is used (it
// depends on the data): the value, saturated at 2^64 − 1 with the text of
// the integer as given.
template <unsigned Min = 0>
struct OpenCount {
  std::uint64_t value = 0;
  std::string text;  // set when `value` is saturated
  // The integer as given, for a refusal.
  std::string shown() const { return text.empty() ? std::to_string(value) : text; }
};

template <>
struct Conv<NonNegative> {
  static bool from(PyObject* o, std::optional<NonNegative>& out) {
    double v;
    if (!non_negative_arg(o, v)) return false;
    out = NonNegative{v};
    return true;
  }
};
template <class T, unsigned Min, std::uint64_t Max>
struct Conv<Count<T, Min, Max>> {
  static bool from(PyObject* o, std::optional<Count<T, Min, Max>>& out) {
    std::uint64_t v;
    if (!count_arg(o, Min, Max, v)) return false;
    out = Count<T, Min, Max>{static_cast<T>(v)};
    return true;
  }
};

template <unsigned Min, const char* Why>
struct Conv<CellCount<Min, Why>> {
  static bool from(PyObject* o, std::optional<CellCount<Min, Why>>& out) {
    std::uint64_t v;
    if (!cell_count_arg(o, Min, v, CountWords{Why, nullptr})) return false;
    out = CellCount<Min, Why>{v};
    return true;
  }
};

template <unsigned Min>
struct Conv<OpenCount<Min>> {
  static bool from(PyObject* o, std::optional<OpenCount<Min>>& out) {
    OpenCount<Min> c;
    if (!unbounded_count_arg(o, Min, c.value, c.text)) return false;
    out = std::move(c);
    return true;
  }
};

// Whether an argument type (bare, optional or Omit) is a checked number,
// whose ValueError or OverflowError the trampoline names with the function
// and argument.
template <class T>
inline constexpr bool is_checked_number = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <>
inline constexpr bool is_checked_number<NonNegative> = true;
template <class T, unsigned Min, std::uint64_t Max>
inline constexpr bool is_checked_number<Count<T, Min, Max>> = true;
template <unsigned Min, const char* Why>
inline constexpr bool is_checked_number<CellCount<Min, Why>> = true;
template <unsigned Min>
inline constexpr bool is_checked_number<OpenCount<Min>> = true;
template <class T>
inline constexpr bool is_checked_number<std::optional<T>> = is_checked_number<T>;

template <>
struct Conv<bool> {
  static bool from(PyObject* o, std::optional<bool>& out);
};
template <>
struct Conv<double> {
  static bool from(PyObject* o, std::optional<double>& out);
};
template <>
struct Conv<std::string> {
  static bool from(PyObject* o, std::optional<std::string>& out);
};
// A file path: a str, bytes or any path-like object (os.fspath). A path
// with an embedded NUL is refused (ValueError), as open() refuses it: the
// system would read the name only up to the NUL, another file.
struct PathArg {
  std::string value;
};
template <>
struct Conv<PathArg> {
  static bool from(PyObject* o, std::optional<PathArg>& out);
};
// Any object, borrowed for the call.
template <>
struct Conv<PyObject*> {
  static bool from(PyObject* o, std::optional<PyObject*>& out) {
    out = o;
    return true;
  }
};

// Any object, held (a new reference) for the call.
template <>
struct Conv<Ref> {
  static bool from(PyObject* o, std::optional<Ref>& out) {
    out = Ref::borrow(o);
    return true;
  }
};

// ---- sequences -----------------------------------------------------------

// Calls item(i, obj) for each item of a sequence that is not a str.
bool for_each_item(PyObject* o, const char* target, bool (*item)(void*, std::size_t, PyObject*), void* ctx);

template <class T>
struct Conv<std::vector<T>> {
  static bool from(PyObject* o, std::optional<std::vector<T>>& out) {
    std::vector<T> v;
    auto one = [](void* ctx, std::size_t, PyObject* item) {
      std::optional<T> x;
      if (!Conv<T>::from(item, x)) return false;
      static_cast<std::vector<T>*>(ctx)->push_back(std::move(*x));
      return true;
    };
    if (!for_each_item(o, "Vec", one, &v)) return false;
    out = std::move(v);
    return true;
  }
};

// A tuple of exactly N items.
bool tuple_items(PyObject* o, std::size_t n, PyObject** items);
// The same with a TypeError for a tuple of another length, for items of a
// sequence argument that must each be a tuple of n items (a pair, ...).
bool exact_tuple(PyObject* o, std::size_t n, PyObject** items);

template <class... Ts>
struct Conv<std::tuple<Ts...>> {
  static bool from(PyObject* o, std::optional<std::tuple<Ts...>>& out) {
    PyObject* items[sizeof...(Ts) > 0 ? sizeof...(Ts) : 1];
    if (!tuple_items(o, sizeof...(Ts), items)) return false;
    return convert(items, out, std::index_sequence_for<Ts...>{});
  }

 private:
  template <std::size_t... I>
  static bool convert(PyObject** items, std::optional<std::tuple<Ts...>>& out, std::index_sequence<I...>) {
    std::tuple<std::optional<Ts>...> parts;
    bool ok = (Conv<Ts>::from(items[I], std::get<I>(parts)) && ...);
    if (!ok) return false;
    out.emplace(std::move(*std::get<I>(parts))...);
    return true;
  }
};

// ---- class instances -----------------------------------------------------

template <class T>
struct Conv<Shared<T>> {
  static bool from(PyObject* o, std::optional<Shared<T>>& out) { return Shared<T>::take(o, out); }
};
template <class T>
struct Conv<Exclusive<T>> {
  static bool from(PyObject* o, std::optional<Exclusive<T>>& out) { return Exclusive<T>::take(o, out); }
};

// ---- named options -------------------------------------------------------

// A named option: `Traits::table()` gives the OptionTable and
// `Traits::Value` the C++ value (constructible from the index).
template <class Traits>
struct Named {
  typename Traits::Value value;
};
bool parse_named(PyObject* o, const OptionTable& t, std::size_t& index);
template <class Traits>
struct Conv<Named<Traits>> {
  static bool from(PyObject* o, std::optional<Named<Traits>>& out) {
    std::size_t i;
    if (!parse_named(o, Traits::table(), i)) return false;
    out = Named<Traits>{static_cast<typename Traits::Value>(i)};
    return true;
  }
};

// ---- item protocol -------------------------------------------------------

// The position of item i of a sequence of `len` items: a negative index is
// counted once from the end; nullopt when still out of range (the caller
// raises IndexError showing the index as passed).
inline std::optional<std::size_t> adjust_index(std::int64_t i, std::size_t len) {
  if (i < 0) i += static_cast<std::int64_t>(len);
  if (i < 0 || static_cast<std::uint64_t>(i) >= len) return std::nullopt;
  return static_cast<std::size_t>(i);
}

// ---- results -------------------------------------------------------------

// Declared first so that nested results (an optional list, a list of
// tuples, ...) find every overload.
template <class T>
PyObject* to_py(New<T> v);
template <class T>
PyObject* to_py(std::optional<T> v);
template <class T>
PyObject* to_py(std::vector<T> v);
template <class... Ts>
PyObject* to_py(std::tuple<Ts...> v);
template <class T>
PyObject* to_py(Result<T> r);
template <class T>
PyObject* to_py(PyResult<T> r);

PyObject* to_py(bool v);
PyObject* to_py(double v);
PyObject* to_py(std::string_view v);
inline PyObject* to_py(const std::string& v) { return to_py(std::string_view(v)); }
inline PyObject* to_py(const char* v) { return to_py(std::string_view(v)); }
inline PyObject* to_py(Owned v) { return v.ref.release(); }
inline PyObject* to_py(Ref v) { return v.release(); }
template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
PyObject* to_py(T v) {
  if constexpr (std::is_unsigned_v<T>) return PyLong_FromUnsignedLongLong(v);
  else return PyLong_FromLongLong(v);
}
template <class T>
PyObject* to_py(New<T> v) {
  return wrap<T>(std::move(v.value));
}
template <class T>
PyObject* to_py(std::optional<T> v) {
  if (!v) Py_RETURN_NONE;
  return to_py(std::move(*v));
}
template <class T>
PyObject* to_py(std::vector<T> v) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyObject* item = to_py(std::move(v[i]));
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}
template <class... Ts>
PyObject* to_py(std::tuple<Ts...> v) {
  PyObject* t = PyTuple_New(sizeof...(Ts));
  if (!t) return nullptr;
  bool ok = true;
  Py_ssize_t i = 0;
  std::apply(
      [&](auto&... x) {
        ((ok = ok && [&] {
           PyObject* item = to_py(std::move(x));
           if (!item) return false;
           PyTuple_SetItem(t, i++, item);
           return true;
         }()),
         ...);
      },
      v);
  if (!ok) {
    Py_DECREF(t);
    return nullptr;
  }
  return t;
}
template <class T>
PyObject* to_py(Result<T> r) {
  if (!r.ok()) {
    raise_error(r.error());
    return nullptr;
  }
  if constexpr (std::is_void_v<T>) Py_RETURN_NONE;
  else return to_py(std::move(r).value());
}
template <class T>
PyObject* to_py(PyResult<T> r) {
  if (!r.ok()) return nullptr;
  if constexpr (std::is_void_v<T>) Py_RETURN_NONE;
  else return to_py(std::move(r.value()));
}

}  // namespace ror::py
