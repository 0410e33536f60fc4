// What the constraint kinds share: they impose linear relations
//   Σ a_k · u(node_k, variable_k)  (=, >= or <=)  g
// through Lagrange multipliers carried by the nodes of a POI1 multiplier
// mesh. Relation r owns multiplier λ at (multiplier node, multiplier
// variable); its equation is the row (multiplier node, imposed-value
// variable), whose right-hand side g the user writes into the load field.
//
// A relation set between one multiplier sub-mesh M and one constrained
// sub-mesh N (paired position by position, one coefficient a) becomes two
// literal blocks: C (rows M × imposed value, columns N × variable) and Cᵀ
// (rows N × target dual, columns M × multiplier), a Half-symmetric pair
// whose identifier is a hash of everything that defines it (bit 0 clear
// on C, set on Cᵀ).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/describe.hpp"
#include "containers/mesh/mesh.hpp"
#include "models/sub_model.hpp"

namespace ror {

// 64-bit FNV-1a: integers fed as little-endian bytes, texts as their bytes.
class Fnv1a {
 public:
  void byte(std::uint8_t b) {
    h_ ^= b;
    h_ *= 0x100000001b3ull;
  }
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void text(std::string_view s);
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ull;
};

// 64-bit FNV-1a over M's node ids, N's node ids (4 bytes little-endian
// each), the four names and, when given, the 8 bytes of a. The caller
// holds both sub-meshes read-locked.
std::uint64_t constraint_pair_id(const SubMesh& m, const SubMesh& n, std::string_view variable,
                                 std::string_view target_dual, std::string_view multiplier,
                                 std::string_view imposed_value, std::optional<double> a);

// `n` itself when it lists each node once; otherwise a new POI1 sub-mesh
// of its distinct nodes in first-seen order (a block support must not
// list a node twice).
Result<SubMeshHandle> distinct_node_support(const SubMeshHandle& n);

// The pair (C, Cᵀ) coupling multiplier sub-mesh M with constrained
// sub-mesh N, a at every paired position; the first entry error ends it.
// A node that N lists more than once is one position of the blocks (their
// column, respectively row, support is distinct_node_support(N)), whose
// entries are summed when the matrix is finalised.
Result<std::pair<SubMatrix, SubMatrix>> constraint_block_pair(const SubMeshHandle& m, const SubMeshHandle& n,
                                                              std::string_view variable, std::string_view target_dual,
                                                              std::string_view multiplier,
                                                              std::string_view imposed_value, double a);

// A new mesh over the same sub-mesh handles, each admitted by the mesh.
Result<Mesh> share(std::span<const SubMeshHandle> subs);

// Merges the terms of a relation per (node, variable), keeping the first
// position of each and summing the coefficients. A sum within round-off
// of its parts (|sum| ≤ kCancelled · Σ|part|) has cancelled and is
// dropped; a term met once stays, even with a zero coefficient. A relation
// left without term, or with only coefficients within round-off of zero
// (relative to its largest coefficient), states nothing about the
// unknowns and is refused: "{}: relation {} (multiplier node {}) has no
// term left once its terms on the same degree of freedom are merged — its
// coefficients cancel" (or "has only zero coefficients left ..."). A
// non-finite coefficient is refused first: an infinity would cancel
// against itself and a NaN pass every comparison.
// The same relative cut-off tells round-off from a coefficient on every
// path: the guard of relations at assembly, the elimination's reduction of
// the relations, and the active set's test of independent relations.
inline constexpr double kCancelled = 1e-12;
Status merge_relation_terms(Relation& r, std::string_view label, std::size_t index);

// The (multiplier node, multiplier variable) of every relation of a
// constraint kind, in relation order; empty for a kind that is no
// constraint.
Result<std::vector<std::pair<NodeId, std::string>>> multiplier_keys(const SubModelKind& kind);

// Refuses a constraint whose multiplier mesh gives two of its relations
// one multiplier: "{label}: multiplier_mesh lists node {} more than once
// for `{}` — each relation needs a multiplier node of its own".
Status check_own_multipliers(const SubModelKind& kind, std::string_view label);

// Refuses `offered` when one of its relations has the multiplier of a
// relation of another constraint in `present` (the same handle is not
// compared with itself): the assembled system would hold one row for the
// two, their sum, while the elimination keeps both. Reads one sub-model at
// a time under its read lock.
Status check_distinct_multipliers(std::span<const SubModelHandle> present, const SubModelHandle& offered);

// The shared answers of the constraint kinds: physics [Constraint], the
// constraint view, no element kernel, contributions only to the stiffness
// (the kind's literal block pairs), the reaction as internal force.
class ConstraintKind : public SubModelKind, public Constraint {
 public:
  std::vector<Physics> physics() const override { return {Physics::Constraint}; }
  const Constraint* as_constraint() const override { return this; }
  Result<std::vector<Contribution>> contributions(MatrixKind kind,
                                                  const std::optional<Handle<SubElementField>>& material) const override;
  // The blocks C₁, Cᵀ₁, C₂, Cᵀ₂, … of the stiffness.
  virtual Result<std::vector<SubMatrix>> stiffness_blocks() const = 0;
  std::optional<CoordsHandle> coords() const override;
};

// The names of a single multiplier and its imposed value: two adjacent
// fields `multiplier`, `imposed_value` of the records that have them.
struct MultiplierNames {
  std::string multiplier;
  std::string imposed_value;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return v(r.multiplier, r.imposed_value);
  }
};

// A constraint kind with one multiplier variable and one imposed-value
// variable over one multiplier mesh (imposed values, relations, contact).
class SingleMultiplierKind : public ConstraintKind {
 public:
  std::vector<std::string> primal_vars() const override { return {multiplier_}; }
  std::vector<std::string> dual_vars() const override { return {imposed_value_}; }
  const Mesh& multiplier_mesh() const override { return multiplier_mesh_; }

 protected:
  MultiplierNames multiplier_names() const { return {multiplier_, imposed_value_}; }
  void set_multiplier_names(MultiplierNames n) {
    multiplier_ = std::move(n.multiplier);
    imposed_value_ = std::move(n.imposed_value);
  }

  Mesh multiplier_mesh_;
  std::string multiplier_, imposed_value_;
};

// "`{}` is not a primal of the model it constrains — it declares [..]"
// prefixed with "{label}: ", or the dual of `variable` in `target`.
class Model;
Result<std::string> constrained_dual(const Model& target, std::string_view variable, std::string_view label);

// Every relation ties degrees of freedom that its target assembles: the
// first of `nodes` that no sub-model of `target` assembling the row `dual`
// holds (a node of another body, of a zone the model leaves out), or
// nullopt. A target whose sub-model on that row has no sub-space of its
// own says nothing of its nodes and is not checked.
std::optional<NodeId> first_unassembled(const Model& target, std::string_view dual, std::span<const NodeId> nodes);

// The same as a refusal, naming the variable the user passed (whose dual
// is `dual`): "{label}: node {} of {what} is not a node of the model it
// ties (no sub-model assembling `{variable}` has it) — {advice}".
Status check_assembled(const Model& target, std::string_view variable, std::string_view dual,
                       std::span<const NodeId> nodes, std::string_view label, std::string_view what,
                       std::string_view advice);

// A list of variables to tie names each at most once: a repeated name
// would state each of its relations twice (a singular system) or leave an
// axis out. "{label}: `{}` is given {} times in the variables [..] —
// give each variable once".
Status distinct_variables(std::span<const std::string> variables, std::string_view label);

// A tolerance argument: a finite number ≥ 0, else "{label}: tol must be a
// finite number ≥ 0, got {}".
Status check_tolerance(double tol, std::string_view label);

// A structural check of a record read from a file, failed: its text
// followed by " — the file is damaged".
Error file_damaged(const Error& e);

// The distinct node ids of the sub-meshes, in first-seen order (sub-meshes
// in order, each cell's nodes in connectivity order).
std::vector<NodeId> unique_nodes(std::span<const SubMeshHandle> subs);

// Checks that `mesh` is one POI1 sub-mesh: "{label}: {what} has {}
// submesh(es), expected 1", "{label}: {what} submesh 0 must be POI1, got
// {}".
Status check_one_poi1_submesh(const Mesh& mesh, std::string_view label, std::string_view what);

// Checks that every sub-mesh of `mesh` is POI1: "{prefix} submesh {} must
// be POI1, got {}"; returns the cell counts.
Result<std::vector<std::size_t>> poi1_counts(const Mesh& mesh, std::string_view prefix);

}  // namespace ror
