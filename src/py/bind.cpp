/*
 * Rewrites pending Python exceptions so that they name the argument and function at fault, and
 * builds the names used in such messages. The two argument functions expect an exception to be
 * pending; they pick the type to keep and let reraise_prefixed swap in a new exception with a
 * longer text.
 */
#include "py/bind.hpp"

namespace ror::py {
namespace {

// Replaces the pending exception by one of `type` whose text is `prefix`
// followed by the pending one's text.
void reraise_prefixed(PyObject* type_out, std::string msg) {
  PyObject *type, *value, *tb;
  // Fetching clears the pending exception and hands over three owned references, released below.
  // Normalizing makes value a real exception object whose str() is the message.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref text = value ? Ref::steal(PyObject_Str(value)) : Ref();
  std::string_view t;
  if (text && utf8(text.get(), t)) msg += t;
  else PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  raise(type_out, msg);
}

}  // namespace

void decorate_arg_error(ArgStyle style, const std::string& name, std::string_view function) {
  // Subclasses are reduced to these base types, so a UnicodeEncodeError is raised again as
  // ValueError.
  PyObject* type = PyErr_ExceptionMatches(PyExc_OverflowError) ? PyExc_OverflowError
                   : PyErr_ExceptionMatches(PyExc_ValueError)  ? PyExc_ValueError
                   : PyErr_ExceptionMatches(PyExc_TypeError)   ? PyExc_TypeError
                                                               : nullptr;
  // Anything else (a KeyboardInterrupt in an item's conversion, a
  // MemoryError) passes unchanged.
  if (type) {
    std::string prefix = "argument '" + name + "'";
    if (!function.empty()) prefix += " of " + std::string(function);
    reraise_prefixed(type, prefix + ": ");
  }
  // Added last, so that the note lands on the replaced exception.
  if (style == ArgStyle::Note) add_note("while processing '" + name + "'");
}

void name_checked_arg(ArgStyle style, std::string_view function, std::string_view qualified, const std::string& name) {
  const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError);
  if (!overflow && !PyErr_ExceptionMatches(PyExc_ValueError)) {
    decorate_arg_error(style, name, qualified);
    return;
  }
  // For example "extrude: layers must be positive".
  reraise_prefixed(overflow ? PyExc_OverflowError : PyExc_ValueError, std::string(function) + ": " + name + " ");
}

std::string qualname(PyObject* self, std::string_view name, bool method) {
  std::string out;
  if (method && self) {
    PyTypeObject* tp = PyType_Check(self) ? reinterpret_cast<PyTypeObject*>(self) : Py_TYPE(self);
    Ref n = Ref::steal(PyType_GetName(tp));
    std::string_view v;
    if (n && utf8(n.get(), v)) {
      out += v;
      out += '.';
    } else {
      // Without a class name the result is just "name()".
      PyErr_Clear();
    }
  }
  out += name;
  out += "()";
  return out;
}

PyObject* internal_error(const char* what) {
  runtime_error(std::string(what) + " (internal error)");
  return nullptr;
}

}  // namespace ror::py
