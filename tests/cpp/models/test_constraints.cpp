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

// The even id belongs to the first block and the odd one to its transpose, so masking bit zero
// gives both halves the same number. The pair is then rebuilt with one change at a time, and each
// change has to move the id.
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
  // Swapping u_x and f_x keeps the same set of names, so a hash that ignored the order of its
  // inputs would collide here.
  auto [s, st] = ok(constraint_block_pair(m, n, "f_x", "u_x", "lambda_mpc", "mpc_rhs", 1.0));
  EXPECT_NE(s.symmetry().pair, id);
  // Entries: a at (m_i, imposed; n_i, variable) and its transpose.
  EXPECT_EQ(a.get(0, "mpc_rhs", 2, "u_x"), 1.0);
  EXPECT_EQ(a.get(1, "mpc_rhs", 3, "u_x"), 1.0);
  // Nodes pair by position, 0 with 2 and 1 with 3, so the cross entry from node 0 to node 3 stays
  // zero.
  EXPECT_EQ(a.get(0, "mpc_rhs", 3, "u_x"), 0.0);
  // In the transpose the rows are f_x at the constrained nodes and the columns lambda_mpc at the
  // multiplier nodes. The sign is negative because bt comes from the pair built with -1.0.
  EXPECT_EQ(bt.get(3, "f_x", 1, "lambda_mpc"), -1.0);
}

// Three conduction nodes 0-1-2 (a chain of unit conductances, symmetric
// block) and T(0) = g imposed through multiplier node 3.
struct Chain {
  CoordsHandle coords = registry(4);
  // Built from coords, which therefore has to stay declared above it: members are initialised in
  // order of declaration.
  SubMeshHandle nodes = points(coords, {0, 1, 2});
  // target holds the conduction alone, model the same conduction plus the Dirichlet sub-model.
  // Which of the two is handed to the eliminating solve decides whether it finds a constraint to
  // remove.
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
    // The blocks have to be taken here, because d is moved into the model two statements further
    // down.
    std::vector<SubMatrix> cs = ok(d.stiffness_blocks());
    model = target;
    ok(model.add_sub(SubModelHandle::adopt(SubModel(std::make_unique<Dirichlet>(std::move(d))))));
    SubMatrixHandle k = block(nodes, nodes, {"q"}, {"T"}, Symmetry::full());
    // The sum of (1, -1; -1, 1) for bars 0-1 and 1-2; node 1 belongs to both and gets 2. Each row
    // sums to zero, so this block alone is singular and only the imposed temperature fixes the
    // level.
    fill_dense(k, {1, -1, 0, -1, 2, -1, 0, -1, 1});
    std::vector<SubMatrixHandle> blocks{k};
    for (auto& b : cs) blocks.push_back(SubMatrixHandle::adopt(std::move(b)));
    m = matrix_of(blocks);
    ok(m.finalize());
    // Unit flux into node 2, g at the multiplier node.
    rhs = field_on(nodes, {"q"}, [](std::size_t r, std::size_t) { return r == 2 ? 1.0 : 0.0; });
    // The imposed value is a load on the constraint's own row, so it sits at the multiplier node
    // under the relation's right-hand side name, imposed_T, and not at node 0.
    NodeField gf = field_on(points(coords, {3}), {"imposed_T"}, [&](std::size_t, std::size_t) { return g; });
    for (const auto& z : gf.subs) ok(rhs.add_sub(z));
  }
};

TEST(Condensation, CholeskyOnTheCondensedSystemOnlyAndAgreementWithTheSaddlePoint) {
  Chain s(0.25);
  // Cholesky presupposes symmetry; with that settled, the refusal below can be put down to the
  // sign of a pivot.
  ASSERT_TRUE(s.m.symmetric());
  const SolveOptions chol{SolveMethod::Cholesky, false, Verbosity::Silent};
  const SolveOptions lu{SolveMethod::Lu, false, Verbosity::Silent};
  // The saddle point is indefinite: Cholesky refuses a pivot.
  auto refused = solve_cancellable_with_options(s.m, s.rhs, chol, NoCancel{});
  ASSERT_FALSE(refused.ok());
  // The node and the variable are left open in the pattern, since the pivot that fails first
  // depends on the elimination order.
  EXPECT_TRUE(std::regex_match(refused.error().payload(),
                               std::regex(R"(solve: Cholesky refused this matrix at \(node \d+, '\w+'\) — its pivot there is not )"
                                          R"(positive, so the matrix is not positive definite\. A Lagrange saddle-point never is; solve it with the LU, or )"
                                          R"(eliminate the constraints first\.)")))
      << refused.error().payload();
  NodeField x = ok(solve_cancellable_with_options(s.m, s.rhs, lu, NoCancel{}));
  // With T(0) = g substituted, nodes 1 and 2 keep the block (2, -1; -1, 1). Its determinant is 1
  // and its diagonal positive, so it is positive definite and Cholesky must now succeed where it
  // was refused above.
  for (const SolveOptions& o : {chol, lu}) {
    NodeField y = ok(solve_eliminate_cancellable_with_options(s.m, s.model, s.rhs, o, NoCancel{}));
    for (NodeId n : {0u, 1u, 2u}) EXPECT_NEAR(ok(y.value(n, "T")), ok(x.value(n, "T")), 1e-12);
    // T = g + x: 0.25, 1.25, 2.25; the reaction at the slave's own row
    // balances the unit flux.
    EXPECT_NEAR(ok(y.value(0, "T")), 0.25, 1e-12);
    EXPECT_NEAR(ok(y.value(2, "T")), 2.25, 1e-12);
    // The same reaction appears under two names: q at the constrained node after elimination,
    // lambda_T at the multiplier node in the saddle point. Row 0 reads 0.25 - 1.25 + lambda = 0,
    // hence 1.
    EXPECT_NEAR(ok(y.value(0, "q")), ok(x.value(3, "lambda_T")), 1e-12);
    EXPECT_NEAR(ok(y.value(0, "q")), 1.0, 1e-12);
  }
}

TEST(Condensation, AModelWithoutConstraintIsTheDirectSolve) {
  Chain s(0.0);
  const SolveOptions lu{SolveMethod::Lu, false, Verbosity::Silent};
  // The model passed is the one without the constraint, while s.m still holds the multiplier rows.
  // Nothing is eliminated, so the matrix remains a saddle point and needs the LU; the results are
  // compared exactly, not within a tolerance.
  auto a = solve_eliminate_cancellable_with_options(s.m, s.target, s.rhs, lu, NoCancel{});
  auto b = solve_cancellable_with_options(s.m, s.rhs, lu, NoCancel{});
  ASSERT_TRUE(a.ok() && b.ok());
  for (NodeId n : {0u, 1u, 2u, 3u}) {
    const char* v = n == 3 ? "lambda_T" : "T";
    EXPECT_EQ(ok(a->value(n, v)), ok(b->value(n, v)));
  }
}

}  // namespace

namespace {

// The constraints take from this model the variable T and its dual q. Its bars cover nodes 0 to 2
// only, and the tests below also constrain nodes outside them, so coords needs at least three
// nodes but may hold more.
Model heat_target(const CoordsHandle& coords) {
  auto bars = SubMeshHandle::adopt(ok(SubMesh::from_connectivity(coords, ElementType::SEG2, {0, 1, 1, 2})));
  auto space = SubFiniteElementSpaceHandle::adopt(
      ok(SubFiniteElementSpace::create(bars, Interpolation::LAGRANGE1, QuadratureRule::GAUSS)));
  return Model::single(
      SubModel(std::make_unique<HeatConduction>(ok(HeatConduction::with_symmetry(space, MaterialSymmetry::Isotropic)))));
}

TEST(Dirichlet, RelationsAndBlocksSubMeshBySubMesh) {
  CoordsHandle c = registry(10);
  Model target = heat_target(c);
  // The imposed and multiplier meshes are split alike, three nodes then two, because they are
  // matched sub-mesh by sub-mesh and then node by node.
  Mesh imposed = Mesh::of(points(c, {0, 1, 2}));
  ok(imposed.add_sub(points(c, {3, 4})));
  Mesh mult = Mesh::of(points(c, {5, 6, 7}));
  ok(mult.add_sub(points(c, {8, 9})));
  Dirichlet d = ok(Dirichlet::create(target, "T", imposed, mult, RelationSense::Ge));
  std::vector<Relation> rs = ok(d.relations());
  ASSERT_EQ(rs.size(), 5u);
  const NodeId constrained[] = {0, 1, 2, 3, 4};
  for (std::size_t i = 0; i < 5; ++i) {
    // Relations follow the order of the sub-meshes: indices 0 to 2 come from the first pair and 3
    // and 4 from the second. Index 3, for example, ties multiplier node 8 to node 3.
    EXPECT_EQ(rs[i].node, NodeId(5 + i));
    EXPECT_EQ(rs[i].rhs, "imposed_T");
    EXPECT_EQ(rs[i].sense, RelationSense::Ge);
    ASSERT_EQ(rs[i].terms.size(), 1u);
    EXPECT_EQ(rs[i].terms[0].node, constrained[i]);
    EXPECT_EQ(rs[i].terms[0].dual, "q");
  }
  // Two sub-mesh pairs, each giving a block and its transpose: 2 × 2 = 4.
  EXPECT_EQ(ok(d.stiffness_blocks()).size(), 4u);
  for (MatrixKind k : {MatrixKind::Mass, MatrixKind::Geometric, MatrixKind::Tangent})
    EXPECT_TRUE(ok(d.contributions(k, std::nullopt)).empty());
  EXPECT_EQ(ok(d.contributions(MatrixKind::Stiffness, std::nullopt)).size(), 1u);
  EXPECT_NE(d.as_constraint(), nullptr);
  EXPECT_EQ(d.as_domain(), nullptr);
}

TEST(Mpc, RelationsTakeCellRFromEveryTermAndRefuseTheElementKernel) {
  CoordsHandle c = registry(15);
  Model target = heat_target(c);
  Mesh a = Mesh::of(points(c, {0, 1}));
  ok(a.add_sub(points(c, {2, 3, 4})));
  Mesh b = Mesh::of(points(c, {5, 6}));
  ok(b.add_sub(points(c, {7, 8, 9})));
  Mesh mult = Mesh::of(points(c, {10, 11}));
  ok(mult.add_sub(points(c, {12, 13, 14})));
  std::vector<MpcTerm> terms;
  terms.push_back(ok(MpcTerm::create(target, a, "T", 1.0)));
  terms.push_back(ok(MpcTerm::create(target, b, "T", -0.5)));
  Mpc m = ok(Mpc::create(std::move(terms), mult, RelationSense::Eq));
  std::vector<Relation> rs = ok(m.relations());
  ASSERT_EQ(rs.size(), 5u);
  for (std::size_t r = 0; r < 5; ++r) {
    // Relation r takes the r-th node of each mesh, counted across sub-meshes. For r = 3 that is
    // the second node of each second sub-mesh: multiplier 13 with nodes 3 and 8.
    EXPECT_EQ(rs[r].node, NodeId(10 + r));
    ASSERT_EQ(rs[r].terms.size(), 2u);
    EXPECT_EQ(rs[r].terms[0].node, NodeId(r));
    EXPECT_EQ(rs[r].terms[1].node, NodeId(5 + r));
    EXPECT_EQ(rs[r].terms[1].coefficient, -0.5);
  }
  // One pair per (multiplier sub-mesh, term).
  EXPECT_EQ(ok(m.stiffness_blocks()).size(), 8u);
  // No cells, no material and an empty layout are supplied: the call has to return its error
  // without needing them.
  std::vector<double> out(1);
  const Status s = m.matrix_element(MatrixKind::Stiffness, {}, nullptr, ElementLayout{}, KernelInputView{}, out);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().payload(), "Mpc: no element kernel — this sub-model declares no Domain");
}

}  // namespace

namespace {

ConstraintTerm term(NodeId n, double a) { return ConstraintTerm{n, "u_x", "f_x", a}; }

// The relation is taken by value because merging rewrites its terms in place. The index 4 passed
// here is the one the messages quote as relation 4.
std::string merge_error(Relation r) {
  const Status s = merge_relation_terms(r, "Embedded", 4);
  return s.ok() ? "<ok>" : s.error().display();
}

TEST(MergeRelationTerms, CancellingSumsGoZeroWeightsStayAndEmptyRelationsAreRefused) {
  Relation r;
  r.node = 9;
  r.rhs = "imposed_u_x";
  // Two terms on node 1 summed, node 2's zero weight kept, first positions
  // kept.
  r.terms = {term(1, 1.0), term(2, -0.0), term(3, -0.5), term(1, 0.5)};
  // Node 1 gets 1.0 + 0.5 = 1.5 at its first position, and the later duplicate disappears, which
  // leaves three terms.
  ok(merge_relation_terms(r, "Embedded", 0));
  ASSERT_EQ(r.terms.size(), 3u);
  EXPECT_EQ(r.terms[0].node, 1u);
  EXPECT_EQ(r.terms[0].coefficient, 1.5);
  EXPECT_EQ(r.terms[1].node, 2u);
  EXPECT_EQ(r.terms[1].coefficient, 0.0);
  // The same node on another variable is another unknown.
  r.terms = {term(1, 1.0), ConstraintTerm{1, "u_y", "f_y", -1.0}};
  ok(merge_relation_terms(r, "Embedded", 0));
  EXPECT_EQ(r.terms.size(), 2u);

  // Two refusals are told apart: this one for an empty list of terms, the next for a list that
  // still has terms but only zero ones.
  const std::string none =
      "Embedded: relation 4 (multiplier node 9) has no term left once its terms on the same degree of freedom are "
      "merged — its coefficients cancel";
  const std::string zeros =
      "Embedded: relation 4 (multiplier node 9) has only zero coefficients left once its terms on the same degree "
      "of freedom are merged — its coefficients cancel";
  r.terms = {term(1, 1.0), term(1, -1.0)};
  EXPECT_EQ(merge_error(r), none);
  // A node of its own host cell at a vertex: +1 and −1 on it, the other
  // nodes at weight zero.
  r.terms = {term(1, 1.0), term(1, -1.0), term(2, -0.0), term(3, -0.0)};
  // The sum on node 1 cancels and is dropped, while the zero weights on nodes 2 and 3 stay. The
  // list is not empty, so the second message applies.
  EXPECT_EQ(merge_error(r), zeros);
  // The same with the round-off of an inverted cell map.
  r.terms = {term(1, 1.0), term(1, -(1.0 - 2.2e-16)), term(2, -1.1e-16), term(3, -1.1e-16)};
  // Node 1 sums to about 2.2e-16 instead of zero, and the other weights are of the same size. A
  // comparison with exact zero would let this relation through.
  EXPECT_EQ(merge_error(r), zeros);
  // A small but genuine coefficient is no round-off.
  r.terms = {term(1, 1.0), term(1, -0.999), term(2, -0.001)};
  // Node 1 keeps 1.0 - 0.999 = 0.001, far above round-off, so both it and node 2 remain.
  ok(merge_relation_terms(r, "Embedded", 0));
  EXPECT_EQ(r.terms.size(), 2u);
}

}  // namespace
