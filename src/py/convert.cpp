/*
 * Checks Python arguments and turns them into C++ values, and turns flags, floats and text back
 * into Python objects. Integers first pass through as_int; counts are then placed against the
 * unsigned 64-bit range by place, so that an integer of whatever size gets the same kind of
 * refusal. A converter that returns false leaves a Python exception set, and its output must not
 * be read. The code calls the interpreter throughout, so the caller must hold the GIL.
 */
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
  // A bool is an int in Python, so True passes here as 1. PyNumber_Index raises the TypeError for
  // a float, and the empty Ref tells the caller.
  if (PyLong_Check(o)) return Ref::borrow(o);
  return Ref::steal(PyNumber_Index(o));
}
}  // namespace

// The view owns nothing: copy the text while o is alive, as the str and path converters do.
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
  // 2^64 − 1 is both a legal value and the error return, so PyErr_Occurred has to tell them apart.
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
  // Ints and objects with __float__ are accepted too; NaN and infinities pass, unlike in
  // non_negative_arg.
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool non_negative_arg(PyObject* o, double& out) {
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return false;
  // Written as a negation so that NaN, for which v >= 0.0 is false, is refused along with the
  // negatives.
  if (!(v >= 0.0) || std::isinf(v)) {
    value_error("must be a finite number ≥ 0, got " + num_str(v));
    return false;
  }
  out = v;
  return true;
}

namespace {

// The integer `i` as Python shows it, or false with an exception set.
bool int_text(PyObject* i, std::string& text) {
  Ref t = Ref::steal(PyObject_Str(i));
  std::string_view v;
  if (!t || !utf8(t.get(), v)) return false;
  text.assign(v);
  return true;
}

// Where an integer lies against an unsigned range: its value when it fits
// 64 bits unsigned, and whether it is negative or past 2^64 − 1.
struct Placed {
  // At most one flag is set, and value then stays 0, so test the flags before reading it.
  bool negative = false, huge = false;
  std::uint64_t value = 0;
};

bool place(PyObject* i, Placed& out) {
  int overflow = 0;
  // An overflow returns -1 with no exception and gives just the side: -2^70 sets overflow to -1
  // and counts as negative, 2^63 sets it to 1 and is read again below as unsigned, and 2^64 fails
  // that too and becomes huge.
  const long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
  if (v == -1 && !overflow && PyErr_Occurred()) return false;
  if (overflow < 0 || (overflow == 0 && v < 0)) {
    out.negative = true;
    return true;
  }
  if (overflow == 0) {
    out.value = static_cast<std::uint64_t>(v);
    return true;
  }
  // At least 2^63: read as unsigned (an OverflowError past 2^64 − 1).
  const unsigned long long u = PyLong_AsUnsignedLongLong(i);
  if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
    out.huge = true;
    return true;
  }
  out.value = u;
  return true;
}

std::string why(const char* words) { return words ? std::string(" (") + words + ")" : std::string(); }

// The refusal of a count below `min`, in the same words whatever its size.
void below(std::uint64_t min, const std::string& text, CountWords words) {
  // With min 1, a text of 0 gives "must be ≥ 1, got 0"; with min 0 nothing but a negative can be
  // below, hence the other words.
  overflow_error(min > 0 ? "must be ≥ " + std::to_string(min) + why(words.below) + ", got " + text
                         : "must be an integer ≥ 0" + why(words.below) + ", got " + text);
}

}  // namespace

bool count_arg(PyObject* o, std::uint64_t min, std::uint64_t max, std::uint64_t& out, CountWords words) {
  Ref i = as_int(o);
  if (!i) return false;
  Placed p;
  if (!place(i.get(), p)) return false;
  // Without the flag tests -5 would pass for min 0, as its value reads 0.
  if (!p.negative && !p.huge && p.value >= min && p.value <= max) {
    out = p.value;
    return true;
  }
  // Out of range, at any size: OverflowError, the interpreter's type for
  // an integer outside an unsigned range, on either side, with a text
  // that the trampoline completes with the function and the argument.
  std::string text;
  if (!int_text(i.get(), text)) return false;
  // A huge integer also has value 0; excluding it here makes 2^70 with min 1 report the maximum,
  // not the minimum.
  if (p.negative || (!p.huge && p.value < min)) below(min, text, words);
  else overflow_error("must be at most " + std::to_string(max) + why(words.above) + ", got " + text);
  return false;
}

bool signed_arg(PyObject* o, std::int64_t min, std::int64_t max, std::int64_t& out) {
  Ref i = as_int(o);
  if (!i) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(i.get(), &overflow);
  if (v == -1 && !overflow && PyErr_Occurred()) return false;
  // Past 64 bits v is -1, which may lie inside the range, so overflow is tested first.
  if (overflow == 0 && v >= min && v <= max) {
    out = v;
    return true;
  }
  std::string text;
  if (!int_text(i.get(), text)) return false;
  overflow_error("must be an integer from " + std::to_string(min) + " to " + std::to_string(max) + ", got " + text);
  return false;
}

bool unbounded_count_arg(PyObject* o, std::uint64_t min, std::uint64_t& out, std::string& text, CountWords words) {
  Ref i = as_int(o);
  if (!i) return false;
  Placed p;
  if (!place(i.get(), p)) return false;
  // Empty text tells the caller that out is exact, even at 2^64 − 1; it is filled when out is
  // saturated, so text left from before must go.
  text.clear();
  if (!p.negative && (p.huge || p.value >= min)) {
    if (p.huge) {
      if (!int_text(i.get(), text)) return false;
      out = std::numeric_limits<std::uint64_t>::max();
    } else {
      out = p.value;
    }
    return true;
  }
  std::string shown;
  if (!int_text(i.get(), shown)) return false;
  below(min, shown, words);
  return false;
}

bool cell_count_arg(PyObject* o, unsigned min, std::uint64_t& out, CountWords words) {
  std::string text;
  std::uint64_t v;
  if (!unbounded_count_arg(o, min, v, text, words)) return false;
  std::optional<std::string> too_large;
  if (text.empty()) {
    too_large = count_too_large(v, static_cast<double>(v), kBytesPerCountedCell);
  } else {
    // Past 2^64 − 1: one cell per unit at least, however many that is.
    Ref i = as_int(o);
    // An integer past the range of a double raises OverflowError; it is cleared and the count
    // taken as infinite, so that the refusal below can name the digits.
    double cells = i ? PyLong_AsDouble(i.get()) : -1.0;
    if (PyErr_Occurred()) {
      PyErr_Clear();
      cells = HUGE_VAL;
    }
    too_large = count_too_large(std::string_view(text), cells, kBytesPerCountedCell);
  }
  if (too_large) {
    overflow_error(*too_large);
    return false;
  }
  out = v;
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
    // Bytes are taken undecoded. Asking for the length makes the call accept embedded NULs, which
    // the check below then refuses for str and bytes alike.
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
  // A str is itself a sequence, so without this test "abc" would be read as three items.
  if (PyUnicode_Check(o)) {
    type_error(std::string("Can't extract `str` to `") + target + "`");
    return false;
  }
  if (!PySequence_Check(o)) {
    not_instance(o, "Sequence");
    return false;
  }
  // The size is read once: a list that shrinks while its items are converted ends in an
  // IndexError, and items added meanwhile are not visited.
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
  // These are borrowed references, good for as long as the tuple o holds them.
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
    // Conv<Named> casts this table position to the option's C++ value, so the table order must
    // match those values.
    index = *i;
    return true;
  }
  value_error(unknown_option_message(t, v));
  return false;
}

PyObject* to_py(bool v) { return PyBool_FromLong(v); }
PyObject* to_py(double v) { return PyFloat_FromDouble(v); }
PyObject* to_py(std::string_view v) {
  // Bytes that are not valid UTF-8 become U+FFFD and do not raise.
  return PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "replace");
}

}  // namespace ror::py
