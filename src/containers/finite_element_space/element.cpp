/*
 * Makes bounds-checked views of one cell of a sub-space and answers their questions through the
 * handle each view holds.
 */
#include "containers/finite_element_space/element.hpp"

#include "core/debug.hpp"
#include "core/format.hpp"

namespace ror {

Result<Element> Element::create(SubFiniteElementSpaceHandle fespace, std::size_t idx) {
  const std::size_t count = fespace.read()->cell_count();
  if (idx >= count) return fail("element index {} out of range (cell_count={})", idx, count);
  return Element(std::move(fespace), idx);
}

Result<Cell> Element::cell() const {
  SubMeshHandle submesh = fespace_.read()->submesh();
  // The guard taken above was a temporary, so the sub-space's lock is already released when
  // Cell::create starts its own checks.
  return Cell::create(std::move(submesh), idx_);
}

std::string Element::display() const { return fmt::format("Element #{} @ {}", idx_, fespace_.display()); }

std::string Element::debug(bool pretty) const {
  dbg::Struct s("Element", pretty);
  s.field("fespace", fespace_.display());
  s.field("idx", std::to_string(idx_));
  return s.finish();
}

}  // namespace ror
