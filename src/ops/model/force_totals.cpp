/*
 * Moves the shares that several zones hold of one nodal value into the first of them, working on
 * one component at a time. A read pass over the zones carrying the component gathers each node's
 * sum and its first zone, and a second pass writes the results back. The second pass relies on the
 * first being complete, since a later zone can still add to an earlier zone's total.
 */
#include "ops/model/force_totals.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ror {

Status total_in_first_zone(const NodeField& field) {
  const std::size_t n_zones = field.subs.size();
  if (n_zones < 2) return {};
  // Each zone's nodes in row order and its names, read once.
  std::vector<std::vector<NodeId>> nodes(n_zones);
  std::vector<ComponentNames> names(n_zones);
  NodeId top = 0;
  for (std::size_t z = 0; z < n_zones; ++z) {
    auto g = field.subs[z].read();
    nodes[z] = g->node_ids();
    names[z] = g->components();
    for (NodeId id : nodes[z]) top = std::max(top, id);
  }
  std::vector<std::string> all;
  for (const ComponentNames& list : names)
    for (const std::string& n : list)
      if (std::find(all.begin(), all.end(), n) == all.end()) all.push_back(n);

  // One component at a time: the zones that carry it, in field order.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // These arrays are indexed directly by node id, so their size follows the largest id and not the
  // number of nodes: a top id of 7 gives 8 entries.
  std::vector<std::uint32_t> first(static_cast<std::size_t>(top) + 1);
  std::vector<std::uint8_t> shared(first.size());
  std::vector<double> total(first.size());
  for (const std::string& name : all) {
    std::vector<std::pair<std::size_t, std::size_t>> carriers;  // (zone, column)
    for (std::size_t z = 0; z < n_zones; ++z) {
      const auto it = std::find(names[z].begin(), names[z].end(), name);
      if (it != names[z].end()) carriers.emplace_back(z, static_cast<std::size_t>(it - names[z].begin()));
    }
    if (carriers.size() < 2) continue;
    // total needs no reset, because the first visit to a node assigns it instead of adding.
    std::fill(first.begin(), first.end(), kNone);
    std::fill(shared.begin(), shared.end(), 0);
    for (const auto& [z, k] : carriers) {
      auto g = field.subs[z].read();
      const std::size_t width = g->component_count();
      const std::span<const double> v = g->values();
      for (std::size_t r = 0; r < nodes[z].size(); ++r) {
        const NodeId id = nodes[z][r];
        if (first[id] == kNone) {
          first[id] = static_cast<std::uint32_t>(z);
          total[id] = v[r * width + k];
        } else {
          total[id] += v[r * width + k];
          shared[id] = 1;
        }
      }
    }
    for (const auto& [z, k] : carriers) {
      auto g = field.subs[z].write();
      const std::size_t width = g->component_count();
      const std::span<double> v = g->values_mut();
      for (std::size_t r = 0; r < nodes[z].size(); ++r) {
        const NodeId id = nodes[z][r];
        // With 2.0 in zone 0 and 3.0 in zone 2 for one node, zone 0 receives 5.0 and zone 2
        // receives 0.0.
        if (shared[id]) v[r * width + k] = first[id] == z ? total[id] : 0.0;
      }
    }
  }
  return {};
}

}  // namespace ror
