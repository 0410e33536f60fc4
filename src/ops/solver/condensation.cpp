#include "ops/solver/condensation.hpp"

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

// The physics block K is not copied: it is read from the matrix's own
// assembled storage (the one the condensation was made from, as its stamp
// tells) through the maps of the matrix's rows and columns to physics
// unknowns. T is kept as the reduced index of each unknown that remains
// and, for each slave, its masters with their weights.
struct Condensation final : CachedSolverState {
  std::vector<DofKey> row_keys;
  std::vector<DofKey> col_keys;
  // Physics index of each matrix column (-1 on a multiplier node), and the
  // matrix row of each physics row.
  std::vector<std::int64_t> phys_col;
  std::vector<std::size_t> row_of_phys;
  // Reduced index of each physics unknown, -1 for a slave.
  std::vector<std::int64_t> reduced;
  std::vector<SlaveInfo> slaves;
  // Per slave (in `slaves` order): (physics master, weight) with
  // u_slave = Σ weight·u_master + g / coefficient.
  std::vector<std::vector<std::pair<std::size_t, double>>> masters;
  std::size_t n_reduced = 0;
  std::optional<Factored> factored;
  SharedNames vars;
};

namespace {

// y = K·x over the physics unknowns, in the storage order of each row.
void apply_physics(const Condensation& c, const Matrix::CsrView& csr, std::span<const double> x, std::span<double> y) {
  for (std::size_t p = 0; p < c.row_of_phys.size(); ++p) {
    const std::size_t r = c.row_of_phys[p];
    double acc = 0.0;
    for (std::size_t q = csr.row_offsets[r]; q < csr.row_offsets[r + 1]; ++q) {
      const std::int64_t col = c.phys_col[csr.col_indices[q]];
      if (col >= 0) acc += csr.values[q] * x[static_cast<std::size_t>(col)];
    }
    y[p] = acc;
  }
}

// u = T·v: the unknowns that remain copied, each slave the weighted sum
// of its masters.
std::vector<double> expand(const Condensation& c, std::span<const double> v) {
  std::vector<double> u(c.reduced.size(), 0.0);
  for (std::size_t p = 0; p < u.size(); ++p)
    if (c.reduced[p] >= 0) u[p] = v[static_cast<std::size_t>(c.reduced[p])];
  for (std::size_t s = 0; s < c.slaves.size(); ++s) {
    double acc = 0.0;
    for (const auto& [m, w] : c.masters[s]) acc += w * v[static_cast<std::size_t>(c.reduced[m])];
    u[c.slaves[s].index] = acc;
  }
  return u;
}

// Tᵀ·w: each physics row added to the reduced rows it stands for, in
// physics order.
std::vector<double> restrict_to_reduced(const Condensation& c, std::span<const double> w) {
  std::vector<std::int64_t> slave_of(c.reduced.size(), -1);
  for (std::size_t s = 0; s < c.slaves.size(); ++s) slave_of[c.slaves[s].index] = static_cast<std::int64_t>(s);
  std::vector<double> r(c.n_reduced, 0.0);
  for (std::size_t p = 0; p < w.size(); ++p) {
    if (c.reduced[p] >= 0) {
      r[static_cast<std::size_t>(c.reduced[p])] += w[p];
    } else {
      for (const auto& [m, wt] : c.masters[static_cast<std::size_t>(slave_of[p])])
        r[static_cast<std::size_t>(c.reduced[m])] += wt * w[p];
    }
  }
  return r;
}

// K_r = Tᵀ·K·T in compressed rows, columns increasing within a row, built
// row by row with a dense accumulator; with `upper` only the entries on
// and above the diagonal (all a Cholesky reads).
struct ReducedCsr {
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> cols;
  std::vector<double> values;
};

ReducedCsr reduced_matrix(const Condensation& c, const Matrix::CsrView& csr, bool upper) {
  const std::size_t n_phys = c.reduced.size(), nr = c.n_reduced;
  // Columns of T (the physics rows each reduced row gathers) and rows of T
  // (the reduced columns each physics column spreads to), compressed.
  std::vector<std::size_t> tcol_at(nr + 1, 0), trow_at(n_phys + 1, 0);
  for (std::size_t p = 0; p < n_phys; ++p)
    if (c.reduced[p] >= 0) {
      ++tcol_at[static_cast<std::size_t>(c.reduced[p]) + 1];
      ++trow_at[p + 1];
    }
  for (std::size_t s = 0; s < c.slaves.size(); ++s) {
    trow_at[c.slaves[s].index + 1] += c.masters[s].size();
    for (const auto& mw : c.masters[s]) ++tcol_at[static_cast<std::size_t>(c.reduced[mw.first]) + 1];
  }
  for (std::size_t i = 0; i < nr; ++i) tcol_at[i + 1] += tcol_at[i];
  for (std::size_t p = 0; p < n_phys; ++p) trow_at[p + 1] += trow_at[p];
  std::vector<std::pair<std::size_t, double>> tcol(tcol_at[nr]), trow(trow_at[n_phys]);
  {
    std::vector<std::size_t> cc(tcol_at.begin(), tcol_at.end() - 1), rc(trow_at.begin(), trow_at.end() - 1);
    std::vector<std::int64_t> slave_of(n_phys, -1);
    for (std::size_t s = 0; s < c.slaves.size(); ++s) slave_of[c.slaves[s].index] = static_cast<std::int64_t>(s);
    for (std::size_t p = 0; p < n_phys; ++p) {
      if (c.reduced[p] >= 0) {
        const auto i = static_cast<std::size_t>(c.reduced[p]);
        tcol[cc[i]++] = {p, 1.0};
        trow[rc[p]++] = {i, 1.0};
      } else {
        for (const auto& [m, w] : c.masters[static_cast<std::size_t>(slave_of[p])]) {
          const auto i = static_cast<std::size_t>(c.reduced[m]);
          tcol[cc[i]++] = {p, w};
          trow[rc[p]++] = {i, w};
        }
      }
    }
  }
  ReducedCsr out;
  out.offsets.assign(nr + 1, 0);
  std::vector<double> acc(nr, 0.0);
  std::vector<std::size_t> seen(nr, nr);  // the row that last touched a column
  std::vector<std::size_t> touched;
  for (std::size_t i = 0; i < nr; ++i) {
    touched.clear();
    for (std::size_t a = tcol_at[i]; a < tcol_at[i + 1]; ++a) {
      const auto [p, t_pi] = tcol[a];
      const std::size_t r = c.row_of_phys[p];
      for (std::size_t q = csr.row_offsets[r]; q < csr.row_offsets[r + 1]; ++q) {
        const std::int64_t pc = c.phys_col[csr.col_indices[q]];
        if (pc < 0) continue;
        const double tk = t_pi * csr.values[q];
        for (std::size_t b = trow_at[static_cast<std::size_t>(pc)]; b < trow_at[static_cast<std::size_t>(pc) + 1]; ++b) {
          const auto [j, t_pj] = trow[b];
          if (upper && j < i) continue;
          if (seen[j] != i) {
            seen[j] = i;
            acc[j] = 0.0;
            touched.push_back(j);
          }
          acc[j] += tk * t_pj;
        }
      }
    }
    std::sort(touched.begin(), touched.end());
    for (std::size_t j : touched) {
      out.cols.push_back(j);
      out.values.push_back(acc[j]);
    }
    out.offsets[i + 1] = out.cols.size();
  }
  return out;
}

}  // namespace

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
  std::unordered_map<DofKey, std::size_t> col_of_key;
  cond->phys_col.assign(col_keys->size(), -1);
  for (std::size_t i = 0; i < row_keys->size(); ++i)
    if (!multiplier_nodes.contains(key_node((*row_keys)[i]))) {
      cond->row_of_phys.push_back(i);
      cond->row_keys.push_back((*row_keys)[i]);
    }
  for (std::size_t i = 0; i < col_keys->size(); ++i)
    if (!multiplier_nodes.contains(key_node((*col_keys)[i]))) {
      cond->phys_col[i] = static_cast<std::int64_t>(cond->col_keys.size());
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
  // 8-9. The physics block stays in the matrix's storage.
  const Matrix::CsrView csr = ROR_TRY(m.csr_arrays());
  // 10. The slaves.
  std::vector<char> is_slave(n_phys, 0), is_master(n_phys, 0);
  cond->masters.reserve(relations.size());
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
    std::vector<std::pair<std::size_t, double>> masters;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i == *pick) continue;
      if (is_slave[cols[i].col]) {
        const ConstraintTerm& term = r.terms[cols[i].term];
        return fail("elimination: master DOF ({}, '{}') is a slave of another relation — chaining is out of scope (v1)",
                    node_debug(term.node), term.variable);
      }
      masters.emplace_back(cols[i].col, cols[i].a);
    }
    const std::size_t slave = cols[*pick].col;
    is_slave[slave] = 1;
    for (auto& [c, a] : masters) {
      is_master[c] = 1;
      a = -a / cols[*pick].a;  // the weight of the master in the slave
    }
    const ConstraintTerm& st = r.terms[cols[*pick].term];
    cond->slaves.push_back(SlaveInfo{st.dual, r.rhs, slave, cols[*pick].a, st.node, r.node});
    cond->masters.push_back(std::move(masters));
  }
  // 11. Reduced numbering.
  cond->reduced.assign(n_phys, -1);
  for (std::size_t p = 0; p < n_phys; ++p)
    if (!is_slave[p]) cond->reduced[p] = static_cast<std::int64_t>(cond->n_reduced++);
  // 12-14. K_r and its factors, with the whole matrix's own symmetry
  // declaration; a Cholesky is given only the triangle it reads.
  {
    const bool upper = options.method == SolveMethod::Cholesky && m.symmetric();
    const ReducedCsr kr = reduced_matrix(*cond, csr, upper);
    cond->factored = ROR_TRY(factorize_csr(cond->n_reduced, kr.offsets, kr.cols, kr.values, m.symmetric(), options));
  }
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
  std::vector<double> c(n_phys, 0.0);
  for (std::size_t i = 0; i < cond->slaves.size(); ++i) c[cond->slaves[i].index] = g[i] / cond->slaves[i].coefficient;
  // Physics loads and the reduced right-hand side.
  const std::vector<double> f = rhs.gather_keys(cond->row_keys, *cond->vars);
  ROR_TRY(check_finite_rhs(f, cond->row_keys, *cond->vars, "solve_eliminate"));
  // The storage the condensation was made from (a cached one is only
  // returned while the storage it was made from is current).
  const Matrix::CsrView csr = ROR_TRY(m.csr_arrays());
  std::vector<double> diff(n_phys);
  apply_physics(*cond, csr, c, diff);
  for (std::size_t p = 0; p < n_phys; ++p) diff[p] = f[p] - diff[p];
  const std::vector<double> fr = restrict_to_reduced(*cond, diff);
  ROR_TRY(cancel.check());
  // The reduced matrix is not kept: K_r·v is applied as Tᵀ·(K·(T·v)).
  std::vector<double> work(n_phys);
  const std::vector<double> ur = ROR_TRY(solve_checked(
      *cond->factored, fr,
      [&](std::span<const double> v, std::span<double> y) {
        const std::vector<double> tv = expand(*cond, v);
        apply_physics(*cond, csr, tv, work);
        const std::vector<double> out = restrict_to_reduced(*cond, work);
        std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(y.size(), out.size())), y.begin());
      },
      "solve_eliminate: the reduced system"));
  std::vector<double> u = expand(*cond, ur);
  for (std::size_t p = 0; p < n_phys; ++p) u[p] += c[p];
  ROR_TRY(cancel.check());
  // The physics unknowns, then each slave's reaction.
  std::vector<std::pair<NodeId, std::string>> dofs;
  std::vector<double> values;
  dofs.reserve(n_phys + cond->slaves.size());
  values.reserve(n_phys + cond->slaves.size());
  for (std::size_t p = 0; p < n_phys; ++p) {
    const DofKey key = cond->col_keys[p];
    dofs.emplace_back(key_node(key), (*cond->vars)[key_var(key)]);
    values.push_back(u[p]);
  }
  // The reaction of a slave: f − K·u at its row.
  for (const auto& s : cond->slaves) {
    const std::size_t r = cond->row_of_phys[s.index];
    double ku = 0.0;
    for (std::size_t q = csr.row_offsets[r]; q < csr.row_offsets[r + 1]; ++q) {
      const std::int64_t col = cond->phys_col[csr.col_indices[q]];
      if (col >= 0) ku += csr.values[q] * u[static_cast<std::size_t>(col)];
    }
    dofs.emplace_back(s.node, s.dual);
    values.push_back(-(ku - f[s.index]));
  }
  const CoordsHandle coords = ROR_TRY(rhs.coords());
  return NodeField::from_dof_values(coords, dofs, values);
}

}  // namespace ror
