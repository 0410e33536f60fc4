// Linear elasticity on one finite-element sub-space: displacements u_x,
// u_y (, u_z) per node, loads f_x, f_y (, f_z), stresses σ = D ε at the
// Gauss points for the isotropic, orthotropic or anisotropic material of
// the chosen kinematics. The numerics are the continuum's.
#pragma once

#include "models/continuum/continuum.hpp"
#include "models/kinds/physics.hpp"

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

class Elasticity final : public PhysicsKind {
 public:
  // The continuum's refusals of a sub-space and kinematics.
  static Result<Elasticity> create(const SubFiniteElementSpaceHandle& fespace, Kinematics kinematics,
                                   MaterialSymmetry symmetry);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Elasticity; }
  std::vector<std::string> primal_vars() const override { return primal_names(c_.space_dim); }
  std::vector<std::string> dual_vars() const override { return dual_names(c_.space_dim); }
  std::vector<Physics> physics() const override { return {Physics::Mechanical}; }

  std::optional<MatrixLayout> stiffness_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> mass_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> geometric_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> tangent_layout() const override { return square_layout(); }

  std::vector<std::string> material_components() const override;
  std::vector<std::string> optional_material_components() const override { return {"alpha", "rho"}; }
  std::vector<std::string> element_state_reads(MatrixKind kind) const override {
    return c_.element_state_reads(kind);
  }
  Status element_matrix(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                        std::span<double> out) const override;
  Status element_mass(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                      std::span<double> out) const override;
  Status element_geometric(std::span<const CellGeom> cells, const SubElementField* material,
                           const ElementLayout& layout, const SubElementField& stress,
                           std::span<double> out) const override;

  std::vector<std::string> behavior_output_components() const override;
  std::vector<std::string> deformation_reads() const override;
  Status element_tangent(std::span<const CellGeom> cells, const SubElementField* material,
                         const ElementLayout& layout, const KernelInputView::Behavior& inputs,
                         std::span<double> out) const override;
  Status tangent_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                       std::span<const double> deformation, std::span<const double> previous,
                       std::span<const double> material, std::span<double> d6x6,
                       std::optional<double> dt) const override;
  Status integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                         std::span<const double> deformation, std::span<const double> previous,
                         std::span<const double> material, std::span<double> out,
                         std::optional<double> dt) const override;

  std::vector<std::string> internal_force_reads() const override;
  Status internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                std::span<const std::uint32_t> state_indices, const SubElementField* material,
                                std::span<const std::uint32_t> material_indices,
                                std::span<double> out) const override;

  std::string render(const DumpOptions& o) const override;

  using Record = ElasticityRecord;
  Record record() const;
  // The continuum's checks again, and the recorded dimension against it.
  static Result<Elasticity> from_record(Record r);

  const Continuum& continuum() const { return c_; }
  MaterialSymmetry symmetry() const { return symmetry_; }

 private:
  Elasticity(Continuum c, MaterialSymmetry symmetry)
      : PhysicsKind(c.fespace, c.support), c_(std::move(c)), symmetry_(symmetry) {}
  Continuum c_;
  MaterialSymmetry symmetry_;
};

}  // namespace ror
