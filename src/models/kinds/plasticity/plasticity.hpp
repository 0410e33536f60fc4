// Elasto-plasticity on one finite-element sub-space: a continuum and one
// return-mapping law (models/plasticity/law.hpp). The stiffness, mass and
// geometric matrices are those of isotropic elasticity with the law's
// `E`, `nu`; the consistent tangent comes through the Tangent kind.
//
// State at a Gauss point (a zone on the sub-space, read by name, so an
// output zone is the previous zone of the next step):
//   output order  stresses of the kinematics, eps_p_xx .. eps_p_xy, p,
//                 the strain echo eps_xx .. eps_xy (always six),
//                 sigma_zz (2-D plane stress and strain only), internals
//   read order    strain echo, stresses, sigma_zz (2-D plane), plastic
//                 state, internals
// The strain echo is the total strain the stress was integrated at (in
// plane stress with the solved thickness strain); the next step's trial
// stress adds the elastic response of the strain increment to the stored
// stress.
#pragma once

#include "models/continuum/continuum_kind.hpp"
#include "models/plasticity/law.hpp"

namespace ror {

// The archive record: the continuum, then the law's index.
struct PlasticityRecord {
  static constexpr std::string_view kName = "Plasticity";
  ContinuumRecord continuum;
  PlasticLaw law = PlasticLaw::Perfect;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return v(r.continuum, archive::as_variant(r.law, kPlasticLawCount));
  }
};

class Plasticity final : public ContinuumKind {
 public:
  // The continuum's refusals; a law not part of this build is refused.
  static Result<Plasticity> create(const SubFiniteElementSpaceHandle& fespace, Kinematics kinematics,
                                   PlasticLaw law);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Plasticity; }

  std::vector<std::string> material_components() const override;
  std::vector<std::string> optional_material_components() const override;
  std::vector<std::string> behavior_output_components() const override;
  std::vector<std::string> state_reads() const override;
  Result<SubElementField> initial_state(const SubElementField& material) const override;
  bool rest_state_is_zero() const override { return law_->initial_internal_sources.empty(); }
  bool requires_dt() const override { return law_->rate_dependent; }
  TangentSource tangent_source() const override { return law_->tangent_source; }
  Status tangent_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                       std::span<const double> deformation, std::span<const double> previous,
                       std::span<const double> material, std::span<double> d6x6,
                       std::optional<double> dt) const override;
  Status integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                         std::span<const double> deformation, std::span<const double> previous,
                         std::span<const double> material, std::span<double> out,
                         std::optional<double> dt) const override;
  // The law's kernel over each run of points (one call per run).
  bool integrates_point_runs() const override { return true; }
  Status integrate_points(const ZoneLayout& layout, const PointRows& rows, std::optional<double> dt) const override;

  // The kinematics' name (the law is not shown).
  std::string render_config() const override;

  using Record = PlasticityRecord;
  Record record() const { return {continuum_record(), law_->law}; }
  // The continuum's checks again; a law not part of this build is refused.
  static Result<Plasticity> from_record(Record r);

  PlasticLaw law() const { return law_->law; }

 private:
  Plasticity(Continuum c, const ReturnMapLaw* law) : ContinuumKind(std::move(c)), law_(law) {}
  // The point's material, previous state and current strain (the state's
  // internals point into the record's own buffer).
  struct Point;
  Status gather(const ZoneLayout& layout, std::span<const double> deformation, std::span<const double> previous,
                std::span<const double> material, Point& pt) const;
  // The gathered point and the law's incremental step from it; errors
  // name the Gauss point.
  Result<LawStep> step_at(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                          std::span<const double> deformation, std::span<const double> previous,
                          std::span<const double> material, std::optional<double> dt, Point& pt) const;
  // The positions of `layout` as the law's kernels read them.
  PlasticPointLayout point_layout(const ZoneLayout& layout) const;
  // 2-D plane stress and plane strain carry sigma_zz beside their three
  // stresses.
  bool extra_sigma_zz() const { return c_.space_dim == 2 && !c_.axisymmetric(); }

  const ReturnMapLaw* law_;
};

}  // namespace ror
