/*
 * Checks the variable pairs of exchange terms, derives names from them and integrates the terms'
 * element matrices and load vectors. The order of the pair list ties these together: the position
 * k of a pair is also the position of its coefficient name, its column index in the material zone
 * and its local variable in the element arrays. The integration routines add into the caller's
 * array without clearing it, so several contributions can share one.
 */
#include "models/transfer.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/model.hpp"

namespace ror {

Result<Physics> target_physics(std::string_view label, const Model& target, std::span<const VariablePair> pairs) {
  if (pairs.empty()) return fail("{}: nothing to transfer — give at least one (primal, dual) pair", label);
  std::optional<Physics> common;
  for (const auto& [primal, dual] : pairs) {
    std::optional<Physics> found;
    for (const SubModelHandle& h : target.subs) {
      auto sm = h.read();
      // Both names must match on the same sub-model: one that has the primal but pairs it with
      // another dual is passed over and the search goes on.
      const std::optional<std::string> d = sm->dual_of(primal);
      if (!d || *d != dual) continue;
      const std::vector<Physics> tags = sm->payload().physics();
      // A matching sub-model without physics tags still counts as found, under Other, so the pair
      // is not reported as unassembled.
      found = tags.empty() ? Physics::Other : tags.front();
      break;
    }
    if (!found) {
      const std::vector<std::string> p = target.primal_vars(), d = target.dual_vars();
      return fail("{}: the model it couples into assembles no `{}` paired with `{}` — its unknowns are {}, paired "
                  "with the rows {}",
                  label, primal, dual, quoted_names(p), quoted_names(d));
    }
    // The first pair sets the physics and each later one must agree with it, so a thermal pair
    // followed by a mechanical one fails at the second.
    if (common && *common != *found)
      return fail("{}: `({}, {})` belongs to a {} physics and the pairs before it to a {} one — a term carries a "
                  "single nature, build one per physics",
                  label, primal, dual, physics_name(*found), physics_name(*common));
    common = found;
  }
  // The empty list was refused on entry and each completed pass sets `common`, so it holds a value
  // here.
  return *common;
}

Status require_pairs(std::string_view label, std::span<const VariablePair> pairs) {
  if (pairs.empty())
    return fail("{}: nothing to transfer — give at least one (primal, dual) pair, e.g. [(\"T\", \"q\")] for a "
                "thermal exchange or [(\"u_x\", \"f_x\"), …] for an elastic one",
                label);
  return {};
}

Status check_distinct_pairs(std::string_view label, std::span<const VariablePair> pairs) {
  // Each pair is compared with those before it, so (T, q), (T, r) fails at i = 1, j = 0. Primals
  // are compared only with primals and duals with duals.
  for (std::size_t i = 0; i < pairs.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      if (pairs[i].first == pairs[j].first)
        return fail("{}: the primal `{}` is listed twice — each variable takes one pair, or two unknowns of one "
                    "name would live on every node",
                    label, pairs[i].first);
      if (pairs[i].second == pairs[j].second)
        return fail("{}: the dual `{}` is listed twice — each variable takes one pair, or two rows of one name "
                    "would live on every node",
                    label, pairs[i].second);
    }
  return {};
}

std::vector<std::string> material_contract(std::span<const VariablePair> pairs) {
  std::vector<std::string> v;
  for (const auto& p : pairs) v.push_back("h_" + p.first);
  return v;
}

std::vector<std::string> primal_names_of(std::span<const VariablePair> pairs) {
  std::vector<std::string> v;
  for (const auto& p : pairs) v.push_back(p.first);
  return v;
}

std::vector<std::string> dual_names_of(std::span<const VariablePair> pairs) {
  std::vector<std::string> v;
  for (const auto& p : pairs) v.push_back(p.second);
  return v;
}

MaterialBound exchange_bound(std::string_view component) {
  // The prefix is the one material_contract puts before each primal, so a change to one must be
  // made in the other.
  if (component.starts_with("h_")) return bounds::kCoefficient;
  return {};
}

void exchange_matrix(const CellGeom& a, const CellGeom& b, const SubElementField& material,
                     std::span<const std::uint32_t> h, double factor, std::span<double> out) {
  const std::size_t na = a.nodes_per_cell(), nb = b.nodes_per_cell(), m = h.size(), cols = nb * m;
  // Two buffers are needed because the shape values of both sides are in use together in the
  // innermost loop.
  std::array<double, kMaxCellDofs> sa, sb;
  for (std::size_t g = 0; g < a.n_g(); ++g) {
    const auto row = material.row(a.cell(), g);
    const double w = a.det_j_w(g);
    std::span<const double> va, vb;
    // Shape values depend on the Gauss point and not on the pair, so they are evaluated at the
    // first nonzero coefficient and reused for the remaining pairs.
    bool have_shapes = false;
    for (std::size_t k = 0; k < m; ++k) {
      const double c = row[h[k]] * factor * w;
      if (c == 0.0) continue;
      if (!have_shapes) {
        va = a.field_n_at_g(g, sa);
        vb = b.field_n_at_g(g, sb);
        have_shapes = true;
      }
      // Pair k fills only row and column variable k, so different pairs stay uncoupled. With m = 2
      // and nb = 3, cols is 6, and i = 1, j = 2, k = 1 gives row 3, column 5, entry 23.
      for (std::size_t i = 0; i < na; ++i)
        for (std::size_t j = 0; j < nb; ++j) out[(i * m + k) * cols + j * m + k] += va[i] * vb[j] * c;
    }
  }
}

}  // namespace ror

namespace ror {

void add_pair_loads(const CellGeom& cell, std::size_t m, FunctionRef<double(std::size_t, std::size_t)> coef,
                    std::span<double> out) {
  const std::size_t n = cell.nodes_per_cell();
  std::array<double, kMaxCellDofs> scratch;
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    const double w = cell.det_j_w(g);
    std::span<const double> nv;
    for (std::size_t k = 0; k < m; ++k) {
      const double t = coef(g, k) * w;
      if (t == 0.0) continue;
      // An empty span means that this Gauss point's shape values have not been evaluated yet; `nv`
      // is declared inside the Gauss loop so that each point starts afresh.
      if (nv.empty()) nv = cell.field_n_at_g(g, scratch);
      for (std::size_t a = 0; a < n; ++a) out[a * m + k] += nv[a] * t;
    }
  }
}

void add_product_loads(const CellGeom& cell, std::size_t m, const SubElementField& state,
                       std::span<const std::uint32_t> state_indices, const SubElementField& material,
                       std::span<const std::uint32_t> material_indices, std::span<double> out) {
  // The same cell and Gauss point numbers address both zones, so state and material must be laid
  // out over the same cells and points. The lambda reads its captures by reference, only while
  // add_pair_loads runs.
  const std::size_t c = cell.cell();
  add_pair_loads(cell, m, [&](std::size_t g, std::size_t k) {
    return material.row(c, g)[material_indices[k]] * state.row(c, g)[state_indices[k]];
  }, out);
}

}  // namespace ror
