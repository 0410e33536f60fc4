#include "py/evolution_args.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "py/cls.hpp"

namespace ror::py {
namespace {

// How the items of a buffer read as numbers: their kind (float, signed or
// unsigned integer) from the format letter, their width from the item
// size, and whether their bytes are in the other order than this
// machine's. Every float and integer type a buffer can hold is read
// (half, single, double and long double floats; integers of 1 to 8
// bytes; either byte order); nothing else is a number.
struct ItemReader {
  char kind = 0;  // 'f', 'i' or 'u'
  std::size_t size = 0;
  bool swap = false;

  double read(const char* at) const {
    unsigned char b[sizeof(long double) > 8 ? sizeof(long double) : 8] = {};
    std::memcpy(b, at, size);
    if (swap) std::reverse(b, b + size);
    auto as = [&](auto v) {
      std::memcpy(&v, b, sizeof v);
      return static_cast<double>(v);
    };
    if (kind == 'f') {
      switch (size) {
        case 2: return half(as_bits<std::uint16_t>(b));
        case 4: return as(float{});
        case 8: return as(double{});
        default: return as(static_cast<long double>(0));
      }
    }
    switch (size) {
      case 1: return kind == 'i' ? as(std::int8_t{}) : as(std::uint8_t{});
      case 2: return kind == 'i' ? as(std::int16_t{}) : as(std::uint16_t{});
      case 4: return kind == 'i' ? as(std::int32_t{}) : as(std::uint32_t{});
      default: return kind == 'i' ? as(std::int64_t{}) : as(std::uint64_t{});
    }
  }

 private:
  template <class T>
  static T as_bits(const unsigned char* b) {
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }
  // An IEEE half-precision float from its bits.
  static double half(std::uint16_t bits) {
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    double v;
    if (exponent == 0) v = std::ldexp(mantissa, -24);
    else if (exponent == 31) v = mantissa ? std::numeric_limits<double>::quiet_NaN() : HUGE_VAL;
    else v = std::ldexp(mantissa + 1024, exponent - 25);
    return (bits & 0x8000) ? -v : v;
  }
};

std::optional<ItemReader> item_reader(const char* format, Py_ssize_t itemsize) {
  const char* f = format ? format : "B";
  bool little = std::endian::native == std::endian::little;
  bool native_only = true;  // '@': native sizes, which long double needs
  if (*f == '@') ++f;
  else if (*f == '=') ++f, native_only = false;
  else if (*f == '<') ++f, little = true, native_only = false;
  else if (*f == '>' || *f == '!') ++f, little = false, native_only = false;
  if (!f[0] || f[1]) return std::nullopt;
  ItemReader r;
  r.size = static_cast<std::size_t>(itemsize);
  r.swap = little != (std::endian::native == std::endian::little);
  switch (f[0]) {
    case 'e': case 'f': case 'd': r.kind = 'f'; break;
    case 'g': r.kind = 'f'; if (!native_only || r.size != sizeof(long double)) return std::nullopt; break;
    case 'b': case 'h': case 'i': case 'l': case 'q': case 'n': r.kind = 'i'; break;
    case 'B': case 'H': case 'I': case 'L': case 'Q': case 'N': case '?': r.kind = 'u'; break;
    default: return std::nullopt;
  }
  if (f[0] != 'g') {
    const bool fits = r.kind == 'f' ? (r.size == 2 || r.size == 4 || r.size == 8)
                                    : (r.size == 1 || r.size == 2 || r.size == 4 || r.size == 8);
    if (!fits) return std::nullopt;
  }
  return r;
}

// The dtype of an array as numpy names it ("complex128"), or the buffer's
// item format when the object has none.
std::string item_type(PyObject* o, const char* format) {
  Ref dtype = Ref::steal(PyObject_GetAttrString(o, "dtype"));
  if (dtype) {
    Ref text = Ref::steal(PyObject_Str(dtype.get()));
    std::string_view v;
    if (text && utf8(text.get(), v)) return "dtype " + std::string(v);
  }
  PyErr_Clear();
  return "item format '" + std::string(format ? format : "B") + "'";
}

Raised not_numbers(PyObject* o, const char* format) {
  return type_error("expected an array of numbers (a float or integer type), got an array of " +
                    item_type(o, format));
}

// An (n, 2) buffer of numbers read into pairs. Returns true when `o` was
// taken as an array (its pairs read, or refused with an exception set:
// `ok` false), false when it is no array (then read it as a sequence).
bool two_columns(PyObject* o, StepList& out, bool& ok, int depth = 0) {
  ok = true;
  if (!PyObject_CheckBuffer(o)) return false;
  Py_buffer view;
  if (PyObject_GetBuffer(o, &view, PyBUF_RECORDS_RO) < 0) {
    // An array whose items no buffer can show (a long double in the other
    // byte order, a date): its numbers in this machine's order, or a
    // refusal naming its type.
    PyErr_Clear();
    Ref dtype = Ref::steal(PyObject_GetAttrString(o, "dtype"));
    Ref kind = dtype ? Ref::steal(PyObject_GetAttrString(dtype.get(), "kind")) : Ref();
    std::string_view k;
    if (!kind || !utf8(kind.get(), k)) {
      PyErr_Clear();
      return false;
    }
    if (depth == 0 && (k == "f" || k == "i" || k == "u" || k == "b")) {
      Ref native = Ref::steal(PyObject_CallMethod(dtype.get(), "newbyteorder", "s", "="));
      Ref copy = native ? Ref::steal(PyObject_CallMethod(o, "astype", "O", native.get())) : Ref();
      if (!copy) {
        ok = false;
        return true;
      }
      return two_columns(copy.get(), out, ok, depth + 1);
    }
    not_numbers(o, nullptr);
    ok = false;
    return true;
  }
  struct Release {
    Py_buffer* v;
    ~Release() { PyBuffer_Release(v); }
  } release{&view};
  const std::optional<ItemReader> reader = view.suboffsets ? std::nullopt : item_reader(view.format, view.itemsize);
  if (!reader) {
    not_numbers(o, view.format);
    ok = false;
    return true;
  }
  if (view.ndim != 2 || view.shape[1] != 2) {
    std::string shape;
    for (int d = 0; d < view.ndim; ++d) shape += (d ? ", " : "") + std::to_string(view.shape[d]);
    if (view.ndim == 1) shape += ",";
    type_error("expected an array of (abscissa, value) rows, of shape (n, 2), got an array of shape (" + shape + ")");
    ok = false;
    return true;
  }
  const Py_ssize_t n = view.shape[0];
  const Py_ssize_t s0 = view.strides ? view.strides[0] : 2 * view.itemsize;
  const Py_ssize_t s1 = view.strides ? view.strides[1] : view.itemsize;
  out.is_numbers = true;
  out.numbers.resize(static_cast<std::size_t>(n));
  const char* base = static_cast<const char*>(view.buf);
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto& [x, y] = out.numbers[static_cast<std::size_t>(i)];
    x = reader->read(base + i * s0);
    y = reader->read(base + i * s0 + s1);
  }
  return true;
}

}  // namespace

bool Conv<StepList>::from(PyObject* o, std::optional<StepList>& out) {
  StepList list;
  bool ok = true;
  if (two_columns(o, list, ok)) {
    if (!ok) return false;
    out = std::move(list);
    return true;
  }
  auto one = [](void* ctx, std::size_t, PyObject* item) {
    auto& steps = static_cast<StepList*>(ctx)->steps;
    PyObject* items[2];
    // Each sample is a tuple, as every pair the bindings take; a list of
    // numbers is read whole through the buffer path above when it is a
    // two-column array.
    if (!PyTuple_Check(item)) {
      not_instance(item, "tuple");
      return false;
    }
    if (!exact_tuple(item, 2, items)) return false;
    std::optional<double> x;
    if (!Conv<double>::from(items[0], x)) return false;
    steps.push_back(StepArg{*x, Ref::borrow(items[1])});
    return true;
  };
  if (!for_each_item(o, "Vec", one, &list)) return false;
  out = std::move(list);
  return true;
}

}  // namespace ror::py
