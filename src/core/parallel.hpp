// Data-parallel helpers over the global work-stealing pool.
//
// This header is light on purpose (no oneTBB): the loops take a
// FunctionRef and the pool is driven from parallel.cpp. Every loop runs
// isolated, so a thread that waits inside it never picks up an unrelated
// task that could want a lock the caller holds.
//
// Serial is parallel with one piece: a kernel takes a range [begin, end)
// and the driver only splits it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror::par {

// Minimum items per task for loops over values (a pool task costs about a
// microsecond; 256 cheap items amortise it).
inline constexpr std::size_t kMinItems = 256;

// Minimum rows per task for a loop over the rows of a field zone with
// `components` values per row: max(1, 256 / components).
inline std::size_t row_grain(std::size_t components) {
  return components == 0 ? kMinItems : std::max<std::size_t>(1, kMinItems / components);
}

// Runs body(begin, end) over [0, n) in pieces of at least `min_piece`
// items (a single piece when n < 2 * min_piece). Pieces run in any order.
void for_each_piece(std::size_t n, std::size_t min_piece, FunctionRef<void(std::size_t, std::size_t)> body);

// Same with a fallible body: the error of the lowest failing piece wins
// (the one a serial loop meets first, whatever the thread timing); pieces
// above a failed one that have not started are skipped, and the others'
// errors are dropped.
Status try_for_each_piece(std::size_t n, std::size_t min_piece, FunctionRef<Status(std::size_t, std::size_t)> body);

// Runs a and b, possibly at the same time, and returns when both are done.
void invoke(FunctionRef<void()> a, FunctionRef<void()> b);

// Number of threads of the pool.
std::size_t concurrency();

// Reduction whose result does not depend on the number of threads: the
// range is cut into fixed chunks of `chunk` items, each chunk is mapped to
// a partial value (map(begin, end) -> T) in parallel, and the partials are
// combined in chunk order from `init`.
template <class T, class Map, class Combine>
T reduce(std::size_t n, std::size_t chunk, T init, Map&& map, Combine&& combine) {
  if (chunk == 0) chunk = 1;
  const std::size_t chunks = (n + chunk - 1) / chunk;
  if (chunks <= 1) return n == 0 ? init : combine(std::move(init), map(std::size_t{0}, n));
  std::vector<T> partial(chunks, init);
  for_each_piece(chunks, 1, [&](std::size_t cb, std::size_t ce) {
    for (std::size_t c = cb; c < ce; ++c) partial[c] = map(c * chunk, std::min(n, (c + 1) * chunk));
  });
  T acc = std::move(init);
  for (auto& p : partial) acc = combine(std::move(acc), std::move(p));
  return acc;
}

// Stable parallel sort (merge sort: halves sorted in parallel, then merged).
template <class It, class Cmp>
void stable_sort(It first, It last, Cmp cmp) {
  constexpr std::ptrdiff_t kSerialBelow = 1 << 14;
  const auto n = last - first;
  if (n <= kSerialBelow) {
    std::stable_sort(first, last, cmp);
    return;
  }
  It mid = first + n / 2;
  invoke([&] { par::stable_sort(first, mid, cmp); }, [&] { par::stable_sort(mid, last, cmp); });
  std::inplace_merge(first, mid, last, cmp);
}

template <class It>
void stable_sort(It first, It last) {
  par::stable_sort(first, last, std::less<>());
}

}  // namespace ror::par
