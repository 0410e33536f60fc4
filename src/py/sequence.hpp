// Slicing of the aggregate classes (Mesh, FiniteElementSpace, NodeField,
// ElementField, Matrix): `agg[start:stop:step]` is a new aggregate of the
// selected parts, in slice order, as a new object of the same class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "py/convert.hpp"

namespace ror::py {

// The positions a slice object selects among `len` items.
inline PyResult<std::vector<std::size_t>> slice_positions(PyObject* slice, std::size_t len) {
  Py_ssize_t start, stop, step;
  if (PySlice_Unpack(slice, &start, &stop, &step) < 0) return Raised{};
  const Py_ssize_t count = PySlice_AdjustIndices(static_cast<Py_ssize_t>(len), &start, &stop, step);
  std::vector<std::size_t> positions;
  positions.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t k = 0, i = start; k < count; ++k, i += step) positions.push_back(static_cast<std::size_t>(i));
  return positions;
}

template <class Agg>
PyResult<Owned> slice_of(const Agg& agg, PyObject* slice) {
  auto positions = slice_positions(slice, agg.size());
  if (!positions.ok()) return Raised{};
  auto sub = agg.subset(positions.value());
  if (!sub.ok()) return sub.error();
  Ref out = Ref::steal(wrap<Agg>(std::move(sub).value()));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

// agg[key] for an aggregate class named `name`: a slice gives a new
// aggregate of the selected parts; an integer (negative counts from the
// end, once) a view of one part, or IndexError "{name} index {} out of
// range (len={})"; any other key, an integer beyond 64 bits included,
// TypeError "{name} indices must be integers or slices".
template <class Agg>
PyResult<Owned> subscript_of(const Agg& agg, PyObject* key, const char* name) {
  if (PySlice_Check(key)) return slice_of(agg, key);
  std::int64_t idx;
  if (!to_i64(key, idx)) {
    PyErr_Clear();
    return type_error(std::string(name) + " indices must be integers or slices");
  }
  const std::optional<std::size_t> pos = adjust_index(idx, agg.size());
  if (!pos || *pos >= agg.size())
    return index_error(std::string(name) + " index " + std::to_string(idx) + " out of range (len=" +
                       std::to_string(agg.size()) + ")");
  Ref out = Ref::steal(wrap(agg.subs[*pos]));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

}  // namespace ror::py
