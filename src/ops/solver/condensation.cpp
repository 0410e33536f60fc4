#include "ops/solver/condensation.hpp"

#include <Eigen/SparseCore>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/format.hpp"
#include "core/num.hpp"
#include "ops/solver/direct.hpp"

namespace ror {

namespace {

using RowMajor = Eigen::SparseMatrix<double, Eigen::RowMajor, std::int64_t>;
using ColMajor = Eigen::SparseMatrix<double, Eigen::ColMajor, std::int64_t>;

// |a| as a total order over bit patterns: NaN above infinity above every
// number.
std::uint64_t magnitude_bits(double a) { return std::bit_cast<std::uint64_t>(a) & 0x7FFFFFFFFFFFFFFFull; }

struct SlaveInfo {
  std::string dual;
  std::string rhs;
  std::size_t index = 0;
  double coefficient = 1.0;
  NodeId node = 0;
  NodeId multiplier_node = 0;
};

}  // namespace

struct Condensation final : CachedSolverState {
  RowMajor t;
  RowMajor t_transpose;
  RowMajor k;
  std::vector<DofKey> row_keys;
  std::vector<DofKey> col_keys;
  std::vector<SlaveInfo> slaves;
  std::optional<Factored> factored;
  SharedNames vars;
};

Result<std::shared_ptr<const Condensation>> build_condensation(std::span<const SubModelHandle> subs, const Matrix& m,
                                                               const SolveOptions& options) {
  // 1. The relations, in model order; equalities only.
  std::vector<Relation> relations;
  for (const auto& s : subs) {
    auto g = s.read();
    const Constraint* c = (*g)->as_constraint();
    if (!c) continue;
    std::vector<Relation> rs = ROR_TRY(c->relations());
    for (auto& r : rs) {
      if (r.sense != RelationSense::Eq)
        return fail("elimination: relation at multiplier node {} is unilateral ('{}') — solve it with solve_unilateral",
                    node_debug(r.node), relation_sense_display(r.sense));
      relations.push_back(std::move(r));
    }
  }
  // 2-3. Multiplier nodes and the variable table.
  std::unordered_set<NodeId> multiplier_nodes;
  for (const auto& r : relations) multiplier_nodes.insert(r.node);
  auto cond = std::make_shared<Condensation>();
  cond->vars = m.dof_vars();
  std::unordered_map<std::string, std::uint32_t> var_index;
  for (std::size_t i = 0; i < cond->vars->size(); ++i) var_index.emplace((*cond->vars)[i], static_cast<std::uint32_t>(i));
  // 4-5. Physics rows and columns.
  auto [row_keys, col_keys] = ROR_TRY(m.dof_key_orders());
  std::vector<std::int64_t> phys_row(row_keys->size(), -1), phys_col(col_keys->size(), -1);
  std::unordered_map<DofKey, std::size_t> col_of_key;
  for (std::size_t i = 0; i < row_keys->size(); ++i)
    if (!multiplier_nodes.contains(key_node((*row_keys)[i]))) {
      phys_row[i] = static_cast<std::int64_t>(cond->row_keys.size());
      cond->row_keys.push_back((*row_keys)[i]);
    }
  for (std::size_t i = 0; i < col_keys->size(); ++i)
    if (!multiplier_nodes.contains(key_node((*col_keys)[i]))) {
      phys_col[i] = static_cast<std::int64_t>(cond->col_keys.size());
      col_of_key.emplace((*col_keys)[i], cond->col_keys.size());
      cond->col_keys.push_back((*col_keys)[i]);
    }
  // 6-7. A square block whose rows and columns pair node by node.
  const std::size_t n_phys = cond->col_keys.size();
  if (cond->row_keys.size() != n_phys)
    return fail("elimination: physics block is not square ({} dual rows vs {} primal cols)", cond->row_keys.size(),
                n_phys);
  for (std::size_t p = 0; p < n_phys; ++p)
    if (key_node(cond->row_keys[p]) != key_node(cond->col_keys[p]))
      return fail(
          "elimination: physics row/column DOFs are not conjugate-aligned; this physics is unsupported by the "
          "elimination solver");
  // 8-9. The physics block.
  const Matrix::CsrView csr = ROR_TRY(m.csr_arrays());
  std::vector<Eigen::Triplet<double, std::int64_t>> trip;
  for (std::size_t r = 0; r + 1 < csr.row_offsets.size(); ++r) {
    if (phys_row[r] < 0) continue;
    for (std::size_t q = csr.row_offsets[r]; q < csr.row_offsets[r + 1]; ++q) {
      const std::int64_t c = phys_col[csr.col_indices[q]];
      if (c >= 0) trip.emplace_back(phys_row[r], c, csr.values[q]);
    }
  }
  const auto n = static_cast<std::int64_t>(n_phys);
  cond->k.resize(n, n);
  cond->k.setFromTriplets(trip.begin(), trip.end());
  // 10. The slaves.
  std::vector<char> is_slave(n_phys, 0), is_master(n_phys, 0);
  struct Record {
    std::vector<std::pair<std::size_t, double>> masters;
    std::size_t slave;
  };
  std::vector<Record> records;
  records.reserve(relations.size());
  for (const auto& r : relations) {
    // Terms as (physics column, coefficient, term position), one per
    // column: terms on one degree of freedom are summed, so a slave can
    // never be one of its own masters.
    struct Col {
      std::size_t col;
      double a;
      std::size_t term;
    };
    std::vector<Col> cols;
    for (std::size_t t = 0; t < r.terms.size(); ++t) {
      const ConstraintTerm& term = r.terms[t];
      const auto v = var_index.find(term.variable);
      const auto it = v == var_index.end() ? col_of_key.end() : col_of_key.find(dof_key(term.node, v->second));
      if (it == col_of_key.end())
        return fail("elimination: term ({}, '{}') is not a physics DOF of the matrix", node_debug(term.node),
                    term.variable);
      auto same = std::find_if(cols.begin(), cols.end(), [&](const Col& c) { return c.col == it->second; });
      if (same != cols.end())
        same->a += term.coefficient;
      else
        cols.push_back(Col{it->second, term.coefficient, t});
    }
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (is_slave[cols[i].col] || is_master[cols[i].col]) continue;
      if (!pick || magnitude_bits(cols[i].a) >= magnitude_bits(cols[*pick].a)) pick = i;
    }
    if (!pick)
      return fail(
          "elimination: relation at multiplier node {} has no eliminable DOF — all its terms are already constrained "
          "(chaining is out of scope, v1)",
          node_debug(r.node));
    if (cols[*pick].a == 0.0)
      return fail("elimination: relation at multiplier node {} has no term with a nonzero coefficient",
                  node_debug(r.node));
    Record rec;
    rec.slave = cols[*pick].col;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i == *pick) continue;
      if (is_slave[cols[i].col]) {
        const ConstraintTerm& term = r.terms[cols[i].term];
        return fail("elimination: master DOF ({}, '{}') is a slave of another relation — chaining is out of scope (v1)",
                    node_debug(term.node), term.variable);
      }
      rec.masters.emplace_back(cols[i].col, cols[i].a);
    }
    is_slave[rec.slave] = 1;
    for (const auto& [c, a] : rec.masters) is_master[c] = 1;
    const ConstraintTerm& st = r.terms[cols[*pick].term];
    cond->slaves.push_back(SlaveInfo{st.dual, r.rhs, rec.slave, cols[*pick].a, st.node, r.node});
    records.push_back(std::move(rec));
  }
  // 11. Reduced numbering.
  std::vector<std::int64_t> reduced(n_phys, -1);
  std::int64_t n_red = 0;
  for (std::size_t p = 0; p < n_phys; ++p)
    if (!is_slave[p]) reduced[p] = n_red++;
  // 12-13. T, Tᵀ and K_r.
  trip.clear();
  for (std::size_t p = 0; p < n_phys; ++p)
    if (!is_slave[p]) trip.emplace_back(static_cast<std::int64_t>(p), reduced[p], 1.0);
  for (std::size_t i = 0; i < records.size(); ++i)
    for (const auto& [c, a] : records[i].masters)
      trip.emplace_back(static_cast<std::int64_t>(records[i].slave), reduced[c], -a / cond->slaves[i].coefficient);
  cond->t.resize(n, n_red);
  cond->t.setFromTriplets(trip.begin(), trip.end());
  cond->t_transpose = cond->t.transpose();
  RowMajor tk = cond->t_transpose * cond->k;
  // Through column-major storage and back: columns sorted within rows.
  ColMajor kr_cols = tk * cond->t;
  RowMajor kr = kr_cols;
  kr.makeCompressed();
  // 14. The factors, with the whole matrix's own symmetry declaration.
  const auto nr = static_cast<std::size_t>(n_red);
  std::vector<std::size_t> offsets(nr + 1), cols(static_cast<std::size_t>(kr.nonZeros()));
  for (std::size_t i = 0; i <= nr; ++i) offsets[i] = static_cast<std::size_t>(kr.outerIndexPtr()[i]);
  for (std::size_t i = 0; i < cols.size(); ++i) cols[i] = static_cast<std::size_t>(kr.innerIndexPtr()[i]);
  std::span<const double> values(kr.valuePtr(), cols.size());
  cond->factored = ROR_TRY(factorize_csr(nr, offsets, cols, values, m.symmetric(), options));
  if (m.assembled) cond->storage_stamp = m.assembled->stamp;
  return std::shared_ptr<const Condensation>(std::move(cond));
}

Result<NodeField> solve_eliminate_cancellable_with_options(const Matrix& m, const Model& model, const NodeField& rhs,
                                                           const SolveOptions& options, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  bool constrained = false;
  for (const auto& s : model.subs) {
    auto g = s.read();
    if ((*g)->as_constraint()) {
      constrained = true;
      break;
    }
  }
  if (!constrained) return solve_cancellable_with_options(m, rhs, options, cancel);

  std::shared_ptr<const Condensation> cond;
  if (options.cache) cond = m.cached_factorization<Condensation>();
  if (!cond) {
    cond = ROR_TRY(build_condensation(model.subs, m, options));
    if (options.cache) m.store_factorization(cond);
  }
  ROR_TRY(cancel.check());
  const std::size_t n_phys = cond->col_keys.size();
  // Right-hand sides of the relations and the offset c.
  std::vector<std::pair<NodeId, std::string>> at;
  at.reserve(cond->slaves.size());
  for (const auto& s : cond->slaves) at.emplace_back(s.multiplier_node, s.rhs);
  const std::vector<double> g = rhs.gather(at);
  for (std::size_t i = 0; i < g.size(); ++i)
    if (!std::isfinite(g[i]))
      return fail(
          "solve_eliminate: the right-hand side is {} at ({}, '{}') — loads and imposed values must be finite numbers",
          num(g[i]), node_debug(at[i].first), at[i].second);
  Eigen::VectorXd c = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n_phys));
  for (std::size_t i = 0; i < cond->slaves.size(); ++i)
    c[static_cast<Eigen::Index>(cond->slaves[i].index)] = g[i] / cond->slaves[i].coefficient;
  // Physics loads and the reduced right-hand side.
  const std::vector<double> f_values = rhs.gather_keys(cond->row_keys, *cond->vars);
  ROR_TRY(check_finite_rhs(f_values, cond->row_keys, *cond->vars, "solve_eliminate"));
  const Eigen::Map<const Eigen::VectorXd> f(f_values.data(), static_cast<Eigen::Index>(f_values.size()));
  const Eigen::VectorXd kc = cond->k * c;
  const Eigen::VectorXd diff = f - kc;
  const Eigen::VectorXd fr = cond->t_transpose * diff;
  ROR_TRY(cancel.check());
  // The reduced matrix is not kept: K_r·v is applied as Tᵀ·(K·(T·v)).
  const std::vector<double> ur = ROR_TRY(solve_checked(
      *cond->factored, std::span<const double>(fr.data(), static_cast<std::size_t>(fr.size())),
      [&](std::span<const double> v, std::span<double> y) {
        const Eigen::Map<const Eigen::VectorXd> vv(v.data(), static_cast<Eigen::Index>(v.size()));
        const Eigen::VectorXd tv = cond->t * vv;
        const Eigen::VectorXd ktv = cond->k * tv;
        const Eigen::VectorXd out = cond->t_transpose * ktv;
        std::copy(out.data(), out.data() + std::min<std::size_t>(y.size(), static_cast<std::size_t>(out.size())),
                  y.begin());
      },
      "solve_eliminate: the reduced system"));
  const Eigen::Map<const Eigen::VectorXd> urv(ur.data(), static_cast<Eigen::Index>(ur.size()));
  const Eigen::VectorXd u = cond->t * urv + c;
  ROR_TRY(cancel.check());
  const Eigen::VectorXd residual = cond->k * u - f;
  // The physics unknowns, then each slave's reaction.
  std::vector<std::pair<NodeId, std::string>> dofs;
  std::vector<double> values;
  dofs.reserve(n_phys + cond->slaves.size());
  values.reserve(n_phys + cond->slaves.size());
  for (std::size_t p = 0; p < n_phys; ++p) {
    const DofKey key = cond->col_keys[p];
    dofs.emplace_back(key_node(key), (*cond->vars)[key_var(key)]);
    values.push_back(u[static_cast<Eigen::Index>(p)]);
  }
  for (const auto& s : cond->slaves) {
    dofs.emplace_back(s.node, s.dual);
    values.push_back(-residual[static_cast<Eigen::Index>(s.index)]);
  }
  const CoordsHandle coords = ROR_TRY(rhs.coords());
  return NodeField::from_dof_values(coords, dofs, values);
}

}  // namespace ror
