// The spilling allocator, exercised in child processes.
//
// The allocator reads its configuration once, on the first allocation of the
// process, so every configuration is tested in a fresh process: the test
// binary runs itself again with a chosen environment and the disabled test
// SpillChild.DISABLED_Scenario, which runs one named scenario and prints
// facts as lines "@name value...". The parent checks those facts, the exit
// status and the allocator's log on standard error.
//
// Scenarios that run under a threshold small enough for the test framework's
// own blocks to spill report differences of the counters around their own
// calls, never absolute values.
#include <cholmod.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/spill.hpp"

extern char** environ;

namespace {

using ror::spill::SpillStats;
namespace spill = ror::spill;

constexpr std::uint64_t kOff = spill::kOff;
constexpr std::size_t kT = 1536 * 1024;  // threshold of most scenarios: 1.5 MB

// ===========================================================================
// Child side.

void print_stats(const char* step) {
  const SpillStats s = spill::spill_stats();
  std::printf("@%s %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", step, s.threshold, s.count,
              s.largest, s.live, s.peak);
}

void print_fact(const char* name, std::uint64_t value) { std::printf("@%s %" PRIu64 "\n", name, value); }

// The file behind the mapping that contains `p` ("-" for anonymous memory).
std::string backing_file(const void* p) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  while (std::getline(maps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &lo, &hi) != 2 || a < lo || a >= hi) continue;
    const auto slash = line.find('/');
    return slash == std::string::npos ? "-" : line.substr(slash);
  }
  return "?";
}

void fill(void* p, std::size_t n, unsigned seed) {
  auto* b = static_cast<unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
}

bool holds(const void* p, std::size_t n, unsigned seed) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != static_cast<unsigned char>((i * 131 + seed) >> 3)) return false;
  }
  return true;
}

bool all_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

std::uint64_t misalignment(const void* p, std::size_t align) { return reinterpret_cast<std::uintptr_t>(p) % align; }

// Placement by size and alignment, with the threshold kT and the log on.
void scenario_placement() {
  print_stats("start");
  void* p = spill::allocate(kT, 16);
  fill(p, kT, 1);
  std::printf("@file %s\n", backing_file(p).c_str());
  print_fact("misaligned", misalignment(p, spill::kPage));
  print_fact("intact", holds(p, kT, 1));
  print_stats("at");
  spill::release(p, kT, 16);
  print_stats("at_released");

  void* below = spill::allocate(kT - 1, 16);
  print_stats("below");
  spill::release(below, kT - 1, 16);

  void* wide = spill::allocate(kT, 8192);
  print_fact("wide_misaligned", misalignment(wide, 8192));
  print_stats("wide");
  spill::release(wide, kT, 8192);

  void* page = spill::allocate(2 * kT + 512, spill::kPage);
  print_stats("page");
  spill::release_unknown(page);  // found through the registry
  print_stats("page_released");

  void* zeroed = spill::allocate_zeroed(kT, 16);
  print_fact("zero_filled", all_zero(zeroed, kT));
  print_stats("zeroed");
  spill::release(zeroed, kT, 16);
  print_stats("end");
}

// Resizing across the threshold in both directions keeps the data.
void scenario_resize() {
  void* p = spill::allocate(kT, 16);
  fill(p, kT, 7);
  p = spill::resize(p, kT, 16, 2 * kT);
  print_fact("grown_intact", holds(p, kT, 7));
  print_stats("grown");
  p = spill::resize(p, 2 * kT, 16, kT / 2);
  print_fact("shrunk_intact", holds(p, kT / 2, 7));
  print_stats("shrunk");
  fill(p, kT / 2, 9);
  p = spill::resize(p, kT / 2, 16, kT);
  print_fact("regrown_intact", holds(p, kT / 2, 9));
  print_stats("regrown");
  spill::release(p, kT, 16);

  // Heap to heap with an alignment malloc does not give.
  void* a = spill::allocate(1000, 256);
  fill(a, 1000, 3);
  a = spill::resize(a, 1000, 256, 100000);
  print_fact("aligned_misaligned", misalignment(a, 256));
  print_fact("aligned_intact", holds(a, 1000, 3));
  a = spill::resize(a, 100000, 256, 10);
  print_fact("aligned_small_intact", holds(a, 10, 3));
  spill::release(a, 10, 256);
  print_stats("end");
}

// A threshold of 0: every non-empty block of alignment at most a page spills,
// and the configuration is never read again.
void scenario_zero() {
  setenv("RORORIDE_SPILL_MIN", "100000000", 1);
  unsetenv("RORORIDE_SPILL_DIR");
  const SpillStats before = spill::spill_stats();
  print_fact("threshold", before.threshold);

  void* one = spill::allocate(1, 1);
  SpillStats s = spill::spill_stats();
  print_fact("one_count", s.count - before.count);
  print_fact("one_live", s.live - before.live);
  spill::release(one, 1, 1);

  void* empty = spill::allocate(0, 16);
  print_fact("empty_nonnull", empty != nullptr);
  void* wide = spill::allocate(64, 8192);
  s = spill::spill_stats();
  print_fact("heap_count", s.count - before.count);
  spill::release(empty, 0, 16);
  spill::release(wide, 64, 8192);

  // Stored through volatile so that the compiler keeps the allocation.
  int* volatile obj = new int(42);
  s = spill::spill_stats();
  print_fact("new_count", s.count - before.count);
  delete obj;
  s = spill::spill_stats();
  print_fact("live_after", s.live - before.live);
}

// The default threshold and the log lines of the C++ operators.
void scenario_default() {
  print_stats("start");
  constexpr std::size_t k64M = 67108864;
  char* volatile block = new char[k64M];  // volatile: the allocation must happen
  print_stats("block");
  delete[] block;
  char* volatile below = new char[k64M - 1];
  print_stats("below");
  delete[] below;
}

// Every form of operator new and delete reaches the allocator and releases
// to the allocator that made the block.
void scenario_operators() {
  const SpillStats before = spill::spill_stats();
  auto delta = [&](const char* name) {
    const SpillStats s = spill::spill_stats();
    std::printf("@%s %" PRIu64 " %" PRIu64 "\n", name, s.count - before.count, s.live - before.live);
  };

  struct Big {
    unsigned char bytes[kT];
  };
  auto big = std::make_unique<Big>();  // sized delete
  delta("unique");
  big.reset();
  delta("unique_released");

  void* a = ::operator new(kT, std::align_val_t(4096));
  delta("aligned_page");
  ::operator delete(a, std::align_val_t(4096));  // unsized: registry
  void* w = ::operator new(kT, std::align_val_t(8192));
  print_fact("wide_misaligned", misalignment(w, 8192));
  delta("aligned_wide");
  ::operator delete(w, kT, std::align_val_t(8192));

  void* n = ::operator new[](kT, std::nothrow);
  delta("nothrow");
  ::operator delete[](n, std::nothrow);

  {
    std::vector<double> v;
    for (int i = 0; i < 500000; ++i) v.push_back(i);  // 4 MB: grows through the threshold
    bool ok = true;
    for (int i = 0; i < 500000; ++i) ok = ok && v[static_cast<std::size_t>(i)] == i;
    print_fact("vector_intact", ok);
    delta("vector");
  }
  delta("vector_released");

  std::string s(kT, 'x');
  s += "tail";
  delta("string");
  s.clear();
  s.shrink_to_fit();
  delta("string_released");
}

// Spill files that cannot be created make allocations fail cleanly.
void scenario_failure() {
  void* heap = spill::allocate(1000, 16);
  fill(heap, 1000, 5);
  // The directory is open; removing it makes every new file fail.
  print_fact("rmdir", rmdir(std::getenv("RORORIDE_SPILL_DIR")) == 0);
  print_fact("allocate_null", spill::allocate(kT, 16) == nullptr);
  print_fact("zeroed_null", spill::allocate_zeroed(kT, 16) == nullptr);
  void* grown = spill::resize(heap, 1000, 16, kT);
  print_fact("resize_null", grown == nullptr);
  print_fact("old_intact", holds(heap, 1000, 5));
  print_fact("nothrow_null", ::operator new(kT, std::nothrow) == nullptr);
  spill::release(heap, 1000, 16);
  print_stats("end");
}

// A throwing operator new that cannot get its block ends the process with
// the allocation-failure report.
void scenario_failure_abort() {
  rmdir(std::getenv("RORORIDE_SPILL_DIR"));
  [[maybe_unused]] void* volatile p = ::operator new(kT);
  print_fact("survived", true);
}

// SuiteSparse's memory functions go through the allocator: a CHOLMOD
// factorisation spills and releases everything it spilled, and C realloc
// semantics hold across the threshold.
void scenario_suitesparse() {
  const SpillStats before = spill::spill_stats();
  print_fact("hooked", SuiteSparse_config.malloc_func != &std::malloc && SuiteSparse_config.free_func != &std::free);

  // Tridiagonal (-1, 4, -1) matrix, lower triangle stored.
  const SuiteSparse_long n = 20000;
  cholmod_common c;
  cholmod_l_start(&c);
  c.print = 0;
  cholmod_sparse* a = cholmod_l_allocate_sparse(n, n, 2 * n - 1, 1, 1, -1, CHOLMOD_REAL, &c);
  auto* ap = static_cast<SuiteSparse_long*>(a->p);
  auto* ai = static_cast<SuiteSparse_long*>(a->i);
  auto* ax = static_cast<double*>(a->x);
  SuiteSparse_long k = 0;
  for (SuiteSparse_long j = 0; j < n; ++j) {
    ap[j] = k;
    ai[k] = j;
    ax[k++] = 4.0;
    if (j + 1 < n) {
      ai[k] = j + 1;
      ax[k++] = -1.0;
    }
  }
  ap[n] = k;
  cholmod_dense* b = cholmod_l_ones(n, 1, CHOLMOD_REAL, &c);
  cholmod_factor* f = cholmod_l_analyze(a, &c);
  cholmod_l_factorize(a, f, &c);
  cholmod_dense* x = cholmod_l_solve(CHOLMOD_A, f, b, &c);
  // Residual r = b - A x.
  cholmod_dense* r = cholmod_l_copy_dense(b, &c);
  double minus_one[2] = {-1, 0}, one[2] = {1, 0};
  cholmod_l_sdmult(a, 0, minus_one, one, x, r, &c);
  print_fact("residual_small", cholmod_l_norm_dense(r, 0, &c) < 1e-12);
  print_fact("status_ok", c.status == CHOLMOD_OK);
  const SpillStats during = spill::spill_stats();
  print_fact("spilled", during.count > before.count);
  cholmod_l_free_dense(&r, &c);
  cholmod_l_free_dense(&x, &c);
  cholmod_l_free_dense(&b, &c);
  cholmod_l_free_factor(&f, &c);
  cholmod_l_free_sparse(&a, &c);
  cholmod_l_finish(&c);
  print_fact("factor_live", spill::spill_stats().live - before.live);

  // realloc without sizes: heap -> spilled -> spilled -> heap.
  auto* m = static_cast<unsigned char*>(SuiteSparse_config.malloc_func(100));
  fill(m, 100, 11);
  m = static_cast<unsigned char*>(SuiteSparse_config.realloc_func(m, 100000));
  print_fact("to_spill_intact", holds(m, 100, 11));
  fill(m, 100000, 12);
  m = static_cast<unsigned char*>(SuiteSparse_config.realloc_func(m, 8192));
  print_fact("spill_to_spill_intact", holds(m, 8192, 12));
  m = static_cast<unsigned char*>(SuiteSparse_config.realloc_func(m, 10));
  print_fact("to_heap_intact", holds(m, 10, 12));
  SuiteSparse_config.free_func(m);
  auto* z = static_cast<unsigned char*>(SuiteSparse_config.calloc_func(1000, 10));
  print_fact("calloc_zero", all_zero(z, 10000));
  SuiteSparse_config.free_func(z);
  const SpillStats after = spill::spill_stats();
  print_fact("realloc_count", after.count - during.count);
  print_fact("live_after", after.live - before.live);
}

// Many threads, many live blocks (the registry grows past its first table),
// releases without sizes in shuffled order.
void scenario_threads() {
  const SpillStats before = spill::spill_stats();
  constexpr int kThreads = 8, kBlocks = 200;
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ok] {
      std::mt19937 rng(static_cast<unsigned>(t));
      std::vector<std::pair<char*, std::size_t>> blocks;
      blocks.reserve(kBlocks);  // 3200 bytes: stays below the threshold
      for (int i = 0; i < kBlocks; ++i) {
        const std::size_t size = 4096 + rng() % 20000;
        char* p = new char[size];
        p[0] = static_cast<char>(t);
        p[size - 1] = static_cast<char>(i);
        blocks.emplace_back(p, size);
        delete[] new char[100];  // small blocks interleaved
      }
      std::shuffle(blocks.begin(), blocks.end(), rng);
      for (auto [p, size] : blocks) {
        if (p[0] != static_cast<char>(t)) ok = false;
        ::operator delete[](p);
      }
    });
  }
  for (auto& th : threads) th.join();
  const SpillStats after = spill::spill_stats();
  print_fact("ok", ok);
  print_fact("count", after.count - before.count);
  print_fact("live", after.live - before.live);
  print_fact("peak_covers", after.peak >= after.largest);
}

void scenario_stats() { print_stats("stats"); }

using Scenario = void (*)();
const std::map<std::string, Scenario> kScenarios = {
    {"placement", scenario_placement}, {"resize", scenario_resize},   {"zero", scenario_zero},
    {"default", scenario_default},     {"operators", scenario_operators}, {"failure", scenario_failure},
    {"failure_abort", scenario_failure_abort},
    {"suitesparse", scenario_suitesparse}, {"threads", scenario_threads}, {"stats", scenario_stats},
};

// Run only as a child (see the top of the file).
TEST(SpillChild, DISABLED_Scenario) {
  const char* name = std::getenv("RORORIDE_SPILL_TEST_SCENARIO");
  ASSERT_NE(name, nullptr);
  const auto it = kScenarios.find(name);
  ASSERT_NE(it, kScenarios.end()) << name;
  it->second();
  std::fflush(stdout);
}

// ===========================================================================
// Parent side.

struct TempDir {
  std::string path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/rororide-spill-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    if (!path.empty()) rmdir(path.c_str());
  }
};

struct Child {
  int status = -1;
  std::string out, err;
  std::map<std::string, std::vector<std::uint64_t>> facts;
  std::map<std::string, std::string> texts;

  bool aborted() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }
  bool exited_ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  std::uint64_t fact(const std::string& name) const {
    const auto it = facts.find(name);
    EXPECT_NE(it, facts.end()) << "no fact " << name << "\nstdout:\n" << out << "\nstderr:\n" << err;
    return it == facts.end() || it->second.empty() ? ~0ull : it->second[0];
  }
  // The allocator's own lines on standard error.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("rororide spill: ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `scenario` in a fresh copy of this binary. The RORORIDE_SPILL_*
// variables of this process are dropped; `env` sets the child's ("NAME=value";
// "NAME" alone for a variable that is present and empty).
Child run_child(const std::string& scenario, const std::vector<std::string>& env) {
  TempDir io;
  Child child;
  if (io.path.empty()) {
    ADD_FAILURE() << "cannot create a temporary directory";
    return child;
  }
  const std::string out_path = io.path + "/out", err_path = io.path + "/err";

  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "RORORIDE_SPILL_", 15) != 0) vars.emplace_back(*e);
  }
  vars.push_back("RORORIDE_SPILL_TEST_SCENARIO=" + scenario);
  for (const std::string& v : env) vars.push_back(v.find('=') == std::string::npos ? v + "=" : v);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string exe = "/proc/self/exe", also = "--gtest_also_run_disabled_tests",
              filter = "--gtest_filter=SpillChild.DISABLED_Scenario";
  char* argv[] = {exe.data(), also.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
    return child;
  }
  waitpid(pid, &child.status, 0);
  child.out = slurp(out_path);
  child.err = slurp(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());

  std::istringstream in(child.out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '@') continue;
    std::istringstream words(line.substr(1));
    std::string name, word;
    words >> name;
    std::getline(words >> std::ws, child.texts[name]);
    std::istringstream numbers(child.texts[name]);
    std::vector<std::uint64_t> values;
    for (std::uint64_t v; numbers >> v;) values.push_back(v);
    child.facts[name] = values;
  }
  return child;
}

// threshold, count, largest, live, peak
using Row = std::vector<std::uint64_t>;

void expect_stats(const Child& c, const std::string& step, const Row& expected) {
  const auto it = c.facts.find(step);
  ASSERT_NE(it, c.facts.end()) << "no step " << step << "\nstdout:\n" << c.out << "\nstderr:\n" << c.err;
  EXPECT_EQ(it->second, expected) << "step " << step;
}

TEST(SpillLog, FormatsSizesInTheLargestUnitWithATruncatedTenth) {
  struct Case {
    std::uint64_t size, live;
    const char* line;
  };
  const Case cases[] = {
      {67108864, 67108864, "rororide spill: +64.0 MB, 64.0 MB mapped\n"},
      {0, 1023, "rororide spill: +0 B, 1023 B mapped\n"},
      {1024, 1536, "rororide spill: +1.0 kB, 1.5 kB mapped\n"},
      {1048575, 1048576, "rororide spill: +1023.9 kB, 1.0 MB mapped\n"},
      {(1ull << 30) * 3 + (1ull << 30) / 10 * 9 + 1000, 1ull << 40,
       "rororide spill: +3.9 GB, 1.0 TB mapped\n"},
      {(1ull << 40) * 1024 + (1ull << 40) / 2, UINT64_MAX,
       "rororide spill: +1024.5 TB, 16777215.9 TB mapped\n"},
  };
  for (const Case& c : cases) {
    char buf[spill::detail::kLogBuffer];
    const std::size_t n = spill::detail::format_log_line(buf, '+', c.size, c.live);
    EXPECT_EQ(std::string(buf, n), c.line);
  }
  char buf[spill::detail::kLogBuffer];
  const std::size_t n = spill::detail::format_log_line(buf, '-', 1536, 0);
  EXPECT_EQ(std::string(buf, n), "rororide spill: -1.5 kB, 0 B mapped\n");
}

TEST(SpillAllocator, PlacesBlocksBySizeAndAlignment) {
  TempDir dir;
  const Child c = run_child("placement", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=1572864",
                                          "RORORIDE_SPILL_LOG"});
  ASSERT_TRUE(c.exited_ok()) << c.out << c.err;
  const std::uint64_t t = kT, t2 = 2 * kT + 512;
  expect_stats(c, "start", {t, 0, 0, 0, 0});
  expect_stats(c, "at", {t, 1, t, t, t});
  expect_stats(c, "at_released", {t, 1, t, 0, t});
  expect_stats(c, "below", {t, 1, t, 0, t});
  expect_stats(c, "wide", {t, 1, t, 0, t});
  expect_stats(c, "page", {t, 2, t2, t2, t2});
  expect_stats(c, "page_released", {t, 2, t2, 0, t2});
  expect_stats(c, "zeroed", {t, 3, t2, t, t2});
  expect_stats(c, "end", {t, 3, t2, 0, t2});
  // An unnamed file of the spill directory, page-aligned.
  EXPECT_EQ(c.texts.at("file").rfind(dir.path + "/", 0), 0u) << c.texts.at("file");
  EXPECT_NE(c.texts.at("file").find("(deleted)"), std::string::npos) << c.texts.at("file");
  EXPECT_EQ(c.fact("misaligned"), 0u);
  EXPECT_EQ(c.fact("intact"), 1u);
  EXPECT_EQ(c.fact("wide_misaligned"), 0u);
  EXPECT_EQ(c.fact("zero_filled"), 1u);
  const std::vector<std::string> expected_log = {
      "rororide spill: +1.5 MB, 1.5 MB mapped", "rororide spill: -1.5 MB, 0 B mapped",
      "rororide spill: +3.0 MB, 3.0 MB mapped", "rororide spill: -3.0 MB, 0 B mapped",
      "rororide spill: +1.5 MB, 1.5 MB mapped", "rororide spill: -1.5 MB, 0 B mapped",
  };
  EXPECT_EQ(c.log_lines(), expected_log);
}

TEST(SpillAllocator, ResizeMovesBlocksAcrossTheThreshold) {
  TempDir dir;
  const Child c = run_child("resize", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=1572864"});
  ASSERT_TRUE(c.exited_ok()) << c.out << c.err;
  const std::uint64_t t = kT;
  // Growing a spilled block maps a new file before the old one goes.
  expect_stats(c, "grown", {t, 2, 2 * t, 2 * t, 3 * t});
  expect_stats(c, "shrunk", {t, 2, 2 * t, 0, 3 * t});
  expect_stats(c, "regrown", {t, 3, 2 * t, t, 3 * t});
  expect_stats(c, "end", {t, 3, 2 * t, 0, 3 * t});
  for (const char* f : {"grown_intact", "shrunk_intact", "regrown_intact", "aligned_intact", "aligned_small_intact"}) {
    EXPECT_EQ(c.fact(f), 1u) << f;
  }
  EXPECT_EQ(c.fact("aligned_misaligned"), 0u);
  EXPECT_TRUE(c.log_lines().empty());  // no RORORIDE_SPILL_LOG
}

TEST(SpillAllocator, ThresholdZeroSpillsEveryNonEmptyBlockAndIsReadOnce) {
  TempDir dir;
  const Child c = run_child("zero", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=0"});
  ASSERT_TRUE(c.exited_ok()) << c.out << c.err;
  EXPECT_EQ(c.fact("threshold"), 0u);
  EXPECT_EQ(c.fact("one_count"), 1u);
  EXPECT_EQ(c.fact("one_live"), 1u);
  EXPECT_EQ(c.fact("empty_nonnull"), 1u);
  EXPECT_EQ(c.fact("heap_count"), 1u);  // the empty and the 8192-aligned block stayed on the heap
  EXPECT_EQ(c.fact("new_count"), 2u);
  EXPECT_EQ(c.fact("live_after"), 0u);
}

TEST(SpillAllocator, DefaultThresholdAndLogOfTheOperators) {
  TempDir dir;
  const Child c = run_child("default", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_LOG=0"});
  ASSERT_TRUE(c.exited_ok()) << c.out << c.err;
  const std::uint64_t m = 67108864;
  expect_stats(c, "start", {m, 0, 0, 0, 0});
  expect_stats(c, "block", {m, 1, m, m, m});
  expect_stats(c, "below", {m, 1, m, 0, m});
  const std::vector<std::string> expected_log = {"rororide spill: +64.0 MB, 64.0 MB mapped",
                                                 "rororide spill: -64.0 MB, 0 B mapped"};
  EXPECT_EQ(c.log_lines(), expected_log);
}

TEST(SpillAllocator, EveryOperatorFormReleasesWhereItAllocated) {
  TempDir dir;
  const Child c = run_child("operators", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=1572864"});
  ASSERT_TRUE(c.exited_ok()) << c.out << c.err;
  const std::uint64_t t = kT;
  // {blocks spilled since the start, bytes live relative to the start}
  const std::map<std::string, Row> expected = {
      {"unique", {1, t}},       {"unique_released", {1, 0}}, {"aligned_page", {2, t}},
      {"aligned_wide", {2, 0}}, {"nothrow", {3, t}},
  };
  for (const auto& [step, row] : expected) EXPECT_EQ(c.facts.at(step), row) << step;
  EXPECT_EQ(c.fact("wide_misaligned"), 0u);
  EXPECT_EQ(c.fact("vector_intact"), 1u);
  // The vector doubles from 8 bytes; 2 MB and 4 MB capacities are beyond the threshold.
  EXPECT_EQ(c.facts.at("vector"), (Row{5, 4194304}));
  EXPECT_EQ(c.facts.at("vector_released"), (Row{5, 0}));
  // Built with capacity kT, then grown to twice that by the append.
  EXPECT_EQ(c.facts.at("string"), (Row{7, 2 * t + 1}));
  EXPECT_EQ(c.facts.at("string_released"), (Row{7, 0}));
}

TEST(SpillAllocator, UncreatableFilesAreFailedAllocations) {
  TempDir dir;
  const Child c = run_child("failure", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=1572864"});
  ASSERT_TRUE(c.exited_ok()) << c.out << c.err;
  for (const char* f : {"rmdir", "allocate_null", "zeroed_null", "resize_null", "old_intact", "nothrow_null"}) {
    EXPECT_EQ(c.fact(f), 1u) << f;
  }
  expect_stats(c, "end", {kT, 0, 0, 0, 0});
  // Each failure names the directory and the system's reason (for a
  // removed directory, ENOENT or EPERM depending on the kernel).
  const std::string head = "rororide: cannot create a spill file in RORORIDE_SPILL_DIR '" + dir.path + "': ";
  const std::size_t at = c.err.find(head);
  ASSERT_NE(at, std::string::npos) << c.err;
  EXPECT_GT(c.err.find('\n', at), at + head.size()) << c.err;
  dir.path.clear();  // already removed
}

TEST(SpillAllocator, FailedThrowingAllocationEndsTheProcess) {
  TempDir dir;
  const Child c = run_child("failure_abort", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=1572864"});
  EXPECT_TRUE(c.aborted()) << c.status;
  EXPECT_NE(c.err.find("memory allocation of " + std::to_string(kT) + " bytes failed\n"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("rororide: cannot create a spill file in RORORIDE_SPILL_DIR '" + dir.path + "': "),
            std::string::npos)
      << c.err;
  EXPECT_EQ(c.out.find("survived"), std::string::npos);
  dir.path.clear();  // already removed
}

TEST(SpillAllocator, RoutesSuiteSparseMemory) {
  TempDir dir;
  const Child c = run_child("suitesparse", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=4096"});
  ASSERT_TRUE(c.exited_ok()) << c.out << c.err;
  for (const char* f : {"hooked", "residual_small", "status_ok", "spilled", "to_spill_intact", "spill_to_spill_intact",
                        "to_heap_intact", "calloc_zero"}) {
    EXPECT_EQ(c.fact(f), 1u) << f;
  }
  EXPECT_EQ(c.fact("factor_live"), 0u);
  // realloc to 100000 and to 8192 bytes, calloc of 10000 bytes.
  EXPECT_EQ(c.fact("realloc_count"), 3u);
  EXPECT_EQ(c.fact("live_after"), 0u);
}

TEST(SpillAllocator, ConcurrentSpillsAndUnsizedReleases) {
  TempDir dir;
  const Child c = run_child("threads", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=4096"});
  ASSERT_TRUE(c.exited_ok()) << c.out << c.err;
  EXPECT_EQ(c.fact("ok"), 1u);
  EXPECT_EQ(c.fact("count"), 1600u);
  EXPECT_EQ(c.fact("live"), 0u);
  EXPECT_EQ(c.fact("peak_covers"), 1u);
}

TEST(SpillConfiguration, SpillingOffOrSaturatedThreshold) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"unset", {}},
      // Without a directory the other two variables are not read.
      {"min_without_dir", {"RORORIDE_SPILL_MIN=12a", "RORORIDE_SPILL_LOG"}},
      {"saturated", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=12345678901234567890123"}},
      {"exactly_max", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=18446744073709551615"}},
  };
  for (const Case& k : cases) {
    const Child c = run_child("stats", k.env);
    ASSERT_TRUE(c.exited_ok()) << k.name << c.out << c.err;
    expect_stats(c, "stats", {kOff, 0, 0, 0, 0});
  }
  const Child c = run_child("stats", {"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=18446744073709551614"});
  expect_stats(c, "stats", {kOff - 1, 0, 0, 0, 0});
}

TEST(SpillConfiguration, BadSettingsAbortWithTheirMessage) {
  TempDir dir;
  const std::string file = dir.path + "/plain";
  std::ofstream(file) << "x";
  // The directory's path and the system's reason.
  auto dir_message = [](const std::string& d, const char* reason) {
    return "rororide: RORORIDE_SPILL_DIR '" + d + "' cannot be opened as a directory: " + reason + "\n";
  };
  const std::string min_message = "rororide: RORORIDE_SPILL_MIN must be a byte count\n";
  struct Case {
    std::vector<std::string> env;
    std::string message;
  };
  const Case cases[] = {
      {{"RORORIDE_SPILL_DIR=" + file}, dir_message(file, "Not a directory")},
      {{"RORORIDE_SPILL_DIR=" + dir.path + "/missing"}, dir_message(dir.path + "/missing", "No such file or directory")},
      {{"RORORIDE_SPILL_DIR"}, dir_message("", "No such file or directory")},
      // The directory is checked first.
      {{"RORORIDE_SPILL_DIR=" + file, "RORORIDE_SPILL_MIN=12a"}, dir_message(file, "Not a directory")},
      {{"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=12a"}, min_message},
      {{"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN"}, min_message},
      {{"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN= 5"}, min_message},
      {{"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=-1"}, min_message},
      {{"RORORIDE_SPILL_DIR=" + dir.path, "RORORIDE_SPILL_MIN=1e6"}, min_message},
  };
  for (const Case& k : cases) {
    const Child c = run_child("stats", k.env);
    EXPECT_TRUE(c.aborted()) << k.env.back() << " status " << c.status;
    EXPECT_EQ(c.err, k.message) << k.env.back();
    EXPECT_EQ(c.out.find('@'), std::string::npos) << k.env.back();  // nothing ran
  }
  unlink(file.c_str());
}

}  // namespace
