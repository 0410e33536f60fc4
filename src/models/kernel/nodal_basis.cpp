/*
 * Guards to run before node values are combined with a sub-space's shape functions: one refuses
 * bases that need more than a value per node, the other refuses fields whose supports use another
 * node registry.
 */
#include "models/kernel/nodal_basis.hpp"

#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"

namespace ror {

Status require_nodal_basis(const SubFiniteElementSpaceHandle& s, std::string_view op, std::string_view remedy) {
  ROR_TRY(require_field_basis(s, "shape values"));
  if (s.read()->interpolation() == Interpolation::HERMITE3)
    return fail(
        "{}: a HERMITE3 subspace carries a value and a slope per node (a beam basis), which a node field does not "
        "hold — {} on a LAGRANGE1 or LAGRANGE2 subspace of the same submesh",
        op, remedy);
  return {};
}

Status require_same_coords(const NodeFieldView& view, const SubFiniteElementSpaceHandle& s, std::string_view op) {
  if (view.size() == 0) return {};
  // The handle is copied out and the read locks end with this statement, so they are not held
  // while the supports are compared.
  const CoordsHandle coords = s.read()->submesh().read()->coords();
  for (std::size_t i = 0; i < view.size(); ++i)
    if (!same(view.support(i).coords(), coords))
      return fail("{}: field is not attached to the same Coords as fespace", op);
  return {};
}

}  // namespace ror
