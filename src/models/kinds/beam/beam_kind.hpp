// The shared frame of the two beam sub-model kinds, Euler-Bernoulli
// (models/kinds/bernoulli) and Timoshenko (models/kinds/timoshenko): both
// live on SEG2 sub-spaces, take their configuration (BeamModel) from the
// dimension of the Coords, and share their names, layouts, consistent
// mass, geometric stiffness, linear section law and internal forces. They
// differ in the interpolation (cubic Hermite vs the exact shear-deformable
// one), hence in the stiffness, in the material they read (G·A_s) and in
// the state they keep (the Timoshenko state adds the shear forces and the
// shear parameters "phi").
//
// Material is read at each cell's first Gauss point for the element
// matrices and at each point for the section law. A cell of zero length
// is refused by every routine with "{label}: cell {} has zero length"
// ("Frame: …" for the 2-D stiffness and mass of the plane-frame routines).
#pragma once

#include "models/kinds/beam/beam.hpp"
#include "models/kinds/physics.hpp"

namespace ror {

// The fields of both beam kinds' archive records: fespace, support,
// model. Each kind's record adds only its name.
struct BeamRecordFields {
  SpaceRecord space;
  BeamModel model = BeamModel::Planar1D;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(SpaceRecord::describe(r.space, v));
    return v(archive::as_variant(r.model, kBeamModelCount));
  }
};

// The section constants of one cell or point, by role. The x–y plane (the
// only one in 1-D and 2-D) bends with I_z and A_sy, the x–z plane with I_y
// and A_sz.
struct BeamSection {
  double E = 0.0, A = 0.0, I_y = 0.0, I_z = 0.0, J = 0.0, G = 0.0, A_sy = 0.0, A_sz = 0.0, rho = 0.0;
  bool has_A = false, has_rho = false;
};

class BeamKind : public PhysicsKind {
 public:
  BeamModel model() const { return model_; }
  bool shear() const { return shear_; }

  std::vector<std::string> primal_vars() const override { return beam::primal_vars(model_); }
  std::vector<std::string> dual_vars() const override { return beam::dual_vars(model_); }
  std::vector<Physics> physics() const override { return {Physics::Mechanical}; }
  std::string config_text() const override;

  std::optional<MatrixLayout> stiffness_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> mass_layout() const override { return square_layout(); }
  // A pure-bending line carries no axial force: no geometric block in 1-D.
  std::optional<MatrixLayout> geometric_layout() const override;

  std::vector<std::string> material_components() const override {
    return beam::material_components(model_, shear_);
  }
  // A and rho in 1-D (only the mass reads A there), rho otherwise.
  std::vector<std::string> optional_material_components() const override;
  // E and the section constants (A, I, I_y, I_z, J) > 0; G > 0 in 3-D
  // (torsion) and ≥ 0 otherwise, the shear areas ≥ 0 (0: shear-rigid);
  // rho ≥ 0.
  MaterialBound material_bound(std::string_view component) const override;
  std::vector<std::string> element_state_reads(MatrixKind kind) const override;
  // "{label} mass matrix: material component `rho` is required", then
  // (1-D) the same naming `A`.
  Status element_mass(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                      std::span<double> out) const override;
  // "{label}: a pure-bending beam carries no axial force, so it has no
  // geometric stiffness — use a 2-D or 3-D configuration" in 1-D. In 2-D
  // and 3-D the consistent geometric stiffness of the cell's normal force
  // (frame.hpp, frame3d.hpp), with the Timoshenko shear parameters.
  Status element_geometric(std::span<const CellGeom> cells, const SubElementField* material,
                           const ElementLayout& layout, const SubElementField& stress,
                           std::span<double> out) const override;

  std::vector<std::string> behavior_output_components() const override { return beam::forces(model_, shear_); }
  std::vector<std::string> deformation_reads() const override { return beam::strains(model_, shear_); }
  // The linear section law: N = EA·eps, M = EI·kappa, T = GJ·torsion,
  // V = G·A_s·gamma, and (Timoshenko) the shear parameters of the cell.
  Status integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                         std::span<const double> deformation, std::span<const double> previous,
                         std::span<const double> material, std::span<double> out,
                         std::optional<double> dt) const override;

  std::vector<std::string> internal_force_reads() const override { return beam::forces(model_, shear_); }
  // ∫ Bᵀσ with the section forces of the state and, for Timoshenko, its
  // shear parameters.
  Status internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                std::span<const std::uint32_t> state_indices, const SubElementField* material,
                                std::span<const std::uint32_t> material_indices,
                                std::span<double> out) const override;

  // The section constants from one material row, through the positions of
  // material_components() and optional_material_components().
  BeamSection section(std::span<const double> row, std::span<const std::uint32_t> required,
                      std::span<const std::uint32_t> optional) const;

 protected:
  BeamKind(SubFiniteElementSpaceHandle fespace, SubMeshHandle support, BeamModel model, bool shear)
      : PhysicsKind(std::move(fespace), std::move(support)), model_(model), shear_(shear) {}

  // What a beam constructor reads of its sub-space under one read lock.
  struct SpaceFacts {
    ElementType type = ElementType::SEG2;
    Interpolation interpolation = Interpolation::LAGRANGE1;
    bool axisymmetric = false;
    std::size_t dim = 0;
    std::size_t gauss_count = 0;
  };
  static SpaceFacts facts_of(const SubFiniteElementSpaceHandle& fespace);
  // "{label}: a beam needs at least two Gauss points per cell (its
  // curvature varies along the cell), got {} — build the subspace with the
  // GAUSS rule": with one point the Hermite stiffness loses rank and the
  // internal forces no longer equal the stiffness times the displacements.
  static Status check_gauss_count(std::string_view label, const SpaceFacts& f);
  // "{label}: model {} does not match its FE subspace's configuration {} —
  // the file is damaged".
  static Status check_record_model(std::string_view label, BeamModel recorded, BeamModel actual);
  // The kind K back from its record: rebuilt from the sub-space (so a
  // crafted file cannot hand the kernels a configuration its cells do not
  // have), the recorded configuration checked, the recorded (shared)
  // support kept.
  template <class K>
  static Result<K> from_beam_record(const BeamRecordFields& r) {
    K k = ROR_TRY(K::create(*r.space.fespace));
    ROR_TRY(check_record_model(k.label(), r.model, k.model_));
    k.support_ = *r.space.support;
    return k;
  }

  BeamModel model_;
  bool shear_;
};

}  // namespace ror
