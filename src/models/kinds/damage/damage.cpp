/*
 * Turns the strain and history at one Gauss point into stresses and new state, or into a matrix.
 * integrate_point and tangent_point both go through update_at, which gathers its inputs by the
 * zone layout's indices and calls the law. The object keeps no state between calls: history comes
 * in through `previous` and leaves through `out`.
 */
#include "models/kinds/damage/damage.hpp"

#include <array>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/continuum/voigt.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/register.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Damage, Damage);

namespace {

// A law error with the Gauss point it happened at.
Error damage_at_point(const Error& e, const CellGeom& cell, std::size_t g) {
  return Error::message(fmt::format("{} (cell {}, Gauss point {})", e.payload(), cell.cell(), g));
}

}  // namespace

// The constructor keeps the address of what damage_law returns, so that law has to outlive the
// sub-model.
Result<Damage> Damage::create(const SubFiniteElementSpaceHandle& fespace, Kinematics kinematics, DamageLaw law) {
  Continuum c = ROR_TRY(Continuum::create(fespace, kinematics, "Damage"));
  return Damage(std::move(c), damage_law(law));
}

std::vector<std::string> Damage::material_components() const {
  const auto names = law_->material_components(c_.space_dim);
  return {names.begin(), names.end()};
}

// integrate_point writes its values in this order, so a change here needs the same change there.
// In 3D, six stresses put the damage at index 6 and the first internal at 7.
std::vector<std::string> Damage::behavior_output_components() const {
  std::vector<std::string> v = stress_names(c_.space_dim, c_.kinematics);
  v.emplace_back("damage");
  for (std::string_view s : law_->internal_names) v.emplace_back(s);
  return v;
}

// The names read back are the leading entries of internal_names, so a law has to list its history
// first; the minimum keeps the range inside the list.
std::vector<std::string> Damage::state_reads() const {
  const std::size_t n = std::min(law_->history_count, law_->internal_names.size());
  return {law_->internal_names.begin(), law_->internal_names.begin() + static_cast<std::ptrdiff_t>(n)};
}

Result<DamageUpdate> Damage::update_at(const ZoneLayout& layout, std::span<const double> deformation,
                                       std::span<const double> previous, std::span<const double> material) const {
  const DamageMaterial m{material, layout.material};
  const double e = m.get(0), nu = m.get(1);
  // Written as a negation so that a NaN also enters the branch; the label is formatted only there.
  if (!(e > 0.0 && std::isfinite(e) && nu > -1.0 && nu < 0.5))
    ROR_TRY(check_isotropic_moduli(e, nu, fmt::format("damage ({})", damage_law_name(law_->law))));
  const auto& def = layout.deformation;
  // Slots 0 to 2 hold normal strains and slot 5 the in-plane shear; 3 and 4 stay zero in 2D. Under
  // plane stress with nu = 0.2 and in-plane strains 0.001 and 0, slot 2 becomes −0.25 · 0.001 =
  // −0.00025.
  std::array<double, 6> strain{};
  if (c_.space_dim == 2) {
    strain[0] = deformation[def[0]];
    strain[1] = deformation[def[1]];
    if (c_.axisymmetric()) {
      strain[2] = deformation[def[2]];
      strain[5] = deformation[def[3]];
    } else {
      strain[5] = deformation[def[2]];
    }
    // The thickness strain of the undamaged material.
    if (c_.kinematics == Kinematics::PlaneStress) strain[2] = -nu / (1.0 - nu) * (strain[0] + strain[1]);
  } else {
    for (std::size_t i = 0; i < 6; ++i) strain[i] = deformation[def[i]];
  }
  std::array<double, kMaxDamageInternals> prev{};
  const std::size_t n = std::min(layout.previous.size(), kMaxDamageInternals);
  for (std::size_t i = 0; i < n; ++i) prev[i] = previous[layout.previous[i]];
  return damage_update(*law_, strain, std::span<const double>(prev.data(), n), m, c_.space_dim);
}

Status Damage::integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                               std::span<const double> deformation, std::span<const double> previous,
                               std::span<const double> material, std::span<double> out, std::optional<double>) const {
  const Result<DamageUpdate> u = update_at(layout, deformation, previous, material);
  if (!u.ok()) return damage_at_point(u.error(), cell, g);
  std::size_t k = 0;
  if (c_.space_dim == 2) {
    out[k++] = u->stress[0];
    out[k++] = u->stress[1];
    if (c_.axisymmetric()) out[k++] = u->stress[2];
    out[k++] = u->stress[5];
  } else {
    for (double s : u->stress) out[k++] = s;
  }
  out[k++] = u->damage;
  // The update's own count decides how many values go out, and it has to agree with internal_names
  // for the slots to match their names.
  for (std::uint32_t i = 0; i < u->count; ++i) out[k++] = u->internals[i];
  return {};
}

Status Damage::tangent_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                             std::span<const double> deformation, std::span<const double> previous,
                             std::span<const double> material, std::span<double> d6x6, std::optional<double>) const {
  const Result<DamageUpdate> u = update_at(layout, deformation, previous, material);
  if (!u.ok()) return damage_at_point(u.error(), cell, g);
  // The secant stiffness of the damage the step reaches.
  const std::size_t n = constitutive_into(c_.kinematics, c_.space_dim, d6x6, material[layout.material[0]],
                                          material[layout.material[1]]);
  // Rows are six apart whatever n is, and only the leading n by n part is scaled. With damage 0.25
  // an entry of 40 becomes 30.
  const double keep = 1.0 - u->damage;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) d6x6[i * 6 + j] *= keep;
  return {};
}

std::string Damage::render_config() const {
  return fmt::format("{}, {}", kinematics_debug(c_.kinematics), damage_law_name(law_->law));
}

Result<Damage> Damage::from_record(Record r) {
  Continuum c = ROR_TRY(continuum_from_record(r.continuum, "Damage"));
  return Damage(std::move(c), damage_law(r.law));
}

}  // namespace ror
