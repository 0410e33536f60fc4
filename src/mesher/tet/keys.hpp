// Hash keys of the tetrahedral mesher's tables: faces as sorted vertex
// triples, edges as (smaller, larger) pairs. Included only by .cpp files
// (it pulls in Boost's flat hash containers). Results never depend on the
// hash order: every table is either only probed, or its contents are
// sorted or walked in an order fixed elsewhere before they are used.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <cstdint>

#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

using Edge = std::array<std::uint32_t, 2>;

inline Edge edge_key(std::uint32_t a, std::uint32_t b) { return a < b ? Edge{a, b} : Edge{b, a}; }

struct KeyHash {
  static std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
  }
  std::size_t operator()(const Tri& f) const {
    return mix((std::uint64_t(f[0]) << 32 | f[1]) ^ mix(f[2] + 0x9E3779B97F4A7C15ULL));
  }
  std::size_t operator()(const Edge& e) const { return mix(std::uint64_t(e[0]) << 32 | e[1]); }
  std::size_t operator()(const Quad& q) const {
    return mix((std::uint64_t(q[0]) << 32 | q[1]) ^ mix((std::uint64_t(q[2]) << 32 | q[3]) + 0x9E3779B97F4A7C15ULL));
  }
  std::size_t operator()(std::uint32_t v) const { return mix(v); }
};

template <class K, class V>
using FlatMap = boost::unordered_flat_map<K, V, KeyHash>;
template <class K>
using FlatSet = boost::unordered_flat_set<K, KeyHash>;

}  // namespace ror::mesher::tet
