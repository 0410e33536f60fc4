// The spilling allocator: the global allocator of the module's own code.
//
// Every allocation, release and resize the module makes goes through here
// (operator new/delete in new_delete.cpp, and the C-semantics functions
// below, which C libraries with replaceable memory functions are given).
// A block of at least THRESHOLD bytes with an alignment of at most one page
// lives in its own anonymous temporary file in the spill directory, mapped
// shared; every other block is a heap block (malloc / posix_memalign).
//
// Configuration comes from the environment, read once by the first
// allocation or release that reaches the allocator:
//   RORORIDE_SPILL_DIR  the spill directory; unset: nothing spills
//   RORORIDE_SPILL_MIN  threshold in bytes, decimal digits (default 64 MiB)
//   RORORIDE_SPILL_LOG  present: one line on standard error per spill and
//                       per release of a spilled block
// A directory that cannot be opened or cannot hold a spill file (probed
// once, while the module loads), or a threshold that is not a byte count,
// ends the process with a message on standard error. A spill file that
// cannot be created, reserved (a full directory) or mapped later is a
// failed allocation, reported first on standard error with the directory
// and the operating system's reason.
//
// Whether a block spills is a function of its size and alignment only, so
// a sized release finds the block where its allocation put it. Releases
// that do not know the size (unsized operator delete, C `free`) look the
// block up in a registry of live spilled blocks; a spilled block is always
// page-aligned, so most of them never take the registry's lock.
//
// Nothing here allocates through operator new, and nothing here throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace ror::spill {

// Largest alignment a spilled block can honour: mappings start on a page.
inline constexpr std::size_t kPage = 4096;
// Alignment malloc guarantees on x86-64 glibc.
inline constexpr std::size_t kMallocAlign = 16;
// THRESHOLD when spilling is off.
inline constexpr std::uint64_t kOff = UINT64_MAX;
// Threshold when RORORIDE_SPILL_DIR is set and RORORIDE_SPILL_MIN is not.
inline constexpr std::uint64_t kDefaultThreshold = 67108864;

// A snapshot of the counters; `threshold` is kOff when spilling is off.
struct SpillStats {
  std::uint64_t threshold;
  std::uint64_t count;    // blocks spilled so far
  std::uint64_t largest;  // largest single block spilled
  std::uint64_t live;     // bytes mapped right now
  std::uint64_t peak;     // largest value `live` has reached
};

// Configures the allocator if nothing has yet, then reads the counters.
SpillStats spill_stats() noexcept;

namespace detail {

// The threshold test of every allocation site. 0 until the allocator is
// configured, so the first request always reaches the slow path, which
// configures; afterwards the threshold itself. A configured threshold of 0
// sends every request to the slow path, which is where such blocks go
// anyway; the slow path keeps its own "configured" flag, so 0 is never
// mistaken for the state before configuration.
inline std::atomic<std::uint64_t> g_gate{0};

inline void* heap_allocate(std::size_t size, std::size_t align) noexcept {
  if (align <= kMallocAlign && align <= size) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, align < 8 ? 8 : align, size) == 0 ? p : nullptr;
}

void* heap_allocate_zeroed(std::size_t size, std::size_t align) noexcept;
void* heap_resize(void* p, std::size_t old_size, std::size_t align, std::size_t new_size) noexcept;

void* allocate_slow(std::size_t size, std::size_t align, bool zeroed) noexcept;
void release_slow(void* p, std::size_t size, std::size_t align) noexcept;
void release_unknown_slow(void* p) noexcept;
void* resize_slow(void* p, std::size_t old_size, std::size_t align, std::size_t new_size) noexcept;

// Writes "rororide spill: {sign}{size}, {live} mapped\n" into `buf` and
// returns its length. Sizes below 1024 print as "N B", larger ones as the
// whole number of the largest unit reached (kB, MB, GB, TB, powers of 1024),
// a point and the truncated tenth ("1.5 kB", "64.0 MB").
inline constexpr std::size_t kLogBuffer = 96;
std::size_t format_log_line(char (&buf)[kLogBuffer], char sign, std::uint64_t size, std::uint64_t live) noexcept;
// Writes a size by the same rule into `out` (at least 16 bytes); returns
// its length.
std::size_t format_size(char* out, std::uint64_t size) noexcept;

}  // namespace detail

// A block of `size` bytes aligned to `align` (a power of two), or null on
// failure (also when a spill file cannot be created, reserved or mapped).
inline void* allocate(std::size_t size, std::size_t align) noexcept {
  if (size < detail::g_gate.load(std::memory_order_relaxed)) return detail::heap_allocate(size, align);
  return detail::allocate_slow(size, align, false);
}

// The same, filled with zeros (a spilled block is zero by construction).
inline void* allocate_zeroed(std::size_t size, std::size_t align) noexcept {
  if (size < detail::g_gate.load(std::memory_order_relaxed)) return detail::heap_allocate_zeroed(size, align);
  return detail::allocate_slow(size, align, true);
}

// Releases a block with the size and alignment it was allocated with.
inline void release(void* p, std::size_t size, std::size_t align) noexcept {
  if (p == nullptr) return;
  if (size < detail::g_gate.load(std::memory_order_relaxed)) {
    std::free(p);
    return;
  }
  detail::release_slow(p, size, align);
}

// Releases a block whose size is not known (unsized operator delete, C free).
inline void release_unknown(void* p) noexcept {
  if (p == nullptr) return;
  // A spilled block starts on a page; anything else is a heap block.
  if ((reinterpret_cast<std::uintptr_t>(p) & (kPage - 1)) != 0) {
    std::free(p);
    return;
  }
  detail::release_unknown_slow(p);
}

// Moves the block to `new_size` bytes, keeping the first min(old, new)
// bytes. On failure returns null and the old block stays valid. A spilled
// block is never grown in place.
inline void* resize(void* p, std::size_t old_size, std::size_t align, std::size_t new_size) noexcept {
  const std::uint64_t gate = detail::g_gate.load(std::memory_order_relaxed);
  if (old_size < gate && new_size < gate) return detail::heap_resize(p, old_size, align, new_size);
  return detail::resize_slow(p, old_size, align, new_size);
}

// The C library's malloc, calloc, realloc and free over this allocator:
// blocks aligned as malloc aligns them, released and resized without their
// size (realloc keeps the first min(old, new) bytes and, on failure,
// returns null and leaves the block valid).
void* c_malloc(std::size_t n) noexcept;
void* c_calloc(std::size_t count, std::size_t size) noexcept;
void* c_realloc(void* p, std::size_t n) noexcept;
void c_free(void* p) noexcept;

}  // namespace ror::spill
