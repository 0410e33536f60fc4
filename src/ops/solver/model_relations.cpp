/*
 * Collects the relations of a model's constraint sub-models and tests them against another such
 * list or against the rows of an assembled matrix. Both sides are matched by degree-of-freedom key
 * (node and variable): a relation's key is its multiplier node with its right-hand-side variable,
 * and a matrix row is taken for a relation when its variable belongs to no block free of the
 * Constraint physics. Presence is settled in both directions before coefficients are compared,
 * since the comparison indexes the matrix by the rows found earlier. The column test at the end
 * applies the same block rule to the primal variables.
 */
#include "ops/solver/model_relations.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/format.hpp"
#include "core/num.hpp"

namespace ror {

namespace {

// At most this many terms of a relation are named in a message.
constexpr std::size_t kTermsNamed = 3;

// A relation's coefficient and its row's agree within this fraction of the
// row's largest coefficient (the matrix sums the entries of a node named
// twice in another order than the relation merges them).
constexpr double kTermsAgree = 1e-12;

}  // namespace

Result<std::vector<ModelRelation>> model_relations(const Model& model) {
  std::vector<ModelRelation> out;
  for (std::size_t k = 0; k < model.subs.size(); ++k) {
    // The guard has to live through the whole iteration: the payload, the constraint pointer and
    // the label are all reached through it.
    auto g = model.subs[k].read();
    const SubModelKind& kind = g->payload();
    const Constraint* c = kind.as_constraint();
    if (!c) continue;
    std::vector<Relation> rs = ROR_TRY(c->relations());
    // Position k counts every sub-model, including those that are not constraints, so it matches
    // the model's own numbering in messages.
    for (std::size_t i = 0; i < rs.size(); ++i)
      out.push_back(ModelRelation{std::move(rs[i]), std::string(kind.label()), k, i});
  }
  return out;
}

// Label, position and index are left out of the comparison, so two lists that differ only in where
// the constraints sit in the model compare equal.
bool same_relations(std::span<const ModelRelation> a, std::span<const ModelRelation> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Relation& x = a[i].relation;
    const Relation& y = b[i].relation;
    if (x.node != y.node || x.rhs != y.rhs || x.sense != y.sense || x.terms.size() != y.terms.size()) return false;
    for (std::size_t t = 0; t < x.terms.size(); ++t) {
      const ConstraintTerm& p = x.terms[t];
      const ConstraintTerm& q = y.terms[t];
      // Comparing bits rather than values makes 0.0 and -0.0 differ, and lets a NaN equal an
      // identical NaN.
      if (p.node != q.node || p.variable != q.variable || p.dual != q.dual ||
          std::bit_cast<std::uint64_t>(p.coefficient) != std::bit_cast<std::uint64_t>(q.coefficient))
        return false;
    }
  }
  return true;
}

// Works in stages: sort the blocks by physics, locate each relation's row, look for matrix
// relations the model lacks, then for model relations the matrix lacks, and finally compare terms.
// The order decides which fault is reported when there are several.
Status check_model_relations(const Matrix& m, std::span<const ModelRelation> relations, bool rows_in_matrix,
                             std::string_view op) {
  std::unordered_set<std::string> physics_rows;
  bool constrained = false;
  for (const SubMatrixHandle& h : m.subs) {
    auto b = h.read();
    const auto& tags = b->physics();
    // One Constraint tag among several is enough to keep a block's dual variables out of the
    // physics set.
    if (std::find(tags.begin(), tags.end(), Physics::Constraint) != tags.end()) constrained = true;
    else physics_rows.insert(b->dual_vars().begin(), b->dual_vars().end());
  }
  if (!constrained && !rows_in_matrix) return {};
  const SharedNames vars = m.dof_vars();
  const auto [row_keys, col_keys] = ROR_TRY(m.dof_key_orders());
  // The keys are views into the strings of `vars`, which must stay alive as long as this map is
  // used.
  std::unordered_map<std::string_view, std::uint32_t> var_index;
  for (std::size_t i = 0; i < vars->size(); ++i) var_index.emplace((*vars)[i], static_cast<std::uint32_t>(i));
  std::unordered_map<DofKey, std::size_t> row_of;
  row_of.reserve(row_keys->size());
  for (std::size_t i = 0; i < row_keys->size(); ++i) row_of.emplace((*row_keys)[i], i);
  // The matrix row of each of the model's relations.
  std::vector<std::size_t> at(relations.size(), row_keys->size());
  std::unordered_set<DofKey> wanted;
  for (std::size_t k = 0; k < relations.size(); ++k) {
    const Relation& r = relations[k].relation;
    const auto v = var_index.find(r.rhs);
    // A right-hand-side variable unknown to the matrix has no index to build a key from, so it
    // goes straight to the not-found case. The relation then keeps the row count in `at`, one past
    // the last valid row, as its mark of absence.
    const auto it = v == var_index.end() ? row_of.end() : row_of.find(dof_key(r.node, v->second));
    if (it == row_of.end()) continue;
    at[k] = it->second;
    wanted.insert(it->first);
  }
  const auto missing_row = [&]() -> Status {
    for (std::size_t k = 0; k < relations.size(); ++k)
      if (at[k] == row_keys->size())
        return fail(
            "{}: the model's relation at multiplier node {} ('{}') is not a row of the matrix — pass the matrix "
            "assembled from this model",
            op, relations[k].relation.node, relations[k].relation.rhs);
    return {};
  };
  // Without Constraint blocks no row can be told apart as a relation, so only the presence of the
  // model's rows is checked and their coefficients are not compared.
  if (!constrained) return missing_row();
  const Matrix::CsrView csr = ROR_TRY(m.csr_arrays());
  // A relation row of the matrix that the model lacks.
  for (std::size_t i = 0; i < row_keys->size(); ++i) {
    const DofKey key = (*row_keys)[i];
    const std::string& var = (*vars)[key_var(key)];
    if (physics_rows.contains(var) || wanted.contains(key)) continue;
    std::string terms;
    std::size_t named = 0;
    for (std::size_t q = csr.row_offsets[i]; q < csr.row_offsets[i + 1]; ++q) {
      // Stored zeros are neither named nor counted; a row with five nonzero entries lists the
      // first three and then an ellipsis.
      if (csr.values[q] == 0.0) continue;
      if (named == kTermsNamed) {
        terms += ", …";
        break;
      }
      const DofKey c = (*col_keys)[csr.col_indices[q]];
      terms += fmt::format("{}(node {}, '{}')", named ? ", " : "", key_node(c), (*vars)[key_var(c)]);
      ++named;
    }
    return fail(
        "{}: the matrix holds a relation that the model lacks: its row (node {}, '{}') on {} — pass the model the "
        "matrix was assembled from",
        op, key_node(key), var, named ? terms : std::string("no unknown"));
  }
  // Must precede the comparison below: a relation still marked absent would index the row offsets
  // past their end.
  ROR_TRY(missing_row());
  // Each relation against its row, term by term: the coefficient of every
  // (node, variable) that either names, summed where it is named twice.
  for (std::size_t k = 0; k < relations.size(); ++k) {
    const ModelRelation& mr = relations[k];
    const Relation& r = mr.relation;
    struct Pair {
      double model = 0.0, matrix = 0.0;
      std::string_view variable;
      NodeId node = 0;
    };
    // The vector keeps the order of first mention, so the term reported is the first mismatch in
    // the relation's own order, followed by unknowns that only the matrix names; the map only
    // finds positions in it.
    std::vector<std::pair<std::pair<NodeId, std::string_view>, Pair>> terms;  // in first-named order
    std::map<std::pair<NodeId, std::string_view>, std::size_t> index;
    // The returned reference is good only until the next call, because adding a term may
    // reallocate the vector. A term seen on one side only keeps 0 on the other, so it is compared
    // with 0.
    const auto entry = [&](NodeId node, std::string_view var) -> Pair& {
      const auto key = std::pair<NodeId, std::string_view>(node, var);
      const auto [it, fresh] = index.emplace(key, terms.size());
      if (fresh) terms.emplace_back(key, Pair{0.0, 0.0, var, node});
      return terms[it->second].second;
    };
    for (const ConstraintTerm& t : r.terms) entry(t.node, t.variable).model += t.coefficient;
    const std::size_t i = at[k];
    for (std::size_t q = csr.row_offsets[i]; q < csr.row_offsets[i + 1]; ++q) {
      const DofKey c = (*col_keys)[csr.col_indices[q]];
      entry(key_node(c), (*vars)[key_var(c)]).matrix += csr.values[q];
    }
    double largest = 0.0;
    for (const auto& [key, p] : terms) largest = std::fmax(largest, std::fmax(std::fabs(p.model), std::fabs(p.matrix)));
    // The tolerance scales with the row: with a largest coefficient of 1000, a difference up to
    // 1e-9 passes. The negated test also refuses a NaN difference, which a plain greater-than
    // would let through. A row of zeros on both sides passes, as 0 <= 0.
    for (const auto& [key, p] : terms)
      if (!(std::fabs(p.model - p.matrix) <= kTermsAgree * largest))
        return fail(
            "{}: relation {} of {} (position {} in the model, multiplier node {}) reads {} on (node {}, '{}') where "
            "the matrix's row (node {}, '{}') holds {} — pass the model the matrix was assembled from",
            op, mr.index, mr.label, mr.position, r.node, num(p.model), p.node, p.variable, r.node, r.rhs,
            num(p.matrix));
  }
  return {};
}

std::vector<char> multiplier_columns(const Matrix& m, std::span<const DofKey> cols, std::span<const std::string> vars) {
  std::unordered_set<std::string> physics_cols;
  bool constrained = false;
  for (const SubMatrixHandle& h : m.subs) {
    auto b = h.read();
    const auto& tags = b->physics();
    if (std::find(tags.begin(), tags.end(), Physics::Constraint) != tags.end()) constrained = true;
    else physics_cols.insert(b->primal_vars().begin(), b->primal_vars().end());
  }
  std::vector<char> out(cols.size(), 0);
  if (!constrained) return out;
  for (std::size_t j = 0; j < cols.size(); ++j) {
    const std::uint32_t v = key_var(cols[j]);
    // A key whose variable index lies outside `vars` is reported as 0 instead of being looked up.
    out[j] = v < vars.size() && !physics_cols.contains(vars[v]) ? 1 : 0;
  }
  return out;
}

}  // namespace ror
