/*
 * Ties the creation counts of appended nodes to the lifetime of an id list: while the list is
 * non-empty, the guard still owes their release.
 */
#include "ops/mesh/edit/fresh_nodes.hpp"

#include <numeric>

namespace ror::ops::mesh {

Result<FreshNodes> FreshNodes::add(const CoordsHandle& coords, std::span<const double> positions,
                                   std::string_view op) {
  auto [first, last] = ROR_TRY(coords.write()->add_nodes(positions, op));
  std::vector<NodeId> ids(last - first);
  std::iota(ids.begin(), ids.end(), first);
  return FreshNodes(coords, std::move(ids));
}

FreshNodes::~FreshNodes() {
  if (!ids_.empty()) coords_.write()->release_all(ids_);
}

Status FreshNodes::commit() {
  if (ids_.empty()) return {};
  ROR_TRY(coords_.write()->decref_all(ids_));
  // Emptying the list stops the destructor from releasing the same counts twice.
  ids_.clear();
  return {};
}

}  // namespace ror::ops::mesh
