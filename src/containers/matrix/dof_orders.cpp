// Global numbering of a matrix's rows and columns: the symmetry test, the
// variable table, the independent collection of row and column keys, the
// conjugate walk of a symmetric matrix and the reordering by the
// registry's node permutation.
#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>

#include "containers/matrix/dof_index.hpp"
#include "containers/matrix/matrix.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"

namespace ror {

namespace {

using Orders = std::pair<std::vector<DofKey>, std::vector<DofKey>>;

// The new number of a node under a permutation (a node beyond it, which a
// registry's own permutation never leaves, sorts last).
std::uint64_t renumbered(const std::vector<std::uint32_t>& perm, NodeId n) {
  // Permutation values have 32 bits, so adding 2^32 puts an uncovered node after all of them, in
  // order of its id. With a permutation of 3 entries, node 5 becomes 4294967301.
  return n < perm.size() ? perm[n] : (std::uint64_t{1} << 32) + n;
}

// The permutation of the first block's registry, if any.
std::optional<std::vector<std::uint32_t>> permutation_of(const Matrix& m) {
  // Only the first block is asked. Its lock lasts for the next statement only; the copied handle
  // then keeps the registry reachable while its own lock is taken.
  if (m.subs.empty()) return std::nullopt;
  CoordsHandle coords = m.subs.front().read()->coords();
  auto g = coords.read();
  return g->permutation();
}

// The sort compares nodes only and must be stable, so that the variables of one node keep the
// order in which they were collected. With the permutation {2, 0, 1}, keys of nodes 0, 1, 2 end up
// in the order 1, 2, 0.
void reorder_single(std::vector<DofKey>& order, const std::vector<std::uint32_t>& perm) {
  par::stable_sort(order.begin(), order.end(), [&](DofKey a, DofKey b) {
    return renumbered(perm, key_node(a)) < renumbered(perm, key_node(b));
  });
}

// Pairs stay together: they are sorted by their row key's node.
void reorder_pairs(Orders& o, const std::vector<std::uint32_t>& perm) {
  // Sorting the two lists separately could move a row key and its conjugate column key to
  // different positions, and row k would no longer face column k.
  std::vector<std::pair<DofKey, DofKey>> pairs(o.first.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {o.first[i], o.second[i]};
  par::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
    return renumbered(perm, key_node(a.first)) < renumbered(perm, key_node(b.first));
  });
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    o.first[i] = pairs[i].first;
    o.second[i] = pairs[i].second;
  }
}

// This bound sizes the dense table of dof::Seen, whose take does not check its index, so it must
// cover every node whose key is taken later. A mesh without connectivity gives 0.
std::uint64_t max_node_of(const SubMesh& s) {
  std::uint64_t m = 0;
  for (NodeId n : s.connectivity()) m = std::max<std::uint64_t>(m, n);
  return m;
}

// "node 7 · f_x"
std::string dof_text(DofKey k, std::span<const std::string> table) {
  const std::uint32_t v = key_var(k);
  return fmt::format("node {} · {}", key_node(k), v < table.size() ? std::string_view(table[v]) : "?");
}

// Appends a row key and the column key facing it at the same position. If both are new they are
// added; if both were taken, as for a node shared by two blocks, nothing is added. If only one was
// taken it already has another partner: after (a, b), the pair (a, c) fails. Both keys are marked
// before the test, so after a failure the two sets are no longer usable.
Status push_conjugate(dof::Seen& rows_seen, dof::Seen& cols_seen, std::vector<DofKey>& rows,
                      std::vector<DofKey>& cols, std::span<const std::string> table, DofKey r, DofKey c) {
  const bool r_was = rows_seen.take(r);
  const bool c_was = cols_seen.take(c);
  if (r_was != c_was)
    return fail(
        "Matrix: {} and {} are declared conjugate, but one of them is already paired with another DOF — two blocks "
        "disagree on what faces what",
        dof_text(r, table), dof_text(c, table));
  if (!r_was) {
    rows.push_back(r);
    cols.push_back(c);
  }
  return {};
}

Error size_mismatch(const char* what, std::size_t rows, std::size_t cols) {
  return fail(
      "Matrix: {} faces {} row DOF(s) with {} column DOF(s); a block declaring symmetry must be square, and the two "
      "members of a pair must be each other's transpose",
      what, rows, cols);
}

}  // namespace

std::string dof_label(NodeId node, std::string_view var) { return fmt::format("({},{})", node, var); }

// One block without declared symmetry is enough to answer false. Full blocks need no counterpart,
// while half blocks must balance: each pair needs as many blocks on one side as on the other. A
// matrix without blocks counts as symmetric.
bool Matrix::symmetric() const {
  // Pair bases with their two side counters, in first-seen order.
  std::vector<std::pair<std::uint64_t, std::array<std::size_t, 2>>> tally;
  for (const auto& h : subs) {
    const Symmetry s = h.read()->symmetry();
    if (s.is_none()) return false;
    if (!s.is_half()) continue;
    // The lowest bit of the identifier tells the side and the other bits the pair: identifiers 6
    // and 7 share base 6 and count on sides 0 and 1.
    const std::uint64_t base = s.pair & ~std::uint64_t{1};
    auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == base; });
    if (it == tally.end()) {
      tally.push_back({base, {0, 0}});
      it = tally.end() - 1;
    }
    ++it->second[s.pair & 1];
  }
  return std::all_of(tally.begin(), tally.end(), [](const auto& t) { return t.second[0] == t.second[1]; });
}

// The position of a name in this list is the variable index coded in the DOF keys, so keys may be
// decoded only with the table they were built from. Names keep their first-seen order over the
// blocks.
std::vector<std::string> Matrix::field_names() const {
  std::vector<std::string> out;
  for (const auto& h : subs) {
    auto g = h.read();
    for (const auto& n : g->field_names())
      if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  return out;
}

// Once assembled, the stored names must be used, because the stored keys were coded against them.
SharedNames Matrix::dof_vars() const {
  if (assembled) return assembled->vars;
  return std::make_shared<const std::vector<std::string>>(field_names());
}

// Works in two passes: the first finds the largest node id and a bound on the key count, the
// second takes the keys block by block and keeps the first occurrence of each. Rows and columns
// are collected by separate calls, so their orders need not correspond.
std::vector<DofKey> Matrix::collect_dof_keys(bool rows, std::span<const std::string> table) const {
  std::uint64_t max_node = 0, expected = 0;
  for (const auto& h : subs) {
    auto g = h.read();
    auto s = (rows ? g->row_support() : g->col_support()).read();
    max_node = std::max(max_node, max_node_of(*s));
    expected += rows ? g->n_rows() : g->n_cols();
  }
  // The expected count includes keys shared between blocks, so it is an upper bound: two blocks of
  // 4 rows sharing 2 give 8 expected keys but an order of 6.
  dof::Seen seen(max_node, table.size(), expected);
  std::vector<DofKey> order;
  order.reserve(static_cast<std::size_t>(expected));
  for (const auto& h : subs) {
    auto g = h.read();
    for (DofKey k : rows ? g->row_dof_keys(table) : g->col_dof_keys(table))
      if (!seen.take(k)) order.push_back(k);
  }
  // The block locks of the loops are released by now, which matters because permutation_of locks
  // the first block again.
  if (auto perm = permutation_of(*this)) reorder_single(order, *perm);
  return order;
}

// Builds both orders together so that position k of the rows is conjugate to position k of the
// columns. It assumes that symmetric() holds; the sizes and partners are still checked, and a
// mismatch is returned as an error.
Result<Orders> Matrix::collect_conjugate_dof_keys(std::span<const std::string> table) const {
  std::uint64_t max_node = 0, expected = 0;
  for (const auto& h : subs) {
    auto g = h.read();
    {
      auto s = g->row_support().read();
      max_node = std::max(max_node, max_node_of(*s));
    }
    // Both sets are sized by one node bound, so the column support must be scanned too; when it is
    // the same mesh, the second scan is skipped.
    if (!same(g->row_support(), g->col_support())) {
      auto s = g->col_support().read();
      max_node = std::max(max_node, max_node_of(*s));
    }
    expected += g->n_rows();
  }
  dof::Seen rows_seen(max_node, table.size(), expected);
  dof::Seen cols_seen(max_node, table.size(), expected);
  Orders o;
  o.first.reserve(static_cast<std::size_t>(expected));
  o.second.reserve(static_cast<std::size_t>(expected));
  // Marks half blocks already used as a partner, so that the outer loop does not treat their pair
  // again from the other side.
  std::vector<std::uint8_t> consumed(subs.size(), 0);

  for (std::size_t i = 0; i < subs.size(); ++i) {
    if (consumed[i]) continue;
    auto g = subs[i].read();
    const Symmetry sym = g->symmetry();
    const std::vector<DofKey> r = g->row_dof_keys(table);
    const std::vector<DofKey> c = g->col_dof_keys(table);
    if (sym.is_full()) {
      if (r.size() != c.size()) return size_mismatch("a Full block", r.size(), c.size());
      for (std::size_t k = 0; k < r.size(); ++k)
        ROR_TRY(push_conjugate(rows_seen, cols_seen, o.first, o.second, table, r[k], c[k]));
      continue;
    }
    if (!sym.is_half()) continue;  // not reached: the matrix was found symmetric
    std::optional<std::size_t> partner;
    // The same handle listed twice carries the same identifier, so it is
    // never its own partner (and is not locked a second time).
    for (std::size_t j = 0; j < subs.size() && !partner; ++j) {
      // Flipping the lowest bit gives the opposite side of the same pair: a block with identifier
      // 6 looks for one with 7.
      if (j == i || consumed[j] || same(subs[j], subs[i])) continue;
      const Symmetry sj = subs[j].read()->symmetry();
      if (sj.is_half() && sj.pair == (sym.pair ^ 1)) partner = j;
    }
    if (!partner)
      return Error::message(
          "Matrix: a Half block has no partner in this matrix, so the two DOF orders cannot be paired — the symmetry "
          "declaration and the blocks disagree");
    auto pg = subs[*partner].read();
    const std::vector<DofKey> rp = pg->row_dof_keys(table);
    const std::vector<DofKey> cp = pg->col_dof_keys(table);
    // Both sizes are checked before the loops below, which index the two key lists of a pair with
    // one counter.
    if (r.size() != cp.size()) return size_mismatch("a Half pair", r.size(), cp.size());
    if (rp.size() != c.size()) return size_mismatch("a Half pair", rp.size(), c.size());
    // The partner is the transpose, so this block's rows face the partner's columns, and the
    // partner's rows face this block's columns. For a block with rows u and columns p, the first
    // loop pairs u with u and the second p with p.
    for (std::size_t k = 0; k < r.size(); ++k)
      ROR_TRY(push_conjugate(rows_seen, cols_seen, o.first, o.second, table, r[k], cp[k]));
    for (std::size_t k = 0; k < rp.size(); ++k)
      ROR_TRY(push_conjugate(rows_seen, cols_seen, o.first, o.second, table, rp[k], c[k]));
    consumed[*partner] = 1;
  }
  if (auto perm = permutation_of(*this)) reorder_pairs(o, *perm);
  return o;
}

// Only the symmetric path can fail; independent collection accepts blocks of any shape.
Result<Orders> Matrix::dof_orders(std::span<const std::string> table) const {
  if (symmetric()) return collect_conjugate_dof_keys(table);
  Orders o;
  o.first = collect_dof_keys(true, table);
  o.second = collect_dof_keys(false, table);
  return o;
}

// An assembled matrix shares its stored key lists without numbering anything again. Otherwise both
// orders are computed afresh at each call and not cached.
Result<std::pair<SharedKeys, SharedKeys>> Matrix::dof_key_orders() const {
  if (assembled) return std::pair{assembled->row_keys, assembled->col_keys};
  const std::vector<std::string> table = field_names();
  Orders o = ROR_TRY(dof_orders(table));
  return std::pair{std::make_shared<const std::vector<DofKey>>(std::move(o.first)),
                   std::make_shared<const std::vector<DofKey>>(std::move(o.second))};
}

namespace {

// A variable index outside the table gives an empty name instead of an out-of-range read.
std::vector<Dof> decode_keys(const std::vector<DofKey>& keys, const std::vector<std::string>& table) {
  std::vector<Dof> out;
  out.reserve(keys.size());
  for (DofKey k : keys) {
    const std::uint32_t v = key_var(k);
    out.emplace_back(key_node(k), v < table.size() ? table[v] : std::string());
  }
  return out;
}

}  // namespace

// Without an assembled form, the name table is built once for the keys and again for decoding. The
// two agree as long as the blocks do not change between the calls.
Result<std::vector<Dof>> Matrix::row_dofs() const {
  auto orders = ROR_TRY(dof_key_orders());
  return decode_keys(*orders.first, *dof_vars());
}

// Both orders are computed even though only the columns are returned, since the conjugate walk
// cannot produce one without the other.
Result<std::vector<Dof>> Matrix::col_dofs() const {
  auto orders = ROR_TRY(dof_key_orders());
  return decode_keys(*orders.second, *dof_vars());
}

}  // namespace ror
