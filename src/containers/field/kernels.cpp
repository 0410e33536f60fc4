// Row and value kernels of field zones. Each kernel works on one range of
// rows (or values) and the drivers of parallel.hpp only split the range, so
// a small zone runs the same code as one piece.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include <emmintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "containers/field.hpp"
#include "core/parallel.hpp"
#include "core/spill.hpp"

namespace ror {

namespace {

// Smallest piece, in values, of a loop that streams whole value arrays
// (arithmetic, masks, copies, folds), and the size below which such a loop
// runs on the calling thread alone. A value costs 1-2 ns there (a + b on
// 10^6 values: 1.6 ms on one thread), so a piece of 32 Ki values (256 KiB
// per array) is about 50 µs of work, against a few µs to wake a worker and
// hand it the piece; 10^6 values still make some four pieces per thread on
// eight. Measured from Python on an 8-core machine, all threads against
// one: a + b on 10^5 values 0.054 ms against 0.085 ms, on 10^6 values
// 1.0 ms against 1.6 ms; at 3·10^4 values (one piece) no pool is involved.
constexpr std::size_t kStreamValues = std::size_t{32} << 10;

}  // namespace

// The whole 2 MiB pages of the block, advised as huge pages.
void advise_huge_pages(void* p, std::size_t bytes) noexcept {
  // The transparent huge page size of x86-64; advice on a range that is not
  // aligned to it is ignored, so the range is shrunk to whole pages.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

namespace value_blocks {

namespace {

// At most two blocks are kept: `c = a + b` in a loop releases one result
// per step (the previous c), and `a + b - c` one temporary; a third would
// mostly hold memory. At most 256 MiB in all (3·10^7 values), so a process
// whose fields are gone keeps little. Nothing is kept while large blocks
// spill to files (the spill counters then show every block as it is).
// Only blocks from 32 MiB on are kept: below that size the C library's
// malloc recycles released blocks itself (its mapping threshold rises to
// the size of a released block, up to 32 MiB), above it every block is a
// fresh mapping whose pages the kernel faults in and clears one by one.
constexpr std::size_t kKeptBlocks = 2;
constexpr std::size_t kKeptBytes = std::size_t{256} << 20;
constexpr std::size_t kKeepFromBytes = std::size_t{32} << 20;

struct Kept {
  void* p;
  std::size_t bytes;
};

constinit std::mutex g_mutex;
constinit Kept g_kept[kKeptBlocks] = {};  // most recent first; p null: free slot

std::size_t kept_bytes() {
  std::size_t total = 0;
  for (const Kept& k : g_kept) total += k.p ? k.bytes : 0;
  return total;
}

}  // namespace

void* take(std::size_t bytes) noexcept {
  std::lock_guard lock(g_mutex);
  for (std::size_t i = 0; i < kKeptBlocks; ++i)
    if (g_kept[i].p && g_kept[i].bytes == bytes) {
      void* p = g_kept[i].p;
      for (std::size_t j = i; j + 1 < kKeptBlocks; ++j) g_kept[j] = g_kept[j + 1];
      g_kept[kKeptBlocks - 1] = {};
      return p;
    }
  return nullptr;
}

bool keep(void* p, std::size_t bytes) noexcept {
  if (bytes < kKeepFromBytes || bytes > kKeptBytes || spill::spill_stats().threshold != spill::kOff) return false;
  void* evicted[kKeptBlocks] = {};
  std::size_t evicted_bytes[kKeptBlocks] = {};
  std::size_t n_evicted = 0;
  {
    std::lock_guard lock(g_mutex);
    // Make room at the front, releasing the oldest blocks over the limits.
    while (g_kept[kKeptBlocks - 1].p || (kept_bytes() + bytes > kKeptBytes && kept_bytes() > 0)) {
      std::size_t last = kKeptBlocks;
      while (last > 0 && !g_kept[last - 1].p) --last;
      evicted[n_evicted] = g_kept[last - 1].p;
      evicted_bytes[n_evicted++] = g_kept[last - 1].bytes;
      g_kept[last - 1] = {};
    }
    for (std::size_t j = kKeptBlocks - 1; j > 0; --j) g_kept[j] = g_kept[j - 1];
    g_kept[0] = {p, bytes};
  }
  // Released as std::allocator made them (blocks of default alignment).
  for (std::size_t i = 0; i < n_evicted; ++i)
    std::allocator<unsigned char>().deallocate(static_cast<unsigned char*>(evicted[i]), evicted_bytes[i]);
  return true;
}

}  // namespace value_blocks

FieldValues zero_values(std::size_t n) {
  FieldValues out(n);
  // Filled in pieces on the pool: the first write of a fresh page is what
  // costs (the kernel clears it), and the threads share that work.
  par::for_each_piece(n, kStreamValues, [&](std::size_t b, std::size_t e) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(b), out.begin() + static_cast<std::ptrdiff_t>(e), 0.0);
  });
  return out;
}

}  // namespace ror

namespace ror::field_kernels {

namespace {

// Fixed chunk of a deterministic reduction, in values: large enough that a
// chunk amortises its task (16 minimum pieces), small enough that a zone of
// a few hundred thousand values still spreads over the pool. Chunks never
// depend on the thread count, and their partial results are combined in
// chunk order, so a sum has the same bits on 1 or 64 threads. Changing it
// changes the last bits of every sum, so it stays fixed.
constexpr std::size_t kChunkValues = 16 * par::kMinItems;


std::size_t chunk_rows(std::size_t nc) {
  return std::max(par::row_grain(nc), kChunkValues / std::max<std::size_t>(nc, 1));
}

// Smallest piece, in rows, of a streaming row loop: kStreamValues values,
// and never fewer rows than the pool's row grain.
std::size_t stream_rows(std::size_t nc) {
  return std::max(par::row_grain(nc), kStreamValues / std::max<std::size_t>(nc, 1));
}

// Output arrays from this many bytes on are written with streaming
// (non-temporal) stores: such an array, twice the 8 MiB last-level cache of
// the machine measured, does not stay in the caches anyway, and a plain
// store first reads every line it writes, a quarter of the memory traffic
// of a + b and a third of that of a mask. Smaller outputs are left in the
// caches: measured on 10^6 values (8 MiB), streaming made a + b faster on
// eight threads (0.5 against 0.65 of numpy's time) but 8 % slower than
// numpy on one, plain stores keep it at numpy's time there.
constexpr std::size_t kStreamStoreBytes = std::size_t{16} << 20;

// Whether every page of the block is mapped already. A store into a page
// not yet mapped first has the kernel clear the page through the caches;
// a streaming store must then evict those lines again, so streaming pays
// only on mapped pages (a recycled block, or one the C library reuses).
// Measured on one thread, a + b on 3·10^6 values (24 MiB) into fresh
// pages: 8.8 ms streaming, 3.8 ms with plain stores (numpy 3.6 ms); into
// a recycled block of 10^7 values streaming saves 9-19 %. One system call
// per 16 MiB of output asks.
bool mapped(const void* p, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(p) + bytes;
  // The residency of up to 4096 pages per call.
  constexpr std::size_t kPages = 4096;
  unsigned char resident[kPages];
  while (at < end) {
    const std::size_t pages = std::min<std::size_t>(kPages, (end - at + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(at), pages * page, resident) != 0) return false;
    for (std::size_t i = 0; i < pages; ++i)
      if ((resident[i] & 1) == 0) return false;
    at += pages * page;
  }
  return true;
}

bool streams(const double* out, std::size_t values) {
  return values * sizeof(double) >= kStreamStoreBytes && mapped(out, values * sizeof(double));
}

// out[i] = f(i) for i in [b, e). With `stream`, the values are computed
// into a small buffer that stays in the first-level cache (so the loop
// stays a vector loop) and copied out with streaming stores; the fence at
// the end makes them visible before the piece is reported done.
template <class F>
void write_values(double* __restrict out, std::size_t b, std::size_t e, bool stream, F f) {
  if (!stream) {
    for (std::size_t i = b; i < e; ++i) out[i] = f(i);
    return;
  }
  constexpr std::size_t kBuffer = 256;
  std::size_t i = b;
  if (i < e && (reinterpret_cast<std::uintptr_t>(out + i) & 15) != 0) {
    out[i] = f(i);
    ++i;
  }
  if ((reinterpret_cast<std::uintptr_t>(out + i) & 15) == 0) {
    alignas(16) double buf[kBuffer];
    for (; i + kBuffer <= e; i += kBuffer) {
      for (std::size_t k = 0; k < kBuffer; ++k) buf[k] = f(i + k);
      for (std::size_t k = 0; k < kBuffer; k += 2) _mm_stream_pd(out + i + k, _mm_load_pd(buf + k));
    }
    _mm_sfence();
  }
  for (; i < e; ++i) out[i] = f(i);
}

std::size_t row_count(std::span<const double> values, std::size_t nc) { return nc == 0 ? 0 : values.size() / nc; }

// Calls body(op) with a callable that the compiler can inline for the named
// operations; a custom function goes through its pointer.
template <class Body>
void with_binary(Binary f, Body&& body) {
  switch (f.op) {
    case Binary::Op::Add: return body([](double a, double b) { return a + b; });
    case Binary::Op::Sub: return body([](double a, double b) { return a - b; });
    case Binary::Op::Mul: return body([](double a, double b) { return a * b; });
    case Binary::Op::Div: return body([](double a, double b) { return a / b; });
    case Binary::Op::Pow: return body([](double a, double b) { return std::pow(a, b); });
    case Binary::Op::Custom: return body(f.fn);
  }
}

template <class Body>
void with_scalar(ScalarOp op, Body&& body) {
  switch (op) {
    case ScalarOp::Add: return body([](double x, double v) { return x + v; });
    case ScalarOp::Sub: return body([](double x, double v) { return x - v; });
    case ScalarOp::Mul: return body([](double x, double v) { return x * v; });
    case ScalarOp::Div: return body([](double x, double v) { return x / v; });
    case ScalarOp::Set: return body([](double, double v) { return v; });
  }
}

// Calls body(pass) with an inlinable test of the band: one comparison per
// bound, no test of which bounds exist inside the loop.
template <class Body>
void with_band(const Band& band, Body&& body) {
  const double lo = band.lower.value_or(0.0), hi = band.upper.value_or(0.0);
  if (band.lower && band.upper) {
    if (band.lower_strict && band.upper_strict) return body([=](double x) { return x > lo && x < hi; });
    if (band.lower_strict) return body([=](double x) { return x > lo && x <= hi; });
    if (band.upper_strict) return body([=](double x) { return x >= lo && x < hi; });
    return body([=](double x) { return x >= lo && x <= hi; });
  }
  if (band.lower) {
    if (band.lower_strict) return body([=](double x) { return x > lo; });
    return body([=](double x) { return x >= lo; });
  }
  if (band.upper) {
    if (band.upper_strict) return body([=](double x) { return x < hi; });
    return body([=](double x) { return x <= hi; });
  }
  return body([](double) { return true; });
}

// Reduction over fixed chunks of `chunk` items whose partials are combined
// in chunk order (par::reduce), with tasks of at least `min_items` items so
// that a small range runs on the calling thread. The chunks, and so the
// bits of the result, do not depend on the thread count.
template <class T, class Map, class Combine>
T reduce_chunks(std::size_t n, std::size_t chunk, std::size_t min_items, T init, Map&& map, Combine&& combine) {
  if (chunk == 0) chunk = 1;
  const std::size_t chunks = (n + chunk - 1) / chunk;
  if (chunks <= 1) return n == 0 ? init : combine(std::move(init), map(std::size_t{0}, n));
  std::vector<T> partial(chunks, init);
  par::for_each_piece(chunks, std::max<std::size_t>(1, min_items / chunk), [&](std::size_t cb, std::size_t ce) {
    for (std::size_t c = cb; c < ce; ++c) partial[c] = map(c * chunk, std::min(n, (c + 1) * chunk));
  });
  T acc = std::move(init);
  for (auto& p : partial) acc = combine(std::move(acc), std::move(p));
  return acc;
}

// Deterministic sum of term(i) over rows [0, rows): fixed chunks summed in
// ascending order from -0.0, partials added in chunk order from -0.0.
// `chunk_values` is the number of values a chunk of `chunk` items reads,
// which sets how many chunks a task takes.
template <class Term>
double sum_rows(std::size_t rows, std::size_t chunk, std::size_t chunk_values, Term term) {
  return reduce_chunks(
      rows, chunk, std::max<std::size_t>(1, kStreamValues * chunk / std::max<std::size_t>(chunk_values, 1)), -0.0,
      [&](std::size_t b, std::size_t e) {
        double s = -0.0;
        for (std::size_t i = b; i < e; ++i) s += term(i);
        return s;
      },
      [](double a, double b) { return a + b; });
}

// Largest (Max) or smallest value of p[0], p[stride], ... (n values) that is
// not NaN, or nullopt where the sequential fold of fold_max / fold_min
// could give other bits: a result of ±0 (whose sign follows the order of
// the values) or no number at all (every value NaN, or the extreme an
// infinity that the start value cannot tell apart). Otherwise the result
// is the fold's: both give the unique extreme non-NaN value. Independent
// accumulators keep the loop free of a dependency chain.
template <bool Max>
std::optional<double> extreme(const double* p, std::size_t n, std::size_t stride) {
  constexpr double kStart = Max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // better(x, m): x replaces m; false when x is NaN.
  auto better = [](double x, double m) { return Max ? x > m : x < m; };
  double m0 = kStart, m1 = kStart, m2 = kStart, m3 = kStart;
  std::size_t i = 0;
  if (stride == 1) {
    // Two values per instruction: maxpd(x, m) is x > m ? x : m lane by
    // lane (m where x is NaN), minpd(x, m) likewise with <.
    auto step = [](__m128d x, __m128d m) { return Max ? _mm_max_pd(x, m) : _mm_min_pd(x, m); };
    __m128d v0 = _mm_set1_pd(kStart), v1 = v0, v2 = v0, v3 = v0, v4 = v0, v5 = v0, v6 = v0, v7 = v0;
    for (; i + 16 <= n; i += 16) {
      v0 = step(_mm_loadu_pd(p + i), v0);
      v1 = step(_mm_loadu_pd(p + i + 2), v1);
      v2 = step(_mm_loadu_pd(p + i + 4), v2);
      v3 = step(_mm_loadu_pd(p + i + 6), v3);
      v4 = step(_mm_loadu_pd(p + i + 8), v4);
      v5 = step(_mm_loadu_pd(p + i + 10), v5);
      v6 = step(_mm_loadu_pd(p + i + 12), v6);
      v7 = step(_mm_loadu_pd(p + i + 14), v7);
    }
    v0 = step(v4, v0);
    v1 = step(v5, v1);
    v2 = step(v6, v2);
    v3 = step(v7, v3);
    v0 = step(v1, v0);
    v2 = step(v3, v2);
    v0 = step(v2, v0);
    m0 = _mm_cvtsd_f64(v0);
    m1 = _mm_cvtsd_f64(_mm_unpackhi_pd(v0, v0));
    for (; i < n; ++i) m0 = better(p[i], m0) ? p[i] : m0;
  } else {
    for (; i + 2 <= n; i += 2) {
      const double a = p[i * stride], b = p[(i + 1) * stride];
      m0 = better(a, m0) ? a : m0;
      m1 = better(b, m1) ? b : m1;
    }
    for (; i < n; ++i) m0 = better(p[i * stride], m0) ? p[i * stride] : m0;
  }
  m0 = better(m1, m0) ? m1 : m0;
  m2 = better(m3, m2) ? m3 : m2;
  m0 = better(m2, m0) ? m2 : m0;
  if (m0 == 0.0 || std::isinf(m0)) return std::nullopt;
  return m0;
}

// Deterministic fold of p[i * stride] over i in [0, n) with f, each chunk
// folded from its first item and the partials in chunk order; nullopt when
// n == 0. fold_max and fold_min take the branch-free path of `extreme`
// where it gives the same bits, the sequential fold elsewhere.
std::optional<double> fold_strided(const double* p, std::size_t n, std::size_t stride, std::size_t chunk, FoldFn f) {
  if (n == 0) return std::nullopt;
  const bool is_max = f == &fold_max, is_min = f == &fold_min;
  return reduce_chunks(
      n, chunk, std::max(kStreamValues / std::max<std::size_t>(stride, 1), std::size_t{1}), std::optional<double>(),
      [&](std::size_t b, std::size_t e) -> std::optional<double> {
        if (is_max)
          if (auto m = extreme<true>(p + b * stride, e - b, stride)) return m;
        if (is_min)
          if (auto m = extreme<false>(p + b * stride, e - b, stride)) return m;
        double acc = p[b * stride];
        for (std::size_t i = b + 1; i < e; ++i) acc = f(acc, p[i * stride]);
        return acc;
      },
      [&](std::optional<double> a, std::optional<double> b) -> std::optional<double> {
        if (!a) return b;
        if (!b) return a;
        return f(*a, *b);
      });
}

}  // namespace

void apply_scalar(std::span<double> values, std::size_t nc, std::size_t k, ScalarOp op, double v) {
  const std::size_t rows = values.size() / nc;
  double* data = values.data();
  with_scalar(op, [&](auto g) {
    par::for_each_piece(rows, stream_rows(nc), [&](std::size_t b, std::size_t e) {
      for (std::size_t r = b; r < e; ++r) data[r * nc + k] = g(data[r * nc + k], v);
    });
  });
}

void fill_rows(std::span<double> values, std::span<const double> row) {
  const std::size_t nc = row.size();
  if (nc == 0) return;
  const std::size_t rows = values.size() / nc;
  par::for_each_piece(rows, stream_rows(nc), [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) std::copy(row.begin(), row.end(), values.begin() + static_cast<std::ptrdiff_t>(r * nc));
  });
}

FieldValues copy_values(std::span<const double> in) {
  FieldValues out(in.size());
  par::for_each_piece(in.size(), kStreamValues, [&](std::size_t b, std::size_t e) {
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(b), in.begin() + static_cast<std::ptrdiff_t>(e),
              out.begin() + static_cast<std::ptrdiff_t>(b));
  });
  return out;
}

void map_values(std::span<const double> in, std::span<double> out, FunctionRef<double(double)> f) {
  // Pieces of the pool's minimum: `f` may be costly (a Python-free but
  // arbitrary function), so the loop spreads early.
  par::for_each_piece(in.size(), par::kMinItems, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = f(in[i]);
  });
}

void combine_scalar(std::span<const double> in, std::span<double> out, Binary op, double s) {
  const double* __restrict src = in.data();
  double* __restrict dst = out.data();
  const bool stream = streams(dst, in.size());
  with_binary(op, [&](auto g) {
    par::for_each_piece(in.size(), kStreamValues, [&](std::size_t b, std::size_t e) {
      write_values(dst, b, e, stream, [&](std::size_t i) { return g(src[i], s); });
    });
  });
}

void select_columns(std::span<const double> in, std::size_t nc_in, std::span<double> out,
                    std::span<const std::uint32_t> kept) {
  const std::size_t rows = row_count(in, nc_in);
  const std::size_t nk = kept.size();
  par::for_each_piece(rows, stream_rows(nk), [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r)
      for (std::size_t j = 0; j < nk; ++j) out[r * nk + j] = in[r * nc_in + kept[j]];
  });
}

void merge_rows(std::span<const double> a, std::size_t na, std::span<const double> b, std::size_t nb,
                std::span<double> out, std::size_t nc_out, std::span<const MergeEntry> plan, Binary f) {
  const std::size_t rows = nc_out == 0 ? 0 : out.size() / nc_out;
  const double* __restrict pa = a.data();
  const double* __restrict pb = b.data();
  double* __restrict po = out.data();
  // Operands with the same components in the same order: one flat loop
  // over the values, which the compiler turns into vector instructions.
  bool same_layout = na == nc_out && nb == nc_out && plan.size() == nc_out;
  for (std::size_t k = 0; same_layout && k < plan.size(); ++k)
    same_layout = plan[k].out == k && plan[k].left == k && plan[k].right == k;
  if (same_layout) {
    const bool stream = streams(po, rows * nc_out);
    with_binary(f, [&](auto g) {
      par::for_each_piece(rows * nc_out, kStreamValues, [&](std::size_t vb, std::size_t ve) {
        write_values(po, vb, ve, stream, [&](std::size_t i) { return g(pa[i], pb[i]); });
      });
    });
    return;
  }
  // Otherwise the plan is split by kind once, so the row loop tests nothing.
  std::vector<MergeEntry> both, left_only, right_only;
  for (const MergeEntry& m : plan) {
    if (m.left != kMissingComponent && m.right != kMissingComponent) both.push_back(m);
    else if (m.left != kMissingComponent) left_only.push_back(m);
    else right_only.push_back(m);
  }
  const bool negate = f.op == Binary::Op::Sub;
  with_binary(f, [&](auto g) {
    par::for_each_piece(rows, stream_rows(nc_out), [&](std::size_t rb, std::size_t re) {
      for (std::size_t r = rb; r < re; ++r) {
        const double* ra = pa + r * na;
        const double* rbv = pb + r * nb;
        double* ro = po + r * nc_out;
        for (const MergeEntry& m : both) ro[m.out] = g(ra[m.left], rbv[m.right]);
        for (const MergeEntry& m : left_only) ro[m.out] = ra[m.left];
        if (negate)
          for (const MergeEntry& m : right_only) ro[m.out] = -rbv[m.right];
        else
          for (const MergeEntry& m : right_only) ro[m.out] = rbv[m.right];
      }
    });
  });
}

void merge_columns(std::span<const ColumnSource> left, std::span<const ColumnSource> right, std::span<double> out,
                   std::size_t nc_out, Binary f) {
  const std::size_t rows = nc_out == 0 ? 0 : out.size() / nc_out;
  // The columns split by kind once, so the row loop tests nothing.
  struct Pair {
    std::size_t out;
    ColumnSource a, b;
  };
  std::vector<Pair> both;
  std::vector<std::pair<std::size_t, ColumnSource>> left_only, right_only;
  std::vector<std::size_t> neither;
  for (std::size_t k = 0; k < nc_out; ++k) {
    if (left[k].values && right[k].values) both.push_back({k, left[k], right[k]});
    else if (left[k].values) left_only.emplace_back(k, left[k]);
    else if (right[k].values) right_only.emplace_back(k, right[k]);
    else neither.push_back(k);
  }
  auto at = [](const ColumnSource& c, std::size_t r) { return c.values[r * c.stride + c.position]; };
  double* __restrict po = out.data();
  const bool negate = f.op == Binary::Op::Sub;
  with_binary(f, [&](auto g) {
    par::for_each_piece(rows, stream_rows(nc_out), [&](std::size_t rb, std::size_t re) {
      for (std::size_t r = rb; r < re; ++r) {
        double* ro = po + r * nc_out;
        for (const Pair& p : both) ro[p.out] = g(at(p.a, r), at(p.b, r));
        for (const auto& [k, c] : left_only) ro[k] = at(c, r);
        if (negate)
          for (const auto& [k, c] : right_only) ro[k] = -at(c, r);
        else
          for (const auto& [k, c] : right_only) ro[k] = at(c, r);
        for (std::size_t k : neither) ro[k] = 0.0;
      }
    });
  });
}

namespace {

double row_product(const double* ra, const double* rb, std::span<const ComponentPair> pairs) {
  double s = 0.0;
  for (const ComponentPair& p : pairs) s += ra[p.left] * rb[p.right];
  return s;
}

}  // namespace

double dot_rows(std::span<const double> a, std::size_t na, std::span<const double> b, std::size_t nb,
                std::span<const ComponentPair> pairs) {
  if (pairs.empty()) return 0.0;
  const std::size_t rows = row_count(a, na);
  return sum_rows(rows, chunk_rows(na), chunk_rows(na) * na, [&](std::size_t r) { return row_product(a.data() + r * na, b.data() + r * nb, pairs); });
}

void pscal_rows(std::span<const double> a, std::size_t na, std::span<const double> b, std::size_t nb,
                std::span<const ComponentPair> pairs, std::span<double> out) {
  par::for_each_piece(out.size(), stream_rows(na), [&](std::size_t rb, std::size_t re) {
    for (std::size_t r = rb; r < re; ++r) out[r] = row_product(a.data() + r * na, b.data() + r * nb, pairs);
  });
}

double sum_column(std::span<const double> values, std::size_t nc, std::size_t k) {
  const double* p = values.data();
  return sum_rows(row_count(values, nc), chunk_rows(nc), chunk_rows(nc) * nc, [&](std::size_t r) { return p[r * nc + k]; });
}

double sum_squares(std::span<const double> values) {
  const double* p = values.data();
  return sum_rows(values.size(), kChunkValues, kChunkValues, [&](std::size_t i) { return p[i] * p[i]; });
}

double sum_squares_columns(std::span<const double> values, std::size_t nc, std::span<const std::uint32_t> columns) {
  const double* p = values.data();
  return sum_rows(row_count(values, nc), chunk_rows(nc), chunk_rows(nc) * nc, [&](std::size_t r) {
    double s = -0.0;
    for (std::uint32_t k : columns) s += p[r * nc + k] * p[r * nc + k];
    return s;
  });
}

std::optional<double> fold_column(std::span<const double> values, std::size_t nc, std::size_t k, FoldFn f) {
  return fold_strided(values.data() + k, row_count(values, nc), nc, chunk_rows(nc), f);
}

std::optional<double> fold_values(std::span<const double> values, FoldFn f) {
  return fold_strided(values.data(), values.size(), 1, kChunkValues, f);
}

void mask_values(std::span<const double> in, std::size_t nc, std::span<const std::uint8_t> tested, const Band& band,
                 std::span<double> out) {
  const std::size_t rows = row_count(in, nc);
  const double* __restrict src = in.data();
  double* __restrict dst = out.data();
  const bool all_tested = std::all_of(tested.begin(), tested.end(), [](std::uint8_t t) { return t != 0; });
  with_band(band, [&](auto pass) {
    if (all_tested) {
      // Every value tested: one flat, branch-free loop.
      const bool stream = streams(dst, rows * nc);
      par::for_each_piece(rows * nc, kStreamValues, [&](std::size_t b, std::size_t e) {
        write_values(dst, b, e, stream, [&](std::size_t i) { return pass(src[i]) ? 1.0 : 0.0; });
      });
      return;
    }
    par::for_each_piece(rows, stream_rows(nc), [&](std::size_t b, std::size_t e) {
      for (std::size_t r = b; r < e; ++r)
        for (std::size_t c = 0; c < nc; ++c) {
          const std::size_t i = r * nc + c;
          dst[i] = !tested[c] || pass(src[i]) ? 1.0 : 0.0;
        }
    });
  });
}

void plan_fusion(std::span<const ComponentNames* const> zone_names, ComponentNames& union_names,
                 std::vector<std::vector<ColumnPlan>>& plans) {
  union_names.clear();
  for (const ComponentNames* names : zone_names) append_new_names(union_names, *names);
  std::vector<std::uint8_t> written(union_names.size(), 0);
  plans.assign(zone_names.size(), {});
  for (std::size_t z = 0; z < zone_names.size(); ++z) {
    const ComponentNames& names = *zone_names[z];
    for (std::size_t j = 0; j < names.size(); ++j) {
      const auto k = *find_component(union_names, names[j]);
      plans[z].push_back({static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(k), written[k] == 0});
      written[k] = 1;
    }
  }
}

std::optional<Disagreement> fuse_rows(std::span<const double> in, std::size_t nc_in, std::span<const ColumnPlan> plan,
                                      std::span<double> out, std::size_t nu) {
  const std::size_t rows = row_count(in, nc_in);
  std::atomic<bool> failed{false};
  std::mutex m;
  std::optional<Disagreement> first;
  par::for_each_piece(rows, par::row_grain(nu), [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      if (failed.load(std::memory_order_relaxed)) return;
      for (const ColumnPlan& p : plan) {
        const double v = in[r * nc_in + p.zone_pos];
        double& w = out[r * nu + p.union_pos];
        if (p.first) {
          w = v;
        } else if (!(v == w)) {
          std::lock_guard<std::mutex> g(m);
          if (!first) first = Disagreement{r, p.union_pos, w, v};
          failed.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  });
  return first;
}

}  // namespace ror::field_kernels
