// Finalization of literal matrices: the global triplets of every block
// entry, gathered by row, sorted by column within each row and merged into
// compressed rows; and the compressed-column copy of the result.
#include <Eigen/SparseCore>

#include <algorithm>

#include "containers/matrix/dof_index.hpp"
#include "containers/matrix/matrix.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"

namespace ror {

namespace {

using Triplet = AssembledCsr::Triplet;

struct RowEntry {
  std::size_t col;
  double value;
};

// Rows of at most this many entries are sorted by insertion. A row of a
// finite-element matrix holds a node's neighbours times its variables,
// typically 5 to 30 entries, and arrives nearly sorted; insertion sort
// works in place, while std::stable_sort first asks for a buffer. Measured
// on random rows: insertion 12-50 ns per entry against 55-67 for
// stable_sort up to 20 entries, about even at 27, so 20 keeps the
// quadratic worst case on the side where it still wins.
constexpr std::size_t kInsertionSortMax = 20;
// A part of more entries than this, over at least two rows, is split in
// two halves sorted at once. Sorting 4096 entries in rows of 9 takes about
// 40 µs (measured), some forty times what handing a half to another thread
// costs, so smaller parts would mostly pay for the hand-over; larger ones
// would leave threads idle on matrices of a few thousand rows.
constexpr std::size_t kSplitAbove = 4095;

void sort_row(RowEntry* b, RowEntry* e) {
  const std::size_t n = static_cast<std::size_t>(e - b);
  if (n < 2) return;
  if (n <= kInsertionSortMax) {
    for (RowEntry* i = b + 1; i < e; ++i) {
      RowEntry x = *i;
      RowEntry* j = i;
      for (; j > b && (j - 1)->col > x.col; --j) *j = *(j - 1);
      *j = x;
    }
    return;
  }
  std::stable_sort(b, e, [](const RowEntry& x, const RowEntry& y) { return x.col < y.col; });
}

// Sorts every row given by `offsets` (a run of a larger offset array: row
// i of this run lies at offsets[i] - offsets[0] .. offsets[i+1] - offsets[0]
// of `entries`) by column, keeping equal columns in their incoming order.
void sort_rows_in_place(std::span<RowEntry> entries, std::span<const std::size_t> offsets) {
  const std::size_t m = offsets.size();
  if (m >= 3 && entries.size() > kSplitAbove) {
    const std::size_t mid = (m - 1) / 2;
    const std::size_t cut = offsets[mid] - offsets[0];
    par::invoke([&] { sort_rows_in_place(entries.subspan(0, cut), offsets.subspan(0, mid + 1)); },
                [&] { sort_rows_in_place(entries.subspan(cut), offsets.subspan(mid)); });
    return;
  }
  for (std::size_t i = 0; i + 1 < m; ++i)
    sort_row(entries.data() + (offsets[i] - offsets[0]), entries.data() + (offsets[i + 1] - offsets[0]));
}

}  // namespace

std::vector<Triplet> Matrix::build_global_triplets(std::span<const std::string> table,
                                                   std::span<const DofKey> row_order,
                                                   std::span<const DofKey> col_order) const {
  const dof::Index rows(row_order, table.size());
  const dof::Index cols(col_order, table.size());
  std::size_t total = 0;
  for (const auto& h : subs) total += h.read()->entry_count();
  std::vector<Triplet> out(total);
  std::size_t at = 0;
  for (const auto& h : subs) {
    auto g = h.read();
    const Coo& coo = g->coo();
    if (coo.size() == 0) continue;
    // Global position of each local row and column (every key is found:
    // the orders were built from these blocks).
    std::vector<std::size_t> grow, gcol;
    {
      const std::vector<DofKey> rk = g->row_dof_keys(table);
      grow.resize(rk.size());
      for (std::size_t i = 0; i < rk.size(); ++i) grow[i] = rows.find(rk[i]);
    }
    {
      const std::vector<DofKey> ck = g->col_dof_keys(table);
      gcol.resize(ck.size());
      for (std::size_t i = 0; i < ck.size(); ++i) gcol[i] = cols.find(ck[i]);
    }
    const double f = g->factor();
    // Entries added by another thread since the count above are taken in.
    if (out.size() < at + coo.size()) out.resize(at + coo.size());
    Triplet* dst = out.data() + at;
    // Pieces of the pool's minimum: each entry is two table look-ups and a
    // product, a few nanoseconds, so 256 of them amortise a task.
    par::for_each_piece(coo.size(), par::kMinItems, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k)
        dst[k] = Triplet{grow[coo.row_indices[k]], gcol[coo.col_indices[k]], coo.values[k] * f};
    });
    at += coo.size();
  }
  out.resize(at);
  return out;
}

std::vector<std::uint64_t> Matrix::block_revisions() const {
  std::vector<std::uint64_t> out;
  out.reserve(subs.size());
  for (const auto& h : subs) out.push_back(h.read()->revision());
  return out;
}

bool Matrix::storage_is_stale() const {
  if (!assembled || !assembled->block_revisions) return false;
  return *assembled->block_revisions != block_revisions();
}

AssembledCsr Matrix::compress_triplets(std::size_t n, std::size_t ncols, std::vector<Triplet> trips) {
  // Gather by row (a counting sort that keeps triplet order within a row).
  std::vector<std::size_t> offsets(n + 1, 0);
  for (const Triplet& t : trips) ++offsets[t.row + 1];
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  std::vector<RowEntry> entries(trips.size());
  {
    std::vector<std::size_t> cursor(offsets.begin(), offsets.end() - 1);
    for (const Triplet& t : trips) entries[cursor[t.row]++] = RowEntry{t.col, t.value};
  }
  trips = std::vector<Triplet>();  // released, not only emptied
  sort_rows_in_place(entries, offsets);

  // Merge repeated columns (summed in triplet order).
  auto row_offsets = std::make_shared<std::vector<std::size_t>>(n + 1, 0);
  std::vector<std::size_t> cols;
  std::vector<double> values;
  cols.reserve(entries.size());
  values.reserve(entries.size());
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t first = cols.size();
    for (std::size_t k = offsets[r]; k < offsets[r + 1]; ++k) {
      if (cols.size() > first && cols.back() == entries[k].col) values.back() += entries[k].value;
      else {
        cols.push_back(entries[k].col);
        values.push_back(entries[k].value);
      }
    }
    (*row_offsets)[r + 1] = cols.size();
  }
  cols.shrink_to_fit();
  values.shrink_to_fit();
  AssembledCsr csr;
  csr.row_offsets = std::move(row_offsets);
  csr.col_indices = std::make_shared<const std::vector<std::size_t>>(std::move(cols));
  csr.values = std::move(values);
  csr.ncols = ncols;
  return csr;
}

Status Matrix::finalize() {
  if (assembled && !storage_is_stale()) return {};
  for (const auto& h : subs)
    if (h.read()->is_computed())
      return Error::message(
          "finalize: this matrix holds blocks computed from a model (made by stiffness, mass, tangent or the "
          "like, or loaded from a file); call assemble() instead, which computes their values — finalize() only "
          "gathers entries given by hand");
  // The revisions are read before the entries: an entry that slips in
  // between makes the storage look stale, never current.
  std::vector<std::uint64_t> revisions = block_revisions();
  auto vars = std::make_shared<const std::vector<std::string>>(field_names());
  auto [row_order, col_order] = ROR_TRY(dof_orders(*vars));
  AssembledCsr csr =
      compress_triplets(row_order.size(), col_order.size(), build_global_triplets(*vars, row_order, col_order));

  const bool rebuild = assembled.has_value();
  AssembledData data;
  data.vars = std::move(vars);
  data.row_keys = std::make_shared<const std::vector<DofKey>>(std::move(row_order));
  data.col_keys = std::make_shared<const std::vector<DofKey>>(std::move(col_order));
  data.csr = std::move(csr);
  data.stamp = next_storage_stamp();
  data.block_revisions = std::move(revisions);
  if (!subs.empty()) data.registry = subs.front().read()->coords();
  assembled = std::move(data);
  // Storage rebuilt over changed blocks: whatever a solver kept of the old
  // values must not be used again.
  if (rebuild) cache.clear();
  return {};
}

Result<Matrix::Csc> Matrix::to_csc() const {
  ROR_TRY(check_storage());
  const auto& c = assembled->csr;
  const auto& off = *c.row_offsets;
  const auto& cols = *c.col_indices;
  const std::size_t nr = off.empty() ? 0 : off.size() - 1;
  // Validation of the compressed rows before the conversion.
  auto invalid = [](std::string what) { return fail("to_csr: invalid CSR: {}", what); };
  if (!off.empty() && off.front() != 0) return invalid(fmt::format("row_offsets[0] is {}, expected 0", off.front()));
  if (cols.size() != c.values.size())
    return invalid(fmt::format("{} column index(es) for {} value(s)", cols.size(), c.values.size()));
  if ((off.empty() ? 0 : off.back()) != cols.size())
    return invalid(fmt::format("row_offsets ends at {} for {} stored entries", off.empty() ? 0 : off.back(),
                               cols.size()));
  for (std::size_t r = 0; r < nr; ++r) {
    if (off[r + 1] < off[r]) return invalid(fmt::format("row_offsets decreases at row {}", r));
    for (std::size_t k = off[r]; k < off[r + 1]; ++k) {
      if (cols[k] >= c.ncols)
        return invalid(fmt::format("column index {} in row {} is not below {}", cols[k], r, c.ncols));
      if (k > off[r] && cols[k] <= cols[k - 1])
        return invalid(fmt::format("column indices of row {} do not increase", r));
    }
  }
  using Index = std::int64_t;
  static_assert(sizeof(Index) == sizeof(std::size_t));
  std::vector<Index> o(off.begin(), off.end()), ci(cols.begin(), cols.end());
  if (o.empty()) o.push_back(0);
  Eigen::Map<const Eigen::SparseMatrix<double, Eigen::RowMajor, Index>> rowmajor(
      static_cast<Index>(nr), static_cast<Index>(c.ncols), static_cast<Index>(c.values.size()), o.data(), ci.data(),
      c.values.data());
  Eigen::SparseMatrix<double, Eigen::ColMajor, Index> colmajor = rowmajor;
  colmajor.makeCompressed();
  Csc out;
  out.nrows = nr;
  out.ncols = c.ncols;
  const Index nnz = colmajor.nonZeros();
  out.col_offsets.assign(colmajor.outerIndexPtr(), colmajor.outerIndexPtr() + c.ncols + 1);
  out.row_indices.assign(colmajor.innerIndexPtr(), colmajor.innerIndexPtr() + nnz);
  out.values.assign(colmajor.valuePtr(), colmajor.valuePtr() + nnz);
  return out;
}

}  // namespace ror
