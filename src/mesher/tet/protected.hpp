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

  // True when the triangle, in any order, is an envelope facet. A triangle
  // with a corner on no facet is answered without the hash (nearly every
  // face a cavity or a sweep meets lies wholly inside the volume).
  bool holds(const Tri& t) const {
    if (!on_facet(t[0]) || !on_facet(t[1]) || !on_facet(t[2])) return false;
    return holds_hashed(t);
  }
  // The facets holding edge (a, b), as passed in and in list order.
  std::span<const Tri> by_edge(std::uint32_t a, std::uint32_t b) const;
  // The facets holding node v, as passed in and in list order.
  std::span<const Tri> by_node(std::uint32_t v) const {
    if (!on_facet(v)) return {};
    return {node_facets_.data() + node_start_[v], node_facets_.data() + node_start_[std::size_t(v) + 1]};
  }
  std::span<const Tri> facets() const { return facets_; }

 private:
  struct Tables;
  bool on_facet(std::uint32_t v) const { return v < on_facet_.size() && on_facet_[v] != 0; }
  bool holds_hashed(const Tri& t) const;
  std::span<const Tri> facets_;
  // Per node number: whether some facet holds it, and where its facets
  // start in node_facets_ (by node, then list order).
  std::vector<std::uint8_t> on_facet_;
  std::vector<std::uint32_t> node_start_;
  std::vector<Tri> node_facets_;
  std::unique_ptr<Tables> tables_;
};

}  // namespace ror::mesher::tet
