#include "ops/matrix/lump.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/finite_element_space.hpp"
#include "core/format.hpp"
#include "core/num.hpp"

namespace ror {

namespace {

// The diagonal as literal blocks, so that scaling, sums and re-assembly of
// the lumped matrix keep its values, laid out so that assembling them gives
// back the input's orders exactly (a lumped matrix saved and loaded, or
// re-assembled, keeps its row and column order). The diagonal is cut into
// runs of consecutive entries: the entries of one node (one row node and
// one column node) form a group with its list of (row variable, column
// variable) pairs, and consecutive groups with the same list and distinct
// nodes form one block, nodes then variables, entry k at (k, k). A block
// whose row and column nodes are the same list sits on one support and is
// declared symmetric, so it pairs (node, row variable) with (node, column
// variable) as the input's diagonal does.
Result<std::vector<SubMatrixHandle>> diagonal_blocks(const AssembledData& a, const std::vector<double>& d,
                                                     std::vector<Physics> physics) {
  struct Block {
    std::vector<std::uint32_t> row_vars, col_vars;  // per node, in order
    std::vector<NodeId> rows, cols;                 // one per node group
    std::vector<double> values;
  };
  std::vector<Block> blocks;
  const auto& rk = *a.row_keys;
  const auto& ck = *a.col_keys;
  // The block each node last went into, as a row node and as a column
  // node: a node already in the current block starts a new one (a support
  // lists each node once), found in constant time.
  constexpr std::size_t kNone = ~std::size_t{0};
  NodeId top = 0;
  for (std::size_t i = 0; i < d.size(); ++i) top = std::max({top, key_node(rk[i]), key_node(ck[i])});
  std::vector<std::size_t> row_block(static_cast<std::size_t>(top) + 1, kNone), col_block(row_block);
  std::vector<std::uint32_t> rv, cv;
  for (std::size_t i = 0; i < d.size();) {
    // One node group: the entries that share the row node and column node.
    const NodeId rn = key_node(rk[i]), cn = key_node(ck[i]);
    std::size_t e = i;
    rv.clear();
    cv.clear();
    while (e < d.size() && key_node(rk[e]) == rn && key_node(ck[e]) == cn) {
      rv.push_back(key_var(rk[e]));
      cv.push_back(key_var(ck[e]));
      ++e;
    }
    const std::size_t current = blocks.size() - 1;  // kNone when there is none yet
    const bool joins = !blocks.empty() && blocks.back().row_vars == rv && blocks.back().col_vars == cv &&
                       row_block[rn] != current && col_block[cn] != current;
    if (!joins) blocks.push_back({rv, cv, {}, {}, {}});
    Block& b = blocks.back();
    row_block[rn] = col_block[cn] = blocks.size() - 1;
    b.rows.push_back(rn);
    b.cols.push_back(cn);
    b.values.insert(b.values.end(), d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(e));
    i = e;
  }
  std::vector<SubMatrixHandle> out;
  for (Block& b : blocks) {
    const std::size_t n = b.values.size();
    SubMeshHandle rows = SubMeshHandle::adopt(ROR_TRY(SubMesh::poi1_from_node_ids(*a.registry, b.rows)));
    const bool square = b.rows == b.cols;
    SubMeshHandle cols =
        square ? rows : SubMeshHandle::adopt(ROR_TRY(SubMesh::poi1_from_node_ids(*a.registry, b.cols)));
    Coo coo;
    coo.nrows = coo.ncols = n;
    coo.row_indices.resize(n);
    std::iota(coo.row_indices.begin(), coo.row_indices.end(), std::size_t{0});
    coo.col_indices = coo.row_indices;
    coo.values = std::move(b.values);
    std::vector<std::string> dual, primal;
    for (std::uint32_t v : b.row_vars) dual.push_back((*a.vars)[v]);
    for (std::uint32_t v : b.col_vars) primal.push_back((*a.vars)[v]);
    SubMatrix block = ROR_TRY(SubMatrix::from_coo(std::move(rows), std::move(cols), std::move(dual), std::move(primal),
                                                  DofOrdering::NodesThenVars,
                                                  square ? Symmetry::full() : Symmetry::none(), std::move(coo)));
    block.set_physics(physics);
    out.push_back(SubMatrixHandle::adopt(std::move(block)));
  }
  return out;
}

// The element types of the blocks whose rows hold the node (point
// supports left out), for the refusal below: "TRI6", "QUA8 and HEX20".
std::string element_types_at(const Matrix& m, NodeId node) {
  std::vector<ElementType> types;
  auto consider = [&](const SubMesh& mesh) {
    const ElementType t = mesh.element_type();
    if (t == ElementType::POI1 || std::find(types.begin(), types.end(), t) != types.end()) return;
    const auto conn = mesh.connectivity();
    if (std::find(conn.begin(), conn.end(), node) != conn.end()) types.push_back(t);
  };
  for (const auto& h : m.subs) {
    // A computed block's rows sit on a point view; its cells are those of
    // the sub-spaces it was computed on.
    std::vector<SubMeshHandle> meshes;
    {
      auto b = h.read();
      if (b->is_computed())
        for (const auto& space : b->recipe()->fespaces) meshes.push_back(space.read()->submesh());
      else
        meshes.push_back(b->row_support());
    }
    for (const auto& mesh : meshes) consider(*mesh.read());
  }
  std::string out;
  for (std::size_t i = 0; i < types.size(); ++i)
    out += fmt::format("{}{}", i == 0 ? "" : i + 1 == types.size() ? " and " : ", ", name(types[i]));
  return out;
}

// Row-sum lumping turns row i into a diagonal entry d_i; for elements
// whose shape functions integrate to zero or less at some node (the
// corners of TRI6, TET10, QUA8, HEX20, PENTA15 …) that entry is zero or
// negative while the consistent diagonal there is positive, and a lumped
// transient built on it is meaningless. The row sums of `a`, refused at the
// first such row (a row sum within round-off of zero, as at TRI6 corners,
// counts as zero).
Result<std::vector<double>> lumped_diagonal(const Matrix& m, const AssembledData& a) {
  const auto& off = *a.csr.row_offsets;
  const auto& cols = *a.csr.col_indices;
  const std::size_t n = a.row_keys->size();
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = -0.0, diag = 0.0, magnitude = 0.0;
    for (std::size_t k = off[i]; k < off[i + 1]; ++k) {
      sum += a.csr.values[k];
      if (cols[k] == i) diag = a.csr.values[k];
      magnitude += std::fabs(a.csr.values[k]);
    }
    d[i] = sum;
    if (!(diag > 0.0) || sum > 1e-12 * magnitude) continue;
    const DofKey key = (*a.row_keys)[i];
    const NodeId node = key_node(key);
    const std::string types = element_types_at(m, node);
    return fail("lump: the row sum at node {}, variable {} is {} while its diagonal entry is {} — row-sum lumping "
                "does not suit {} (it needs shape functions whose integrals are positive at every node: linear "
                "elements, SEG3, QUA9, HEX27); use the consistent matrix",
                node, (*a.vars)[key_var(key)], num(sum), num(diag),
                types.empty() ? std::string("that element") : fmt::format("the element there ({})", types));
  }
  return d;
}

}  // namespace

Result<Matrix> lump(const Matrix& m) {
  if (!m.assembled) return not_finalized(m);
  const AssembledData& a = *m.assembled;
  const std::size_t n = a.row_keys->size(), nc = a.col_keys->size();
  if (n != nc) return fail("lump: matrix must be square, got {}×{}", n, nc);
  std::vector<double> d = ROR_TRY(lumped_diagonal(m, a));
  Matrix result;
  // Without a registry (a matrix that never had a block) there is no node
  // to build a block on; such a matrix has no degree of freedom either.
  if (a.registry && n > 0)
    for (SubMatrixHandle& h : ROR_TRY(diagonal_blocks(a, d, m.physics()))) ROR_TRY(result.add_sub(std::move(h)));
  auto offsets = std::make_shared<std::vector<std::size_t>>(n + 1);
  std::iota(offsets->begin(), offsets->end(), std::size_t{0});
  auto cols = std::make_shared<std::vector<std::size_t>>(n);
  std::iota(cols->begin(), cols->end(), std::size_t{0});
  AssembledData out;
  out.vars = a.vars;
  out.row_keys = a.row_keys;
  out.col_keys = a.col_keys;
  out.csr.row_offsets = std::move(offsets);
  out.csr.col_indices = std::move(cols);
  out.csr.values = std::move(d);
  out.csr.ncols = n;
  out.stamp = next_storage_stamp();
  out.registry = a.registry;
  // The storage is the blocks' own values, laid on the input's orders.
  out.block_revisions = result.block_revisions();
  result.assembled = std::move(out);
  return result;
}

}  // namespace ror
