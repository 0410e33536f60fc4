#include "core/parallel.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>

namespace ror::par {

namespace {

// A blocked_range splits in halves while its size exceeds the grain, so a
// grain of 2L - 1 keeps every piece at least L long.
std::size_t grain_for(std::size_t min_piece) { return min_piece <= 1 ? 1 : 2 * min_piece - 1; }

}  // namespace

void for_each_piece(std::size_t n, std::size_t min_piece, FunctionRef<void(std::size_t, std::size_t)> body) {
  if (n == 0) return;
  if (n < 2 * std::max<std::size_t>(min_piece, 1)) {
    body(0, n);
    return;
  }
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
  tbb::this_task_arena::isolate([&] { tbb::parallel_invoke([&] { a(); }, [&] { b(); }); });
}

std::size_t concurrency() { return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()); }

}  // namespace ror::par
