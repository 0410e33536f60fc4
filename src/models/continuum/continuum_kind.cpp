#include "models/continuum/continuum_kind.hpp"

#include "archive/portable.hpp"
#include "containers/element_field.hpp"
#include "format.hpp"
#include "models/kernel/cell_geom.hpp"

namespace ror {

Status ContinuumKind::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                     const ElementLayout& layout, std::span<double> out) const {
  if (!material) return fail("{}: a stiffness assembled cell by cell needs material data", label());
  return c_.element_stiffness(cells[0], *material, layout, stiffness_symmetry(), out);
}

Status ContinuumKind::element_mass(std::span<const CellGeom> cells, const SubElementField* material,
                                   const ElementLayout& layout, std::span<double> out) const {
  if (!material) return fail("Continuum mass matrix: material component `rho` (density) is required");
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

Status ContinuumKind::write_continuum(archive::Writer& w) const {
  ROR_TRY(write_space_fields(w));
  w.u64(c_.space_dim);
  w.variant(static_cast<std::uint32_t>(c_.kinematics));
  return {};
}

Result<Continuum> ContinuumKind::read_continuum(archive::Reader& r, std::string_view label) {
  auto [fespace, support] = ROR_TRY(read_space_fields(r));
  const std::uint64_t dim = ROR_TRY(r.u64());
  const auto kinematics = static_cast<Kinematics>(ROR_TRY(r.variant(kKinematicsCount)));
  // The checks of construction hold for a read record too.
  Result<Continuum> checked = Continuum::create(fespace, kinematics, label);
  if (!checked.ok()) return archive::custom_fault(checked.error());
  if (dim != checked->space_dim)
    return archive::custom_fault(Error::message(fmt::format(
        "{}: space_dim {} does not match its FE subspace's dimension {} — the file is damaged", label, dim,
        checked->space_dim)));
  return Continuum{std::move(fespace), std::move(support), checked->space_dim, kinematics};
}

}  // namespace ror
