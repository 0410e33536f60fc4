// Imposed values: u(c, variable) (=, >= or <=) g at every constrained node
// c, g being the load at (m, "imposed_<variable>") of the paired
// multiplier node m. Constrained sub-mesh i pairs with multiplier sub-mesh
// i, cell by cell. One variable per sub-model: a clamp of several
// components is several of them, which may share their multiplier mesh
// since their multiplier names ("lambda_<variable>") differ.
#pragma once

#include "models/kinds/constraint/frame.hpp"

namespace ror {

// The archive record: imposed_variable, target_dual, multiplier,
// imposed_value, imposed_mesh, multiplier_mesh, sense.
struct DirichletRecord {
  static constexpr std::string_view kName = "Dirichlet";
  std::string imposed_variable;
  std::string target_dual;
  MultiplierNames names;
  Mesh imposed_mesh;
  Mesh multiplier_mesh;
  RelationSense sense = RelationSense::Eq;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(v(r.imposed_variable, r.target_dual));
    ROR_TRY(MultiplierNames::describe(r.names, v));
    return v(r.imposed_mesh, r.multiplier_mesh, archive::as_variant(r.sense, kRelationSenseCount));
  }
};

class Dirichlet final : public SingleMultiplierKind {
 public:
  // Checks, in order: the variable is a primal of `target`; the imposed
  // mesh has a cell; equal sub-mesh counts; one Coords; POI1 sub-meshes
  // with equal cell counts pair by pair.
  static Result<Dirichlet> create(const Model& target, std::string_view variable, const Mesh& imposed_mesh,
                                  const Mesh& multiplier_mesh, RelationSense sense);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Dirichlet; }
  Result<std::vector<Relation>> relations() const override;
  Result<std::vector<SubMatrix>> stiffness_blocks() const override;

  std::string display() const override;
  std::string render(const DumpOptions& o) const override;

  using Record = DirichletRecord;
  Record record() const;
  // Every relation pairs a constrained node with a multiplier node: a
  // record whose meshes do not pair up cell by cell would index past a
  // connectivity or drop relations silently.
  static Result<Dirichlet> from_record(Record r);

  const std::string& imposed_variable() const { return variable_; }
  const std::string& target_dual() const { return target_dual_; }
  const Mesh& imposed_mesh() const { return imposed_mesh_; }
  RelationSense sense() const { return sense_; }

 private:
  Dirichlet() = default;
  // The structural checks shared by the constructor and the archive reader.
  static Status check_meshes(const Mesh& imposed, const Mesh& multipliers);

  std::string variable_, target_dual_;
  Mesh imposed_mesh_;
  RelationSense sense_ = RelationSense::Eq;
};

}  // namespace ror
