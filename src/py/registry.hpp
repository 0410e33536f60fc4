// Registration records, filled by static initialisers of the binding files
// before the module initialises, and read once by its execution step:
// module functions (by their fixed number in the function table), classes
// (by their fixed position) and method/slot records contributed to a class
// by any number of files.
#pragma once

#include <vector>

#include "py/cls.hpp"
#include "py/python.hpp"

namespace ror::py {

// Sizes of the fixed tables: function numbers run from 1 to
// kFunctionCount, class positions from 1 to kClassCount.
inline constexpr int kFunctionCount = 134;
inline constexpr int kClassCount = 19;

struct FunctionRecord {
  int number;  // 1-based position in the module's function table
  PyMethodDef def;
  FunctionRecord* next;
  FunctionRecord(int n, PyMethodDef d);
};

struct ClassRecord {
  ClassDef def;
  ClassRecord* next;
  explicit ClassRecord(ClassDef d);
};

struct MethodRecord {
  const char* cls;                 // class name the methods belong to
  std::vector<PyMethodDef> methods;
  std::vector<PyType_Slot> slots;
  MethodRecord* next;
  MethodRecord(const char* cls, std::vector<PyMethodDef> methods, std::vector<PyType_Slot> slots = {});
};

// Checks the numbering (ImportError on a repeated or out-of-range number),
// then adds the registered functions in table order and the registered
// classes in class order, each class with every method and slot submitted
// for it. Returns -1 at the first failure, with its exception set.
int register_all(PyObject* module);

// For tests of the frame: the numbers of the registered functions.
std::vector<int> registered_function_numbers();

}  // namespace ror::py
