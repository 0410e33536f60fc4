#include "models/kernel/coloring.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace ror {

CellColoring greedy_color_nodes(std::size_t n_cells, std::size_t nodes_per_cell, std::span<const NodeId> connectivity,
                                std::size_t hint) {
  if (n_cells == 0) return {};
  const std::size_t n = nodes_per_cell;
  std::size_t nodes = hint;
  for (NodeId id : connectivity) nodes = std::max<std::size_t>(nodes, static_cast<std::size_t>(id) + 1);

  // Node → cells incidence, each node's cells ascending.
  std::vector<std::size_t> offsets(nodes + 1, 0);
  for (NodeId id : connectivity) ++offsets[static_cast<std::size_t>(id) + 1];
  for (std::size_t i = 0; i < nodes; ++i) offsets[i + 1] += offsets[i];
  std::vector<std::uint32_t> incident(offsets[nodes]);
  {
    std::vector<std::size_t> cursor(offsets.begin(), offsets.end() - 1);
    for (std::size_t c = 0; c < n_cells; ++c)
      for (std::size_t a = 0; a < n; ++a) incident[cursor[connectivity[c * n + a]]++] = static_cast<std::uint32_t>(c);
  }

  constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> colour(n_cells, kUnset);
  // mark[k] == c: colour k is held by a neighbour of cell c.
  std::vector<std::size_t> mark;
  std::uint32_t top = 0;
  for (std::size_t c = 0; c < n_cells; ++c) {
    for (std::size_t a = 0; a < n; ++a) {
      const NodeId id = connectivity[c * n + a];
      for (std::size_t k = offsets[id]; k < offsets[id + 1]; ++k) {
        const std::uint32_t col = colour[incident[k]];
        if (col == kUnset) continue;
        if (mark.size() <= col) mark.resize(col + 1, std::numeric_limits<std::size_t>::max());
        mark[col] = c;
      }
    }
    std::uint32_t pick = 0;
    while (pick < mark.size() && mark[pick] == c) ++pick;
    colour[c] = pick;
    top = std::max(top, pick);
  }
  CellColoring classes(static_cast<std::size_t>(top) + 1);
  for (std::size_t c = 0; c < n_cells; ++c) classes[colour[c]].push_back(c);
  return classes;
}

const CellColoring& cell_coloring(const SubFiniteElementSpace& space, std::size_t n_cells,
                                  std::size_t nodes_per_cell, std::span<const NodeId> connectivity, std::size_t hint) {
  return space.coloring().get_or_init(
      [&] { return greedy_color_nodes(n_cells, nodes_per_cell, connectivity, hint); });
}

}  // namespace ror
