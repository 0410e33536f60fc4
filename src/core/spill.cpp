#include "core/spill.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace ror::spill {
namespace {

// ---------------------------------------------------------------------------
// Process-wide state. Everything is constant-initialised and trivially
// destructible: the allocator serves requests before any static constructor
// of the module has run and after every static destructor has.

constinit std::atomic<bool> g_configured{false};
constinit std::atomic<std::uint64_t> g_threshold{kOff};  // THRESHOLD
constinit std::atomic<int> g_dir{-1};                    // DIR
constinit std::atomic<bool> g_log{false};                // LOG
constinit std::atomic<std::uint64_t> g_count{0};         // COUNT
constinit std::atomic<std::uint64_t> g_live{0};          // LIVE
constinit std::atomic<std::uint64_t> g_peak{0};          // PEAK
constinit std::atomic<std::uint64_t> g_largest{0};       // LARGEST

[[noreturn]] void die(const char* message) noexcept {
  [[maybe_unused]] ssize_t r = ::write(2, message, std::strlen(message));
  std::abort();
}

// The spill directory as the user named it, for messages (truncated to
// the buffer; set once by the configuration, before any spill).
constinit char g_dir_path[1024] = {};

// Appends `text` to the line being built in [*at, end), truncating.
void put(char*& at, char* end, const char* text) noexcept {
  while (*text != '\0' && at < end) *at++ = *text++;
}

// One line on standard error: `parts` (the spill directory's path among
// them), then the operating system's reason for `err`. Written with one
// write, without allocating.
void report_line(std::initializer_list<const char*> parts, int err) noexcept {
  char line[1536];
  char* at = line;
  char* const end = line + sizeof line - 1;
  for (const char* p : parts) put(at, end, p);
  const char* reason = ::strerrordesc_np(err);
  put(at, end, reason != nullptr ? reason : "unknown error");
  *at++ = '\n';
  [[maybe_unused]] ssize_t r = ::write(2, line, static_cast<std::size_t>(at - line));
}

// "rororide: {what} in RORORIDE_SPILL_DIR '{dir}': {reason}\n".
void report_dir_failure(const char* what, int err) noexcept {
  report_line({"rororide: ", what, " in RORORIDE_SPILL_DIR '", g_dir_path, "': "}, err);
}

// The directory itself cannot be opened (missing, a file, unreadable).
void report_dir_unusable(int err) noexcept {
  report_line({"rororide: RORORIDE_SPILL_DIR '", g_dir_path, "' cannot be opened as a directory: "}, err);
}

// ---------------------------------------------------------------------------
// Registry of live spilled blocks (address -> size), for the releases that
// do not know the size. Open addressing with linear probing over a table
// that lives in its own anonymous mapping: it must not allocate through the
// allocator it serves. Deletion shifts the following entries back, so there
// are no tombstones and lookups stay short.

struct Slot {
  std::uintptr_t key;  // block address; 0 marks a free slot
  std::size_t size;
};

class Registry {
 public:
  // False when the table cannot grow (no memory for a larger mapping).
  bool insert(void* p, std::size_t size) noexcept {
    std::lock_guard lock(mutex_);
    if ((used_ + 1) * 2 > capacity_ && !grow()) return false;
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(p);
    std::size_t i = home(key);
    while (slots_[i].key != 0) i = (i + 1) & (capacity_ - 1);
    slots_[i] = Slot{key, size};
    ++used_;
    blocks_.store(used_, std::memory_order_relaxed);
    return true;
  }

  // The size of `p` if it is a live spilled block, else 0.
  std::size_t find(void* p) noexcept {
    if (blocks_.load(std::memory_order_relaxed) == 0) return 0;
    std::lock_guard lock(mutex_);
    const std::size_t i = index_of(reinterpret_cast<std::uintptr_t>(p));
    return i == kMissing ? 0 : slots_[i].size;
  }

  // Removes `p` and returns its size, or 0 when `p` is not a spilled block.
  std::size_t erase(void* p) noexcept {
    // A block released here was registered before the pointer reached the
    // releasing thread, so a zero count means `p` is not ours.
    if (blocks_.load(std::memory_order_relaxed) == 0) return 0;
    std::lock_guard lock(mutex_);
    std::size_t i = index_of(reinterpret_cast<std::uintptr_t>(p));
    if (i == kMissing) return 0;
    const std::size_t size = slots_[i].size;
    // Backward-shift deletion: pull later entries of the probe run into the
    // hole unless their home lies cyclically in (hole, j].
    const std::size_t mask = capacity_ - 1;
    for (std::size_t j = (i + 1) & mask; slots_[j].key != 0; j = (j + 1) & mask) {
      const std::size_t h = home(slots_[j].key);
      const bool stays = (i <= j) ? (i < h && h <= j) : (i < h || h <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i].key = 0;
    --used_;
    blocks_.store(used_, std::memory_order_relaxed);
    return size;
  }

  // Fork handlers: a child must not inherit the lock held by another thread.
  void lock() noexcept { mutex_.lock(); }
  void unlock() noexcept { mutex_.unlock(); }

 private:
  static constexpr std::size_t kMissing = SIZE_MAX;
  static constexpr std::size_t kInitialCapacity = 256;  // one 4 KiB page of slots

  std::size_t home(std::uintptr_t key) const noexcept {
    // Addresses are page-aligned: drop the zero bits, then multiplicative hashing.
    return static_cast<std::size_t>(((key >> 12) * 0x9E3779B97F4A7C15ull) >> (64 - log2_capacity_));
  }

  std::size_t index_of(std::uintptr_t key) const noexcept {
    if (capacity_ == 0) return kMissing;
    for (std::size_t i = home(key);; i = (i + 1) & (capacity_ - 1)) {
      if (slots_[i].key == key) return i;
      if (slots_[i].key == 0) return kMissing;
    }
  }

  bool grow() noexcept {
    const std::size_t capacity = capacity_ == 0 ? kInitialCapacity : capacity_ * 2;
    void* m = ::mmap(nullptr, capacity * sizeof(Slot), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    Slot* old = slots_;
    const std::size_t old_capacity = capacity_;
    slots_ = static_cast<Slot*>(m);  // zero-filled: every slot free
    capacity_ = capacity;
    log2_capacity_ = static_cast<unsigned>(__builtin_ctzll(capacity));
    for (std::size_t k = 0; k < old_capacity; ++k) {
      if (old[k].key == 0) continue;
      std::size_t i = home(old[k].key);
      while (slots_[i].key != 0) i = (i + 1) & (capacity_ - 1);
      slots_[i] = old[k];
    }
    if (old != nullptr) ::munmap(old, old_capacity * sizeof(Slot));
    return true;
  }

  std::mutex mutex_;
  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;  // a power of two, or 0 before the first insert
  unsigned log2_capacity_ = 0;
  std::size_t used_ = 0;
  std::atomic<std::size_t> blocks_{0};  // `used_`, readable without the lock
};

constinit Registry g_registry;

// ---------------------------------------------------------------------------
// Configuration.

// RORORIDE_SPILL_MIN: one or more ASCII digits, accumulated with saturation.
std::uint64_t parse_byte_count(const char* text) noexcept {
  if (*text == '\0') die("rororide: RORORIDE_SPILL_MIN must be a byte count\n");
  std::uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') die("rororide: RORORIDE_SPILL_MIN must be a byte count\n");
    std::uint64_t next;
    if (__builtin_mul_overflow(value, 10u, &next) || __builtin_add_overflow(next, std::uint64_t(*c - '0'), &next)) {
      next = kOff;
    }
    value = next;
  }
  return value;
}

void configure_once() noexcept {
  std::uint64_t threshold = kOff;
  bool log = false;
  if (const char* dir = std::getenv("RORORIDE_SPILL_DIR")) {
    {
      std::size_t n = 0;
      while (dir[n] != '\0' && n + 1 < sizeof g_dir_path) {
        g_dir_path[n] = dir[n];
        ++n;
      }
      g_dir_path[n] = '\0';
    }
    // A missing directory, a file or a folder that cannot be read is
    // reported with its path and the system's reason.
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      report_dir_unusable(errno);
      std::abort();
    }
    // A directory that cannot hold a spill file (read-only, or on a file
    // system without unnamed temporary files) is found now, while the
    // module loads, rather than by the first large block.
    const int probe = ::openat(fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) {
      report_dir_failure("cannot create a spill file", errno);
      std::abort();
    }
    ::close(probe);
    const char* min = std::getenv("RORORIDE_SPILL_MIN");
    threshold = min == nullptr ? kDefaultThreshold : parse_byte_count(min);
    log = std::getenv("RORORIDE_SPILL_LOG") != nullptr;
    // Several threads may configure at once; the first descriptor wins.
    int none = -1;
    if (g_dir.compare_exchange_strong(none, fd, std::memory_order_acq_rel)) {
      ::pthread_atfork([] { g_registry.lock(); }, [] { g_registry.unlock(); }, [] { g_registry.unlock(); });
    } else {
      ::close(fd);
    }
  }
  g_log.store(log, std::memory_order_relaxed);
  g_threshold.store(threshold, std::memory_order_relaxed);
  g_configured.store(true, std::memory_order_release);
  detail::g_gate.store(threshold, std::memory_order_release);
}

inline void configure() noexcept {
  if (!g_configured.load(std::memory_order_acquire)) configure_once();
}

// The placement rule (the allocator is configured). An empty block has
// nothing to put in a file (and a zero-length mapping does not exist), so it
// stays on the heap even under a threshold of 0.
inline bool spills(std::size_t size, std::size_t align) noexcept {
  const std::uint64_t threshold = g_threshold.load(std::memory_order_relaxed);
  return threshold != kOff && size >= threshold && align <= kPage && size != 0;
}

// ---------------------------------------------------------------------------
// Spilled blocks.

void log_event(char sign, std::uint64_t size, std::uint64_t live) noexcept {
  if (!g_log.load(std::memory_order_relaxed)) return;
  char buf[detail::kLogBuffer];
  const std::size_t n = detail::format_log_line(buf, sign, size, live);
  [[maybe_unused]] ssize_t r = ::write(2, buf, n);  // logging never fails the operation
}

void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t value) noexcept {
  std::uint64_t seen = counter.load(std::memory_order_relaxed);
  while (seen < value && !counter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// One unnamed temporary file in the spill directory, mapped shared.
void* map_block(std::size_t size) noexcept {
  if (size > static_cast<std::size_t>(INT64_MAX)) return nullptr;  // no file is that long
  // A failure is reported here, naming the directory and the reason,
  // before the failed allocation ends the process.
  const int fd = ::openat(g_dir.load(std::memory_order_acquire), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    report_dir_failure("cannot create a spill file", errno);
    return nullptr;
  }
  int rc;
  do {
    rc = ::fallocate(fd, 0, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    char what[96];
    char* at = what;
    put(at, what + sizeof what - 1, "cannot reserve a spill file of ");
    at += detail::format_size(at, size);
    *at = '\0';
    report_dir_failure(what, err);
    return nullptr;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int map_err = errno;
  ::close(fd);  // the mapping keeps the file
  if (p == MAP_FAILED) {
    report_dir_failure("cannot map a spill file", map_err);
    return nullptr;
  }
  if (!g_registry.insert(p, size)) {
    ::munmap(p, size);
    return nullptr;
  }
  const std::uint64_t live = g_live.fetch_add(size, std::memory_order_relaxed) + size;
  raise_to(g_peak, live);
  raise_to(g_largest, size);
  g_count.fetch_add(1, std::memory_order_relaxed);
  log_event('+', size, live);
  return p;
}

// Unmaps `p` if it is a live spilled block; false otherwise.
bool unmap_block(void* p) noexcept {
  const std::size_t size = g_registry.erase(p);
  if (size == 0) return false;
  ::munmap(p, size);
  const std::uint64_t live = g_live.fetch_sub(size, std::memory_order_relaxed) - size;
  log_event('-', size, live);
  return true;
}

// Reading the configuration happens while the module is loaded, so a bad
// configuration ends the process during the import, before any library
// whose memory functions are routed here has allocated anything.
[[maybe_unused]] const bool g_started = [] {
  configure();
  return true;
}();

}  // namespace

// ---------------------------------------------------------------------------
// Public entry points.

SpillStats spill_stats() noexcept {
  configure();
  return SpillStats{
      g_threshold.load(std::memory_order_relaxed), g_count.load(std::memory_order_relaxed),
      g_largest.load(std::memory_order_relaxed),   g_live.load(std::memory_order_relaxed),
      g_peak.load(std::memory_order_relaxed),
  };
}

// C semantics: malloc alignment, no size on free and realloc, never a throw.

void* c_malloc(std::size_t n) noexcept { return allocate(n, kMallocAlign); }

void* c_calloc(std::size_t count, std::size_t size) noexcept {
  std::size_t total;
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  return allocate_zeroed(total, kMallocAlign);
}

void* c_realloc(void* p, std::size_t n) noexcept {
  if (p == nullptr) return allocate(n, kMallocAlign);
  configure();
  const std::size_t spilled_size =
      (reinterpret_cast<std::uintptr_t>(p) & (kPage - 1)) == 0 ? g_registry.find(p) : 0;
  const bool new_spills = spills(n, kMallocAlign);
  if (spilled_size == 0 && !new_spills) return detail::heap_resize(p, malloc_usable_size(p), kMallocAlign, n);
  // A heap block's requested size is unknown here; its usable size is at
  // least that and all of it is readable.
  const std::size_t old_size = spilled_size != 0 ? spilled_size : malloc_usable_size(p);
  void* q = allocate(n, kMallocAlign);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, old_size < n ? old_size : n);
  if (spilled_size == 0 || !unmap_block(p)) std::free(p);
  return q;
}

void c_free(void* p) noexcept { release_unknown(p); }

namespace detail {

void* heap_allocate_zeroed(std::size_t size, std::size_t align) noexcept {
  if (align <= kMallocAlign && align <= size) return std::calloc(size, 1);
  void* p = heap_allocate(size, align);
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

void* heap_resize(void* p, std::size_t old_size, std::size_t align, std::size_t new_size) noexcept {
  if (align <= kMallocAlign && align <= new_size) return std::realloc(p, new_size);
  void* q = heap_allocate(new_size, align);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, old_size < new_size ? old_size : new_size);
  std::free(p);
  return q;
}

void* allocate_slow(std::size_t size, std::size_t align, bool zeroed) noexcept {
  configure();
  if (spills(size, align)) return map_block(size);  // a new file reads as zeros
  return zeroed ? heap_allocate_zeroed(size, align) : heap_allocate(size, align);
}

void release_slow(void* p, std::size_t size, std::size_t align) noexcept {
  configure();
  if (spills(size, align) && unmap_block(p)) return;
  std::free(p);
}

void release_unknown_slow(void* p) noexcept {
  configure();
  if (!unmap_block(p)) std::free(p);
}

void* resize_slow(void* p, std::size_t old_size, std::size_t align, std::size_t new_size) noexcept {
  configure();
  if (!spills(old_size, align) && !spills(new_size, align)) return heap_resize(p, old_size, align, new_size);
  void* q = allocate_slow(new_size, align, false);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, old_size < new_size ? old_size : new_size);
  release_slow(p, old_size, align);
  return q;
}

namespace {

char* put_decimal(char* out, std::uint64_t v) noexcept {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* put_text(char* out, const char* text) noexcept {
  while (*text != '\0') *out++ = *text++;
  return out;
}

// "N B" below 1024, else "W.T unit" in the largest unit reached (TB at most),
// the tenth truncated.
char* put_size(char* out, std::uint64_t v) noexcept {
  if (v < 1024) return put_text(put_decimal(out, v), " B");
  static constexpr const char* kUnits[] = {" kB", " MB", " GB", " TB"};
  std::uint64_t unit = 1024;
  int u = 0;
  while (u < 3 && v / 1024 >= unit) {
    unit *= 1024;
    ++u;
  }
  out = put_decimal(out, v / unit);
  *out++ = '.';
  *out++ = static_cast<char>('0' + (v % unit) * 10 / unit);
  return put_text(out, kUnits[u]);
}

}  // namespace

std::size_t format_size(char* out, std::uint64_t size) noexcept { return static_cast<std::size_t>(put_size(out, size) - out); }

std::size_t format_log_line(char (&buf)[kLogBuffer], char sign, std::uint64_t size, std::uint64_t live) noexcept {
  // Longest line: 17 + 13 + 2 + 13 + 8 = 53 bytes ("16777215.9 TB" twice).
  char* out = put_text(buf, "rororide spill: ");
  *out++ = sign;
  out = put_size(out, size);
  out = put_text(out, ", ");
  out = put_size(out, live);
  out = put_text(out, " mapped\n");
  return static_cast<std::size_t>(out - buf);
}

}  // namespace detail
}  // namespace ror::spill
