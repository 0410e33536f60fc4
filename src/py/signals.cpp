/*
 * Turns a raising signal handler into an Interrupted status, and carries the saved thread state
 * from begin_wait to end_wait.
 */
#include "py/signals.hpp"

#include "py/python.hpp"

namespace ror::py {

Status PySignals::check() const {
  if (PyErr_CheckSignals() == 0) return {};
  PyErr_Clear();
  return Error::interrupted();
}

void* PySignals::begin_wait() const { return PyEval_SaveThread(); }

void PySignals::end_wait(void* state) const { PyEval_RestoreThread(static_cast<PyThreadState*>(state)); }

}  // namespace ror::py
