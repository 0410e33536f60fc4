/*
 * Defines the table from a type's number to its single constant kind, and the kind queries that
 * search or return new lists. The evaluating ones size a vector and delegate to the filling forms.
 */
#include "atoms/element_kind.hpp"

#include "atoms/element_kind/family.hpp"

namespace ror {

namespace detail {

// Indexed by the type's number.
constinit const ElementKind* const kind_table[kElementTypeCount] = {
    &kind_poi1, &kind_seg2, &kind_tri3,  &kind_qua4,    &kind_tet4,  &kind_penta6, &kind_pyra5, &kind_hex8,
    &kind_seg3, &kind_tri6, &kind_qua8,  &kind_tet10,   &kind_penta15, &kind_hex20, &kind_qua9, &kind_hex27,
};

}  // namespace detail

std::optional<std::span<const std::span<const std::size_t>>> ElementKind::split_into(ElementType target) const {
  for (const CellSplit& s : d_.splits)
    if (s.target == target) return s.cells;
  return std::nullopt;
}

std::vector<double> ElementKind::shape(std::span<const double> xi) const {
  std::vector<double> out(nodes_per_cell(), 0.0);
  shape_into(xi, out);
  return out;
}

// HEX8 gives 8 × 3 = 24 values; POI1, of dimension 0, gives an empty list.
std::vector<double> ElementKind::dshape(std::span<const double> xi) const {
  std::vector<double> out(nodes_per_cell() * topological_dim(), 0.0);
  dshape_into(xi, out);
  return out;
}

// For HEX8 this is the point (0, 0, 0) with weight 8, which integrates constants exactly.
QuadraturePoints ElementKind::reduced() const {
  return {std::vector<double>(d_.ref_centroid.begin(), d_.ref_centroid.end()), {d_.ref_measure}};
}

}  // namespace ror
