// Matrix blocks: one rectangular block between a row support and a column
// support sub-mesh.
//
// A block's rows are the pairs (node of the row support, dual variable),
// its columns the pairs (node of the column support, primal variable).
// Entry p of a support's connectivity is node position p; a support lists
// each node once (refused otherwise at creation), so a node's position is
// its index in the connectivity, and both supports live on one registry.
// Local indices combine node and variable positions by the block's
// DofOrdering:
//   NodesThenVars  local = node position × (variables) + variable position
//   VarsThenNodes  local = variable position × (support nodes) + node position
//
// A block holds either literal coordinate entries (appended one by one,
// never summed on insertion: every reading sums repeated positions) or a
// recipe from which the assembler computes its values. Its `factor`
// multiplies every value it gives out; stored entries stay unscaled.
//
// Blocks live behind handles (SubMatrixHandle) and may be listed by several
// matrices. Readers take the block's lock, then the row support's, then the
// column support's (once when both are the same sub-mesh). The supports are
// sealed from the block's creation on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "containers/mesh/submesh.hpp"
#include "containers/coords.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/handle.hpp"
#include "atoms/named_options.hpp"
#include "core/options.hpp"

namespace ror {

class Matrix;
class SubModel;
class SubFiniteElementSpace;
class SubElementField;

// A degree of freedom: the node id in the high 32 bits, the index of the
// variable in a matrix's variable table in the low 32 bits.
using DofKey = std::uint64_t;
constexpr DofKey dof_key(NodeId node, std::uint32_t var) { return (static_cast<DofKey>(node) << 32) | var; }
constexpr NodeId key_node(DofKey k) { return static_cast<NodeId>(k >> 32); }
constexpr std::uint32_t key_var(DofKey k) { return static_cast<std::uint32_t>(k & 0xFFFFFFFFu); }

// A (node, variable name) pair, as the DOF queries hand them out.
using Dof = std::pair<NodeId, std::string>;
// One entry as `entries()` lists it: row node, row variable, column node,
// column variable, value times the factor.
using EntryTuple = std::tuple<NodeId, std::string, NodeId, std::string, double>;

enum class DofOrdering : std::uint8_t { VarsThenNodes = 0, NodesThenVars = 1 };
// "vars_then_nodes" / "nodes_then_vars", and "VarsThenNodes" / "NodesThenVars".
std::string_view ordering_name(DofOrdering o);
std::string_view ordering_debug(DofOrdering o);
// The exact text (no trimming, case-sensitive), or nullopt.
std::optional<DofOrdering> parse_ordering(std::string_view text);

// What a block declares about symmetry. Half carries a pair identifier
// whose lowest bit is the side (0 first member, 1 its transposed partner);
// the identifier with that bit cleared is the pair's base.
struct Symmetry {
  enum class Kind : std::uint8_t { Full = 0, Half = 1, None = 2 };
  Kind kind = Kind::None;
  std::uint64_t pair = 0;  // Half only

  static constexpr Symmetry full() { return {Kind::Full, 0}; }
  static constexpr Symmetry half(std::uint64_t id) { return {Kind::Half, id}; }
  static constexpr Symmetry none() { return {Kind::None, 0}; }
  bool is_full() const { return kind == Kind::Full; }
  bool is_half() const { return kind == Kind::Half; }
  bool is_none() const { return kind == Kind::None; }
  // "Full", "Half(12)", "None"
  std::string debug() const;
  // "full", "half", "none"
  std::string_view dump_text() const;
};
// The Python names of a block's symmetry: option "symmetry", full|none.
extern const OptionTable kBlockSymmetryOption;

// Coordinate entries of a literal block, in insertion order.
struct Coo {
  std::size_t nrows = 0;
  std::size_t ncols = 0;
  std::vector<std::size_t> row_indices;
  std::vector<std::size_t> col_indices;
  std::vector<double> values;
  std::size_t size() const { return values.size(); }
};

// The extra per-Gauss-point inputs a computed block's kind needs.
struct KernelInputs {
  struct None {};
  struct Stress {
    Handle<SubElementField> stress;
  };
  struct Behavior {
    Handle<SubElementField> deformation;
    Handle<SubElementField> prev;
    double dt = 0.0;
  };
  std::variant<None, Stress, Behavior> value;
};

// What the assembler needs to compute a block's values: the sub-model that
// supplies the element matrices, the sub-spaces integrated (rows), the
// material zone, the kind and its inputs, and for a coupling block the
// sub-spaces of its columns. Copies share every handle.
struct ComputedRecipe {
  Handle<SubModel> sub_model;
  std::vector<Handle<SubFiniteElementSpace>> fespaces;
  std::optional<Handle<SubElementField>> material;
  MatrixKind kind = MatrixKind::Stiffness;
  KernelInputs inputs;
  std::vector<Handle<SubFiniteElementSpace>> col_fespaces;
};

class SubMatrix {
 public:
  static constexpr const char* kHandleName = "SubMatrix";

  // An empty literal block (no entries, no recipe, no physics, factor 1).
  // Seals the row support, then the column support, before anything else;
  // then refuses supports on two registries ("mismatched Coords") and a
  // support that lists a node twice ("SubMatrix: {row|col}_support lists
  // NodeId({}) more than once; a block support must list each node once").
  // The caller holds no lock of either support.
  static Result<SubMatrix> create(SubMeshHandle row_support, SubMeshHandle col_support, std::vector<std::string> dual_vars,
                                  std::vector<std::string> primal_vars, DofOrdering ordering, Symmetry symmetry);
  // A literal block taking over `coo` unchanged; its sizes must match the
  // supports and variables: "from_coo: COO is {}×{} but the support/vars
  // imply {}×{}" (after the checks of create). Indices are checked against
  // the sizes too ("from_coo: entry {} at ({}, {}) lies outside {}×{}").
  static Result<SubMatrix> from_coo(SubMeshHandle row_support, SubMeshHandle col_support,
                                    std::vector<std::string> dual_vars, std::vector<std::string> primal_vars,
                                    DofOrdering ordering, Symmetry symmetry, Coo coo);
  // A computed block: sizes from the supports, no entries.
  static Result<SubMatrix> computed(SubMeshHandle row_support, SubMeshHandle col_support,
                                    std::vector<std::string> dual_vars, std::vector<std::string> primal_vars,
                                    DofOrdering ordering, Symmetry symmetry, ComputedRecipe recipe);

  // An independent copy: own variable lists, entries and physics; the same
  // supports and recipe handles, ordering, symmetry and factor.
  SubMatrix clone() const { return *this; }
  SubMatrix(const SubMatrix&) = default;
  SubMatrix(SubMatrix&&) noexcept = default;
  SubMatrix& operator=(const SubMatrix&) = delete;
  SubMatrix& operator=(SubMatrix&&) = delete;

  // Accessors (no lock of the supports needed: they are sealed).
  const SubMeshHandle& row_support() const { return row_support_; }
  const SubMeshHandle& col_support() const { return col_support_; }
  const CoordsHandle& coords() const { return coords_; }
  const std::vector<std::string>& dual_vars() const { return dual_vars_; }
  const std::vector<std::string>& primal_vars() const { return primal_vars_; }
  DofOrdering ordering() const { return ordering_; }
  Symmetry symmetry() const { return symmetry_; }
  const Coo& coo() const { return coo_; }
  const std::optional<ComputedRecipe>& recipe() const { return recipe_; }
  bool is_computed() const { return recipe_.has_value(); }
  const std::vector<Physics>& physics() const { return physics_; }
  double factor() const { return factor_; }
  std::size_t n_rows() const { return coo_.nrows; }
  std::size_t n_cols() const { return coo_.ncols; }
  std::size_t entry_count() const { return coo_.size(); }
  std::size_t row_node_count() const { return row_nodes_; }
  std::size_t col_node_count() const { return col_nodes_; }
  // 24 bytes per stored entry (two indices and a value).
  std::size_t memory_bytes() const { return 24 * coo_.size(); }
  // Grows with every entry added: a matrix compares it with the value it
  // saw when it built its storage.
  std::uint64_t revision() const { return revision_; }

  // Set by the operation that creates the block (scaling and negation
  // make copies), and by the assembler that collects it from a sub-model.
  void set_factor(double f) { factor_ = f; }
  void set_physics(std::vector<Physics> tags) { physics_ = std::move(tags); }

  // Appends one literal entry; the caller holds the block exclusively and
  // no lock of its supports. Errors, in this order:
  //   "add_entry: this is a computed block (its values come from its recipe at assembly time); literal entries cannot be added"
  //   "add_entry: row node NodeId({}) not in row_support"
  //   "add_entry: row var '{}' not in dual_vars"
  //   "add_entry: col node NodeId({}) not in col_support"
  //   "add_entry: col var '{}' not in primal_vars"
  Status add_entry(NodeId row_node, std::string_view row_field, NodeId col_node, std::string_view col_field,
                   double value);
  // The same for a caller that holds both supports read-locked.
  Status add_entry_with(const SubMesh& row_support, const SubMesh& col_support, NodeId row_node,
                        std::string_view row_field, NodeId col_node, std::string_view col_field, double value);

  // (sum of the entries at that position, from -0.0) × factor; +0.0 for a
  // node or variable the block does not address. Never fails.
  double get(NodeId row_node, std::string_view row_field, NodeId col_node, std::string_view col_field) const;
  // One tuple per stored entry, in insertion order, value × factor.
  std::vector<EntryTuple> iter_entries() const;
  // Row-major nrows × ncols: sums of the entries × factor, 0 elsewhere.
  std::vector<double> dense() const;
  // y = A·x: "mul_dense: x has length {} but sub-matrix has {} columns".
  Result<std::vector<double>> mul_dense(std::span<const double> x) const;

  // The (node, variable) of each local row / column, in local order.
  std::vector<Dof> row_dofs() const;
  std::vector<Dof> col_dofs() const;
  // DOF keys of the local rows / columns against a variable table (which
  // must hold every variable of the block). Takes the support's lock.
  std::vector<DofKey> row_dof_keys(std::span<const std::string> table) const;
  std::vector<DofKey> col_dof_keys(std::span<const std::string> table) const;
  // The same with the support's connectivity in hand.
  std::vector<DofKey> row_dof_keys_with(std::span<const NodeId> nodes, std::span<const std::string> table) const;
  std::vector<DofKey> col_dof_keys_with(std::span<const NodeId> nodes, std::span<const std::string> table) const;
  // dual_vars, then each primal variable not already listed.
  std::vector<std::string> field_names() const;

  // "SubMatrix: 3 row(s) × 3 col(s), 9 entries, symmetric, mechanical"
  std::string display() const;
  // SubMatrix { n_rows: 3, n_cols: 3, entries: 9, memory: 216 B, symmetry: Full, ... }
  std::string debug(bool pretty) const;
  // The display line, the declarations, then the dense grid (literal) or
  // the recipe (computed).
  std::string dump(const DumpOptions& o) const;

 private:
  SubMatrix(SubMeshHandle row_support, SubMeshHandle col_support, CoordsHandle coords)
      : row_support_(std::move(row_support)), col_support_(std::move(col_support)), coords_(std::move(coords)) {}
  static Result<SubMatrix> make(SubMeshHandle row_support, SubMeshHandle col_support, std::vector<std::string> dual_vars,
                                std::vector<std::string> primal_vars, DofOrdering ordering, Symmetry symmetry);
  // Local index of (node position, variable position) on one side.
  std::size_t local(std::size_t node_pos, std::size_t var_pos, std::size_t nodes, std::size_t vars) const;
  // (node position, variable position) of a local index on one side.
  std::pair<std::size_t, std::size_t> decode(std::size_t local, std::size_t nodes, std::size_t vars) const;
  // The (node, variable) of every local index of one side, in local order.
  std::vector<Dof> side_dofs(const SubMeshHandle& support, std::size_t count, std::size_t nodes,
                             const std::vector<std::string>& vars) const;
  std::optional<std::pair<std::size_t, std::size_t>> locate(const SubMesh& rs, const SubMesh& cs, NodeId row_node,
                                                             std::string_view row_field, NodeId col_node,
                                                             std::string_view col_field) const;

  SubMeshHandle row_support_;
  SubMeshHandle col_support_;
  std::vector<std::string> dual_vars_;
  std::vector<std::string> primal_vars_;
  DofOrdering ordering_ = DofOrdering::NodesThenVars;
  Coo coo_;
  Symmetry symmetry_;
  std::optional<ComputedRecipe> recipe_;
  std::vector<Physics> physics_;
  double factor_ = 1.0;
  // Derived at creation: the registry of the supports and their lengths.
  CoordsHandle coords_;
  std::size_t row_nodes_ = 0;
  std::size_t col_nodes_ = 0;
  std::uint64_t revision_ = 0;
};

using SubMatrixHandle = Handle<SubMatrix>;

// "1008 B", "1.0 kB", "1.0 MB": bytes below 1024 as an integer, otherwise
// in the largest of kB, MB, GB, TB that keeps the quotient below 1024 (TB
// at most), with one decimal.
std::string memory_text(std::size_t bytes);

}  // namespace ror
