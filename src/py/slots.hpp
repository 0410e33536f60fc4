// Adapters from typed bodies to the interpreter's slot signatures, and the
// declaration of a class.
//
//   static std::string coords_str(Shared<CoordsHandle> self);
//   static PyType_Slot kCoordsSlots[] = {
//       ctor<"Coords(dim)\n--\n\n...", &coords_new>(),
//       {Py_tp_str, (void*)&slot_unary<&coords_str>},
//       {0, nullptr}};
//   static ClassRecord kCoordsClass(class_def<CoordsHandle>(1, "Coords", kCoordsDoc, kCoordsSlots));
//   static MethodRecord kCoordsMethods("Coords", {def<"...", &impl>(), ...});
//
// Every adapter converts the receiver with Conv of the body's first
// parameter (Shared<T> or Exclusive<T>), converts the result with to_py and
// catches C++ exceptions at the boundary.
#pragma once

#include "py/bind.hpp"

namespace ror::py {

template <class T>
ClassDef class_def(int order, const char* name, const char* doc, const PyType_Slot* slots) {
  ClassOf<T>::name = name;
  return ClassDef{order, name, doc, static_cast<int>(sizeof(Box<T>)), &dealloc<T>, &ClassOf<T>::type,
                  &ClassOf<T>::name, slots};
}

template <class F>
struct SlotTraits;
template <class R, class Self, class... A>
struct SlotTraits<R (*)(Self, A...)> {
  using Ret = R;
  using Receiver = std::decay_t<Self>;
};

#define ROR_SLOT_GUARD(body)                   \
  try {                                        \
    body                                       \
  } catch (const std::exception& e) {          \
    return internal_error(e.what());           \
  } catch (...) {                              \
    return internal_error("unknown fault");    \
  }

// tp_str, tp_repr, nb_negative, ...: Fn(Receiver) -> R
template <auto Fn>
PyObject* slot_unary(PyObject* self) {
  ROR_SLOT_GUARD({
    std::optional<typename SlotTraits<decltype(Fn)>::Receiver> r;
    if (!Conv<typename SlotTraits<decltype(Fn)>::Receiver>::from(self, r)) return nullptr;
    return result_to_py(Fn(std::move(*r)));
  })
}

// sq_length / mp_length: Fn(Receiver) -> size_t
template <auto Fn>
Py_ssize_t slot_len(PyObject* self) {
  try {
    std::optional<typename SlotTraits<decltype(Fn)>::Receiver> r;
    if (!Conv<typename SlotTraits<decltype(Fn)>::Receiver>::from(self, r)) return -1;
    return static_cast<Py_ssize_t>(Fn(std::move(*r)));
  } catch (const std::exception& e) {
    internal_error(e.what());
    return -1;
  } catch (...) {
    internal_error("unknown fault");
    return -1;
  }
}

// mp_subscript: Fn(Receiver, PyObject* key) -> R
template <auto Fn>
PyObject* slot_subscript(PyObject* self, PyObject* key) {
  ROR_SLOT_GUARD({
    std::optional<typename SlotTraits<decltype(Fn)>::Receiver> r;
    if (!Conv<typename SlotTraits<decltype(Fn)>::Receiver>::from(self, r)) return nullptr;
    return result_to_py(Fn(std::move(*r), key));
  })
}

// sq_item: Fn(Receiver, Py_ssize_t) -> R (the index as the interpreter
// passes it; negative indices were already adjusted by the length).
template <auto Fn>
PyObject* slot_item(PyObject* self, Py_ssize_t i) {
  ROR_SLOT_GUARD({
    std::optional<typename SlotTraits<decltype(Fn)>::Receiver> r;
    if (!Conv<typename SlotTraits<decltype(Fn)>::Receiver>::from(self, r)) return nullptr;
    return result_to_py(Fn(std::move(*r), i));
  })
}

// Binary number slots: Fn(PyObject* a, PyObject* b) -> R. Either operand
// may be ours; return Py_NotImplemented (as Owned) when neither fits.
template <auto Fn>
PyObject* slot_binary(PyObject* a, PyObject* b) {
  ROR_SLOT_GUARD({ return result_to_py(Fn(a, b)); })
}

// tp_richcompare: Fn(PyObject* a, PyObject* b, int op) -> R
template <auto Fn>
PyObject* slot_richcompare(PyObject* a, PyObject* b, int op) {
  ROR_SLOT_GUARD({ return result_to_py(Fn(a, b, op)); })
}

// mp_ass_subscript: Fn(Receiver, PyObject* key, PyObject* value) -> PyResult<void>
// (value is nullptr for deletion).
template <auto Fn>
int slot_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  try {
    std::optional<typename SlotTraits<decltype(Fn)>::Receiver> r;
    if (!Conv<typename SlotTraits<decltype(Fn)>::Receiver>::from(self, r)) return -1;
    PyResult<void> res = Fn(std::move(*r), key, value);
    return res.ok() ? 0 : -1;
  } catch (const std::exception& e) {
    internal_error(e.what());
    return -1;
  } catch (...) {
    internal_error("unknown fault");
    return -1;
  }
}

// A read-only property (PyGetSetDef getter) from a slot-style body
// Fn(Receiver) -> R.
template <auto Fn>
PyObject* slot_getter(PyObject* self, void*) {
  return slot_unary<Fn>(self);
}

#undef ROR_SLOT_GUARD

// A Python NotImplemented result for binary slots.
inline Owned not_implemented() { return Owned{Ref::borrow(Py_NotImplemented)}; }

// The constructor slot: the class docstring's text signature
// ("Coords(dim)") gives the parameters; the body returns the payload (or a
// result of it), which is placed in a new object of the class.
template <FixedString Doc, auto Fn, ArgStyle Style = ArgStyle::Prefix>
PyObject* ctor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  try {
    using D = Def<Doc, Fn, Style>;
    const Signature& s = D::sig();
    if (!s.valid()) return internal_error(s.error().c_str());
    // Lay the tuple and dict out as a fast call.
    const Py_ssize_t na = PyTuple_Size(args);
    const Py_ssize_t nk = kwargs ? PyDict_Size(kwargs) : 0;
    std::vector<PyObject*> flat(static_cast<std::size_t>(na + nk) + 1);
    for (Py_ssize_t i = 0; i < na; ++i) flat[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
    Ref kwnames;
    if (nk > 0) {
      kwnames = Ref::steal(PyTuple_New(nk));
      if (!kwnames) return nullptr;
      Py_ssize_t pos = 0, k = 0;
      PyObject *key, *value;
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        Py_INCREF(key);
        PyTuple_SetItem(kwnames.get(), k, key);
        flat[static_cast<std::size_t>(na + k)] = value;
        ++k;
      }
    }
    return D::call(reinterpret_cast<PyObject*>(type), flat.data(), na, kwnames.get());
  } catch (const std::exception& e) {
    return internal_error(e.what());
  } catch (...) {
    return internal_error("unknown fault");
  }
}

// A class method: the receiver (first body parameter, a PyObject*) is the
// class object.
inline PyMethodDef class_method(PyMethodDef d) {
  d.ml_flags |= METH_CLASS;
  return d;
}

template <FixedString Doc, auto Fn, ArgStyle Style = ArgStyle::Prefix>
PyType_Slot ctor() {
  return {Py_tp_new, reinterpret_cast<void*>(&ctor_new<Doc, Fn, Style>)};
}

}  // namespace ror::py
