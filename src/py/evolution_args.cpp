#include "py/evolution_args.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "py/cls.hpp"

namespace ror::py {
namespace {

// One item of a native-order buffer as a double; false for item formats
// that are not plain numbers.
bool read_number(const char* format, const char* at, double& out) {
  const char* f = format ? format : "B";
  if (*f == '@' || *f == '=' || *f == '<') ++f;
  if (!f[0] || f[1]) return false;
  auto get = [&](auto v) {
    std::memcpy(&v, at, sizeof v);
    out = static_cast<double>(v);
    return true;
  };
  switch (f[0]) {
    case 'd': return get(double{});
    case 'f': return get(float{});
    case 'b': return get(std::int8_t{});
    case 'B': return get(std::uint8_t{});
    case '?': return get(std::uint8_t{});
    case 'h': return get(std::int16_t{});
    case 'H': return get(std::uint16_t{});
    case 'i': return get(std::int32_t{});
    case 'I': return get(std::uint32_t{});
    case 'l':
    case 'q': return get(std::int64_t{});
    case 'L':
    case 'Q': return get(std::uint64_t{});
    default: return false;
  }
}

bool number_format(const char* format) {
  static constexpr char kZero[8] = {};
  double unused;
  return read_number(format, kZero, unused);
}

// An (n, 2) buffer of numbers read into pairs. Returns true when `o` was
// taken as such a buffer (or refused with an exception set: `ok` false),
// false when it exports none of numbers (then read it as a sequence).
bool two_columns(PyObject* o, StepList& out, bool& ok) {
  ok = true;
  if (!PyObject_CheckBuffer(o)) return false;
  Py_buffer view;
  if (PyObject_GetBuffer(o, &view, PyBUF_RECORDS_RO) < 0) {
    PyErr_Clear();
    return false;
  }
  struct Release {
    Py_buffer* v;
    ~Release() { PyBuffer_Release(v); }
  } release{&view};
  if (view.ndim == 0 || !number_format(view.format) || view.suboffsets) return false;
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
    read_number(view.format, base + i * s0, x);
    read_number(view.format, base + i * s0 + s1, y);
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
