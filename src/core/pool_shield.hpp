// Keeps process signals off the work-stealing pool's threads (see
// signal_hold.hpp), for the sources that drive the pool themselves
// (parallel.cpp, the supernodal factor's arenas); it includes oneTBB, so
// no other header may include it.
// - A pool thread blocks them all as it joins an observed arena, before
//   it looks for a task.
// - The pool starts threads while work is handed to it, some of which may
//   not join an arena before the work is done: until each of the pool's
//   threads has blocked them, a thread handing work to the pool holds
//   those that have a handler while the pool has its work.
#pragma once

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <optional>

#include "core/signal_hold.hpp"

namespace ror::par {

// Blocks every process signal but those a fault raises on the faulting
// thread itself, for good, on a pool thread (once per thread).
void block_process_signals();

// Observes from its construction to its end: the arena of the thread
// that constructs it, or the one given.
class PoolShield final : public tbb::task_scheduler_observer {
 public:
  PoolShield() { observe(true); }
  explicit PoolShield(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
  ~PoolShield() override { observe(false); }
  void on_scheduler_entry(bool worker) override {
    if (worker) block_process_signals();
  }
};

// Held while the calling thread hands work to the pool: its own arena is
// observed (once per thread), and until every pool thread has blocked
// process signals, this thread holds those that have a handler for the
// scope (threads the pool starts meanwhile inherit the mask).
class PoolEntry {
 public:
  PoolEntry();
  PoolEntry(const PoolEntry&) = delete;
  PoolEntry& operator=(const PoolEntry&) = delete;

 private:
  std::optional<SignalsHeld> held_;
};

}  // namespace ror::par
