#include "ops/matrix/lump.hpp"

#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "core/format.hpp"

namespace ror {

namespace {

// The diagonal as literal blocks, so that scaling, sums and re-assembly of
// the lumped matrix keep its values: one block per (row variable, column
// variable) pair met on the diagonal, in order of first appearance, whose
// row support lists the row nodes of those entries and whose column
// support the column nodes, entry k at (k, k). A block whose row and column
// nodes are the same list sits on one support and is declared symmetric, so
// it pairs (node, row variable) with (node, column variable) as the input's
// diagonal does.
Result<std::vector<SubMatrixHandle>> diagonal_blocks(const AssembledData& a, const std::vector<double>& d,
                                                     std::vector<Physics> physics) {
  struct Group {
    std::uint32_t row_var, col_var;
    std::vector<NodeId> rows, cols;
    std::vector<double> values;
  };
  std::vector<Group> groups;
  const auto& rk = *a.row_keys;
  const auto& ck = *a.col_keys;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const std::uint32_t rv = key_var(rk[i]), cv = key_var(ck[i]);
    std::size_t g = 0;
    while (g < groups.size() && !(groups[g].row_var == rv && groups[g].col_var == cv)) ++g;
    if (g == groups.size()) groups.push_back({rv, cv, {}, {}, {}});
    groups[g].rows.push_back(key_node(rk[i]));
    groups[g].cols.push_back(key_node(ck[i]));
    groups[g].values.push_back(d[i]);
  }
  std::vector<SubMatrixHandle> out;
  for (Group& g : groups) {
    const std::size_t n = g.values.size();
    SubMeshHandle rows = SubMeshHandle::adopt(ROR_TRY(SubMesh::poi1_from_node_ids(*a.registry, g.rows)));
    const bool square = g.rows == g.cols;
    SubMeshHandle cols =
        square ? rows : SubMeshHandle::adopt(ROR_TRY(SubMesh::poi1_from_node_ids(*a.registry, g.cols)));
    Coo coo;
    coo.nrows = coo.ncols = n;
    coo.row_indices.resize(n);
    std::iota(coo.row_indices.begin(), coo.row_indices.end(), std::size_t{0});
    coo.col_indices = coo.row_indices;
    coo.values = std::move(g.values);
    SubMatrix block = ROR_TRY(SubMatrix::from_coo(std::move(rows), std::move(cols), {(*a.vars)[g.row_var]},
                                                  {(*a.vars)[g.col_var]}, DofOrdering::NodesThenVars,
                                                  square ? Symmetry::full() : Symmetry::none(), std::move(coo)));
    block.set_physics(physics);
    out.push_back(SubMatrixHandle::adopt(std::move(block)));
  }
  return out;
}

}  // namespace

Result<Matrix> lump(const Matrix& m) {
  if (!m.assembled) return not_finalized();
  const AssembledData& a = *m.assembled;
  const std::size_t n = a.row_keys->size(), nc = a.col_keys->size();
  if (n != nc) return fail("lump: matrix must be square, got {}×{}", n, nc);
  const auto& off = *a.csr.row_offsets;
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) {
    double s = -0.0;
    for (std::size_t k = off[i]; k < off[i + 1]; ++k) s += a.csr.values[k];
    d[i] = s;
  }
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
