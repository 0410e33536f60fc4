#include "core/parallel.hpp"

#include <pthread.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "core/pool_shield.hpp"
#include "core/signal_hold.hpp"

namespace ror::par {

namespace {

// A blocked_range splits in halves while its size exceeds the grain, so a
// grain of 2L - 1 keeps every piece at least L long.
std::size_t grain_for(std::size_t min_piece) { return min_piece <= 1 ? 1 : 2 * min_piece - 1; }

// A pool thread whose process signals are blocked; how many such threads.
thread_local bool t_blocked = false;
std::atomic<int> g_blocked{0};

// Whether every thread the pool may start has blocked process signals.
bool pool_shielded() {
  const auto workers =
      static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)) - 1;
  return g_blocked.load(std::memory_order_relaxed) >= workers;
}

}  // namespace

void block_process_signals() {
  if (t_blocked) return;
  t_blocked = true;
  const sigset_t set = process_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_blocked.fetch_add(1, std::memory_order_relaxed);
}

PoolEntry::PoolEntry() {
  // A pool thread running a nested loop stays in the arena it serves, its
  // signals blocked already.
  if (t_blocked) return;
  // The observer of this thread's arena, for the thread's life (it leaves
  // the arena's list as the thread ends; an arena gone first has dropped
  // it already).
  thread_local std::unique_ptr<PoolShield> shield;
  if (!shield) shield = std::make_unique<PoolShield>();
  if (!pool_shielded()) held_.emplace(handled_signals());
}

void for_each_piece(std::size_t n, std::size_t min_piece, FunctionRef<void(std::size_t, std::size_t)> body) {
  if (n == 0) return;
  if (n < 2 * std::max<std::size_t>(min_piece, 1)) {
    body(0, n);
    return;
  }
  const PoolEntry entry;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, grain_for(min_piece)),
        [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  });
}

Status try_for_each_piece(std::size_t n, std::size_t min_piece, FunctionRef<Status(std::size_t, std::size_t)> body) {
  // The error of the lowest failing piece wins, whatever the thread timing:
  // a piece that starts after a lower one failed is skipped, the pieces
  // below it still run, so the answer is the one a serial loop gives.
  std::atomic<std::size_t> lowest{std::numeric_limits<std::size_t>::max()};
  std::mutex m;
  std::optional<Error> first;
  for_each_piece(n, min_piece, [&](std::size_t b, std::size_t e) {
    if (b > lowest.load(std::memory_order_relaxed)) return;
    Status s = body(b, e);
    if (!s.ok()) {
      std::lock_guard<std::mutex> g(m);
      if (b < lowest.load(std::memory_order_relaxed)) {
        first.emplace(std::move(s).error());
        lowest.store(b, std::memory_order_relaxed);
      }
    }
  });
  if (first) return std::move(*first);
  return {};
}

void invoke(FunctionRef<void()> a, FunctionRef<void()> b) {
  const PoolEntry entry;
  tbb::this_task_arena::isolate([&] { tbb::parallel_invoke([&] { a(); }, [&] { b(); }); });
}

std::size_t concurrency() { return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()); }

}  // namespace ror::par
