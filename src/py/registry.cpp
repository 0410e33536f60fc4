#include "py/registry.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/numbering.hpp"

namespace ror::py {

namespace {

// Heads of the intrusive lists; constant-initialised, so records from any
// translation unit can link themselves in during static initialisation.
constinit FunctionRecord* g_functions = nullptr;
constinit ClassRecord* g_classes = nullptr;
constinit MethodRecord* g_methods = nullptr;

int add_class(PyObject* module, const ClassDef& def) {
  // Method tables and slot arrays must outlive the type: they are kept for
  // the life of the process.
  auto* methods = new std::vector<PyMethodDef>();
  auto* slots = new std::vector<PyType_Slot>();
  // Records are linked last-first: walk them in link order, so a class
  // lists its methods as its files declare them.
  std::vector<MethodRecord*> records;
  for (MethodRecord* r = g_methods; r; r = r->next)
    if (std::string_view(r->cls) == def.name) records.push_back(r);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    methods->insert(methods->end(), (*it)->methods.begin(), (*it)->methods.end());
    slots->insert(slots->end(), (*it)->slots.begin(), (*it)->slots.end());
  }
  bool has_new = false;
  if (def.slots)
    for (const PyType_Slot* s = def.slots; s->slot; ++s) slots->push_back(*s);
  for (const auto& s : *slots) has_new = has_new || s.slot == Py_tp_new;
  methods->push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  slots->push_back({Py_tp_methods, methods->data()});
  slots->push_back({Py_tp_doc, const_cast<char*>(def.doc)});
  slots->push_back({Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)});
  slots->push_back({0, nullptr});

  auto* qualified = new std::string(std::string("_rororide.") + def.name);
  auto* spec = new PyType_Spec{qualified->c_str(), def.basicsize, 0,
                               static_cast<unsigned>(Py_TPFLAGS_DEFAULT | (has_new ? 0u : Py_TPFLAGS_DISALLOW_INSTANTIATION)),
                               slots->data()};
  PyObject* type = PyType_FromSpec(spec);
  if (!type) return -1;
  *def.type_slot = reinterpret_cast<PyTypeObject*>(type);
  *def.name_slot = def.name;
  Py_INCREF(type);  // one reference for the static, one for the module
  if (PyModule_AddObject(module, def.name, type) < 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

}  // namespace

FunctionRecord::FunctionRecord(int n, PyMethodDef d) : number(n), def(d), next(g_functions) { g_functions = this; }
ClassRecord::ClassRecord(ClassDef d) : def(d), next(g_classes) { g_classes = this; }
MethodRecord::MethodRecord(const char* c, std::vector<PyMethodDef> m, std::vector<PyType_Slot> s)
    : cls(c), methods(std::move(m)), slots(std::move(s)), next(g_methods) {
  g_methods = this;
}

std::vector<int> registered_function_numbers() {
  std::vector<int> out;
  for (FunctionRecord* r = g_functions; r; r = r->next) out.push_back(r->number);
  std::sort(out.begin(), out.end());
  return out;
}

int register_all(PyObject* module) {
  // A repeated or out-of-range number would replace or misplace an entry
  // without a trace: refuse to start instead.
  std::vector<NumberedName> numbered;
  for (FunctionRecord* r = g_functions; r; r = r->next) numbered.push_back({r->number, r->def.ml_name});
  std::string fault = numbering_fault(numbered, kFunctionCount, "function");
  if (fault.empty()) {
    numbered.clear();
    for (ClassRecord* r = g_classes; r; r = r->next) numbered.push_back({r->def.order, r->def.name});
    fault = numbering_fault(numbered, kClassCount, "class");
  }
  if (!fault.empty()) {
    PyErr_Format(PyExc_ImportError, "_rororide: %s", fault.c_str());
    return -1;
  }
  std::vector<FunctionRecord*> fns;
  for (FunctionRecord* r = g_functions; r; r = r->next) fns.push_back(r);
  std::sort(fns.begin(), fns.end(), [](auto* a, auto* b) { return a->number < b->number; });
  for (FunctionRecord* r : fns) {
    PyObject* name = PyUnicode_FromString("_rororide");
    if (!name) return -1;
    PyObject* fn = PyCFunction_NewEx(&r->def, nullptr, name);
    Py_DECREF(name);
    if (!fn) return -1;
    if (PyModule_AddObject(module, r->def.ml_name, fn) < 0) {
      Py_DECREF(fn);
      return -1;
    }
  }
  std::vector<ClassRecord*> classes;
  for (ClassRecord* r = g_classes; r; r = r->next) classes.push_back(r);
  std::sort(classes.begin(), classes.end(), [](auto* a, auto* b) { return a->def.order < b->def.order; });
  for (ClassRecord* r : classes)
    if (add_class(module, r->def) < 0) return -1;
  return 0;
}

}  // namespace ror::py
