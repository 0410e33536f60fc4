#include "models/continuum/continuum_kind.hpp"

#include <cmath>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"

namespace ror {

Status ContinuumKind::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                     const ElementLayout& layout, std::span<double> out) const {
  if (!material) return fail("{}: a stiffness assembled cell by cell needs material data", label());
  return c_.element_stiffness(cells[0], *material, layout, stiffness_symmetry(), out);
}

std::vector<std::string> ContinuumKind::material_reads(MatrixKind kind) const {
  if (kind == MatrixKind::Mass) return {"rho"};
  return material_components();
}

Status ContinuumKind::element_mass(std::span<const CellGeom> cells, const SubElementField* material,
                                   const ElementLayout& layout, std::span<double> out) const {
  if (!material) return fail("Continuum mass matrix: material component `rho` (density) is required");
  // A negative density would make the mass matrix negative definite.
  if (layout.optional.size() >= 2 && layout.optional[1] != kAbsentComponent) {
    const std::size_t c = cells[0].cell();
    for (std::size_t g = 0; g < cells[0].n_g(); ++g) {
      const double rho = material->row(c, g)[layout.optional[1]];
      if (!(rho >= 0.0) || !std::isfinite(rho))
        return fail("{}: rho = {} at cell {}, Gauss point {} — the density must be a non-negative finite number",
                    label(), num(rho), c, g);
    }
  }
  return c_.element_mass(cells[0], *material, layout, out);
}

Status ContinuumKind::element_geometric(std::span<const CellGeom> cells, const SubElementField*,
                                        const ElementLayout& layout, const SubElementField& stress,
                                        std::span<double> out) const {
  return c_.element_geometric(cells[0], stress, layout, out);
}

std::vector<std::string> ContinuumKind::deformation_reads() const {
  if (c_.space_dim == 2) {
    if (c_.axisymmetric()) return {"eps_xx", "eps_yy", "eps_zz", "eps_xy"};
    return {"eps_xx", "eps_yy", "eps_xy"};
  }
  return {"eps_xx", "eps_yy", "eps_zz", "eps_yz", "eps_xz", "eps_xy"};
}

Status ContinuumKind::element_tangent(std::span<const CellGeom> cells, const SubElementField* material,
                                      const ElementLayout&, const KernelInputView::Behavior& inputs,
                                      std::span<double> out) const {
  if (!material || !inputs.layout) return fail("{}: the {} matrix was given the wrong inputs", label(), "Tangent");
  const ZoneLayout& zl = *inputs.layout;
  const std::size_t c = cells[0].cell();
  return c_.element_tangent_of(cells[0], [&](const CellGeom& cell, std::size_t g, std::span<double> d) -> Status {
    const std::span<const double> none;
    const auto def = inputs.deformation ? inputs.deformation->row(c, g) : none;
    const auto prev = inputs.previous ? inputs.previous->row(c, g) : none;
    return tangent_point(cell, g, zl, def, prev, material->row(c, g), d, inputs.dt);
  }, out);
}

std::vector<std::string> ContinuumKind::internal_force_reads() const {
  std::vector<std::string> names = voigt_matrix_reads("sigma", c_.space_dim);
  if (c_.axisymmetric()) names.emplace_back("sigma_zz");
  return names;
}

Status ContinuumKind::internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                             std::span<const std::uint32_t> state_indices, const SubElementField*,
                                             std::span<const std::uint32_t>, std::span<double> out) const {
  return continuum_internal_force_element(cells[0], state, state_indices, out);
}

std::string ContinuumKind::render(const DumpOptions& o) const {
  const std::string text = PhysicsKind::render(o);
  const std::string head = display();
  return fmt::format("SubModel<{}({})>", label(), render_config()) + text.substr(head.size());
}

Result<Continuum> ContinuumKind::continuum_from_record(const ContinuumRecord& r, std::string_view label) {
  const Continuum checked = ROR_TRY(Continuum::create(*r.space.fespace, r.kinematics, label));
  ROR_TRY(check_space_dim(label, r.space_dim, checked.space_dim));
  return Continuum{*r.space.fespace, *r.space.support, checked.space_dim, r.kinematics};
}

}  // namespace ror
