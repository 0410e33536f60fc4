/*
 * Adapts the one-cell routines of Continuum to the interface of a physics kind. The element calls
 * work on cells[0], so the span must hold at least one cell, and they forward to c_ or to the
 * shared internal-force routine, which add into `out`. The point law enters through a lambda that
 * Continuum calls at each Gauss point. The stress names listed here follow the order in which the
 * integration looks up its positions, so the two must change together.
 */
#include "models/continuum/continuum_kind.hpp"

#include <cmath>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"

namespace ror {

Status ContinuumKind::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                     const ElementLayout& layout, std::span<double> out) const {
  if (!material) return fail("{}: a stiffness assembled cell by cell needs material data", label());
  return c_.element_stiffness(cells[0], *material, layout, stiffness_symmetry(), out);
}

// Required components come first, then the optional ones in their own order. With the default
// optional list (alpha, rho) nothing is appended; a kind that adds a name there gets it read here.
std::vector<std::string> ContinuumKind::material_reads(MatrixKind kind) const {
  if (kind == MatrixKind::Mass) return {"rho"};
  std::vector<std::string> names = material_components();
  for (std::string& n : optional_material_components())
    if (n != "rho" && n != "alpha") names.push_back(std::move(n));
  return names;
}

// Names are compared whole, so a directional ratio such as nu_12 does not get the isotropic range
// of nu and falls through to the default bound.
MaterialBound ContinuumKind::material_bound(std::string_view component) const {
  static constexpr std::string_view kModuli[] = {"E", "E_1", "E_2", "E_3"};
  static constexpr std::string_view kShear[] = {"G_12", "G_13", "G_23"};
  for (const std::string_view n : kModuli)
    if (component == n) return bounds::kYoungModulus;
  for (const std::string_view n : kShear)
    if (component == n) return bounds::kShearModulus;
  // Both ends are excluded because constitutive_into divides by (1 + nu)(1 − 2 nu), which is 0 at
  // -1 and at 0.5.
  if (component == "nu")
    return MaterialBound::between(-1.0, true, 0.5, true, "the Poisson ratio must lie strictly between -1 and 0.5");
  if (component == "rho") return bounds::kDensity;
  return {};
}

Status ContinuumKind::element_mass(std::span<const CellGeom> cells, const SubElementField* material,
                                   const ElementLayout& layout, std::span<double> out) const {
  if (!material) return fail("the mass matrix needs the density: material component `rho` is required");
  // The density was checked (≥ 0, finite) before the cells ran.
  return c_.element_mass(cells[0], *material, layout, out);
}

Status ContinuumKind::element_geometric(std::span<const CellGeom> cells, const SubElementField*,
                                        const ElementLayout& layout, const SubElementField& stress,
                                        std::span<double> out) const {
  return c_.element_geometric(cells[0], stress, layout, out);
}

// Same order as the rows of B in b_matrix_into: the hoop strain zz sits third on an axisymmetric
// geometry, before the shear.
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
  // D arrives zeroed from element_tangent_of, so the law need only write its non-zero entries.
  // Deformation and previous state are optional inputs and reach the law as empty spans when
  // absent.
  return c_.element_tangent_of(cells[0], [&](const CellGeom& cell, std::size_t g, std::span<double> d) -> Status {
    const std::span<const double> none;
    const auto def = inputs.deformation ? inputs.deformation->row(c, g) : none;
    const auto prev = inputs.previous ? inputs.previous->row(c, g) : none;
    return tangent_point(cell, g, zl, def, prev, material->row(c, g), d, inputs.dt);
  }, out);
}

// Upper-triangle order, not that of stress_names: an axisymmetric kind lists xx, xy, yy, zz.
// sigma_zz must stay last, since the force routine takes the hoop stress from positions.back().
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
  // Swaps the head of the shared text for this kind's own by cutting display().size() characters,
  // which relies on the base text starting with display().
  return fmt::format("SubModel<{}({})>", label(), render_config()) + text.substr(head.size());
}

Result<Continuum> ContinuumKind::continuum_from_record(const ContinuumRecord& r, std::string_view label) {
  // create() repeats the geometry checks and builds a support of its own; that one is dropped and
  // the recorded support is returned instead.
  const Continuum checked = ROR_TRY(Continuum::create(*r.space.fespace, r.kinematics, label));
  ROR_TRY(check_space_dim(label, r.space_dim, checked.space_dim));
  return Continuum{*r.space.fespace, *r.space.support, checked.space_dim, r.kinematics};
}

}  // namespace ror
