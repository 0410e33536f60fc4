#include "py/convert.hpp"

#include "core/cell_count.hpp"

#include <cmath>

#include "core/num.hpp"

namespace ror::py {

Raised not_instance(PyObject* o, const char* class_name) {
  if (o == Py_None) return type_error(std::string("'None' is not an instance of '") + class_name + "'");
  return type_error("'" + type_name(o) + "' object is not an instance of '" + class_name + "'");
}

namespace {
// An integer from an int or an object with __index__ (never a float).
Ref as_int(PyObject* o) {
  if (PyLong_Check(o)) return Ref::borrow(o);
  return Ref::steal(PyNumber_Index(o));
}
}  // namespace

bool utf8_arg(PyObject* o, std::string_view& out) {
  if (utf8(o, out)) return true;
  // A str that UTF-8 cannot encode (a lone surrogate) is a conversion
  // failure like any other: a TypeError, which the caller's argument frame
  // names.
  PyErr_Clear();
  type_error("'str' object holds a lone surrogate and cannot be encoded as UTF-8");
  return false;
}

bool to_u64(PyObject* o, std::uint64_t& out) {
  Ref i = as_int(o);
  if (!i) return false;
  unsigned long long v = PyLong_AsUnsignedLongLong(i.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool to_i64(PyObject* o, std::int64_t& out) {
  Ref i = as_int(o);
  if (!i) return false;
  long long v = PyLong_AsLongLong(i.get());
  if (v == -1 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool Conv<bool>::from(PyObject* o, std::optional<bool>& out) {
  if (o == Py_True) out = true;
  else if (o == Py_False) out = false;
  else {
    not_instance(o, "bool");
    return false;
  }
  return true;
}

bool Conv<double>::from(PyObject* o, std::optional<double>& out) {
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool non_negative_arg(PyObject* o, double& out) {
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return false;
  if (!(v >= 0.0) || std::isinf(v)) {
    value_error("must be a finite number ≥ 0, got " + num_str(v));
    return false;
  }
  out = v;
  return true;
}

bool count_arg(PyObject* o, std::uint64_t max, std::uint64_t& out) { return count_arg(o, max, 0, out); }

bool count_arg(PyObject* o, std::uint64_t max, unsigned min, std::uint64_t& out) {
  Ref i = as_int(o);
  if (!i) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(i.get(), &overflow);
  if (v == -1 && !overflow && PyErr_Occurred()) return false;
  if (overflow == 0 && v >= 0 && static_cast<std::uint64_t>(v) <= max) {
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  if (overflow > 0) {
    // At least 2^63: read as unsigned (an OverflowError past 2^64 − 1).
    const unsigned long long u = PyLong_AsUnsignedLongLong(i.get());
    if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) PyErr_Clear();
    else if (u <= max) {
      out = u;
      return true;
    }
  }
  // Out of range, at any size: the message shows the int as Python does.
  Ref text = Ref::steal(PyObject_Str(i.get()));
  std::string_view t;
  if (!text || !utf8(text.get(), t)) return false;
  // Out of an unsigned argument's range on either side: OverflowError, the
  // interpreter's type for it, with a text that the trampoline completes
  // with the function and the argument.
  // A count whose body asks for at least `min` says so for a negative
  // value too, as it does for the values from 0 to `min` − 1.
  if (overflow < 0 || (overflow == 0 && v < 0))
    overflow_error(min > 0 ? "must be ≥ " + std::to_string(min) + ", got " + std::string(t)
                           : "must be an integer ≥ 0, got " + std::string(t));
  else overflow_error("must be at most " + std::to_string(max) + ", got " + std::string(t));
  return false;
}

bool cell_count_arg(PyObject* o, unsigned min, std::uint64_t& out) {
  if (!count_arg(o, std::numeric_limits<std::uint64_t>::max(), min, out)) return false;
  if (auto text = count_too_large(out, static_cast<double>(out), kBytesPerCountedCell)) {
    overflow_error(*text);
    return false;
  }
  return true;
}

bool Conv<std::string>::from(PyObject* o, std::optional<std::string>& out) {
  if (!PyUnicode_Check(o)) {
    not_instance(o, "str");
    return false;
  }
  std::string_view v;
  if (!utf8_arg(o, v)) return false;
  out.emplace(v);
  return true;
}

bool Conv<PathArg>::from(PyObject* o, std::optional<PathArg>& out) {
  Ref p = Ref::steal(PyOS_FSPath(o));
  if (!p) return false;
  std::string path;
  if (PyBytes_Check(p.get())) {
    char* data = nullptr;
    Py_ssize_t len = 0;
    if (PyBytes_AsStringAndSize(p.get(), &data, &len) < 0) return false;
    path.assign(data, static_cast<std::size_t>(len));
  } else {
    std::string_view v;
    if (!utf8_arg(p.get(), v)) return false;
    path.assign(v);
  }
  if (path.find('\0') != std::string::npos) {
    value_error("embedded null byte in the path");
    return false;
  }
  out = PathArg{std::move(path)};
  return true;
}

bool for_each_item(PyObject* o, const char* target, bool (*item)(void*, std::size_t, PyObject*), void* ctx) {
  if (PyUnicode_Check(o)) {
    type_error(std::string("Can't extract `str` to `") + target + "`");
    return false;
  }
  if (!PySequence_Check(o)) {
    not_instance(o, "Sequence");
    return false;
  }
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref it = Ref::steal(PySequence_GetItem(o, i));
    if (!it) return false;
    if (!item(ctx, static_cast<std::size_t>(i), it.get())) return false;
  }
  return true;
}

bool tuple_items(PyObject* o, std::size_t n, PyObject** items) {
  if (!PyTuple_Check(o)) {
    not_instance(o, "tuple");
    return false;
  }
  Py_ssize_t len = PyTuple_Size(o);
  if (len != static_cast<Py_ssize_t>(n)) {
    value_error("expected tuple of length " + std::to_string(n) + ", but got tuple of length " + std::to_string(len));
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) items[i] = PyTuple_GetItem(o, static_cast<Py_ssize_t>(i));
  return true;
}

bool exact_tuple(PyObject* o, std::size_t n, PyObject** items) {
  if (!PyTuple_Check(o)) {
    not_instance(o, "tuple");
    return false;
  }
  const Py_ssize_t len = PyTuple_Size(o);
  if (len != static_cast<Py_ssize_t>(n)) {
    type_error("expected tuple of length " + std::to_string(n) + ", but got tuple of length " + std::to_string(len));
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) items[i] = PyTuple_GetItem(o, static_cast<Py_ssize_t>(i));
  return true;
}

bool parse_named(PyObject* o, const OptionTable& t, std::size_t& index) {
  if (!PyUnicode_Check(o)) {
    not_instance(o, "str");
    return false;
  }
  std::string_view v;
  if (!utf8_arg(o, v)) return false;
  if (auto i = parse_option(t, v)) {
    index = *i;
    return true;
  }
  value_error(unknown_option_message(t, v));
  return false;
}

PyObject* to_py(bool v) { return PyBool_FromLong(v); }
PyObject* to_py(double v) { return PyFloat_FromDouble(v); }
PyObject* to_py(std::string_view v) {
  return PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "replace");
}

}  // namespace ror::py
