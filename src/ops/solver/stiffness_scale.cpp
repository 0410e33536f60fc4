#include "ops/solver/stiffness_scale.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/sub_model.hpp"
#include "ops/solver/direct.hpp"

namespace ror {

namespace {

// A cell of a computed block: who computes it, its index there, its type
// and its size (the largest distance between two of its nodes).
struct NamedCell {
  std::string who;
  std::size_t index = 0;
  ElementType type{};
  double size = 0.0;
};

double cell_size(const SubMesh& mesh, std::size_t c) {
  auto coords = mesh.coords().read();
  const std::span<const NodeId> nodes = mesh.cell(c);
  double size = 0.0;
  for (std::size_t a = 0; a < nodes.size(); ++a)
    for (std::size_t b = a + 1; b < nodes.size(); ++b) {
      const auto pa = coords->position(nodes[a]), pb = coords->position(nodes[b]);
      if (!pa.ok() || !pb.ok()) continue;
      double d2 = 0.0;
      for (std::size_t k = 0; k < pa->size() && k < pb->size(); ++k) d2 += ((*pa)[k] - (*pb)[k]) * ((*pa)[k] - (*pb)[k]);
      size = std::fmax(size, std::sqrt(d2));
    }
  return size;
}

// The first cell of the matrix's computed blocks that holds both nodes.
Result<std::optional<NamedCell>> cell_joining(const Matrix& m, NodeId a, NodeId b, CancelPoll& poll) {
  for (const SubMatrixHandle& h : m.subs) {
    auto block = h.read();
    if (!block->recipe()) continue;
    const ComputedRecipe& recipe = *block->recipe();
    for (const SubFiniteElementSpaceHandle& space : recipe.fespaces) {
      const SubMeshHandle mesh_handle = space.read()->submesh();
      auto mesh = mesh_handle.read();
      const std::size_t npc = mesh->nodes_per_cell();
      const std::span<const NodeId> conn = mesh->connectivity();
      for (std::size_t c = 0; npc > 0 && (c + 1) * npc <= conn.size(); ++c) {
        ROR_TRY(poll.step(npc));
        const auto nodes = conn.subspan(c * npc, npc);
        if (std::find(nodes.begin(), nodes.end(), a) == nodes.end() ||
            std::find(nodes.begin(), nodes.end(), b) == nodes.end())
          continue;
        const std::string who = sub_model_who(recipe.sub_model.read()->payload().label(), recipe.sub_model.id());
        return std::optional<NamedCell>(NamedCell{who, c, mesh->element_type(), cell_size(*mesh, c)});
      }
    }
  }
  return std::optional<NamedCell>();
}

std::string described(const NamedCell& c) {
  if (kind(c.type).topological_dim() == 1) return fmt::format("a {} {:.3g} long", name(c.type), c.size);
  return fmt::format("a {} of size {:.3g}", name(c.type), c.size);
}

}  // namespace

Result<std::optional<std::string>> stiffness_out_of_scale(const Matrix& m, NodeId node, std::string_view var,
                                                          const Cancel& cancel) {
  CancelPoll poll(cancel);
  const Result<Matrix::CsrView> csr_or = m.csr_arrays();
  if (!csr_or.ok()) return std::optional<std::string>();
  const Matrix::CsrView& csr = *csr_or;
  const auto orders = m.dof_key_orders();
  if (!orders.ok()) return std::optional<std::string>();
  const std::vector<DofKey>& rows = *orders->first;
  const std::vector<DofKey>& cols = *orders->second;
  const SharedNames vars = m.dof_vars();
  const auto v_at = std::find(vars->begin(), vars->end(), var);
  if (v_at == vars->end()) return std::optional<std::string>();
  const auto v = static_cast<std::uint32_t>(v_at - vars->begin());
  // The rows conjugate to the columns of `var` (row j of column j, on the
  // same node), by node.
  std::unordered_map<NodeId, std::size_t> row_of;
  for (std::size_t j = 0; j < cols.size() && j < rows.size(); ++j) {
    ROR_TRY(poll.step());
    if (key_var(cols[j]) == v && key_node(rows[j]) == key_node(cols[j])) row_of.emplace(key_node(cols[j]), j);
  }
  // Node `a`'s couplings: the other node and the largest entry between
  // their unknowns `var`.
  const auto couplings = [&](NodeId a) {
    std::vector<std::pair<NodeId, double>> out;
    const auto it = row_of.find(a);
    if (it == row_of.end() || it->second + 1 >= csr.row_offsets.size()) return out;
    for (std::size_t q = csr.row_offsets[it->second]; q < csr.row_offsets[it->second + 1]; ++q) {
      const DofKey k = cols[csr.col_indices[q]];
      const double e = std::fabs(csr.values[q]);
      if (key_var(k) != v || key_node(k) == a || !(e > 0.0) || !std::isfinite(e)) continue;
      auto same = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == key_node(k); });
      if (same == out.end()) out.emplace_back(key_node(k), e);
      else same->second = std::fmax(same->second, e);
    }
    return out;
  };
  // The node among `node` and those it couples to whose couplings are
  // farthest apart, with its strongest and weakest.
  struct Found {
    NodeId at = 0, strong = 0, weak = 0;
    double ratio = 0.0;
  };
  std::optional<Found> found;
  const auto consider = [&](NodeId a) {
    const auto c = couplings(a);
    if (c.size() < 2) return;
    const auto [lo, hi] = std::minmax_element(c.begin(), c.end(),
                                              [](const auto& x, const auto& y) { return x.second < y.second; });
    const double ratio = hi->second / lo->second;
    if (!found || ratio > found->ratio) found = Found{a, hi->first, lo->first, ratio};
  };
  consider(node);
  for (const auto& [other, entry] : couplings(node)) {
    ROR_TRY(poll.step());
    consider(other);
  }
  if (!found || !(found->ratio * kRoundOff > kConditionRefused)) return std::optional<std::string>();
  const std::optional<NamedCell> strong = ROR_TRY(cell_joining(m, found->at, found->strong, poll));
  const std::optional<NamedCell> weak = ROR_TRY(cell_joining(m, found->at, found->weak, poll));
  // Named when the stiffer cell is the smaller: its size makes it so. A
  // cell far softer than those beside it (a material that has lost its
  // stiffness) is left to the texts of the refusal.
  if (!strong || !weak || !(strong->size < weak->size)) return std::optional<std::string>();
  const std::string weak_name =
      weak->who == strong->who ? fmt::format("cell {}", weak->index) : fmt::format("cell {} of {}", weak->index, weak->who);
  return std::optional<std::string>(fmt::format(
      ", where cell {} of {} ({}) is {:.1e} times as stiff as {} ({}) beside it at node {}, so that round-off loses "
      "the latter where they add: a cell far smaller than those beside it — give it a size in scale with theirs, or "
      "join its nodes into one",
      strong->index, strong->who, described(*strong), found->ratio, weak_name, described(*weak), found->at));
}

}  // namespace ror
