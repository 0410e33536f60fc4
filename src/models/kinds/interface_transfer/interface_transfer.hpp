// The exchange across an interface between two bodies that do not share
// their nodes: two facing boundary sub-spaces, side A and side B, and for
// each (primal, dual) pair of the target model the law j·n = h·(c_a − c_b),
// so the field may jump across (by q/h for a flux density q). The sides
// are conforming: cell i of A faces cell i of B, local node k faces local
// node k, Gauss point g faces Gauss point g; nothing is ever projected.
//
// It adds four stiffness blocks: h·∫N_a·N_b on each side and the coupling
// −h·∫N^A·N^B between the sides (the two halves C, Cᵀ of one symmetric
// pair, tagged by one pair id that differs in its lowest bit), and an
// internal force h·(own − other value) on each side's rows. The
// coefficient h_<primal> is read from one material zone on side A, by cell
// index, for both sides.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "codec/describe.hpp"
#include "models/kinds/physics.hpp"
#include "models/transfer.hpp"

namespace ror {

class FiniteElementSpace;

// The archive record: side_a, side_b, support_a, support_b, components,
// physics.
struct InterfaceTransferRecord {
  static constexpr std::string_view kName = "InterfaceTransfer";
  archive::Ref<SubFiniteElementSpace> side_a, side_b;
  archive::Ref<SubMesh> support_a, support_b;
  std::vector<VariablePair> components;
  Physics physics = Physics::Other;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(v(r.side_a, r.side_b, r.support_a, r.support_b));
    ROR_TRY(v.check([&] { return SpaceRecord::check(*r.side_a, *r.support_a); }));
    ROR_TRY(v.check([&] { return SpaceRecord::check(*r.side_b, *r.support_b); }));
    return v(r.components, archive::as_variant(r.physics, kPhysicsCount));
  }
};

class InterfaceTransfer final : public SubModelKind, public Domain {
 public:
  // One sub-model between two facing sub-spaces. Fails with the
  // nothing-to-transfer message, a repeated primal or dual,
  // target_physics' refusals, the transport basis checks, "InterfaceTransfer:
  // the two sides must carry the same element type — {} facing {}", "... must
  // be conforming — {} cell(s) facing {}", "... carry {} and {} integration
  // point(s) per cell — ...", "node {} not found or collected", "... the
  // interface is not node-conforming — ...", or the supports' errors.
  static Result<InterfaceTransfer> create(const SubFiniteElementSpaceHandle& side_a,
                                          const SubFiniteElementSpaceHandle& side_b, const Model& target,
                                          std::vector<VariablePair> components, double tol);
  // Sub-space j of A facing sub-space j of B, one sub-model each: "interface_
  // transfer: the two sides must hold the same number of FE subspaces — {}
  // facing {}", or the first pair's refusal.
  static Result<Model> pair_spaces(const FiniteElementSpace& side_a, const FiniteElementSpace& side_b,
                                   const Model& target, const std::vector<VariablePair>& components, double tol);

  SubModelKindIndex kind() const override { return SubModelKindIndex::InterfaceTransfer; }
  std::vector<std::string> primal_vars() const override { return primal_names_of(components_); }
  std::vector<std::string> dual_vars() const override { return dual_names_of(components_); }
  std::vector<Physics> physics() const override { return {physics_}; }
  const Domain* as_domain() const override { return this; }
  std::optional<CoordsHandle> coords() const override;

  // Stiffness: the two side blocks and the two coupling halves.
  Result<std::vector<Contribution>> contributions(MatrixKind kind,
                                                  const std::optional<Handle<SubElementField>>& material) const override;
  // The 64-bit FNV-1a hash of the two supports' node ids (4 bytes each,
  // little-endian), the dual names, then the primal names.
  std::uint64_t pair_id() const;

  SubFiniteElementSpaceHandle material_fespace() const override { return side_a_; }
  std::vector<std::string> material_components() const override { return material_contract(components_); }
  // h_* ≥ 0 (exchange_bound).
  MaterialBound material_bound(std::string_view component) const override;
  Result<ElementLayout> element_layout(MatrixKind kind, const SubElementField* material,
                                       const SubElementField* state) const override;
  Status element_matrix(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                        std::span<double> out) const override;
  Status coupling_element(MatrixKind kind, std::span<const CellGeom> row_cells, std::span<const CellGeom> col_cells,
                          const SubElementField* material, const ElementLayout& layout,
                          std::span<double> out) const override;

  // "jump_" + primal, per pair.
  std::vector<std::string> internal_force_reads() const override;
  // own − other value of each primal at every Gauss point of `space` (one
  // of the two sides), on that side.
  Result<Handle<SubElementField>> residual_input(const SubFiniteElementSpaceHandle& space,
                                                 const NodeField& solution) const override;
  std::vector<ResidualContribution> internal_force_contribution() const override;
  Status internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                std::span<const std::uint32_t> state_indices, const SubElementField* material,
                                std::span<const std::uint32_t> material_indices,
                                std::span<double> out) const override;

  std::string display() const override { return "SubModel<InterfaceTransfer>"; }
  std::string render(const DumpOptions& o) const override;

  using Record = InterfaceTransferRecord;
  Record record() const { return {side_a_, side_b_, support_a_, support_b_, components_, physics_}; }
  // The pairs, the element types, the cell and Gauss counts again (every
  // block reads both sides by one cell and point index); not the node
  // distances, whose tolerance is not stored.
  static Result<InterfaceTransfer> from_record(Record r);

 private:
  InterfaceTransfer(SubFiniteElementSpaceHandle a, SubFiniteElementSpaceHandle b, SubMeshHandle sa, SubMeshHandle sb,
                    std::vector<VariablePair> components, Physics p)
      : side_a_(std::move(a)), side_b_(std::move(b)), support_a_(std::move(sa)), support_b_(std::move(sb)),
        components_(std::move(components)), physics_(p) {}
  // The two sides' layouts.
  MatrixLayout diagonal_layout(const SubFiniteElementSpaceHandle& side, const SubMeshHandle& support) const;
  CouplingLayout coupling_layout(const SubFiniteElementSpaceHandle& rows, const SubMeshHandle& row_support,
                                 const SubFiniteElementSpaceHandle& cols, const SubMeshHandle& col_support,
                                 std::uint64_t id) const;

  SubFiniteElementSpaceHandle side_a_, side_b_;
  SubMeshHandle support_a_, support_b_;
  std::vector<VariablePair> components_;
  Physics physics_;
};

}  // namespace ror
