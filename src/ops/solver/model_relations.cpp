#include "ops/solver/model_relations.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/format.hpp"

namespace ror {

namespace {

// At most this many terms of a relation are named in a message.
constexpr std::size_t kTermsNamed = 3;

}  // namespace

Status check_model_relations(const Matrix& m, std::span<const std::pair<NodeId, std::string>> model_rows,
                             bool rows_in_matrix, std::string_view op) {
  std::unordered_set<std::string> physics_rows;
  bool constrained = false;
  for (const SubMatrixHandle& h : m.subs) {
    auto b = h.read();
    const auto& tags = b->physics();
    if (std::find(tags.begin(), tags.end(), Physics::Constraint) != tags.end()) constrained = true;
    else physics_rows.insert(b->dual_vars().begin(), b->dual_vars().end());
  }
  const SharedNames vars = m.dof_vars();
  const auto [row_keys, col_keys] = ROR_TRY(m.dof_key_orders());
  std::unordered_map<std::string, std::uint32_t> var_index;
  for (std::size_t i = 0; i < vars->size(); ++i) var_index.emplace((*vars)[i], static_cast<std::uint32_t>(i));
  std::unordered_set<DofKey> rows(row_keys->begin(), row_keys->end());
  std::unordered_set<DofKey> wanted;
  for (const auto& [node, var] : model_rows) {
    const auto v = var_index.find(var);
    const bool present = v != var_index.end() && rows.contains(dof_key(node, v->second));
    if (present) wanted.insert(dof_key(node, v->second));
    else if (rows_in_matrix)
      return fail(
          "{}: the model's relation at multiplier node {} ('{}') is not a row of the matrix — pass the matrix "
          "assembled from this model",
          op, node, var);
  }
  if (!constrained) return {};
  const Matrix::CsrView csr = ROR_TRY(m.csr_arrays());
  for (std::size_t i = 0; i < row_keys->size(); ++i) {
    const DofKey key = (*row_keys)[i];
    const std::string& var = (*vars)[key_var(key)];
    if (physics_rows.contains(var) || wanted.contains(key)) continue;
    std::string terms;
    std::size_t named = 0;
    for (std::size_t q = csr.row_offsets[i]; q < csr.row_offsets[i + 1]; ++q) {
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
    out[j] = v < vars.size() && !physics_cols.contains(vars[v]) ? 1 : 0;
  }
  return out;
}

}  // namespace ror
