/*
 * Turns C++ failures and text into interpreter state. The exception itself is set as a side
 * effect, and the empty Raised value only tells the caller to return NULL. Core errors enter
 * through raise_error, which picks the exception type and hands Io errors with an errno to
 * raise_os_error. Every function here works on Python objects, so the interpreter lock must be
 * held.
 */
#include "py/python.hpp"

namespace ror::py {

Raised raise(PyObject* type, std::string_view msg) {
  PyObject* s = PyUnicode_DecodeUTF8(msg.data(), static_cast<Py_ssize_t>(msg.size()), "replace");
  // A failed decode has set its own exception, so Raised holds on this path too.
  if (s) {
    PyErr_SetObject(type, s);
    Py_DECREF(s);
  }
  return {};
}

namespace {

// OSError(errno, description, path): the interpreter picks the subclass of
// the errno (FileNotFoundError, PermissionError, IsADirectoryError, ...),
// and str() shows "[Errno N] description: 'path'", as open() would.
Raised raise_os_error(const Error& e) {
  const std::string desc = e.detail().empty() ? os_description(e.os_errno()) : e.detail();
  Ref path = Ref::steal(PyUnicode_DecodeFSDefaultAndSize(e.path().data(), static_cast<Py_ssize_t>(e.path().size())));
  if (!path) return {};
  Ref exc = Ref::steal(PyObject_CallFunction(PyExc_OSError, "isO", e.os_errno(), desc.c_str(), path.get()));
  if (!exc) return {};
  // The type is read from the instance because the constructor may return a subclass: ENOENT
  // yields FileNotFoundError.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return {};
}

}  // namespace

Raised raise_error(const Error& e) {
  if (e.kind() == ErrorKind::Io && e.os_errno() != 0) return raise_os_error(e);
  if (e.is_argument()) return raise(PyExc_ValueError, e.display());
  return raise(e.kind() == ErrorKind::Interrupted ? PyExc_KeyboardInterrupt : PyExc_RuntimeError, e.display());
}

bool py_print(std::string_view text) {
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins) return false;
  Ref print = Ref::steal(PyObject_GetAttrString(builtins.get(), "print"));
  if (!print) return false;
  Ref s = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!s) return false;
  Ref r = Ref::steal(PyObject_CallFunctionObjArgs(print.get(), s.get(), nullptr));
  return static_cast<bool>(r);
}

void add_note(std::string_view note) {
  PyObject *type, *value, *tb;
  // Python code must not be called with an exception pending, so it is taken out here and handed
  // back by PyErr_Restore.
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return;
  PyErr_NormalizeException(&type, &value, &tb);
  if (value) {
    Ref n = Ref::steal(PyUnicode_DecodeUTF8(note.data(), static_cast<Py_ssize_t>(note.size()), "replace"));
    Ref r = n ? Ref::steal(PyObject_CallMethod(value, "add_note", "O", n.get())) : Ref();
    if (!r) PyErr_Clear();  // a failed note leaves the original exception
  }
  PyErr_Restore(type, value, tb);
}

std::string type_name(PyObject* o) {
  Ref n = Ref::steal(PyType_GetName(Py_TYPE(o)));
  std::string_view v;
  if (n && utf8(n.get(), v)) return std::string(v);
  // Cleared so that the caller can raise its own exception with the fallback name.
  PyErr_Clear();
  return "object";
}

bool utf8(PyObject* s, std::string_view& out) {
  Py_ssize_t len = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &len);
  if (!p) return false;
  // The view points into a buffer cached in the str object and is valid only while that object
  // lives.
  out = std::string_view(p, static_cast<std::size_t>(len));
  return true;
}

}  // namespace ror::py
