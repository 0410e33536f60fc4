// A tree of bounding boxes over items given by their boxes (facets,
// triangles): each node holds the box of the items below it, split at the
// median of the items' centres along the longest side of their spread, so
// a query descends only into the parts of space it can reach. Unlike a grid
// of cells of one size, it stays selective where the items are of very
// different sizes (the long side triangles and fanned caps of an STL-like
// prism cover nearly every cell of a grid sized by their mean edge).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "mesher/layers/vec.hpp"

namespace ror::mesher::layers {

struct BoxTree {
  // A leaf lists items[first, first + count); an inner node (count 0) has
  // its children at `first` and `first + 1`.
  struct Node {
    P3 lo{0, 0, 0}, hi{0, 0, 0};
    std::uint32_t first = 0, count = 0;
  };
  std::vector<Node> nodes;
  std::vector<std::uint32_t> items;

  // Items up to this many share a leaf.
  static constexpr std::uint32_t kLeaf = 4;

  void build(std::span<const P3> lo, std::span<const P3> hi);

  // Calls fn(item) for every item whose box meets the closed box [lo, hi]
  // (on every axis neither lies wholly beyond the other), each once.
  template <class F>
  void for_each_meeting(const P3& lo, const P3& hi, std::span<const P3> item_lo, std::span<const P3> item_hi,
                        F&& fn) const;

  // A depth-first walk, nearer child first: enter(node) says whether to
  // descend into a node (given its index; it may read nodes[i].lo/hi),
  // key(node) orders two children (the smaller first), leaf(item) is called
  // for every item of the leaves entered. `enter` is asked again for a
  // node when it is taken from the stack, so that bounds that tighten
  // during the walk prune what was put aside.
  template <class Enter, class Key, class Leaf>
  void walk(Enter&& enter, Key&& key, Leaf&& leaf) const;
};

inline void BoxTree::build(std::span<const P3> lo, std::span<const P3> hi) {
  nodes.clear();
  items.resize(lo.size());
  for (std::uint32_t i = 0; i < items.size(); ++i) items[i] = i;
  if (items.empty()) return;
  std::vector<P3> centre(lo.size());
  for (std::size_t i = 0; i < lo.size(); ++i) centre[i] = (lo[i] + hi[i]) * 0.5;
  // (node, first item, end of items) still to be split.
  struct Range {
    std::uint32_t node, begin, end;
  };
  std::vector<Range> todo;
  nodes.emplace_back();
  todo.push_back({0, 0, static_cast<std::uint32_t>(items.size())});
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    P3 blo{kInf, kInf, kInf}, bhi{-kInf, -kInf, -kInf}, clo = blo, chi = bhi;
    for (std::uint32_t k = r.begin; k < r.end; ++k) {
      const std::uint32_t i = items[k];
      for (int a = 0; a < 3; ++a) {
        blo[a] = std::fmin(blo[a], lo[i][a]);
        bhi[a] = std::fmax(bhi[a], hi[i][a]);
        clo[a] = std::fmin(clo[a], centre[i][a]);
        chi[a] = std::fmax(chi[a], centre[i][a]);
      }
    }
    nodes[r.node].lo = blo;
    nodes[r.node].hi = bhi;
    if (r.end - r.begin <= kLeaf) {
      nodes[r.node].first = r.begin;
      nodes[r.node].count = r.end - r.begin;
      continue;
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
    const std::uint32_t mid = r.begin + (r.end - r.begin) / 2;
    // Not-a-number centres sort last, so the order stays a strict weak one.
    auto below = [&](std::uint32_t i, std::uint32_t j) {
      const double x = centre[i][axis], y = centre[j][axis];
      if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
      return x < y || (x == y && i < j);
    };
    std::nth_element(items.begin() + r.begin, items.begin() + mid, items.begin() + r.end, below);
    const auto child = static_cast<std::uint32_t>(nodes.size());
    nodes[r.node].first = child;
    nodes[r.node].count = 0;
    nodes.emplace_back();
    nodes.emplace_back();
    todo.push_back({child, r.begin, mid});
    todo.push_back({child + 1, mid, r.end});
  }
}

template <class F>
void BoxTree::for_each_meeting(const P3& lo, const P3& hi, std::span<const P3> item_lo, std::span<const P3> item_hi,
                               F&& fn) const {
  if (nodes.empty()) return;
  auto apart = [&](const P3& a_lo, const P3& a_hi) {
    for (int a = 0; a < 3; ++a)
      if (a_lo[a] > hi[a] || lo[a] > a_hi[a]) return true;
    return false;
  };
  std::uint32_t stack[64];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes[stack[--top]];
    if (apart(n.lo, n.hi)) continue;
    if (n.count == 0) {
      // (The tree is at most about log2(items) deep, each level leaving at
      // most one node on the stack.)
      stack[top++] = n.first + 1;
      stack[top++] = n.first;
      continue;
    }
    for (std::uint32_t k = n.first; k < n.first + n.count; ++k) {
      const std::uint32_t i = items[k];
      if (!apart(item_lo[i], item_hi[i])) fn(i);
    }
  }
}

template <class Enter, class Key, class Leaf>
void BoxTree::walk(Enter&& enter, Key&& key, Leaf&& leaf) const {
  if (nodes.empty()) return;
  std::uint32_t stack[64];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const std::uint32_t at = stack[--top];
    if (!enter(at)) continue;
    const Node& n = nodes[at];
    if (n.count == 0) {
      const std::uint32_t a = n.first, b = n.first + 1;
      if (key(b) < key(a)) {
        stack[top++] = a;
        stack[top++] = b;
      } else {
        stack[top++] = b;
        stack[top++] = a;
      }
      continue;
    }
    for (std::uint32_t k = n.first; k < n.first + n.count; ++k) leaf(items[k]);
  }
}

}  // namespace ror::mesher::layers
