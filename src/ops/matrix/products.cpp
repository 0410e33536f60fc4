/*
 * Multiplies an assembled matrix by a flat vector or a node field, and turns flat vectors over one
 * side's degrees of freedom back into node fields. A field product gathers the field in column
 * order, multiplies, and lays the result out over the rows. Flat vectors are matched to the
 * storage keys by position, so their order must be that of the row or column keys. The blocks
 * decide which zones and components exist, the storage which values fill them.
 */
#include "ops/matrix/products.hpp"

#include "containers/matrix/dof_index.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"

namespace ror {

Result<std::vector<double>> mul_dense(const Matrix& m, std::span<const double> x) {
  // Must come first: the storage is dereferenced right below.
  ROR_TRY(m.check_storage());
  const auto& csr = m.assembled->csr;
  const std::size_t nc = m.assembled->col_keys->size();
  if (x.size() != nc) return fail("mul_dense: x has length {} but matrix has {} columns", x.size(), nc);
  const std::size_t nr = csr.rows();
  std::vector<double> y(nr, 0.0);
  const std::size_t* off = csr.row_offsets->data();
  const std::size_t* cols = csr.col_indices->data();
  const double* vals = csr.values.data();
  // Each row belongs to one piece and writes only its own y[r], so the pieces share nothing they
  // modify.
  par::for_each_piece(nr, par::kMinItems, [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      // -0.0 is the neutral start of a floating-point sum: a row whose terms are all -0.0 keeps
      // its sign, which a start from 0.0 would lose.
      double acc = -0.0;
      for (std::size_t k = off[r]; k < off[r + 1]; ++k) acc += vals[k] * x[cols[k]];
      y[r] = acc;
    }
  });
  return y;
}

Result<NodeField> mul_field(const Matrix& m, const NodeField& u) {
  ROR_TRY(m.check_storage());
  const std::vector<Dof> cols = ROR_TRY(m.col_dofs());
  const std::vector<double> x = u.gather(cols);
  const std::vector<double> y = ROR_TRY(mul_dense(m, x));
  return field_from_flat_values(m, y, DofSide::Rows);
}

Result<NodeField> field_from_flat_values(const Matrix& m, std::span<const double> values, DofSide side) {
  if (!m.assembled) return not_finalized(m);
  const bool rows = side == DofSide::Rows;
  const std::vector<DofKey>& keys = rows ? *m.assembled->row_keys : *m.assembled->col_keys;
  if (values.size() != keys.size())
    return fail("field_from_{}_values: {} value(s) for {} DOF(s)", rows ? "row" : "col", values.size(), keys.size());
  const std::vector<std::string>& table = *m.assembled->vars;
  if (m.subs.empty()) {
    // Storage without blocks (a lumped matrix): one zone over the keys'
    // distinct nodes, with their distinct variables, on the registry.
    if (keys.empty() || !m.assembled->registry) return NodeField();
    std::vector<Dof> dofs;
    dofs.reserve(keys.size());
    // A variable number beyond the table gives an empty name instead of an out-of-range read.
    for (DofKey k : keys) dofs.emplace_back(key_node(k), key_var(k) < table.size() ? table[key_var(k)] : "");
    return NodeField::from_dof_values(*m.assembled->registry, dofs, values);
  }
  // Maps a key back to its position in values, so the fill below needs no search through the keys
  // for each node and component.
  const dof::Index index(keys, table.size());

  // One group per distinct support (identity), names in first-seen order.
  struct Group {
    SubMeshHandle support;
    ComponentNames names;
  };
  std::vector<Group> groups;
  for (const auto& h : m.subs) {
    auto g = h.read();
    const SubMeshHandle& support = rows ? g->row_support() : g->col_support();
    const auto& vars = rows ? g->dual_vars() : g->primal_vars();
    // Supports are compared as handles, not by content: two separate supports listing the same
    // nodes give two zones, and a shared node's value is written in both.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return same(x.support, support); });
    if (it == groups.end()) {
      groups.push_back(Group{support, ComponentNames(vars.begin(), vars.end())});
      continue;
    }
    // Blocks on one support merge their variables without repeats: (UX, UY) followed by (UY, T)
    // gives UX, UY, T.
    for (const auto& v : vars)
      if (std::find(it->names.begin(), it->names.end(), v) == it->names.end()) it->names.push_back(v);
  }

  NodeField out;
  for (Group& grp : groups) {
    SubNodeField zone = ROR_TRY(SubNodeField::from_poi1(grp.support, grp.names));
    const std::size_t nc = grp.names.size();
    // A name missing from the storage's table stays empty here, and its component is left as the
    // zone was created.
    std::vector<std::optional<std::uint32_t>> var_index(nc);
    for (std::size_t j = 0; j < nc; ++j) {
      auto it = std::find(table.begin(), table.end(), grp.names[j]);
      if (it != table.end()) var_index[j] = static_cast<std::uint32_t>(it - table.begin());
    }
    {
      // The scope ends the read lock on the support, and the use of dst, before the zone is moved
      // into the field.
      auto s = grp.support.read();
      const auto nodes = s->connectivity();
      auto dst = zone.values_mut();
      for (std::size_t i = 0; i < nodes.size(); ++i)
        for (std::size_t j = 0; j < nc; ++j) {
          if (!var_index[j]) continue;
          const std::uint32_t p = index.find(dof_key(nodes[i], *var_index[j]));
          // Values are stored node by node: with nc = 2, component 1 of node 3 goes to dst[7].
          if (p != dof::Index::kAbsent) dst[i * nc + j] = values[p];
        }
    }
    ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(zone))));
  }
  return out;
}

}  // namespace ror
