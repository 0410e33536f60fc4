// The tree of boxes behind the layer front's searches: a query must give
// exactly the items whose boxes meet it (closed boxes: touching counts),
// each once, whatever the mix of sizes, and a walk that enters every node
// must meet every item once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mesher/layers/box_tree.hpp"

using namespace ror::mesher::layers;

namespace {

// Boxes of very different sizes, as an STL-like prism's facets are: small
// ones, long thin ones spanning the whole height, flat ones, points, and
// boxes that touch others exactly (coordinates on a coarse lattice).
void mixed_boxes(std::size_t n, unsigned seed, std::vector<P3>& lo, std::vector<P3>& hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> lattice(0, 40), kind(0, 3);
  for (std::size_t i = 0; i < n; ++i) {
    P3 a{lattice(rng) * 0.25, lattice(rng) * 0.25, lattice(rng) * 0.25}, b = a;
    switch (kind(rng)) {
      case 0: b = a + P3{0.25, 0.5, 0.25}; break;            // small
      case 1: a[2] = 0; b = a + P3{0.25, 0.0, 10.0}; break;  // long and thin
      case 2: b = a + P3{6.0, 4.0, 0.0}; break;              // flat and wide
      default: break;                                        // a point
    }
    lo.push_back(a);
    hi.push_back(b);
  }
}

bool meet(const P3& alo, const P3& ahi, const P3& blo, const P3& bhi) {
  for (int k = 0; k < 3; ++k)
    if (alo[k] > bhi[k] || blo[k] > ahi[k]) return false;
  return true;
}

}  // namespace

TEST(BoxTree, AQueryGivesExactlyTheBoxesItMeetsEachOnce) {
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 37u, 600u}) {
    std::vector<P3> lo, hi;
    mixed_boxes(n, 7 + unsigned(n), lo, hi);
    BoxTree tree;
    tree.build(lo, hi);
    for (std::size_t q = 0; q < n; ++q) {
      std::vector<std::uint32_t> got;
      tree.for_each_meeting(lo[q], hi[q], lo, hi, [&](std::uint32_t j) { got.push_back(j); });
      std::vector<std::uint32_t> want;
      for (std::uint32_t j = 0; j < n; ++j)
        if (meet(lo[q], hi[q], lo[j], hi[j])) want.push_back(j);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << n << " boxes, query " << q;
    }
  }
}

TEST(BoxTree, AWalkEnteringEveryNodeMeetsEveryItemOnce) {
  std::vector<P3> lo, hi;
  mixed_boxes(1000, 3, lo, hi);
  BoxTree tree;
  tree.build(lo, hi);
  std::vector<int> met(lo.size(), 0);
  tree.walk([](std::uint32_t) { return true; }, [](std::uint32_t node) { return double(node % 3); },
            [&](std::uint32_t i) { ++met[i]; });
  EXPECT_TRUE(std::all_of(met.begin(), met.end(), [](int m) { return m == 1; }));
  // Every node's box holds the boxes of the items below it.
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const BoxTree::Node& node = tree.nodes[i];
    for (std::uint32_t k = node.first; node.count > 0 && k < node.first + node.count; ++k) {
      const std::uint32_t item = tree.items[k];
      for (int a = 0; a < 3; ++a) {
        EXPECT_LE(node.lo[a], lo[item][a]);
        EXPECT_GE(node.hi[a], hi[item][a]);
      }
    }
  }
}
