// Flat arrays at the Python boundary, both ways.
//
// Out: `Array`, a read-only one-dimensional array of 64-bit floats ("d")
// or signed 64-bit integers ("l") that owns the vector an export built and
// lends it through the buffer protocol, so numpy and memoryview read it
// without a copy (and numpy is not needed).
//
// In: `borrow` reads any Python object as a sequence of 64-bit floats or
// signed or unsigned 64-bit integers: a one-dimensional, C-contiguous,
// 8-aligned buffer of the right native item type is read in place (the
// buffer, and with it the object, is held until the Borrowed is dropped);
// anything else is converted element by element into an owned copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ops/mesh/io/node_order.hpp"
#include "py/convert.hpp"

namespace ror::py {

// The payload of an Array object.
struct ArrayData {
  std::variant<std::vector<double>, std::vector<std::int64_t>> values;
  Py_ssize_t shape = 0;   // the length, for buffer views that ask for a shape
  Py_ssize_t stride = 8;  // for buffer views that ask for strides
};

// A new Array object owning the vector (no copy).
PyObject* new_array(std::vector<double> v);
PyObject* new_array(std::vector<std::int64_t> v);

template <class T>
class Borrowed {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>);

 public:
  Borrowed() = default;
  Borrowed(Borrowed&&) noexcept = default;
  Borrowed& operator=(Borrowed&&) noexcept = default;
  ~Borrowed() { release(); }

  std::span<const T> span() const { return view_ ? view_span_ : std::span<const T>(owned_); }
  // Whether the data are read in place (for tests of the frame).
  bool in_place() const { return view_ != nullptr; }

  // Reads `o`; false with a Python exception set when it neither exports a
  // usable buffer nor converts. An array of more than one dimension or a
  // sequence of sequences is refused with a TypeError that begins with
  // `what` (the argument's name).
  static bool from(PyObject* o, Borrowed& out, std::string_view what);

 private:
  struct ViewRelease {
    void operator()(Py_buffer* b) const {
      PyBuffer_Release(b);
      delete b;
    }
  };
  void release() { view_.reset(); }
  std::unique_ptr<Py_buffer, ViewRelease> view_;
  std::span<const T> view_span_;
  std::vector<T> owned_;
};

extern template class Borrowed<double>;
extern template class Borrowed<std::int64_t>;
extern template class Borrowed<std::uint64_t>;

// Whether `o` exports a buffer that Borrowed<std::int64_t> reads in place
// (the buffer is released at once; any failure is cleared).
bool exports_i64(PyObject* o);

// The node-order name: ValueError "unknown node order '{}' (expected
// 'rororide', 'gmsh' or 'med')" for any other text.
PyResult<ops::mesh::NodeOrder> parse_order(std::string_view text);

}  // namespace ror::py
