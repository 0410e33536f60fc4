// Registries and meshes of the point-location and facet-projection tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../containers/test_matrix_fixtures.hpp"
#include "containers/mesh/mesh.hpp"

namespace ror::testing {

// A registry of dimension `dim` holding the given positions (node i at
// values[i*dim ...]), each node held by its creation count.
inline CoordsHandle registry_of(std::size_t dim, const std::vector<double>& values) {
  Coords c = std::move(Coords::create(dim)).value();
  EXPECT_TRUE(c.add_nodes(values).ok());
  return CoordsHandle::adopt(std::move(c));
}

inline SubMeshHandle part_of(const CoordsHandle& c, ElementType t, std::vector<NodeId> conn) {
  return SubMeshHandle::adopt(ok(SubMesh::from_connectivity(c, t, std::move(conn))));
}

inline Mesh mesh_of(std::vector<SubMeshHandle> parts) {
  Mesh m;
  for (auto& p : parts) EXPECT_TRUE(m.add_sub(p).ok());
  return m;
}

}  // namespace ror::testing
