#include "mesher/tet/protected.hpp"

#include "mesher/tet/keys.hpp"

namespace ror::mesher::tet {

struct Protected::Tables {
  FlatSet<Tri> facet_set;
  FlatMap<Edge, std::vector<Tri>> by_edge;
  FlatMap<std::uint32_t, std::vector<Tri>> by_node;
};

Protected::Protected(std::span<const Tri> facets) : facets_(facets), tables_(std::make_unique<Tables>()) {
  tables_->facet_set.reserve(facets.size());
  for (const Tri& f : facets) {
    tables_->facet_set.insert(sorted(f));
    for (int i = 0; i < 3; ++i) {
      tables_->by_edge[edge_key(f[i], f[(i + 1) % 3])].push_back(f);
      tables_->by_node[f[i]].push_back(f);
    }
  }
}

Protected::~Protected() = default;
Protected::Protected(Protected&&) noexcept = default;

bool Protected::holds(const Tri& t) const {
  if (facets_.empty()) return false;
  return tables_->facet_set.contains(sorted(t));
}

std::span<const Tri> Protected::by_edge(std::uint32_t a, std::uint32_t b) const {
  auto it = tables_->by_edge.find(edge_key(a, b));
  if (it == tables_->by_edge.end()) return {};
  return it->second;
}

std::span<const Tri> Protected::by_node(std::uint32_t v) const {
  auto it = tables_->by_node.find(v);
  if (it == tables_->by_node.end()) return {};
  return it->second;
}

}  // namespace ror::mesher::tet
