/*
 * Builds rectangular matrix blocks over a row and a column support, turning (node, variable) pairs
 * into local indices and back. The factories go through make, which seals the supports, checks
 * them and fixes the block's dimensions; from_coo then adds ready entries and computed adds a
 * recipe. Literal entries are appended unscaled and unmerged, so get, dense and mul_dense sum
 * repeated positions and apply the factor when they read. One numbering rule, chosen by the
 * block's ordering, links entry insertion, lookups, DOF lists and DOF keys, and these must stay in
 * step. Supports are read under their locks, row before column.
 */
#include "containers/matrix/sub_matrix.hpp"

#include "containers/mesh/node_index.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <cmath>

#include "core/debug.hpp"
#include "core/format.hpp"

namespace ror {

namespace {

// Indexed by the numeric value of DofOrdering, so the order here must follow the enumerators:
// VarsThenNodes is 0 and NodesThenVars is 1. The debug table below obeys the same rule.
constexpr std::string_view kOrderingNames[] = {"vars_then_nodes", "nodes_then_vars"};
constexpr std::string_view kOrderingDebug[] = {"VarsThenNodes", "NodesThenVars"};
// Half has no entry because it needs a pair identifier, which a bare option word cannot carry.
constexpr std::string_view kSymmetryNames[] = {"full", "none"};

// Linear scan that returns the first match, so if a name were listed twice its later position
// would never be found by name.
std::optional<std::size_t> find_var(std::span<const std::string> vars, std::string_view name) {
  for (std::size_t i = 0; i < vars.size(); ++i)
    if (vars[i] == name) return i;
  return std::nullopt;
}

// The index of each variable of a block in the matrix's variable table
// (which holds them all; a missing one would be a caller's defect).
std::vector<std::uint32_t> table_indices(std::span<const std::string> vars, std::span<const std::string> table) {
  std::vector<std::uint32_t> out(vars.size(), 0);
  for (std::size_t v = 0; v < vars.size(); ++v) {
    auto i = find_var(table, vars[v]);
    ROR_ASSERT(i.has_value());
    out[v] = static_cast<std::uint32_t>(i.value_or(0));
  }
  return out;
}

// Reads both supports under their locks (one lock when they are the same
// sub-mesh), row support first.
class SupportLocks {
 public:
  // The row guard is taken in the initializer list and the column guard in the body, which fixes
  // the order. When both handles name the same sub-mesh, col_ stays empty and no second guard is
  // taken.
  SupportLocks(const SubMeshHandle& row, const SubMeshHandle& col) : row_(row.read()) {
    if (!same(row, col)) col_.emplace(col.read());
  }
  const SubMesh& row() const { return *row_; }
  // An empty col_ means the supports are one sub-mesh, so the row guard serves both sides.
  const SubMesh& col() const { return col_ ? **col_ : *row_; }

 private:
  ReadGuard<SubMesh> row_;
  std::optional<ReadGuard<SubMesh>> col_;
};

// "SubMatrix: row_support lists NodeId(4) more than once; ..." for a
// support whose connectivity repeats a node.
Status check_distinct(const SubMesh& support, const char* side) {
  const auto conn = support.connectivity();
  // The index holds one entry per distinct node, so equal sizes prove there is no repeat and the
  // set below is skipped. With connectivity 4, 7, 4 the sizes are 2 and 3, and the scan reports
  // node 4 when it meets it the second time.
  if (support.node_index().size() == conn.size()) return {};
  boost::unordered_flat_set<NodeId> seen;
  seen.reserve(conn.size());
  for (NodeId n : conn)
    if (!seen.insert(n).second)
      return fail("SubMatrix: {}_support lists NodeId({}) more than once; a block support must list each node once",
                  side, n);
  return {};
}

}  // namespace

std::string_view ordering_name(DofOrdering o) { return kOrderingNames[static_cast<std::size_t>(o)]; }
std::string_view ordering_debug(DofOrdering o) { return kOrderingDebug[static_cast<std::size_t>(o)]; }

// Yields nullopt for unknown text and leaves the error message to the caller.
std::optional<DofOrdering> parse_ordering(std::string_view text) {
  if (text == kOrderingNames[1]) return DofOrdering::NodesThenVars;
  if (text == kOrderingNames[0]) return DofOrdering::VarsThenNodes;
  return std::nullopt;
}

// The extern declaration in the header gives this constant external linkage; without it, constexpr
// would keep the name local to this translation unit.
constexpr OptionTable kBlockSymmetryOption{"symmetry", kSymmetryNames};

// Prints the pair identifier whole, side bit included, so the two partners of one pair read
// Half(12) and Half(13).
std::string Symmetry::debug() const {
  switch (kind) {
    case Kind::Full:
      return "Full";
    case Kind::Half:
      return fmt::format("Half({})", pair);
    case Kind::None:
      break;
  }
  return "None";
}

// Drops the pair identifier, so both partners of a pair give the same word.
std::string_view Symmetry::dump_text() const {
  switch (kind) {
    case Kind::Full:
      return "full";
    case Kind::Half:
      return "half";
    case Kind::None:
      break;
  }
  return "none";
}

std::string memory_text(std::size_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  double q = static_cast<double>(bytes) / 1024.0;
  std::size_t u = 0;
  // The bound on u stops at the last unit, so very large sizes stay in TB with a quotient above
  // 1024. For 1048576 bytes, q starts at 1024.0 kB, is divided once more and prints as 1.0 MB.
  while (q >= 1024.0 && u + 1 < std::size(kUnits)) {
    q /= 1024.0;
    ++u;
  }
  return fmt::format("{:.1f} {}", q, kUnits[u]);
}

// ---------------------------------------------------------------------------
// Construction.

Result<SubMatrix> SubMatrix::make(SubMeshHandle row_support, SubMeshHandle col_support,
                                  std::vector<std::string> dual_vars, std::vector<std::string> primal_vars,
                                  DofOrdering ordering, Symmetry symmetry) {
  // Sealed first, so that the supports stay sealed whatever follows.
  seal(row_support);
  seal(col_support);
  // The temporary read guard is released at the end of this statement, before SupportLocks takes
  // its own guards on the same sub-meshes.
  CoordsHandle coords = row_support.read()->coords();
  std::size_t row_nodes = 0, col_nodes = 0;
  {
    // The scope ends the guards before the handles are moved into the block. Only the node counts
    // are carried out of it.
    SupportLocks s(row_support, col_support);
    if (!same(s.row().coords(), s.col().coords())) return Error::message("mismatched Coords");
    ROR_TRY(check_distinct(s.row(), "row"));
    // A sub-mesh used on both sides has already passed as the row support.
    if (!same(row_support, col_support)) ROR_TRY(check_distinct(s.col(), "col"));
    row_nodes = s.row().connectivity().size();
    col_nodes = s.col().connectivity().size();
  }
  SubMatrix m(std::move(row_support), std::move(col_support), std::move(coords));
  m.row_nodes_ = row_nodes;
  m.col_nodes_ = col_nodes;
  // The dimensions must be computed before the variable lists are moved from below. Four row nodes
  // with two dual variables give 8 rows.
  m.coo_.nrows = row_nodes * dual_vars.size();
  m.coo_.ncols = col_nodes * primal_vars.size();
  m.dual_vars_ = std::move(dual_vars);
  m.primal_vars_ = std::move(primal_vars);
  m.ordering_ = ordering;
  // Symmetry is stored as declared; neither this function nor from_coo compares it with the
  // entries.
  m.symmetry_ = symmetry;
  return m;
}

Result<SubMatrix> SubMatrix::create(SubMeshHandle row_support, SubMeshHandle col_support,
                                    std::vector<std::string> dual_vars, std::vector<std::string> primal_vars,
                                    DofOrdering ordering, Symmetry symmetry) {
  return make(std::move(row_support), std::move(col_support), std::move(dual_vars), std::move(primal_vars), ordering,
              symmetry);
}

Result<SubMatrix> SubMatrix::from_coo(SubMeshHandle row_support, SubMeshHandle col_support,
                                      std::vector<std::string> dual_vars, std::vector<std::string> primal_vars,
                                      DofOrdering ordering, Symmetry symmetry, Coo coo) {
  // After make, m.coo_ holds the implied dimensions and no entries, which is what the incoming
  // data is compared with.
  SubMatrix m = ROR_TRY(make(std::move(row_support), std::move(col_support), std::move(dual_vars),
                             std::move(primal_vars), ordering, symmetry));
  if (coo.nrows != m.coo_.nrows || coo.ncols != m.coo_.ncols)
    return fail("from_coo: COO is {}×{} but the support/vars imply {}×{}", coo.nrows, coo.ncols, m.coo_.nrows,
                m.coo_.ncols);
  // Must come before the loop below, which uses one counter to index all three arrays.
  if (coo.row_indices.size() != coo.values.size() || coo.col_indices.size() != coo.values.size())
    return fail("from_coo: {} row index(es), {} column index(es) and {} value(s) differ in number",
                coo.row_indices.size(), coo.col_indices.size(), coo.values.size());
  // Bounds are settled once here, because decode, dense and mul_dense use stored indices without
  // checking them again.
  for (std::size_t e = 0; e < coo.values.size(); ++e)
    if (coo.row_indices[e] >= coo.nrows || coo.col_indices[e] >= coo.ncols)
      return fail("from_coo: entry {} at ({}, {}) lies outside {}×{}", e, coo.row_indices[e], coo.col_indices[e],
                  coo.nrows, coo.ncols);
  // The revision stays at 0 here; only add_entry_with raises it.
  m.coo_ = std::move(coo);
  return m;
}

Result<SubMatrix> SubMatrix::computed(SubMeshHandle row_support, SubMeshHandle col_support,
                                      std::vector<std::string> dual_vars, std::vector<std::string> primal_vars,
                                      DofOrdering ordering, Symmetry symmetry, ComputedRecipe recipe) {
  SubMatrix m = ROR_TRY(make(std::move(row_support), std::move(col_support), std::move(dual_vars),
                             std::move(primal_vars), ordering, symmetry));
  // A set recipe makes add_entry_with refuse literal entries. The dimensions from make remain, so
  // the DOF queries work although the entry arrays are empty.
  m.recipe_ = std::move(recipe);
  return m;
}

// ---------------------------------------------------------------------------
// Local numbering.

std::size_t SubMatrix::local(std::size_t node_pos, std::size_t var_pos, std::size_t nodes, std::size_t vars) const {
  // With 3 nodes and 2 variables, node position 1 and variable position 1 give 1*2+1 = 3 for
  // NodesThenVars and 1*3+1 = 4 for VarsThenNodes. Any change here must be mirrored in decode and
  // side_keys.
  return ordering_ == DofOrdering::NodesThenVars ? node_pos * vars + var_pos : var_pos * nodes + node_pos;
}

// Inverse of local. With 3 nodes and 2 variables, index 4 is node 2, variable 0 for NodesThenVars,
// and node 1, variable 1 for VarsThenNodes. The index must lie below nodes*vars, which also rules
// out a zero divisor.
std::pair<std::size_t, std::size_t> SubMatrix::decode(std::size_t i, std::size_t nodes, std::size_t vars) const {
  if (ordering_ == DofOrdering::NodesThenVars) return {i / vars, i % vars};
  return {i % nodes, i / nodes};
}

// Works on supports the caller has already locked, and gives nullopt as soon as one of the four
// lookups fails. add_entry_with does the same lookups itself because it needs a separate message
// for each failure.
std::optional<std::pair<std::size_t, std::size_t>> SubMatrix::locate(const SubMesh& rs, const SubMesh& cs,
                                                                      NodeId row_node, std::string_view row_field,
                                                                      NodeId col_node,
                                                                      std::string_view col_field) const {
  const auto& ri = rs.node_index();
  auto rp = ri.find(row_node);
  if (rp == ri.end()) return std::nullopt;
  auto rv = find_var(dual_vars_, row_field);
  if (!rv) return std::nullopt;
  const auto& ci = cs.node_index();
  auto cp = ci.find(col_node);
  if (cp == ci.end()) return std::nullopt;
  auto cv = find_var(primal_vars_, col_field);
  if (!cv) return std::nullopt;
  return std::pair{local(rp->second, *rv, row_nodes_, dual_vars_.size()),
                   local(cp->second, *cv, col_nodes_, primal_vars_.size())};
}

// ---------------------------------------------------------------------------
// Entries.

Status SubMatrix::add_entry(NodeId row_node, std::string_view row_field, NodeId col_node, std::string_view col_field,
                            double value) {
  SupportLocks s(row_support_, col_support_);
  return add_entry_with(s.row(), s.col(), row_node, row_field, col_node, col_field, value);
}

// Every check precedes the first push, so a refused entry leaves the arrays and the revision
// untouched.
Status SubMatrix::add_entry_with(const SubMesh& rs, const SubMesh& cs, NodeId row_node, std::string_view row_field,
                                 NodeId col_node, std::string_view col_field, double value) {
  if (recipe_)
    return Error::message(
        "add_entry: this is a computed block (its values come from its recipe at assembly time); literal entries "
        "cannot be added");
  const auto& ri = rs.node_index();
  auto rp = ri.find(row_node);
  if (rp == ri.end()) return fail("add_entry: row node NodeId({}) not in row_support", row_node);
  auto rv = find_var(dual_vars_, row_field);
  if (!rv) return fail("add_entry: row var '{}' not in dual_vars", row_field);
  const auto& ci = cs.node_index();
  auto cp = ci.find(col_node);
  if (cp == ci.end()) return fail("add_entry: col node NodeId({}) not in col_support", col_node);
  auto cv = find_var(primal_vars_, col_field);
  if (!cv) return fail("add_entry: col var '{}' not in primal_vars", col_field);
  // The three arrays grow together and must keep equal lengths, since an entry is identified by
  // its position in them. A position already present is appended again, not merged.
  coo_.row_indices.push_back(local(rp->second, *rv, row_nodes_, dual_vars_.size()));
  coo_.col_indices.push_back(local(cp->second, *cv, col_nodes_, primal_vars_.size()));
  coo_.values.push_back(value);
  // Lets a matrix that remembered the earlier value notice that its storage is out of date.
  ++revision_;
  return {};
}

double SubMatrix::get(NodeId row_node, std::string_view row_field, NodeId col_node,
                      std::string_view col_field) const {
  std::optional<std::pair<std::size_t, std::size_t>> at;
  {
    // The supports are needed only to turn names into indices, so their locks are dropped before
    // the scan of the entries, which grows with the entry count.
    SupportLocks s(row_support_, col_support_);
    at = locate(s.row(), s.col(), row_node, row_field, col_node, col_field);
  }
  if (!at) return 0.0;
  // Negative zero is the neutral start for addition: a lone stored -0.0 keeps its sign, which a
  // start from +0.0 would lose. A position that is addressed but has no entry therefore returns
  // -0.0 times the factor.
  double sum = -0.0;
  for (std::size_t e = 0; e < coo_.size(); ++e)
    if (coo_.row_indices[e] == at->first && coo_.col_indices[e] == at->second) sum += coo_.values[e];
  return sum * factor_;
}

std::vector<EntryTuple> SubMatrix::iter_entries() const {
  std::vector<EntryTuple> out;
  out.reserve(coo_.size());
  // Held through the loop, which reads node ids from both connectivities.
  SupportLocks s(row_support_, col_support_);
  const auto rconn = s.row().connectivity();
  const auto cconn = s.col().connectivity();
  for (std::size_t e = 0; e < coo_.size(); ++e) {
    // Decoding gives positions, not ids; the connectivity and the variable list translate them in
    // the tuple below.
    auto [rn, rv] = decode(coo_.row_indices[e], row_nodes_, dual_vars_.size());
    auto [cn, cv] = decode(coo_.col_indices[e], col_nodes_, primal_vars_.size());
    out.emplace_back(rconn[rn], dual_vars_[rv], cconn[cn], primal_vars_[cv], coo_.values[e] * factor_);
  }
  return out;
}

std::vector<double> SubMatrix::dense() const {
  const std::size_t nr = coo_.nrows, nc = coo_.ncols;
  std::vector<double> out(nr * nc, 0.0);
  if (coo_.size() == 0) return out;
  // Sums start from -0.0 at every addressed position, as `get` does.
  std::vector<std::uint8_t> touched(nr * nc, 0);
  for (std::size_t e = 0; e < coo_.size(); ++e) {
    // Row-major offset: row 1, column 2 in a block of 3 columns is 1*3+2 = 5.
    const std::size_t k = coo_.row_indices[e] * nc + coo_.col_indices[e];
    // A separate flag is needed because -0.0 and 0.0 compare equal, so the value cannot tell
    // whether a position was started.
    if (!touched[k]) {
      touched[k] = 1;
      out[k] = -0.0;
    }
    out[k] += coo_.values[e];
  }
  // Scales after summing, as get does. Untouched positions are skipped so that they stay +0.0; a
  // negative factor would otherwise turn them into -0.0.
  for (std::size_t k = 0; k < out.size(); ++k)
    if (touched[k]) out[k] *= factor_;
  return out;
}

Result<std::vector<double>> SubMatrix::mul_dense(std::span<const double> x) const {
  // Guards the unchecked x[col] in the row sums below.
  if (x.size() != coo_.ncols)
    return fail("mul_dense: x has length {} but sub-matrix has {} columns", x.size(), coo_.ncols);
  const std::size_t nr = coo_.nrows, n = coo_.size();
  std::vector<double> y(nr, 0.0);
  if (n == 0) return y;
  // Compressed rows with repeated positions summed (in entry order), then
  // one left-to-right sum per row.
  std::vector<std::size_t> off(nr + 1, 0);
  // Counts go one slot late so that the running sum turns them into row starts. Entries in rows 0,
  // 2, 0 of a 3-row block give 0, 2, 0, 1 and then 0, 2, 2, 3: row 0 spans 0 to 2, row 1 is empty,
  // row 2 spans 2 to 3.
  for (std::size_t e = 0; e < n; ++e) ++off[coo_.row_indices[e] + 1];
  for (std::size_t r = 0; r < nr; ++r) off[r + 1] += off[r];
  std::vector<std::pair<std::size_t, double>> rows(n);
  {
    // A working copy of the row starts that advances as rows fill; off itself must survive because
    // it bounds the rows later.
    std::vector<std::size_t> cursor(off.begin(), off.end() - 1);
    for (std::size_t e = 0; e < n; ++e) {
      // The factor is applied per entry before repeats are summed, while get and dense scale the
      // finished sum, so results may differ in the last digits.
      const double v = factor_ == 1.0 ? coo_.values[e] : coo_.values[e] * factor_;
      rows[cursor[coo_.row_indices[e]]++] = {coo_.col_indices[e], v};
    }
  }
  for (std::size_t r = 0; r < nr; ++r) {
    auto b = rows.begin() + static_cast<std::ptrdiff_t>(off[r]);
    auto e = rows.begin() + static_cast<std::ptrdiff_t>(off[r + 1]);
    // Stability keeps entries of equal column in insertion order, and since floating-point sums
    // depend on order, an unstable sort could change the result.
    std::stable_sort(b, e, [](const auto& a, const auto& c) { return a.first < c.first; });
    double acc = 0.0;
    // The inner loop consumes a whole run of equal columns, so the outer one has no increment.
    // Values 1.5 and 0.5 in column 2 with x[2] = 4 merge to 2.0 and add 8.0.
    for (auto it = b; it != e;) {
      const std::size_t col = it->first;
      double v = it->second;
      for (++it; it != e && it->first == col; ++it) v += it->second;
      acc += v * x[col];
    }
    y[r] = acc;
  }
  return y;
}

// ---------------------------------------------------------------------------
// Degrees of freedom.

std::vector<Dof> SubMatrix::side_dofs(const SubMeshHandle& support, std::size_t count, std::size_t nodes,
                                      const std::vector<std::string>& vars) const {
  // The guard stays alive until the list is complete because the loop reads the connectivity.
  auto g = support.read();
  const auto conn = g->connectivity();
  std::vector<Dof> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto [n, v] = decode(i, nodes, vars.size());
    out.emplace_back(conn[n], vars[v]);
  }
  return out;
}

// Rows pair with the dual variables and columns with the primal ones; count equals nodes times
// variables, as decode requires.
std::vector<Dof> SubMatrix::row_dofs() const { return side_dofs(row_support_, coo_.nrows, row_nodes_, dual_vars_); }

std::vector<Dof> SubMatrix::col_dofs() const { return side_dofs(col_support_, coo_.ncols, col_nodes_, primal_vars_); }

std::vector<DofKey> SubMatrix::row_dof_keys(std::span<const std::string> table) const {
  // Keeps the support locked while the delegated call reads its connectivity.
  auto g = row_support_.read();
  return row_dof_keys_with(g->connectivity(), table);
}

std::vector<DofKey> SubMatrix::col_dof_keys(std::span<const std::string> table) const {
  auto g = col_support_.read();
  return col_dof_keys_with(g->connectivity(), table);
}

namespace {

// Entry i of the result is the key of local index i. The key carries the variable's index in the
// table, not in the block, so blocks with different variable lists agree on a shared DOF: with
// table ux, uy and a block holding only uy, node 5 gets (5 << 32) | 1.
std::vector<DofKey> side_keys(DofOrdering ordering, std::span<const NodeId> nodes, std::span<const std::string> vars,
                              std::span<const std::string> table) {
  const std::vector<std::uint32_t> idx = table_indices(vars, table);
  const std::size_t nn = nodes.size(), nv = vars.size();
  std::vector<DofKey> out(nn * nv);
  // Both branches write the offsets that local computes; the loops are nested so that the output
  // is filled front to back.
  if (ordering == DofOrdering::NodesThenVars) {
    for (std::size_t n = 0; n < nn; ++n)
      for (std::size_t v = 0; v < nv; ++v) out[n * nv + v] = dof_key(nodes[n], idx[v]);
  } else {
    for (std::size_t v = 0; v < nv; ++v)
      for (std::size_t n = 0; n < nn; ++n) out[v * nn + n] = dof_key(nodes[n], idx[v]);
  }
  return out;
}

}  // namespace

// Takes no lock. The nodes must be the row support's connectivity in its own order, or the keys
// would no longer line up with the local row indices.
std::vector<DofKey> SubMatrix::row_dof_keys_with(std::span<const NodeId> nodes,
                                                 std::span<const std::string> table) const {
  return side_keys(ordering_, nodes, dual_vars_, table);
}

std::vector<DofKey> SubMatrix::col_dof_keys_with(std::span<const NodeId> nodes,
                                                 std::span<const std::string> table) const {
  return side_keys(ordering_, nodes, primal_vars_, table);
}

// Keeps first-seen order: dual fx, p with primal p, ux gives fx, p, ux. The search covers names
// already appended, so a repeated primal name is added once.
std::vector<std::string> SubMatrix::field_names() const {
  std::vector<std::string> out = dual_vars_;
  for (const auto& p : primal_vars_)
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  return out;
}

}  // namespace ror
