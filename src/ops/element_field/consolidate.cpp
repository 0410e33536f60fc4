/*
 * Hands the fusing of zones to field_ops::fuse_shared_supports and supplies only the message for a
 * disagreement, splitting its row number into cell and Gauss point: with 4 points per cell, row 9
 * is cell 2, gauss 1.
 */
#include "ops/element_field/consolidate.hpp"

#include "containers/field/aggregate_ops.hpp"
#include "format.hpp"

namespace ror {

Result<ElementField> consolidate(const ElementField& field) {
  return field_ops::fuse_shared_supports(
      field, [](const SubElementField& first, const field_kernels::Disagreement& bad, const ComponentNames& names) {
        const std::size_t g = first.n_gauss();
        return fail("incoherent ElementField on shared support: cell {}, gauss {}, component {}: {} ≠ {}", bad.row / g,
                    bad.row % g, names[bad.union_pos], num(bad.stored), num(bad.value));
      });
}

}  // namespace ror
