// Element matrices of linear simplices, whose Gauss points all see the same
// geometry: the conduction and elastic stiffness equal, bit for bit, the
// point-by-point sum of the formulas (each point's contribution added in
// point order into a zeroed matrix), whether the material is the same at
// every point or differs between them; a material that differs enters
// point by point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/finite_element_space.hpp"
#include "models/continuum/voigt.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/elasticity/elasticity.hpp"
#include "models/kinds/heat_conduction/heat_conduction.hpp"
#include "models/symmetry.hpp"
#include "one_cell.hpp"

namespace ror {
// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

using Names = std::vector<std::string>;
using testing::error_of;

// An oblique cell with no right angle and coordinates that are not short
// binary fractions, so rounding shows in every product.
const std::vector<std::vector<double>> kTet{
    {0.1, 0.2, 0.05}, {1.3, 0.15, 0.1}, {0.2, 1.1, 0.3}, {0.05, 0.35, 0.9}};
const std::vector<std::vector<double>> kTri{{0.1, 0.2}, {1.3, 0.15}, {0.25, 1.05}};

enum class Physics { HeatIsotropic, HeatOrthotropic, Elasticity };

struct Case {
  const char* name;
  Physics physics;
  bool tet;
  // Scales the first material value at Gauss point g by 1 + vary·g.
  double vary;
  // The first material value (k, or E / 153.8); an infinite k makes
  // entries inf and NaN.
  double first = 1.37;
};

// One zone row per Gauss point, the first component scaled per point.
Handle<SubElementField> material(const testing::OneCell& c, Names names, const std::vector<double>& row, double vary) {
  const std::size_t ng = c.ref.n_g, nc = names.size();
  FieldValues values(ng * nc);
  for (std::size_t g = 0; g < ng; ++g)
    for (std::size_t k = 0; k < nc; ++k) values[g * nc + k] = k == 0 ? row[0] * (1.0 + vary * static_cast<double>(g)) : row[k];
  return Handle<SubElementField>::adopt(*SubElementField::from_parts(c.space, std::move(names), 1, ng, std::move(values)));
}

// The conduction matrix as the formula reads, point after point.
std::vector<double> heat_by_points(const CellGeom& cell, const SubElementField& m, const ElementLayout& l,
                                   const std::array<double, 9>* tensor) {
  const std::size_t n = cell.nodes_per_cell(), d = cell.space_dim();
  std::vector<double> out(n * n, 0.0);
  std::array<double, kMaxCellDofs> dn;
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    EXPECT_TRUE(cell.dn_dx(g, dn).ok());
    const double w = cell.det_j_w(g), k = m.row(0, g)[l.material[0]];
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        double s = 0.0;
        if (!tensor) {
          for (std::size_t a = 0; a < d; ++a) s += dn[i * d + a] * dn[j * d + a];
          out[i * n + j] += w * k * s;
        } else {
          for (std::size_t a = 0; a < d; ++a)
            for (std::size_t b = 0; b < d; ++b) s += dn[i * d + a] * (*tensor)[a * 3 + b] * dn[j * d + b];
          out[i * n + j] += w * s;
        }
      }
  }
  return out;
}

// The stiffness Σ_g w_g BᵀDB, D·B formed first, point after point.
std::vector<double> elastic_by_points(const CellGeom& cell, const SubElementField& m, const ElementLayout& l,
                                      Kinematics kin) {
  const std::size_t n = cell.nodes_per_cell(), d = cell.space_dim(), cols = n * d;
  std::vector<double> out(cols * cols, 0.0);
  std::array<double, kMaxCellDofs> dn;
  std::array<double, 6 * kMaxCellDofs> b{}, db{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    EXPECT_TRUE(cell.dn_dx(g, dn).ok());
    const std::size_t rows = b_matrix_into(dn, n, d, std::nullopt, b);
    std::array<double, 36> dm{};
    EXPECT_TRUE(elastic_constitutive_into(m.row(0, g), l.material, MaterialSymmetry::Isotropic, kin, d, dm).ok());
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < cols; ++c) {
        double s = 0.0;
        for (std::size_t k = 0; k < rows; ++k) s += dm[r * 6 + k] * b[k * kMaxCellDofs + c];
        db[r * kMaxCellDofs + c] = s;
      }
    const double w = cell.det_j_w(g);
    for (std::size_t i = 0; i < cols; ++i)
      for (std::size_t j = 0; j < cols; ++j) {
        double s = 0.0;
        for (std::size_t k = 0; k < rows; ++k) s += b[k * kMaxCellDofs + i] * db[k * kMaxCellDofs + j];
        out[i * cols + j] += w * s;
      }
  }
  return out;
}

void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(double)), 0) << "entry " << i << ": " << got[i] << " vs " << want[i];
}

class UniformPoints : public ::testing::TestWithParam<Case> {};

TEST_P(UniformPoints, ElementMatrixIsThePointByPointSum) {
  const Case p = GetParam();
  const testing::OneCell c = testing::OneCell::make(p.tet ? ElementType::TET4 : ElementType::TRI3, p.tet ? kTet : kTri);
  ASSERT_TRUE(c.ref.uniform_points);
  ASSERT_GT(c.ref.n_g, 1u);
  const std::size_t d = p.tet ? 3 : 2, n = d + 1;
  // f(cell geometry) with the registry read-locked only meanwhile (the
  // sub-models and zones are made without it).
  auto on_cell = [&](auto&& f) {
    auto cg = c.coords.read();
    const CellGeom cell(c.ref, *cg, c.conn, 0);
    return f(cell);
  };
  std::vector<double> got, want, first_point_only;
  auto compute = [&](const auto& kind, const Handle<SubElementField>& h, std::size_t size) {
    auto mg = h.read();
    const ElementLayout l = *kind.element_layout(MatrixKind::Stiffness, &*mg, nullptr);
    std::vector<double> out(size, 0.0);
    const Status s = on_cell([&](const CellGeom& cell) {
      return kind.element_matrix(std::span<const CellGeom>(&cell, 1), &*mg, l, out);
    });
    EXPECT_TRUE(s.ok()) << error_of(s);
    return std::pair(out, l);
  };
  if (p.physics == Physics::Elasticity) {
    const Kinematics kin = p.tet ? Kinematics::Full3D : Kinematics::PlaneStrain;
    const Elasticity e = *Elasticity::create(c.space, kin, MaterialSymmetry::Isotropic);
    const auto m = material(c, {"E", "nu"}, {p.first * 153.8, 0.29}, p.vary);
    auto [out, l] = compute(e, m, n * d * n * d);
    got = out;
    want = on_cell([&](const CellGeom& cell) { return elastic_by_points(cell, *m.read(), l, kin); });
    first_point_only = compute(e, material(c, {"E", "nu"}, {p.first * 153.8, 0.29}, 0.0), n * d * n * d).first;
  } else if (p.physics == Physics::HeatIsotropic) {
    const HeatConduction h = *HeatConduction::with_symmetry(c.space, MaterialSymmetry::Isotropic);
    const auto m = material(c, {"k"}, {p.first}, p.vary);
    auto [out, l] = compute(h, m, n * n);
    got = out;
    want = on_cell([&](const CellGeom& cell) { return heat_by_points(cell, *m.read(), l, nullptr); });
    first_point_only = compute(h, material(c, {"k"}, {p.first}, 0.0), n * n).first;
  } else {
    const HeatConduction h = *HeatConduction::with_symmetry(c.space, MaterialSymmetry::Orthotropic);
    const Names names = p.tet ? Names{"k_1", "k_2", "k_3", "V1X", "V1Y", "V1Z", "V2X", "V2Y", "V2Z"}
                              : Names{"k_1", "k_2", "k_3", "V1X", "V1Y"};
    const std::vector<double> row = p.tet ? std::vector<double>{3.1, 5.3, 7.7, 0.6, 0.8, 0.1, 0.0, 0.2, 1.0}
                                          : std::vector<double>{3.1, 5.3, 7.7, 0.6, 0.8};
    const auto m = material(c, names, row, p.vary);
    auto [out, l] = compute(h, m, n * n);
    got = out;
    // The oriented tensor is the cell's first point's, at every point.
    const auto k = *transport_tensor_by(m.read()->row(0, 0), l.material, MaterialSymmetry::Orthotropic, d);
    want = on_cell([&](const CellGeom& cell) { return heat_by_points(cell, *m.read(), l, &k); });
    first_point_only = compute(h, material(c, names, row, 0.0), n * n).first;
  }
  expect_same_bits(got, want);
  // A material that varies between the points enters point by point
  // (isotropic and elastic); an oriented tensor is the first point's.
  double diff = 0.0;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (std::isfinite(got[i])) diff = std::max(diff, std::abs(got[i] - first_point_only[i]));
  if (p.vary != 0.0 && p.physics != Physics::HeatOrthotropic) EXPECT_GT(diff, 1e-3);
  else EXPECT_EQ(diff, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Simplices, UniformPoints,
    ::testing::Values(Case{"heat_tet", Physics::HeatIsotropic, true, 0.0}, Case{"heat_tri", Physics::HeatIsotropic, false, 0.0},
                      Case{"heat_tet_varying", Physics::HeatIsotropic, true, 0.25},
                      Case{"oriented_tet", Physics::HeatOrthotropic, true, 0.0},
                      Case{"oriented_tri_varying", Physics::HeatOrthotropic, false, 0.25},
                      Case{"elastic_tet", Physics::Elasticity, true, 0.0},
                      Case{"elastic_tri", Physics::Elasticity, false, 0.0},
                      Case{"elastic_tet_varying", Physics::Elasticity, true, 0.25},
                      Case{"elastic_tri_varying", Physics::Elasticity, false, 0.25},
                      Case{"heat_tet_infinite", Physics::HeatIsotropic, true, 0.0, HUGE_VAL}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror
