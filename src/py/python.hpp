// The interpreter's C interface, limited (stable) subset only, plus the
// small owning reference and the exception helpers every binding uses.
// Only src/py and src/lib include this header.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace ror::py {

// Owning reference (Py_XDECREF on destruction).
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* o) { return Ref(o); }
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* o) : p_(o) {}
  PyObject* p_ = nullptr;
};

// Marker: a Python exception is set and the call must return NULL.
struct Raised {};

// Set an exception of `type` with a UTF-8 message; returns Raised.
Raised raise(PyObject* type, std::string_view msg);
inline Raised type_error(std::string_view m) { return raise(PyExc_TypeError, m); }
inline Raised value_error(std::string_view m) { return raise(PyExc_ValueError, m); }
inline Raised index_error(std::string_view m) { return raise(PyExc_IndexError, m); }
inline Raised runtime_error(std::string_view m) { return raise(PyExc_RuntimeError, m); }
inline Raised overflow_error(std::string_view m) { return raise(PyExc_OverflowError, m); }

// The conversion of a core error: Interrupted -> KeyboardInterrupt, any
// other kind -> RuntimeError, with the error's display text as the single
// argument. It cannot fail.
Raised raise_error(const Error& e);

// Calls builtins.print(text), so the text follows the current sys.stdout.
bool py_print(std::string_view text);

// Adds the note to the exception currently set (exception notes).
void add_note(std::string_view note);

// Python type name of an object ("int", "NoneType").
std::string type_name(PyObject* o);

// UTF-8 text of a str object (nullptr with an exception for anything else).
bool utf8(PyObject* s, std::string_view& out);

}  // namespace ror::py
