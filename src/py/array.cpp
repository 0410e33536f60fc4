// The Python class Array (class 19): a read-only one-dimensional array of
// 64-bit floats or signed 64-bit integers handed out by the library, which
// lends its memory through the buffer protocol.
#include <string>

#include "py/arrays.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using Self = Shared<ArrayData>;

constexpr char kArrayDoc[] =
    "A read-only one-dimensional array handed out by the library: node tags,\n"
    "coordinates, connectivities, field values.\n\n"
    "The array owns the buffer the export built. `numpy.asarray(a)` and\n"
    "`memoryview(a)` read it without a copy, through the buffer protocol;\n"
    "numpy is not needed for that. `list(a)` or `a.tolist()` copy it into\n"
    "Python numbers. Floats have the format 'd', integers (64-bit, signed)\n"
    "the format 'l'.";

// The count comes from the vector itself, for either item type; the shape field serves buffer
// views only.
std::size_t length(const ArrayData& a) {
  return std::visit([](const auto& v) { return v.size(); }, a.values);
}

// Relies on the order of the variant in ArrayData: index 0 holds doubles, index 1 signed 64-bit
// integers. item_of depends on the same order.
const char* format_of(const ArrayData& a) { return a.values.index() == 0 ? "d" : "l"; }

// Returns a new reference, or null with an exception set. The index is not checked here; callers
// keep it below the length.
PyObject* item_of(const ArrayData& a, std::size_t i) {
  if (a.values.index() == 0) return PyFloat_FromDouble(std::get<0>(a.values)[i]);
  return PyLong_FromLongLong(std::get<1>(a.values)[i]);
}

std::size_t array_len(Self self) { return length(*self); }

// The interpreter has already added the length to a negative index.
PyResult<Owned> array_item(Self self, Py_ssize_t i) {
  // With three elements, a[-1] arrives as 2 and a[-4] as -1, which is refused. The IndexError also
  // ends iteration such as list(a), since kSlots names no iterator and Python then counts upwards
  // until it is raised.
  if (i < 0 || static_cast<std::size_t>(i) >= length(*self)) return index_error("Array index out of range");
  Ref r = Ref::steal(item_of(*self, static_cast<std::size_t>(i)));
  if (!r) return Raised{};
  return Owned{std::move(r)};
}

PyResult<Owned> array_tolist(Self self) {
  const std::size_t n = length(*self);
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return Raised{};
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* x = item_of(*self, i);
    // Returning drops the partly filled list, which is allowed because its remaining slots are
    // null.
    if (!x) return Raised{};
    // The list takes over the reference to x.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), x);
  }
  return Owned{std::move(list)};
}

std::string array_format(Self self) { return format_of(*self); }

std::string array_repr(Self self) {
  return "Array(len=" + std::to_string(length(*self)) + ", format='" + format_of(*self) + "')";
}

// Fills the view as the buffer protocol asks. A refused request returns -1 with BufferError set
// and, where there is a view, view->obj null.
int array_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  if (!view) {
    PyErr_SetString(PyExc_BufferError, "View is null");
    return -1;
  }
  if (flags & PyBUF_WRITABLE) {
    view->obj = nullptr;
    PyErr_SetString(PyExc_BufferError, "rororide arrays are read-only");
    return -1;
  }
  Box<ArrayData>* b = box_of<ArrayData>(self);
  if (!b) {
    view->obj = nullptr;
    PyErr_SetString(PyExc_BufferError, "not an Array");
    return -1;
  }
  ArrayData& a = b->value;
  const std::size_t n = length(a);
  view->buf = std::visit([](auto& v) { return static_cast<void*>(v.data()); }, a.values);
  // The view owns a reference to the array, which keeps the vector and the shape and stride fields
  // alive until the consumer releases it.
  Py_INCREF(self);
  view->obj = self;
  // Both item types are 8 bytes wide, so three elements give a len of 24 bytes.
  view->len = static_cast<Py_ssize_t>(n * 8);
  view->itemsize = 8;
  view->readonly = 1;
  view->ndim = 1;
  // The format is given only on request. The cast is there because Py_buffer declares a non-const
  // pointer; the text is a literal and must not be written to.
  view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>(format_of(a)) : nullptr;
  // PyBUF_STRIDES contains the PyBUF_ND bit, so the whole mask is compared: a request for PyBUF_ND
  // alone gets a shape but null strides. Both pointers lead into the object itself, so nothing is
  // allocated per view.
  view->shape = (flags & PyBUF_ND) == PyBUF_ND ? &a.shape : nullptr;
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &a.stride : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

// Nothing to free: PyBuffer_Release itself drops the reference held in view->obj.
void array_releasebuffer(PyObject*, Py_buffer*) {}

PyGetSetDef kGetSet[] = {
    {"format", &slot_getter<&array_format>, nullptr, "'d' for 64-bit floats, 'l' for signed 64-bit integers.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&array_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&array_len>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&array_item>)},
    {Py_tp_getset, kGetSet},
    {Py_bf_getbuffer, reinterpret_cast<void*>(&array_getbuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(&array_releasebuffer)},
    {0, nullptr},
};

ClassRecord kClass(class_def<ArrayData>(19, "Array", kArrayDoc, kSlots));
MethodRecord kMethods("Array", {def<"tolist($self)\n--\n\nThe elements as a new list of Python floats or ints.",
                                    &array_tolist>()});

}  // namespace ROR_UNITY_ID
}  // namespace

template <class V>
PyObject* make_array(V v) {
  ArrayData a;
  // The size must be read before v is moved from on the next line.
  a.shape = static_cast<Py_ssize_t>(v.size());
  a.values = std::move(v);
  return wrap<ArrayData>(std::move(a));
}

// The overload chosen by the element type settles the variant alternative, and through it the
// format.
PyObject* new_array(std::vector<double> v) { return make_array(std::move(v)); }
PyObject* new_array(std::vector<std::int64_t> v) { return make_array(std::move(v)); }

}  // namespace ror::py
