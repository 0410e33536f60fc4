// The boundary-layer mesher's private copy of its envelope: the distinct
// nodes of a closed surface of TRI3 and QUA4 cells, their positions, and the
// facets in local node numbers.
//
// Local numbers follow first appearance (sub-meshes in mesh order, cells in
// order, corners in cell order). A facet keeps the corner order of its cell,
// so its right-hand normal points out of the material.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::mesher::layers {

using P3 = std::array<double, 3>;

// A triangle (kind 0, corners v[0..2]; v[3] unused) or a quadrangle (kind 1).
struct Facet {
  std::uint32_t kind = 0;
  std::array<std::uint32_t, 4> v{};
  std::size_t size() const { return kind + 3; }
  std::span<const std::uint32_t> corners() const { return {v.data(), size()}; }
};

struct Shell {
  std::vector<NodeId> nodes;  // NodeId of each local node
  std::vector<P3> positions;  // active configuration, per local node
  std::vector<Facet> facets;  // one per cell, in scan order

  // Reads the envelope and checks it: a 3-D Coords, only TRI3 and QUA4
  // sub-meshes, live nodes with finite coordinates, at least one facet, and
  // closed and consistently oriented (`check_closed`). Messages begin with
  // `name` (the dead-node one excepted).
  static Result<Shell> extract(const Mesh& mesh, std::string_view name);
};

// Every facet edge used by exactly two facets, walked once each way.
// When several edges fail, the one with the smallest local numbers is named.
Status check_closed(const Shell& shell, std::string_view name);

}  // namespace ror::mesher::layers
