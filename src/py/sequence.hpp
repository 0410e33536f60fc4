// Slicing of the aggregate classes (Mesh, FiniteElementSpace, NodeField,
// ElementField, Matrix): `agg[start:stop:step]` is a new aggregate of the
// selected parts, in slice order, as a new object of the same class.
#pragma once

#include <cstddef>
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

}  // namespace ror::py
