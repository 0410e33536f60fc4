// The creation counts of nodes an operation appends to a registry.
//
// `Coords::add_nodes` gives every new node a count of 1 that belongs to its
// creator. An operation appends its nodes, builds its sub-meshes (one count
// per cell occurrence) and then gives the creation counts back in one
// `decref_all`. When anything fails in between, the creation counts must
// still be given back, or the nodes could never be collected: the guard
// releases them when it is dropped without `commit`.
#pragma once

#include <utility>
#include <vector>

#include "containers/coords.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

class FreshNodes {
 public:
  // Appends the positions under the registry's exclusive lock (dim values
  // per node) and holds the creation counts of the new ids; `op` names the
  // operation in the registry's refusals (a non-finite coordinate).
  static Result<FreshNodes> add(const CoordsHandle& coords, std::span<const double> positions,
                                std::string_view op = "add_nodes");

  FreshNodes(FreshNodes&& o) noexcept : coords_(std::move(o.coords_)), ids_(std::move(o.ids_)) { o.ids_.clear(); }
  FreshNodes(const FreshNodes&) = delete;
  FreshNodes& operator=(const FreshNodes&) = delete;
  FreshNodes& operator=(FreshNodes&&) = delete;
  // Gives the creation counts back without a check (the failure path).
  ~FreshNodes();

  NodeId first() const { return ids_.empty() ? 0 : ids_.front(); }
  std::size_t size() const { return ids_.size(); }

  // Gives the creation counts back with `decref_all` (the success path);
  // after a failure the guard still releases them when dropped.
  Status commit();

 private:
  FreshNodes(CoordsHandle c, std::vector<NodeId> ids) : coords_(std::move(c)), ids_(std::move(ids)) {}
  CoordsHandle coords_;
  std::vector<NodeId> ids_;
};

}  // namespace ror::ops::mesh
