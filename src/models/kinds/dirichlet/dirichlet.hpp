// Imposed values: u(c, variable) (=, >= or <=) g at every constrained node
// c, g being the load at (m, "imposed_<variable>") of the paired
// multiplier node m. Constrained sub-mesh i pairs with multiplier sub-mesh
// i, cell by cell. One variable per sub-model: a clamp of several
// components is several of them, which may share their multiplier mesh
// since their multiplier names ("lambda_<variable>") differ.
//
// Record (also the archive order): imposed_variable, target_dual,
// multiplier, imposed_value, imposed_mesh, multiplier_mesh, sense.
#pragma once

#include "models/kinds/constraint/frame.hpp"

namespace ror {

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

  Status write_record(archive::Writer& w) const override;
  static Result<std::unique_ptr<SubModelKind>> decode(std::span<const std::uint8_t> record);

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
