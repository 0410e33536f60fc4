/*
 * Indexes one facet list three ways: a hash set of sorted triples, a hash map by edge, and a flat
 * per-node array. The constructor fills all three and the queries only read them. Spans they
 * return point into this object's storage.
 */
#include "mesher/tet/protected.hpp"

#include "mesher/tet/keys.hpp"

#include <algorithm>

namespace ror::mesher::tet {

struct Protected::Tables {
  FlatSet<Tri> facet_set;
  FlatMap<Edge, std::vector<Tri>> by_edge;
};

Protected::Protected(std::span<const Tri> facets) : facets_(facets), tables_(std::make_unique<Tables>()) {
  tables_->facet_set.reserve(facets.size());
  for (const Tri& f : facets) {
    tables_->facet_set.insert(sorted(f));
    for (int i = 0; i < 3; ++i) {
      // Stored with the caller's corner order, unlike the sorted set entry.
      tables_->by_edge[edge_key(f[i], f[(i + 1) % 3])].push_back(f);
    }
  }
  // The facets by node, flat: counted, then placed in list order.
  std::size_t nodes = 0;
  for (const Tri& f : facets)
    for (std::uint32_t v : f) nodes = std::max<std::size_t>(nodes, std::size_t(v) + 1);
  on_facet_.assign(nodes, 0);
  node_start_.assign(nodes + 1, 0);
  for (const Tri& f : facets)
    for (std::uint32_t v : f) {
      on_facet_[v] = 1;
      // Counting one slot late makes the prefix sum yield starts: facets {0,1,2} and {1,2,3} give
      // 0, 1, 3, 5, 6.
      ++node_start_[std::size_t(v) + 1];
    }
  for (std::size_t v = 0; v < nodes; ++v) node_start_[v + 1] += node_start_[v];
  node_facets_.resize(node_start_[nodes]);
  // Write cursors are a copy, so node_start_ stays intact for by_node.
  std::vector<std::uint32_t> next(node_start_.begin(), node_start_.end() - 1);
  for (const Tri& f : facets)
    for (std::uint32_t v : f) node_facets_[next[v]++] = f;
}

// Defaulted here because unique_ptr needs Tables complete to delete it.
Protected::~Protected() = default;
Protected::Protected(Protected&&) noexcept = default;

bool Protected::holds_hashed(const Tri& t) const {
  if (facets_.empty()) return false;
  return tables_->facet_set.contains(sorted(t));
}

std::span<const Tri> Protected::by_edge(std::uint32_t a, std::uint32_t b) const {
  auto it = tables_->by_edge.find(edge_key(a, b));
  if (it == tables_->by_edge.end()) return {};
  return it->second;
}


}  // namespace ror::mesher::tet
