// What the two evolution classes share: the out-of-range option, the
// (abscissa, value) pairs of their constructors and the wrapping of
// interpolated values into new Python objects.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "containers/evolution.hpp"
#include "py/convert.hpp"

namespace ror::py {

struct OutOfRangeOption {
  using Value = OutOfRange;
  static const OptionTable& table() { return kOutOfRangeOption; }
};
using PolicyArg = Named<OutOfRangeOption>;

inline std::optional<OutOfRange> policy_of(const std::optional<PolicyArg>& p) {
  if (!p) return std::nullopt;
  return p->value;
}

// One (abscissa, value) pair: a tuple of exactly two items, the first
// converted to a float, the second held as is for the caller to classify.
struct StepArg {
  double x;
  Ref value;
};

template <>
struct Conv<StepArg> {
  static bool from(PyObject* o, std::optional<StepArg>& out) {
    PyObject* items[2];
    if (!exact_tuple(o, 2, items)) return false;
    std::optional<double> x;
    if (!Conv<double>::from(items[0], x)) return false;
    out = StepArg{*x, Ref::borrow(items[1])};
    return true;
  }
};

// The samples or steps of a curve: a two-column buffer of numbers (a numpy
// (n, 2) array of floats or integers) read straight into number pairs,
// with no Python object per sample; otherwise any sequence of (abscissa,
// value) tuples, held as given. A string is not a sequence of pairs; an
// array of numbers of another shape is refused naming it.
struct StepList {
  bool is_numbers = false;
  std::vector<std::pair<double, double>> numbers;
  std::vector<StepArg> steps;
  std::size_t size() const { return is_numbers ? numbers.size() : steps.size(); }
};

template <>
struct Conv<StepList> {
  static bool from(PyObject* o, std::optional<StepList>& out);
};

// The interpreter's float conversion of o, or nullopt (no exception set).
inline std::optional<double> try_float(PyObject* o) {
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

// A sample value as a new Python object: a float, or a new zone object
// around a new handle.
PyObject* sample_to_py(SubValue v);

}  // namespace ror::py
