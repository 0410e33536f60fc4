#include "ops/solver/supernodal.hpp"

#include <cholmod.h>
#include <dlfcn.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "core/parallel.hpp"
#include "ops/solver/solver_threads.hpp"

namespace ror {

namespace {

// The Fortran interfaces of the four dense kernels (the trailing lengths
// are those of the character arguments, which gfortran-built libraries
// expect and C-built ones ignore).
using Gemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                      const int*, const double*, const int*, const double*, double*, const int*, std::size_t,
                      std::size_t);
using Syrk = void (*)(const char*, const char*, const int*, const int*, const double*, const double*, const int*,
                      const double*, double*, const int*, std::size_t, std::size_t);
using Trsm = void (*)(const char*, const char*, const char*, const char*, const int*, const int*, const double*,
                      const double*, const int*, double*, const int*, std::size_t, std::size_t, std::size_t,
                      std::size_t);
using Potrf = void (*)(const char*, const int*, double*, const int*, int*, std::size_t);

struct Kernels {
  Gemm gemm = nullptr;
  Syrk syrk = nullptr;
  Trsm trsm = nullptr;
  Potrf potrf = nullptr;
  bool ok = false;
};

// Looked up through CHOLMOD's own handle: its dependencies are the BLAS
// and LAPACK it calls, whatever they are named.
const Kernels& kernels() {
  static const Kernels k = [] {
    Kernels out;
    void* lib = dlopen("libcholmod.so.3", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return out;
    out.gemm = reinterpret_cast<Gemm>(dlsym(lib, "dgemm_"));
    out.syrk = reinterpret_cast<Syrk>(dlsym(lib, "dsyrk_"));
    out.trsm = reinterpret_cast<Trsm>(dlsym(lib, "dtrsm_"));
    out.potrf = reinterpret_cast<Potrf>(dlsym(lib, "dpotrf_"));
    out.ok = out.gemm && out.syrk && out.trsm && out.potrf;
    dlclose(lib);  // still loaded: the module links it
    return out;
  }();
  return k;
}

// Columns of a supernode per block: a supernode wider than this is cut
// into nearly equal blocks of at most this many columns. Rows per piece of
// the dense updates and solves of a block. Both fix the shapes of the
// kernel calls, hence the factor's bits: they depend on nothing else.
constexpr int kBlockColumns = 256;
constexpr int kPieceRows = 512;
// A supernode with at least this many stored entries shares its blocks
// and pieces among the threads; a smaller one runs on one thread.
constexpr double kSharedEntries = 65536.0;

struct Range {
  int begin;
  int end;
};

// The blocks of a supernode of `ncols` columns: how many, and the b-th.
int block_count(int ncols) { return std::max(1, (ncols + kBlockColumns - 1) / kBlockColumns); }
Range column_block(int ncols, int count, int b) {
  return {static_cast<int>(static_cast<long long>(ncols) * b / count),
          static_cast<int>(static_cast<long long>(ncols) * (b + 1) / count)};
}

// Per-thread scratch: the position of each row of the current supernode,
// the positions of one piece of a descendant's rows, and the product of
// one piece of the update.
template <class Index>
struct Scratch {
  std::vector<Index> map;
  std::vector<int> rel;
  std::vector<double> c;
};

template <class Index>
class Numeric {
 public:
  Numeric(const cholmod_sparse& a, cholmod_factor* f, int threads) : threads_(threads) {
    n_ = f->n;
    nsuper_ = f->nsuper;
    super_ = static_cast<const Index*>(f->super);
    pi_ = static_cast<const Index*>(f->pi);
    px_ = static_cast<const Index*>(f->px);
    ls_ = static_cast<const Index*>(f->s);
    lx_ = static_cast<double*>(f->x);
    permute(a, static_cast<const Index*>(f->Perm));
    tree();
    scratch_.resize(static_cast<std::size_t>(threads));
    for (auto& s : scratch_) {
      s.map.assign(n_, 0);
      s.rel.assign(kPieceRows + kBlockColumns, 0);
      s.c.assign(static_cast<std::size_t>(kPieceRows) * kBlockColumns, 0.0);
    }
    minor_.store(n_);
  }

  // The first failing column in the factor's order, n when none failed.
  std::size_t run() {
    if (threads_ <= 1) {
      for (std::size_t s = 0; s < nsuper_; ++s)
        if (!factor_supernode(s, false)) break;
      return minor_.load();
    }
    // The leaves, listed before any task runs (a running task lowers its
    // parent's count, and a count seen at zero here would start the parent
    // twice).
    std::vector<std::size_t> leaves;
    for (std::size_t s = 0; s < nsuper_; ++s)
      if (pending_[s].load(std::memory_order_relaxed) == 0) leaves.push_back(s);
    tbb::task_arena arena(threads_);
    arena.execute([&] {
      tbb::task_group group;
      for (const std::size_t s : leaves) group.run([this, s] { climb(s); });
      group.wait();
    });
    return minor_.load();
  }

 private:
  // P·A·Pᵀ, the entries with row ≥ column of each column, in compressed
  // columns (the order within a column does not matter: each entry goes to
  // its own place).
  void permute(const cholmod_sparse& a, const Index* perm) {
    const auto* p = static_cast<const Index*>(a.p);
    const auto* i = static_cast<const Index*>(a.i);
    const auto* x = static_cast<const double*>(a.x);
    std::vector<Index> inv(n_);
    for (std::size_t k = 0; k < n_; ++k) inv[static_cast<std::size_t>(perm[k])] = static_cast<Index>(k);
    ap_.assign(n_ + 1, 0);
    for (std::size_t j = 0; j < n_; ++j)
      for (Index q = p[j]; q < p[j + 1]; ++q) {
        const auto r = static_cast<std::size_t>(i[q]);
        if (r < j) continue;
        ++ap_[static_cast<std::size_t>(std::min(inv[r], inv[j])) + 1];
      }
    for (std::size_t k = 0; k < n_; ++k) ap_[k + 1] += ap_[k];
    ai_.resize(static_cast<std::size_t>(ap_[n_]));
    ax_.resize(static_cast<std::size_t>(ap_[n_]));
    std::vector<Index> at(ap_.begin(), ap_.end() - 1);
    for (std::size_t j = 0; j < n_; ++j)
      for (Index q = p[j]; q < p[j + 1]; ++q) {
        const auto r = static_cast<std::size_t>(i[q]);
        if (r < j) continue;
        const Index pr = inv[r], pc = inv[j];
        const auto col = static_cast<std::size_t>(std::min(pr, pc));
        const auto pos = static_cast<std::size_t>(at[col]++);
        ai_[pos] = std::max(pr, pc);
        ax_[pos] = x[q];
      }
  }

  // The tree of supernodes (each one's parent holds its first row below
  // its own columns), the count of children not yet factorised, and for
  // each supernode the descendants that update it, by increasing
  // supernode, each with the position of its first row in the supernode's
  // columns.
  void tree() {
    std::vector<Index> owner(n_);
    for (std::size_t s = 0; s < nsuper_; ++s)
      for (Index k = super_[s]; k < super_[s + 1]; ++k) owner[static_cast<std::size_t>(k)] = static_cast<Index>(s);
    parent_.assign(nsuper_, -1);
    pending_ = std::make_unique<std::atomic<int>[]>(nsuper_);
    for (std::size_t s = 0; s < nsuper_; ++s) pending_[s].store(0, std::memory_order_relaxed);
    upd_at_.assign(nsuper_ + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::size_t> fill;
      if (pass == 1) {
        for (std::size_t s = 0; s < nsuper_; ++s) upd_at_[s + 1] += upd_at_[s];
        upd_.resize(upd_at_[nsuper_]);
        fill.assign(upd_at_.begin(), upd_at_.end() - 1);
      }
      for (std::size_t d = 0; d < nsuper_; ++d) {
        const Index ncol = super_[d + 1] - super_[d];
        const Index first = pi_[d] + ncol, last = pi_[d + 1];
        Index previous = -1;
        for (Index q = first; q < last; ++q) {
          const Index s = owner[static_cast<std::size_t>(ls_[q])];
          if (s == previous) continue;
          previous = s;
          const auto su = static_cast<std::size_t>(s);
          if (pass == 0) {
            ++upd_at_[su + 1];
            if (q == first) {
              parent_[d] = s;
              pending_[su].fetch_add(1, std::memory_order_relaxed);
            }
          } else {
            upd_[fill[su]++] = {static_cast<Index>(d), q - pi_[d]};
          }
        }
      }
    }
  }

  // Factorises supernodes upwards from s for as long as this task
  // completes the last child of the next one.
  void climb(std::size_t s) {
    while (true) {
      if (!factor_supernode(s, true)) return;
      const Index p = parent_[s];
      if (p < 0) return;
      if (pending_[static_cast<std::size_t>(p)].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      s = static_cast<std::size_t>(p);
    }
  }

  Scratch<Index>& scratch() {
    if (threads_ <= 1) return scratch_[0];
    const int slot = tbb::this_task_arena::current_thread_index();
    return scratch_[static_cast<std::size_t>(std::clamp(slot, 0, threads_ - 1))];
  }

  // Runs body(i) for i in [0, count), sharing the items among the threads
  // when `shared`; a thread waiting for them takes none of the other
  // supernodes' tasks.
  template <class F>
  void items(int count, bool shared, const F& body) {
    if (!shared || count <= 1) {
      for (int i = 0; i < count; ++i) body(i);
      return;
    }
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<int>(0, count, 1), [&](const tbb::blocked_range<int>& r) {
        blas_on_this_thread_only();
        for (int i = r.begin(); i != r.end(); ++i) body(i);
      });
    });
  }

  bool factor_supernode(std::size_t s, bool threaded) {
    if (threaded) blas_on_this_thread_only();
    const Kernels& kr = kernels();
    const int k1 = static_cast<int>(super_[s]);
    const int ncol = static_cast<int>(super_[s + 1] - super_[s]);
    const int nrow = static_cast<int>(pi_[s + 1] - pi_[s]);
    double* x = lx_ + px_[s];
    const int nblocks = block_count(ncol);
    const bool shared = threaded && static_cast<double>(nrow) * ncol >= kSharedEntries;

    // The original entries of each block and the updates of every
    // descendant, block by block.
    items(nblocks, shared, [&](int b) { assemble(s, column_block(ncol, nblocks, b)); });

    // Each block: the updates of the supernode's earlier columns, its
    // diagonal factor, then the rows below it.
    const int ld = nrow;
    for (int b = 0; b < nblocks; ++b) {
      const Range blk = column_block(ncol, nblocks, b);
      const int c1 = blk.begin, w = blk.end - blk.begin;
      const int below = nrow - blk.end;
      const int pieces = (below + kPieceRows - 1) / kPieceRows;
      if (c1 > 0) {
        items(pieces + 1, shared, [&](int i) {
          const double minus = -1.0, one = 1.0;
          if (i == 0) {
            kr.syrk("L", "N", &w, &c1, &minus, x + c1, &ld, &one, x + c1 + static_cast<std::size_t>(c1) * ld, &ld, 1,
                    1);
            return;
          }
          const int r0 = blk.end + (i - 1) * kPieceRows, m = std::min(kPieceRows, nrow - r0);
          kr.gemm("N", "T", &m, &w, &c1, &minus, x + r0, &ld, x + c1, &ld, &one,
                  x + r0 + static_cast<std::size_t>(c1) * ld, &ld, 1, 1);
        });
      }
      double* diag = x + c1 + static_cast<std::size_t>(c1) * ld;
      int info = 0;
      kr.potrf("L", &w, diag, &ld, &info, 1);
      if (info != 0) {
        fail(static_cast<std::size_t>(k1 + c1 + (info > 0 ? info - 1 : 0)));
        return false;
      }
      items(pieces, shared, [&](int i) {
        const double one = 1.0;
        const int r0 = blk.end + i * kPieceRows, m = std::min(kPieceRows, nrow - r0);
        kr.trsm("R", "L", "T", "N", &m, &w, &one, diag, &ld, x + r0 + static_cast<std::size_t>(c1) * ld, &ld, 1, 1, 1,
                1);
      });
    }
    return true;
  }

  // Columns [blk.begin, blk.end) of supernode s: zeroed, the entries of
  // P·A·Pᵀ put in, and every descendant's update subtracted.
  void assemble(std::size_t s, Range blk) {
    const Kernels& kr = kernels();
    Scratch<Index>& w = scratch();
    const Index k1 = super_[s];
    const int nrow = static_cast<int>(pi_[s + 1] - pi_[s]);
    const Index* rows = ls_ + pi_[s];
    double* x = lx_ + px_[s];
    for (int i = 0; i < nrow; ++i) w.map[static_cast<std::size_t>(rows[i])] = static_cast<Index>(i);
    std::memset(x + static_cast<std::size_t>(blk.begin) * nrow, 0,
                sizeof(double) * static_cast<std::size_t>(blk.end - blk.begin) * nrow);
    const Index lo = k1 + blk.begin, hi = k1 + blk.end;
    for (Index k = lo; k < hi; ++k) {
      double* col = x + static_cast<std::size_t>(k - k1) * nrow;
      for (Index q = ap_[static_cast<std::size_t>(k)]; q < ap_[static_cast<std::size_t>(k) + 1]; ++q)
        col[w.map[static_cast<std::size_t>(ai_[static_cast<std::size_t>(q)])]] = ax_[static_cast<std::size_t>(q)];
    }
    const double one = 1.0, zero = 0.0;
    for (std::size_t u = upd_at_[s]; u < upd_at_[s + 1]; ++u) {
      const auto d = static_cast<std::size_t>(upd_[u].first);
      const int dcol = static_cast<int>(super_[d + 1] - super_[d]);
      const int drow = static_cast<int>(pi_[d + 1] - pi_[d]);
      const Index* drows = ls_ + pi_[d];
      const double* dx = lx_ + px_[d];
      // The descendant's rows in this block's columns, then all below.
      const Index* from = drows + upd_[u].second;
      const Index* end = drows + drow;
      const Index* b1 = from;
      if (*b1 < lo) b1 = std::lower_bound(from, end, lo);
      if (b1 == end || *b1 >= hi) continue;
      const Index* b2 = std::lower_bound(b1, end, hi);
      const int q1 = static_cast<int>(b1 - drows), q2 = static_cast<int>(b2 - drows);
      const int wn = q2 - q1;
      // The square of the block's own rows (lower triangle), then the rows
      // below in pieces.
      for (int r0 = q1; r0 < drow;) {
        const int m = r0 == q1 ? wn : std::min(kPieceRows, drow - r0);
        if (r0 == q1) {
          kr.syrk("L", "N", &wn, &dcol, &one, dx + q1, &drow, &zero, w.c.data(), &m, 1, 1);
        } else {
          kr.gemm("N", "T", &m, &wn, &dcol, &one, dx + r0, &drow, dx + q1, &drow, &zero, w.c.data(), &m, 1, 1);
        }
        for (int i = 0; i < m; ++i) w.rel[static_cast<std::size_t>(i)] = static_cast<int>(w.map[static_cast<std::size_t>(drows[r0 + i])]);
        for (int j = 0; j < wn; ++j) {
          double* col = x + static_cast<std::size_t>(drows[q1 + j] - k1) * nrow;
          const double* cj = w.c.data() + static_cast<std::size_t>(j) * m;
          const int i0 = r0 == q1 ? j : 0;
          for (int i = i0; i < m; ++i) col[w.rel[static_cast<std::size_t>(i)]] -= cj[i];
        }
        r0 += m;
      }
    }
  }

  void fail(std::size_t column) {
    std::size_t cur = minor_.load();
    while (column < cur && !minor_.compare_exchange_weak(cur, column)) {
    }
  }

  int threads_;
  std::size_t n_ = 0, nsuper_ = 0;
  const Index* super_ = nullptr;
  const Index* pi_ = nullptr;
  const Index* px_ = nullptr;
  const Index* ls_ = nullptr;
  double* lx_ = nullptr;
  std::vector<Index> ap_, ai_;
  std::vector<double> ax_;
  std::vector<Index> parent_;
  std::unique_ptr<std::atomic<int>[]> pending_;
  std::vector<std::size_t> upd_at_;
  std::vector<std::pair<Index, Index>> upd_;
  std::vector<Scratch<Index>> scratch_;
  std::atomic<std::size_t> minor_{0};
};

template <class Index>
int factorize_with(const cholmod_sparse& a, cholmod_factor* f, cholmod_common* cc, int threads) {
  int ok = 0;
  if constexpr (sizeof(Index) == sizeof(SuiteSparse_long))
    ok = cholmod_l_change_factor(CHOLMOD_REAL, 1, 1, 1, 1, f, cc);
  else
    ok = cholmod_change_factor(CHOLMOD_REAL, 1, 1, 1, 1, f, cc);
  if (!ok || !f->x || f->xtype != CHOLMOD_REAL) return cc->status < CHOLMOD_OK ? cc->status : CHOLMOD_OUT_OF_MEMORY;
  const std::size_t minor = Numeric<Index>(a, f, std::max(1, threads)).run();
  f->minor = minor;
  return minor < f->n ? CHOLMOD_NOT_POSDEF : CHOLMOD_OK;
}

}  // namespace

int cholesky_threads(double flops) {
  const int pool = static_cast<int>(par::concurrency());
  if (pool <= 1 || !(flops >= 2 * kCholeskyFlopsPerThread)) return 1;
  return static_cast<int>(std::clamp(std::floor(flops / kCholeskyFlopsPerThread), 1.0, static_cast<double>(pool)));
}

bool supernodal_kernels_available() { return kernels().ok; }

int supernodal_factorize(const cholmod_sparse& a, cholmod_factor* factor, cholmod_common* cc, int threads) {
  if (factor->itype == CHOLMOD_LONG) return factorize_with<SuiteSparse_long>(a, factor, cc, threads);
  return factorize_with<int>(a, factor, cc, threads);
}

}  // namespace ror
