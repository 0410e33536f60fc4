// Thermal radiation from a boundary sub-space to a far field: the outgoing
// flux q = σ·ε·(T⁴ − T∞⁴) on the "T"/"q" unknowns of the model it cools.
// The law is non-linear, so the sub-model gives three things: a linearised
// film matrix 4σεT∞³∫NᵢNⱼ as its stiffness, the exact residual
// ∫Nᵢ σε(T⁴ − T∞⁴) through the internal forces (its state "flux" comes from
// integrating its point law on the temperature at the Gauss points), and
// the consistent tangent 4σεT³∫NᵢNⱼ. Material: "emis", "T_inf", and
// optionally "sigma" (default 5.670374419e-8, so T is absolute).
#pragma once

#include "models/kinds/physics.hpp"

namespace ror {

class Model;

// The archive record: fespace, support.
struct RadiationRecord {
  static constexpr std::string_view kName = "Radiation";
  SpaceRecord space;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return SpaceRecord::describe(r.space, v);
  }
};

class Radiation final : public PhysicsKind {
 public:
  static constexpr double kSigma = 5.670374419e-8;
  // 4 × kSigma, exactly.
  static constexpr double kFourSigma = 2.2681497676e-07;

  // Fails when no sub-model of `target` pairs "T" with "q" (the
  // target_physics message), for HERMITE3 and MODEL_EMBEDDED sub-spaces,
  // or with the support's error.
  static Result<Radiation> create(const SubFiniteElementSpaceHandle& fespace, const Model& target);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Radiation; }
  std::vector<std::string> primal_vars() const override { return {"T"}; }
  std::vector<std::string> dual_vars() const override { return {"q"}; }
  std::vector<Physics> physics() const override { return {Physics::Thermal, Physics::Radiation}; }

  std::optional<MatrixLayout> stiffness_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> tangent_layout() const override { return square_layout(); }

  std::vector<std::string> material_components() const override { return {"emis", "T_inf"}; }
  std::vector<std::string> optional_material_components() const override { return {"sigma"}; }
  // emis in [0, 1], T_inf > 0 (absolute), sigma ≥ 0.
  MaterialBound material_bound(std::string_view component) const override;
  Status element_matrix(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                        std::span<double> out) const override;
  Status element_tangent(std::span<const CellGeom> cells, const SubElementField* material,
                         const ElementLayout& layout, const KernelInputView::Behavior& inputs,
                         std::span<double> out) const override;

  std::vector<std::string> behavior_output_components() const override { return {"flux"}; }
  std::vector<std::string> deformation_reads() const override { return {"T"}; }
  Status tangent_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                       std::span<const double> deformation, std::span<const double> previous,
                       std::span<const double> material, std::span<double> out,
                       std::optional<double> dt) const override;
  Status integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                         std::span<const double> deformation, std::span<const double> previous,
                         std::span<const double> material, std::span<double> out,
                         std::optional<double> dt) const override;

  std::vector<std::string> internal_force_reads() const override { return {"flux"}; }
  Status internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                std::span<const std::uint32_t> state_indices, const SubElementField* material,
                                std::span<const std::uint32_t> material_indices,
                                std::span<double> out) const override;

  using Record = RadiationRecord;
  Record record() const { return {space_record()}; }
  static Result<Radiation> from_record(Record r);

 private:
  using PhysicsKind::PhysicsKind;
};

}  // namespace ror
