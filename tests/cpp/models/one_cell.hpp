// Test fixture of the element-routine tests: one cell of one sub-space on
// its own registry, element fields on it, and a runner that calls an
// element routine on the cell with a zeroed output.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/finite_element_space.hpp"
#include "models/kernel/cell_geom.hpp"

namespace ror::testing {

template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "(ok)" : r.error().payload();
}
inline std::string error_of(const Status& s) { return s.ok() ? "(ok)" : s.error().payload(); }

struct OneCell {
  CoordsHandle coords;
  SubFiniteElementSpaceHandle space;
  RefData ref;
  std::vector<NodeId> conn;

  // One cell of type t through the points, LAGRANGE1 and GAUSS.
  static OneCell make(ElementType t, const std::vector<std::vector<double>>& points) {
    Coords c = *Coords::create(points.front().size());
    std::vector<NodeId> conn;
    for (const auto& p : points) conn.push_back(*c.add_node(p));
    auto ch = CoordsHandle::adopt(std::move(c));
    auto m = SubMeshHandle::adopt(*SubMesh::from_connectivity(ch, t, conn));
    auto s = SubFiniteElementSpaceHandle::adopt(
        *SubFiniteElementSpace::create(m, Interpolation::LAGRANGE1, QuadratureRule::GAUSS));
    RefData ref = *RefData::snapshot(*s.read());
    return OneCell{ch, s, std::move(ref), conn};
  }

  // A zone with the same row at every Gauss point.
  Handle<SubElementField> field(std::vector<std::string> names, std::vector<double> row) const {
    return Handle<SubElementField>::adopt(*SubElementField::from_uniform_per_component(space, std::move(names), row));
  }

  // routine(cells, out) on the cell with `size` zeroed outputs; its status
  // goes to *status, or must be success.
  template <class F>
  std::vector<double> run(std::size_t size, F&& routine, Status* status = nullptr) const {
    auto cg = coords.read();
    const CellGeom cell(ref, *cg, conn, 0);
    std::vector<double> out(size, 0.0);
    Status s = routine(std::span<const CellGeom>(&cell, 1), std::span<double>(out));
    if (status) *status = s;
    else EXPECT_TRUE(s.ok()) << error_of(s);
    return out;
  }
};

inline void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol = 1e-13) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "entry " << i;
}

}  // namespace ror::testing
