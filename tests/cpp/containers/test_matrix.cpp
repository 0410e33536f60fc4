// Blocks and block matrices: local numbering, entries and their refusals,
// the supports a block refuses, DOF orders (conjugate walk, clashes,
// permutation, dense and hashed key sets), finalization against a naive
// reference and its determinism, rebuild after a block changed, algebra,
// products, lumping and the texts.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "containers/matrix/dof_index.hpp"
#include "ops/matrix/algebra.hpp"
#include "ops/matrix/lump.hpp"
#include "ops/matrix/products.hpp"
#include "test_matrix_fixtures.hpp"

// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

using namespace ror;
using namespace ror::testing;
// The shared fixtures by name: another file's helper of the same name in
// the batch would hide them from a using-directive.
using ror::testing::block;
using ror::testing::err;
using ror::testing::field_on;
using ror::testing::fill_dense;
using ror::testing::matrix_of;
using ror::testing::ok;
using ror::testing::points;
using ror::testing::registry;

namespace {

std::vector<std::size_t> vec(std::span<const std::size_t> s) { return {s.begin(), s.end()}; }
std::vector<double> vec(std::span<const double> s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(SubMatrix, LocalNumberingFollowsTheOrdering) {
  auto c = registry(3);
  auto s = points(c, {1, 2});
  struct Case {
    DofOrdering ord;
    std::vector<Dof> rows;
  };
  const Case cases[] = {
      {DofOrdering::NodesThenVars, {{1, "u_x"}, {1, "u_y"}, {2, "u_x"}, {2, "u_y"}}},
      {DofOrdering::VarsThenNodes, {{1, "u_x"}, {2, "u_x"}, {1, "u_y"}, {2, "u_y"}}},
  };
  for (const Case& k : cases) {
    auto b = block(s, s, {"u_x", "u_y"}, {"u_x", "u_y"}, Symmetry::none(), k.ord);
    auto g = b.read();
    EXPECT_EQ(g->row_dofs(), k.rows);
    EXPECT_EQ(g->col_dofs(), k.rows);
    EXPECT_EQ(g->n_rows(), 4u);
  }
  // An entry lands at the local index of its ordering.
  auto v = block(s, s, {"u_x", "u_y"}, {"T"}, Symmetry::none(), DofOrdering::VarsThenNodes);
  ok(v.write()->add_entry(1, "u_y", 2, "T", 5.0));
  EXPECT_EQ(v.read()->coo().row_indices, (std::vector<std::size_t>{2}));
  EXPECT_EQ(v.read()->coo().col_indices, (std::vector<std::size_t>{1}));
  EXPECT_EQ(v.read()->dense(), (std::vector<double>{0, 0, 0, 0, 0, 5, 0, 0}));
}

TEST(SubMatrix, EntriesAreKeptAndSummedWhereRead) {
  auto c = registry(4);
  auto s = points(c, {0, 1});
  auto b = block(s, s, {"f"}, {"u"});
  {
    auto g = b.write();
    ok(g->add_entry(0, "f", 1, "u", 1.5));
    ok(g->add_entry(0, "f", 1, "u", 2.5));
    ok(g->add_entry(1, "f", 1, "u", -1.0));
  }
  auto g = b.read();
  EXPECT_EQ(g->entry_count(), 3u);
  EXPECT_EQ(g->memory_bytes(), 72u);
  EXPECT_EQ(g->get(0, "f", 1, "u"), 4.0);
  EXPECT_EQ(g->dense(), (std::vector<double>{0, 4, 0, -1}));
  EXPECT_EQ(ok(g->mul_dense(std::vector<double>{10, 100})), (std::vector<double>{400, -100}));
  EXPECT_EQ(err(g->mul_dense(std::vector<double>{1})), "mul_dense: x has length 1 but sub-matrix has 2 columns");
  ASSERT_EQ(g->iter_entries().size(), 3u);
  EXPECT_EQ(g->iter_entries()[1], (EntryTuple{0, "f", 1, "u", 2.5}));
  // Addressed but empty: -0.0; not addressed at all: +0.0.
  EXPECT_TRUE(std::signbit(g->get(1, "f", 0, "u")));
  EXPECT_FALSE(std::signbit(g->get(3, "f", 0, "u")));
  EXPECT_FALSE(std::signbit(g->get(0, "g", 0, "u")));
  EXPECT_FALSE(std::signbit(g->dense()[0]));
}

TEST(SubMatrix, AddEntryRefusalsInOrder) {
  auto c = registry(9);
  auto s = points(c, {0, 1});
  auto b = block(s, s, {"f"}, {"u"});
  struct Case {
    NodeId rn;
    const char* rf;
    NodeId cn;
    const char* cf;
    const char* message;
  };
  const Case cases[] = {
      {7, "g", 8, "v", "add_entry: row node NodeId(7) not in row_support"},
      {0, "g", 8, "v", "add_entry: row var 'g' not in dual_vars"},
      {0, "f", 8, "v", "add_entry: col node NodeId(8) not in col_support"},
      {0, "f", 1, "v", "add_entry: col var 'v' not in primal_vars"},
  };
  for (const Case& k : cases) {
    Status st = b.write()->add_entry(k.rn, k.rf, k.cn, k.cf, 1.0);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), k.message);
  }
  EXPECT_EQ(b.read()->entry_count(), 0u);
  EXPECT_EQ(b.read()->revision(), 0u);
}

TEST(SubMatrix, SupportsAreSealedAndCheckedAtCreation) {
  auto c = registry(4);
  auto other = registry(4);
  auto twice = points(c, {0, 1, 0});
  auto good = points(c, {2, 3});
  auto elsewhere = points(other, {0});
  EXPECT_EQ(err(SubMatrix::create(twice, good, {"f"}, {"u"}, DofOrdering::NodesThenVars, Symmetry::none())),
            "SubMatrix: row_support lists NodeId(0) more than once; a block support must list each node once");
  EXPECT_EQ(err(SubMatrix::create(good, twice, {"f"}, {"u"}, DofOrdering::NodesThenVars, Symmetry::none())),
            "SubMatrix: col_support lists NodeId(0) more than once; a block support must list each node once");
  EXPECT_EQ(err(SubMatrix::create(good, elsewhere, {"f"}, {"u"}, DofOrdering::NodesThenVars, Symmetry::none())),
            "mismatched Coords");
  // Sealed even when refused.
  EXPECT_TRUE(twice.read()->sealed());
  EXPECT_TRUE(elsewhere.read()->sealed());

  Coo coo;
  coo.nrows = 3;
  coo.ncols = 4;
  auto s4 = points(c, {0, 1, 2, 3});
  EXPECT_EQ(err(SubMatrix::from_coo(s4, s4, {"f"}, {"u"}, DofOrdering::NodesThenVars, Symmetry::none(), coo)),
            "from_coo: COO is 3×4 but the support/vars imply 4×4");

  // A matrix refuses a block on another registry.
  Matrix m = matrix_of({block(good, good, {"f"}, {"u"})});
  Status st = m.add_sub(block(elsewhere, elsewhere, {"f"}, {"u"}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "mismatched Coords");
  EXPECT_EQ(m.size(), 1u);
}

TEST(MatrixDofs, ConjugateWalkPairsRowsAndColumns) {
  auto c = registry(10);
  auto s = points(c, {0, 1});
  auto mult = points(c, {5});
  // A Full block on (f, u), then a constraint pair C (multiplier rows) and
  // Cᵀ sharing base 4.
  auto k = block(s, s, {"f"}, {"u"}, Symmetry::full());
  auto cc = block(mult, s, {"g"}, {"u"}, Symmetry::half(4));
  auto ct = block(s, mult, {"f"}, {"lambda"}, Symmetry::half(5));
  Matrix m = matrix_of({k, cc, ct});
  EXPECT_TRUE(m.symmetric());
  auto [rows, cols] = ok(m.dof_orders(m.field_names()));
  // Variable table: f, u, g, lambda.
  EXPECT_EQ(rows, (std::vector<DofKey>{dof_key(0, 0), dof_key(1, 0), dof_key(5, 2)}));
  EXPECT_EQ(cols, (std::vector<DofKey>{dof_key(0, 1), dof_key(1, 1), dof_key(5, 3)}));

  // Without its partner the pair is unbalanced: orders are collected on
  // their own, and may differ in length.
  Matrix lone = matrix_of({k, cc});
  EXPECT_FALSE(lone.symmetric());
  auto [r2, c2] = ok(lone.dof_orders(lone.field_names()));
  EXPECT_EQ(r2.size(), 3u);
  EXPECT_EQ(c2.size(), 2u);

  // Identifiers 2, 3, 3, 2: first with second, third with first, fourth
  // with third; every pair is entered once.
  auto a = block(s, s, {"f"}, {"u"}, Symmetry::half(2));
  auto b = block(s, s, {"f"}, {"u"}, Symmetry::half(3));
  Matrix cyc = matrix_of({a, b, b, a});
  EXPECT_TRUE(cyc.symmetric());
  EXPECT_EQ(ok(cyc.dof_orders(cyc.field_names())).first.size(), 2u);
}

TEST(MatrixDofs, WalkRefusals) {
  auto c = registry(10);
  auto s2 = points(c, {0, 1});
  auto s3 = points(c, {0, 1, 2});
  {
    Matrix m = matrix_of({block(s3, s3, {"f", "g"}, {"u"}, Symmetry::full())});
    EXPECT_EQ(err(m.dof_orders(m.field_names())),
              "Matrix: a Full block faces 6 row DOF(s) with 3 column DOF(s); a block declaring symmetry must be "
              "square, and the two members of a pair must be each other's transpose");
  }
  {
    // Row (7, f_x) is paired with (7, u_x) first, then with (9, u_y).
    auto p7 = points(c, {7});
    auto p9 = points(c, {9});
    Matrix m = matrix_of({block(p7, p7, {"f_x"}, {"u_x"}, Symmetry::full()),
                          block(p7, p9, {"f_x"}, {"u_y"}, Symmetry::full())});
    EXPECT_EQ(err(m.dof_orders(m.field_names())),
              "Matrix: node 7 · f_x and node 9 · u_y are declared conjugate, but one of them is already paired with "
              "another DOF — two blocks disagree on what faces what");
  }
  {
    auto a = block(s2, s2, {"f"}, {"u"}, Symmetry::half(8));
    auto b = block(s3, s2, {"f"}, {"u"}, Symmetry::half(9));
    Matrix m = matrix_of({a, b});
    EXPECT_EQ(err(m.dof_orders(m.field_names())),
              "Matrix: a Half pair faces 3 row DOF(s) with 2 column DOF(s); a block declaring symmetry must be "
              "square, and the two members of a pair must be each other's transpose");
  }
}

TEST(MatrixDofs, NodePermutationReordersStably) {
  auto c = registry(3);
  ok(c.write()->set_permutation({2, 1, 0}));
  auto s = points(c, {0, 1, 2});
  Matrix m = matrix_of({block(s, s, {"f", "g"}, {"u", "v"}, Symmetry::full())});
  auto [rows, cols] = ok(m.dof_orders(m.field_names()));
  // Table f, g, u, v: node 2 first, then 1, then 0; variables in order.
  EXPECT_EQ(rows, (std::vector<DofKey>{dof_key(2, 0), dof_key(2, 1), dof_key(1, 0), dof_key(1, 1), dof_key(0, 0),
                                       dof_key(0, 1)}));
  EXPECT_EQ(cols[0], dof_key(2, 2));
  EXPECT_EQ(cols[5], dof_key(0, 3));
}

TEST(MatrixDofs, DenseAndHashedKeySetsAgree) {
  EXPECT_TRUE(dof::use_dense(99, 2, 100));
  EXPECT_FALSE(dof::use_dense(999999, 3, 600));
  // The same matrix numbered on compact and on scattered node ids gives
  // the same orders up to the node renaming.
  const std::size_t n = 200;
  auto small = registry(n);
  auto big = registry(n * 5000);
  std::vector<NodeId> ids_small, ids_big;
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < n; ++i) ids_small.push_back(NodeId(i));
  std::shuffle(ids_small.begin(), ids_small.end(), rng);
  for (NodeId i : ids_small) ids_big.push_back(i * 5000);
  Matrix ms = matrix_of({block(points(small, ids_small), points(small, ids_small), {"f"}, {"u"})});
  Matrix mb = matrix_of({block(points(big, ids_big), points(big, ids_big), {"f"}, {"u"})});
  auto os = ok(ms.dof_orders(ms.field_names()));
  auto ob = ok(mb.dof_orders(mb.field_names()));
  ASSERT_EQ(os.first.size(), ob.first.size());
  for (std::size_t i = 0; i < os.first.size(); ++i)
    EXPECT_EQ(dof_key(key_node(os.first[i]) * 5000, key_var(os.first[i])), ob.first[i]);
}

namespace {

// The assembled matrix as a map (row, col) -> value, for comparisons with
// a naive reference.
std::map<std::pair<std::size_t, std::size_t>, double> stored(const Matrix& m) {
  std::map<std::pair<std::size_t, std::size_t>, double> out;
  for (const auto& t : m.assembled->csr.triplets()) out[{t.row, t.col}] = t.value;
  return out;
}

}  // namespace

TEST(MatrixFinalize, MatchesNaiveSumsAndIsDeterministic) {
  // Two blocks with random entries (repeats included) over a large
  // support, one with factor -2: the stored matrix is the sum of every
  // entry times its block's factor, and two finalizations agree bit for bit.
  const std::size_t n = 3000;
  auto c = registry(n);
  std::vector<NodeId> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = NodeId(i);
  auto s = points(c, ids);
  auto a = block(s, s, {"f"}, {"u"});
  auto b = block(s, s, {"f"}, {"u"});
  std::mt19937 rng(3);
  std::uniform_int_distribution<NodeId> node(0, NodeId(n - 1));
  std::uniform_int_distribution<NodeId> near(0, 40);
  std::uniform_real_distribution<double> val(-1, 1);
  std::map<std::pair<std::size_t, std::size_t>, double> expect;
  for (auto* h : {&a, &b}) {
    auto g = h->write();
    for (int e = 0; e < 60000; ++e) {
      const NodeId r = node(rng), col = std::min<NodeId>(NodeId(n - 1), r + near(rng));
      ok(g->add_entry(r, "f", col, "u", val(rng)));
    }
  }
  b.write()->set_factor(-2.0);
  Matrix m = matrix_of({a, b});
  ok(m.finalize());
  // Reference in the order finalize sums: block order, then entry order.
  const auto rows = ok(m.row_dofs());
  std::map<NodeId, std::size_t> pos;
  for (std::size_t i = 0; i < rows.size(); ++i) pos[rows[i].first] = i;
  const auto cols = ok(m.col_dofs());
  std::map<NodeId, std::size_t> cpos;
  for (std::size_t i = 0; i < cols.size(); ++i) cpos[cols[i].first] = i;
  for (auto* h : {&a, &b})
    for (const auto& [rn, rf, cn, cf, v] : h->read()->iter_entries()) {
      auto [it, fresh] = expect.try_emplace({pos[rn], cpos[cn]}, v);
      if (!fresh) it->second += v;
    }
  EXPECT_EQ(stored(m), expect);
  // Columns strictly increase within each row.
  const auto& off = *m.assembled->csr.row_offsets;
  const auto& ci = *m.assembled->csr.col_indices;
  for (std::size_t r = 0; r + 1 < off.size(); ++r)
    for (std::size_t k = off[r] + 1; k < off[r + 1]; ++k) ASSERT_LT(ci[k - 1], ci[k]);

  Matrix again = matrix_of({a, b});
  ok(again.finalize());
  EXPECT_EQ(vec(again.assembled->csr.values), vec(m.assembled->csr.values));
  EXPECT_EQ(vec(*again.assembled->csr.col_indices), vec(*m.assembled->csr.col_indices));
}

TEST(MatrixFinalize, LongAndShortRowsSortAlike) {
  // Rows of 20 and 21 entries (insertion sort and stable sort) arriving in
  // reverse column order, one column repeated: sorted ascending with the
  // repeat summed in arrival order.
  auto c = registry(30);
  std::vector<NodeId> ids(30);
  for (NodeId i = 0; i < 30; ++i) ids[i] = i;
  auto s = points(c, ids);
  auto b = block(s, s, {"f"}, {"u"});
  for (NodeId row : {NodeId(0), NodeId(1)}) {
    const NodeId count = row == 0 ? 19 : 20;
    auto g = b.write();
    for (NodeId k = count; k-- > 0;) ok(g->add_entry(row, "f", k, "u", double(k)));
    ok(g->add_entry(row, "f", 3, "u", 0.5));
  }
  Matrix m = matrix_of({b});
  ok(m.finalize());
  const auto& a = *m.assembled;
  EXPECT_EQ((*a.csr.row_offsets)[1], 19u);
  EXPECT_EQ((*a.csr.row_offsets)[2], 39u);
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t k = (*a.csr.row_offsets)[r]; k < (*a.csr.row_offsets)[r + 1]; ++k) {
      const std::size_t col = (*a.csr.col_indices)[k];
      EXPECT_EQ(k - (*a.csr.row_offsets)[r], col);
      EXPECT_EQ(a.csr.values[k], col == 3 ? 3.5 : double(col));
    }
}

TEST(MatrixFinalize, CompressedColumnsAreTheTranspose) {
  auto c = registry(3);
  auto s = points(c, {0, 1, 2});
  auto b = block(s, s, {"f"}, {"u"});
  fill_dense(b, {1, 0, 2, 0, 3, 0, 4, 5, 6});
  Matrix m = matrix_of({b});
  EXPECT_EQ(err(m.to_csc()), "Matrix has not been finalized; call finalize() before solving or reading it");
  ok(m.finalize());
  Matrix::Csc csc = ok(m.to_csc());
  EXPECT_EQ(csc.col_offsets, (std::vector<std::size_t>{0, 2, 4, 6}));
  EXPECT_EQ(csc.row_indices, (std::vector<std::size_t>{0, 2, 1, 2, 0, 2}));
  EXPECT_EQ(csc.values, (std::vector<double>{1, 4, 3, 5, 2, 6}));
}

TEST(MatrixFinalize, EmptyMatrixAndExplicitZeros) {
  Matrix empty;
  ok(empty.finalize());
  EXPECT_EQ(vec(*empty.assembled->csr.row_offsets), (std::vector<std::size_t>{0}));
  EXPECT_EQ(empty.assembled->csr.ncols, 0u);

  auto c = registry(2);
  auto s = points(c, {0, 1});
  auto b = block(s, s, {"f"}, {"u"});
  ok(b.write()->add_entry(0, "f", 1, "u", 0.0));
  Matrix m = matrix_of({b});
  ok(m.finalize());
  EXPECT_EQ(m.assembled->csr.nnz(), 1u);
}

// An entry added to a member block after finalize() used to stay out of
// the stored matrix for good: finalize() now rebuilds it and drops the
// solver cache.
TEST(MatrixFinalize, RebuildsAfterABlockChanged) {
  auto c = registry(2);
  auto s = points(c, {0, 1});
  auto b = block(s, s, {"f"}, {"u"}, Symmetry::full());
  fill_dense(b, {2, 1, 1, 2});
  Matrix m = matrix_of({b});
  ok(m.finalize());
  const std::uint64_t stamp = m.assembled->stamp;
  struct Dummy : CachedSolverState {};
  auto st = std::make_shared<Dummy>();
  st->storage_stamp = stamp;
  m.store_factorization(st);
  ASSERT_NE(m.cached_factorization<Dummy>(), nullptr);

  ok(m.finalize());  // nothing changed: kept as it is
  EXPECT_EQ(m.assembled->stamp, stamp);
  EXPECT_NE(m.cached_factorization<Dummy>(), nullptr);

  ok(b.write()->add_entry(0, "f", 0, "u", 1.0));
  // The storage no longer holds the blocks' values: it is never read
  // again (entries come from the blocks, the stored arrays and the cached
  // solver state are refused) until it is rebuilt.
  EXPECT_EQ(m.get(0, "f", 0, "u"), 3.0);
  EXPECT_EQ(m.cached_factorization<Dummy>(), nullptr);
  EXPECT_EQ(err(m.dense()).rfind("Matrix: its blocks changed since its storage was built", 0), 0u);
  EXPECT_FALSE(m.csr_arrays().ok());
  ok(m.finalize());
  EXPECT_EQ(m.get(0, "f", 0, "u"), 3.0);
  EXPECT_NE(m.assembled->stamp, stamp);
  EXPECT_TRUE(m.cache.empty());
}

TEST(MatrixAlgebra, ScalingCarriesStorageAndCopiesBlocks) {
  auto c = registry(2);
  auto s = points(c, {0, 1});
  auto b = block(s, s, {"f"}, {"u"});
  fill_dense(b, {1, 2, 0, 4});
  Matrix m = matrix_of({b});
  ok(m.finalize());
  Matrix twice = mul(m, 2.0);
  EXPECT_EQ(ok(twice.dense()), (std::vector<double>{2, 4, 0, 8}));
  EXPECT_EQ(twice.subs[0].read()->factor(), 2.0);
  EXPECT_FALSE(same(twice.subs[0], b));
  EXPECT_EQ(twice.assembled->csr.row_offsets, m.assembled->csr.row_offsets);  // shared structure
  EXPECT_EQ(ok(neg(m).dense()), (std::vector<double>{-1, -2, -0.0, -4}));
  EXPECT_EQ(ok(ok(div(m, 4.0)).dense()), (std::vector<double>{0.25, 0.5, 0, 1}));
  EXPECT_EQ(err(div(m, 0.0)), "matrix division by 0: every value of the result would be non-finite");

  // m - m lists m's block and a negated copy: zero once finalized.
  Matrix diff = ok(sub(m, m));
  EXPECT_EQ(diff.size(), 2u);
  EXPECT_TRUE(same(diff.subs[0], b));
  ok(diff.finalize());
  for (double v : ok(diff.dense())) EXPECT_EQ(v, 0.0);

  // m + m shares the handle twice; m | m lists it once.
  Matrix doubled = ok(Matrix::concat(m.subs, m.subs));
  ok(doubled.finalize());
  EXPECT_EQ(ok(doubled.dense()), (std::vector<double>{2, 4, 0, 8}));
  EXPECT_EQ(ok(Matrix::merge(doubled, doubled)).size(), 1u);

  // union_subs of one handle twice: one block, finalized at once.
  Matrix u = ok(union_subs(b, b));
  EXPECT_EQ(u.size(), 1u);
  EXPECT_TRUE(u.assembled.has_value());

  EXPECT_EQ(err(m.subset(std::vector<std::size_t>{3})), "index 3 out of bounds (len=1)");
}

TEST(MatrixAlgebra, FilterAndPhysics) {
  auto c = registry(2);
  auto s = points(c, {0, 1});
  auto a = block(s, s, {"f"}, {"u"});
  auto t = block(s, s, {"q"}, {"T"});
  a.write()->set_physics({Physics::Mechanical});
  t.write()->set_physics({Physics::Thermal, Physics::Radiation});
  Matrix m = matrix_of({a, t, block(s, s, {"x"}, {"y"})});
  EXPECT_EQ(m.physics(), (std::vector<Physics>{Physics::Mechanical, Physics::Thermal, Physics::Radiation}));
  Matrix r = m.filter(Physics::Radiation);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(same(r.subs[0], t));
  EXPECT_EQ(m.filter(Physics::Other).size(), 0u);
}

TEST(MatrixProducts, MulDenseLumpAndFields) {
  auto c = registry(6);
  auto s = points(c, {0, 1, 2});
  auto mult = points(c, {5});
  auto k = block(s, s, {"f"}, {"u"}, Symmetry::full());
  fill_dense(k, {2, 1, 0, 1, 2, 1, 0, 1, 2});
  auto cc = block(mult, s, {"g"}, {"u"}, Symmetry::half(6));
  auto ct = block(s, mult, {"f"}, {"lambda"}, Symmetry::half(7));
  fill_dense(cc, {1, 0, 0});
  fill_dense(ct, {1, 0, 0});
  Matrix m = matrix_of({k, cc, ct});
  EXPECT_EQ(err(mul_dense(m, std::vector<double>{1, 2, 3, 4})),
            "Matrix has not been finalized; call finalize() before solving or reading it");
  ok(m.finalize());
  EXPECT_EQ(ok(mul_dense(m, std::vector<double>{1, 2, 3, 4})), (std::vector<double>{8, 8, 8, 1}));
  EXPECT_EQ(err(mul_dense(m, std::vector<double>{1, 2, 3})), "mul_dense: x has length 3 but matrix has 4 columns");

  // Columns: one zone on s (u) and one on the multiplier mesh (lambda).
  NodeField x = ok(field_from_flat_values(m, std::vector<double>{1, 2, 3, 4}, DofSide::Cols));
  ASSERT_EQ(x.size(), 2u);
  EXPECT_TRUE(same(x.subs[0].read()->support(), s));
  EXPECT_EQ(x.subs[0].read()->components(), (ComponentNames{"u"}));
  EXPECT_EQ(x.subs[1].read()->components(), (ComponentNames{"lambda"}));
  EXPECT_EQ(ok(x.value(5, "lambda")), 4.0);
  EXPECT_EQ(err(field_from_flat_values(m, std::vector<double>{1}, DofSide::Rows)),
            "field_from_row_values: 1 value(s) for 4 DOF(s)");

  // K·u with a field that lacks lambda: read as 0.
  NodeField u = field_on(points(c, {0, 1, 2}), {"u"}, [](std::size_t r, std::size_t) { return double(r + 1); });
  NodeField y = ok(mul_field(m, u));
  EXPECT_EQ(ok(y.value(1, "f")), 8.0);
  EXPECT_EQ(ok(y.value(5, "g")), 1.0);

  // A row without stored entries gives -0.0.
  auto e = block(s, s, {"f"}, {"u"});
  ok(e.write()->add_entry(0, "f", 0, "u", 1.0));
  Matrix sparse = matrix_of({e});
  ok(sparse.finalize());
  EXPECT_EQ(sparse.assembled->row_keys->size(), 3u);
  auto yy = ok(mul_dense(sparse, std::vector<double>{1, 1, 1}));
  EXPECT_TRUE(std::signbit(yy[1]));
  EXPECT_TRUE(std::signbit(ok(ok(lump(sparse)).dense())[4]));  // lumped empty row

  Matrix l = ok(lump(m));
  EXPECT_EQ(l.size(), 2u);  // the diagonal as literal blocks, one per pair of variables
  EXPECT_EQ(ok(l.dense()), (std::vector<double>{4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}));
  EXPECT_EQ(l.assembled->row_keys, m.assembled->row_keys);
  Matrix rect = matrix_of({block(s, mult, {"f"}, {"u"})});
  ok(rect.finalize());
  EXPECT_EQ(err(lump(rect)), "lump: matrix must be square, got 3×1");
}

TEST(MatrixText, DisplaysAndSizes) {
  EXPECT_EQ(memory_text(1008), "1008 B");
  EXPECT_EQ(memory_text(1032), "1.0 kB");
  EXPECT_EQ(memory_text(1024 * 1024), "1.0 MB");
  EXPECT_EQ(memory_text(1024), "1.0 kB");

  auto c = registry(3);
  auto s = points(c, {0, 1, 2});
  auto b = block(s, s, {"f"}, {"u"}, Symmetry::full());
  fill_dense(b, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  b.write()->set_physics({Physics::Mechanical});
  EXPECT_EQ(b.read()->display(), "SubMatrix: 3 row(s) × 3 col(s), 9 entries, symmetric, mechanical");
  EXPECT_EQ(b.read()->debug(false),
            "SubMatrix { n_rows: 3, n_cols: 3, entries: 9, memory: 216 B, symmetry: Full, dual_vars: [\"f\"], "
            "primal_vars: [\"u\"], ordering: NodesThenVars, factor: 1.0 }");
  auto neg = negated_block(b);
  EXPECT_EQ(neg.read()->display(), "SubMatrix: 3 row(s) × 3 col(s), 9 entries, symmetric, mechanical, ×-1");
  auto half = block(s, s, {"f"}, {"u"}, Symmetry::half(3));
  EXPECT_EQ(half.read()->display(), "SubMatrix: 3 row(s) × 3 col(s), 0 entries");

  Matrix empty;
  EXPECT_EQ(empty.display(), "Matrix: 0 sub-matrix(es), 0 row(s) × 0 col(s), symmetric, ~0 B");
  Matrix five = matrix_of({b, b, b, b, b});
  const std::string text = five.display();
  EXPECT_NE(text.find(", … +2], 3 row(s) × 3 col(s), symmetric, ~1.1 kB"), std::string::npos) << text;

  // The dump of a matrix that cannot be numbered shows the error inline.
  Matrix lone = matrix_of({block(s, points(c, {0, 1}), {"f"}, {"u"}, Symmetry::full())});
  EXPECT_EQ(lone.dump(DumpOptions{}),
            lone.display() +
                "\n<Matrix: a Full block faces 3 row DOF(s) with 2 column DOF(s); a block declaring symmetry must be "
                "square, and the two members of a pair must be each other's transpose>");
  // Two entries at one position show their sum.
  auto d = block(s, s, {"f"}, {"u"});
  ok(d.write()->add_entry(0, "f", 0, "u", 1.25));
  ok(d.write()->add_entry(0, "f", 0, "u", 1.0));
  const std::string dump = d.read()->dump(DumpOptions{2, 20, 12});
  EXPECT_NE(dump.find("2.25"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("1.25"), std::string::npos) << dump;
}

}  // namespace ROR_UNITY_ID
}  // namespace
