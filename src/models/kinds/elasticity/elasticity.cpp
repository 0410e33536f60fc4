#include "models/kinds/elasticity/elasticity.hpp"

#include <array>
#include <fmt/ranges.h>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/continuum/voigt.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/register.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Elasticity, Elasticity);

Result<Elasticity> Elasticity::create(const SubFiniteElementSpaceHandle& fespace, Kinematics kinematics,
                                      MaterialSymmetry symmetry) {
  Continuum c = ROR_TRY(Continuum::create(fespace, kinematics, "Elasticity"));
  return Elasticity(std::move(c), symmetry);
}

std::vector<std::string> Elasticity::material_components() const {
  std::vector<std::string> v;
  switch (symmetry_) {
    case MaterialSymmetry::Isotropic: return {"E", "nu"};
    case MaterialSymmetry::Orthotropic:
      v = {"E_1", "E_2", "E_3", "nu_12", "nu_13", "nu_23", "G_12", "G_13", "G_23"};
      break;
    case MaterialSymmetry::Anisotropic:
      for (int i = 1; i <= 6; ++i)
        for (int j = i; j <= 6; ++j) v.push_back(fmt::format("C_{}{}", i, j));
      break;
  }
  if (c_.space_dim == 2) {
    v.insert(v.end(), {"V1X", "V1Y"});
  } else {
    v.insert(v.end(), {"V1X", "V1Y", "V1Z", "V2X", "V2Y", "V2Z"});
  }
  return v;
}

std::vector<std::string> Elasticity::behavior_output_components() const {
  return stress_names(c_.space_dim, c_.kinematics);
}

std::vector<std::string> Elasticity::deformation_reads() const {
  if (c_.space_dim == 2) {
    if (c_.axisymmetric()) return {"eps_xx", "eps_yy", "eps_zz", "eps_xy"};
    return {"eps_xx", "eps_yy", "eps_xy"};
  }
  return {"eps_xx", "eps_yy", "eps_zz", "eps_yz", "eps_xz", "eps_xy"};
}

Status Elasticity::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                  const ElementLayout& layout, std::span<double> out) const {
  if (!material) return fail("{}: a stiffness assembled cell by cell needs material data", label());
  return c_.element_stiffness(cells[0], *material, layout, symmetry_, out);
}

Status Elasticity::element_mass(std::span<const CellGeom> cells, const SubElementField* material,
                                const ElementLayout& layout, std::span<double> out) const {
  if (!material) return fail("Continuum mass matrix: material component `rho` (density) is required");
  return c_.element_mass(cells[0], *material, layout, out);
}

Status Elasticity::element_geometric(std::span<const CellGeom> cells, const SubElementField*,
                                     const ElementLayout& layout, const SubElementField& stress,
                                     std::span<double> out) const {
  return c_.element_geometric(cells[0], stress, layout, out);
}

Status Elasticity::element_tangent(std::span<const CellGeom> cells, const SubElementField* material,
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

Status Elasticity::tangent_point(const CellGeom&, std::size_t, const ZoneLayout& layout, std::span<const double>,
                                 std::span<const double>, std::span<const double> material, std::span<double> d6x6,
                                 std::optional<double>) const {
  ROR_TRY(elastic_constitutive_into(material, layout.material, symmetry_, c_.kinematics, c_.space_dim, d6x6));
  return {};
}

Status Elasticity::integrate_point(const CellGeom&, std::size_t, const ZoneLayout& layout,
                                   std::span<const double> deformation, std::span<const double>,
                                   std::span<const double> material, std::span<double> out,
                                   std::optional<double>) const {
  std::array<double, 36> d{};
  const std::size_t n =
      ROR_TRY(elastic_constitutive_into(material, layout.material, symmetry_, c_.kinematics, c_.space_dim, d));
  const std::array<double, 6> eps = read_voigt_strain(deformation, layout.deformation, n, c_.space_dim, c_.kinematics);
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) s += d[i * 6 + j] * eps[j];
    out[i] = s;
  }
  return {};
}

std::vector<std::string> Elasticity::internal_force_reads() const {
  std::vector<std::string> names = voigt_matrix_reads("sigma", c_.space_dim);
  if (c_.axisymmetric()) names.emplace_back("sigma_zz");
  return names;
}

Status Elasticity::internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                          std::span<const std::uint32_t> state_indices, const SubElementField*,
                                          std::span<const std::uint32_t>, std::span<double> out) const {
  return continuum_internal_force_element(cells[0], state, state_indices, out);
}

std::string Elasticity::render(const DumpOptions& o) const {
  const std::string text = PhysicsKind::render(o);
  const std::string head = display();
  return fmt::format("SubModel<{}({}, {})>", label(), kinematics_debug(c_.kinematics),
                     material_symmetry_name(symmetry_)) +
         text.substr(head.size());
}

ElasticityRecord Elasticity::record() const {
  return {{space_record(), c_.space_dim, c_.kinematics}, symmetry_, 0};
}

Result<Elasticity> Elasticity::from_record(Record r) {
  const ContinuumRecord& rc = r.continuum;
  const Elasticity e = ROR_TRY(create(*rc.space.fespace, rc.kinematics, r.symmetry));
  ROR_TRY(check_space_dim("Elasticity", rc.space_dim, e.c_.space_dim));
  Continuum c{*rc.space.fespace, *rc.space.support, e.c_.space_dim, rc.kinematics};
  return Elasticity(std::move(c), r.symmetry);
}

}  // namespace ror
