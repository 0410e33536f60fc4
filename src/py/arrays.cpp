#include "py/arrays.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ror::py {
namespace {

// The item format of T in native byte order: one letter, optionally after
// '@', '=' or '<' (this is a little-endian machine). numpy gives int64 and
// uint64 as "l"/"L", other exporters as "q"/"Q".
template <class T>
bool native_format(const char* f) {
  if (!f) return false;  // no format means unsigned bytes
  if (*f == '@' || *f == '=' || *f == '<') ++f;
  if (!f[0] || f[1]) return false;
  if constexpr (std::is_same_v<T, double>) return f[0] == 'd';
  else if constexpr (std::is_same_v<T, std::int64_t>) return f[0] == 'l' || f[0] == 'q';
  else return f[0] == 'L' || f[0] == 'Q';
}

// A buffer of o readable as a list of T in place, or null (no exception).
template <class T>
Py_buffer* usable_view(PyObject* o) {
  if (!PyObject_CheckBuffer(o)) return nullptr;
  auto* view = new Py_buffer;
  if (PyObject_GetBuffer(o, view, PyBUF_FULL_RO) < 0) {
    PyErr_Clear();
    delete view;
    return nullptr;
  }
  const bool ok = view->itemsize == 8 && native_format<T>(view->format) && view->buf &&
                  reinterpret_cast<std::uintptr_t>(view->buf) % 8 == 0 && view->ndim == 1 &&
                  (!view->strides || view->strides[0] == 8) && !view->suboffsets && view->len % 8 == 0;
  if (!ok) {
    PyBuffer_Release(view);
    delete view;
    return nullptr;
  }
  return view;
}

template <class T>
bool convert_item(PyObject* item, T& out) {
  std::optional<T> v;
  if (!Conv<T>::from(item, v)) return false;
  out = *v;
  return true;
}

// The shape of the buffer `o` exports; nullopt when it exports
// none (any failure is cleared).
std::optional<std::vector<Py_ssize_t>> buffer_shape(PyObject* o) {
  if (!PyObject_CheckBuffer(o)) return std::nullopt;
  Py_buffer view;
  if (PyObject_GetBuffer(o, &view, PyBUF_RECORDS_RO) < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  std::vector<Py_ssize_t> shape(view.shape, view.shape + view.ndim);
  PyBuffer_Release(&view);
  return shape;
}

// Refuses an array of more than one dimension (a numpy (n, 3) array of
// points) or a sequence of sequences: TypeError naming the argument and the
// shape, rather than the failure of converting a row to a number.
bool refuse_nested(PyObject* o, std::string_view what) {
  if (auto shape = buffer_shape(o)) {
    if (shape->size() <= 1) return true;
    std::string text;
    for (std::size_t d = 0; d < shape->size(); ++d) text += (d ? ", " : "") + std::to_string((*shape)[d]);
    type_error(std::string(what) + ": expected a flat array (one value after another), got an array of shape (" +
               text + ") — flatten it first, e.g. with numpy's ravel()");
    return false;
  }
  if (PyUnicode_Check(o) || !PySequence_Check(o) || PySequence_Size(o) <= 0) {
    PyErr_Clear();
    return true;
  }
  Ref first = Ref::steal(PySequence_GetItem(o, 0));
  if (!first) {
    PyErr_Clear();
    return true;
  }
  // A zero-dimensional array is a number, though it passes for a sequence.
  PyObject* item = first.get();
  const auto item_shape = buffer_shape(item);
  const bool nested = item_shape ? !item_shape->empty()
                                 : !PyUnicode_Check(item) && !PyBytes_Check(item) && PySequence_Check(item);
  if (!nested) return true;
  type_error(std::string(what) + ": expected a flat sequence of numbers, got a sequence of sequences — flatten it first");
  return false;
}

}  // namespace

template <class T>
bool Borrowed<T>::from(PyObject* o, Borrowed& out, std::string_view what) {
  out.release();
  out.owned_.clear();
  if (!refuse_nested(o, what)) return false;
  if (Py_buffer* view = usable_view<T>(o)) {
    out.view_.reset(view);
    out.view_span_ = std::span<const T>(static_cast<const T*>(view->buf), static_cast<std::size_t>(view->len / 8));
    return true;
  }
  std::vector<T> v;
  auto one = [](void* ctx, std::size_t, PyObject* item) {
    T x{};
    if (!convert_item<T>(item, x)) return false;
    static_cast<std::vector<T>*>(ctx)->push_back(x);
    return true;
  };
  if (!for_each_item(o, "Vec", one, &v)) return false;
  out.owned_ = std::move(v);
  return true;
}

template class Borrowed<double>;
template class Borrowed<std::int64_t>;
template class Borrowed<std::uint64_t>;

bool exports_i64(PyObject* o) {
  Py_buffer* view = usable_view<std::int64_t>(o);
  if (!view) return false;
  PyBuffer_Release(view);
  delete view;
  return true;
}

PyResult<ops::mesh::NodeOrder> parse_order(std::string_view text) {
  if (auto o = ops::mesh::parse_node_order(text)) return *o;
  return value_error(ops::mesh::unknown_node_order_message(text));
}

}  // namespace ror::py
