// Linear elasticity on one finite-element sub-space: displacements u_x,
// u_y (, u_z) per node, loads f_x, f_y (, f_z), stresses σ = D ε at the
// Gauss points for the isotropic, orthotropic or anisotropic material of
// the chosen kinematics. The numerics are the continuum's.
#pragma once

#include "models/continuum/continuum_kind.hpp"

namespace ror {

// The archive record: the continuum (fespace, support, space_dim,
// kinematics), the symmetry, the law (always 0, the linear one).
struct ElasticityRecord {
  static constexpr std::string_view kName = "Elasticity";
  ContinuumRecord continuum;
  MaterialSymmetry symmetry = MaterialSymmetry::Isotropic;
  std::uint32_t law = 0;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return v(r.continuum, archive::as_variant(r.symmetry, kMaterialSymmetryCount), archive::as_variant(r.law, 1));
  }
};

class Elasticity final : public ContinuumKind {
 public:
  // The continuum's refusals of a sub-space and kinematics.
  static Result<Elasticity> create(const SubFiniteElementSpaceHandle& fespace, Kinematics kinematics,
                                   MaterialSymmetry symmetry);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Elasticity; }

  std::vector<std::string> material_components() const override;
  std::vector<std::string> behavior_output_components() const override;
  Status tangent_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                       std::span<const double> deformation, std::span<const double> previous,
                       std::span<const double> material, std::span<double> d6x6,
                       std::optional<double> dt) const override;
  Status integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                         std::span<const double> deformation, std::span<const double> previous,
                         std::span<const double> material, std::span<double> out,
                         std::optional<double> dt) const override;

  // "{kinematics}, {symmetry}"
  std::string render_config() const override;

  using Record = ElasticityRecord;
  Record record() const;
  // The continuum's checks again, and the recorded dimension against it.
  static Result<Elasticity> from_record(Record r);

  MaterialSymmetry symmetry() const { return symmetry_; }

 protected:
  MaterialSymmetry stiffness_symmetry() const override { return symmetry_; }

 private:
  Elasticity(Continuum c, MaterialSymmetry symmetry) : ContinuumKind(std::move(c)), symmetry_(symmetry) {}
  MaterialSymmetry symmetry_;
};

}  // namespace ror
