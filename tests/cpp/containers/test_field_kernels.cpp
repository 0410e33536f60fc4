// Kernels shared by node and element fields, checked against naive loops:
// in-place component operations, merges, products, sums, folds, masks,
// value bands and component lookups. Sums and folds must give the same
// bits whatever the number of threads.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "containers/field.hpp"

// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

using namespace ror;
namespace fk = ror::field_kernels;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::vector<double> random_values(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(-10.0, 10.0);
  std::vector<double> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs f on an arena of `threads` threads.
template <class F>
auto on_threads(int threads, F f) {
  tbb::task_arena arena(threads);
  return arena.execute(f);
}

}  // namespace

TEST(FieldKernels, ScalarOperationsTouchOneColumnOnly) {
  struct Case {
    ScalarOp op;
    double v;
    double (*ref)(double, double);
  };
  const Case cases[] = {
      {ScalarOp::Add, 1.5, [](double x, double v) { return x + v; }},
      {ScalarOp::Sub, 1.5, [](double x, double v) { return x - v; }},
      {ScalarOp::Mul, -2.0, [](double x, double v) { return x * v; }},
      {ScalarOp::Div, 3.0, [](double x, double v) { return x / v; }},
      {ScalarOp::Set, 7.0, [](double, double v) { return v; }},
  };
  // 3 components (pieces of 85 rows) and 300 components (pieces of 1 row).
  for (std::size_t nc : {std::size_t{3}, std::size_t{300}}) {
    const std::size_t rows = 2000, k = nc - 2;
    for (const Case& c : cases) {
      auto values = random_values(rows * nc, 11);
      auto expected = values;
      for (std::size_t r = 0; r < rows; ++r) expected[r * nc + k] = c.ref(expected[r * nc + k], c.v);
      fk::apply_scalar(values, nc, k, c.op, c.v);
      EXPECT_EQ(values, expected) << "nc " << nc << " op " << int(c.op);
    }
  }
  // Division by zero is plain IEEE arithmetic at this level.
  std::vector<double> v = {2.0, 0.0};
  fk::apply_scalar(v, 1, 0, ScalarOp::Div, 0.0);
  EXPECT_EQ(v[0], kInf);
  EXPECT_TRUE(std::isnan(v[1]));
}

TEST(FieldKernels, MergeRowsFollowsThePlan) {
  // Left carries (a, b), right carries (b, c); output (a, b, c).
  const std::vector<fk::MergeEntry> plan = {{0, 0, kMissingComponent}, {1, 1, 0}, {2, kMissingComponent, 1}};
  const std::size_t rows = 1000;
  const auto a = random_values(rows * 2, 1), b = random_values(rows * 2, 2);
  struct Case {
    Binary f;
    double (*both)(double, double);
    double (*right_only)(double);
  };
  const Case cases[] = {
      {Binary::add(), [](double x, double y) { return x + y; }, [](double y) { return y; }},
      // a - b where only b carries the component is -b, not +b.
      {Binary::sub(), [](double x, double y) { return x - y; }, [](double y) { return -y; }},
      {Binary::mul(), [](double x, double y) { return x * y; }, [](double y) { return y; }},
      {Binary::div(), [](double x, double y) { return x / y; }, [](double y) { return y; }},
      {Binary::pow(), [](double x, double y) { return std::pow(x, y); }, [](double y) { return y; }},
      {Binary::custom([](double x, double y) { return 2 * x + y; }), [](double x, double y) { return 2 * x + y; },
       [](double y) { return y; }},
  };
  for (const Case& c : cases) {
    std::vector<double> out(rows * 3, kNaN);
    fk::merge_rows(a, 2, b, 2, out, 3, plan, c.f);
    for (std::size_t r = 0; r < rows; ++r) {
      ASSERT_TRUE(same_bits(out[r * 3 + 0], a[r * 2 + 0]));
      ASSERT_TRUE(same_bits(out[r * 3 + 1], c.both(a[r * 2 + 1], b[r * 2 + 0])));
      ASSERT_TRUE(same_bits(out[r * 3 + 2], c.right_only(b[r * 2 + 1])));
    }
  }
}

TEST(FieldKernels, ProductsAndSumsMatchNaiveLoops) {
  const std::size_t rows = 5000, na = 3, nb = 2;
  const auto a = random_values(rows * na, 3), b = random_values(rows * nb, 4);
  const std::vector<fk::ComponentPair> pairs = {{2, 0}, {0, 1}};
  std::vector<double> psca(rows);
  fk::pscal_rows(a, na, b, nb, pairs, psca);
  double dot_ref = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    const double s = 0.0 + a[r * na + 2] * b[r * nb + 0] + a[r * na + 0] * b[r * nb + 1];
    ASSERT_TRUE(same_bits(psca[r], s));
    dot_ref += s;
  }
  EXPECT_NEAR(fk::dot_rows(a, na, b, nb, pairs), dot_ref, 1e-9 * std::abs(dot_ref) + 1e-9);
  // No common component: 0 for the product and for every row.
  EXPECT_EQ(fk::dot_rows(a, na, b, nb, {}), 0.0);
  fk::pscal_rows(a, na, b, nb, {}, psca);
  for (double x : psca) ASSERT_EQ(x, 0.0);

  double col = 0.0, sq = 0.0, sq_cols = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    col += a[r * na + 1];
    sq_cols += a[r * na + 1] * a[r * na + 1] + 2 * a[r * na + 2] * a[r * na + 2];
  }
  for (double x : a) sq += x * x;
  const std::vector<std::uint32_t> cols = {1, 2, 2};
  EXPECT_NEAR(fk::sum_column(a, na, 1), col, 1e-9);
  EXPECT_NEAR(fk::sum_squares(a), sq, 1e-9 * sq);
  EXPECT_NEAR(fk::sum_squares_columns(a, na, cols), sq_cols, 1e-9 * sq_cols);
  // Empty ranges sum to -0.0.
  EXPECT_TRUE(same_bits(fk::sum_column({}, 2, 0), -0.0));
  EXPECT_TRUE(same_bits(fk::sum_squares({}), -0.0));
}

TEST(FieldKernels, ReductionsHaveTheSameBitsOnAnyThreadCount) {
  const std::size_t rows = 300000, nc = 3;
  const auto a = random_values(rows * nc, 5), b = random_values(rows * nc, 6);
  const std::vector<fk::ComponentPair> pairs = {{0, 0}, {1, 2}};
  const std::vector<std::uint32_t> cols = {0, 2};
  auto all = [&] {
    return std::vector<double>{fk::sum_column(a, nc, 1), fk::sum_squares(a), fk::sum_squares_columns(a, nc, cols),
                               fk::dot_rows(a, nc, b, nc, pairs), *fk::fold_column(a, nc, 2, fold_max),
                               *fk::fold_values(a, fold_min)};
  };
  const auto one = on_threads(1, all);
  for (int t : {2, 3, 8}) {
    const auto many = on_threads(t, all);
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(same_bits(one[i], many[i])) << i << " on " << t;
  }
}

TEST(FieldKernels, FoldsIgnoreNaNUnlessEveryValueIsNaN) {
  const std::vector<double> v = {1.0, kNaN, 3.0};
  EXPECT_EQ(*fk::fold_column(v, 1, 0, fold_max), 3.0);
  EXPECT_EQ(*fk::fold_column(v, 1, 0, fold_min), 1.0);
  const std::vector<double> nans = {kNaN, kNaN};
  EXPECT_TRUE(std::isnan(*fk::fold_values(nans, fold_max)));
  EXPECT_FALSE(fk::fold_values({}, fold_max).has_value());
  EXPECT_FALSE(fk::fold_column({}, 2, 1, fold_max).has_value());
  // Components a, b: the column fold sees one column, the flat fold both.
  const std::vector<double> ab = {5.0, -1.0, 4.0, 9.0};
  EXPECT_EQ(*fk::fold_column(ab, 2, 0, fold_min), 4.0);
  EXPECT_EQ(*fk::fold_values(ab, fold_min), -1.0);
  // A large zone against a naive fold.
  const auto big = random_values(100000, 9);
  double mx = big[0];
  for (double x : big) mx = std::fmax(mx, x);
  EXPECT_EQ(*fk::fold_values(big, fold_max), mx);
}

TEST(FieldKernels, MaskTestsOnlyTheFlaggedColumns) {
  const Band band = *Band::create(1.0, std::nullopt, 2.0, std::nullopt);
  const std::vector<double> in = {0.5, 1.0, 2.0, 2.5, kNaN, 1.5};
  std::vector<double> out(in.size(), -1.0);
  const std::vector<std::uint8_t> tested = {1, 0};
  fk::mask_values(in, 2, tested, band, out);
  EXPECT_EQ(out, (std::vector<double>{0.0, 1.0, 1.0, 1.0, 0.0, 1.0}));
}

// Operands with one layout take a flat vector loop: every value must be
// the scalar operation's, NaN and infinities included, whatever the size
// (below and above the parallel cut, above the size written with
// streaming stores, with a tail shorter than a vector) and the thread
// count (pieces then start at any offset).
TEST(FieldKernels, SameLayoutMergeMatchesScalarArithmetic) {
  const std::vector<fk::MergeEntry> plan = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  struct Case {
    Binary f;
    double (*ref)(double, double);
  };
  const Case cases[] = {
      {Binary::add(), [](double x, double y) { return x + y; }},
      {Binary::sub(), [](double x, double y) { return x - y; }},
      {Binary::mul(), [](double x, double y) { return x * y; }},
      {Binary::div(), [](double x, double y) { return x / y; }},
      {Binary::pow(), [](double x, double y) { return std::pow(x, y); }},
  };
  for (std::size_t rows : {std::size_t{1}, std::size_t{7}, std::size_t{40001}, std::size_t{700001}}) {
    auto a = random_values(rows * 3, 21), b = random_values(rows * 3, 22);
    const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0};
    for (std::size_t i = 0; i < std::min<std::size_t>(a.size(), 5); ++i) {
      a[i] = specials[i];
      b[a.size() - 1 - i] = specials[i];
    }
    for (const Case& c : cases)
      for (int threads : {1, 4}) {
        std::vector<double> out(rows * 3, 12345.0);
        on_threads(threads, [&] { fk::merge_rows(a, 3, b, 3, out, 3, plan, c.f); });
        for (std::size_t i = 0; i < out.size(); ++i)
          ASSERT_TRUE(same_bits(out[i], c.ref(a[i], b[i]))) << rows << " rows, value " << i << ", op "
                                                             << int(c.f.op) << ", " << threads << " threads";
      }
  }
}

// Every kind of band (one bound or two, strict or not), with all columns
// tested (flat loop) and with some (row loop), against Band::passes.
TEST(FieldKernels, MaskOfEveryBandKindMatchesPasses) {
  const std::optional<double> none;
  const Band bands[] = {
      *Band::create(0.5, none, none, none),   *Band::create(none, 0.5, none, none),
      *Band::create(none, none, 0.5, none),   *Band::create(none, none, none, 0.5),
      *Band::create(-1.0, none, 1.0, none),   *Band::create(none, -1.0, none, 1.0),
      *Band::create(-1.0, none, none, 1.0),   *Band::create(none, -1.0, 1.0, none),
      *Band::create(kNaN, none, none, none),
  };
  const std::size_t nc = 3;
  // 30001 rows stay in the caches; 700001 rows (16.8 MB) are written with
  // streaming stores.
  for (std::size_t rows : {std::size_t{30001}, std::size_t{700001}}) {
    auto in = random_values(rows * nc, 23);
    const double specials[] = {kNaN, kInf, -kInf, 0.5, -1.0, 1.0, -0.0};
    for (std::size_t i = 0; i < std::size(specials); ++i) in[i * 5] = specials[i];
    for (const auto& tested : {std::vector<std::uint8_t>{1, 1, 1}, std::vector<std::uint8_t>{0, 1, 1}}) {
      for (std::size_t k = 0; k < std::size(bands); ++k) {
        std::vector<double> out(in.size(), -1.0);
        fk::mask_values(in, nc, tested, bands[k], out);
        for (std::size_t i = 0; i < in.size(); ++i) {
          const bool pass = !tested[i % nc] || bands[k].passes(in[i]);
          ASSERT_TRUE(same_bits(out[i], pass ? 1.0 : 0.0)) << "band " << k << ", value " << i << " = " << in[i];
        }
      }
    }
  }
}

// The max and min folds take a branch-free path where it cannot change the
// result and the sequential fold elsewhere: both must give the bits of a
// plain fmax/fmin fold over chunks, on any thread count.
TEST(FieldKernels, MaxAndMinFoldsKeepTheSequentialBits) {
  struct Case {
    const char* name;
    std::vector<double> values;
  };
  auto with = [](std::vector<double> v, std::initializer_list<std::pair<std::size_t, double>> set) {
    for (auto [i, x] : set) v[i] = x;
    return v;
  };
  const auto base = random_values(50003, 31);
  std::vector<double> zeros(9000, 0.0);
  for (std::size_t i = 0; i < zeros.size(); i += 3) zeros[i] = -0.0;
  std::vector<double> negative(5000);
  for (std::size_t i = 0; i < negative.size(); ++i) negative[i] = -1.0 - double(i % 17);
  const Case cases[] = {
      {"random", base},
      {"nan inside", with(base, {{0, kNaN}, {17, kNaN}, {50002, kNaN}})},
      {"infinities", with(base, {{4096, kInf}, {99, -kInf}})},
      {"all nan", std::vector<double>(5000, kNaN)},
      {"signed zeros", zeros},
      {"zeros and negatives", with(negative, {{10, -0.0}, {4200, 0.0}})},
      {"only -inf and nan", with(std::vector<double>(300, -kInf), {{5, kNaN}})},
      {"short tail", {3.0, -2.0, 7.5}},
  };
  for (const Case& c : cases) {
    const auto& v = c.values;
    for (FoldFn f : {&fold_max, &fold_min}) {
      // The fold's own definition: each chunk of 4096 from its first value,
      // the chunk results in order.
      double expected = v[0];
      bool started = false;
      for (std::size_t b = 0; b < v.size(); b += 4096) {
        double acc = v[b];
        for (std::size_t i = b + 1; i < std::min(v.size(), b + 4096); ++i) acc = f(acc, v[i]);
        expected = started ? f(expected, acc) : acc;
        started = true;
      }
      for (int threads : {1, 3, 8}) {
        const double got = *on_threads(threads, [&] { return fk::fold_values(v, f); });
        EXPECT_TRUE(same_bits(got, expected)) << c.name << (f == &fold_max ? " max" : " min") << " on " << threads
                                              << ": " << got << " vs " << expected;
      }
    }
    // A column (stride 3) against a naive fold of that column.
    if (v.size() >= 3) {
      const std::size_t rows = v.size() / 3;
      double mx = v[1];
      for (std::size_t r = 1; r < rows; ++r) mx = std::fmax(mx, v[r * 3 + 1]);
      const double got = *fk::fold_column(std::span<const double>(v.data(), rows * 3), 3, 1, fold_max);
      if (mx != 0.0) EXPECT_TRUE(same_bits(got, mx)) << c.name << " column";
      else EXPECT_EQ(got, 0.0) << c.name << " column";
    }
  }
}

// A released large value array is handed to the next array of the same
// size (its pages are already mapped), never to one of another size, and
// an array that must start at zero is zeroed whatever block it gets.
TEST(FieldKernels, LargeValueArraysAreRecycledBySize) {
  const std::size_t n = std::size_t{5} << 20;  // 40 MiB
  const double* first = nullptr;
  {
    FieldValues a(n);
    std::fill(a.begin(), a.end(), 7.0);
    first = a.data();
  }
  {
    FieldValues other(n + 1);
    EXPECT_NE(other.data(), first);
  }
  {
    const FieldValues zeros = zero_values(n);
    EXPECT_EQ(zeros.data(), first);
    EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](double x) { return same_bits(x, 0.0); }));
  }
  // Small arrays are the C library's business.
  const double* small = nullptr;
  {
    FieldValues s(1000);
    small = s.data();
  }
  FieldValues again(n);
  EXPECT_EQ(again.data(), first);
  EXPECT_NE(again.data(), small);
}

// Only field value arrays are kept after release: a large scratch array
// (an assembly pattern's gathered columns) gives its memory back, so no
// later value array of its byte size receives its block, and the process
// does not hold it after its owner is gone.
TEST(FieldKernels, ScratchArraysAreNotKept) {
  const std::size_t n = std::size_t{5} << 20;  // 40 MiB of values
  // Whatever an earlier test left kept is taken first.
  { FieldValues drain(n); }
  const void* scratch_block = nullptr;
  {
    std::vector<std::uint32_t, NoInitAllocator<std::uint32_t>> scratch(2 * n);
    std::fill(scratch.begin(), scratch.end(), 7u);
    scratch_block = scratch.data();
  }
  // The same byte size: it gets the kept value array, not the scratch's.
  FieldValues a(n);
  EXPECT_NE(static_cast<const void*>(a.data()), scratch_block);
}

TEST(FieldKernels, BandConstruction) {
  const std::optional<double> none;
  struct Case {
    std::optional<double> ge, gt, le, lt;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {1.0, 1.0, 2.0, 2.0, "value band: give at most one lower bound (`ge` or `gt`, not both)"},
      {none, none, 2.0, 2.0, "value band: give at most one upper bound (`le` or `lt`, not both)"},
      {none, none, none, none, "value band: at least one bound (`ge`/`gt`/`le`/`lt`) must be given"},
      {2.0, none, 1.0, none, "value band: lower bound (2) is greater than upper bound (1)"},
      {0.5, none, none, -0.25, "value band: lower bound (0.5) is greater than upper bound (-0.25)"},
      {none, 1.0, none, 1.0, nullptr},
      {kNaN, none, none, none, nullptr},
  };
  for (const Case& c : cases) {
    auto b = Band::create(c.ge, c.gt, c.le, c.lt);
    if (c.error) {
      ASSERT_FALSE(b.ok());
      EXPECT_EQ(b.error().display(), c.error);
    } else {
      EXPECT_TRUE(b.ok());
    }
  }
  struct Pass {
    Band band;
    double x;
    bool passes;
  };
  const Band closed = *Band::create(1.0, none, 1.0, none);
  const Band open = *Band::create(none, 1.0, none, 1.0);
  const Band nan_lower = *Band::create(kNaN, none, none, none);
  const Band inf_upper = *Band::create(none, none, kInf, none);
  const Pass passes[] = {
      {closed, 1.0, true}, {closed, 1.0000001, false}, {open, 1.0, false},  {nan_lower, 5.0, false},
      {inf_upper, 1e300, true}, {inf_upper, kInf, true}, {inf_upper, kNaN, false},
  };
  for (const Pass& p : passes) EXPECT_EQ(p.band.passes(p.x), p.passes) << p.x;
}

TEST(FieldKernels, ComponentLookups) {
  const ComponentNames xyz = {"x", "y", "z"};
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(components_to_test(xyz, std::nullopt), V({0, 1, 2}));
  EXPECT_EQ(components_to_test(xyz, ComponentNames{"z", "x"}), V({2, 0}));
  EXPECT_EQ(components_to_test(xyz, ComponentNames{"z", "z"}), V({2, 2}));
  EXPECT_EQ(components_to_test(xyz, ComponentNames{"w"}), std::nullopt);
  EXPECT_EQ(components_to_test(xyz, ComponentNames{"x", "w"}), std::nullopt);
  EXPECT_EQ(components_to_test(xyz, ComponentNames{}), V{});
  EXPECT_EQ(components_to_test({}, ComponentNames{"x"}), std::nullopt);

  const ComponentNames uv = {"u", "v"};
  EXPECT_EQ(optional_component_indices(uv, ComponentNames{"v", "x"}), V({1, 4294967295u}));
  EXPECT_EQ(present_component_indices(uv, ComponentNames{"v", "x", "v", "u"}), V({1, 0}));

  EXPECT_EQ(check_component_names("SubNodeField", {}).error().display(),
            "SubNodeField requires at least one component");
  EXPECT_EQ(check_component_names("SubNodeField", ComponentNames{"u", "v", "u"}).error().display(),
            "duplicate component name: u");
  EXPECT_TRUE(check_component_names("SubNodeField", ComponentNames{"T", "t"}).ok());
  EXPECT_EQ(quoted_names(ComponentNames{"w", "a\"b"}), "[\"w\", \"a\\\"b\"]");
}

}  // namespace ROR_UNITY_ID
}  // namespace
