// Multi-point relations: per relation r, Σ_k a_k · u(node_{k,r},
// variable_k) (=, >= or <=) g_r. Each term is a POI1 mesh with one node
// per relation, a primal variable and a coefficient; relation r takes cell
// r of every term mesh and of the multiplier mesh, sub-mesh by sub-mesh.
// The multiplier is "lambda_mpc", g is the load's "mpc_rhs" at the
// relation's multiplier node.
//
// A relation that names one degree of freedom in several terms has them
// merged (coefficients summed); one whose terms all cancel is refused.
#pragma once

#include "models/kinds/constraint/frame.hpp"

namespace ror {

struct MpcTerm {
  Mesh mesh;
  std::string variable;
  std::string target_dual;
  double coefficient = 0.0;

  // "MpcTerm: `{}` is not a primal of the model it constrains — it
  // declares [..]", or a refusal of the mesh's sub-meshes.
  static Result<MpcTerm> create(const Model& target, const Mesh& mesh, std::string_view variable, double coefficient);

  // Its archive record, nested in the Mpc's: mesh, variable, target_dual,
  // coefficient.
  template <class Self, class V>
  static Status describe(Self& t, V& v) {
    return v(t.mesh, t.variable, t.target_dual, t.coefficient);
  }
};

// The archive record: terms, multiplier_mesh, multiplier, imposed_value,
// sense.
struct MpcRecord {
  static constexpr std::string_view kName = "Mpc";
  std::vector<MpcTerm> terms;
  Mesh multiplier_mesh;
  MultiplierNames names;
  RelationSense sense = RelationSense::Eq;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(v(r.terms, r.multiplier_mesh));
    ROR_TRY(MultiplierNames::describe(r.names, v));
    return v(archive::as_variant(r.sense, kRelationSenseCount));
  }
};

class Mpc final : public SingleMultiplierKind {
 public:
  static Result<Mpc> create(std::vector<MpcTerm> terms, const Mesh& multiplier_mesh, RelationSense sense);
  static std::string default_multiplier() { return "lambda_mpc"; }
  static std::string default_imposed_value() { return "mpc_rhs"; }

  SubModelKindIndex kind() const override { return SubModelKindIndex::Mpc; }
  Result<std::vector<Relation>> relations() const override;
  Result<std::vector<SubMatrix>> stiffness_blocks() const override;

  std::string display() const override;
  std::string render(const DumpOptions& o) const override;

  using Record = MpcRecord;
  Record record() const { return {terms_, multiplier_mesh_, multiplier_names(), sense_}; }
  // Relation r reads cell r of every term mesh: a record whose term meshes
  // do not pair with the multiplier mesh cell by cell would index past a
  // connectivity or drop relations silently; one whose terms cancel
  // states nothing.
  static Result<Mpc> from_record(Record r);

  const std::vector<MpcTerm>& terms() const { return terms_; }
  RelationSense sense() const { return sense_; }

 private:
  Mpc() = default;
  // The structural checks shared by the constructor and the archive reader.
  static Status check_meshes(const std::vector<MpcTerm>& terms, const Mesh& multipliers);
  // The relations as stored, before their terms are merged.
  Result<std::vector<Relation>> raw_relations() const;

  std::vector<MpcTerm> terms_;
  RelationSense sense_ = RelationSense::Eq;
};

}  // namespace ror
