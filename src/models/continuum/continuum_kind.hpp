// The shared shape of the solid material sub-models (elasticity,
// plasticity, damage): one `Continuum` and a point law. A kind derives
// from ContinuumKind, states its material components, output and state
// names and its point law (integrate_point, tangent_point), and inherits
// the rest:
//   - unknowns u_x, u_y (, u_z), duals f_x, f_y (, f_z), physics Mechanical;
//   - the square layout for the stiffness, mass and geometric matrices,
//     and for the tangent unless the kind says it has none;
//   - the element routines: stiffness BᵀDB with the kind's elastic
//     symmetry, consistent mass, geometric stiffness, the tangent of its
//     point law, the internal force Bᵀσ read from its state;
//   - the strain names read at a Gauss point;
//   - the leading record field `continuum` (fespace, support, space_dim,
//     kinematics) and the display head "SubModel<{label}({...})>".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/continuum/continuum.hpp"
#include "models/kinds/physics.hpp"

namespace ror {

class ContinuumKind : public PhysicsKind {
 public:
  std::vector<std::string> primal_vars() const override { return primal_names(c_.space_dim); }
  std::vector<std::string> dual_vars() const override { return dual_names(c_.space_dim); }
  std::vector<Physics> physics() const override { return {Physics::Mechanical}; }

  std::optional<MatrixLayout> stiffness_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> mass_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> geometric_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> tangent_layout() const override { return square_layout(); }

  std::vector<std::string> optional_material_components() const override { return {"alpha", "rho"}; }
  // The mass reads the density alone; the other matrices and the point
  // law the kind's own components, required and optional (neither alpha
  // nor rho).
  std::vector<std::string> material_reads(MatrixKind kind) const override;
  // E, E_1…E_3 and G_12…G_23 > 0, nu strictly between -1 and 0.5, rho ≥ 0;
  // a law's own parameters are judged by the law (their ranges may depend
  // on each other).
  MaterialBound material_bound(std::string_view component) const override;
  std::vector<std::string> element_state_reads(MatrixKind kind) const override {
    return c_.element_state_reads(kind);
  }
  // BᵀDB with the elastic matrix of stiffness_symmetry().
  Status element_matrix(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                        std::span<double> out) const override;
  Status element_mass(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                      std::span<double> out) const override;
  Status element_geometric(std::span<const CellGeom> cells, const SubElementField* material,
                           const ElementLayout& layout, const SubElementField& stress,
                           std::span<double> out) const override;

  std::vector<std::string> deformation_reads() const override;
  // BᵀDB with D from tangent_point at each Gauss point.
  Status element_tangent(std::span<const CellGeom> cells, const SubElementField* material,
                         const ElementLayout& layout, const KernelInputView::Behavior& inputs,
                         std::span<double> out) const override;

  std::vector<std::string> internal_force_reads() const override;
  Status internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                std::span<const std::uint32_t> state_indices, const SubElementField* material,
                                std::span<const std::uint32_t> material_indices,
                                std::span<double> out) const override;

  // "SubModel<{label}({config})>" then the shared lines.
  std::string render(const DumpOptions& o) const override;
  // The text inside the parentheses of the rendered head.
  virtual std::string render_config() const = 0;

  const Continuum& continuum() const { return c_; }

 protected:
  explicit ContinuumKind(Continuum c) : PhysicsKind(c.fespace, c.support), c_(std::move(c)) {}
  // The symmetry of the stiffness matrix's elastic law.
  virtual MaterialSymmetry stiffness_symmetry() const { return MaterialSymmetry::Isotropic; }

  // The leading field of the kind's archive record.
  ContinuumRecord continuum_record() const { return {space_record(), c_.space_dim, c_.kinematics}; }
  // The continuum of a read record, with the construction's checks again
  // and the recorded dimension against the sub-space's.
  static Result<Continuum> continuum_from_record(const ContinuumRecord& r, std::string_view label);

  Continuum c_;
};

}  // namespace ror
