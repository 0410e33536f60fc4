// A distributed load: the consistent nodal forces ∫φ·N of a density φ
// (material component "phi_<dual>", per Gauss point) poured into one dual
// row of another model, the target ("q" for a heat source, "f_x" for a
// traction). It has no unknown and no matrix: its only term is on the
// external side of the residual. The target lends it its physics tag and
// proves that some sub-model assembles the row; it is not kept.
#pragma once

#include <string>

#include "models/kinds/exchange.hpp"

namespace ror {

class FiniteElementSpace;

// The archive record: fespace, support, dual, physics.
struct FluxRecord {
  static constexpr std::string_view kName = "Flux";
  SpaceRecord space;
  std::string dual;
  Physics physics = Physics::Other;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(SpaceRecord::describe(r.space, v));
    return v(r.dual, archive::as_variant(r.physics, kPhysicsCount));
  }
};

class Flux final : public ExchangeKind {
 public:
  // One load per sub-space of `space`, in its order (an empty space gives
  // an empty model without any check). Fails with "Flux: name the dual row
  // this load feeds, ...", "Flux: `{}` is not a dual row of the model it
  // loads — it declares [..]", the transport basis checks or the support's
  // error.
  static Result<Model> build(const FiniteElementSpace& space, const Model& target, const std::string& dual);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Flux; }
  std::vector<std::string> primal_vars() const override { return {}; }
  std::vector<std::string> dual_vars() const override { return {dual_}; }

  // No block of any kind: the load's derivative is zero.
  Result<std::vector<Contribution>> contributions(MatrixKind,
                                                  const std::optional<Handle<SubElementField>>&) const override {
    return std::vector<Contribution>{};
  }

  std::vector<std::string> material_components() const override { return {"phi_" + dual_}; }
  Status external_force_element(std::span<const CellGeom> cells, const SubElementField* material,
                                const ElementLayout& layout, std::span<double> out) const override;
  std::vector<ResidualContribution> external_force_contribution() const override;

  // "Flux<{physics}> sur {cells} maille(s) → {dual}"
  std::string render(const DumpOptions& o) const override;

  using Record = FluxRecord;
  Record record() const { return {space_record(), dual_, physics_}; }
  static Result<Flux> from_record(Record r);

 private:
  Flux(SubFiniteElementSpaceHandle fespace, SubMeshHandle support, std::string dual, Physics p)
      : ExchangeKind(std::move(fespace), std::move(support), p), dual_(std::move(dual)) {}
  std::string dual_;
};

}  // namespace ror
