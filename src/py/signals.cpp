#include "py/signals.hpp"

#include "py/python.hpp"

namespace ror::py {

Status PySignals::check() const {
  if (PyErr_CheckSignals() == 0) return {};
  PyErr_Clear();
  return Error::interrupted();
}

}  // namespace ror::py
