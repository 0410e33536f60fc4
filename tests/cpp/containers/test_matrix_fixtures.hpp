// Shared helpers of the matrix and solver tests: registries, point
// supports, blocks filled from a dense table and fields over named DOFs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/matrix.hpp"
#include "containers/node_field.hpp"

namespace ror::testing {

template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return std::move(r).value();
}

inline void ok(Status s) { EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().display()); }

template <class T>
std::string err(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().display();
}

// A registry of n nodes at (i, 0).
inline CoordsHandle registry(std::size_t n) {
  Coords c = std::move(Coords::create(2)).value();
  std::vector<double> xy;
  for (std::size_t i = 0; i < n; ++i) xy.insert(xy.end(), {double(i), 0.0});
  EXPECT_TRUE(c.add_nodes(xy).ok());
  return CoordsHandle::adopt(std::move(c));
}

inline SubMeshHandle points(const CoordsHandle& c, std::vector<NodeId> ids) {
  return SubMeshHandle::adopt(ok(SubMesh::from_connectivity(c, ElementType::POI1, std::move(ids))));
}

inline SubMatrixHandle block(const SubMeshHandle& rows, const SubMeshHandle& cols, std::vector<std::string> dual,
                             std::vector<std::string> primal, Symmetry sym = Symmetry::none(),
                             DofOrdering ord = DofOrdering::NodesThenVars) {
  return SubMatrixHandle::adopt(ok(SubMatrix::create(rows, cols, std::move(dual), std::move(primal), ord, sym)));
}

// Adds every non-zero of a row-major dense table (rows × cols local
// positions) as one entry, addressed through the block's own DOFs.
inline void fill_dense(const SubMatrixHandle& h, const std::vector<double>& a) {
  auto g = h.write();
  const auto rows = g->row_dofs();
  const auto cols = g->col_dofs();
  ASSERT_EQ(a.size(), rows.size() * cols.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < cols.size(); ++j)
      if (a[i * cols.size() + j] != 0.0)
        ok(g->add_entry(rows[i].first, rows[i].second, cols[j].first, cols[j].second, a[i * cols.size() + j]));
}

inline Matrix matrix_of(std::vector<SubMatrixHandle> blocks) {
  Matrix m;
  for (auto& b : blocks) ok(m.add_sub(b));
  return m;
}

// A one-zone field on `support` with the given components, value(node
// position, component position) set by f.
template <class F>
NodeField field_on(const SubMeshHandle& support, ComponentNames names, F f) {
  SubNodeField z = ok(SubNodeField::from_poi1(support, names));
  const std::size_t nc = z.component_count();
  for (std::size_t r = 0; r < z.node_count(); ++r)
    for (std::size_t c = 0; c < nc; ++c) z.values_mut()[r * nc + c] = f(r, c);
  NodeField out;
  ok(out.add_sub(SubNodeFieldHandle::adopt(std::move(z))));
  return out;
}

}  // namespace ror::testing
