#include "mesher/layers/shell.hpp"

#include <cmath>

#include "atoms/element_type.hpp"
#include "core/format.hpp"
#include "mesher/tet/keys.hpp"

namespace ror::mesher::layers {

namespace {

using tet::Edge;
using tet::FlatMap;

std::string node_text(NodeId id) { return fmt::format("{}", id); }

}  // namespace

Result<Shell> Shell::extract(const Mesh& mesh, std::string_view name) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  if (coords.read()->dim() != 3) return fail("{}: the envelope must live in a 3-D Coords", name);
  Shell shell;
  FlatMap<NodeId, std::uint32_t> local;
  for (const auto& part : mesh.subs) {
    // A sub-mesh lock is never taken while the Coords lock is held (the
    // lock order), so each sub-mesh is copied out first.
    ElementType type;
    std::vector<NodeId> conn;
    {
      auto g = part.read();
      type = g->element_type();
      conn.assign(g->connectivity().begin(), g->connectivity().end());
    }
    if (type != ElementType::TRI3 && type != ElementType::QUA4)
      return fail("{}: the envelope must be made of TRI3 and QUA4 facets, got {}", name, ror::name(type));
    const std::uint32_t kind = type == ElementType::QUA4 ? 1 : 0;
    const std::size_t m = kind + 3;
    auto cg = coords.read();
    const auto xyz = cg->active_positions();
    for (std::size_t c = 0; c + m <= conn.size(); c += m) {
      Facet f;
      f.kind = kind;
      for (std::size_t i = 0; i < m; ++i) {
        const NodeId id = conn[c + i];
        auto [it, fresh] = local.try_emplace(id, static_cast<std::uint32_t>(shell.nodes.size()));
        if (fresh) {
          if (!cg->is_live(id)) return node_not_found(id);
          const P3 p{xyz[3 * std::size_t(id)], xyz[3 * std::size_t(id) + 1], xyz[3 * std::size_t(id) + 2]};
          // A not-a-number position would make every later distance and
          // orientation test meaningless: refuse it before any geometry.
          if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return fail("{}: node {} of the envelope has a non-finite coordinate ({}, {}, {}); every position must be a "
                        "finite number",
                        name, id, Num{p[0]}, Num{p[1]}, Num{p[2]});
          shell.nodes.push_back(id);
          shell.positions.push_back(p);
        }
        f.v[i] = it->second;
      }
      shell.facets.push_back(f);
    }
  }
  if (shell.facets.empty()) return fail("{}: the envelope is empty", name);
  ROR_TRY(check_closed(shell, name));
  return shell;
}

Status check_closed(const Shell& shell, std::string_view name) {
  struct Use {
    std::uint32_t count = 0;
    std::int32_t balance = 0;
  };
  FlatMap<Edge, Use> uses;
  for (const Facet& f : shell.facets) {
    const auto c = f.corners();
    for (std::size_t i = 0; i < c.size(); ++i) {
      const std::uint32_t a = c[i], b = c[(i + 1) % c.size()];
      Use& u = uses[tet::edge_key(a, b)];
      ++u.count;
      u.balance += a < b ? 1 : -1;
    }
  }
  // The smallest failing key is named, so the message does not depend on
  // the table's order.
  const Edge none{~0u, ~0u};
  Edge open = none, turned = none, crowded = none;
  std::uint32_t open_count = 0, crowded_count = 0;
  for (const auto& [e, u] : uses) {
    if (u.count > 2 && e < crowded) {
      crowded = e;
      crowded_count = u.count;
    }
    if (u.count < 2 && e < open) {
      open = e;
      open_count = u.count;
    }
    if (u.balance != 0 && e < turned) turned = e;
  }
  // Parts touching along an edge: closed and consistently oriented as they
  // are, so that is named rather than an opening or an orientation fault.
  if (crowded != none)
    return fail("{}: the envelope is not manifold at the edge between nodes {} and {}: {} facets meet there where a "
                "closed surface has exactly 2 — the parts that touch along this edge must not share its nodes: give "
                "each part its own nodes there, or mesh the parts separately",
                name, node_text(shell.nodes[crowded[0]]), node_text(shell.nodes[crowded[1]]), crowded_count);
  if (open != none)
    return fail("{}: the envelope is not closed — the edge between nodes {} and {} belongs to {} facet(s), not 2", name,
                node_text(shell.nodes[open[0]]), node_text(shell.nodes[open[1]]), open_count);
  if (turned != none)
    return fail("{}: the envelope's facets disagree on orientation across the edge between nodes {} and {}; run "
                "`orient` on it first",
                name, node_text(shell.nodes[turned[0]]), node_text(shell.nodes[turned[1]]));
  return {};
}

}  // namespace ror::mesher::layers
