// Module start-up: the one execution step of the multi-phase
// initialisation. It sets __version__ and __features__, then adds the
// registered functions in table order and the classes in class order,
// stopping at the first failure.
#include "py/python.hpp"
#include "py/registry.hpp"

namespace {

constexpr const char* kModuleDoc =
    "Private Python extension module of the finite-element library, built with the build option "
    "`extension-module` and named `_rororide`.\n\n"
    "The public `rororide` package re-exports it with `from ._rororide import *` and adds a pure-Python "
    "high-level layer. In scripts, import the names you use one by one (`from _rororide import Coords, "
    "solve`) or the module itself: a star import replaces Python's `abs` with the field function and "
    "takes the names `copy`, `load`, `line`, `select` and `merge`.";

// Every build option of the module in its fixed order, and whether this
// build has it; `__features__` lists those compiled in, in this order. An
// option that is not built yet stays listed here with `false` and is
// switched on where its code lands.
struct Feature {
  const char* name;
  bool compiled;
};
constexpr Feature kFeatures[] = {
    {"python-api", true},        // the Python classes and functions
    {"extension-module", true},  // an importable extension module
    {"viz", true},               // plotting to PNG, SVG and SVGZ files
    {"viz-interactive", true},   // the interactive viewer window
    {"abi3", true},              // only the stable C API
    {"spill", true},             // the spilling allocator and spill_stats
};
constexpr Py_ssize_t kCompiledFeatures = [] {
  Py_ssize_t n = 0;
  for (const Feature& f : kFeatures) n += f.compiled ? 1 : 0;
  return n;
}();

// The class types live in process-wide statics (the binding layer reaches
// them without a module object), so a second module object would replace
// them under the objects of the first: it is refused.
bool g_executed = false;

int exec_module(PyObject* module) {
  try {
    if (g_executed) {
      PyErr_SetString(PyExc_ImportError,
                      "_rororide can be executed only once per process; use the module already in sys.modules");
      return -1;
    }
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "'_rororide' initialisation expects a module object");
      return -1;
    }
    if (PyModule_AddStringConstant(module, "__version__", "0.10.0") < 0) return -1;
    PyObject* features = PyTuple_New(kCompiledFeatures);
    if (!features) return -1;
    Py_ssize_t i = 0;
    for (const Feature& f : kFeatures) {
      if (!f.compiled) continue;
      PyObject* s = PyUnicode_FromString(f.name);
      if (!s) {
        Py_DECREF(features);
        return -1;
      }
      PyTuple_SetItem(features, i++, s);
    }
    if (PyModule_AddObject(module, "__features__", features) < 0) {
      Py_DECREF(features);
      return -1;
    }
    if (ror::py::register_all(module) < 0) return -1;
    g_executed = true;
    return 0;
  } catch (...) {
    // A fault never unwinds into the interpreter.
    PyErr_SetString(PyExc_RuntimeError, "module initialisation failed (internal error)");
    return -1;
  }
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "_rororide", kModuleDoc, 0, nullptr, g_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__rororide(void) { return PyModuleDef_Init(&g_module); }
