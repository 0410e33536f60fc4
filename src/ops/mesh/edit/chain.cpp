/*
 * Builds a node-to-cell table for one line sub-mesh, picks a start node from it, then walks from
 * node to node, taking an unvisited cell at each step. The walk records only cell numbers and flip
 * flags; the new connectivity is written once it has reached every cell. Any refusal therefore
 * comes before output is produced for that sub-mesh.
 */
#include "ops/mesh/edit/chain.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "ops/mesh/parts.hpp"

namespace ror::ops::mesh {
namespace {

// The cells that end on a node: at most two.
struct Ends {
  std::array<std::uint32_t, 2> cells;
  std::uint8_t n = 0;
};

Result<std::vector<NodeId>> chain_one(const SubMesh& s) {
  const ElementType t = s.element_type();
  if (t != ElementType::SEG2 && t != ElementType::SEG3)
    return fail("chain: expects a line mesh (SEG2 or SEG3), got {}", name(t));
  const std::size_t npc = s.nodes_per_cell(), cells = s.cell_count();
  const auto conn = s.connectivity();
  boost::unordered_flat_map<NodeId, Ends> inc;
  std::vector<NodeId> keys;  // ends in order of first appearance
  for (std::size_t i = 0; i < cells; ++i) {
    const NodeId a = conn[i * npc], b = conn[i * npc + 1];
    // Distinct ends are what let the walk below tell a cell's direction from one comparison.
    if (a == b) return fail("chain: cell {} starts and ends on node {}", i, a);
    for (NodeId v : {a, b}) {
      auto [it, fresh] = inc.try_emplace(v);
      if (fresh) keys.push_back(v);
      if (it->second.n == 2)
        return fail("chain: node {} carries {} segments; a chain admits at most 2 (split the branches into separate "
                    "submeshes)",
                    v, 3);
      it->second.cells[it->second.n++] = static_cast<std::uint32_t>(i);
    }
  }
  // Leaves before min_element, which would have no element to return for an empty key list.
  if (cells == 0) return std::vector<NodeId>();

  std::vector<NodeId> free_ends;
  for (NodeId v : keys)
    if (inc[v].n == 1) free_ends.push_back(v);
  std::sort(free_ends.begin(), free_ends.end());
  auto first_of_only_cell = [&](NodeId e) { return conn[inc[e].cells[0] * npc] == e; };
  NodeId start;
  if (free_ends.empty()) {
    start = *std::min_element(keys.begin(), keys.end());
  } else if (free_ends.size() == 2) {
    const NodeId e0 = free_ends[0], e1 = free_ends[1];
    // Cells (5,3), (5,8) have free ends 3 and 8, and neither cell starts at its free end, so the
    // walk starts at 3 and gives (3,5), (5,8).
    start = first_of_only_cell(e0) ? e0 : first_of_only_cell(e1) ? e1 : e0;
  } else {
    return fail("chain: {} free ends found; the submesh is not one continuous chain (disjoint pieces)",
                free_ends.size());
  }

  std::vector<std::uint8_t> visited(cells, 0);
  std::vector<std::pair<std::uint32_t, bool>> order;
  order.reserve(cells);
  NodeId cur = start;
  for (;;) {
    const Ends& e = inc[cur];
    std::optional<std::uint32_t> best;
    bool best_away = false;
    for (std::uint8_t k = 0; k < e.n; ++k) {
      const std::uint32_t c = e.cells[k];
      if (visited[c]) continue;
      const bool away = conn[c * npc] == cur;  // the cell starts at cur
      // A cell starting at cur wins over one ending there, which sets the direction taken round a
      // closed chain; the lower cell index breaks ties.
      if (!best || (away && !best_away) || (away == best_away && c < *best)) {
        best = c;
        best_away = away;
      }
    }
    if (!best) break;
    visited[*best] = 1;
    const bool flipped = conn[*best * npc + 1] == cur;
    order.emplace_back(*best, flipped);
    cur = flipped ? conn[*best * npc] : conn[*best * npc + 1];
  }
  // Two free ends, or none, do not prove a single piece: a separate closed loop adds no free end
  // and shows up only as unvisited cells.
  if (order.size() < cells)
    return fail(
        "chain: only {} of the {} cells are reachable from the chain's start; the submesh is not one continuous "
        "chain (disjoint pieces)",
        order.size(), cells);

  const auto perm = kind(t).reversal_permutation();
  std::vector<NodeId> out;
  out.reserve(conn.size());
  for (auto [c, flipped] : order)
    for (std::size_t j = 0; j < npc; ++j) out.push_back(conn[c * npc + (flipped ? perm[j] : j)]);
  return out;
}

}  // namespace

Result<Mesh> chain(const Mesh& mesh) {
  ROR_TRY(mesh.coords());
  return mirror_parts(mesh, [&](const SubMesh& part, std::vector<NodeId>& conn) -> Status {
    conn = ROR_TRY(chain_one(part));
    return {};
  });
}

}  // namespace ror::ops::mesh
