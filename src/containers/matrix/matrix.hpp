// Block matrices: an ordered list of shared block handles, plus, once the
// matrix has been finalized or assembled, one compressed-row copy of the
// whole over its global degrees of freedom (the assembled storage), and a
// slot for the last solver object built on that storage (the cache).
//
// Global numbering: every global row is a DOF key of the row order, every
// global column one of the column order. A matrix that declares itself
// symmetric (every block Full, or a member of a complete Half pair) builds
// both orders in one conjugate walk, so that row i and column i face each
// other; any other matrix collects them independently. A node permutation
// of the registry then reorders both (stably, by the new node numbers).
//
// All blocks of a matrix live on one registry: a block on another one is
// refused when it is appended ("mismatched Coords"), since DOF keys hold
// node ids only.
//
// The assembled storage is a snapshot of the blocks: entries added to a
// member block afterwards are not in it until it is rebuilt. `finalize`
// rebuilds it when a member block has changed since, and a cached solver
// object is only ever used with the very storage it was built from.
//
// Lock order of the readers: one block at a time in block order, then its
// row support, then its column support (once when they are the same).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/aggregate.hpp"
#include "containers/matrix/sub_matrix.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "atoms/named_options.hpp"

namespace ror {

using SharedNames = std::shared_ptr<const std::vector<std::string>>;
using SharedKeys = std::shared_ptr<const std::vector<DofKey>>;
using SharedIndices = std::shared_ptr<const std::vector<std::size_t>>;

// "Matrix has not been finalized; call finalize() before solving or
// reading it"
Error not_finalized();

// Compressed rows: row r owns the stored positions row_offsets[r] to
// row_offsets[r+1] - 1, whose columns increase strictly. The structure
// arrays are immutable once built and shared between matrices derived from
// one another; the values belong to one matrix.
struct AssembledCsr {
  SharedIndices row_offsets;
  SharedIndices col_indices;
  std::vector<double> values;
  std::size_t ncols = 0;

  std::size_t rows() const { return row_offsets->empty() ? 0 : row_offsets->size() - 1; }
  std::size_t nnz() const { return values.size(); }
  // (row, column, value) of every stored entry, rows ascending, columns
  // ascending within a row.
  struct Triplet {
    std::size_t row;
    std::size_t col;
    double value;
  };
  std::vector<Triplet> triplets() const;
};

struct AssembledData {
  SharedNames vars;
  SharedKeys row_keys;
  SharedKeys col_keys;
  AssembledCsr csr;
  // Unique for every storage built or derived (values changed): solver
  // objects remember the stamp of the storage they factorised.
  std::uint64_t stamp = 0;
  // The revision of each block, in block order, when the storage was built
  // from the blocks; absent for storage that does not come from them.
  std::optional<std::vector<std::uint64_t>> block_revisions;
  // The registry the keys' node ids belong to (absent for a matrix that
  // never had a block): a matrix that keeps only its storage (a lumped
  // one) still lays its vectors out as node fields on it.
  std::optional<CoordsHandle> registry;
};

// A fresh stamp for new assembled storage.
std::uint64_t next_storage_stamp();

// What a solver stores in a matrix's cache: a factorisation, a
// condensation or an active-set state, tied to the storage it was built
// from.
struct CachedSolverState {
  virtual ~CachedSolverState() = default;
  std::uint64_t storage_stamp = 0;
};

// One slot under its own mutex, so that solvers can fill it through a
// matrix they only read. Copies start empty: a cache never travels to
// another matrix.
class SolverCache {
 public:
  SolverCache() : s_(std::make_unique<Slot>()) {}
  SolverCache(const SolverCache&) : SolverCache() {}
  SolverCache(SolverCache&&) noexcept = default;
  SolverCache& operator=(const SolverCache&) {
    clear();
    return *this;
  }
  SolverCache& operator=(SolverCache&&) noexcept = default;

  std::shared_ptr<const CachedSolverState> get() const;
  void store(std::shared_ptr<const CachedSolverState> state) const;
  void clear() const;
  bool empty() const { return get() == nullptr; }

 private:
  struct Slot {
    std::mutex m;
    std::shared_ptr<const CachedSolverState> state;
  };
  std::unique_ptr<Slot> s_;
};

class Matrix : public Aggregate<SubMatrix, Matrix> {
 public:
  static constexpr const char* kName = "Matrix";
  static constexpr const char* kPartNoun = "sub-matrix(es)";

  std::optional<AssembledData> assembled;
  SolverCache cache;

  Matrix() = default;

  // ---- the aggregate ------------------------------------------------------
  // Blocks on one registry ("mismatched Coords").
  Status check_push(const SubMatrixHandle& block) const;
  // Appends the handle (shared, no duplicate test) and drops the storage
  // and the cache.
  Status add_sub(SubMatrixHandle block);
  Status add_subs(const Matrix& other);
  // Appends each block not yet listed (by identity); drops storage and
  // cache when anything was appended.
  Status try_extend_from(std::span<const SubMatrixHandle> blocks);
  // A's handles, then B's, all shared.
  static Result<Matrix> concat(std::span<const SubMatrixHandle> a, std::span<const SubMatrixHandle> b);
  // The blocks whose physics contain the tag (shared, in order).
  Matrix filter(Physics tag) const;
  void drop_storage();

  // ---- numbering ------------------------------------------------------------
  // Whether the blocks' declarations make the matrix symmetric.
  bool symmetric() const;
  // The variable table computed from the blocks (first-seen order).
  std::vector<std::string> field_names() const;
  // The stored table when assembled, field_names() otherwise.
  SharedNames dof_vars() const;
  // Row and column orders against `table`.
  Result<std::pair<std::vector<DofKey>, std::vector<DofKey>>> dof_orders(std::span<const std::string> table) const;
  std::vector<DofKey> collect_dof_keys(bool rows, std::span<const std::string> table) const;
  Result<std::pair<std::vector<DofKey>, std::vector<DofKey>>> collect_conjugate_dof_keys(
      std::span<const std::string> table) const;
  // The stored orders when assembled, freshly computed ones otherwise.
  Result<std::pair<SharedKeys, SharedKeys>> dof_key_orders() const;
  Result<std::vector<Dof>> row_dofs() const;
  Result<std::vector<Dof>> col_dofs() const;

  // ---- finalization -----------------------------------------------------------
  // Builds the assembled storage from the literal blocks. Nothing happens
  // when the storage is present and no member block changed since it was
  // built; otherwise it is (re)built, and a rebuild drops the cache.
  Status finalize();
  // Whether a member block changed since the storage was built.
  bool storage_is_stale() const;
  std::vector<std::uint64_t> block_revisions() const;
  // Every literal entry as (global row, global column, value × factor), in
  // block order, then entry order.
  std::vector<AssembledCsr::Triplet> build_global_triplets(std::span<const std::string> table,
                                                           std::span<const DofKey> row_order,
                                                           std::span<const DofKey> col_order) const;
  // Compressed rows of n rows and ncols columns from (row, column, value)
  // triplets: columns ascending in a row, repeated positions summed in
  // triplet order.
  static AssembledCsr compress_triplets(std::size_t n, std::size_t ncols, std::vector<AssembledCsr::Triplet> trips);

  // ---- storage access -----------------------------------------------------------
  struct CsrView {
    std::span<const std::size_t> row_offsets;
    std::span<const std::size_t> col_indices;
    std::span<const double> values;
  };
  // The storage's arrays. Refused without storage (not_finalized) and when
  // a member block changed since the storage was built (stale_storage):
  // nothing reads values the blocks no longer hold.
  Result<CsrView> csr_arrays() const;
  // The same test alone.
  Status check_storage() const;
  struct Csc {
    std::size_t nrows = 0;
    std::size_t ncols = 0;
    std::vector<std::size_t> col_offsets;
    std::vector<std::size_t> row_indices;
    std::vector<double> values;
  };
  Result<Csc> to_csc() const;

  // ---- queries --------------------------------------------------------------
  std::size_t entry_count() const;
  std::size_t memory_bytes() const;
  std::vector<Physics> physics() const;
  double get(NodeId row_node, std::string_view row_field, NodeId col_node, std::string_view col_field) const;
  Result<std::vector<double>> dense() const;
  std::vector<EntryTuple> iter_entries() const;

  // ---- solver cache -----------------------------------------------------------
  // The cached object when it is a T built from the current storage.
  template <class T>
  std::shared_ptr<const T> cached_factorization() const {
    auto s = cache.get();
    if (!s || !assembled || s->storage_stamp != assembled->stamp || storage_is_stale()) return nullptr;
    return std::dynamic_pointer_cast<const T>(s);
  }
  void store_factorization(std::shared_ptr<const CachedSolverState> state) const { cache.store(std::move(state)); }

  // ---- texts ------------------------------------------------------------------
  // ", 3 row(s) × 3 col(s), symmetric, ~240 B"
  std::optional<std::string> display_extra() const;
  // "Matrix: 2 sub-matrix(es) [#a1, #b2], 3 row(s) × 3 col(s), ~240 B"
  std::string display() const;
  // The display line, then the dense grid labelled with "(node,variable)".
  std::string dump(const DumpOptions& o) const;
};

// The error of a matrix read before it has storage: for a matrix holding
// computed blocks (assembled from a model, or loaded from a file), which
// finalize() cannot build, "Matrix has not been assembled; call assemble()
// before solving or reading it (it holds blocks computed from a model,
// which finalize() cannot build)"; otherwise the not_finalized() message.
Error not_finalized(const Matrix& m);

// The error of a matrix whose blocks changed since its storage was built:
// "Matrix: its blocks changed since its storage was built (entries added
// or set after finalize()); call finalize() again before solving or
// reading it" (assemble() for computed blocks).
Error stale_storage(const Matrix& m);

// "(12,u_x)"
std::string dof_label(NodeId node, std::string_view var);

}  // namespace ror
