#include "ops/solver/active_set.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "core/format.hpp"
#include "core/num.hpp"
#include "core/function_ref.hpp"
#include "ops/matrix/products.hpp"
#include "models/kinds/constraint/frame.hpp"
#include "models/kinds/constraint/held.hpp"
#include "models/kinds/contact/facing.hpp"
#include "ops/solver/direct.hpp"
#include "ops/solver/model_relations.hpp"
#include "ops/solver/relations.hpp"

namespace ror {

namespace {

// The iteration bound was reached. `repeated` names the earlier iteration
// whose status came back (a cycle: the loop would go round for ever);
// otherwise the status was still changing, by `changed` relations in the
// last iteration (0 when the last systems were singular ones passed over).
Error not_converged(std::uint64_t max_iter, std::optional<std::uint64_t> repeated = std::nullopt,
                    std::size_t changed = 0, std::size_t active = 0, std::size_t relations = 0) {
  if (max_iter == 0)
    return Error::message("solve_unilateral: the active set did not converge in 0 iterations (max_iter is 0)");
  if (repeated)
    return Error::message(fmt::format(
        "solve_unilateral: the active set did not converge in {} iterations (cycling: the status of iteration {} came "
        "back — try a looser tol, or check the model)",
        max_iter, *repeated));
  if (changed == 0)
    return Error::message(fmt::format(
        "solve_unilateral: the active set did not converge in {} iterations: the limit was reached while statuses "
        "whose systems are singular were passed over — raise max_iter, or check the model",
        max_iter));
  return Error::message(fmt::format(
      "solve_unilateral: the active set did not converge in {} iterations: the limit was reached while the status "
      "still changed ({} of {} relations changed in the last iteration, {} active) — raise max_iter",
      max_iter, changed, relations, active));
}

using ActiveFlags = std::vector<char>;  // one flag per inequality: 1 active
using Terms = std::vector<std::pair<std::size_t, double>>;
// (row, multiplier column) of a relation whose row a system replaces by
// the unit row at its multiplier's column.
using UnitRows = std::vector<std::pair<std::size_t, std::size_t>>;

struct RepeatedEquality {
  std::size_t row = 0;
  std::size_t column = 0;
  // b[row] must equal Σ γ·b[k] over these (earlier relation row k, γ).
  Terms combination;
  // Its one term (column, coefficient) when it imposes one unknown, and
  // the coefficient of the relation it repeats when that one imposes the
  // same unknown alone (for the message).
  std::optional<std::pair<std::size_t, double>> single;
  std::optional<double> twin_coefficient;
};

// Unilateral relation `inequality` reads factor × the terms of an
// equality (`of_equality`, whose row is `row`) or of the earlier
// unilateral relation `earlier` that bounds the same half-space.
struct Repeat {
  std::size_t inequality = 0;
  bool of_equality = false;
  std::size_t earlier = 0;
  std::size_t row = 0;
  double factor = 1.0;
};

// Unilateral relations `inequality` and `earlier` read proportional terms
// (inequality's = factor × earlier's) and bound them from opposite sides:
// their values must leave room between the two bounds.
struct Opposite {
  std::size_t inequality = 0;
  std::size_t earlier = 0;
  double factor = 1.0;
};

struct RefactorRecord {
  ActiveFlags status;
  SparseLu factors;
};

// The Schur mode's slot: no base yet, an unusable base, or a ready one
// with its last converged status and the base solutions of unit vectors
// already computed (keyed by row).
struct SchurSlot {
  enum class State : std::uint8_t { Unset, Singular, Ready };
  State state = State::Unset;
  std::optional<ActiveFlags> last_status;
  std::optional<SparseLu> base;
  std::unordered_map<std::size_t, std::shared_ptr<const std::vector<double>>> columns;
};

}  // namespace

// What the active-set solver keeps in a matrix's cache. The inequalities
// and the row list never change after construction; the two records
// change under their own mutexes.
struct ActiveSetState final : CachedSolverState {
  SharedNames vars;
  SharedKeys row_keys, col_keys;
  std::vector<Inequality> inequalities;
  // The terms of every equality relation, (matrix column, coefficient):
  // rows that every status keeps, read when a status is thinned to
  // independent relations.
  std::vector<std::vector<std::pair<std::size_t, double>>> equalities;
  // Equality relations that repeat earlier ones (the same (node, variable)
  // imposed twice, or a combination of earlier equalities), found in row
  // order as the direct solver finds them: the first relation carries the
  // reaction, and a repeating one's row is the unit row of its multiplier
  // in every system (its multiplier is 0). Its value must be the one the
  // earlier relations give, checked at every solve.
  std::vector<RepeatedEquality> repeated;
  // Unilateral relations that repeat an equality or an earlier unilateral
  // relation of the same half-space (their terms a multiple of the other's).
  std::vector<Repeat> repeats;
  // Pairs of unilateral relations that bound one combination of unknowns
  // from both sides.
  std::vector<Opposite> opposites;
  // The model's relations, in model order: a cached state serves only a
  // model with these relations.
  std::vector<ModelRelation> relations;
  // 1 for each column that is a multiplier (multiplier_columns).
  std::vector<char> multipliers;
  // A rigid-body motion that nothing holds, every relation (one-sided ones
  // included) counted as a hold, and the physics unknowns it is named by.
  std::optional<FreeMotion> free;
  std::vector<DofKey> physics_keys;

  mutable std::mutex refactor_mutex;
  mutable std::optional<RefactorRecord> refactor;
  mutable std::mutex schur_mutex;
  mutable SchurSlot schur;
};

bool update_status(std::span<const Inequality> inequalities, std::vector<char>& status, std::span<const double> x,
                   double tol, std::span<const double> b, std::span<const char> frozen) {
  bool changed = false;
  const std::size_t n = std::min(inequalities.size(), status.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i < frozen.size() && frozen[i]) continue;
    const Inequality& q = inequalities[i];
    const bool ge = q.sense == RelationSense::Ge;
    if (status[i]) {
      const double lambda = x[q.column];
      if (ge ? lambda > tol : lambda < -tol) {
        status[i] = 0;
        changed = true;
      }
    } else {
      double r = -0.0;
      for (const auto& [col, a] : q.terms) r += a * x[col];
      r -= b[q.row];
      if (ge ? r < -tol : r > tol) {
        status[i] = 1;
        changed = true;
      }
    }
  }
  return changed;
}

namespace {

// Terms with repeated unknowns summed and zero coefficients dropped, in
// increasing column order.
Terms normalized(const Terms& terms) {
  std::map<std::size_t, double> sum;
  for (const auto& [col, a] : terms) sum[col] += a;
  Terms out;
  for (const auto& [col, a] : sum)
    if (a != 0.0) out.emplace_back(col, a);
  return out;
}

// The factor f with a = f·b term by term (same unknowns, coefficients
// proportional to 1e-12), if there is one.
std::optional<double> proportional(const Terms& a, const Terms& b) {
  if (a.empty() || a.size() != b.size()) return std::nullopt;
  const double f = a[0].second / b[0].second;
  for (std::size_t t = 0; t < a.size(); ++t)
    if (a[t].first != b[t].first || !(std::fabs(a[t].second - f * b[t].second) <= 1e-12 * std::fabs(a[t].second)))
      return std::nullopt;
  return f;
}

// The repeating equalities (reduced in row order, as the direct solver
// does) and the unilateral relations that repeat an equality or an
// earlier unilateral relation.
template <class Equality>
void find_repeats(ActiveSetState& state, std::vector<Equality>& equalities) {
  std::stable_sort(equalities.begin(), equalities.end(), [](const auto& u, const auto& v) { return u.row < v.row; });
  RelationReducer reducer;
  std::vector<std::optional<std::pair<std::size_t, double>>> single(equalities.size());
  std::vector<Terms> eq_terms(equalities.size());
  for (std::size_t i = 0; i < equalities.size(); ++i) {
    eq_terms[i] = normalized(equalities[i].terms);
    if (eq_terms[i].empty()) continue;
    if (eq_terms[i].size() == 1) single[i] = eq_terms[i][0];
    const RelationReducer::Outcome outcome = reducer.offer(i, eq_terms[i]);
    if (outcome.pivot) continue;
    RepeatedEquality red;
    red.row = equalities[i].row;
    red.column = equalities[i].column;
    red.single = single[i];
    for (const auto& [k, gamma] : outcome.combination) red.combination.emplace_back(equalities[k].row, gamma);
    if (outcome.combination.size() == 1) {
      const auto& twin = single[outcome.combination[0].first];
      if (single[i] && twin && twin->first == single[i]->first) red.twin_coefficient = twin->second;
    }
    state.repeated.push_back(std::move(red));
  }
  // Unilateral relations, grouped by the unknowns they read.
  std::map<std::vector<std::size_t>, std::vector<std::size_t>> equalities_reading, inequalities_reading;
  const auto unknowns = [](const Terms& t) {
    std::vector<std::size_t> out;
    for (const auto& e : t) out.push_back(e.first);
    return out;
  };
  for (std::size_t i = 0; i < equalities.size(); ++i)
    if (!eq_terms[i].empty()) equalities_reading[unknowns(eq_terms[i])].push_back(i);
  std::vector<Terms> in_terms(state.inequalities.size());
  for (std::size_t i = 0; i < state.inequalities.size(); ++i) {
    in_terms[i] = normalized(state.inequalities[i].terms);
    if (in_terms[i].empty()) continue;
    const std::vector<std::size_t> key = unknowns(in_terms[i]);
    std::optional<Repeat> found;
    if (const auto it = equalities_reading.find(key); it != equalities_reading.end())
      for (std::size_t e : it->second)
        if (const auto f = proportional(in_terms[i], eq_terms[e])) {
          found = Repeat{i, true, 0, equalities[e].row, *f};
          break;
        }
    if (!found)
      if (const auto it = inequalities_reading.find(key); it != inequalities_reading.end())
        for (std::size_t k : it->second)
          if (const auto f = proportional(in_terms[i], in_terms[k])) {
            const bool same_sense = state.inequalities[i].sense == state.inequalities[k].sense;
            if (same_sense ? *f > 0.0 : *f < 0.0) {
              found = Repeat{i, false, k, state.inequalities[k].row, *f};
              break;
            }
            state.opposites.push_back(Opposite{i, k, *f});
          }
    if (found) state.repeats.push_back(*found);
    // Only the first of a group of repeats is a reference for later ones.
    else inequalities_reading[key].push_back(i);
  }
}

// The state from the model's constraint sub-models: every unilateral
// relation as row and column indices of the matrix.
Result<std::shared_ptr<ActiveSetState>> build_state(const Model& model, const Matrix& m, const Cancel& cancel) {
  const std::span<const SubModelHandle> subs = model.subs;
  ROR_TRY(check_relations_held(model, "solve_unilateral"));
  auto state = std::make_shared<ActiveSetState>();
  state->vars = m.dof_vars();
  auto [row_keys, col_keys] = ROR_TRY(m.dof_key_orders());
  if (row_keys->size() != col_keys->size())
    return fail("solve_unilateral: matrix must be square; got {}×{}", row_keys->size(), col_keys->size());
  const std::vector<std::string>& vars = *state->vars;
  std::unordered_map<std::string_view, std::uint32_t> var_index;
  for (std::size_t i = 0; i < vars.size(); ++i) var_index.emplace(vars[i], static_cast<std::uint32_t>(i));
  std::unordered_map<DofKey, std::size_t> row_of, col_of;
  row_of.reserve(row_keys->size());
  col_of.reserve(col_keys->size());
  for (std::size_t i = 0; i < row_keys->size(); ++i) row_of.emplace((*row_keys)[i], i);
  for (std::size_t i = 0; i < col_keys->size(); ++i) col_of.emplace((*col_keys)[i], i);
  // The index of (node, variable) in one of the two maps, if any.
  auto find = [&](const std::unordered_map<DofKey, std::size_t>& map, NodeId node,
                  std::string_view var) -> std::optional<std::size_t> {
    const auto v = var_index.find(var);
    if (v == var_index.end()) return std::nullopt;
    const auto it = map.find(dof_key(node, v->second));
    if (it == map.end()) return std::nullopt;
    return it->second;
  };

  // Equality relations with their row and multiplier column, for the
  // search of repeating ones.
  struct Equality {
    std::size_t row = 0, column = 0;
    Terms terms;
  };
  std::vector<Equality> located;
  state->relations = ROR_TRY(model_relations(model));
  ROR_TRY(check_model_relations(m, state->relations, true, "solve_unilateral"));
  for (const auto& s : subs) {
    auto g = s.read();
    const SubModelKind& kind = g->payload();
    const Constraint* c = kind.as_constraint();
    if (!c) continue;
    const std::vector<std::string> primals = kind.primal_vars();
    const std::vector<std::string> duals = kind.dual_vars();
    const std::vector<Relation> relations = ROR_TRY(c->relations());
    for (const Relation& r : relations) {
      if (r.sense == RelationSense::Eq) {
        std::vector<std::pair<std::size_t, double>> terms;
        bool whole = true;
        for (const ConstraintTerm& t : r.terms) {
          if (const auto col = find(col_of, t.node, t.variable)) terms.emplace_back(*col, t.coefficient);
          else whole = false;
        }
        const auto row = find(row_of, r.node, r.rhs);
        const auto dual = std::find(duals.begin(), duals.end(), r.rhs);
        const auto position = static_cast<std::size_t>(dual - duals.begin());
        if (whole && row && dual != duals.end() && position < primals.size())
          if (const auto column = find(col_of, r.node, primals[position]))
            located.push_back(Equality{*row, *column, terms});
        state->equalities.push_back(std::move(terms));
        continue;
      }
      Inequality q;
      q.sense = r.sense;
      // Every relation's row is one of the matrix (check_model_relations).
      q.row = *find(row_of, r.node, r.rhs);
      const auto dual = std::find(duals.begin(), duals.end(), r.rhs);
      const auto position = static_cast<std::size_t>(dual - duals.begin());
      if (dual == duals.end() || position >= primals.size())
        return fail("solve_unilateral: '{}' is not a dual variable of {}", r.rhs, kind.label());
      const std::string& multiplier = primals[position];
      const auto column = find(col_of, r.node, multiplier);
      if (!column)
        return fail("solve_unilateral: the multiplier (node {}, '{}') is not a column of the matrix", r.node,
                    multiplier);
      q.column = *column;
      q.terms.reserve(r.terms.size());
      for (const ConstraintTerm& t : r.terms) {
        const auto col = find(col_of, t.node, t.variable);
        if (!col)
          return fail("solve_unilateral: term (node {}, '{}') is not a column of the matrix", t.node, t.variable);
        q.terms.emplace_back(*col, t.coefficient);
      }
      state->inequalities.push_back(std::move(q));
    }
  }
  find_repeats(*state, located);
  state->multipliers = multiplier_columns(m, *col_keys, vars);
  // The motions a contact leaves free whatever its status: a contact holds
  // along its normals alone, and a body whose every hold leaves a motion
  // free (a pin held at its centre in a hole whose normals all pass
  // through it) is free along it in every status.
  if (const auto pairs = physics_pairs(*row_keys, *col_keys, state->multipliers)) {
    const std::vector<RelationRow> rows = ROR_TRY(matrix_relation_rows(m, pairs->first, pairs->second));
    state->free = ROR_TRY(free_rigid_motion(m, pairs->first, pairs->second, rows, cancel));
    for (const std::size_t c : pairs->second) state->physics_keys.push_back((*col_keys)[c]);
  }
  state->row_keys = std::move(row_keys);
  state->col_keys = std::move(col_keys);
  if (m.assembled) state->storage_stamp = m.assembled->stamp;
  return state;
}

// The rows a status's system replaces by the unit row at the multiplier's
// column: those of its inactive inequalities and of the repeating
// equalities.
UnitRows unit_rows(const ActiveSetState& state, const ActiveFlags& status) {
  UnitRows out;
  for (std::size_t i = 0; i < state.inequalities.size(); ++i)
    if (!status[i]) out.emplace_back(state.inequalities[i].row, state.inequalities[i].column);
  for (const RepeatedEquality& r : state.repeated) out.emplace_back(r.row, r.column);
  return out;
}

// The system of a status: A with each of its unit rows (row, column)
// replaced by the unit row at that column, factorised by LU.
Result<SparseLu> factorize_status(const Matrix::Csc& a, const UnitRows& unit_rows, const DofNaming& naming) {
  const std::size_t n = a.ncols;
  std::vector<char> blanked(a.nrows, 0);
  std::vector<std::pair<std::size_t, std::size_t>> units;  // (column, row)
  for (const auto& [row, column] : unit_rows) {
    blanked[row] = 1;
    units.emplace_back(column, row);
  }
  std::sort(units.begin(), units.end());
  std::vector<std::size_t> offsets(n + 1, 0), rows;
  std::vector<double> values;
  rows.reserve(a.row_indices.size() + units.size());
  values.reserve(a.row_indices.size() + units.size());
  auto unit = units.begin();
  for (std::size_t c = 0; c < n; ++c) {
    offsets[c] = rows.size();
    for (std::size_t k = a.col_offsets[c]; k < a.col_offsets[c + 1]; ++k) {
      const std::size_t r = a.row_indices[k];
      while (unit != units.end() && unit->first == c && unit->second < r) {
        rows.push_back(unit->second);
        values.push_back(1.0);
        ++unit;
      }
      if (blanked[r]) continue;
      rows.push_back(r);
      values.push_back(a.values[k]);
    }
    for (; unit != units.end() && unit->first == c; ++unit) {
      rows.push_back(unit->second);
      values.push_back(1.0);
    }
  }
  offsets[n] = rows.size();
  return lu_of(n, offsets, rows, values, naming, "solve_unilateral");
}

// The system of a status for the messages of its solves: its unknowns,
// and the positions of their nodes.
SystemInfo system_info(const ActiveSetState& state, const Matrix& m, const ConditionFrame* frame = nullptr) {
  return SystemInfo{"solve_unilateral", DofNaming{*state.row_keys, *state.col_keys, *state.vars},
                    m.assembled ? &m.assembled->registry : nullptr, holds_tangent(m), state.multipliers, frame, &m};
}

// Sets the unknowns that the relations of a converged status impose on
// one unknown each (every relation row but the status's unit rows) to
// their values exactly (set_imposed_values).
void set_status_imposed_values(const ActiveSetState& state, const Matrix::Csc& a, const ActiveFlags& status,
                               std::span<const double> b, std::span<double> x) {
  const auto pairs = physics_pairs(*state.row_keys, *state.col_keys, state.multipliers);
  if (!pairs) return;
  std::vector<char> relations(a.nrows, 1);
  for (const std::size_t i : pairs->first)
    if (i < relations.size()) relations[i] = 0;
  for (const auto& [row, column] : unit_rows(state, status))
    if (row < relations.size()) relations[row] = 0;
  set_imposed_values(imposed_values(a.col_offsets, a.row_indices, a.values, false, relations), b, x);
}

// The frame every status system is judged in (see ConditionFrame): the
// physics unknowns of the matrix less its one-sided relations, whatever
// their status, so that a model judged with an inactive one-sided
// relation is judged as the same model without it. Nothing when the
// matrix's rows and columns do not pair.
Result<std::optional<ConditionFrame>> status_frame(const ActiveSetState& state, const Matrix& m) {
  const auto pairs = physics_pairs(*state.row_keys, *state.col_keys, state.multipliers);
  if (!pairs) return std::optional<ConditionFrame>();
  std::vector<char> skip_rows(state.row_keys->size(), 0), skip_cols(state.col_keys->size(), 0);
  for (const Inequality& q : state.inequalities) {
    if (q.row < skip_rows.size()) skip_rows[q.row] = 1;
    if (q.column < skip_cols.size()) skip_cols[q.column] = 1;
  }
  ConditionFrame frame = ROR_TRY(condition_frame(m, pairs->first, pairs->second, skip_rows, skip_cols));
  const std::size_t n = state.row_keys->size();
  frame.lift = [rows = pairs->first, n](std::span<const double> v) {
    std::vector<double> b(n, 0.0);
    for (std::size_t p = 0; p < rows.size() && p < v.size(); ++p) b[rows[p]] = v[p];
    return b;
  };
  frame.extract = [cols = pairs->second](std::span<const double> x) {
    std::vector<double> u(cols.size(), 0.0);
    for (std::size_t p = 0; p < cols.size(); ++p)
      if (cols[p] < x.size()) u[p] = x[cols[p]];
    return u;
  };
  return std::optional<ConditionFrame>(std::move(frame));
}

// y = (system of the status)·x: the rows of A, except that each unit row
// (row, column) reads the unknown at its column.
void apply_status(const Matrix::Csc& a, const UnitRows& units, std::span<const double> x, std::span<long double> y,
                  std::span<long double> abs_y = {}) {
  std::vector<char> unit(y.size(), 0);
  for (const auto& [row, column] : units)
    if (row < unit.size()) unit[row] = 1;
  std::fill(y.begin(), y.end(), 0.0L);
  for (std::size_t c = 0; c < a.ncols && c < x.size(); ++c)
    for (std::size_t k = a.col_offsets[c]; k < a.col_offsets[c + 1]; ++k) {
      const std::size_t row = a.row_indices[k];
      if (row < y.size() && !unit[row]) {
        const long double t = static_cast<long double>(a.values[k]) * x[c];
        y[row] += t;
        if (!abs_y.empty()) abs_y[row] += std::fabs(t);
      }
    }
  for (const auto& [row, column] : units)
    if (row < y.size() && column < x.size()) {
      y[row] = x[column];
      if (!abs_y.empty()) abs_y[row] = std::fabs(x[column]);
    }
}

// Greedy selection of linearly independent relation rows: rows are offered
// in turn and kept when they are not, within round-off (1e-10 of their
// largest coefficient), a combination of the rows kept before. Sparse
// Gaussian elimination: each kept row, reduced by the earlier ones, is
// stored with its pivot column.
class IndependentRows {
 public:
  bool offer(const Terms& terms) {
    std::map<std::size_t, double> r;
    double largest = 0.0;
    for (const auto& [col, a] : terms) {
      r[col] += a;
      largest = std::fmax(largest, std::fabs(a));
    }
    // Eliminate with the kept rows whose pivot r holds, earliest first: a
    // kept row is zero on the pivots of the rows kept before it.
    std::set<std::size_t> pending;
    for (const auto& [col, v] : r)
      if (const auto it = pivot_of_.find(col); it != pivot_of_.end()) pending.insert(it->second);
    while (!pending.empty()) {
      const std::size_t k = *pending.begin();
      pending.erase(pending.begin());
      const auto& [pivot, row] = kept_[k];
      const auto at = r.find(pivot);
      if (at == r.end() || at->second == 0.0) continue;
      const double f = at->second / row.at(pivot);
      for (const auto& [col, v] : row) {
        double& e = r[col];
        const bool fresh = e == 0.0;
        e -= f * v;
        if (fresh)
          if (const auto it = pivot_of_.find(col); it != pivot_of_.end() && it->second > k) pending.insert(it->second);
      }
      r[pivot] = 0.0;
    }
    std::size_t pivot = 0;
    double best = 0.0;
    for (const auto& [col, v] : r)
      if (std::fabs(v) > best) {
        best = std::fabs(v);
        pivot = col;
      }
    if (!(best > kCancelled * largest)) return false;
    std::erase_if(r, [](const auto& e) { return e.second == 0.0; });
    pivot_of_.emplace(pivot, kept_.size());
    kept_.emplace_back(pivot, std::move(r));
    return true;
  }

 private:
  std::vector<std::pair<std::size_t, std::map<std::size_t, double>>> kept_;
  std::unordered_map<std::size_t, std::size_t> pivot_of_;
};

// The status that activates, of the inequalities listed in `order`, those
// independent of the equalities and of the ones activated before them.
ActiveFlags independent_status(const ActiveSetState& state, std::span<const std::size_t> order) {
  IndependentRows rows;
  for (const Terms& e : state.equalities) rows.offer(e);
  ActiveFlags out(state.inequalities.size(), 0);
  for (std::size_t i : order)
    if (rows.offer(state.inequalities[i].terms)) out[i] = 1;
  return out;
}

// The statuses a cold start tries, in order, moving to the next when the
// system of one is singular: every relation active; as many as are
// independent, in relation order (a lower and an upper bound on one
// unknown, a relation given twice, more relations than the unknowns they
// read); every relation inactive. A status loop reaches the same answer
// from any start whose system is regular, so the start only decides
// whether, and how fast, it gets there. The relations flagged in `frozen`
// stay inactive in every start.
std::vector<ActiveFlags> cold_starts(const ActiveSetState& state, const ActiveFlags& frozen) {
  const std::size_t n = state.inequalities.size();
  std::vector<ActiveFlags> out;
  out.emplace_back(n, 1);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n; ++i)
    if (frozen[i]) out.front()[i] = 0;
    else order.push_back(i);
  ActiveFlags thinned = independent_status(state, order);
  if (thinned != out.front()) out.push_back(std::move(thinned));
  if (n > 0) out.emplace_back(n, 0);
  return out;
}

bool all_finite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// b with every unit row set to 0.
std::vector<double> status_rhs(std::span<const double> b, const UnitRows& units) {
  std::vector<double> out(b.begin(), b.end());
  for (const auto& [row, column] : units) out[row] = 0.0;
  return out;
}

// The statuses tried when the system of a status is singular after the
// loop had a regular one, `good` with solution x, whose multipliers ask
// for the releases R and whose residuals for the activations V (most
// violated first), in order:
//   - the relations kept active, then V, thinned to independent ones:
//     activating every violated relation at once can make the active
//     relations dependent;
//   - for the most violated v of V, `good` without R, with v, and without
//     one kept relation near v (a swap: v depends on the active relations,
//     and one of them must give way);
//   - `good` with one relation of R released (the one whose multiplier is
//     most wrong first): releasing them all can leave the structure
//     unsupported;
//   - `good` with R released, and with R released and one of the other
//     inactive relations activated (least slack first): what holds the
//     structure once R is released.
std::vector<ActiveFlags> fallback_statuses(const ActiveSetState& state, const ActiveFlags& good,
                                           std::span<const double> x, std::span<const double> b, double tol,
                                           const ActiveFlags& frozen) {
  const auto& ineq = state.inequalities;
  std::vector<std::size_t> kept;
  std::vector<std::pair<double, std::size_t>> released, violated, slack;  // (how much, relation)
  for (std::size_t i = 0; i < ineq.size(); ++i) {
    if (frozen[i]) continue;
    const Inequality& q = ineq[i];
    const bool ge = q.sense == RelationSense::Ge;
    if (good[i]) {
      const double lambda = x[q.column];
      if (ge ? lambda > tol : lambda < -tol) released.emplace_back(std::fabs(lambda), i);
      else kept.push_back(i);
    } else {
      double r = -0.0;
      for (const auto& [col, a] : q.terms) r += a * x[col];
      r -= b[q.row];
      const double violation = ge ? -r : r;
      if (violation > tol) violated.emplace_back(violation, i);
      else slack.emplace_back(-violation, i);
    }
  }
  const auto larger_first = [](const auto& u, const auto& v) { return u.first > v.first; };
  std::stable_sort(violated.begin(), violated.end(), larger_first);
  std::stable_sort(released.begin(), released.end(), larger_first);
  std::stable_sort(slack.begin(), slack.end(), [](const auto& u, const auto& v) { return u.first < v.first; });
  ActiveFlags without_r = good;
  for (const auto& r : released) without_r[r.second] = 0;

  std::vector<ActiveFlags> out;
  std::vector<std::size_t> order = kept;
  for (const auto& v : violated) order.push_back(v.second);
  out.push_back(independent_status(state, order));
  // Swaps, for the few most violated relations, with the kept relations
  // that read an unknown v reads, then with those that read an unknown
  // these read: a dependence runs through relations that share unknowns.
  constexpr std::size_t kSwappedViolations = 4;
  for (std::size_t k = 0; k < violated.size() && k < kSwappedViolations; ++k) {
    const std::size_t v = violated[k].second;
    std::set<std::size_t> reads;
    for (const auto& t : ineq[v].terms) reads.insert(t.first);
    const auto reads_any = [&](std::size_t a, const std::set<std::size_t>& cols) {
      return std::any_of(ineq[a].terms.begin(), ineq[a].terms.end(),
                         [&](const auto& t) { return cols.contains(t.first); });
    };
    std::vector<std::size_t> near, farther;
    std::set<std::size_t> near_reads;
    for (std::size_t a : kept)
      if (reads_any(a, reads)) {
        near.push_back(a);
        for (const auto& t : ineq[a].terms) near_reads.insert(t.first);
      }
    for (std::size_t a : kept)
      if (!reads_any(a, reads) && reads_any(a, near_reads)) farther.push_back(a);
    for (const auto* group : {&near, &farther})
      for (std::size_t a : *group) {
        out.push_back(without_r);
        out.back()[a] = 0;
        out.back()[v] = 1;
      }
  }
  for (const auto& r : released) {
    out.push_back(good);
    out.back()[r.second] = 0;
  }
  out.push_back(without_r);
  for (const auto& w : slack) {
    out.push_back(without_r);
    out.back()[w.second] = 1;
  }
  return out;
}

// The solution of one status's system, or nothing when that system is
// singular; other faults are errors.
using StatusSolve = FunctionRef<Result<std::optional<std::vector<double>>>(const ActiveFlags&)>;

struct Converged {
  ActiveFlags status;
  std::vector<double> x;
};

// The status loop shared by both modes, from `starts` (see the header):
// a start whose own system is singular gives way to the next start; a
// singular system reached later gives way to the fallback statuses of the
// last regular one. Nothing when no status left to try is regular.
Result<std::optional<Converged>> status_loop(const ActiveSetState& state, std::span<const ActiveFlags> starts,
                                             std::span<const double> b, const ActiveFlags& frozen,
                                             const UnilateralOptions& options, const Cancel& cancel,
                                             const StatusSolve& solve_status) {
  const auto& ineq = state.inequalities;
  if (options.max_iter == 0) return not_converged(options.max_iter);
  // The iteration at which each regular status was solved, to tell a
  // cycle from a status still on its way when the bound is reached.
  std::map<ActiveFlags, std::uint64_t> solved_at;
  std::uint64_t iterations = 0;
  std::size_t start = 0;
  ActiveFlags status = starts[start];
  bool first_of_start = true;
  std::optional<Converged> good;  // the last status whose system was regular
  std::vector<ActiveFlags> fallbacks;
  std::size_t next_fallback = 0;
  std::set<ActiveFlags> singular;  // statuses whose system was singular
  std::set<ActiveFlags> tried;     // statuses already taken as fallbacks
  while (true) {
    ROR_TRY(cancel.check());
    std::optional<std::vector<double>> x = ROR_TRY(solve_status(status));
    ++iterations;

    if (!x) {
      singular.insert(status);
      if (iterations == options.max_iter) return not_converged(options.max_iter);
      if (first_of_start && start + 1 < starts.size()) {
        status = starts[++start];
        continue;
      }
      if (good && fallbacks.empty() && next_fallback == 0)
        fallbacks = fallback_statuses(state, good->status, good->x, b, options.tol, frozen);
      // A fallback equal to `good` would lead back to the same singular
      // status, and one taken before to a cycle through it.
      while (next_fallback < fallbacks.size() &&
             (singular.contains(fallbacks[next_fallback]) || tried.contains(fallbacks[next_fallback]) ||
              fallbacks[next_fallback] == good->status))
        ++next_fallback;
      if (next_fallback < fallbacks.size()) {
        status = fallbacks[next_fallback++];
        tried.insert(status);
        continue;
      }
      return std::optional<Converged>();
    }
    first_of_start = false;
    fallbacks.clear();
    next_fallback = 0;
    good = Converged{status, *x};
    solved_at.emplace(status, iterations);
    ROR_TRY(cancel.check());
    if (update_status(ineq, status, *x, options.tol, b, frozen)) {
      if (iterations == options.max_iter) {
        std::size_t changed = 0;
        for (std::size_t i = 0; i < status.size(); ++i) changed += status[i] != good->status[i];
        const auto seen = solved_at.find(status);
        return not_converged(options.max_iter,
                             seen == solved_at.end() ? std::nullopt : std::optional<std::uint64_t>(seen->second),
                             changed, static_cast<std::size_t>(std::count(status.begin(), status.end(), 1)),
                             status.size());
      }
      continue;
    }
    // Relations whose row is a unit row report a multiplier of exactly 0.
    for (const auto& [row, column] : unit_rows(state, status)) (*x)[column] = 0.0;
    return std::optional<Converged>(Converged{std::move(status), std::move(*x)});
  }
}

// Values a and b equal within kRedundantAgree of the larger.
bool agree(double a, double b) { return std::fabs(a - b) <= kRedundantAgree * std::fmax(std::fabs(a), std::fabs(b)); }

// Checks the load of the repeating relations and gives the unilateral
// relations that every status of this solve keeps inactive ("frozen"):
//   - a repeating equality must have the value the earlier equalities
//     give (as the direct solver requires);
//   - a unilateral relation that repeats an equality holds whenever that
//     equality does, or never: it is frozen when the equality's value
//     satisfies it, and the solve is refused when that value breaks it;
//   - a unilateral relation that repeats an earlier one with the same
//     value is frozen: the first carries the reaction, the others read 0.
//     With another value both stay in the loop (the stronger one binds).
Result<ActiveFlags> check_repeats(const ActiveSetState& state, std::span<const double> b) {
  const std::vector<DofKey>& rows = *state.row_keys;
  const std::vector<DofKey>& cols = *state.col_keys;
  const std::vector<std::string>& vars = *state.vars;
  const auto node_of = [&](std::size_t row) { return key_node(rows[row]); };
  for (const RepeatedEquality& red : state.repeated) {
    double expected = 0.0, size = 0.0;
    for (const auto& [k, gamma] : red.combination) {
      expected += gamma * b[k];
      size = std::fmax(size, std::fabs(gamma * b[k]));
    }
    const double given = b[red.row];
    if (std::fabs(given - expected) <= kRedundantAgree * std::fmax(size, std::fabs(given))) continue;
    if (red.single && red.twin_coefficient) {
      const DofKey key = cols[red.single->first];
      const std::size_t first = red.combination[0].first;
      return fail(
          "solve_unilateral: (node {}, '{}') is imposed by two constraints with different values, {} and {} (multiplier "
          "nodes {} and {}) — give them the same value or drop one",
          key_node(key), vars[key_var(key)], num(b[first] / *red.twin_coefficient),
          num(given / red.single->second), node_of(first), node_of(red.row));
    }
    return fail(
        "solve_unilateral: the relation at (node {}, '{}') is a combination of earlier relations, and its value {} differs "
        "from the {} they give — redundant relations must agree",
        node_of(red.row), vars[key_var(rows[red.row])], num(given), num(expected));
  }
  ActiveFlags frozen(state.inequalities.size(), 0);
  for (const Repeat& r : state.repeats) {
    const Inequality& q = state.inequalities[r.inequality];
    // The value the repeated relation gives the terms of this one.
    const double implied = r.factor * b[r.row], bound = b[q.row];
    const bool ge = q.sense == RelationSense::Ge;
    if (!r.of_equality) {
      if (agree(implied, bound)) frozen[r.inequality] = 1;
      continue;
    }
    if (agree(implied, bound) || (ge ? implied >= bound : implied <= bound)) {
      frozen[r.inequality] = 1;
      continue;
    }
    // One unknown: name it with the value the equality gives it and the
    // bound the unilateral relation sets on it.
    const Terms terms = normalized(q.terms);
    if (terms.size() == 1) {
      const DofKey key = cols[terms[0].first];
      const double a = terms[0].second;
      return fail(
          "solve_unilateral: (node {}, '{}') is imposed the value {} by an equality and bounded {} {} by a one-sided "
          "relation (multiplier nodes {} and {}) — the two cannot both hold",
          key_node(key), vars[key_var(key)], num(implied / a), (ge == (a > 0.0)) ? ">=" : "<=",
          num(bound / a), node_of(r.row), node_of(q.row));
    }
    return fail(
        "solve_unilateral: the one-sided relation of multiplier node {} repeats the equality of multiplier node {}, "
        "whose value {} breaks it ({} {}) — the two cannot both hold",
        node_of(q.row), node_of(r.row), num(implied), ge ? ">=" : "<=", num(bound));
  }
  // Two bounds of one combination from opposite sides: the lower one must
  // not exceed the upper one. On one unknown both are read as bounds of
  // that unknown, otherwise as bounds of the earlier relation's terms.
  for (const Opposite& o : state.opposites) {
    const Inequality& q = state.inequalities[o.inequality];
    const Inequality& e = state.inequalities[o.earlier];
    const Terms terms = normalized(e.terms);
    const double scale = terms.size() == 1 ? terms[0].second : 1.0;
    // Relation e: s·scale (sense e) b_e, with s the unknown (or the terms
    // when several); relation q: s·scale·factor (sense q) b_q.
    const auto bound = [](RelationSense sense, double coefficient, double value) {
      const bool lower = (sense == RelationSense::Ge) == (coefficient > 0.0);
      return std::pair{lower, value / coefficient};
    };
    const auto [e_lower, e_value] = bound(e.sense, scale, b[e.row]);
    const auto [q_lower, q_value] = bound(q.sense, scale * o.factor, b[q.row]);
    if (e_lower == q_lower) continue;
    const double lo = e_lower ? e_value : q_value, hi = e_lower ? q_value : e_value;
    if (lo <= hi || agree(lo, hi)) continue;
    const std::size_t lo_row = e_lower ? e.row : q.row, hi_row = e_lower ? q.row : e.row;
    if (terms.size() == 1) {
      const DofKey key = cols[terms[0].first];
      return fail(
          "solve_unilateral: (node {}, '{}') is bounded >= {} and <= {} by two one-sided relations (multiplier nodes {} "
          "and {}) — the bounds contradict each other, so no solution satisfies both",
          key_node(key), vars[key_var(key)], num(lo), num(hi), node_of(lo_row), node_of(hi_row));
    }
    return fail(
        "solve_unilateral: the one-sided relations of multiplier nodes {} and {} bound the same combination of "
        "unknowns >= {} and <= {} (in the terms of multiplier node {}'s relation) — the bounds contradict each other, "
        "so no solution satisfies both",
        node_of(lo_row), node_of(hi_row), num(lo), num(hi), node_of(e.row));
  }
  return frozen;
}

// `start` with the frozen relations inactive.
ActiveFlags without_frozen(ActiveFlags start, const ActiveFlags& frozen) {
  for (std::size_t i = 0; i < start.size() && i < frozen.size(); ++i)
    if (frozen[i]) start[i] = 0;
  return start;
}

Result<NodeField> solve_refactorize(const ActiveSetState& state, const Matrix::Csc& a, std::span<const double> b,
                                    const ActiveFlags& frozen, const Matrix& m, const UnilateralOptions& options,
                                    const Cancel& cancel, const ConditionFrame* frame) {
  // The warm start first, when there is one, with its kept factors (when
  // the frozen relations leave it as it was); then the cold starts.
  std::vector<ActiveFlags> starts;
  std::optional<SparseLu> warm;
  {
    std::lock_guard lock(state.refactor_mutex);
    if (state.refactor) {
      starts.push_back(without_frozen(state.refactor->status, frozen));
      if (starts.back() == state.refactor->status) warm = state.refactor->factors;
    }
  }
  for (auto& s : cold_starts(state, frozen)) starts.push_back(std::move(s));
  std::optional<SparseLu> last;  // the factors of the last regular status
  std::optional<Error> refused;   // why the last singular status was passed over
  const SystemInfo info = system_info(state, m, frame);
  const auto solve_status = [&](const ActiveFlags& status) -> Result<std::optional<std::vector<double>>> {
    std::optional<SparseLu> factors;
    if (warm) {
      factors = std::move(*warm);
      warm.reset();
    } else {
      factors = ROR_TRY(factorize_status(a, unit_rows(state, status), info.naming));
    }
    const UnitRows units = unit_rows(state, status);
    Result<std::vector<double>> x = solve_checked(
        *factors, status_rhs(b, units),
        [&](std::span<const double> v, std::span<long double> y, std::span<long double> abs_y) {
          apply_status(a, units, v, y, abs_y);
        },
        info);
    if (!x.ok()) {
      refused = x.error();
      return std::optional<std::vector<double>>();
    }
    last = std::move(factors);
    return std::optional<std::vector<double>>(std::move(x).value());
  };
  std::optional<Converged> done = ROR_TRY(status_loop(state, starts, b, frozen, options, cancel, solve_status));
  if (!done) {
    if (refused) return *refused;
    return fail("solve_unilateral: {}", singular_text(SolveMethod::Lu, Singularity{true}, info.naming, info.tangent));
  }
  if (options.cache) {
    std::lock_guard lock(state.refactor_mutex);
    state.refactor = RefactorRecord{done->status, std::move(*last)};
  }
  set_status_imposed_values(state, a, done->status, b, done->x);
  return field_from_flat_values(m, done->x, DofSide::Cols);
}

// A dense LU with partial pivoting of the m × m matrix S (row-major), the
// multipliers below the diagonal; nothing for a zero or non-finite pivot.
struct DenseLu {
  std::size_t m = 0;
  std::vector<double> lu;
  std::vector<std::size_t> pivot;  // the row swapped with row k at step k

  static std::optional<DenseLu> of(std::vector<double> a, std::size_t m) {
    DenseLu out{m, std::move(a), std::vector<std::size_t>(m)};
    std::vector<double>& s = out.lu;
    for (std::size_t k = 0; k < m; ++k) {
      std::size_t p = k;
      for (std::size_t i = k + 1; i < m; ++i)
        if (std::fabs(s[i * m + k]) > std::fabs(s[p * m + k])) p = i;
      const double pivot = s[p * m + k];
      if (pivot == 0.0 || !std::isfinite(pivot)) return std::nullopt;
      out.pivot[k] = p;
      if (p != k)
        for (std::size_t j = 0; j < m; ++j) std::swap(s[k * m + j], s[p * m + j]);
      for (std::size_t i = k + 1; i < m; ++i) {
        const double f = s[i * m + k] / pivot;
        s[i * m + k] = f;
        if (f == 0.0) continue;
        for (std::size_t j = k + 1; j < m; ++j) s[i * m + j] -= f * s[k * m + j];
      }
    }
    return out;
  }

  // S⁻¹·v, in place.
  void solve(std::vector<double>& v) const {
    for (std::size_t k = 0; k < m; ++k) {
      if (pivot[k] != k) std::swap(v[k], v[pivot[k]]);
      for (std::size_t i = k + 1; i < m; ++i) v[i] -= lu[i * m + k] * v[k];
    }
    for (std::size_t k = m; k-- > 0;) {
      double x = v[k];
      for (std::size_t j = k + 1; j < m; ++j) x -= lu[k * m + j] * v[j];
      v[k] = x / lu[k * m + k];
    }
  }
};

// The base solution for the unit vector at `row`, cached in the slot.
const std::vector<double>& schur_column(SchurSlot& slot, std::size_t row, std::size_t n) {
  auto it = slot.columns.find(row);
  if (it == slot.columns.end()) {
    std::vector<double> e(n, 0.0);
    e[row] = 1.0;
    auto w = std::make_shared<const std::vector<double>>(lu_solve_vec(*slot.base, e));
    it = slot.columns.emplace(row, std::move(w)).first;
  }
  return *it->second;
}

// The solution of one status from the base factors: the status matrix is
// A_s = A0 + Σ_j e_row_j·(c_j − e_column_j)ᵀ over the active relations j,
// so A_s⁻¹·v = x0 − W·S⁻¹·(Cᵀx0 − x0[columns]) with x0 = A0⁻¹·v, W the
// base solutions for the unit vectors at the active rows and
// S = I + (C − E)ᵀ·W (the Woodbury identity). The solution is refined and
// checked against the status's own system exactly as a factorised system
// is (solve_checked): the update of the base loses accuracy with the
// conditioning of S and of the base, and an unrefined solution (accepted
// at a backward error of 1e-8, while the status rule compares multipliers
// and residuals with tol = 1e-10) sent the status loop of a contact of a
// hundred relations on a path forty times longer than the factorised
// systems give.
// Nothing when the correction fails: a singular S, a non-finite value,
// or a solution that refinement cannot make accurate (a singular status
// system, or a base too ill-conditioned for the update).
std::optional<std::vector<double>> schur_status_solve(SchurSlot& slot, const ActiveSetState& state,
                                                      const Matrix::Csc& a, const ActiveFlags& status,
                                                      std::span<const double> b, std::uint64_t& iterations,
                                                      const SystemInfo& info) {
  const auto& ineq = state.inequalities;
  const std::size_t n = b.size();
  const UnitRows units = unit_rows(state, status);
  const std::vector<double> rhs = status_rhs(b, units);
  ++iterations;
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < ineq.size(); ++i)
    if (status[i]) active.push_back(i);
  const std::size_t m = active.size();
  std::vector<const std::vector<double>*> w(m);
  for (std::size_t k = 0; k < m; ++k) {
    w[k] = &schur_column(slot, ineq[active[k]].row, n);
    if (!all_finite(*w[k])) return std::nullopt;
  }
  std::vector<double> s_matrix(m * m);
  for (std::size_t j = 0; j < m; ++j) {
    const Inequality& q = ineq[active[j]];
    for (std::size_t k = 0; k < m; ++k) {
      double v = -0.0;
      for (const auto& [col, c] : q.terms) v += c * (*w[k])[col];
      s_matrix[j * m + k] = (j == k ? 1.0 : 0.0) + v - (*w[k])[q.column];
    }
  }
  std::optional<DenseLu> s_lu;
  if (m > 0) {
    s_lu = DenseLu::of(std::move(s_matrix), m);
    if (!s_lu) return std::nullopt;
  }
  const auto apply_inverse = [&](std::span<const double> v) {
    std::vector<double> x = lu_solve_vec(*slot.base, v);
    if (m > 0) {
      std::vector<double> y(m);
      for (std::size_t j = 0; j < m; ++j) {
        const Inequality& q = ineq[active[j]];
        double t = -0.0;
        for (const auto& [col, c] : q.terms) t += c * x[col];
        y[j] = t - x[q.column];
      }
      s_lu->solve(y);
      for (std::size_t k = 0; k < m; ++k) {
        const double yk = y[k];
        const std::vector<double>& wk = *w[k];
        for (std::size_t i = 0; i < n; ++i) x[i] -= yk * wk[i];
      }
    }
    // A unit row gives its unknown exactly (the multiplier of an inactive
    // relation is the 0 of its row), where the update leaves round-off of
    // the other unknowns' size, a backward error of 1 in that row.
    for (const auto& [row, column] : units) x[column] = v[row];
    return x;
  };
  // The singularity test of this status's system, through the update.
  const SingularityCache singularity;
  Result<std::vector<double>> x = solve_checked(
      SolveVec(apply_inverse), rhs,
      [&](std::span<const double> v, std::span<long double> y, std::span<long double> abs_y) {
        apply_status(a, units, v, y, abs_y);
      },
      info, *slot.base, singularity);
  if (!x.ok()) return std::nullopt;
  return std::move(x).value();
}

// The Schur-mode solve; nullopt asks for the refactorising mode instead.
Result<std::optional<NodeField>> solve_schur(const ActiveSetState& state, const Matrix::Csc& a,
                                             std::span<const double> b, const ActiveFlags& frozen, const Matrix& m,
                                             const UnilateralOptions& options, const Cancel& cancel,
                                             const ConditionFrame* frame) {
  std::lock_guard lock(state.schur_mutex);
  SchurSlot& slot = state.schur;
  const auto& ineq = state.inequalities;
  const std::size_t n = a.ncols;
  using State = SchurSlot::State;
  if (slot.state == State::Singular) return std::optional<NodeField>();
  if (slot.state == State::Unset) {
    const UnitRows base_units = unit_rows(state, ActiveFlags(ineq.size(), 0));
    auto base = factorize_status(a, base_units, system_info(state, m).naming);
    if (!base.ok()) {
      slot.state = State::Singular;
      return std::optional<NodeField>();
    }
    // The base must solve A0·z = A0·1 to z = 1: a check that catches a
    // numerically singular base that the factorisation let through.
    std::vector<double> y(n, 0.0);
    for (std::size_t c = 0; c < n; ++c)
      for (std::size_t k = a.col_offsets[c]; k < a.col_offsets[c + 1]; ++k) y[a.row_indices[k]] += a.values[k];
    for (const auto& [row, column] : base_units) y[row] = 1.0;
    const std::vector<double> z = lu_solve_vec(*base, y);
    const bool good = std::all_of(z.begin(), z.end(), [](double v) { return std::isfinite(v) && std::fabs(v - 1.0) < 1e-6; });
    if (!good) {
      slot.state = State::Singular;
      return std::optional<NodeField>();
    }
    slot.state = State::Ready;
    slot.last_status.reset();
    slot.base = std::move(base).value();
    slot.columns.clear();
  }
  // The last converged status first, when there is one, then the cold
  // starts (the last of which, every relation inactive, is the base
  // itself).
  std::vector<ActiveFlags> starts;
  if (slot.last_status) starts.push_back(without_frozen(*slot.last_status, frozen));
  for (auto& s : cold_starts(state, frozen)) starts.push_back(std::move(s));
  std::uint64_t solves = 0;
  const SystemInfo info = system_info(state, m, frame);
  const auto solve_status = [&](const ActiveFlags& status) -> Result<std::optional<std::vector<double>>> {
    return schur_status_solve(slot, state, a, status, b, solves, info);
  };
  std::optional<Converged> done = ROR_TRY(status_loop(state, starts, b, frozen, options, cancel, solve_status));
  if (!done) return std::optional<NodeField>();
  if (options.cache) slot.last_status = done->status;
  set_status_imposed_values(state, a, done->status, b, done->x);
  return std::optional<NodeField>(ROR_TRY(field_from_flat_values(m, done->x, DofSide::Cols)));
}

}  // namespace

Result<NodeField> solve_unilateral_cancellable_with_options(const Matrix& m, const Model& model, const NodeField& rhs,
                                                            const UnilateralOptions& options, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  std::shared_ptr<const ActiveSetState> state;
  if (options.cache) state = m.cached_factorization<ActiveSetState>();
  // A state built for another model's relations is built anew, which
  // checks this model's relations against the matrix.
  if (state && !same_relations(ROR_TRY(model_relations(model)), state->relations)) state.reset();
  if (!state) {
    state = ROR_TRY(build_state(model, m, cancel));
    if (options.cache) m.store_factorization(state);
  }
  if (state->inequalities.empty()) {
    SolveOptions direct;
    direct.method = options.method;
    direct.cache = options.cache;
    direct.verbosity = options.verbosity;
    return solve_on_behalf_of("solve_unilateral", m, rhs, direct, cancel);
  }
  ROR_TRY(cancel.check());
  const std::vector<double> b = ROR_TRY(gather_load(m, rhs, *state->row_keys, *state->vars, "solve_unilateral"));
  const ActiveFlags frozen = ROR_TRY(check_repeats(*state, b));
  const Matrix::Csc a = ROR_TRY(m.to_csc());
  // A master facing away from its slave body at some slave node is refused
  // before the loop: with n and g₀ reversed, the relation there keeps the
  // node behind the master's plane instead of in front of it, so the loop
  // either finds the body free (every status singular, the bound reached
  // while statuses are passed over or keep changing, a cycle) or converges
  // to the node pulled through the master.
  if (std::optional<Error> away = master_facing_away(model, "solve_unilateral")) return *away;
  if (state->free)
    return free_motion_error("solve_unilateral", options.method, *state->free, state->physics_keys, *state->vars,
                             holds_tangent(m));
  const std::optional<ConditionFrame> frame = ROR_TRY(status_frame(*state, m));
  const ConditionFrame* judged = frame ? &*frame : nullptr;
  if (!options.refactorize) {
    std::optional<NodeField> x = ROR_TRY(solve_schur(*state, a, b, frozen, m, options, cancel, judged));
    if (x) return std::move(*x);
  }
  return solve_refactorize(*state, a, b, frozen, m, options, cancel, judged);
}

}  // namespace ror
