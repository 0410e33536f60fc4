// Python classes over core values: the object layout, the type objects
// (built with PyType_FromSpec and held in statics), wrapping and
// unwrapping, and the shared/exclusive borrow of an object for a call.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "py/python.hpp"

namespace ror::py {

// Every object of our classes: the header, the payload and its borrow
// state (0 free, n > 0 shared by n calls, -1 held exclusively).
template <class T>
struct Box {
  PyObject ob_base;
  T value;
  std::int64_t borrow;
};

// The Python class whose payload is T. Each class has its own payload type.
template <class T>
struct ClassOf {
  static inline PyTypeObject* type = nullptr;
  static inline const char* name = "object";
};

template <class T>
void dealloc(PyObject* o) {
  auto* b = reinterpret_cast<Box<T>*>(o);
  b->value.~T();
  PyTypeObject* tp = Py_TYPE(o);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  free_fn(o);
  Py_DECREF(tp);
}

// A new Python object of T's class holding `value` (nullptr with an
// exception when the class is missing or allocation failed).
template <class T>
PyObject* wrap(T value) {
  PyTypeObject* tp = ClassOf<T>::type;
  if (!tp) {
    runtime_error(std::string("class ") + ClassOf<T>::name + " is not available (internal error)");
    return nullptr;
  }
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* o = alloc(tp, 0);
  if (!o) return nullptr;
  auto* b = reinterpret_cast<Box<T>*>(o);
  new (&b->value) T(std::move(value));
  b->borrow = 0;
  return o;
}

// The box of o when it is an instance of T's class, else nullptr (no
// exception set).
template <class T>
Box<T>* box_of(PyObject* o) {
  PyTypeObject* tp = ClassOf<T>::type;
  if (!tp || !PyObject_TypeCheck(o, tp)) return nullptr;
  return reinterpret_cast<Box<T>*>(o);
}

// "'{}' object is not an instance of '{}'"
Raised not_instance(PyObject* o, const char* class_name);

// A shared borrow of an object for the length of a call.
template <class T>
class Shared {
 public:
  static bool take(PyObject* o, std::optional<Shared>& out) {
    Box<T>* b = box_of<T>(o);
    if (!b) {
      not_instance(o, ClassOf<T>::name);
      return false;
    }
    if (b->borrow < 0) {
      runtime_error("Already mutably borrowed");
      return false;
    }
    ++b->borrow;
    out.emplace(b);
    return true;
  }
  explicit Shared(Box<T>* b) : b_(b) { Py_INCREF(&b_->ob_base); }
  Shared(Shared&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  Shared(const Shared&) = delete;
  ~Shared() {
    if (b_) {
      --b_->borrow;
      Py_DECREF(&b_->ob_base);
    }
  }
  const T& operator*() const { return b_->value; }
  const T* operator->() const { return &b_->value; }
  PyObject* object() const { return &b_->ob_base; }

 private:
  Box<T>* b_;
};

// An exclusive borrow, for methods that change their receiver in place.
template <class T>
class Exclusive {
 public:
  static bool take(PyObject* o, std::optional<Exclusive>& out) {
    Box<T>* b = box_of<T>(o);
    if (!b) {
      not_instance(o, ClassOf<T>::name);
      return false;
    }
    if (b->borrow != 0) {
      runtime_error(b->borrow < 0 ? "Already mutably borrowed" : "Already borrowed");
      return false;
    }
    b->borrow = -1;
    out.emplace(b);
    return true;
  }
  explicit Exclusive(Box<T>* b) : b_(b) { Py_INCREF(&b_->ob_base); }
  Exclusive(Exclusive&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  Exclusive(const Exclusive&) = delete;
  ~Exclusive() {
    if (b_) {
      b_->borrow = 0;
      Py_DECREF(&b_->ob_base);
    }
  }
  T& operator*() const { return b_->value; }
  T* operator->() const { return &b_->value; }
  PyObject* object() const { return &b_->ob_base; }

 private:
  Box<T>* b_;
};

// A shared borrow of o as T for a binary operator, or nullopt with no
// exception set when o is no T or is being changed in place: the operator
// then declines (NotImplemented).
template <class T>
std::optional<Shared<T>> borrow_operand(PyObject* o) {
  std::optional<Shared<T>> out;
  if (!box_of<T>(o)) return out;
  if (!Shared<T>::take(o, out)) PyErr_Clear();
  return out;
}

// A class of the module: its place in the fixed class order, its name,
// docstring and own slots. Methods and further slots arrive through
// method records (registry.hpp).
struct ClassDef {
  int order;                    // 1-based position in the module's class list
  const char* name;             // "Coords"
  const char* doc;              // "Coords(dim, ...)\n--\n\n..." or plain text
  int basicsize;
  destructor dealloc;
  PyTypeObject** type_slot;     // where the built type is stored
  const char** name_slot;       // where the class name is stored
  const PyType_Slot* slots;     // own slots, {0, nullptr}-terminated, may be null
};

}  // namespace ror::py
