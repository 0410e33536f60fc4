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
#include "models/kinds/constraint/held.hpp"
#include "ops/solver/direct.hpp"
#include "ops/solver/model_relations.hpp"
#include "ops/solver/relations.hpp"

namespace ror {

namespace {

struct SlaveInfo {
  std::string dual;
  std::size_t index = 0;
  NodeId node = 0;
};

// A relation that repeats earlier ones: its value must equal Σ γ_k·g_k.
// `single` is the one unknown (physics index) of a relation that imposes
// a value on one unknown, with its coefficient, for the message.
struct Redundant {
  std::size_t relation = 0;
  RelationReducer::Terms combination;
  std::optional<std::pair<std::size_t, double>> single;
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
  // Per slave (in `slaves` order): (physics master, weight) and (relation,
  // β) with u_slave = Σ weight·u_master + Σ β·g_relation.
  std::vector<std::vector<std::pair<std::size_t, double>>> masters;
  std::vector<RelationReducer::Terms> offsets;
  // Where each relation's value g is read in the load: (multiplier node,
  // imposed-value variable), in relation order.
  std::vector<std::pair<NodeId, std::string>> relation_at;
  // The model's relations it was built from: a cached condensation serves
  // only a model with the same ones.
  std::vector<ModelRelation> relations;
  std::vector<Redundant> redundant;
  // Each relation's single term, as (physics index, coefficient), for the
  // messages of redundant relations.
  std::vector<std::optional<std::pair<std::size_t, double>>> single_term;
  std::size_t n_reduced = 0;
  // The factors of K_r; none when every unknown is imposed (K_r is empty).
  std::optional<Factored> factored;
  SolveMethod method = SolveMethod::Lu;
  SharedNames vars;
  // The unknowns of K_r by their (node, variable), for the messages.
  std::vector<DofKey> reduced_rows, reduced_cols;
  // A rigid-body motion that nothing holds (free_rigid_motion).
  std::optional<FreeMotion> free;
};

namespace {

// y = K·x over the physics unknowns, in the storage order of each row,
// accumulated in T (double, or long double for the residuals of the
// refinement). With `magnitudes`, |K|·x instead.
template <class T>
void apply_physics(const Condensation& c, const Matrix::CsrView& csr, std::span<const T> x, std::span<T> y,
                   bool magnitudes = false) {
  for (std::size_t p = 0; p < c.row_of_phys.size(); ++p) {
    const std::size_t r = c.row_of_phys[p];
    T acc = 0.0;
    for (std::size_t q = csr.row_offsets[r]; q < csr.row_offsets[r + 1]; ++q) {
      const std::int64_t col = c.phys_col[csr.col_indices[q]];
      if (col < 0) continue;
      const T a = magnitudes ? std::fabs(csr.values[q]) : csr.values[q];
      acc += a * x[static_cast<std::size_t>(col)];
    }
    y[p] = acc;
  }
}

// u = T·v: the unknowns that remain copied, each slave the weighted sum
// of its masters (with `magnitudes`, of the weights' magnitudes).
template <class T>
std::vector<T> expand(const Condensation& c, std::span<const T> v, bool magnitudes = false) {
  std::vector<T> u(c.reduced.size(), 0.0);
  for (std::size_t p = 0; p < u.size(); ++p)
    if (c.reduced[p] >= 0) u[p] = v[static_cast<std::size_t>(c.reduced[p])];
  for (std::size_t s = 0; s < c.slaves.size(); ++s) {
    T acc = 0.0;
    for (const auto& [m, w] : c.masters[s])
      acc += static_cast<T>(magnitudes ? std::fabs(w) : w) * v[static_cast<std::size_t>(c.reduced[m])];
    u[c.slaves[s].index] = acc;
  }
  return u;
}

// Tᵀ·w: each physics row added to the reduced rows it stands for, in
// physics order (with `magnitudes`, by the weights' magnitudes).
template <class T>
std::vector<T> restrict_to_reduced(const Condensation& c, std::span<const T> w, bool magnitudes = false) {
  std::vector<std::int64_t> slave_of(c.reduced.size(), -1);
  for (std::size_t s = 0; s < c.slaves.size(); ++s) slave_of[c.slaves[s].index] = static_cast<std::int64_t>(s);
  std::vector<T> r(c.n_reduced, 0.0);
  for (std::size_t p = 0; p < w.size(); ++p) {
    if (c.reduced[p] >= 0) {
      r[static_cast<std::size_t>(c.reduced[p])] += w[p];
    } else {
      for (const auto& [m, wt] : c.masters[static_cast<std::size_t>(slave_of[p])])
        r[static_cast<std::size_t>(c.reduced[m])] += static_cast<T>(magnitudes ? std::fabs(wt) : wt) * w[p];
    }
  }
  return r;
}

// K_r = Tᵀ·K·T in compressed rows, columns increasing within a row, built
// row by row with a dense accumulator: with `upper` only the entries on
// and above the diagonal (all a Cholesky reads). A first pass counts each
// row's entries, so that the arrays are made at their final size (grown
// entry by entry they would hold up to twice that), with 32-bit indices
// for a Cholesky where they fit.
class ReducedRows {
 public:
  ReducedRows(const Condensation& c, const Matrix::CsrView& csr, bool upper) : c_(c), csr_(csr), upper_(upper) {
    const std::size_t n_phys = c.reduced.size(), nr = c.n_reduced;
    // Columns of T (the physics rows each reduced row gathers) and rows of
    // T (the reduced columns each physics column spreads to), compressed.
    tcol_at_.assign(nr + 1, 0);
    trow_at_.assign(n_phys + 1, 0);
    for (std::size_t p = 0; p < n_phys; ++p)
      if (c.reduced[p] >= 0) {
        ++tcol_at_[static_cast<std::size_t>(c.reduced[p]) + 1];
        ++trow_at_[p + 1];
      }
    for (std::size_t s = 0; s < c.slaves.size(); ++s) {
      trow_at_[c.slaves[s].index + 1] += c.masters[s].size();
      for (const auto& mw : c.masters[s]) ++tcol_at_[static_cast<std::size_t>(c.reduced[mw.first]) + 1];
    }
    for (std::size_t i = 0; i < nr; ++i) tcol_at_[i + 1] += tcol_at_[i];
    for (std::size_t p = 0; p < n_phys; ++p) trow_at_[p + 1] += trow_at_[p];
    tcol_.resize(tcol_at_[nr]);
    trow_.resize(trow_at_[n_phys]);
    std::vector<std::size_t> cc(tcol_at_.begin(), tcol_at_.end() - 1), rc(trow_at_.begin(), trow_at_.end() - 1);
    std::vector<std::int64_t> slave_of(n_phys, -1);
    for (std::size_t s = 0; s < c.slaves.size(); ++s) slave_of[c.slaves[s].index] = static_cast<std::int64_t>(s);
    for (std::size_t p = 0; p < n_phys; ++p) {
      if (c.reduced[p] >= 0) {
        const auto i = static_cast<std::size_t>(c.reduced[p]);
        tcol_[cc[i]++] = {p, 1.0};
        trow_[rc[p]++] = {i, 1.0};
      } else {
        for (const auto& [m, w] : c.masters[static_cast<std::size_t>(slave_of[p])]) {
          const auto i = static_cast<std::size_t>(c.reduced[m]);
          tcol_[cc[i]++] = {p, w};
          trow_[rc[p]++] = {i, w};
        }
      }
    }
    acc_.assign(nr, 0.0);
    seen_.assign(nr, nr);
  }

  // The entry count, all rows.
  std::size_t entries() {
    count_rows();
    return total_;
  }

  // Compressed rows with Index offsets and columns.
  template <class Index>
  void build(std::vector<Index>& offsets, std::vector<Index>& cols, std::vector<double>& values) {
    count_rows();
    const std::size_t nr = c_.n_reduced;
    offsets.assign(nr + 1, 0);
    for (std::size_t i = 0; i < nr; ++i) offsets[i + 1] = offsets[i] + static_cast<Index>(counts_[i]);
    cols.resize(total_);
    values.resize(total_);
    for (std::size_t i = 0; i < nr; ++i) {
      row(i, true);
      std::sort(touched_.begin(), touched_.end());
      auto at = static_cast<std::size_t>(offsets[i]);
      for (std::size_t j : touched_) {
        cols[at] = static_cast<Index>(j);
        values[at++] = acc_[j];
      }
    }
  }

 private:
  // Each row's entry count, once; the rows' marks are cleared after it.
  void count_rows() {
    if (counted_) return;
    const std::size_t nr = c_.n_reduced;
    counts_.resize(nr);
    for (std::size_t i = 0; i < nr; ++i) {
      row(i, false);
      counts_[i] = touched_.size();
      total_ += touched_.size();
    }
    std::fill(seen_.begin(), seen_.end(), nr);
    counted_ = true;
  }
  // The columns row i touches (unsorted), and with `sums` their values in
  // acc_ (each summed in the same order in every pass).
  void row(std::size_t i, bool sums) {
    touched_.clear();
    for (std::size_t a = tcol_at_[i]; a < tcol_at_[i + 1]; ++a) {
      const auto [p, t_pi] = tcol_[a];
      const std::size_t r = c_.row_of_phys[p];
      for (std::size_t q = csr_.row_offsets[r]; q < csr_.row_offsets[r + 1]; ++q) {
        const std::int64_t pc = c_.phys_col[csr_.col_indices[q]];
        if (pc < 0) continue;
        const double tk = t_pi * csr_.values[q];
        for (std::size_t b = trow_at_[static_cast<std::size_t>(pc)]; b < trow_at_[static_cast<std::size_t>(pc) + 1];
             ++b) {
          const auto [j, t_pj] = trow_[b];
          if (upper_ && j < i) continue;
          if (seen_[j] != i) {
            seen_[j] = i;
            acc_[j] = 0.0;
            touched_.push_back(j);
          }
          if (sums) acc_[j] += tk * t_pj;
        }
      }
    }
  }

  const Condensation& c_;
  const Matrix::CsrView& csr_;
  bool upper_;
  std::vector<std::size_t> tcol_at_, trow_at_;
  std::vector<std::pair<std::size_t, double>> tcol_, trow_;
  std::vector<double> acc_;
  std::vector<std::size_t> seen_;  // the row that last touched a column
  std::vector<std::size_t> touched_;
  std::vector<std::size_t> counts_;
  std::size_t total_ = 0;
  bool counted_ = false;
};

}  // namespace

namespace {

// The condensation of the relations without K_r and its factors (steps
// 1-11). Its working tables (the relations, the key maps, the reducer)
// are released when it returns, before the factorisation starts.
constexpr std::string_view kEliminateOp = "solve_eliminate";

Result<std::shared_ptr<Condensation>> eliminate_relations(const Model& model, const Matrix& m) {
  ROR_TRY(check_relations_held(model, kEliminateOp));
  // 1. The relations, in model order; equalities only, and those of the
  // matrix: a relation of the matrix the model lacks would have its
  // multiplier solved as a physics unknown.
  std::vector<ModelRelation> named = ROR_TRY(model_relations(model));
  ROR_TRY(check_model_relations(m, named, false, kEliminateOp));
  std::vector<Relation> relations;
  relations.reserve(named.size());
  for (const ModelRelation& r : named) relations.push_back(r.relation);
  for (const Relation& r : relations)
    if (r.sense != RelationSense::Eq)
      return fail("{}: the relation at multiplier node {} is one-sided ('{}') — solve it with solve_unilateral", kEliminateOp,
                  r.node, relation_sense_display(r.sense));
  // 2-3. Multiplier nodes and the variable table.
  std::unordered_set<NodeId> multiplier_nodes;
  for (const auto& r : relations) multiplier_nodes.insert(r.node);
  auto cond = std::make_shared<Condensation>();
  cond->relations = std::move(named);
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
    return fail("{}: the physics block is not square ({} dual rows vs {} primal cols)", kEliminateOp, cond->row_keys.size(),
                n_phys);
  for (std::size_t p = 0; p < n_phys; ++p)
    if (key_node(cond->row_keys[p]) != key_node(cond->col_keys[p]))
      return fail(
          "{}: the physics rows and columns are not conjugate-aligned; this physics is unsupported by the "
          "elimination solver",
          kEliminateOp);
  // 8-9. The physics block stays in the matrix's storage.
  ROR_TRY(m.csr_arrays());
  // 10. The slaves, by Gauss–Jordan elimination of the relations in
  // order: a relation that mentions an earlier slave is rewritten through
  // it (chains of relations), and one that repeats earlier ones is kept
  // aside, its value checked against theirs at every solve.
  RelationReducer reducer;
  std::unordered_map<std::size_t, std::pair<NodeId, std::string>> term_of;  // physics index → (node, dual)
  cond->relation_at.reserve(relations.size());
  for (std::size_t ri = 0; ri < relations.size(); ++ri) {
    const Relation& r = relations[ri];
    cond->relation_at.emplace_back(r.node, r.rhs);
    RelationReducer::Terms terms;
    bool nonzero = false;
    for (const ConstraintTerm& term : r.terms) {
      const auto v = var_index.find(term.variable);
      const auto it = v == var_index.end() ? col_of_key.end() : col_of_key.find(dof_key(term.node, v->second));
      if (it == col_of_key.end())
        return fail("{}: term (node {}, '{}') is not a physics unknown of the matrix", kEliminateOp, term.node, term.variable);
      terms.emplace_back(it->second, term.coefficient);
      term_of.try_emplace(it->second, term.node, term.dual);
    }
    // Terms on one unknown are summed.
    RelationReducer::Terms merged;
    for (const auto& [col, a] : terms) {
      auto same = std::find_if(merged.begin(), merged.end(), [&](const auto& t) { return t.first == col; });
      if (same != merged.end()) same->second += a;
      else merged.emplace_back(col, a);
    }
    for (const auto& t : merged) nonzero = nonzero || t.second != 0.0;
    if (!nonzero)
      return fail("{}: the relation at multiplier node {} has no term with a nonzero coefficient", kEliminateOp, r.node);
    std::erase_if(merged, [](const auto& t) { return t.second == 0.0; });
    cond->single_term.push_back(merged.size() == 1 ? std::optional(merged[0]) : std::nullopt);
    RelationReducer::Outcome outcome = reducer.offer(ri, merged);
    if (!outcome.pivot)
      cond->redundant.push_back(Redundant{ri, std::move(outcome.combination), cond->single_term.back()});
  }
  std::vector<char> is_slave(n_phys, 0);
  for (RelationReducer::Expression& e : reducer.expressions()) {
    is_slave[e.pivot] = 1;
    const auto& [node, dual] = term_of.at(e.pivot);
    cond->slaves.push_back(SlaveInfo{dual, e.pivot, node});
    cond->masters.push_back(std::move(e.masters));
    cond->offsets.push_back(std::move(e.offsets));
  }
  // 11. Reduced numbering.
  cond->reduced.assign(n_phys, -1);
  for (std::size_t p = 0; p < n_phys; ++p)
    if (!is_slave[p]) cond->reduced[p] = static_cast<std::int64_t>(cond->n_reduced++);
  return cond;
}

}  // namespace

Result<std::shared_ptr<const Condensation>> build_condensation(const Model& model, const Matrix& m,
                                                               const SolveOptions& options, const Cancel& cancel) {
  std::shared_ptr<Condensation> cond = ROR_TRY(eliminate_relations(model, m));
  const Matrix::CsrView csr = ROR_TRY(m.csr_arrays());
  // 12-14. K_r and its factors, with the whole matrix's own symmetry
  // declaration; a Cholesky is given only the triangle it reads, and
  // releases it as soon as it has its own copy of the entries.
  // The unknowns of K_r by their (node, variable), for the messages of
  // its factorisation and of its solves.
  cond->reduced_rows.reserve(cond->n_reduced);
  cond->reduced_cols.reserve(cond->n_reduced);
  for (std::size_t p = 0; p < cond->reduced.size(); ++p)
    if (cond->reduced[p] >= 0) {
      cond->reduced_rows.push_back(cond->row_keys[p]);
      cond->reduced_cols.push_back(cond->col_keys[p]);
    }
  const DofNaming naming{cond->reduced_rows, cond->reduced_cols, *cond->vars};
  cond->method = options.method;
  // Refused as the direct solve refuses it, whether or not K_r is empty.
  ROR_TRY(check_method_declared(options, m.symmetric(), kEliminateOp));
  std::vector<char> physics(cond->phys_col.size(), 0);
  for (std::size_t i = 0; i < physics.size(); ++i) physics[i] = cond->phys_col[i] >= 0 ? 1 : 0;
  if (options.method == SolveMethod::Cholesky && m.symmetric()) {
    // The physics block as stored must be symmetric in its values: the
    // Cholesky of K_r reads one triangle of it.
    const auto [all_rows, all_cols] = ROR_TRY(m.dof_key_orders());
    ROR_TRY(check_cholesky_values(physics.size(), csr.row_offsets, csr.col_indices, csr.values,
                                  DofNaming{*all_rows, *all_cols, *cond->vars}, physics, kEliminateOp));
  }
  if (cond->n_reduced == 0) {
    // Every unknown is imposed: nothing is left to factorise, and the
    // solution is the imposed values.
  } else if (options.method == SolveMethod::Cholesky) {
    UpperRows kr;
    {
      ReducedRows rows(*cond, csr, true);
      kr.n = cond->n_reduced;
      kr.narrow = fits_int(kr.n, rows.entries());
      if (kr.narrow) rows.build(kr.offsets32, kr.cols32, kr.values);
      else rows.build(kr.offsets, kr.cols, kr.values);
    }
    cond->factored = ROR_TRY(factorize_upper(std::move(kr), options, naming, kEliminateOp));
    // A physics block symmetric only within the test: the factors are
    // those of the upper triangle of K_r, and the solution is refined
    // against Tᵀ·K·T with K as stored until its corrections reach
    // round-off, as the direct solve's one-triangle factors are.
    if (!exactly_symmetric(physics.size(), csr.row_offsets, csr.col_indices, csr.values, physics))
      cond->factored->mark_inexact();
  } else {
    std::vector<std::size_t> offsets, cols;
    std::vector<double> values;
    ReducedRows(*cond, csr, false).build(offsets, cols, values);
    cond->factored =
        ROR_TRY(factorize_csr(cond->n_reduced, offsets, cols, values, m.symmetric(), options, naming, kEliminateOp));
  }
  // The rigid-body motions the model's relations leave free, from their
  // terms over the physics unknowns.
  {
    std::unordered_map<DofKey, std::size_t> physics_of;
    for (std::size_t p = 0; p < cond->col_keys.size(); ++p) physics_of.emplace(cond->col_keys[p], p);
    std::unordered_map<std::string_view, std::uint32_t> var_index;
    for (std::size_t i = 0; i < cond->vars->size(); ++i)
      var_index.emplace((*cond->vars)[i], static_cast<std::uint32_t>(i));
    std::vector<RelationRow> rows;
    bool complete = true;
    for (const ModelRelation& r : cond->relations) {
      RelationRow row;
      for (const ConstraintTerm& t : r.relation.terms) {
        const auto v = var_index.find(t.variable);
        const auto it = v == var_index.end() ? physics_of.end() : physics_of.find(dof_key(t.node, v->second));
        if (it == physics_of.end()) {
          complete = false;
          break;
        }
        if (t.coefficient != 0.0) row.emplace_back(it->second, t.coefficient);
      }
      rows.push_back(std::move(row));
    }
    std::vector<std::size_t> phys_cols;
    for (std::size_t j = 0; j < cond->phys_col.size(); ++j)
      if (cond->phys_col[j] >= 0) phys_cols.push_back(j);
    if (complete) cond->free = ROR_TRY(free_rigid_motion(m, cond->row_of_phys, phys_cols, rows, cancel));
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
  if (!constrained) return solve_on_behalf_of(kEliminateOp, m, rhs, options, cancel);

  std::shared_ptr<const Condensation> cond;
  if (options.cache) cond = m.cached_factorization<Condensation>();
  // Only a condensation factorised by the method asked for, of the
  // relations of this model, is reused; another model's relations are
  // checked against the matrix anew.
  if (cond && cond->method != options.method) cond.reset();
  if (cond && !same_relations(ROR_TRY(model_relations(model)), cond->relations)) cond.reset();
  if (!cond) {
    cond = ROR_TRY(build_condensation(model, m, options, cancel));
    if (options.cache) m.store_factorization(cond);
  }
  ROR_TRY(cancel.check());
  if (cond->free)
    return free_motion_error(kEliminateOp, cond->method, *cond->free, cond->col_keys, *cond->vars, holds_tangent(m));
  const std::size_t n_phys = cond->col_keys.size();
  // Right-hand sides of the relations, checked where relations repeat
  // one another, and the offset c.
  const std::vector<double> g = rhs.gather(cond->relation_at);
  for (std::size_t i = 0; i < g.size(); ++i)
    if (!std::isfinite(g[i]))
      return fail(
          "solve_eliminate: the right-hand side is {} at (node {}, '{}') — loads and imposed values must be finite "
          "numbers",
          num(g[i]), cond->relation_at[i].first, cond->relation_at[i].second);
  for (const Redundant& red : cond->redundant) {
    double expected = 0.0, size = 0.0;
    for (const auto& [k, gamma] : red.combination) {
      expected += gamma * g[k];
      size = std::fmax(size, std::fabs(gamma * g[k]));
    }
    const double given = g[red.relation];
    if (std::fabs(given - expected) <= kRedundantAgree * std::fmax(size, std::fabs(given))) continue;
    const auto& [m_node, m_var] = cond->relation_at[red.relation];
    if (red.single && red.combination.size() == 1 && cond->single_term[red.combination[0].first] &&
        cond->single_term[red.combination[0].first]->first == red.single->first) {
      const std::size_t k = red.combination[0].first;
      const DofKey key = cond->col_keys[red.single->first];
      return fail(
          "solve_eliminate: (node {}, '{}') is imposed by two constraints with different values, {} and {} "
          "(multiplier nodes {} and {}) — give them the same value or drop one",
          key_node(key), (*cond->vars)[key_var(key)], num(g[k] / cond->single_term[k]->second),
          num(given / red.single->second), cond->relation_at[k].first, m_node);
    }
    return fail(
        "solve_eliminate: the relation at (node {}, '{}') is a combination of earlier relations, and its value {} "
        "differs from the {} they give — redundant relations must agree",
        m_node, m_var, num(given), num(expected));
  }
  std::vector<double> c(n_phys, 0.0);
  for (std::size_t i = 0; i < cond->slaves.size(); ++i) {
    double acc = 0.0;
    for (const auto& [k, beta] : cond->offsets[i]) acc += beta * g[k];
    c[cond->slaves[i].index] = acc;
  }
  // Physics loads and the reduced right-hand side.
  const std::vector<double> f = ROR_TRY(gather_load(m, rhs, cond->row_keys, *cond->vars, "solve_eliminate"));
  // The storage the condensation was made from (a cached one is only
  // returned while the storage it was made from is current).
  const Matrix::CsrView csr = ROR_TRY(m.csr_arrays());
  std::vector<double> diff(n_phys);
  apply_physics<double>(*cond, csr, c, diff);
  for (std::size_t p = 0; p < n_phys; ++p) diff[p] = f[p] - diff[p];
  const std::vector<double> fr = restrict_to_reduced<double>(*cond, diff);
  ROR_TRY(cancel.check());
  // The reduced matrix is not kept: K_r·v is applied as Tᵀ·(K·(T·v)).
  std::vector<long double> work(n_phys);
  std::vector<double> ur;
  if (cond->factored) {
    // Judged in the frame every solver of the model judges in: the
    // physics unknowns, loaded through Tᵀ and read through T.
    std::vector<std::size_t> phys_cols;
    phys_cols.reserve(n_phys);
    for (std::size_t j = 0; j < cond->phys_col.size(); ++j)
      if (cond->phys_col[j] >= 0) phys_cols.push_back(j);
    ConditionFrame frame = ROR_TRY(condition_frame(m, cond->row_of_phys, phys_cols));
    frame.lift = [&cond](std::span<const double> v) { return restrict_to_reduced<double>(*cond, v); };
    frame.extract = [&cond](std::span<const double> y) { return expand<double>(*cond, y); };
    const SystemInfo info{"solve_eliminate",
                          DofNaming{cond->reduced_rows, cond->reduced_cols, *cond->vars},
                          m.assembled ? &m.assembled->registry : nullptr,
                          holds_tangent(m),
                          {},
                          &frame,
                          &m,
                          &cancel};
    ur = ROR_TRY(solve_checked(
        *cond->factored, fr,
        [&](std::span<const double> v, std::span<long double> y, std::span<long double> abs_y) {
          const std::vector<long double> wide(v.begin(), v.end());
          const std::vector<long double> tv = expand<long double>(*cond, wide);
          apply_physics<long double>(*cond, csr, tv, work);
          const std::vector<long double> out = restrict_to_reduced<long double>(*cond, work);
          std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(y.size(), out.size())),
                    y.begin());
          if (abs_y.empty()) return;
          // |Tᵀ|·|K|·|T|·|v|, a bound of |Tᵀ·K·T|·|v| entry by entry (equal
          // to it where no slave has masters).
          std::vector<long double> av(v.size());
          for (std::size_t i = 0; i < v.size(); ++i) av[i] = std::fabs(static_cast<long double>(v[i]));
          const std::vector<long double> tav = expand<long double>(*cond, av, true);
          apply_physics<long double>(*cond, csr, tav, work, true);
          const std::vector<long double> abs_out = restrict_to_reduced<long double>(*cond, work, true);
          std::copy(abs_out.begin(),
                    abs_out.begin() + static_cast<std::ptrdiff_t>(std::min(abs_y.size(), abs_out.size())),
                    abs_y.begin());
        },
        info));
  }
  std::vector<double> u = expand<double>(*cond, ur);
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
