// Linear elasticity on one finite-element sub-space: displacements u_x,
// u_y (, u_z) per node, loads f_x, f_y (, f_z), stresses σ = D ε at the
// Gauss points for the isotropic, orthotropic or anisotropic material of
// the chosen kinematics. The numerics are the continuum's.
//
// Record (also the archive order): the continuum (fespace, support,
// space_dim, kinematics), the symmetry, the law (always 0, linear).
#pragma once

#include "models/continuum/continuum_kind.hpp"

namespace ror {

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

  Status write_record(archive::Writer& w) const override;
  static Result<std::unique_ptr<SubModelKind>> decode(std::span<const std::uint8_t> record);

  MaterialSymmetry symmetry() const { return symmetry_; }

 protected:
  MaterialSymmetry stiffness_symmetry() const override { return symmetry_; }

 private:
  Elasticity(Continuum c, MaterialSymmetry symmetry) : ContinuumKind(std::move(c)), symmetry_(symmetry) {}
  MaterialSymmetry symmetry_;
};

}  // namespace ror
