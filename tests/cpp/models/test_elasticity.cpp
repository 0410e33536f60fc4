// The elasticity sub-model at element level: for every solid element type,
// on a distorted cell, the stiffness is symmetric with exactly the rigid-
// body modes in its null space; the tangent equals it; the internal force
// of the stress σ = Dε of a linear displacement equals K·u; the mass is
// consistent; the continuum's refusals of kinematics and geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "atoms/element_kind.hpp"
#include "containers/element_field.hpp"
#include "containers/finite_element_space.hpp"
#include "models/continuum/continuum.hpp"
#include "models/kinds/elasticity/elasticity.hpp"
#include "models/kernel/cell_geom.hpp"
#include "one_cell.hpp"
#include "models/kernel/pointwise.hpp"
#include "ops/node_field/deformation.hpp"

namespace ror {
namespace {

using Names = std::vector<std::string>;

using testing::error_of;

// The numerical rank of a square matrix (Gaussian elimination with full
// pivoting, pivots below tol × the largest entry counted as zero).
std::size_t rank_of(std::vector<double> a, std::size_t n, double tol = 1e-9) {
  // The largest entry makes the tolerance relative, so the rank does not depend on the units of
  // the matrix. For an all-zero matrix no pivot is found at the first step and the rank is 0.
  double scale = 0.0;
  for (double v : a) scale = std::max(scale, std::abs(v));
  std::size_t r = 0;
  std::vector<bool> row_used(n, false), col_used(n, false);
  for (std::size_t step = 0; step < n; ++step) {
    double best = 0.0;
    // The value n marks that no pivot has been found; the strict comparison below leaves it in
    // place when the remaining entries are all exactly zero.
    std::size_t bi = n, bj = n;
    for (std::size_t i = 0; i < n; ++i)
      if (!row_used[i])
        for (std::size_t j = 0; j < n; ++j)
          if (!col_used[j] && std::abs(a[i * n + j]) > best) best = std::abs(a[i * n + j]), bi = i, bj = j;
    if (bi == n || best <= tol * scale) break;
    // Pivot rows and columns are marked as used instead of being swapped to the front, so indices
    // keep their meaning throughout. The matrix was passed by value, and the caller's copy is not
    // changed.
    row_used[bi] = col_used[bj] = true;
    ++r;
    for (std::size_t i = 0; i < n; ++i) {
      if (row_used[i]) continue;
      const double f = a[i * n + bj] / a[bi * n + bj];
      for (std::size_t j = 0; j < n; ++j) a[i * n + j] -= f * a[bi * n + j];
    }
  }
  return r;
}

// One cell of type t: its reference nodes mapped by an oblique affine map
// and moved by a small node-dependent offset, so no edge stays straight
// or parallel.
struct Cell {
  CoordsHandle coords;
  SubFiniteElementSpaceHandle space;
  // npc is the number of nodes and d the space dimension. Node a has id a, and x[a] repeats its
  // position so that the tests can build rigid modes and displacements without reading the
  // coordinates back.
  std::size_t npc = 0, d = 0;
  std::vector<std::vector<double>> x;
};

Cell distorted(ElementType t, bool axisymmetric = false) {
  const ElementKind& k = kind(t);
  const auto ref = k.ref_nodes();
  const std::size_t d = ref.dim();
  Coords c = axisymmetric ? Coords::axisymmetric() : *Coords::create(d);
  // The determinant is positive, 1.2 for the upper-left 2 × 2 part used in 2-D and about 1.35 in
  // 3-D, so the map by itself does not turn a cell inside out.
  static constexpr double kMap[3][3] = {{1.3, 0.2, 0.1}, {-0.15, 0.9, 0.25}, {0.05, -0.1, 1.1}};
  std::vector<std::vector<double>> xs;
  for (std::size_t a = 0; a < ref.size(); ++a) {
    std::vector<double> p(d, 0.0);
    for (std::size_t i = 0; i < d; ++i) {
      for (std::size_t j = 0; j < d; ++j) p[i] += kMap[i][j] * ref[a][j];
      p[i] += 0.04 * std::sin(1.7 * static_cast<double>(a + 1) + static_cast<double>(i));
    }
    // The first coordinate is the radius here. The hoop strain divides by it and the measure is
    // proportional to it, so it has to stay positive. The shift comes before add_node and
    // push_back, which keeps the stored positions equal to the mesh's.
    if (axisymmetric) p[0] += 2.0;  // off the axis
    EXPECT_TRUE(c.add_node(p).ok());
    xs.push_back(p);
  }
  auto coords = CoordsHandle::adopt(std::move(c));
  std::vector<NodeId> conn(ref.size());
  for (std::size_t a = 0; a < ref.size(); ++a) conn[a] = static_cast<NodeId>(a);
  auto m = SubMeshHandle::adopt(*SubMesh::from_connectivity(coords, t, conn));
  // More nodes than corners means a quadratic element: TRI6 has 3 corners and 6 nodes and takes
  // LAGRANGE2, while QUA4 has 4 of each and takes LAGRANGE1.
  const Interpolation interp = k.corner_count() < ref.size() ? Interpolation::LAGRANGE2 : Interpolation::LAGRANGE1;
  auto s = SubFiniteElementSpace::create(m, interp, QuadratureRule::GAUSS);
  EXPECT_TRUE(s.ok()) << error_of(s);
  return Cell{coords, SubFiniteElementSpaceHandle::adopt(std::move(s).value()), ref.size(), d, std::move(xs)};
}

// Values in row belong to names by position, and every point of the cell gets the same row.
Handle<SubElementField> uniform(const SubFiniteElementSpaceHandle& s, Names names, std::vector<double> row) {
  return Handle<SubElementField>::adopt(*SubElementField::from_uniform_per_component(s, std::move(names), row));
}

// routine(cells, out) over the one cell of `c`, into an n × n (or n) buffer.
template <class F>
std::vector<double> run(const Cell& c, std::size_t size, F&& routine) {
  // The read guards are held until the routine has returned, since the cell geometry is built from
  // what they give access to. A routine that only measures the cell can ignore the buffer and pass
  // size 1.
  auto sg = c.space.read();
  const RefData ref = *RefData::snapshot(*sg);
  auto cg = c.coords.read();
  std::vector<NodeId> conn(c.npc);
  for (std::size_t a = 0; a < c.npc; ++a) conn[a] = static_cast<NodeId>(a);
  const CellGeom geom(ref, *cg, conn, 0);
  std::vector<double> out(size, 0.0);
  const Status s = routine(std::span<const CellGeom>(&geom, 1), std::span<double>(out));
  // A failed status is recorded without stopping, and the buffer is returned all the same, so a
  // test that expects an error has to call the kernel itself.
  EXPECT_TRUE(s.ok()) << error_of(s);
  return out;
}

// Plane cells get plane strain unless they are axisymmetric; the flag has no effect in 3-D.
Kinematics kinematics_of(std::size_t d, bool axi) {
  if (d == 3) return Kinematics::Full3D;
  return axi ? Kinematics::Axisymmetric : Kinematics::PlaneStrain;
}

// The flag is set only for plane element types in the list at the end, as an axisymmetric cell is
// described by a radial and an axial coordinate.
struct SolidCase {
  ElementType type;
  bool axisymmetric;
};

class SolidElement : public ::testing::TestWithParam<SolidCase> {};

TEST_P(SolidElement, StiffnessIsSymmetricWithTheRigidModesAsNullSpace) {
  const auto [type, axi] = GetParam();
  const Cell c = distorted(type, axi);
  const Elasticity e = *Elasticity::create(c.space, kinematics_of(c.d, axi), MaterialSymmetry::Isotropic);
  const auto mat = uniform(c.space, {"E", "nu"}, {210.0, 0.3});
  auto mg = mat.read();
  // The layout is resolved once for this matrix kind and this material, then handed to the kernel
  // with the same material.
  const ElementLayout layout = *e.element_layout(MatrixKind::Stiffness, &*mg, nullptr);
  const std::size_t n = c.npc * c.d;
  const auto k = run(c, n * n, [&](auto cells, auto out) { return e.element_matrix(cells, &*mg, layout, out); });
  double scale = 0.0;
  for (double v : k) scale = std::max(scale, std::abs(v));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j) ASSERT_NEAR(k[i * n + j], k[j * n + i], 1e-12 * scale) << i << ", " << j;
  // Rigid modes: translations and rotations u = ω × x (in 2-D the one
  // in-plane rotation); a body of revolution keeps only the axial shift.
  std::vector<std::vector<double>> modes;
  for (std::size_t i = 0; i < c.d; ++i) {
    // A uniform radial shift is no rigid motion in a body of revolution: it stretches every circle
    // and gives the hoop strain u_r / r.
    if (axi && i == 0) continue;
    std::vector<double> m(n, 0.0);
    for (std::size_t a = 0; a < c.npc; ++a) m[a * c.d + i] = 1.0;
    modes.push_back(m);
  }
  const std::size_t rotations = axi ? 0 : (c.d == 2 ? 1 : 3);
  for (std::size_t r = 0; r < rotations; ++r) {
    std::vector<double> m(n, 0.0);
    // The two axes of the rotation plane, taken cyclically. For r = 0 in 3-D they are y and z,
    // which gives u_y = -z and u_z = y; in 2-D the single rotation is u_x = -y, u_y = x.
    const std::size_t i = c.d == 2 ? 0 : (r + 1) % 3, j = c.d == 2 ? 1 : (r + 2) % 3;
    for (std::size_t a = 0; a < c.npc; ++a) {
      m[a * c.d + i] = -c.x[a][j];
      m[a * c.d + j] = c.x[a][i];
    }
    modes.push_back(m);
  }
  for (const auto& m : modes)
    for (std::size_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (std::size_t j = 0; j < n; ++j) s += k[i * n + j] * m[j];
      EXPECT_NEAR(s, 0.0, 1e-10 * scale) << "row " << i;
    }
  // The products above show that the rigid modes lie in the null space; the rank shows that
  // nothing else does, such as a zero-energy mode left by too few integration points. HEX8 must
  // give 24 - 6 = 18, plane QUA4 8 - 3 = 5 and axisymmetric QUA4 8 - 1 = 7.
  EXPECT_EQ(rank_of(k, n), n - modes.size());
}

TEST_P(SolidElement, TangentEqualsStiffnessAndInternalForceEqualsKu) {
  const auto [type, axi] = GetParam();
  const Cell c = distorted(type, axi);
  const Elasticity e = *Elasticity::create(c.space, kinematics_of(c.d, axi), MaterialSymmetry::Isotropic);
  const auto mat = uniform(c.space, {"nu", "E"}, {0.25, 70.0});
  const std::size_t n = c.npc * c.d;
  std::vector<double> k, t;
  {
    // The guard on the material ends with this block, before the material handle is passed to
    // integrate_behavior.
    auto mg = mat.read();
    const ElementLayout layout = *e.element_layout(MatrixKind::Stiffness, &*mg, nullptr);
    k = run(c, n * n, [&](auto cells, auto out) { return e.element_matrix(cells, &*mg, layout, out); });
  }
  // A linear displacement (plus a quadratic part, so the strain varies).
  std::vector<double> u(n);
  for (std::size_t a = 0; a < c.npc; ++a)
    for (std::size_t i = 0; i < c.d; ++i) {
      double v = 0.01 * static_cast<double>(i + 1);
      // The gradient is not symmetric, so the motion contains a rotation as well as strain. In 2-D
      // its rows are (1, 3) and (2, 4), times 1e-3.
      for (std::size_t j = 0; j < c.d; ++j) v += 1e-3 * static_cast<double>((i + 2 * j) % 5 + 1) * c.x[a][j];
      u[a * c.d + i] = v + 2e-4 * c.x[a][0] * c.x[a][c.d - 1];
    }
  NodeField field;
  {
    Names names = c.d == 2 ? Names{"u_x", "u_y"} : Names{"u_x", "u_y", "u_z"};
    // A node field lives on a mesh of points, so the cell's mesh is first turned into one; the
    // values are then set by node id and component name.
    const SubMeshHandle poi = *c.space.read()->submesh().read()->to_poi1();
    SubNodeField z = *SubNodeField::from_poi1(poi, names);
    for (std::size_t a = 0; a < c.npc; ++a)
      for (std::size_t i = 0; i < c.d; ++i) ASSERT_TRUE(z.set_value(static_cast<NodeId>(a), names[i], u[a * c.d + i]).ok());
    ASSERT_TRUE(field.add_sub(Handle<SubNodeField>::adopt(std::move(z))).ok());
  }
  FiniteElementSpace one;
  one.subs.push_back(c.space);
  const ElementField eps = *deformation(field, one);
  const auto def = eps.subs[0];
  // The stress starts from the material's initial state and is computed from the whole strain in
  // one step, which is enough for a linear law.
  const auto prev = Handle<SubElementField>::adopt(*e.initial_state(*mat.read()));
  const auto stress = Handle<SubElementField>::adopt(*e.integrate_behavior(def, prev, mat, 0.0));
  {
    auto mg = mat.read();
    auto dg = def.read();
    const ElementLayout layout = *e.element_layout(MatrixKind::Tangent, &*mg, nullptr);
    const ZoneLayout zl = *e.zone_layout(*dg, *dg, *mg);
    const KernelInputView::Behavior inputs{&*dg, nullptr, &zl, 0.5};
    // The tangent of a linear law does not depend on the strain, so this varying strain must give
    // the stiffness back, entry by entry and almost to the last bit.
    t = run(c, n * n, [&](auto cells, auto out) { return e.element_tangent(cells, &*mg, layout, inputs, out); });
  }
  for (std::size_t i = 0; i < n * n; ++i) ASSERT_DOUBLE_EQ(t[i], k[i]) << i;
  std::vector<double> f;
  {
    auto sg = stress.read();
    const auto idx = *sg->resolve_components("state", e.internal_force_reads());
    // With K the integral of BᵀDB and f that of Bᵀσ, σ = DBu makes f equal to Ku. This holds at
    // the integration points themselves, so it needs no exact quadrature, only the same points on
    // both sides.
    f = run(c, n, [&](auto cells, auto out) { return e.internal_force_element(cells, *sg, idx, nullptr, {}, out); });
  }
  // The first pass finds the largest entry of Ku and the second compares against it, so entries
  // that nearly vanish are not held to a relative error of their own.
  double scale = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) s += k[i * n + j] * u[j];
    scale = std::max(scale, std::abs(s));
  }
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) s += k[i * n + j] * u[j];
    EXPECT_NEAR(f[i], s, 1e-10 * scale) << "dof " << i;
  }
}

TEST_P(SolidElement, MassIsConsistentAndNeedsDensity) {
  const auto [type, axi] = GetParam();
  const Cell c = distorted(type, axi);
  const Elasticity e = *Elasticity::create(c.space, kinematics_of(c.d, axi), MaterialSymmetry::Isotropic);
  const std::size_t n = c.npc * c.d;
  // The measure of the cell (times 2πr when axisymmetric): Σ det_j_w.
  double measure = 0.0;
  // Used only to reach the cell geometry: the lambda sums into measure and leaves the one-entry
  // buffer alone.
  run(c, 1, [&](auto cells, auto) {
    for (std::size_t g = 0; g < cells[0].n_g(); ++g) measure += cells[0].det_j_w(g);
    return Status{};
  });
  const auto with = uniform(c.space, {"E", "nu", "rho"}, {1.0, 0.2, 2.5});
  auto mg = with.read();
  const ElementLayout layout = *e.element_layout(MatrixKind::Mass, &*mg, nullptr);
  const auto m = run(c, n * n, [&](auto cells, auto out) { return e.element_mass(cells, &*mg, layout, out); });
  for (std::size_t i = 0; i < c.d; ++i) {
    double total = 0.0;  // a unit translation along axis i carries the whole mass
    for (std::size_t a = 0; a < c.npc; ++a)
      for (std::size_t b = 0; b < c.npc; ++b) {
        // The shape functions sum to 1 at every point, so the entries coupling axis i with itself
        // add up to density times measure, here 2.5 × measure, whatever the shape of the cell.
        // Entries between different axes have to be exactly zero.
        total += m[(a * c.d + i) * n + b * c.d + i];
        for (std::size_t j = 0; j < c.d; ++j)
          if (j != i) EXPECT_EQ(m[(a * c.d + i) * n + b * c.d + j], 0.0);
      }
    EXPECT_NEAR(total, 2.5 * measure, 1e-12 * measure);
  }
  const auto without = uniform(c.space, {"E", "nu"}, {1.0, 0.2});
  auto wg = without.read();
  // The layout is still granted without rho; the refusal comes from the mass kernel below. The
  // geometry is set up by hand because run would report the expected error as a failure.
  const ElementLayout bare = *e.element_layout(MatrixKind::Mass, &*wg, nullptr);
  auto sg = c.space.read();
  const RefData ref = *RefData::snapshot(*sg);
  auto cg = c.coords.read();
  std::vector<NodeId> conn(c.npc);
  for (std::size_t a = 0; a < c.npc; ++a) conn[a] = static_cast<NodeId>(a);
  const CellGeom geom(ref, *cg, conn, 0);
  std::vector<double> out(n * n, 0.0);
  EXPECT_EQ(error_of(e.element_mass(std::span<const CellGeom>(&geom, 1), &*wg, bare, out)),
            "the mass matrix needs the density: material component `rho` is required");
}

TEST(ElasticityFrame, GeometricStiffnessReadsTheStressAndAddsTheHoopTerm) {
  const Cell c = distorted(ElementType::QUA4, true);
  const Elasticity e = *Elasticity::create(c.space, Kinematics::Axisymmetric, MaterialSymmetry::Isotropic);
  EXPECT_EQ(e.element_state_reads(MatrixKind::Geometric), (Names{"sigma_xx", "sigma_xy", "sigma_yy", "sigma_zz"}));
  EXPECT_TRUE(e.element_state_reads(MatrixKind::Stiffness).empty());
  const auto mat = uniform(c.space, {"E", "nu"}, {1.0, 0.3});
  auto mg = mat.read();
  // The geometric matrix depends on an existing stress, so the layout itself is refused when no
  // state field is given.
  EXPECT_EQ(error_of(e.element_layout(MatrixKind::Geometric, &*mg, nullptr)),
            "Geometric: this kernel reads [\"sigma_xx\", \"sigma_xy\", \"sigma_yy\", \"sigma_zz\"] from the state "
            "field, and none was supplied");
  // Only the hoop stress: the matrix is the radial-radial N_a N_b σθθ / r².
  const auto hoop = uniform(c.space, {"sigma_zz", "sigma_xx", "sigma_yy", "sigma_xy"}, {3.0, 0.0, 0.0, 0.0});
  // The components are listed in another order than the kernel declares them; the layout, built
  // from this field, has to find them by name.
  auto hg = hoop.read();
  const ElementLayout layout = *e.element_layout(MatrixKind::Geometric, &*mg, &*hg);
  const std::size_t n = 8;
  const auto k = run(c, n * n, [&](auto cells, auto out) { return e.element_geometric(cells, &*mg, layout, *hg, out); });
  double expected_sum = 0.0;
  run(c, 1, [&](auto cells, auto) {
    for (std::size_t g = 0; g < cells[0].n_g(); ++g) {
      const double r = cells[0].radius(g);
      // Summed over all pairs of nodes, N_a N_b gives 1, so each integration point contributes 3 /
      // r² times its weight.
      expected_sum += 3.0 / (r * r) * cells[0].det_j_w(g);  // Σ_ab N_a N_b = 1
    }
    return Status{};
  });
  double radial = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      // With two components per node, even indices are radial and odd ones axial. Entries that
      // touch an axial index must be exactly zero, since the hoop stress acts on the radial
      // displacement alone.
      if (i % 2 == 0 && j % 2 == 0) radial += k[i * n + j];
      else EXPECT_EQ(k[i * n + j], 0.0) << i << ", " << j;
    }
  EXPECT_NEAR(radial, expected_sum, 1e-12 * expected_sum);
}

TEST(ElasticityFrame, MaterialComponentsAndRefusedInputs) {
  const Cell c2 = distorted(ElementType::QUA4), c3 = distorted(ElementType::HEX8);
  const Elasticity o2 = *Elasticity::create(c2.space, Kinematics::PlaneStress, MaterialSymmetry::Orthotropic);
  const Elasticity a3 = *Elasticity::create(c3.space, Kinematics::Full3D, MaterialSymmetry::Anisotropic);
  // Even in plane stress the orthotropic law asks for all nine constants, the out-of-plane ones
  // included, while the behaviour gives back only three stresses.
  EXPECT_EQ(o2.material_components(), (Names{"E_1", "E_2", "E_3", "nu_12", "nu_13", "nu_23", "G_12", "G_13", "G_23",
                                             "V1X", "V1Y"}));
  const Names an = a3.material_components();
  // The upper triangle of a symmetric 6 × 6 matrix has 6 × 7 / 2 = 21 entries, at indices 0 to 20;
  // the six components after them end with V2Z at index 26.
  ASSERT_EQ(an.size(), 27u);
  EXPECT_EQ(an[0], "C_11");
  EXPECT_EQ(an[20], "C_66");
  EXPECT_EQ(an[26], "V2Z");
  EXPECT_EQ(o2.optional_material_components(), (Names{"alpha", "rho"}));
  EXPECT_EQ(o2.behavior_output_components(), (Names{"sigma_xx", "sigma_yy", "sigma_xy"}));
  EXPECT_EQ(a3.deformation_reads(), (Names{"eps_xx", "eps_yy", "eps_zz", "eps_yz", "eps_xz", "eps_xy"}));
  // An orthotropic material lacking an axis component.
  const auto mat = uniform(c2.space, {"E_1", "E_2", "E_3", "nu_12", "nu_13", "nu_23", "G_12", "G_13", "G_23", "V1X"},
                           {1, 1, 1, 0.1, 0.1, 0.1, 1, 1, 1, 1});
  auto mg = mat.read();
  const std::string missing = error_of(o2.element_layout(MatrixKind::Stiffness, &*mg, nullptr));
  EXPECT_NE(missing.find("material: missing component 'V1Y'"), std::string::npos) << missing;
  // Geometric and tangent matrices refuse the wrong extra inputs.
  SubModel sm(std::make_unique<Elasticity>(o2));
  // Room for the 8 × 8 matrix of a QUA4 with two components per node.
  std::vector<double> out(64, 0.0);
  auto sg = c2.space.read();
  const RefData ref = *RefData::snapshot(*sg);
  auto cg = c2.coords.read();
  const std::vector<NodeId> conn{0, 1, 2, 3};
  const CellGeom geom(ref, *cg, conn, 0);
  // The empty input view carries neither the stress the geometric matrix needs nor the behaviour
  // inputs of the tangent, so both kinds must be refused with an error that names the kind.
  for (MatrixKind kind : {MatrixKind::Geometric, MatrixKind::Tangent})
    EXPECT_EQ(error_of(sm->matrix_element(kind, std::span<const CellGeom>(&geom, 1), &*mg, ElementLayout{},
                                          KernelInputView{}, out)),
              std::string("Elasticity: the ") + std::string(matrix_kind_debug(kind)) +
                  " matrix was given the wrong inputs");
  EXPECT_EQ(error_of(sm->external_force_element(std::span<const CellGeom>(&geom, 1), &*mg, ElementLayout{}, out)),
            "Elasticity: no external kernel — external_force_element is undefined for this physics");
  EXPECT_TRUE(sm->external_force_contribution().empty());
}

// QUA4, TRI6 and QUA8 each occur twice in the list; the suffix keeps their names apart, as
// googletest requires unique names within a suite.
std::string case_name(const ::testing::TestParamInfo<SolidCase>& info) {
  return std::string(name(info.param.type)) + (info.param.axisymmetric ? "_axi" : "");
}

// The 16 cases each go through the three parameterised tests above, 48 runs in all. A new solid
// element type is covered by adding it here, provided kind() describes its reference nodes and
// corners.
INSTANTIATE_TEST_SUITE_P(
    EveryType, SolidElement,
    ::testing::Values(SolidCase{ElementType::TRI3, false}, SolidCase{ElementType::QUA4, false},
                      SolidCase{ElementType::TRI6, false}, SolidCase{ElementType::QUA8, false},
                      SolidCase{ElementType::QUA9, false}, SolidCase{ElementType::TET4, false},
                      SolidCase{ElementType::PENTA6, false}, SolidCase{ElementType::PYRA5, false},
                      SolidCase{ElementType::HEX8, false}, SolidCase{ElementType::TET10, false},
                      SolidCase{ElementType::PENTA15, false}, SolidCase{ElementType::HEX20, false},
                      SolidCase{ElementType::HEX27, false}, SolidCase{ElementType::QUA4, true},
                      SolidCase{ElementType::TRI6, true}, SolidCase{ElementType::QUA8, true}),
    case_name);

}  // namespace
}  // namespace ror
