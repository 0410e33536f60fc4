// Shared core helpers: numbers in messages, named options, handles, the
// once cell, aggregates and their debug form, text tables, parallel loops.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/aggregate.hpp"
#include "core/debug.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/handle.hpp"
#include "core/num.hpp"
#include "core/once_cell.hpp"
#include "core/options.hpp"
#include "core/parallel.hpp"

using namespace ror;

// Checks the small core helpers directly, mostly by comparing exact text, with one group of tests
// per helper. The fixtures at file scope are shared: the options test reads the colour table, the
// handle tests use Part, and the aggregate tests store handles to Part in Agg, which supplies the
// hooks. Each test builds its own data, so the order of the tests does not matter. Random inputs
// come from fixed seeds. The parallel tests compare threaded work with a per-index count, a serial
// loop or the standard sort.
TEST(Num, PlainFormWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {-1.0, "-1"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {-0.0, "-0"},
      {2.5, "2.5"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (auto [v, text] : cases) {
    char buf[Num::kMaxChars];
    // The string is built from the buffer and the length that write returns, so no terminating
    // zero is needed.
    EXPECT_EQ(std::string(buf, Num{v}.write(buf)), text) << v;
  }
}

// The message form: plain while the decimal exponent lies in [-4, 15], an
// exponent beyond, as Python's repr of a float prints it.
TEST(Num, MessageFormIsShortWithAnExponentWhereNeeded) {
  const std::pair<double, const char*> cases[] = {
      {-1.0, "-1"},         {0.1, "0.1"},         {0.0001, "0.0001"},     {1e-5, "1e-05"},
      {1e21, "1e+21"},      {1e16, "1e+16"},      {1e15, "1000000000000000"}, {-1e-300, "-1e-300"},
      {1.5e-7, "1.5e-07"},  {-0.0, "-0"},         {2.5, "2.5"},           {123456.789, "123456.789"},
      {std::nan(""), "NaN"}, {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(num_str(v), text) << v;
  // Every printed value reads back to the same bits and stays short.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 1000; ++i) {
    // The shift leaves 53 bits, which a double holds exactly, and the exponent lies in -1000..899.
    // A nonzero value is therefore at least 2^-1000 and below 2^952: never subnormal, never
    // infinite.
    double v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 1900) - 1000);
    const std::string t = num_str(v);
    EXPECT_EQ(std::stod(t), v);
    EXPECT_LE(t.size(), kShortestChars);
  }
}

TEST(Num, FixedDecimals) {
  EXPECT_EQ(fixed(1.0, 3), "1.000");
  EXPECT_EQ(fixed(-0.0, 3), "-0.000");
  EXPECT_EQ(fixed(2.0 / 3.0, 2), "0.67");
  EXPECT_EQ(fixed(std::nan(""), 3), "NaN");
  EXPECT_EQ(fixed(-std::numeric_limits<double>::infinity(), 1), "-inf");
  // One digit, the point and 65535 decimals make 65537 characters, so a large precision must not
  // be cut short.
  EXPECT_EQ(fixed(1.0, 65535).size(), 65537u);
}

TEST(Error, DisplayTexts) {
  EXPECT_EQ(Error::io("No such file or directory (os error 2)").display(),
            "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(Error::serialization("x").display(), "serialization error: x");
  EXPECT_EQ(Error::interrupted().display(), "computation interrupted");
  EXPECT_EQ(Error::sealed().display(),
            "submesh is sealed: it is already used by a finite-element space, field or matrix and can no longer be "
            "modified");
  EXPECT_EQ(Error::message("").display(), "");
  // Only the start is compared; the text after the system's reason is left open.
  EXPECT_EQ(Error::from_errno(2).display().rfind("I/O error: No such file or directory", 0), 0u);
}

static const std::string_view kColorNames[] = {"viridis", "jet", "coolwarm", "hot", "gray"};
// The number is an index into kColorNames, so reordering the names means renumbering here: "grey"
// gives 4, which is "gray". Aliases are stored in lower case, yet "RdBu" has to match "rdbu".
static const OptionAlias kColorAliases[] = {{"jetlite", 1}, {"rdbu", 2}, {"grey", 4}};
static const OptionTable kColor{"colormap", kColorNames, kColorAliases};

TEST(Options, TrimCaseAndAliases) {
  EXPECT_EQ(parse_option(kColor, "  JET\t"), 1u);
  EXPECT_EQ(parse_option(kColor, "RdBu"), 2u);
  EXPECT_EQ(parse_option(kColor, "\u00a0grey\u3000"), 4u);  // Unicode spaces trimmed
  // Blanks are trimmed at the ends only; one inside the word makes it unknown.
  EXPECT_FALSE(parse_option(kColor, "je t").has_value());
  EXPECT_EQ(unknown_option_message(kColor, "  plasma "),
            "unknown colormap 'plasma' (expected viridis|jet|coolwarm|hot|gray)");
  auto r = parse_option_or_error(kColor, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Message);
}

struct Part {
  static constexpr const char* kHandleName = "SubThing";
  int v;
  std::string debug(bool pretty) const { return dbg::Struct("Part", pretty).field("v", std::to_string(v)).finish(); }
};

// The class passes itself to its base, which lets the base reach the hooks and names below without
// virtual calls.
struct Agg : Aggregate<Part, Agg> {
  static constexpr const char* kName = "Agg";
  static constexpr const char* kPartNoun = "part(s)";
  bool refuse_negative = true;
  // An error returned here comes back out of add_sub and the part is not stored: the union test
  // sees the size stay at 3 after a part of -1 is refused.
  Status check_push(const Handle<Part>& p) const {
    if (p.read()->v < 0) return Error::message("negative part");
    return {};
  }
  // The text opens with a separator, while the summary in the expected debug form has the same
  // words without it.
  std::optional<std::string> display_extra() const { return ", " + std::to_string(subs.size()) + " part(s) total"; }
};

TEST(Handle, IdentityDisplayAndGuardLifetime) {
  auto a = Handle<Part>::make(Part{1});
  // Equal content but a separate object: sameness and the displayed tag follow identity, not
  // value.
  auto b = Handle<Part>::make(Part{1});
  auto a2 = a;
  EXPECT_TRUE(same(a, a2));
  EXPECT_FALSE(same(a, b));
  EXPECT_EQ(a.display(), a2.display());
  EXPECT_NE(a.display(), b.display());
  // The addresses are made up to fix the tag: the leading 7f and 55 are dropped, and zeros in
  // front are not printed, so ...00000010 shows as #10.
  EXPECT_EQ(handle_display("Coords", reinterpret_cast<const void*>(0x7f00abcdefULL)), "<Coords #abcdef>");
  EXPECT_EQ(handle_display("SubMesh", reinterpret_cast<const void*>(0x5500000010ULL)), "<SubMesh #10>");
  // Declared outside the block so that the guard outlives the handle it was read from.
  std::optional<ReadGuard<Part>> g;
  {
    auto c = Handle<Part>::make(Part{42});
    g.emplace(c.read());
  }
  EXPECT_EQ((*g)->v, 42);  // the guard keeps the object alive
  AnyHandle any(a);
  EXPECT_TRUE(any.is<Part>());
  EXPECT_TRUE(same(any.as<Part>(), a));
}

TEST(OnceCell, FirstStoreWins) {
  OnceCell<int> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_EQ(cell.set(1), 1);
  // set returns the value the cell holds, not its argument, so a caller that comes second learns
  // the winner.
  EXPECT_EQ(cell.set(2), 1);
  EXPECT_EQ(cell.get_or_init([] { return 3; }), 1);
  cell.clear();
  EXPECT_EQ(cell.get_or_init([] { return 3; }), 3);
  // Racing builders all see one value.
  OnceCell<int> race;
  std::vector<int> seen(1000);
  // A minimum length of 1 allows many pieces to race. Which index wins may differ between runs, so
  // the results are compared with each other and not with a fixed number.
  par::for_each_piece(seen.size(), 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) seen[i] = race.set(static_cast<int>(i));
  });
  for (int s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(Aggregate, UnionsSubsetsAndErrors) {
  auto p0 = Handle<Part>::make(Part{0});
  auto p1 = Handle<Part>::make(Part{1});
  Agg a;
  ASSERT_TRUE(a.add_sub(p0).ok());
  ASSERT_TRUE(a.add_sub(p1).ok());
  ASSERT_TRUE(a.add_sub(p0).ok());  // add_sub keeps repeats
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(a.add_sub(Handle<Part>::make(Part{-1})).error().display(), "negative part");
  EXPECT_EQ(a.size(), 3u);

  auto m = Agg::merge(a, a);
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->size(), 2u);  // repeats of a removed
  EXPECT_TRUE(same(m->subs[0], p0) && same(m->subs[1], p1));

  auto u = Agg::union_sub(*m, p1);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->size(), 2u);
  // The single part goes to the front and its later copy in m is dropped: p1 with {p0, p1} gives
  // {p1, p0}.
  auto uf = Agg::union_sub_first(p1, *m);
  ASSERT_TRUE(uf.ok());
  ASSERT_EQ(uf->size(), 2u);
  EXPECT_TRUE(same(uf->subs[0], p1) && same(uf->subs[1], p0));

  // Unlike the unions, subset keeps repeats and follows the order of the indices.
  std::size_t twice[] = {1, 1};
  auto s = m->subset(twice);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->size(), 2u);
  EXPECT_TRUE(same(s->subs[0], p1) && same(s->subs[1], p1));
  // 2 equals the length, the first index out of range.
  std::size_t bad[] = {2};
  EXPECT_EQ(m->subset(bad).error().display(), "index 2 out of bounds (len=2)");
  EXPECT_EQ(m->get(5).error().display(), "index 5 out of bounds (len=2)");
  EXPECT_EQ(m->unit().error().display(), "expected a unitary Agg (exactly one part(s)), found 2");

  // add_subs of itself appends its own parts once.
  ASSERT_TRUE(m->add_subs(*m).ok());
  EXPECT_EQ(m->size(), 4u);

  // Duplicate suppression past the hash-set threshold keeps order and identity.
  std::vector<Handle<Part>> many;
  for (int i = 0; i < 40; ++i) many.push_back(Handle<Part>::make(Part{i}));
  Agg big;
  // Entries i and i + 20 are the same handle, so big holds 40 entries but 20 distinct parts;
  // many[20] onwards never enter.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(big.add_sub(many[i % 20]).ok());
  Agg fresh;
  ASSERT_TRUE(fresh.try_extend_from(big.subs).ok());
  ASSERT_EQ(fresh.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(same(fresh.subs[i], many[i]));
}

TEST(Aggregate, DebugForm) {
  auto p0 = Handle<Part>::make(Part{7});
  Agg a;
  ASSERT_TRUE(a.add_sub(p0).ok());
  // The tag depends on the object's address, so the expected text is put together at run time.
  EXPECT_EQ(a.debug(false), "Agg { count: 1, summary: 1 part(s) total, items: {" + p0.display() + ": Part { v: 7 }} }");
  // The nested form is indented as a whole: v has 4 spaces of its own plus 8 from the enclosing
  // levels.
  EXPECT_EQ(a.debug(true), "Agg {\n    count: 1,\n    summary: 1 part(s) total,\n    items: {\n        " +
                               p0.display() + ": Part {\n            v: 7,\n        },\n    },\n}");
}

TEST(Debug, Scalars) {
  // Unlike num_str, this form keeps ".0" on whole numbers and writes exponents without plus sign
  // or padding: 1e16, not 1e+16.
  EXPECT_EQ(dbg::f64(1.0), "1.0");
  EXPECT_EQ(dbg::f64(0.25), "0.25");
  EXPECT_EQ(dbg::f64(1e16), "1e16");
  EXPECT_EQ(dbg::f64(1.5e-7), "1.5e-7");
  EXPECT_EQ(dbg::f64(-0.0), "-0.0");
  EXPECT_EQ(dbg::quoted("a\"b\n"), "\"a\\\"b\\n\"");
  EXPECT_EQ(dbg::Struct("Empty", false).finish(), "Empty");
  // With no items even the pretty form stays on one line.
  EXPECT_EQ(dbg::List(true).finish(), "[]");
  EXPECT_EQ(dbg::Tuple("Some", false).item("1").finish(), "Some(1)");
}

TEST(Table, LayoutAndElision) {
  std::vector<std::string> h = {"node", "x", "refs"};
  std::vector<std::vector<std::string>> rows = {{"0", "1.000", "1"}};
  DumpOptions o;
  // Cells are right-aligned to the widest entry of their column, header included, with two spaces
  // between: x is padded to the 5 characters of "1.000".
  EXPECT_EQ(table(h, rows, o), "node      x  refs\n   0  1.000     1\n");

  std::vector<std::vector<std::string>> five(5, {"a", "b", "c"});
  // With no rows allowed, one row of ⋮ stands for the hidden ones and the last line counts them.
  o.max_rows = 0;
  EXPECT_EQ(table(h, five, o), "node  x  refs\n   ⋮  ⋮     ⋮\n… (5 ligne(s) de plus)\n");

  o = DumpOptions{};
  // The first column is shown even at a limit of 0, so 2 of the 3 are counted as hidden.
  o.max_cols = 0;
  EXPECT_EQ(table(h, rows, o), "node  …\n   0  …\n… (2 colonne(s) de plus)\n");

  o = DumpOptions{};
  std::vector<std::string> accent = {"é", "x"};
  std::vector<std::vector<std::string>> r2 = {{"ab", "1"}};
  EXPECT_EQ(table(accent, r2, o), " é  x\nab  1\n");  // é is one character wide
  EXPECT_EQ(table({}, r2, o), "");
}

TEST(Table, LabeledGrid) {
  std::vector<std::string> rl = {"0", "1"};
  std::vector<std::string> cl = {"x", "y"};
  // Values are stored row by row: the first two belong to row "0".
  std::vector<double> v = {1.0, -0.0, 2.5, std::nan("")};
  DumpOptions o;
  o.precision = 1;
  EXPECT_EQ(labeled_grid(rl, cl, v, o), "     x     y\n0  1.0  -0.0\n1  2.5   NaN\n");
}

TEST(Parallel, PiecesCoverRangeWithMinimumLength) {
  // The sizes sit on both sides of a limit: 511 cannot be split into two pieces of at least 256,
  // 512 can.
  for (std::size_t n : {0u, 1u, 255u, 256u, 511u, 512u, 100000u}) {
    std::vector<std::atomic<int>> hits(n);
    std::atomic<std::size_t> shortest{n};
    std::atomic<int> pieces{0};
    par::for_each_piece(n, 256, [&](std::size_t b, std::size_t e) {
      ++pieces;
      std::size_t len = e - b, cur = shortest.load();
      // A failed exchange reloads cur, so the loop ends once this length is stored or another
      // piece has recorded one as short.
      while (len < cur && !shortest.compare_exchange_weak(cur, len)) {
      }
      for (std::size_t i = b; i < e; ++i) ++hits[i];
    });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1);
    // A single piece may be shorter than the minimum, as for n = 255, so the bound holds only
    // after a split.
    if (pieces > 1) EXPECT_GE(shortest.load(), 256u) << n;
  }
}

TEST(Parallel, FirstErrorWinsAndReductionIsDeterministic) {
  auto s = par::try_for_each_piece(100000, 16, [&](std::size_t b, std::size_t e) -> Status {
    for (std::size_t i = b; i < e; ++i)
      if (i % 1000 == 999) return Error::message("bad " + std::to_string(i));
    return {};
  });
  ASSERT_FALSE(s.ok());
  // Indices 999, 1999 and so on all fail, and the test does not fix which one is reported, only
  // that it is one of them.
  EXPECT_EQ(s.error().display().rfind("bad ", 0), 0u);
  EXPECT_TRUE(par::try_for_each_piece(10, 1, [](std::size_t, std::size_t) -> Status { return {}; }).ok());

  std::vector<double> v(1 << 20);
  std::mt19937_64 rng(3);
  // Values lie in [-1000, 7192) with many fractional bits, so the rounding of the sum depends on
  // the order of the additions.
  for (auto& x : v) x = std::ldexp(static_cast<double>(rng() >> 11), -40) - 1000.0;
  auto sum = [&] {
    return par::reduce(
        v.size(), 4096, -0.0,
        [&](std::size_t b, std::size_t e) {
          // -0.0 is the exact neutral element of addition: starting from +0.0 would turn a sum of
          // negative zeros into +0.0.
          double a = -0.0;
          for (std::size_t i = b; i < e; ++i) a += v[i];
          return a;
        },
        [](double x, double y) { return x + y; });
  };
  double s1 = sum();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sum(), s1);
  // Same chunking done serially gives the same bits.
  double serial = -0.0;
  // 2^20 values give 256 chunks of 4096. Equality with s1 requires reduce to use these same chunk
  // bounds and to combine the partial sums in a way that rounds like this left-to-right loop.
  for (std::size_t c = 0; c < v.size(); c += 4096) {
    double a = -0.0;
    for (std::size_t i = c; i < std::min(v.size(), c + 4096); ++i) a += v[i];
    serial += a;
  }
  EXPECT_EQ(s1, serial);
}

TEST(Parallel, StableSort) {
  std::vector<std::pair<int, int>> v(200000);
  std::mt19937 rng(5);
  // Only 100 keys for 200000 entries gives long runs of equal keys. The second member records the
  // original position, which the comparison ignores, so any swap among equals shows up in the
  // final check.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = {static_cast<int>(rng() % 100), static_cast<int>(i)};
  auto expect = v;
  std::stable_sort(expect.begin(), expect.end(), [](auto& a, auto& b) { return a.first < b.first; });
  par::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.first < b.first; });
  EXPECT_EQ(v, expect);
}
