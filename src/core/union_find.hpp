// A union-find forest over dense indices 0 … n−1: each set's root is its
// smallest index, so the groups and their representatives do not depend
// on the order the joins come in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ror {

template <class Index = std::size_t>
class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : up_(n) {
    for (std::size_t i = 0; i < n; ++i) up_[i] = static_cast<Index>(i);
  }
  // The root of i's set, halving the path on the way.
  Index root(Index i) {
    while (up_[i] != i) i = up_[i] = up_[up_[i]];
    return i;
  }
  void join(Index a, Index b) {
    a = root(a);
    b = root(b);
    if (a != b) up_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<Index> up_;
};

}  // namespace ror
