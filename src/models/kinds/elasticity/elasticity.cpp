/*
 * Builds the elastic matrix of the material at one Gauss point and either hands it over as the
 * tangent or multiplies it by the strain to give the stresses. Both paths call
 * elastic_constitutive_into with the same material, symmetry and kinematics, so stress and
 * stiffness agree. Neither path reads the previous state or the time step.
 */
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
  // Isotropy has no preferred direction and returns before the axis components are added. In 3D
  // the orthotropic list has 9 + 6 = 15 names, the anisotropic one 21 + 6 = 27.
  switch (symmetry_) {
    case MaterialSymmetry::Isotropic: return {"E", "nu"};
    case MaterialSymmetry::Orthotropic:
      v = {"E_1", "E_2", "E_3", "nu_12", "nu_13", "nu_23", "G_12", "G_13", "G_23"};
      break;
    case MaterialSymmetry::Anisotropic:
      // The upper triangle row by row, enough for a symmetric matrix: C_11 to C_16, then C_22 to
      // C_26, down to C_66.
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

Status Elasticity::tangent_point(const CellGeom&, std::size_t, const ZoneLayout& layout, std::span<const double>,
                                 std::span<const double>, std::span<const double> material, std::span<double> d6x6,
                                 std::optional<double>) const {
  // The strain goes unused because the law is linear: its tangent is the same at any strain.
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
  // The strain is read with the matrix's own n, so the two sizes match. Rows of d stay six apart:
  // with n = 3 the product uses entries 0–2, 6–8 and 12–14.
  const std::array<double, 6> eps = read_voigt_strain(deformation, layout.deformation, n, c_.space_dim, c_.kinematics);
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) s += d[i * 6 + j] * eps[j];
    out[i] = s;
  }
  return {};
}

std::string Elasticity::render_config() const {
  return fmt::format("{}, {}", kinematics_debug(c_.kinematics), material_symmetry_name(symmetry_));
}

ElasticityRecord Elasticity::record() const {
  return {continuum_record(), symmetry_, 0};
}

Result<Elasticity> Elasticity::from_record(Record r) {
  Continuum c = ROR_TRY(continuum_from_record(r.continuum, "Elasticity"));
  return Elasticity(std::move(c), r.symmetry);
}

}  // namespace ror
