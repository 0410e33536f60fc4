// A surface exchange with an imposed ambient (a film, or Robin, condition)
// on a boundary sub-space, coupled into the unknowns of a bulk model: for
// every (primal, dual) pair, the film term h·∫NᵢNⱼ on the stiffness, h·u on
// the internal side of the residual and h·a_ext·∫Nᵢ on the external side.
// With ("T", "q") it is Newton's law of cooling; with ("c_H2", "j_H2") a
// surface mass transfer; with ("u_x", "f_x"), ... an elastic foundation.
// Material: h_<primal> for every pair, then a_ext_<primal> for every pair.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "models/kinds/exchange.hpp"

namespace ror {

// The archive record: fespace, support, components, physics.
struct BoundaryTransferRecord {
  static constexpr std::string_view kName = "BoundaryTransfer";
  SpaceRecord space;
  std::vector<VariablePair> components;
  Physics physics = Physics::Other;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(SpaceRecord::describe(r.space, v));
    return v(r.components, archive::as_variant(r.physics, kPhysicsCount));
  }
};

class BoundaryTransfer final : public ExchangeKind {
 public:
  // Fails with the nothing-to-transfer message for no pair, a repeated
  // primal or dual, target_physics' refusals, the transport basis checks,
  // or the support's error.
  static Result<BoundaryTransfer> create(const SubFiniteElementSpaceHandle& fespace, const Model& target,
                                         std::vector<VariablePair> components);

  SubModelKindIndex kind() const override { return SubModelKindIndex::BoundaryTransfer; }
  std::vector<std::string> primal_vars() const override { return primal_names_of(components_); }
  std::vector<std::string> dual_vars() const override { return dual_names_of(components_); }

  std::optional<MatrixLayout> stiffness_layout() const override { return square_layout(); }

  // h_<p> for every pair, then a_ext_<p> for every pair.
  std::vector<std::string> material_components() const override;
  // h_* ≥ 0 (exchange_bound).
  MaterialBound material_bound(std::string_view component) const override;
  Status element_matrix(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                        std::span<double> out) const override;

  std::vector<std::string> internal_force_reads() const override { return primal_vars(); }
  Status internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                std::span<const std::uint32_t> state_indices, const SubElementField* material,
                                std::span<const std::uint32_t> material_indices,
                                std::span<double> out) const override;
  Status external_force_element(std::span<const CellGeom> cells, const SubElementField* material,
                                const ElementLayout& layout, std::span<double> out) const override;
  std::vector<ResidualContribution> external_force_contribution() const override;

  const std::vector<VariablePair>& components() const { return components_; }

  using Record = BoundaryTransferRecord;
  Record record() const { return {space_record(), components_, physics_}; }
  // The pairs must be non-empty and distinct (the layout gives each one
  // unknown per node).
  static Result<BoundaryTransfer> from_record(Record r);

 private:
  BoundaryTransfer(SubFiniteElementSpaceHandle fespace, SubMeshHandle support, std::vector<VariablePair> components,
                   Physics p)
      : ExchangeKind(std::move(fespace), std::move(support), p), components_(std::move(components)) {}
  std::vector<VariablePair> components_;
};

}  // namespace ror
