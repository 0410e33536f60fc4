// The constraint kinds below the Python layer: the identifiers and entries
// of a block pair, and the condensed system against the saddle point on a
// matrix made of a symmetric physics block and an imposed value — the
// condensed one goes to Cholesky, the saddle point never does.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "../containers/test_matrix_fixtures.hpp"
#include "containers/finite_element_space.hpp"
#include "models/kinds/constraint/frame.hpp"
#include "models/kinds/dirichlet/dirichlet.hpp"
#include "models/kinds/heat_conduction/heat_conduction.hpp"
#include "models/kinds/mpc/mpc.hpp"
#include "models/model.hpp"
#include "ops/solver/condensation.hpp"
#include "ops/solver/direct.hpp"

using namespace ror;
using namespace ror::testing;

namespace {

TEST(ConstraintPair, IdentifiersDifferInBitZeroAndHashEveryInput) {
  CoordsHandle c = registry(4);
  SubMeshHandle m = points(c, {0, 1});
  SubMeshHandle n = points(c, {2, 3});
  auto [a, at] = ok(constraint_block_pair(m, n, "u_x", "f_x", "lambda_mpc", "mpc_rhs", 1.0));
  const std::uint64_t id = a.symmetry().pair;
  EXPECT_EQ(id & 1u, 0u);
  EXPECT_EQ(at.symmetry().pair, id | 1u);
  auto [b, bt] = ok(constraint_block_pair(m, n, "u_x", "f_x", "lambda_mpc", "mpc_rhs", -1.0));
  EXPECT_NE(b.symmetry().pair, id);
  auto [s, st] = ok(constraint_block_pair(m, n, "f_x", "u_x", "lambda_mpc", "mpc_rhs", 1.0));
  EXPECT_NE(s.symmetry().pair, id);
  // Entries: a at (m_i, imposed; n_i, variable) and its transpose.
  EXPECT_EQ(a.get(0, "mpc_rhs", 2, "u_x"), 1.0);
  EXPECT_EQ(a.get(1, "mpc_rhs", 3, "u_x"), 1.0);
  EXPECT_EQ(a.get(0, "mpc_rhs", 3, "u_x"), 0.0);
  EXPECT_EQ(bt.get(3, "f_x", 1, "lambda_mpc"), -1.0);
}

// Three conduction nodes 0-1-2 (a chain of unit conductances, symmetric
// block) and T(0) = g imposed through multiplier node 3.
struct Chain {
  CoordsHandle coords = registry(4);
  SubMeshHandle nodes = points(coords, {0, 1, 2});
  Model target;
  Model model;
  Matrix m;
  NodeField rhs;

  explicit Chain(double g) {
    auto bars = SubMeshHandle::adopt(ok(SubMesh::from_connectivity(coords, ElementType::SEG2, {0, 1, 1, 2})));
    auto space = SubFiniteElementSpaceHandle::adopt(
        ok(SubFiniteElementSpace::create(bars, Interpolation::LAGRANGE1, QuadratureRule::GAUSS)));
    target = Model::single(SubModel(std::make_unique<HeatConduction>(
        ok(HeatConduction::with_symmetry(space, MaterialSymmetry::Isotropic)))));
    Mesh fixed = Mesh::of(points(coords, {0}));
    Mesh mult = Mesh::of(points(coords, {3}));
    Dirichlet d = ok(Dirichlet::create(target, "T", fixed, mult, RelationSense::Eq));
    std::vector<SubMatrix> cs = ok(d.stiffness_blocks());
    model = target;
    ok(model.add_sub(SubModelHandle::adopt(SubModel(std::make_unique<Dirichlet>(std::move(d))))));
    SubMatrixHandle k = block(nodes, nodes, {"q"}, {"T"}, Symmetry::full());
    fill_dense(k, {1, -1, 0, -1, 2, -1, 0, -1, 1});
    std::vector<SubMatrixHandle> blocks{k};
    for (auto& b : cs) blocks.push_back(SubMatrixHandle::adopt(std::move(b)));
    m = matrix_of(blocks);
    ok(m.finalize());
    // Unit flux into node 2, g at the multiplier node.
    rhs = field_on(nodes, {"q"}, [](std::size_t r, std::size_t) { return r == 2 ? 1.0 : 0.0; });
    NodeField gf = field_on(points(coords, {3}), {"imposed_T"}, [&](std::size_t, std::size_t) { return g; });
    for (const auto& z : gf.subs) ok(rhs.add_sub(z));
  }
};

TEST(Condensation, CholeskyOnTheCondensedSystemOnlyAndAgreementWithTheSaddlePoint) {
  Chain s(0.25);
  ASSERT_TRUE(s.m.symmetric());
  const SolveOptions chol{SolveMethod::Cholesky, false, Verbosity::Silent};
  const SolveOptions lu{SolveMethod::Lu, false, Verbosity::Silent};
  // The saddle point is indefinite: Cholesky refuses a pivot.
  auto refused = solve_cancellable_with_options(s.m, s.rhs, chol, NoCancel{});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(std::regex_match(refused.error().payload(),
                               std::regex(R"(solve: Cholesky refused this matrix at pivot \d+ — it is not positive )"
                                          R"(definite\. A Lagrange saddle-point never is; solve it with the LU, or )"
                                          R"(eliminate the constraints first\.)")))
      << refused.error().payload();
  NodeField x = ok(solve_cancellable_with_options(s.m, s.rhs, lu, NoCancel{}));
  for (const SolveOptions& o : {chol, lu}) {
    NodeField y = ok(solve_eliminate_cancellable_with_options(s.m, s.model, s.rhs, o, NoCancel{}));
    for (NodeId n : {0u, 1u, 2u}) EXPECT_NEAR(ok(y.value(n, "T")), ok(x.value(n, "T")), 1e-12);
    // T = g + x: 0.25, 1.25, 2.25; the reaction at the slave's own row
    // balances the unit flux.
    EXPECT_NEAR(ok(y.value(0, "T")), 0.25, 1e-12);
    EXPECT_NEAR(ok(y.value(2, "T")), 2.25, 1e-12);
    EXPECT_NEAR(ok(y.value(0, "q")), ok(x.value(3, "lambda_T")), 1e-12);
    EXPECT_NEAR(ok(y.value(0, "q")), 1.0, 1e-12);
  }
}

TEST(Condensation, AModelWithoutConstraintIsTheDirectSolve) {
  Chain s(0.0);
  const SolveOptions lu{SolveMethod::Lu, false, Verbosity::Silent};
  auto a = solve_eliminate_cancellable_with_options(s.m, s.target, s.rhs, lu, NoCancel{});
  auto b = solve_cancellable_with_options(s.m, s.rhs, lu, NoCancel{});
  ASSERT_TRUE(a.ok() && b.ok());
  for (NodeId n : {0u, 1u, 2u, 3u}) {
    const char* v = n == 3 ? "lambda_T" : "T";
    EXPECT_EQ(ok(a->value(n, v)), ok(b->value(n, v)));
  }
}

}  // namespace
