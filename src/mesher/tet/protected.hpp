// The read-only index of the envelope facets that every mesh operation
// must keep: is a triangle an envelope facet, which facets hold an edge,
// which facets touch a node.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

class Protected {
 public:
  // Indexes the facets (a view: the caller keeps the list alive).
  explicit Protected(std::span<const Tri> facets);
  ~Protected();
  Protected(Protected&&) noexcept;

  // True when the triangle, in any order, is an envelope facet.
  bool holds(const Tri& t) const;
  // The facets holding edge (a, b), as passed in and in list order.
  std::span<const Tri> by_edge(std::uint32_t a, std::uint32_t b) const;
  // The facets holding node v, as passed in and in list order.
  std::span<const Tri> by_node(std::uint32_t v) const;
  std::span<const Tri> facets() const { return facets_; }

 private:
  struct Tables;
  std::span<const Tri> facets_;
  std::unique_ptr<Tables> tables_;
};

}  // namespace ror::mesher::tet
