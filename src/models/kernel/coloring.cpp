#include "models/kernel/coloring.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace ror {

namespace {

// The classes of the colours given, cells ascending within each.
CellColoring classes_of(const std::vector<std::uint32_t>& colour, std::uint32_t top) {
  std::vector<std::size_t> sizes(static_cast<std::size_t>(top) + 1, 0);
  for (std::uint32_t col : colour) ++sizes[col];
  CellColoring classes(sizes.size());
  for (std::size_t k = 0; k < sizes.size(); ++k) classes[k].reserve(sizes[k]);
  for (std::size_t c = 0; c < colour.size(); ++c) classes[colour[c]].push_back(c);
  return classes;
}

// The greedy colouring with one 64-bit mask per node of the colours that
// the cells coloured so far hold there: the colours a cell's earlier
// node-sharing cells hold are the union of its nodes' masks. False when a
// cell finds all 64 colours taken (the caller then counts colours past 64
// the long way).
bool color_by_masks(std::size_t n_cells, std::size_t n, std::span<const NodeId> connectivity, std::size_t nodes,
                    std::vector<std::uint32_t>& colour, std::uint32_t& top) {
  std::vector<std::uint64_t> held(nodes, 0);
  top = 0;
  for (std::size_t c = 0; c < n_cells; ++c) {
    const NodeId* cell = connectivity.data() + c * n;
    std::uint64_t taken = 0;
    for (std::size_t a = 0; a < n; ++a) taken |= held[cell[a]];
    if (taken == ~std::uint64_t{0}) return false;
    const auto pick = static_cast<std::uint32_t>(std::countr_one(taken));
    colour[c] = pick;
    top = std::max(top, pick);
    const std::uint64_t bit = std::uint64_t{1} << pick;
    for (std::size_t a = 0; a < n; ++a) held[cell[a]] |= bit;
  }
  return true;
}

// The same colouring through the node-to-cells incidence, for any number
// of colours.
void color_by_incidence(std::size_t n_cells, std::size_t n, std::span<const NodeId> connectivity, std::size_t nodes,
                        std::vector<std::uint32_t>& colour, std::uint32_t& top) {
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
  // mark[k] == c: colour k is held by an earlier neighbour of cell c. The
  // lists are ascending, so a node's list is read up to cell c only.
  std::vector<std::size_t> mark;
  top = 0;
  for (std::size_t c = 0; c < n_cells; ++c) {
    for (std::size_t a = 0; a < n; ++a) {
      const NodeId id = connectivity[c * n + a];
      for (std::size_t k = offsets[id]; k < offsets[id + 1] && incident[k] < c; ++k) {
        const std::uint32_t col = colour[incident[k]];
        if (mark.size() <= col) mark.resize(col + 1, std::numeric_limits<std::size_t>::max());
        mark[col] = c;
      }
    }
    std::uint32_t pick = 0;
    while (pick < mark.size() && mark[pick] == c) ++pick;
    colour[c] = pick;
    top = std::max(top, pick);
  }
}

}  // namespace

CellColoring greedy_color_nodes(std::size_t n_cells, std::size_t nodes_per_cell, std::span<const NodeId> connectivity,
                                std::size_t hint) {
  if (n_cells == 0) return {};
  std::size_t nodes = hint;
  for (NodeId id : connectivity) nodes = std::max<std::size_t>(nodes, static_cast<std::size_t>(id) + 1);
  std::vector<std::uint32_t> colour(n_cells);
  std::uint32_t top = 0;
  if (!color_by_masks(n_cells, nodes_per_cell, connectivity, nodes, colour, top))
    color_by_incidence(n_cells, nodes_per_cell, connectivity, nodes, colour, top);
  return classes_of(colour, top);
}

const CellColoring& cell_coloring(const SubFiniteElementSpace& space, std::size_t n_cells,
                                  std::size_t nodes_per_cell, std::span<const NodeId> connectivity, std::size_t hint) {
  return space.coloring().get_or_init(
      [&] { return greedy_color_nodes(n_cells, nodes_per_cell, connectivity, hint); });
}

}  // namespace ror
