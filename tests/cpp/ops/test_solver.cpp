// The direct solver on hand-built systems: answers against a dense
// reference for both methods, every refusal with its exact text, the
// transposed hand-over of a matrix that declares a symmetry its values do
// not have, multipliers in the solution, the cache and its invalidation,
// the verbosity lines and the cancellation polls.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <thread>

#include "../containers/test_matrix_fixtures.hpp"
#include "ops/matrix/lump.hpp"
#include "core/parallel.hpp"
#include "ops/solver/direct.hpp"
#include "ops/solver/solver_threads.hpp"
#include "ops/solver/supernodal.hpp"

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

// Dense Gaussian elimination with partial pivoting: the reference answer.
std::vector<double> dense_solve(std::vector<double> a, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::abs(a[i * n + k]) > std::abs(a[p * n + k])) p = i;
    for (std::size_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
    std::swap(b[k], b[p]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = a[i * n + k] / a[k * n + k];
      for (std::size_t j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (std::size_t i = n; i-- > 0;) {
    double s = b[i];
    for (std::size_t j = i + 1; j < n; ++j) s -= a[i * n + j] * x[j];
    x[i] = s / a[i * n + i];
  }
  return x;
}

// One square block on nodes 0..n-1 (rows "q", columns "T").
struct System {
  CoordsHandle coords;
  SubMeshHandle support;
  SubMatrixHandle blk;
  Matrix m;
};

System system_of(const std::vector<double>& a, Symmetry sym) {
  const std::size_t n = static_cast<std::size_t>(std::llround(std::sqrt(double(a.size()))));
  CoordsHandle c = registry(n);
  std::vector<NodeId> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = NodeId(i);
  SubMeshHandle support = points(c, ids);
  SubMatrixHandle b = block(support, support, {"q"}, {"T"}, sym);
  fill_dense(b, a);
  return System{c, support, b, matrix_of({b})};
}

NodeField load(const System& s, const std::vector<double>& b) {
  return field_on(s.support, {"q"}, [&](std::size_t r, std::size_t) { return b[r]; });
}

std::vector<double> values(const NodeField& x, std::size_t n, const char* comp = "T") {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(ok(x.value(NodeId(i), comp)));
  return out;
}

SolveOptions opts(SolveMethod m, bool cache = true, Verbosity v = Verbosity::Silent) { return {m, cache, v}; }

// A probe that reports an interruption at its k-th poll (1-based).
class CancelAt final : public Cancel {
 public:
  explicit CancelAt(int k) : k_(k) {}
  Status check() const override { return ++n_ == k_ ? Status(Error::interrupted()) : Status(); }

 private:
  int k_;
  mutable int n_ = 0;
};

}  // namespace

TEST(DirectSolver, HandBuiltSystems) {
  const std::string need_symmetric =
      "solve: Cholesky needs a symmetric matrix, and this one does not declare itself symmetric. A Cholesky reads "
      "only one triangle, so it would not fail on the other half — it would quietly use the wrong one. Solve with "
      "the LU, or fix the model's symmetry declaration.";
  struct Case {
    const char* name;
    std::vector<double> a;
    Symmetry sym;
    SolveMethod method;
    const char* error;  // nullptr: solved, checked against the reference
  };
  const std::vector<double> spd = {4, 1, 0, 1, 3, 1, 0, 1, 2};
  const std::vector<double> general = {2, 1, 0, 0, 3, 1, 1, 0, 4};
  const std::vector<double> singular = {1, 2, 2, 4};
  // An exactly singular matrix: the LU meets a zero pivot, whose unknown
  // the message names after this.
  const std::string singular_error = "solve: LU failed (matrix is singular — its factorisation met a zero pivot at ";
  const Case cases[] = {
      {"spd lu", spd, Symmetry::full(), SolveMethod::Lu, nullptr},
      {"spd cholesky", spd, Symmetry::full(), SolveMethod::Cholesky, nullptr},
      {"spd undeclared lu", spd, Symmetry::none(), SolveMethod::Lu, nullptr},
      {"general lu", general, Symmetry::none(), SolveMethod::Lu, nullptr},
      {"general cholesky", general, Symmetry::none(), SolveMethod::Cholesky, need_symmetric.c_str()},
      {"singular lu", singular, Symmetry::none(), SolveMethod::Lu, singular_error.c_str()},
      {"singular declared lu", singular, Symmetry::full(), SolveMethod::Lu, singular_error.c_str()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    System s = system_of(k.a, k.sym);
    ok(s.m.finalize());
    const std::size_t n = s.m.assembled->row_keys->size();
    std::vector<double> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = double(i) + 1.0;
    auto x = solve_cancellable_with_options(s.m, load(s, b), opts(k.method), kNoCancel);
    if (k.error) {
      const std::string e = err(x);
      if (k.error == singular_error.c_str()) EXPECT_EQ(e.rfind(singular_error, 0), 0u) << e;
      else EXPECT_EQ(e, k.error);
      continue;
    }
    const std::vector<double> got = values(ok(std::move(x)), n);
    const std::vector<double> want = dense_solve(k.a, b);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], 1e-12);
  }
}

TEST(DirectSolver, ShapeRefusals) {
  auto c = registry(4);
  auto s3 = points(c, {0, 1, 2});
  auto s2 = points(c, {0, 1});
  NodeField rhs = field_on(s3, {"q"}, [](std::size_t, std::size_t) { return 1.0; });
  Matrix rect = matrix_of({block(s3, s2, {"q"}, {"T"})});
  EXPECT_EQ(err(solve_cancellable_with_options(rect, rhs, {}, kNoCancel)), "solve: matrix must be square; got 3×2");
  Matrix square = matrix_of({block(s3, s3, {"q"}, {"T"})});
  EXPECT_EQ(err(solve_cancellable_with_options(square, rhs, {}, kNoCancel)),
            "Matrix has not been finalized; call finalize() before solving or reading it");
  Matrix empty;
  ok(empty.finalize());
  EXPECT_EQ(err(solve_cancellable_with_options(empty, rhs, {}, kNoCancel)), "solve: matrix is empty");
  EXPECT_EQ(err(factorize_csr(2, std::vector<std::size_t>{0, 1}, std::vector<std::size_t>{0},
                              std::vector<double>{1.0}, false, {})),
            "solve: matrix must be square; got 2 row offset(s) for 2 column(s)");
  // Not positive definite: the pivot comes from the factor. On a positive
  // diagonal the matrix is singular (or nearly so) or indefinite; with a
  // zero on the diagonal it may be a saddle point.
  System s = system_of({1, 2, 2, 4}, Symmetry::full());
  ok(s.m.finalize());
  const std::string e = err(solve_cancellable_with_options(s.m, load(s, {1, 1}), opts(SolveMethod::Cholesky), kNoCancel));
  EXPECT_TRUE(std::regex_search(e, std::regex("^solve: Cholesky refused this matrix at \\(node [0-9]+, '\\w+'\\) — its pivot there is not positive, so the "
                                              "matrix is not positive definite although its diagonal is: it is singular")))
      << e;
  System z = system_of({0, 1, 1, 0}, Symmetry::full());
  ok(z.m.finalize());
  const std::string saddle = err(solve_cancellable_with_options(z.m, load(z, {1, 1}), opts(SolveMethod::Cholesky), kNoCancel));
  EXPECT_TRUE(std::regex_match(saddle, std::regex("solve: Cholesky refused this matrix at \\(node [0-9]+, '\\w+'\\) — its pivot there is not positive, so the "
                                             "matrix is not positive definite\\. A Lagrange saddle-point never is; solve it with the LU, or "
                                             "eliminate the constraints first\\.")))
      << saddle;
}

// A matrix that declared itself symmetric was handed to the LU row-major
// (as its transpose) and its transpose was solved: the solve now solves
// the system given. A Cholesky, which reads one triangle, refuses it,
// naming the unsymmetric pair.
TEST(DirectSolver, DeclaredSymmetricButNotIsSolvedAsGiven) {
  const std::vector<double> a = {2, 1, 0, 3};
  System s = system_of(a, Symmetry::full());
  ok(s.m.finalize());
  const std::vector<double> b = {1, 2};
  auto lu = values(ok(solve_cancellable_with_options(s.m, load(s, b), opts(SolveMethod::Lu, false), kNoCancel)), 2);
  const auto want = dense_solve(a, b);
  EXPECT_NEAR(lu[0], want[0], 1e-15);
  EXPECT_NEAR(lu[1], want[1], 1e-15);
  const std::string e = err(solve_cancellable_with_options(s.m, load(s, b), opts(SolveMethod::Cholesky, false), kNoCancel));
  EXPECT_EQ(e.rfind("solve: Cholesky needs symmetric values, and this matrix's are not: the entry at row ", 0), 0u) << e;
  EXPECT_NE(e.find(" is 1 while the one at row "), std::string::npos) << e;
  EXPECT_NE(e.find(" is 0. A Cholesky reads only one triangle"), std::string::npos) << e;
}

TEST(DirectSolver, SaddlePointWithMultipliers) {
  // K u + Cᵀ λ = f, C u = g: u0 imposed to 1 on K = 2 I.
  auto c = registry(6);
  auto s = points(c, {0, 1});
  auto mult = points(c, {5});
  auto k = block(s, s, {"f"}, {"u"}, Symmetry::full());
  fill_dense(k, {2, 0, 0, 2});
  auto cc = block(mult, s, {"imposed_u"}, {"u"}, Symmetry::half(10));
  fill_dense(cc, {1, 0});
  auto ct = block(s, mult, {"f"}, {"lambda_u"}, Symmetry::half(11));
  fill_dense(ct, {1, 0});
  Matrix m = matrix_of({k, cc, ct});
  ok(m.finalize());
  NodeField rhs = field_on(s, {"f"}, [](std::size_t r, std::size_t) { return r == 1 ? 2.0 : 0.0; });
  ok(rhs.add_sub(SubNodeFieldHandle::adopt(ok(SubNodeField::from_poi1(mult, {"imposed_u"})))));
  ok(rhs.subs[1].write()->set_value(5, "imposed_u", 1.0));
  NodeField x = ok(solve_cancellable_with_options(m, rhs, opts(SolveMethod::Lu, false), kNoCancel));
  ASSERT_EQ(x.size(), 2u);
  EXPECT_TRUE(same(x.subs[0].read()->support(), s));
  EXPECT_TRUE(same(x.subs[1].read()->support(), mult));
  EXPECT_NEAR(ok(x.value(0, "u")), 1.0, 1e-15);
  EXPECT_NEAR(ok(x.value(1, "u")), 1.0, 1e-15);
  EXPECT_NEAR(ok(x.value(5, "lambda_u")), -2.0, 1e-15);
  const std::string e = err(solve_cancellable_with_options(m, rhs, opts(SolveMethod::Cholesky, false), kNoCancel));
  EXPECT_EQ(e.rfind("solve: Cholesky refused this matrix at ", 0), 0u) << e;

  // A load that defines nothing at the multiplier row reads 0 there.
  NodeField partial = field_on(s, {"f"}, [](std::size_t r, std::size_t) { return r == 1 ? 2.0 : 0.0; });
  NodeField y = ok(solve_cancellable_with_options(m, partial, opts(SolveMethod::Lu, false), kNoCancel));
  EXPECT_NEAR(ok(y.value(0, "u")), 0.0, 1e-15);
}

TEST(DirectSolver, CacheVerbosityAndInvalidation) {
  System s = system_of({2, 1, 1, 2}, Symmetry::full());
  ok(s.m.finalize());
  NodeField rhs = load(s, {3, 3});

  ::testing::internal::CaptureStdout();
  auto x1 = solve_cancellable_with_options(s.m, rhs, opts(SolveMethod::Lu, true, Verbosity::Brief), kNoCancel);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "solve: 2 DOF, 4 nnz, lu\n");
  EXPECT_EQ(values(ok(std::move(x1)), 2), (std::vector<double>{1, 1}));
  ASSERT_NE(s.m.cached_factorization<Factorization>(), nullptr);

  // Cached: nothing printed for the same method; another method
  // factorises anew and replaces the cached factors.
  ::testing::internal::CaptureStdout();
  ok(solve_cancellable_with_options(s.m, rhs, opts(SolveMethod::Lu, true, Verbosity::Detailed), kNoCancel));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ::testing::internal::CaptureStdout();
  ok(solve_cancellable_with_options(s.m, rhs, opts(SolveMethod::Cholesky, true, Verbosity::Brief), kNoCancel));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "solve: 2 DOF, 4 nnz, cholesky\n");
  EXPECT_EQ(s.m.cached_factorization<Factorization>()->factors.method(), SolveMethod::Cholesky);
  ::testing::internal::CaptureStdout();
  ok(solve_cancellable_with_options(s.m, rhs, opts(SolveMethod::Lu, true, Verbosity::Brief), kNoCancel));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "solve: 2 DOF, 4 nnz, lu\n");

  ::testing::internal::CaptureStdout();
  ok(solve_cancellable_with_options(s.m, rhs, opts(SolveMethod::Cholesky, false, Verbosity::Detailed), kNoCancel));
  const std::string line = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(line, std::regex("solve: 2 DOF, 4 nnz, cholesky — factorized in [0-9]+\\.[0-9]{2}"
                                                "(s|ms|µs|ns) by the supernodal Cholesky\n")))
      << line;
  EXPECT_EQ(s.m.cached_factorization<Factorization>()->factors.method(), SolveMethod::Lu);

  // The values change and the matrix is finalized again: the next solve
  // factorises the new values instead of reusing the old factors.
  ok(s.blk.write()->add_entry(0, "q", 0, "T", 2.0));  // A = [[4, 1], [1, 2]]
  ok(s.m.finalize());
  EXPECT_EQ(s.m.cached_factorization<Factorization>(), nullptr);
  auto x2 = values(ok(solve_cancellable_with_options(s.m, load(s, {5, 3}), opts(SolveMethod::Lu), kNoCancel)), 2);
  EXPECT_NEAR(x2[0], 1.0, 1e-15);
  EXPECT_NEAR(x2[1], 1.0, 1e-15);

  // Appending a block drops storage and cache.
  ok(s.m.add_sub(s.blk));
  EXPECT_TRUE(s.m.cache.empty());
  EXPECT_EQ(err(solve_cancellable_with_options(s.m, rhs, {}, kNoCancel)),
            "Matrix has not been finalized; call finalize() before solving or reading it");

  // A cached LU of a matrix without symmetry never serves a Cholesky
  // request: it is refused, with the cache or without.
  System g = system_of({2, 1, 0, 3}, Symmetry::none());
  ok(g.m.finalize());
  ok(solve_cancellable_with_options(g.m, load(g, {1, 1}), opts(SolveMethod::Lu), kNoCancel));
  EXPECT_FALSE(solve_cancellable_with_options(g.m, load(g, {1, 1}), opts(SolveMethod::Cholesky), kNoCancel).ok());
  EXPECT_FALSE(
      solve_cancellable_with_options(g.m, load(g, {1, 1}), opts(SolveMethod::Cholesky, false), kNoCancel).ok());
}

TEST(DirectSolver, CancellationAtEachPoll) {
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    System s = system_of({2, 0, 0, 2}, Symmetry::full());
    ok(s.m.finalize());
    CancelAt probe(k);
    auto r = solve_cancellable_with_options(s.m, load(s, {1, 1}), opts(SolveMethod::Lu), probe);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Interrupted);
    // Cancelled before the factorisation: nothing stored; after it: kept.
    EXPECT_EQ(s.m.cached_factorization<Factorization>() != nullptr, k > 1);
  }
}

// A lumped matrix keeps only its storage (no blocks), and its solution came
// back as a field without zones: it is now laid out on the keys' nodes.
TEST(DirectSolver, LumpedMatrixSolutionKeepsItsValues) {
  System s = system_of({2, 1, 1, 2}, Symmetry::full());
  ok(s.m.finalize());
  Matrix l = ok(lump(s.m));
  NodeField x = ok(solve_cancellable_with_options(l, load(s, {3, 6}), opts(SolveMethod::Cholesky), kNoCancel));
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(x.subs[0].read()->components(), (ComponentNames{"T"}));
  const auto v = values(x, 2);
  EXPECT_NEAR(v[0], 1.0, 1e-15);
  EXPECT_NEAR(v[1], 2.0, 1e-15);
}

// The solver runs its libraries on the calling thread alone and leaves that
// thread's OpenMP settings (thread count, active levels) as it found them,
// on the main thread and on any other; answers are the same on each.
// The OpenMP settings of the calling thread, read and set through the
// runtime the solver libraries loaded.
struct OmpSettings {
  void* lib = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
  int (*get_threads)() = fn<int (*)()>("omp_get_max_threads");
  void (*set_threads)(int) = fn<void (*)(int)>("omp_set_num_threads");
  int (*get_levels)() = fn<int (*)()>("omp_get_max_active_levels");
  void (*set_levels)(int) = fn<void (*)(int)>("omp_set_max_active_levels");
  int (*get_dynamic)() = fn<int (*)()>("omp_get_dynamic");
  void (*set_dynamic)(int) = fn<void (*)(int)>("omp_set_dynamic");

  template <class F>
  F fn(const char* name) const {
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  }
  bool ok() const { return get_threads && set_threads && get_levels && set_levels && get_dynamic && set_dynamic; }
  ~OmpSettings() {
    if (lib) dlclose(lib);
  }
};

TEST(DirectSolver, ThreadSettingsOfTheCallerAreRestored) {
  const OmpSettings omp;
  ASSERT_TRUE(omp.ok()) << "the solver libraries load OpenMP";
  const auto& [lib, get_threads, set_threads, get_levels, set_levels, get_dynamic, set_dynamic] = omp;
  // SPD tridiagonal system, symmetric declaration: both methods apply.
  const std::size_t n = 300;
  std::vector<double> a(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    a[i * n + i] = 4.0;
    if (i + 1 < n) a[i * n + i + 1] = a[(i + 1) * n + i] = -1.0;
  }
  const auto expected = dense_solve(a, std::vector<double>(n, 1.0));
  auto run = [&](int threads, int levels) {
    set_threads(threads);
    set_levels(levels);
    System s = system_of(a, Symmetry::full());
    ok(s.m.finalize());
    const NodeField rhs = load(s, std::vector<double>(n, 1.0));
    for (SolveMethod method : {SolveMethod::Lu, SolveMethod::Cholesky}) {
      const auto got = values(ok(solve_cancellable_with_options(s.m, rhs, opts(method, false), kNoCancel)), n);
      for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << i;
    }
    EXPECT_EQ(get_threads(), threads);
    EXPECT_EQ(get_levels(), levels);
  };
  run(3, 2);
  std::thread other([&] { run(5, 1); });
  other.join();
}

// A threaded scope sets the calling thread's OpenMP thread count and one
// active level for the libraries, may change them inside, and puts the
// caller's own settings (dynamic adjustment included) back at its end.
TEST(DirectSolver, ThreadedScopeRestoresTheCallersSettings) {
  const OmpSettings omp;
  ASSERT_TRUE(omp.ok()) << "the solver libraries load OpenMP";
  const auto& [lib, get_threads, set_threads, get_levels, set_levels, get_dynamic, set_dynamic] = omp;
  set_threads(7);
  set_levels(3);
  set_dynamic(1);
  {
    SolverThreads scope(1);
    EXPECT_EQ(get_threads(), 1);
    EXPECT_EQ(get_levels(), 0);
    EXPECT_EQ(get_dynamic(), 0);
    scope.set(4);
    EXPECT_EQ(scope.threads(), 4);
    EXPECT_EQ(get_threads(), 4);
    EXPECT_EQ(get_levels(), 1);
  }
  EXPECT_EQ(get_threads(), 7);
  EXPECT_EQ(get_levels(), 3);
  EXPECT_EQ(get_dynamic(), 1);
  set_dynamic(0);
}

// Small factorisations and thin ones (few operations per entry of the
// factors, as of a 2-D mesh) stay on one thread; a large thick one gets at
// most the pool.
TEST(DirectSolver, FactorizationThreadsFollowTheWork) {
  EXPECT_EQ(factorization_threads(1e6, 1e4), 1);
  EXPECT_EQ(factorization_threads(1e10, 1e9), 1);
  EXPECT_EQ(factorization_threads(std::nan(""), 1e6), 1);
  // One thread per 1e11 operations up to the pool, whatever the load: the
  // same answer every time.
  const int pool = static_cast<int>(par::concurrency());
  EXPECT_EQ(factorization_threads(1.5e12, 3.8e8), pool > 1 ? std::min(pool, 15) : 1);
  EXPECT_EQ(factorization_threads(4.5e11, 1e8), pool > 1 ? std::min(pool, 4) : 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(factorization_threads(1.5e12, 3.8e8), factorization_threads(1.5e12, 3.8e8));
  // Thin dense work stays on one thread.
  EXPECT_EQ(factorization_threads(1.5e12, 1e10), 1);
}

// The numeric Cholesky takes one thread per 2e9 estimated operations, at
// least two such shares before it takes a second, up to the pool (the
// current arena), whatever the load.
TEST(DirectSolver, CholeskyThreadsFollowTheWork) {
  EXPECT_EQ(cholesky_threads(1e6), 1);
  EXPECT_EQ(cholesky_threads(3.9e9), 1);
  EXPECT_EQ(cholesky_threads(std::nan("")), 1);
  for (int pool : {1, 3, 8}) {
    tbb::task_arena arena(pool);
    arena.execute([&] {
      EXPECT_EQ(cholesky_threads(4e9), std::min(pool, 2));
      EXPECT_EQ(cholesky_threads(1.1e10), std::min(pool, 5));
      EXPECT_EQ(cholesky_threads(1.5e12), pool);
    });
  }
}

namespace {

// The 7-point Laplacian of an m×m×m grid plus `shift` on the diagonal, in
// compressed rows (both triangles), with unknown `negative` (if any) given
// the diagonal -1: not positive definite there.
struct Csr {
  std::size_t n = 0;
  std::vector<std::size_t> offsets{0}, cols;
  std::vector<double> values;
};

Csr laplacian_3d(std::size_t m, double shift, std::size_t negative = SIZE_MAX) {
  Csr a;
  a.n = m * m * m;
  auto id = [&](std::size_t i, std::size_t j, std::size_t k) { return (k * m + j) * m + i; };
  for (std::size_t k = 0; k < m; ++k)
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t i = 0; i < m; ++i) {
        const std::size_t r = id(i, j, k);
        auto add = [&](std::size_t c, double v) {
          a.cols.push_back(c);
          a.values.push_back(v);
        };
        if (k > 0) add(id(i, j, k - 1), -1.0);
        if (j > 0) add(id(i, j - 1, k), -1.0);
        if (i > 0) add(id(i - 1, j, k), -1.0);
        add(r, r == negative ? -1.0 : 6.0 + shift);
        if (i + 1 < m) add(id(i + 1, j, k), -1.0);
        if (j + 1 < m) add(id(i, j + 1, k), -1.0);
        if (k + 1 < m) add(id(i, j, k + 1), -1.0);
        a.offsets.push_back(a.cols.size());
      }
  return a;
}

Result<Factored> cholesky_in_arena(const Csr& a, int threads) {
  tbb::task_arena arena(threads);
  Result<Factored> out = Error::message("not run");
  arena.execute([&] { out = factorize_csr(a.n, a.offsets, a.cols, a.values, true, opts(SolveMethod::Cholesky)); });
  return out;
}

}  // namespace

// A factorisation large enough to take several threads (1.6e10
// operations, supernodes of over 1000 columns, hence blocks shared among
// the threads) gives the same factor to the last bit on 1, 2 and 5
// threads, and that factor solves the system: the substitution alone,
// without refinement, leaves a residual at round-off.
TEST(DirectSolver, CholeskyIsTheSameOnEveryThreadCount) {
  const Csr a = laplacian_3d(40, 0.01);
  std::vector<double> b(a.n);
  for (std::size_t i = 0; i < a.n; ++i) b[i] = std::sin(0.37 * static_cast<double>(i)) + 0.5;
  std::vector<double> first;
  for (int threads : {1, 2, 5}) {
    const Factored f = ok(cholesky_in_arena(a, threads));
    const std::vector<double> x = f.solve_vec(b);
    // Normwise backward error ‖b − A·x‖∞ / (‖A‖∞·‖x‖∞ + ‖b‖∞).
    double r = 0.0, bn = 0.0, xn = 0.0, an = 0.0;
    for (std::size_t i = 0; i < a.n; ++i) {
      double ax = 0.0, row = 0.0;
      for (std::size_t q = a.offsets[i]; q < a.offsets[i + 1]; ++q) {
        ax += a.values[q] * x[a.cols[q]];
        row += std::abs(a.values[q]);
      }
      r = std::max(r, std::abs(ax - b[i]));
      bn = std::max(bn, std::abs(b[i]));
      xn = std::max(xn, std::abs(x[i]));
      an = std::max(an, row);
    }
    EXPECT_LT(r / (an * xn + bn), 1e-15) << threads << " thread(s)";
    if (first.empty()) {
      first = x;
    } else {
      EXPECT_EQ(0, std::memcmp(first.data(), x.data(), sizeof(double) * a.n)) << threads << " thread(s)";
    }
  }
}

// A matrix that is not positive definite is refused at the same pivot
// whatever the thread count (the first failing column in the factor's
// order, as on one thread, even when other subtrees go on).
TEST(DirectSolver, CholeskyRefusalIsTheSameOnEveryThreadCount) {
  const Csr a = laplacian_3d(40, 0.01, 20000);
  const std::string one = err(cholesky_in_arena(a, 1));
  EXPECT_EQ(one.rfind("solve: Cholesky refused this matrix at ", 0), 0u) << one;
  EXPECT_EQ(err(cholesky_in_arena(a, 4)), one);
}

namespace {

// The factors of `factored` (n×n, dense row-major), used to solve A·x = b
// for the dense matrix `a`: factors of a nearby matrix stand for a
// factorisation that lost accuracy (pivot growth).
Result<std::vector<double>> solve_with_factors_of(const std::vector<double>& factored, const std::vector<double>& a,
                                                  const std::vector<double>& b) {
  const std::size_t n = b.size();
  std::vector<std::size_t> offsets{0}, cols;
  std::vector<double> values;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      cols.push_back(j);
      values.push_back(factored[i * n + j]);
    }
    offsets.push_back(cols.size());
  }
  const Factored f = ROR_TRY(factorize_csr(n, offsets, cols, values, false, SolveOptions{}));
  return solve_checked(
      f, b,
      [&](std::span<const double> x, std::span<long double> y, std::span<long double> abs_y) {
        for (std::size_t i = 0; i < n; ++i)
          for (std::size_t j = 0; j < n; ++j) {
            const long double t = static_cast<long double>(a[i * n + j]) * x[j];
            y[i] += t;
            if (!abs_y.empty()) abs_y[i] += std::abs(t);
          }
      },
      SystemInfo{});
}

}  // namespace

TEST(DirectSolver, RefinementReachesRoundOffOrRefuses) {
  const std::size_t n = 6;
  std::vector<double> a(n * n), b(n), x_true(n);
  for (std::size_t i = 0; i < n; ++i) {
    x_true[i] = 1.0 + 0.25 * double(i);
    for (std::size_t j = 0; j < n; ++j) a[i * n + j] = i == j ? 4.0 : 1.0 / (1.0 + double(i + j));
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) b[i] += a[i * n + j] * x_true[j];
  // Factors of a matrix 1e-4 away: one substitution leaves a backward
  // error of about 1e-5 (and a relative residual far below the 1 %
  // correction of the singularity test); refinement brings x to
  // round-off.
  std::vector<double> near = a;
  for (std::size_t i = 0; i < n; ++i) near[i * n + (i + 1) % n] += 1e-4;
  auto x = solve_with_factors_of(near, a, b);
  ASSERT_TRUE(x.ok()) << x.error().payload();
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(x.value()[i], x_true[i], 1e-14);
  // Factors of a matrix far away: the steps stop improving and the solve
  // is refused with its backward error and residual.
  std::vector<double> far = a;
  for (std::size_t i = 0; i < n; ++i) far[i * n + i] = 1.0;
  auto refused = solve_with_factors_of(far, a, b);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(std::regex_search(refused.error().payload(),
                                std::regex("^solve: the solution could not be refined to round-off accuracy — its "
                                           "backward error stays at \\S+ \\(relative residual \\S+\\) after \\d+ "
                                           "step\\(s\\) of refinement")))
      << refused.error().payload();
}

}  // namespace ROR_UNITY_ID
}  // namespace
