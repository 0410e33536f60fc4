// The node index of a sub-mesh: node id -> position of the node among the
// sub-mesh's distinct nodes in order of first appearance (its row in the
// point view). For a POI1 sub-mesh of distinct nodes this is the cell
// index.
//
// Kept out of submesh.hpp (which only declares the type) so that the hash
// map's headers reach only the files that look nodes up.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>

#include "containers/coords.hpp"

namespace ror {

class NodeIndex : public boost::unordered_flat_map<NodeId, std::uint32_t> {
 public:
  using boost::unordered_flat_map<NodeId, std::uint32_t>::unordered_flat_map;
};

}  // namespace ror
