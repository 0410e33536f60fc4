// Elements: light views of one cell of one finite-element sub-space (the
// sub-space's handle and the cell index). A view copies nothing; every
// question is answered by the sub-space and its sub-mesh when asked. The
// sub-mesh is sealed, so the index stays valid for the life of the view.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "containers/finite_element_space/sub_space.hpp"
#include "containers/mesh/cell.hpp"
#include "core/error.hpp"

namespace ror {

class Element {
 public:
  // Reads the cell count under the sub-space's read lock; fails with
  // "element index {} out of range (cell_count={})".
  static Result<Element> create(SubFiniteElementSpaceHandle fespace, std::size_t idx);

  const SubFiniteElementSpaceHandle& fespace() const { return fespace_; }
  std::size_t index() const { return idx_; }

  // The cell of the sub-space's sub-mesh at this index.
  Result<Cell> cell() const;

  // "Element #{} @ <SubFiniteElementSpace #..>"; takes no lock.
  std::string display() const;
  // Element { fespace: <SubFiniteElementSpace #..>, idx: 3 }
  std::string debug(bool pretty) const;

 private:
  friend class ElementIter;
  Element(SubFiniteElementSpaceHandle fespace, std::size_t idx) : fespace_(std::move(fespace)), idx_(idx) {}
  SubFiniteElementSpaceHandle fespace_;
  std::size_t idx_;
};

// The elements of one sub-space, indices 0 to the cell count read when the
// iterator was made, in increasing order (not checked again: the sub-mesh
// is sealed, so no cell can disappear).
class ElementIter {
 public:
  ElementIter(SubFiniteElementSpaceHandle fespace, std::size_t count)
      : fespace_(std::move(fespace)), next_(0), end_(count) {}

  std::size_t remaining() const { return end_ - next_; }
  std::optional<Element> next() {
    if (next_ >= end_) return std::nullopt;
    return Element(fespace_, next_++);
  }

 private:
  SubFiniteElementSpaceHandle fespace_;
  std::size_t next_;
  std::size_t end_;
};

}  // namespace ror
