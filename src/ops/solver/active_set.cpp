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
#include "core/function_ref.hpp"
#include "ops/matrix/products.hpp"
#include "ops/solver/direct.hpp"

namespace ror {

namespace {

Error not_converged(std::uint64_t max_iter) {
  return Error::message(fmt::format(
      "solve_unilateral: the active set did not converge in {} iterations (cycling — try a looser tol, or check the "
      "model)",
      max_iter));
}

using ActiveFlags = std::vector<char>;  // one flag per inequality: 1 active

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
  SharedKeys row_keys;
  std::vector<Inequality> inequalities;
  // The terms of every equality relation, (matrix column, coefficient):
  // rows that every status keeps, read when a status is thinned to
  // independent relations.
  std::vector<std::vector<std::pair<std::size_t, double>>> equalities;

  mutable std::mutex refactor_mutex;
  mutable std::optional<RefactorRecord> refactor;
  mutable std::mutex schur_mutex;
  mutable SchurSlot schur;
};

bool update_status(std::span<const Inequality> inequalities, std::vector<char>& status, std::span<const double> x,
                   double tol, std::span<const double> b) {
  bool changed = false;
  const std::size_t n = std::min(inequalities.size(), status.size());
  for (std::size_t i = 0; i < n; ++i) {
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

// The state from the model's constraint sub-models: every unilateral
// relation as row and column indices of the matrix.
Result<std::shared_ptr<ActiveSetState>> build_state(std::span<const SubModelHandle> subs, const Matrix& m) {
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
        for (const ConstraintTerm& t : r.terms)
          if (const auto col = find(col_of, t.node, t.variable)) terms.emplace_back(*col, t.coefficient);
        state->equalities.push_back(std::move(terms));
        continue;
      }
      Inequality q;
      q.sense = r.sense;
      const auto row = find(row_of, r.node, r.rhs);
      if (!row)
        return fail(
            "solve_unilateral: constraint row ({}, '{}') is not a row of the matrix — was it assembled from this "
            "model?",
            node_debug(r.node), r.rhs);
      q.row = *row;
      const auto dual = std::find(duals.begin(), duals.end(), r.rhs);
      const auto position = static_cast<std::size_t>(dual - duals.begin());
      if (dual == duals.end() || position >= primals.size())
        return fail("solve_unilateral: '{}' is not a dual variable of {}", r.rhs, kind.label());
      const std::string& multiplier = primals[position];
      const auto column = find(col_of, r.node, multiplier);
      if (!column)
        return fail("solve_unilateral: multiplier DOF ({}, '{}') is not a column of the matrix", node_debug(r.node),
                    multiplier);
      q.column = *column;
      q.terms.reserve(r.terms.size());
      for (const ConstraintTerm& t : r.terms) {
        const auto col = find(col_of, t.node, t.variable);
        if (!col)
          return fail("solve_unilateral: term ({}, '{}') is not a column of the matrix", node_debug(t.node),
                      t.variable);
        q.terms.emplace_back(*col, t.coefficient);
      }
      state->inequalities.push_back(std::move(q));
    }
  }
  state->row_keys = std::move(row_keys);
  if (m.assembled) state->storage_stamp = m.assembled->stamp;
  return state;
}

// The system of a status: A with the row of every inactive inequality
// replaced by the unit row at its multiplier's column, factorised by LU.
Result<SparseLu> factorize_status(const Matrix::Csc& a, std::span<const Inequality> inequalities,
                                  const ActiveFlags& status) {
  const std::size_t n = a.ncols;
  std::vector<char> blanked(a.nrows, 0);
  std::vector<std::pair<std::size_t, std::size_t>> units;  // (column, row)
  for (std::size_t i = 0; i < inequalities.size(); ++i)
    if (!status[i]) {
      blanked[inequalities[i].row] = 1;
      units.emplace_back(inequalities[i].column, inequalities[i].row);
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
  return lu_of(n, offsets, rows, values);
}

// y = (system of the status)·x: the rows of A, except that the row of an
// inactive inequality is the unit row at its multiplier's column.
void apply_status(const Matrix::Csc& a, std::span<const Inequality> ineq, const ActiveFlags& status,
                  std::span<const double> x, std::span<double> y, std::span<double> abs_y = {}) {
  std::vector<char> unit(y.size(), 0);
  for (std::size_t i = 0; i < ineq.size(); ++i)
    if (!status[i] && ineq[i].row < unit.size()) unit[ineq[i].row] = 1;
  std::fill(y.begin(), y.end(), 0.0);
  for (std::size_t c = 0; c < a.ncols && c < x.size(); ++c)
    for (std::size_t k = a.col_offsets[c]; k < a.col_offsets[c + 1]; ++k) {
      const std::size_t row = a.row_indices[k];
      if (row < y.size() && !unit[row]) {
        y[row] += a.values[k] * x[c];
        if (!abs_y.empty()) abs_y[row] += std::fabs(a.values[k]) * std::fabs(x[c]);
      }
    }
  for (std::size_t i = 0; i < ineq.size(); ++i)
    if (!status[i] && ineq[i].row < y.size() && ineq[i].column < x.size()) {
      y[ineq[i].row] = x[ineq[i].column];
      if (!abs_y.empty()) abs_y[ineq[i].row] = std::fabs(x[ineq[i].column]);
    }
}

using Terms = std::vector<std::pair<std::size_t, double>>;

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
    if (!(best > 1e-10 * largest)) return false;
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
// whether, and how fast, it gets there.
std::vector<ActiveFlags> cold_starts(const ActiveSetState& state) {
  const std::size_t n = state.inequalities.size();
  std::vector<ActiveFlags> out;
  out.emplace_back(n, 1);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  ActiveFlags thinned = independent_status(state, order);
  if (thinned != out.front()) out.push_back(std::move(thinned));
  if (n > 0) out.emplace_back(n, 0);
  return out;
}

bool all_finite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// b with the row of every inactive inequality set to 0.
std::vector<double> status_rhs(std::span<const double> b, std::span<const Inequality> inequalities,
                               const ActiveFlags& status) {
  std::vector<double> out(b.begin(), b.end());
  for (std::size_t i = 0; i < inequalities.size(); ++i)
    if (!status[i]) out[inequalities[i].row] = 0.0;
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
                                           std::span<const double> x, std::span<const double> b, double tol) {
  const auto& ineq = state.inequalities;
  std::vector<std::size_t> kept;
  std::vector<std::pair<double, std::size_t>> released, violated, slack;  // (how much, relation)
  for (std::size_t i = 0; i < ineq.size(); ++i) {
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
                                             std::span<const double> b, const UnilateralOptions& options,
                                             const Cancel& cancel, const StatusSolve& solve_status) {
  const auto& ineq = state.inequalities;
  if (options.max_iter == 0) return not_converged(options.max_iter);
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
        fallbacks = fallback_statuses(state, good->status, good->x, b, options.tol);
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
    ROR_TRY(cancel.check());
    if (update_status(ineq, status, *x, options.tol, b)) {
      if (iterations == options.max_iter) return not_converged(options.max_iter);
      continue;
    }
    return std::optional<Converged>(Converged{std::move(status), std::move(*x)});
  }
}

Result<NodeField> solve_refactorize(const ActiveSetState& state, const Matrix::Csc& a, std::span<const double> b,
                                    const Matrix& m, const UnilateralOptions& options, const Cancel& cancel) {
  const auto& ineq = state.inequalities;
  // The warm start first, when there is one, with its kept factors; then
  // the cold starts.
  std::vector<ActiveFlags> starts;
  std::optional<SparseLu> warm;
  {
    std::lock_guard lock(state.refactor_mutex);
    if (state.refactor) {
      starts.push_back(state.refactor->status);
      warm = state.refactor->factors;
    }
  }
  for (auto& s : cold_starts(state)) starts.push_back(std::move(s));
  std::optional<SparseLu> last;  // the factors of the last regular status
  const auto solve_status = [&](const ActiveFlags& status) -> Result<std::optional<std::vector<double>>> {
    std::optional<SparseLu> factors;
    if (warm) {
      factors = std::move(*warm);
      warm.reset();
    } else {
      factors = ROR_TRY(factorize_status(a, ineq, status));
    }
    Result<std::vector<double>> x = solve_checked(
        *factors, status_rhs(b, ineq, status),
        [&](std::span<const double> v, std::span<double> y, std::span<double> abs_y) {
          apply_status(a, ineq, status, v, y, abs_y);
        },
        "solve_unilateral");
    if (!x.ok()) return std::optional<std::vector<double>>();
    last = std::move(factors);
    return std::optional<std::vector<double>>(std::move(x).value());
  };
  std::optional<Converged> done = ROR_TRY(status_loop(state, starts, b, options, cancel, solve_status));
  if (!done) return fail("solve_unilateral: {}", kSingularText);
  if (options.cache) {
    std::lock_guard lock(state.refactor_mutex);
    state.refactor = RefactorRecord{done->status, std::move(*last)};
  }
  return field_from_flat_values(m, done->x, DofSide::Cols);
}

// y solving S·y = s by a dense LU with partial pivoting; nothing for a
// zero pivot or a non-finite result.
std::optional<std::vector<double>> dense_solve(std::vector<double> s_matrix, std::vector<double> s, std::size_t m) {
  for (std::size_t k = 0; k < m; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < m; ++i)
      if (std::fabs(s_matrix[i * m + k]) > std::fabs(s_matrix[p * m + k])) p = i;
    const double pivot = s_matrix[p * m + k];
    if (pivot == 0.0 || !std::isfinite(pivot)) return std::nullopt;
    if (p != k) {
      for (std::size_t j = 0; j < m; ++j) std::swap(s_matrix[k * m + j], s_matrix[p * m + j]);
      std::swap(s[k], s[p]);
    }
    for (std::size_t i = k + 1; i < m; ++i) {
      const double f = s_matrix[i * m + k] / pivot;
      if (f == 0.0) continue;
      for (std::size_t j = k; j < m; ++j) s_matrix[i * m + j] -= f * s_matrix[k * m + j];
      s[i] -= f * s[k];
    }
  }
  for (std::size_t k = m; k-- > 0;) {
    double v = s[k];
    for (std::size_t j = k + 1; j < m; ++j) v -= s_matrix[k * m + j] * s[j];
    s[k] = v / s_matrix[k * m + k];
  }
  if (!all_finite(s)) return std::nullopt;
  return s;
}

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

// Whether x solves the rows of A that the system of a status keeps to a
// componentwise backward error below 1e-8:
// |A·x − b|_i ≤ 1e-8 · (Σ_j |A_ij·x_j| + |b_i|) on each of those rows i.
bool solves_status(const Matrix::Csc& a, std::span<const Inequality> ineq, const ActiveFlags& status,
                   std::span<const double> b, std::span<const double> x) {
  const std::size_t n = b.size();
  std::vector<double> r(n, 0.0), scale(n, 0.0);
  std::vector<char> unit(n, 0);
  for (std::size_t i = 0; i < ineq.size(); ++i)
    if (!status[i]) unit[ineq[i].row] = 1;
  for (std::size_t c = 0; c < a.ncols; ++c)
    for (std::size_t k = a.col_offsets[c]; k < a.col_offsets[c + 1]; ++k) {
      const std::size_t row = a.row_indices[k];
      if (unit[row]) continue;
      const double v = a.values[k] * x[c];
      r[row] += v;
      scale[row] += std::fabs(v);
    }
  for (std::size_t i = 0; i < n; ++i) {
    if (unit[i]) continue;
    if (!(std::fabs(r[i] - b[i]) <= 1e-8 * (scale[i] + std::fabs(b[i])))) return false;
  }
  return true;
}

// The solution of one status from the base factors: the status matrix is
// A0 + Σ_j e_row_j·(c_j − e_column_j)ᵀ over the active relations j, solved
// by the Woodbury identity. Nothing when the correction fails: a singular
// or non-finite one, or one that does not solve the status system (the
// base passed its check but is too ill-conditioned for the correction).
std::optional<std::vector<double>> schur_status_solve(SchurSlot& slot, const Matrix::Csc& a,
                                                      std::span<const Inequality> ineq, const ActiveFlags& status,
                                                      std::span<const double> b, std::uint64_t& iterations) {
  const std::size_t n = b.size();
  std::vector<double> x = lu_solve_vec(*slot.base, status_rhs(b, ineq, status));
  ++iterations;
  if (!all_finite(x)) return std::nullopt;
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < ineq.size(); ++i)
    if (status[i]) active.push_back(i);
  const std::size_t m = active.size();
  if (m == 0) return x;
  std::vector<const std::vector<double>*> w(m);
  for (std::size_t k = 0; k < m; ++k) {
    w[k] = &schur_column(slot, ineq[active[k]].row, n);
    if (!all_finite(*w[k])) return std::nullopt;
  }
  std::vector<double> s_matrix(m * m), s(m);
  for (std::size_t j = 0; j < m; ++j) {
    const Inequality& q = ineq[active[j]];
    for (std::size_t k = 0; k < m; ++k) {
      double v = -0.0;
      for (const auto& [col, a] : q.terms) v += a * (*w[k])[col];
      s_matrix[j * m + k] = (j == k ? 1.0 : 0.0) + v - (*w[k])[q.column];
    }
    double v = -0.0;
    for (const auto& [col, a] : q.terms) v += a * x[col];
    s[j] = v - x[q.column];
  }
  const auto y = dense_solve(std::move(s_matrix), std::move(s), m);
  if (!y) return std::nullopt;
  for (std::size_t k = 0; k < m; ++k) {
    const double yk = (*y)[k];
    const std::vector<double>& wk = *w[k];
    for (std::size_t i = 0; i < n; ++i) x[i] -= yk * wk[i];
  }
  if (!solves_status(a, ineq, status, b, x)) return std::nullopt;
  return x;
}

// The Schur-mode solve; nullopt asks for the refactorising mode instead.
Result<std::optional<NodeField>> solve_schur(const ActiveSetState& state, const Matrix::Csc& a,
                                             std::span<const double> b, const Matrix& m,
                                             const UnilateralOptions& options, const Cancel& cancel) {
  std::lock_guard lock(state.schur_mutex);
  SchurSlot& slot = state.schur;
  const auto& ineq = state.inequalities;
  const std::size_t n = a.ncols;
  using State = SchurSlot::State;
  if (slot.state == State::Singular) return std::optional<NodeField>();
  if (slot.state == State::Unset) {
    auto base = factorize_status(a, ineq, ActiveFlags(ineq.size(), 0));
    if (!base.ok()) {
      slot.state = State::Singular;
      return std::optional<NodeField>();
    }
    // The base must solve A0·z = A0·1 to z = 1: a check that catches a
    // numerically singular base that the factorisation let through.
    std::vector<double> y(n, 0.0);
    for (std::size_t c = 0; c < n; ++c)
      for (std::size_t k = a.col_offsets[c]; k < a.col_offsets[c + 1]; ++k) y[a.row_indices[k]] += a.values[k];
    for (const Inequality& q : ineq) y[q.row] = 1.0;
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
  if (slot.last_status) starts.push_back(*slot.last_status);
  for (auto& s : cold_starts(state)) starts.push_back(std::move(s));
  std::uint64_t solves = 0;
  const auto solve_status = [&](const ActiveFlags& status) -> Result<std::optional<std::vector<double>>> {
    return schur_status_solve(slot, a, ineq, status, b, solves);
  };
  std::optional<Converged> done = ROR_TRY(status_loop(state, starts, b, options, cancel, solve_status));
  if (!done) return std::optional<NodeField>();
  if (options.cache) slot.last_status = done->status;
  return std::optional<NodeField>(ROR_TRY(field_from_flat_values(m, done->x, DofSide::Cols)));
}

}  // namespace

Result<NodeField> solve_unilateral_cancellable_with_options(const Matrix& m, const Model& model, const NodeField& rhs,
                                                            const UnilateralOptions& options, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  std::shared_ptr<const ActiveSetState> state;
  if (options.cache) state = m.cached_factorization<ActiveSetState>();
  if (!state) {
    state = ROR_TRY(build_state(model.subs, m));
    if (options.cache) m.store_factorization(state);
  }
  if (state->inequalities.empty()) {
    SolveOptions direct;
    direct.method = options.method;
    direct.cache = options.cache;
    direct.verbosity = options.verbosity;
    return solve_cancellable_with_options(m, rhs, direct, cancel);
  }
  ROR_TRY(cancel.check());
  const std::vector<double> b = ROR_TRY(gather_load(m, rhs, *state->row_keys, *state->vars, "solve_unilateral"));
  const Matrix::Csc a = ROR_TRY(m.to_csc());
  if (!options.refactorize) {
    std::optional<NodeField> x = ROR_TRY(solve_schur(*state, a, b, m, options, cancel));
    if (x) return std::move(*x);
  }
  return solve_refactorize(*state, a, b, m, options, cancel);
}

}  // namespace ror
