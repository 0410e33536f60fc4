// Sets and maps keyed by DOF key, in one of two forms chosen by the size of
// the key space: a dense table indexed by node id × stride + variable index
// (stride = max(variables, 1)) when (largest node id + 1) × stride is at
// most max(1024, 8 × expected keys), both products saturating; a hash
// container otherwise. Used while orders are built and while keys are
// turned into global positions.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "containers/matrix/sub_matrix.hpp"

namespace ror::dof {

// a × b, saturating at the largest 64-bit value.
inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Whether the dense form is chosen.
inline bool use_dense(std::uint64_t max_node, std::size_t vars, std::uint64_t expected) {
  const std::uint64_t stride = vars == 0 ? 1 : vars;
  const std::uint64_t n = sat_mul(max_node == std::numeric_limits<std::uint64_t>::max() ? max_node : max_node + 1,
                                  stride);
  const std::uint64_t t = std::max<std::uint64_t>(1024, sat_mul(8, expected));
  return n <= t;
}

// The keys already taken while one order is built.
class Seen {
 public:
  Seen(std::uint64_t max_node, std::size_t vars, std::uint64_t expected)
      : stride_(vars == 0 ? 1 : vars), dense_(use_dense(max_node, vars, expected)) {
    if (dense_) table_.assign(static_cast<std::size_t>((max_node + 1) * stride_), 0);
    else set_.reserve(static_cast<std::size_t>(expected));
  }
  // Marks the key taken; returns whether it had been taken before.
  bool take(DofKey k) {
    if (dense_) {
      std::uint8_t& b = table_[static_cast<std::size_t>(key_node(k)) * stride_ + key_var(k)];
      const bool was = b != 0;
      b = 1;
      return was;
    }
    return !set_.insert(k).second;
  }
  bool dense() const { return dense_; }

 private:
  std::size_t stride_;
  bool dense_;
  std::vector<std::uint8_t> table_;
  boost::unordered_flat_set<DofKey> set_;
};

// Key -> position in one order (the first position of a key).
class Index {
 public:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

  Index(std::span<const DofKey> order, std::size_t vars) : stride_(vars == 0 ? 1 : vars) {
    std::uint64_t max_node = 0;
    for (DofKey k : order) max_node = std::max<std::uint64_t>(max_node, key_node(k));
    dense_ = use_dense(max_node, vars, order.size());
    if (dense_) {
      table_.assign(order.empty() ? 0 : static_cast<std::size_t>((max_node + 1) * stride_), kAbsent);
      for (std::size_t i = order.size(); i-- > 0;) table_[slot(order[i])] = static_cast<std::uint32_t>(i);
    } else {
      map_.reserve(order.size());
      for (std::size_t i = 0; i < order.size(); ++i) map_.try_emplace(order[i], static_cast<std::uint32_t>(i));
    }
  }
  // The position of the key, or kAbsent.
  std::uint32_t find(DofKey k) const {
    if (dense_) {
      if (key_var(k) >= stride_) return kAbsent;
      const std::size_t s = static_cast<std::size_t>(key_node(k)) * stride_ + key_var(k);
      return s < table_.size() ? table_[s] : kAbsent;
    }
    auto it = map_.find(k);
    return it == map_.end() ? kAbsent : it->second;
  }

 private:
  std::size_t slot(DofKey k) const { return static_cast<std::size_t>(key_node(k)) * stride_ + key_var(k); }
  std::size_t stride_;
  bool dense_ = true;
  std::vector<std::uint32_t> table_;
  boost::unordered_flat_map<DofKey, std::uint32_t> map_;
};

}  // namespace ror::dof
