/*
 * Builds one zone of derivatives per sub-space: both checks run first, then nodal_pointwise calls
 * the lambda at the Gauss points with the cell's nodal values, and the filled zone is adopted into
 * the result. The first failure ends the whole call, so no partial field is returned.
 */
#include "ops/element_field/gradient.hpp"

#include <array>
#include <string>

#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/nodal_basis.hpp"
#include "models/kernel/pointwise.hpp"

namespace ror::ops::element_field {
Result<ElementField> gradient(const NodeField& field, const FiniteElementSpace& space) {
  const NodeFieldView view(field);
  const ComponentNames reads = view.components();
  const std::size_t m = reads.size();
  ElementField out;
  for (const auto& sub : space.subs) {
    ROR_TRY(require_nodal_basis(sub, "gradient", "take the gradient"));
    ROR_TRY(require_same_coords(view, sub, "gradient"));
    const std::size_t d = sub.read()->space_dim();
    ComponentNames names;
    names.reserve(m * d);
    for (const std::string& c : reads)
      for (std::size_t a = 0; a < d; ++a) names.push_back(fmt::format("grad_{}_{}", c, kAxisLetters[a]));
    SubElementField zone = ROR_TRY(nodal_pointwise(
        sub, view, reads, std::move(names),
        [&](const CellGeom& geom, std::size_t g, std::span<const double> u, std::span<double> row) -> Status {
          std::array<double, kMaxCellDofs> dn;
          ROR_TRY(geom.dn_dx(g, dn));
          const std::size_t n = geom.nodes_per_cell();
          for (std::size_t j = 0; j < m; ++j)
            for (std::size_t a = 0; a < d; ++a) {
              // Nodal values are stored node by node (m per node), as are the derivatives (d per
              // node). The result must follow the order of `names`: with m = 2 and d = 3,
              // component 1 along axis 2 goes to row[5].
              double s = 0.0;
              for (std::size_t i = 0; i < n; ++i) s += u[i * m + j] * dn[i * d + a];
              row[j * d + a] = s;
            }
          return {};
        }));
    ROR_TRY(out.add_sub(Handle<SubElementField>::adopt(std::move(zone))));
  }
  return out;
}

}  // namespace ror::ops::element_field
