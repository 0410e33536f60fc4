// Damage on one finite-element sub-space: a continuum and one direct-update
// damage law (models/damage/law.hpp). Each step computes the stress from
// the total strain and the history variables of the previous state; the
// stiffness, mass and geometric matrices are those of the undamaged
// isotropic material (`E`, `nu`).
//
// The Tangent kind assembles the secant stiffness (1 − d)·C, C the
// isotropic elastic matrix of the kinematics and d the scalar damage the
// step reaches at the Gauss point: the matrix of a secant (fixed-point)
// iteration, which converges on a softening branch where the elastic
// matrix would stall, though not quadratically.
//
// State at a Gauss point: the stresses of the kinematics, `damage`, then
// the law's history names (only those are read back).
#pragma once

#include "models/continuum/continuum_kind.hpp"
#include "models/damage/law.hpp"

namespace ror {

// The archive record: the continuum, then the law's index.
struct DamageRecord {
  static constexpr std::string_view kName = "Damage";
  ContinuumRecord continuum;
  DamageLaw law = DamageLaw::Mazars;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return v(r.continuum, archive::as_variant(r.law, kDamageLawCount));
  }
};

class Damage final : public ContinuumKind {
 public:
  static Result<Damage> create(const SubFiniteElementSpaceHandle& fespace, Kinematics kinematics, DamageLaw law);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Damage; }

  std::vector<std::string> material_components() const override;
  std::vector<std::string> behavior_output_components() const override;
  std::vector<std::string> state_reads() const override;
  Status tangent_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                       std::span<const double> deformation, std::span<const double> previous,
                       std::span<const double> material, std::span<double> d6x6,
                       std::optional<double> dt) const override;
  Status integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                         std::span<const double> deformation, std::span<const double> previous,
                         std::span<const double> material, std::span<double> out,
                         std::optional<double> dt) const override;

  // "{kinematics}, {law}"
  std::string render_config() const override;

  using Record = DamageRecord;
  Record record() const { return {continuum_record(), law_->law}; }
  // The continuum's checks again.
  static Result<Damage> from_record(Record r);

  DamageLaw law() const { return law_->law; }

 private:
  Damage(Continuum c, const DirectUpdateLaw& law) : ContinuumKind(std::move(c)), law_(&law) {}
  // The law's update at one Gauss point.
  Result<DamageUpdate> update_at(const ZoneLayout& layout, std::span<const double> deformation,
                                 std::span<const double> previous, std::span<const double> material) const;

  const DirectUpdateLaw* law_;
};

}  // namespace ror
