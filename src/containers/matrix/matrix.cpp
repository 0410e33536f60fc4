// The matrix as an aggregate of blocks, its solver cache and its queries.
#include "containers/matrix/matrix.hpp"

#include <atomic>

#include "containers/matrix/dof_index.hpp"
#include "core/format.hpp"

namespace ror {

Error not_finalized() {
  return Error::message("Matrix has not been finalized; call finalize() before solving or reading it");
}

// One computed block is enough to choose the assemble() message. A matrix with no blocks, or with
// literal ones only, falls through to the finalize() message.
Error not_finalized(const Matrix& m) {
  for (const auto& h : m.subs)
    if (h.read()->is_computed())
      return Error::message(
          "Matrix has not been assembled; call assemble() before solving or reading it (it holds blocks computed "
          "from a model, which finalize() cannot build)");
  return not_finalized();
}

Error stale_storage(const Matrix& m) {
  for (const auto& h : m.subs)
    if (h.read()->is_computed())
      return Error::message(
          "Matrix: its blocks changed since its storage was built; call assemble() again before solving or reading "
          "it");
  return Error::message(
      "Matrix: its blocks changed since its storage was built (entries added or set after finalize()); call "
      "finalize() again before solving or reading it");
}

// The first stamp handed out is 1, so 0, the default in AssembledData and CachedSolverState, does
// not match a stamp from here. Relaxed order is enough: the atomic add alone makes the numbers
// distinct, and no other data is published through the counter.
std::uint64_t next_storage_stamp() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Walks the rows in order, so offsets {0, 2, 3} with columns {0, 2, 1} give positions (0,0),
// (0,2), (1,1). Both structure pointers must be set.
std::vector<AssembledCsr::Triplet> AssembledCsr::triplets() const {
  std::vector<Triplet> out;
  out.reserve(values.size());
  const auto& off = *row_offsets;
  const auto& cols = *col_indices;
  for (std::size_t r = 0; r < rows(); ++r)
    for (std::size_t k = off[r]; k < off[r + 1]; ++k) out.push_back({r, cols[k], values[k]});
  return out;
}

// ---------------------------------------------------------------------------
// Solver cache.

std::shared_ptr<const CachedSolverState> SolverCache::get() const {
  // The pointer is copied under the lock, so the caller's object stays alive even if another
  // thread then stores or clears.
  std::lock_guard<std::mutex> l(s_->m);
  return s_->state;
}

void SolverCache::store(std::shared_ptr<const CachedSolverState> state) const {
  std::lock_guard<std::mutex> l(s_->m);
  s_->state = std::move(state);
}

void SolverCache::clear() const {
  // Declared outside the locked scope so that a destructor, possibly of a large factorisation,
  // does not run while other threads wait for the mutex.
  std::shared_ptr<const CachedSolverState> old;
  {
    std::lock_guard<std::mutex> l(s_->m);
    old = std::move(s_->state);
    s_->state.reset();
  }
  // `old` is released here, outside the lock.
}

// ---------------------------------------------------------------------------
// The aggregate.

Status Matrix::check_push(const SubMatrixHandle& block) const {
  // The first block fixes the registry, so an empty matrix accepts whichever block comes first.
  // Later ones are compared with that first block only.
  if (subs.empty()) return {};
  CoordsHandle mine = subs.front().read()->coords();
  if (same(block, subs.front())) return {};
  CoordsHandle theirs = block.read()->coords();
  if (!same(mine, theirs)) return Error::message("mismatched Coords");
  return {};
}

void Matrix::drop_storage() {
  assembled.reset();
  cache.clear();
}

Status Matrix::add_sub(SubMatrixHandle block) {
  // Checked before anything changes: a refused block leaves the list, the storage and the cache as
  // they were.
  ROR_TRY(check_push(block));
  subs.push_back(std::move(block));
  drop_storage();
  return {};
}

Status Matrix::add_subs(const Matrix& other) {
  // Every block of `other` is on one registry: checking its first block
  // covers them all, before anything is appended.
  if (!other.subs.empty()) ROR_TRY(check_push(other.subs.front()));
  std::vector<SubMatrixHandle> parts = other.subs;  // `other` may be this matrix
  for (auto& p : parts) subs.push_back(std::move(p));
  // Reached even when `other` has no blocks, so the storage is dropped then too.
  drop_storage();
  return {};
}

Status Matrix::try_extend_from(std::span<const SubMatrixHandle> blocks) {
  if (blocks.empty()) return {};
  std::vector<const void*> present, offered;
  present.reserve(subs.size());
  offered.reserve(blocks.size());
  for (const auto& s : subs) present.push_back(s.id());
  for (const auto& b : blocks) offered.push_back(b.id());
  const std::vector<std::size_t> fresh = new_identities(present, offered);
  // With nothing new to append, the storage and the cache still match the blocks and are kept.
  if (fresh.empty()) return {};
  for (std::size_t i : fresh) ROR_TRY(check_push(blocks[i]));
  for (std::size_t i : fresh) subs.push_back(blocks[i]);
  drop_storage();
  return {};
}

// A handle given twice is listed twice, and its entries then count twice in every sum over the
// blocks.
Result<Matrix> Matrix::concat(std::span<const SubMatrixHandle> a, std::span<const SubMatrixHandle> b) {
  Matrix out;
  for (const auto& h : a) ROR_TRY(out.add_sub(h));
  for (const auto& h : b) ROR_TRY(out.add_sub(h));
  return out;
}

Matrix Matrix::filter(Physics tag) const {
  Matrix out;
  for (const auto& h : subs) {
    bool keep;
    {
      // `p` refers into the block, so the read access `g` must last until the search is done; it
      // ends before the handle is appended.
      auto g = h.read();
      const auto& p = g->physics();
      keep = std::find(p.begin(), p.end(), tag) != p.end();
    }
    if (keep) out.subs.push_back(h);  // same registry as this matrix
  }
  return out;
}

// ---------------------------------------------------------------------------
// Storage access.

Status Matrix::check_storage() const {
  // Tested first because storage_is_stale() answers false when there is no storage. Storage
  // without block revisions passes both tests.
  if (!assembled) return not_finalized(*this);
  if (storage_is_stale()) return stale_storage(*this);
  return {};
}

Result<Matrix::CsrView> Matrix::csr_arrays() const {
  ROR_TRY(check_storage());
  const auto& c = assembled->csr;
  // The spans borrow the storage's arrays: they dangle once this matrix drops or rebuilds its
  // storage.
  return CsrView{*c.row_offsets, *c.col_indices, c.values};
}

// ---------------------------------------------------------------------------
// Queries.

std::size_t Matrix::entry_count() const {
  // Counted per block, before finalize() merges repeated positions, so the sum can exceed the
  // number of stored values.
  std::size_t n = 0;
  for (const auto& h : subs) n += h.read()->entry_count();
  return n;
}

std::size_t Matrix::memory_bytes() const {
  std::size_t n = 0;
  for (const auto& h : subs) n += h.read()->memory_bytes();
  if (assembled) {
    const auto& c = assembled->csr;
    // Every element is taken as 8 bytes: 3 values in a 3 × 3 matrix give 8 * (3 + 4 + 3 + 3 + 3) =
    // 128. Arrays shared with other matrices are counted in full here.
    n += 8 * (c.values.size() + c.row_offsets->size() + c.col_indices->size() + assembled->row_keys->size() +
              assembled->col_keys->size());
  }
  return n;
}

std::vector<Physics> Matrix::physics() const {
  std::vector<Physics> out;
  for (const auto& h : subs) {
    auto g = h.read();
    for (Physics p : g->physics())
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

double Matrix::get(NodeId row_node, std::string_view row_field, NodeId col_node, std::string_view col_field) const {
  // The blocks themselves when there is no storage, or when it no longer
  // holds their values.
  if (!assembled || storage_is_stale()) {
    // A position held by several blocks is summed, as the merge in compress_triplets() does.
    double sum = 0.0;
    for (const auto& h : subs) sum += h.read()->get(row_node, row_field, col_node, col_field);
    return sum;
  }
  const auto& vars = *assembled->vars;
  auto rv = std::find(vars.begin(), vars.end(), row_field);
  auto cv = std::find(vars.begin(), vars.end(), col_field);
  if (rv == vars.end() || cv == vars.end()) return 0.0;
  const DofKey rk = dof_key(row_node, static_cast<std::uint32_t>(rv - vars.begin()));
  const DofKey ck = dof_key(col_node, static_cast<std::uint32_t>(cv - vars.begin()));
  const auto& rows = *assembled->row_keys;
  const auto& cols = *assembled->col_keys;
  // A linear search, since the keys stand in numbering order, which need not be ascending key
  // order.
  auto r = std::find(rows.begin(), rows.end(), rk);
  auto c = std::find(cols.begin(), cols.end(), ck);
  if (r == rows.end() || c == cols.end()) return 0.0;
  const std::size_t ri = static_cast<std::size_t>(r - rows.begin());
  const std::size_t ci = static_cast<std::size_t>(c - cols.begin());
  const auto& csr = assembled->csr;
  const auto& off = *csr.row_offsets;
  const auto first = csr.col_indices->begin() + static_cast<std::ptrdiff_t>(off[ri]);
  const auto last = csr.col_indices->begin() + static_cast<std::ptrdiff_t>(off[ri + 1]);
  // Relies on columns increasing strictly within a row. With columns {0, 2, 5} and ci = 3 the
  // search stops at 5, which differs, so the entry reads as 0.0.
  auto it = std::lower_bound(first, last, ci);
  if (it == last || *it != ci) return 0.0;
  return csr.values[static_cast<std::size_t>(it - csr.col_indices->begin())];
}

Result<std::vector<double>> Matrix::dense() const {
  ROR_TRY(check_storage());
  const auto& csr = assembled->csr;
  const std::size_t nr = assembled->row_keys->size(), nc = assembled->col_keys->size();
  // Row-major: with nc = 3, row 1, column 2 lands at 1 * 3 + 2 = 5. Plain assignment suffices
  // below because a position is stored once at most.
  std::vector<double> out(nr * nc, 0.0);
  const auto& off = *csr.row_offsets;
  const auto& cols = *csr.col_indices;
  for (std::size_t r = 0; r < csr.rows(); ++r)
    for (std::size_t k = off[r]; k < off[r + 1]; ++k) out[r * nc + cols[k]] = csr.values[k];
  return out;
}

// Reads the blocks, not the storage, so it works before finalize(). Positions shared by several
// blocks appear once for each.
std::vector<EntryTuple> Matrix::iter_entries() const {
  std::vector<EntryTuple> out;
  for (const auto& h : subs) {
    std::vector<EntryTuple> part = h.read()->iter_entries();
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return out;
}

}  // namespace ror
