// Facet keys: the corner node ids of a facet, sorted ascending, so a facet
// of a quadratic cell matches the same facet of a linear cell. Keys are
// padded to four ids with the all-ones id, so a triangle never matches a
// quadrangle, nor an end node of a segment an edge.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "atoms/element_kind.hpp"
#include "containers/coords.hpp"

namespace ror::ops::mesh {

using FacetKey = std::array<NodeId, 4>;

struct FacetKeyHash {
  std::size_t operator()(const FacetKey& k) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (NodeId v : k) h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

// The key of `n` (at most four) corner ids.
inline FacetKey facet_key(const NodeId* corners, std::size_t n) {
  FacetKey k;
  k.fill(0xFFFFFFFFu);
  std::copy(corners, corners + n, k.begin());
  std::sort(k.begin(), k.begin() + n);
  return k;
}

// The key of facet `f` of a cell (its leading corner-count nodes).
inline FacetKey facet_key(std::span<const NodeId> cell, const Facet& f) {
  NodeId c[4];
  const std::size_t n = kind(f.type).corner_count();
  for (std::size_t i = 0; i < n; ++i) c[i] = cell[f.nodes[i]];
  return facet_key(c, n);
}

}  // namespace ror::ops::mesh
