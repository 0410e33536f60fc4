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
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "core/parallel.hpp"
#include "core/pool_shield.hpp"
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
using Trsv = void (*)(const char*, const char*, const char*, const int*, const double*, const int*, double*,
                      const int*, std::size_t, std::size_t, std::size_t);
using Gemv = void (*)(const char*, const int*, const int*, const double*, const double*, const int*, const double*,
                      const int*, const double*, double*, const int*, std::size_t);
using Tpsv = void (*)(const char*, const char*, const char*, const int*, const double*, double*, const int*,
                      std::size_t, std::size_t, std::size_t);

struct Kernels {
  Gemm gemm = nullptr;
  Syrk syrk = nullptr;
  Trsm trsm = nullptr;
  Potrf potrf = nullptr;
  Trsv trsv = nullptr;
  Gemv gemv = nullptr;
  Tpsv tpsv = nullptr;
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
    out.trsv = reinterpret_cast<Trsv>(dlsym(lib, "dtrsv_"));
    out.gemv = reinterpret_cast<Gemv>(dlsym(lib, "dgemv_"));
    out.tpsv = reinterpret_cast<Tpsv>(dlsym(lib, "dtpsv_"));
    out.ok = out.gemm && out.syrk && out.trsm && out.potrf && out.trsv && out.gemv && out.tpsv;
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

// The items of the updates block b of a supernode makes to its later
// blocks: for each later block l its square, then `per_piece` items for
// each piece of kPieceRows rows below it. first_item[l] is block l's first
// item; returns the count.
template <class RangeOf>
int number_later_items(std::vector<int>& first_item, int b, int nblocks, int nrow, int per_piece,
                       const RangeOf& range_of) {
  first_item[static_cast<std::size_t>(b) + 1] = 0;
  for (int l = b + 1; l < nblocks; ++l) {
    const Range r = range_of(l);
    first_item[static_cast<std::size_t>(l) + 1] =
        first_item[static_cast<std::size_t>(l)] + 1 + per_piece * ((nrow - r.end + kPieceRows - 1) / kPieceRows);
  }
  return first_item[static_cast<std::size_t>(nblocks)];
}

// The positions [q1, q2) in a descendant's row list, from position
// `from` on, of its rows in [lo, hi); q1 == q2 where it has none there.
template <class Index>
std::pair<int, int> rows_between(const Index* rows, std::ptrdiff_t from, int count, Index lo, Index hi) {
  const Index* first = rows + from;
  const Index* end = rows + count;
  const Index* b1 = *first < lo ? std::lower_bound(first, end, lo) : first;
  if (b1 == end || *b1 >= hi) return {0, 0};
  const Index* b2 = std::lower_bound(b1, end, hi);
  return {static_cast<int>(b1 - rows), static_cast<int>(b2 - rows)};
}

// The later block an item of block b updates, and the item's place among
// that block's items.
inline std::pair<int, int> later_item(const std::vector<int>& first_item, int b, int item) {
  const int l =
      static_cast<int>(std::upper_bound(first_item.begin() + b + 1, first_item.end(), item) - first_item.begin()) - 1;
  return {l, item - first_item[static_cast<std::size_t>(l)]};
}

// The blocks of a supernode of `ncols` columns: how many, and the b-th.
int block_count(int ncols) { return std::max(1, (ncols + kBlockColumns - 1) / kBlockColumns); }
Range column_block(int ncols, int count, int b) {
  return {static_cast<int>(static_cast<long long>(ncols) * b / count),
          static_cast<int>(static_cast<long long>(ncols) * (b + 1) / count)};
}

// (x0, x1) ← (x0, x1)·E⁻¹ for the symmetric 2×2 pivot E = [[e11, e21],
// [e21, e22]], by its determinant: for a held unknown and its multiplier
// (e22 = 0) the quotients are by e21 alone, whatever e11 is.
inline void apply_pivot_inverse(double e11, double e21, double e22, double& x0, double& x1) {
  const double det = e11 * e22 - e21 * e21;
  const double y0 = (x0 * e22 - x1 * e21) / det;
  const double y1 = (x1 * e11 - x0 * e21) / det;
  x0 = y0;
  x1 = y1;
}

// The factor: the structure copied from CHOLMOD's symbolic factor (first
// column and row list of each supernode, the ordering) and the values,
// supernode after supernode, each as its column blocks (block b of
// columns [c1, c2) holds rows [c1, nrow) of the supernode, column-major).
template <class Index>
class Factor final : public SupernodalCholesky {
 public:
  struct Block {
    double* x;
    int ld;  // rows stored: nrow - c1
    int c1, c2;
    // LU: Uᵀ's rows below the block's columns, rows [c2, nrow) of the
    // supernode (ldu of them), column-major; null for a Cholesky.
    double* u = nullptr;
    int ldu = 0;
    // LDLᵀ: x holds the square's lower triangle packed by columns (ld 0),
    // `rect` the rows [c2, nrow) below it (ldr of them), column-major.
    double* rect = nullptr;
    int ldr = 0;
  };

  // `lu`: the factors of an LU, L (unit diagonal) in the blocks' columns
  // below their diagonal, U's diagonal square in the blocks' squares
  // (upper triangle), and U's rows right of the square, transposed, in a
  // second array of the same shape less the squares.
  // `pair` (not null): the factors of an LDLᵀ, L (unit diagonal, zero
  // inside a 2×2 pivot) in the blocks, each block's square packed (its
  // lower triangle alone) before the rows below it, D in d_ and e_;
  // (*pair)[j] asks for columns j and j+1 as one 2×2 pivot, granted where
  // both lie in one block (two_).
  explicit Factor(const cholmod_factor& f, bool lu = false, const std::vector<char>* pair = nullptr)
      : n_(f.n), nsuper_(f.nsuper), lu_(lu), ldl_(pair != nullptr) {
    const auto* super = static_cast<const Index*>(f.super);
    const auto* pi = static_cast<const Index*>(f.pi);
    const auto* s = static_cast<const Index*>(f.s);
    const auto* perm = static_cast<const Index*>(f.Perm);
    super_.assign(super, super + nsuper_ + 1);
    pi_.assign(pi, pi + nsuper_ + 1);
    rows_.assign(s, s + static_cast<std::size_t>(pi[nsuper_]));
    perm_.assign(perm, perm + n_);
    // The blocks' first columns: nearly equal blocks, a boundary that
    // would split a 2×2 pivot moved one column on (blocks are at least
    // kBlockColumns / 2 wide, so a block stays non-empty).
    bound_at_.assign(nsuper_ + 1, 0);
    for (std::size_t k = 0; k < nsuper_; ++k) {
      const int ncol = columns(k), count = block_count(ncol);
      for (int b = 0; b < count; ++b) {
        int c = column_block(ncol, count, b).begin;
        if (pair && c > 0 && (*pair)[static_cast<std::size_t>(super_[k]) + static_cast<std::size_t>(c) - 1]) ++c;
        bounds_.push_back(c);
      }
      bounds_.push_back(ncol);
      bound_at_[k + 1] = bounds_.size();
    }
    start_.assign(nsuper_ + 1, 0);
    ustart_.assign(nsuper_ + 1, 0);
    for (std::size_t k = 0; k < nsuper_; ++k) {
      const int nrow = rows(k), count = block_count(columns(k));
      std::size_t size = 0, usize = 0;
      for (int b = 0; b < count; ++b) size += block_size(k, b, nrow, usize);
      start_[k + 1] = start_[k] + size;
      ustart_[k + 1] = ustart_[k] + (lu_ ? usize : 0);
    }
    // Not zeroed here: each block is zeroed by the thread that assembles it.
    values_.reset(new (std::nothrow) double[std::max<std::size_t>(start_[nsuper_], 1)]);
    if (lu_) upper_.reset(new (std::nothrow) double[std::max<std::size_t>(ustart_[nsuper_], 1)]);
    if (ldl_) {
      d_.assign(n_, 0.0);
      e_.assign(n_, 0.0);
      two_.assign(n_, 0);
      for (std::size_t k = 0; k < nsuper_; ++k) {
        const int count = block_count(columns(k));
        for (int b = 0; b < count; ++b) {
          const Range r = range(k, b);
          for (int j = r.begin; j + 1 < r.end; ++j) {
            const auto g = static_cast<std::size_t>(super_[k]) + static_cast<std::size_t>(j);
            if (!(*pair)[g]) continue;
            two_[g] = 1;
            ++pairs_;
            ++j;
          }
        }
      }
    }
    link();
  }

  bool allocated() const { return values_ != nullptr && (!lu_ || upper_ != nullptr); }
  bool lu() const { return lu_; }
  bool ldl() const { return ldl_; }
  // LDLᵀ: D's diagonal and, at the first column of each 2×2 pivot, its
  // entry below the diagonal; the first columns of the 2×2 pivots.
  double* d() { return d_.data(); }
  double* e() { return e_.data(); }
  const char* two() const { return two_.data(); }
  std::size_t pairs() const { return pairs_; }
  // Whether every supernode's rows below its columns are rows of its parent
  // (as the analysis makes them), which the substitution relies on.
  bool nested() const { return nested_; }

  std::size_t size() const override { return n_; }
  std::size_t supernodes() const { return nsuper_; }
  Index first_column(std::size_t k) const { return super_[k]; }
  int columns(std::size_t k) const { return static_cast<int>(super_[k + 1] - super_[k]); }
  int rows(std::size_t k) const { return static_cast<int>(pi_[k + 1] - pi_[k]); }
  const Index* row_list(std::size_t k) const { return rows_.data() + pi_[k]; }
  const Index* perm() const { return perm_.data(); }

  // The columns of block b of supernode k.
  Range range(std::size_t k, int b) const {
    const std::size_t at = bound_at_[k] + static_cast<std::size_t>(b);
    return {bounds_[at], bounds_[at + 1]};
  }

  // The values block b of supernode k (nrow rows) stores, and adds those of
  // its Uᵀ rows to `usize`.
  std::size_t block_size(std::size_t k, int b, int nrow, std::size_t& usize) const {
    const Range r = range(k, b);
    const auto w = static_cast<std::size_t>(r.end - r.begin), below = static_cast<std::size_t>(nrow - r.end);
    usize += below * w;
    return ldl_ ? w * (w + 1) / 2 + below * w : (below + w) * w;
  }

  Block block(std::size_t k, int /*count*/, int b) const {
    const int nrow = rows(k);
    std::size_t at = start_[k], uat = ustart_[k];
    for (int i = 0; i < b; ++i) at += block_size(k, i, nrow, uat);
    const Range r = range(k, b);
    Block out{values_.get() + at, nrow - r.begin, r.begin, r.end};
    if (lu_) {
      out.u = upper_.get() + uat;
      out.ldu = nrow - r.end;
    }
    if (ldl_) {
      const auto w = static_cast<std::size_t>(r.end - r.begin);
      out.ld = 0;
      out.rect = out.x + w * (w + 1) / 2;
      out.ldr = nrow - r.end;
    }
    return out;
  }

  // The parent of each supernode (-1 at a root).
  Index parent(std::size_t k) const { return parent_[k]; }
  void set_threads(int threads) { threads_ = std::max(1, threads); }
  int threads() const { return threads_; }
  // The children of supernode k.
  int child_count(std::size_t k) const { return static_cast<int>(child_at_[k + 1] - child_at_[k]); }
  Index child(std::size_t k, int i) const { return children_[child_at_[k] + static_cast<std::size_t>(i)]; }
  // Frees the values (the structure stays, for a factorisation on it with
  // storage of its own).
  void release_values() {
    values_.reset();
    upper_.reset();
    std::vector<double>().swap(d_);
    std::vector<double>().swap(e_);
  }

  // L·Lᵀ·y = P·b (L·U·y for an LU), then x = Pᵀ·y, over the tree of supernodes on the
  // factorisation's threads. The forward pass goes up the tree: each
  // supernode gathers its own entries of P·b and its children's updates
  // (in child order) into a vector over its rows, solves with its
  // diagonal blocks, subtracts its rows below and hands those to its
  // parent. The backward pass goes down: each supernode reads the solved
  // values of its rows below (its ancestors') and solves with the
  // transposed blocks. Every sum has a fixed order: the same bits on any
  // number of threads.
  void solve(const double* b, double* x) const override {
    std::vector<double> y(n_);
    for (std::size_t k = 0; k < n_; ++k) y[k] = b[static_cast<std::size_t>(perm_[k])];
    std::vector<std::vector<double>> handed(nsuper_);
    auto forward = [&](std::size_t k) { forward_supernode(k, y, handed); };
    auto backward = [&](std::size_t k) { backward_supernode(k, y); };
    if (threads_ <= 1) {
      for (std::size_t k = 0; k < nsuper_; ++k) forward(k);
      for (std::size_t k = nsuper_; k-- > 0;) backward(k);
    } else {
      const par::PoolEntry entry;
      tbb::task_arena arena(threads_);
      const par::PoolShield shield(arena);
      arena.execute([&] {
        auto pending = std::make_unique<std::atomic<int>[]>(nsuper_);
        for (std::size_t k = 0; k < nsuper_; ++k)
          pending[k].store(static_cast<int>(child_at_[k + 1] - child_at_[k]), std::memory_order_relaxed);
        tbb::task_group group;
        for (std::size_t k = 0; k < nsuper_; ++k) {
          if (child_at_[k + 1] != child_at_[k]) continue;
          group.run([&, k] {
            blas_on_this_thread_only();
            for (std::size_t at = k;;) {
              forward(at);
              const Index p = parent_[at];
              if (p < 0 || pending[static_cast<std::size_t>(p)].fetch_sub(1, std::memory_order_acq_rel) != 1) break;
              at = static_cast<std::size_t>(p);
            }
          });
        }
        group.wait();
        // Down the tree: a supernode's children start when it is done.
        struct Down {
          const Factor* f;
          tbb::task_group* group;
          const std::function<void(std::size_t)>* body;
          void operator()(std::size_t k) const {
            blas_on_this_thread_only();
            (*body)(k);
            for (std::size_t c = f->child_at_[k]; c < f->child_at_[k + 1]; ++c) {
              const auto child = static_cast<std::size_t>(f->children_[c]);
              const Down next = *this;
              group->run([next, child] { next(child); });
            }
          }
        };
        const std::function<void(std::size_t)> body = backward;
        for (std::size_t k = 0; k < nsuper_; ++k) {
          if (parent_[k] >= 0) continue;
          const Down down{this, &group, &body};
          group.run([down, k] { down(k); });
        }
        group.wait();
      });
    }
    for (std::size_t k = 0; k < n_; ++k) x[static_cast<std::size_t>(perm_[k])] = y[k];
  }

 private:
  // The parent of each supernode (the one holding its first row below its
  // own columns), the children lists, and where each supernode's rows
  // below its columns sit among its parent's rows.
  void link() {
    std::vector<Index> owner(n_);
    for (std::size_t k = 0; k < nsuper_; ++k)
      for (Index c = super_[k]; c < super_[k + 1]; ++c) owner[static_cast<std::size_t>(c)] = static_cast<Index>(k);
    parent_.assign(nsuper_, -1);
    child_at_.assign(nsuper_ + 1, 0);
    for (std::size_t k = 0; k < nsuper_; ++k) {
      if (rows(k) == columns(k)) continue;
      parent_[k] = owner[static_cast<std::size_t>(row_list(k)[columns(k)])];
      ++child_at_[static_cast<std::size_t>(parent_[k]) + 1];
    }
    for (std::size_t k = 0; k < nsuper_; ++k) child_at_[k + 1] += child_at_[k];
    children_.resize(child_at_[nsuper_]);
    std::vector<std::size_t> fill(child_at_.begin(), child_at_.end() - 1);
    for (std::size_t k = 0; k < nsuper_; ++k)
      if (parent_[k] >= 0) children_[fill[static_cast<std::size_t>(parent_[k])]++] = static_cast<Index>(k);
    place_at_.assign(nsuper_ + 1, 0);
    for (std::size_t k = 0; k < nsuper_; ++k)
      place_at_[k + 1] = place_at_[k] + static_cast<std::size_t>(rows(k) - columns(k));
    place_.resize(place_at_[nsuper_]);
    for (std::size_t k = 0; k < nsuper_; ++k) {
      if (parent_[k] < 0) continue;
      const auto p = static_cast<std::size_t>(parent_[k]);
      const Index* prow = row_list(p);
      const int pn = rows(p);
      int at = 0;
      for (int i = columns(k); i < rows(k); ++i) {
        const Index r = row_list(k)[i];
        while (at < pn && prow[at] < r) ++at;
        // The analysis gives every row below a supernode's columns to its
        // parent too; a structure without it could not be solved here.
        if (at == pn || prow[at] != r) {
          nested_ = false;
          return;
        }
        place_[place_at_[k] + static_cast<std::size_t>(i - columns(k))] = at;
      }
    }
  }

  void forward_supernode(std::size_t k, std::vector<double>& y, std::vector<std::vector<double>>& handed) const {
    const Kernels& kr = kernels();
    const int ncol = columns(k), nrow = rows(k), count = block_count(ncol);
    const auto k1 = static_cast<std::size_t>(super_[k]);
    std::vector<double> v(static_cast<std::size_t>(nrow), 0.0);
    std::copy(y.begin() + static_cast<std::ptrdiff_t>(k1), y.begin() + static_cast<std::ptrdiff_t>(k1 + ncol), v.begin());
    for (std::size_t c = child_at_[k]; c < child_at_[k + 1]; ++c) {
      const auto child = static_cast<std::size_t>(children_[c]);
      std::vector<double>& u = handed[child];
      const int* where = place_.data() + place_at_[child];
      for (std::size_t i = 0; i < u.size(); ++i) v[static_cast<std::size_t>(where[i])] += u[i];
      std::vector<double>().swap(u);
    }
    const int inc = 1;
    const double one = 1.0, minus = -1.0;
    for (int bi = 0; bi < count; ++bi) {
      const Block blk = block(k, count, bi);
      const int w = blk.c2 - blk.c1, below = nrow - blk.c2;
      double* vb = v.data() + blk.c1;
      if (ldl_) {
        kr.tpsv("L", "N", "U", &w, blk.x, vb, &inc, 1, 1, 1);
        if (below > 0) kr.gemv("N", &below, &w, &minus, blk.rect, &blk.ldr, vb, &inc, &one, vb + w, &inc, 1);
        continue;
      }
      kr.trsv("L", "N", lu_ ? "U" : "N", &w, blk.x, &blk.ld, vb, &inc, 1, 1, 1);
      if (below > 0) kr.gemv("N", &below, &w, &minus, blk.x + w, &blk.ld, vb, &inc, &one, vb + w, &inc, 1);
    }
    std::copy(v.begin(), v.begin() + ncol, y.begin() + static_cast<std::ptrdiff_t>(k1));
    if (parent_[k] >= 0) handed[k].assign(v.begin() + ncol, v.end());
  }

  void backward_supernode(std::size_t k, std::vector<double>& y) const {
    const Kernels& kr = kernels();
    const int ncol = columns(k), nrow = rows(k), count = block_count(ncol);
    const auto k1 = static_cast<std::size_t>(super_[k]);
    const Index* rl = row_list(k);
    std::vector<double> v(static_cast<std::size_t>(nrow));
    std::copy(y.begin() + static_cast<std::ptrdiff_t>(k1), y.begin() + static_cast<std::ptrdiff_t>(k1 + ncol), v.begin());
    for (int i = ncol; i < nrow; ++i) v[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(rl[i])];
    const int inc = 1;
    const double one = 1.0, minus = -1.0;
    // LDLᵀ: D⁻¹ of the supernode's own entries first (no pivot spans two
    // supernodes), then Lᵀ as a Cholesky's, of unit diagonal.
    if (ldl_) {
      for (int j = 0; j < ncol; ++j) {
        const std::size_t g = k1 + static_cast<std::size_t>(j);
        if (two_[g]) {
          apply_pivot_inverse(d_[g], e_[g], d_[g + 1], v[static_cast<std::size_t>(j)], v[static_cast<std::size_t>(j) + 1]);
          ++j;
        } else {
          v[static_cast<std::size_t>(j)] /= d_[g];
        }
      }
    }
    for (int bi = count; bi-- > 0;) {
      const Block blk = block(k, count, bi);
      const int w = blk.c2 - blk.c1, below = nrow - blk.c2;
      double* vb = v.data() + blk.c1;
      if (lu_) {
        if (below > 0) kr.gemv("T", &below, &w, &minus, blk.u, &blk.ldu, vb + w, &inc, &one, vb, &inc, 1);
        kr.trsv("U", "N", "N", &w, blk.x, &blk.ld, vb, &inc, 1, 1, 1);
        continue;
      }
      if (ldl_) {
        if (below > 0) kr.gemv("T", &below, &w, &minus, blk.rect, &blk.ldr, vb + w, &inc, &one, vb, &inc, 1);
        kr.tpsv("L", "T", "U", &w, blk.x, vb, &inc, 1, 1, 1);
        continue;
      }
      if (below > 0) kr.gemv("T", &below, &w, &minus, blk.x + w, &blk.ld, vb + w, &inc, &one, vb, &inc, 1);
      kr.trsv("L", "T", "N", &w, blk.x, &blk.ld, vb, &inc, 1, 1, 1);
    }
    std::copy(v.begin(), v.begin() + ncol, y.begin() + static_cast<std::ptrdiff_t>(k1));
  }

  std::size_t n_, nsuper_;
  bool lu_ = false;
  bool ldl_ = false;
  std::vector<double> d_, e_;
  std::vector<char> two_;
  std::size_t pairs_ = 0;
  int threads_ = 1;
  bool nested_ = true;
  std::vector<Index> super_, pi_, rows_, perm_;
  std::vector<int> bounds_;
  std::vector<std::size_t> bound_at_;
  std::vector<std::size_t> start_, ustart_;
  std::unique_ptr<double[]> values_, upper_;
  std::vector<Index> parent_, children_;
  std::vector<std::size_t> child_at_, place_at_;
  std::vector<int> place_;
};

// The L·D·Lᵀ with pivoting (supernodal_ldl_factorize's second attempt,
// when the one without pivoting refused a pivot), on the supernodes of a
// Factor whose values were released. Each supernode is factorised as a
// front: the columns its children could not eliminate (delayed to it,
// first), then its own columns; its rows are those columns, then its rows
// below as in the Factor. The pivots are chosen among the front's columns:
// a 1×1 pivot where its column's multipliers stay within kLuGrowth, else a
// 2×2 pivot with the column of largest entry in it, else the column waits
// for the front's later columns and, failing those too, goes to the parent
// front with its values. A column delayed to the parent only couples to
// the front's rows, all of which the parent has (they are nested), so the
// parent's structure stays its own plus those columns.
template <class Index>
struct Front {
  std::vector<Index> cols;  // the front's columns (in the factor's order), in pivot order
  int elim = 0;             // the first `elim` of them are eliminated here, the rest go to the parent
  int f = 0;                // rows: cols, then the supernode's rows below
  std::vector<double> l;    // f × elim, column-major: L (unit diagonal, not stored; zero inside a 2×2 pivot)
  std::vector<double> d, e; // D: diagonal, and entry below it at the first column of a 2×2 pivot
  std::vector<char> two;    // first columns of the 2×2 pivots
  // The delayed columns' values, rows elim.. f of the front (freed by the
  // parent once it has them).
  std::vector<double> carry;
  // The positions of rows elim.. f in the parent's front.
  std::vector<int> up;
};

template <class Index>
class PivotedFactor final : public SupernodalCholesky {
 public:
  explicit PivotedFactor(std::unique_ptr<Factor<Index>> structure)
      : s_(std::move(structure)), fronts_(s_->supernodes()) {}

  Factor<Index>& structure() { return *s_; }
  Front<Index>& front(std::size_t k) { return fronts_[k]; }
  const Front<Index>& front(std::size_t k) const { return fronts_[k]; }
  std::size_t size() const override { return s_->size(); }

  // The row of the front of supernode k at position i (in the factor's order).
  Index row_at(std::size_t k, int i) const {
    const Front<Index>& fr = fronts_[k];
    const int c = static_cast<int>(fr.cols.size());
    return i < c ? fr.cols[static_cast<std::size_t>(i)] : s_->row_list(k)[s_->columns(k) + (i - c)];
  }

  std::size_t pairs() const {
    std::size_t p = 0;
    for (const auto& fr : fronts_)
      for (const char t : fr.two) p += t != 0;
    return p;
  }
  // Columns eliminated in a front other than their own supernode's.
  std::size_t delayed() const {
    std::size_t count = 0;
    for (std::size_t k = 0; k < fronts_.size(); ++k)
      for (int j = 0; j < fronts_[k].elim; ++j) {
        const Index g = fronts_[k].cols[static_cast<std::size_t>(j)];
        count += g < s_->first_column(k) || g >= s_->first_column(k) + s_->columns(k);
      }
    return count;
  }

  // L·D·Lᵀ·y = P·b, then x = Pᵀ·y, over the tree of supernodes on the
  // factorisation's threads, as Factor::solve: up the tree, each front
  // gathers its own columns' entries of P·b and its children's updates (in
  // child order) over its rows, solves with its eliminated columns and
  // hands the rest (its delayed columns and rows below) to its parent; down
  // the tree, each front reads the solved values of those rows (eliminated
  // by its ancestors) and solves with Lᵀ. Every sum in a fixed order: the
  // same bits on any number of threads.
  void solve(const double* b, double* x) const override {
    const std::size_t n = s_->size(), nsuper = fronts_.size();
    const Index* perm = s_->perm();
    std::vector<double> y(n);
    for (std::size_t k = 0; k < n; ++k) y[k] = b[static_cast<std::size_t>(perm[k])];
    std::vector<std::vector<double>> handed(nsuper);
    auto forward = [&](std::size_t k) { forward_front(k, y, handed); };
    auto backward = [&](std::size_t k) { backward_front(k, y); };
    if (s_->threads() <= 1) {
      for (std::size_t k = 0; k < nsuper; ++k) forward(k);
      for (std::size_t k = nsuper; k-- > 0;) backward(k);
    } else {
      const par::PoolEntry entry;
      tbb::task_arena arena(s_->threads());
      const par::PoolShield shield(arena);
      arena.execute([&] {
        auto pending = std::make_unique<std::atomic<int>[]>(nsuper);
        for (std::size_t k = 0; k < nsuper; ++k) pending[k].store(s_->child_count(k), std::memory_order_relaxed);
        tbb::task_group group;
        for (std::size_t k = 0; k < nsuper; ++k) {
          if (s_->child_count(k) != 0) continue;
          group.run([&, k] {
            blas_on_this_thread_only();
            for (std::size_t at = k;;) {
              forward(at);
              const Index p = s_->parent(at);
              if (p < 0 || pending[static_cast<std::size_t>(p)].fetch_sub(1, std::memory_order_acq_rel) != 1) break;
              at = static_cast<std::size_t>(p);
            }
          });
        }
        group.wait();
        struct Down {
          const PivotedFactor* f;
          tbb::task_group* group;
          const std::function<void(std::size_t)>* body;
          void operator()(std::size_t k) const {
            blas_on_this_thread_only();
            (*body)(k);
            for (int c = 0; c < f->s_->child_count(k); ++c) {
              const auto child = static_cast<std::size_t>(f->s_->child(k, c));
              const Down next = *this;
              group->run([next, child] { next(child); });
            }
          }
        };
        const std::function<void(std::size_t)> body = backward;
        for (std::size_t k = 0; k < nsuper; ++k) {
          if (s_->parent(k) >= 0) continue;
          const Down down{this, &group, &body};
          group.run([down, k] { down(k); });
        }
        group.wait();
      });
    }
    for (std::size_t k = 0; k < n; ++k) x[static_cast<std::size_t>(perm[k])] = y[k];
  }

 private:
  void forward_front(std::size_t k, std::vector<double>& y, std::vector<std::vector<double>>& handed) const {
    const Kernels& kr = kernels();
    const Front<Index>& fr = fronts_[k];
    const int f = fr.f, e = fr.elim, below = f - e;
    const Index k1 = s_->first_column(k), k2 = k1 + s_->columns(k);
    std::vector<double> v(static_cast<std::size_t>(f), 0.0);
    for (int i = 0; i < static_cast<int>(fr.cols.size()); ++i) {
      const Index g = fr.cols[static_cast<std::size_t>(i)];
      if (g >= k1 && g < k2) v[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(g)];
    }
    for (int c = 0; c < s_->child_count(k); ++c) {
      const auto child = static_cast<std::size_t>(s_->child(k, c));
      std::vector<double>& u = handed[child];
      const std::vector<int>& up = fronts_[child].up;
      for (std::size_t i = 0; i < u.size(); ++i) v[static_cast<std::size_t>(up[i])] += u[i];
      std::vector<double>().swap(u);
    }
    const int inc = 1;
    const double one = 1.0, minus = -1.0;
    if (e > 0) {
      kr.trsv("L", "N", "U", &e, fr.l.data(), &f, v.data(), &inc, 1, 1, 1);
      if (below > 0) kr.gemv("N", &below, &e, &minus, fr.l.data() + e, &f, v.data(), &inc, &one, v.data() + e, &inc, 1);
    }
    for (int j = 0; j < e; ++j) y[static_cast<std::size_t>(fr.cols[static_cast<std::size_t>(j)])] = v[static_cast<std::size_t>(j)];
    if (s_->parent(k) >= 0) handed[k].assign(v.begin() + e, v.end());
  }

  void backward_front(std::size_t k, std::vector<double>& y) const {
    const Kernels& kr = kernels();
    const Front<Index>& fr = fronts_[k];
    const int f = fr.f, e = fr.elim, below = f - e;
    if (e == 0) return;
    std::vector<double> v(static_cast<std::size_t>(f));
    for (int i = 0; i < f; ++i) v[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(row_at(k, i))];
    for (int j = 0; j < e; ++j) {
      const auto jj = static_cast<std::size_t>(j);
      if (fr.two[jj]) {
        apply_pivot_inverse(fr.d[jj], fr.e[jj], fr.d[jj + 1], v[jj], v[jj + 1]);
        ++j;
      } else {
        v[jj] /= fr.d[jj];
      }
    }
    const int inc = 1;
    const double one = 1.0, minus = -1.0;
    if (below > 0) kr.gemv("T", &below, &e, &minus, fr.l.data() + e, &f, v.data() + e, &inc, &one, v.data(), &inc, 1);
    kr.trsv("L", "T", "U", &e, fr.l.data(), &f, v.data(), &inc, 1, 1, 1);
    for (int j = 0; j < e; ++j) y[static_cast<std::size_t>(fr.cols[static_cast<std::size_t>(j)])] = v[static_cast<std::size_t>(j)];
  }

  std::unique_ptr<Factor<Index>> s_;
  std::vector<Front<Index>> fronts_;
};

// Per-thread scratch: the position of each row of the current supernode,
// the positions of one piece of a descendant's rows, and the product of
// one piece of the update.
template <class Index>
struct Scratch {
  std::vector<Index> map;
  std::vector<int> rel;
  std::vector<double> c;
  // LDLᵀ: one descendant's rows in a block's columns times its D.
  std::vector<double> ld;
};

template <class Index>
class Numeric {
 public:
  Numeric(const cholmod_sparse& a, Factor<Index>& f, int threads) : f_(f), threads_(threads) {
    n_ = f.size();
    nsuper_ = f.supernodes();
    permute(a, f.perm());
    setup();
  }

  // The LU of the matrix `a` (structurally symmetric, see
  // supernodal_lu_factorize).
  Numeric(const LuEntries& a, Factor<Index>& f, int threads) : f_(f), threads_(threads) {
    n_ = f.size();
    nsuper_ = f.supernodes();
    permute_lu(a, f.perm(), f.ldl());
    setup();
  }

 private:
  void setup() {
    tree();
    scratch_.resize(static_cast<std::size_t>(threads_));
    for (auto& s : scratch_) {
      s.map.assign(n_, 0);
      s.rel.assign(kPieceRows + kBlockColumns, 0);
      s.c.assign(static_cast<std::size_t>(kPieceRows) * kBlockColumns, 0.0);
    }
    minor_.store(n_);
  }

 public:
  // The L·D·Lᵀ with pivoting into `pf` (on the structure the first
  // attempt used, its values released), from the copy of the entries this
  // object holds: the first column in the factor's order that no front
  // could pivot (its root's), n when every one was.
  std::size_t run_pivoting(PivotedFactor<Index>& pf) {
    pf_ = &pf;
    aborted_.store(false);
    minor_.store(n_);
    for (std::size_t s = 0; s < nsuper_; ++s) pending_[s].store(f_.child_count(s), std::memory_order_relaxed);
    return run();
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
    const par::PoolEntry entry;
    tbb::task_arena arena(threads_);
    const par::PoolShield shield(arena);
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

  // P·A·Pᵀ in two halves: the entries on and below the diagonal by
  // column (ap_, ai_, ax_), those above it by row (up_, ui_, ux_: row k
  // lists its columns j > k). `lower_only` (LDLᵀ): the first half alone.
  void permute_lu(const LuEntries& a, const Index* perm, bool lower_only) {
    std::vector<Index> inv(n_);
    for (std::size_t k = 0; k < n_; ++k) inv[static_cast<std::size_t>(perm[k])] = static_cast<Index>(k);
    ap_.assign(n_ + 1, 0);
    up_.assign(n_ + 1, 0);
    const auto each = [&](auto&& body) {
      for (std::size_t o = 0; o < n_; ++o)
        for (std::size_t q = a.offsets[o]; q < a.offsets[o + 1]; ++q) {
          const std::size_t row = a.rows_given ? o : a.inner[q], col = a.rows_given ? a.inner[q] : o;
          body(inv[row], inv[col], a.values[q]);
        }
    };
    each([&](Index r, Index c, double) {
      if (r >= c) ++ap_[static_cast<std::size_t>(c) + 1];
      else if (!lower_only) ++up_[static_cast<std::size_t>(r) + 1];
    });
    for (std::size_t k = 0; k < n_; ++k) {
      ap_[k + 1] += ap_[k];
      up_[k + 1] += up_[k];
    }
    ai_.resize(static_cast<std::size_t>(ap_[n_]));
    ax_.resize(static_cast<std::size_t>(ap_[n_]));
    ui_.resize(static_cast<std::size_t>(up_[n_]));
    ux_.resize(static_cast<std::size_t>(up_[n_]));
    std::vector<Index> at(ap_.begin(), ap_.end() - 1), uat(up_.begin(), up_.end() - 1);
    each([&](Index r, Index c, double v) {
      if (r >= c) {
        const auto pos = static_cast<std::size_t>(at[static_cast<std::size_t>(c)]++);
        ai_[pos] = r;
        ax_[pos] = v;
      } else if (!lower_only) {
        const auto pos = static_cast<std::size_t>(uat[static_cast<std::size_t>(r)]++);
        ui_[pos] = c;
        ux_[pos] = v;
      }
    });
  }

  // The tree of supernodes (each one's parent holds its first row below
  // its own columns), the count of children not yet factorised, and for
  // each supernode the descendants that update it, by increasing
  // supernode, each with the position of its first row in the supernode's
  // columns.
  void tree() {
    std::vector<Index> owner(n_);
    for (std::size_t s = 0; s < nsuper_; ++s) {
      const Index k1 = f_.first_column(s);
      for (int k = 0; k < f_.columns(s); ++k) owner[static_cast<std::size_t>(k1 + k)] = static_cast<Index>(s);
    }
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
        const Index* rl = f_.row_list(d);
        const int first = f_.columns(d), last = f_.rows(d);
        Index previous = -1;
        for (int q = first; q < last; ++q) {
          const Index s = owner[static_cast<std::size_t>(rl[q])];
          if (s == previous) continue;
          previous = s;
          const auto su = static_cast<std::size_t>(s);
          if (pass == 0) {
            ++upd_at_[su + 1];
            if (q == first) pending_[su].fetch_add(1, std::memory_order_relaxed);
          } else {
            upd_[fill[su]++] = {static_cast<Index>(d), static_cast<Index>(q)};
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
      const Index p = f_.parent(s);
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
    if (f_.lu()) return factor_supernode_lu(s, threaded);
    if (f_.ldl()) return pf_ ? factor_front(s, threaded) : factor_supernode_ldl(s, threaded);
    if (threaded) blas_on_this_thread_only();
    const Kernels& kr = kernels();
    const int k1 = static_cast<int>(f_.first_column(s));
    const int ncol = f_.columns(s), nrow = f_.rows(s);
    const int nblocks = block_count(ncol);
    const bool shared = threaded && static_cast<double>(nrow) * ncol >= kSharedEntries;

    // The original entries of each block and the updates of every
    // descendant, block by block.
    items(nblocks, shared, [&](int b) { assemble(s, f_.block(s, nblocks, b)); });

    // Each block in turn: its diagonal factor, the rows below it, then its
    // update of every later block (right-looking: each later block receives
    // the updates of the earlier ones in their order, the same sums as
    // block by block from the left, with more pieces to share at once).
    std::vector<int> first_item(static_cast<std::size_t>(nblocks) + 1, 0);
    for (int b = 0; b < nblocks; ++b) {
      const typename Factor<Index>::Block blk = f_.block(s, nblocks, b);
      const int c1 = blk.c1, w = blk.c2 - blk.c1;
      const int pieces = (nrow - blk.c2 + kPieceRows - 1) / kPieceRows;
      int info = 0;
      kr.potrf("L", &w, blk.x, &blk.ld, &info, 1);
      if (info != 0) {
        fail(static_cast<std::size_t>(k1 + c1 + (info > 0 ? info - 1 : 0)));
        return false;
      }
      items(pieces, shared, [&](int i) {
        const double one = 1.0;
        const int r0 = blk.c2 + i * kPieceRows, m = std::min(kPieceRows, nrow - r0);
        kr.trsm("R", "L", "T", "N", &m, &w, &one, blk.x, &blk.ld, blk.x + (r0 - c1), &blk.ld, 1, 1, 1, 1);
      });
      if (b + 1 == nblocks) break;
      // Items of the later blocks: the square of the block's own rows, then
      // its rows below in pieces.
      const int count =
          number_later_items(first_item, b, nblocks, nrow, 1, [&](int l) { return f_.range(s, l); });
      items(count, shared, [&](int item) {
        const auto [l, i] = later_item(first_item, b, item);
        const typename Factor<Index>::Block later = f_.block(s, nblocks, l);
        const int wl = later.c2 - later.c1;
        const double minus = -1.0, one = 1.0;
        const double* top = blk.x + (later.c1 - c1);
        if (i == 0) {
          kr.syrk("L", "N", &wl, &w, &minus, top, &blk.ld, &one, later.x, &later.ld, 1, 1);
        } else {
          const int r0 = later.c2 + (i - 1) * kPieceRows, m = std::min(kPieceRows, nrow - r0);
          kr.gemm("N", "T", &m, &wl, &w, &minus, blk.x + (r0 - c1), &blk.ld, top, &blk.ld, &one,
                  later.x + (r0 - later.c1), &later.ld, 1, 1);
        }
      });
    }
    return true;
  }

  // One block of supernode s: zeroed, the entries of P·A·Pᵀ put in, and
  // every descendant's update subtracted (each descendant's blocks summed
  // in their order).
  void assemble(std::size_t s, const typename Factor<Index>::Block& blk) {
    if (f_.lu()) return assemble_lu(s, blk);
    const Kernels& kr = kernels();
    Scratch<Index>& w = scratch();
    const Index k1 = f_.first_column(s);
    const int nrow = f_.rows(s);
    const Index* rows = f_.row_list(s);
    for (int i = 0; i < nrow; ++i) w.map[static_cast<std::size_t>(rows[i])] = static_cast<Index>(i);
    const int c1 = blk.c1, ld = blk.ld;
    std::memset(blk.x, 0, sizeof(double) * static_cast<std::size_t>(blk.c2 - c1) * static_cast<std::size_t>(ld));
    const Index lo = k1 + c1, hi = k1 + blk.c2;
    for (Index k = lo; k < hi; ++k) {
      double* col = blk.x + static_cast<std::size_t>(k - lo) * static_cast<std::size_t>(ld);
      for (Index q = ap_[static_cast<std::size_t>(k)]; q < ap_[static_cast<std::size_t>(k) + 1]; ++q)
        col[w.map[static_cast<std::size_t>(ai_[static_cast<std::size_t>(q)])] - c1] = ax_[static_cast<std::size_t>(q)];
    }
    const double one = 1.0, zero = 0.0;
    for (std::size_t u = upd_at_[s]; u < upd_at_[s + 1]; ++u) {
      const auto d = static_cast<std::size_t>(upd_[u].first);
      const int drow = f_.rows(d), dcol = f_.columns(d), dblocks = block_count(dcol);
      const Index* drows = f_.row_list(d);
      // The descendant's rows in this block's columns, then all below.
      const auto [q1, q2] = rows_between(drows, upd_[u].second, drow, lo, hi);
      if (q1 == q2) continue;
      const int wn = q2 - q1;
      // The square of the block's own rows (lower triangle), then the rows
      // below in pieces.
      for (int r0 = q1; r0 < drow;) {
        const int m = r0 == q1 ? wn : std::min(kPieceRows, drow - r0);
        for (int e = 0; e < dblocks; ++e) {
          const typename Factor<Index>::Block db = f_.block(d, dblocks, e);
          const int we = db.c2 - db.c1;
          const double* beta = e == 0 ? &zero : &one;
          if (r0 == q1) {
            kr.syrk("L", "N", &wn, &we, &one, db.x + (q1 - db.c1), &db.ld, beta, w.c.data(), &m, 1, 1);
          } else {
            kr.gemm("N", "T", &m, &wn, &we, &one, db.x + (r0 - db.c1), &db.ld, db.x + (q1 - db.c1), &db.ld, beta,
                    w.c.data(), &m, 1, 1);
          }
        }
        for (int i = 0; i < m; ++i)
          w.rel[static_cast<std::size_t>(i)] = static_cast<int>(w.map[static_cast<std::size_t>(drows[r0 + i])]) - c1;
        for (int j = 0; j < wn; ++j) {
          double* col = blk.x + static_cast<std::size_t>(drows[q1 + j] - lo) * static_cast<std::size_t>(ld);
          const double* cj = w.c.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m);
          const int i0 = r0 == q1 ? j : 0;
          for (int i = i0; i < m; ++i) col[w.rel[static_cast<std::size_t>(i)]] -= cj[i];
        }
        r0 += m;
      }
    }
  }

  // LU of the square of one block in place, without pivoting: L (unit
  // diagonal) below, U on and above the diagonal, in panels of kPanel
  // columns (each panel unblocked, then the BLAS for U's rows right of it
  // and the rest of the square). Returns the first column whose pivot is
  // zero or not finite, or whose multipliers (|l_ij|, |u_ji / u_jj|)
  // exceed kLuGrowth; w when every one is accepted.
  int lu_square(int w, double* a, int ld) const {
    constexpr int kPanel = 32;
    const Kernels& kr = kernels();
    const auto at = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(j) * ld + i]; };
    for (int j0 = 0; j0 < w; j0 += kPanel) {
      const int jb = std::min(kPanel, w - j0);
      for (int j = j0; j < j0 + jb; ++j) {
        const double p = at(j, j);
        if (!(p != 0.0) || !std::isfinite(p)) return j;
        for (int i = j + 1; i < w; ++i) {
          at(i, j) /= p;
          if (!(std::fabs(at(i, j)) <= kLuGrowth)) return j;
        }
        for (int c = j + 1; c < j0 + jb; ++c) {
          const double t = at(j, c);
          if (t == 0.0) continue;
          for (int i = j + 1; i < w; ++i) at(i, c) -= at(i, j) * t;
        }
      }
      const int rest = w - j0 - jb;
      if (rest > 0) {
        const double one = 1.0, minus = -1.0;
        kr.trsm("L", "L", "N", "U", &jb, &rest, &one, &at(j0, j0), &ld, &at(j0, j0 + jb), &ld, 1, 1, 1, 1);
        kr.gemm("N", "N", &rest, &rest, &jb, &minus, &at(j0 + jb, j0), &ld, &at(j0, j0 + jb), &ld, &one,
                &at(j0 + jb, j0 + jb), &ld, 1, 1);
      }
    }
    for (int j = 0; j < w; ++j) {
      const double limit = kLuGrowth * std::fabs(at(j, j));
      for (int c = j + 1; c < w; ++c)
        if (!(std::fabs(at(j, c)) <= limit)) return j;
    }
    return w;
  }

  // The LU counterpart of factor_supernode: each block's square factorised
  // (lu_square), L's rows below it (A·U⁻¹) and U's columns right of it,
  // transposed (Aᵀ·L⁻ᵀ), each checked against kLuGrowth, then the update
  // of every later block's square, L rows and Uᵀ rows.
  bool factor_supernode_lu(std::size_t s, bool threaded) {
    if (aborted_.load(std::memory_order_relaxed)) return false;
    if (threaded) blas_on_this_thread_only();
    const Kernels& kr = kernels();
    const int k1 = static_cast<int>(f_.first_column(s));
    const int ncol = f_.columns(s), nrow = f_.rows(s);
    const int nblocks = block_count(ncol);
    const bool shared = threaded && static_cast<double>(nrow) * ncol >= kSharedEntries;
    items(nblocks, shared, [&](int b) { assemble_lu(s, f_.block(s, nblocks, b)); });
    std::vector<int> first_item(static_cast<std::size_t>(nblocks) + 1, 0);
    for (int b = 0; b < nblocks; ++b) {
      const typename Factor<Index>::Block blk = f_.block(s, nblocks, b);
      const int c1 = blk.c1, w = blk.c2 - blk.c1;
      const int pieces = (nrow - blk.c2 + kPieceRows - 1) / kPieceRows;
      const int bad = lu_square(w, blk.x, blk.ld);
      if (bad < w) {
        fail(static_cast<std::size_t>(k1 + c1 + bad));
        return false;
      }
      std::atomic<int> refused{w};
      items(2 * pieces, shared, [&](int item) {
        const double one = 1.0;
        const int i = item / 2, r0 = blk.c2 + i * kPieceRows, m = std::min(kPieceRows, nrow - r0);
        if (item % 2 == 0) {
          double* l = blk.x + (r0 - c1);
          kr.trsm("R", "U", "N", "N", &m, &w, &one, blk.x, &blk.ld, l, &blk.ld, 1, 1, 1, 1);
          for (int j = 0; j < w; ++j)
            for (int r = 0; r < m; ++r)
              if (!(std::fabs(l[static_cast<std::size_t>(j) * blk.ld + r]) <= kLuGrowth)) {
                int cur = refused.load();
                while (j < cur && !refused.compare_exchange_weak(cur, j)) {
                }
              }
        } else {
          double* u = blk.u + (r0 - blk.c2);
          kr.trsm("R", "L", "T", "U", &m, &w, &one, blk.x, &blk.ld, u, &blk.ldu, 1, 1, 1, 1);
          for (int j = 0; j < w; ++j) {
            const double limit = kLuGrowth * std::fabs(blk.x[static_cast<std::size_t>(j) * blk.ld + j]);
            for (int r = 0; r < m; ++r)
              if (!(std::fabs(u[static_cast<std::size_t>(j) * blk.ldu + r]) <= limit)) {
                int cur = refused.load();
                while (j < cur && !refused.compare_exchange_weak(cur, j)) {
                }
              }
          }
        }
      });
      if (refused.load() < w) {
        fail(static_cast<std::size_t>(k1 + c1 + refused.load()));
        return false;
      }
      if (b + 1 == nblocks) break;
      const int count =
          number_later_items(first_item, b, nblocks, nrow, 2, [&](int l) { return f_.range(s, l); });
      items(count, shared, [&](int item) {
        const auto [l, i] = later_item(first_item, b, item);
        const typename Factor<Index>::Block later = f_.block(s, nblocks, l);
        const int wl = later.c2 - later.c1;
        const double minus = -1.0, one = 1.0;
        const double* lrows = blk.x + (later.c1 - c1);       // L of the later block's columns
        const double* urows = blk.u + (later.c1 - blk.c2);   // Uᵀ of the later block's columns
        if (i == 0) {
          kr.gemm("N", "T", &wl, &wl, &w, &minus, lrows, &blk.ld, urows, &blk.ldu, &one, later.x, &later.ld, 1, 1);
          return;
        }
        const int piece = (i - 1) / 2, r0 = later.c2 + piece * kPieceRows, m = std::min(kPieceRows, nrow - r0);
        if ((i - 1) % 2 == 0)
          kr.gemm("N", "T", &m, &wl, &w, &minus, blk.x + (r0 - c1), &blk.ld, urows, &blk.ldu, &one,
                  later.x + (r0 - later.c1), &later.ld, 1, 1);
        else
          kr.gemm("N", "T", &m, &wl, &w, &minus, blk.u + (r0 - blk.c2), &blk.ldu, lrows, &blk.ld, &one,
                  later.u + (r0 - later.c2), &later.ldu, 1, 1);
      });
    }
    return true;
  }

  // One block of supernode s for the LU: its square and L rows (entries on
  // and below the diagonal, and the square's entries above it) and its Uᵀ
  // rows (entries right of the square) put in, then every descendant's
  // update L_d·U_d subtracted.
  void assemble_lu(std::size_t s, const typename Factor<Index>::Block& blk) {
    const Kernels& kr = kernels();
    Scratch<Index>& w = scratch();
    const Index k1 = f_.first_column(s);
    const int nrow = f_.rows(s);
    const Index* rows = f_.row_list(s);
    for (int i = 0; i < nrow; ++i) w.map[static_cast<std::size_t>(rows[i])] = static_cast<Index>(i);
    const int c1 = blk.c1, c2 = blk.c2, ld = blk.ld, ldu = blk.ldu;
    std::memset(blk.x, 0, sizeof(double) * static_cast<std::size_t>(c2 - c1) * static_cast<std::size_t>(ld));
    if (ldu > 0)
      std::memset(blk.u, 0, sizeof(double) * static_cast<std::size_t>(c2 - c1) * static_cast<std::size_t>(ldu));
    const Index lo = k1 + c1, hi = k1 + c2;
    for (Index k = lo; k < hi; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      double* col = blk.x + static_cast<std::size_t>(k - lo) * static_cast<std::size_t>(ld);
      for (Index q = ap_[kk]; q < ap_[kk + 1]; ++q)
        col[w.map[static_cast<std::size_t>(ai_[static_cast<std::size_t>(q)])] - c1] = ax_[static_cast<std::size_t>(q)];
      // Row k right of the diagonal: in the square (column j of it) or
      // in Uᵀ's rows below the square.
      for (Index q = up_[kk]; q < up_[kk + 1]; ++q) {
        const auto pos = static_cast<int>(w.map[static_cast<std::size_t>(ui_[static_cast<std::size_t>(q)])]);
        const double v = ux_[static_cast<std::size_t>(q)];
        const auto row = static_cast<std::size_t>(k - lo);
        if (pos < c2)
          blk.x[static_cast<std::size_t>(pos - c1) * static_cast<std::size_t>(ld) + row] = v;
        else
          blk.u[row * static_cast<std::size_t>(ldu) + static_cast<std::size_t>(pos - c2)] = v;
      }
    }
    const double one = 1.0, zero = 0.0;
    for (std::size_t u = upd_at_[s]; u < upd_at_[s + 1]; ++u) {
      const auto d = static_cast<std::size_t>(upd_[u].first);
      const int drow = f_.rows(d), dcol = f_.columns(d), dblocks = block_count(dcol);
      const Index* drows = f_.row_list(d);
      const auto [q1, q2] = rows_between(drows, upd_[u].second, drow, lo, hi);
      if (q1 == q2) continue;
      const int wn = q2 - q1;
      // The whole square of the block's own rows, then the rows below in
      // pieces, for L (L_d·U_d) and for Uᵀ (Uᵀ_d·L_dᵀ).
      for (int r0 = q1; r0 < drow;) {
        const bool square = r0 == q1;
        const int m = square ? wn : std::min(kPieceRows, drow - r0);
        for (int i = 0; i < m; ++i)
          w.rel[static_cast<std::size_t>(i)] = static_cast<int>(w.map[static_cast<std::size_t>(drows[r0 + i])]) - c1;
        for (int half = 0; half < (square ? 1 : 2); ++half) {
          for (int e = 0; e < dblocks; ++e) {
            const typename Factor<Index>::Block db = f_.block(d, dblocks, e);
            const int we = db.c2 - db.c1;
            const double* beta = e == 0 ? &zero : &one;
            const double* lr = db.x + (r0 - db.c1);
            const double* ur = db.u + (r0 - db.c2);
            const double* lc = db.x + (q1 - db.c1);
            const double* uc = db.u + (q1 - db.c2);
            if (half == 0)
              kr.gemm("N", "T", &m, &wn, &we, &one, lr, &db.ld, uc, &db.ldu, beta, w.c.data(), &m, 1, 1);
            else
              kr.gemm("N", "T", &m, &wn, &we, &one, ur, &db.ldu, lc, &db.ld, beta, w.c.data(), &m, 1, 1);
          }
          for (int j = 0; j < wn; ++j) {
            const auto cj = static_cast<std::size_t>(drows[q1 + j] - lo);
            const double* cv = w.c.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m);
            if (half == 0) {
              double* col = blk.x + cj * static_cast<std::size_t>(ld);
              for (int i = 0; i < m; ++i) col[w.rel[static_cast<std::size_t>(i)]] -= cv[i];
            } else {
              double* col = blk.u + cj * static_cast<std::size_t>(ldu);
              for (int i = 0; i < m; ++i) col[w.rel[static_cast<std::size_t>(i)] - (c2 - c1)] -= cv[i];
            }
          }
        }
        r0 += m;
      }
    }
  }

  // LDLᵀ of the square of one block in place, without pivoting but for the
  // 2×2 pivots `two` marks (two[j]: columns j and j+1 form one, j+1 < w):
  // the lower triangle is read; L (unit diagonal, zero inside a 2×2 pivot)
  // is left below the diagonal, D in d and e (e[j] the entry below the
  // diagonal of a 2×2 pivot starting at j). In panels of kPanel columns
  // (one more where a 2×2 pivot would straddle the panel's end), each
  // unblocked, then the rest of the square updated by the BLAS with L·D of
  // the panel (kept in `v`). Returns the first column of a pivot that is
  // singular or not finite, or whose entries of L exceed kLuGrowth; w when
  // every one is accepted.
  int ldl_square(int w, double* a, int ld, const char* two, double* d, double* e, std::vector<double>& v) const {
    constexpr int kPanel = 32;
    const Kernels& kr = kernels();
    const auto at = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(j) * ld + i]; };
    v.resize(static_cast<std::size_t>(w) * (kPanel + 1));
    const auto vat = [&](int i, int j) -> double& { return v[static_cast<std::size_t>(j) * w + i]; };
    for (int j0 = 0, jb = 0; j0 < w; j0 += jb) {
      jb = std::min(kPanel, w - j0);
      if (two[j0 + jb - 1]) ++jb;
      for (int j = j0; j < j0 + jb;) {
        const int p = two[j] ? 2 : 1;
        const double e11 = at(j, j);
        if (p == 1) {
          if (!(e11 != 0.0) || !std::isfinite(e11)) return j;
          d[j] = e11;
          for (int i = j + 1; i < w; ++i) {
            const double x = at(i, j);
            vat(i, j - j0) = x;
            at(i, j) = x / e11;
            if (!(std::fabs(at(i, j)) <= kLuGrowth)) return j;
          }
        } else {
          const double e21 = at(j + 1, j), e22 = at(j + 1, j + 1);
          const double det = e11 * e22 - e21 * e21;
          if (!(det != 0.0) || !std::isfinite(det)) return j;
          d[j] = e11;
          d[j + 1] = e22;
          e[j] = e21;
          at(j + 1, j) = 0.0;
          for (int i = j + 2; i < w; ++i) {
            double x0 = at(i, j), x1 = at(i, j + 1);
            vat(i, j - j0) = x0;
            vat(i, j + 1 - j0) = x1;
            apply_pivot_inverse(e11, e21, e22, x0, x1);
            at(i, j) = x0;
            at(i, j + 1) = x1;
            if (!(std::fabs(x0) <= kLuGrowth) || !(std::fabs(x1) <= kLuGrowth)) return j;
          }
        }
        // The panel's later columns (rows from their diagonal down).
        for (int c = j + p; c < j0 + jb; ++c)
          for (int q = 0; q < p; ++q) {
            const double t = vat(c, j + q - j0);
            if (t == 0.0) continue;
            const double* l = &at(0, j + q);
            double* col = &at(0, c);
            for (int i = c; i < w; ++i) col[i] -= l[i] * t;
          }
        j += p;
      }
      // The rest of the square, lower part, in strips of kPanel columns:
      // A22 −= L21·(L21·D)ᵀ.
      const double one = 1.0, minus = -1.0;
      for (int c0 = j0 + jb; c0 < w; c0 += kPanel) {
        const int cb = std::min(kPanel, w - c0), rows = w - c0;
        kr.gemm("N", "T", &rows, &cb, &jb, &minus, &at(c0, j0), &ld, &vat(c0, 0), &w, &one, &at(c0, c0), &ld, 1, 1);
      }
    }
    return w;
  }

  // One block of a supernode while the LDLᵀ factorises it: its square
  // whole (w × w, column-major, in a buffer of the supernode's squares;
  // packed into the factor once factorised) and its rows below in place.
  struct LdlBlock {
    typename Factor<Index>::Block f;
    double* sq;
    int w;
  };

  // The LDLᵀ counterpart of factor_supernode: each block's square
  // factorised (ldl_square), its rows below solved with it (A·L⁻ᵀ, which
  // is L·D, then D⁻¹ by pivots, each entry checked against kLuGrowth), the
  // square packed into the factor, then the update of every later block
  // of the supernode by L·(L·D)ᵀ, L·D of the later blocks' columns kept
  // aside for it.
  bool factor_supernode_ldl(std::size_t s, bool threaded) {
    if (aborted_.load(std::memory_order_relaxed)) return false;
    if (threaded) blas_on_this_thread_only();
    const Kernels& kr = kernels();
    const auto k1 = static_cast<std::size_t>(f_.first_column(s));
    const int ncol = f_.columns(s), nrow = f_.rows(s);
    const int nblocks = block_count(ncol);
    const bool shared = threaded && static_cast<double>(nrow) * ncol >= kSharedEntries;
    std::vector<std::size_t> sq_at(static_cast<std::size_t>(nblocks) + 1, 0);
    for (int b = 0; b < nblocks; ++b) {
      const Range r = f_.range(s, b);
      const auto w = static_cast<std::size_t>(r.end - r.begin);
      sq_at[static_cast<std::size_t>(b) + 1] = sq_at[static_cast<std::size_t>(b)] + w * w;
    }
    std::vector<double> squares(sq_at.back());
    const auto work = [&](int b) {
      const typename Factor<Index>::Block blk = f_.block(s, nblocks, b);
      return LdlBlock{blk, squares.data() + sq_at[static_cast<std::size_t>(b)], blk.c2 - blk.c1};
    };
    items(nblocks, shared, [&](int b) { assemble_ldl(s, work(b)); });
    std::vector<int> first_item(static_cast<std::size_t>(nblocks) + 1, 0);
    std::vector<double> scaled;  // L·D of the rows [c2, ncol) of the current block
    std::vector<double> panel;   // ldl_square's L·D of a panel
    for (int b = 0; b < nblocks; ++b) {
      const LdlBlock blk = work(b);
      const int c2 = blk.f.c2, w = blk.w, ldr = blk.f.ldr;
      const std::size_t g0 = k1 + static_cast<std::size_t>(blk.f.c1);
      double* d = f_.d() + g0;
      double* e = f_.e() + g0;
      const char* two = f_.two() + g0;
      const int bad = ldl_square(w, blk.sq, w, two, d, e, panel);
      if (bad < w) {
        fail(g0 + static_cast<std::size_t>(bad));
        return false;
      }
      // The square's lower triangle, packed by columns.
      double* packed = blk.f.x;
      for (int j = 0; j < w; ++j) {
        const double* col = blk.sq + static_cast<std::size_t>(j) * w;
        packed = std::copy(col + j, col + w, packed);
      }
      const int later_rows = ncol - c2;
      scaled.assign(static_cast<std::size_t>(later_rows) * static_cast<std::size_t>(w), 0.0);
      const int pieces = (nrow - c2 + kPieceRows - 1) / kPieceRows;
      std::atomic<int> refused{w};
      items(pieces, shared, [&](int i) {
        const double one = 1.0;
        const int r0 = c2 + i * kPieceRows, m = std::min(kPieceRows, nrow - r0);
        double* l = blk.f.rect + (r0 - c2);
        kr.trsm("R", "L", "T", "U", &m, &w, &one, blk.sq, &w, l, &ldr, 1, 1, 1, 1);
        const int kept = std::max(0, std::min(m, ncol - r0));
        for (int j = 0; j < w; ++j)
          for (int r = 0; r < kept; ++r)
            scaled[static_cast<std::size_t>(j) * later_rows + static_cast<std::size_t>(r0 - c2 + r)] =
                l[static_cast<std::size_t>(j) * ldr + r];
        int first_bad = w;
        for (int j = 0; j < w; ++j) {
          double* lj = l + static_cast<std::size_t>(j) * ldr;
          if (two[j]) {
            double* lk = lj + ldr;
            for (int r = 0; r < m; ++r) {
              apply_pivot_inverse(d[j], e[j], d[j + 1], lj[r], lk[r]);
              if (!(std::fabs(lj[r]) <= kLuGrowth) || !(std::fabs(lk[r]) <= kLuGrowth)) first_bad = std::min(first_bad, j);
            }
            ++j;
          } else {
            const double p = d[j];
            for (int r = 0; r < m; ++r) {
              lj[r] /= p;
              if (!(std::fabs(lj[r]) <= kLuGrowth)) first_bad = std::min(first_bad, j);
            }
          }
        }
        int cur = refused.load();
        while (first_bad < cur && !refused.compare_exchange_weak(cur, first_bad)) {
        }
      });
      if (refused.load() < w) {
        fail(g0 + static_cast<std::size_t>(refused.load()));
        return false;
      }
      if (b + 1 == nblocks) break;
      const int count =
          number_later_items(first_item, b, nblocks, nrow, 1, [&](int l) { return f_.range(s, l); });
      items(count, shared, [&](int item) {
        const auto [l, i] = later_item(first_item, b, item);
        const LdlBlock later = work(l);
        const int wl = later.w;
        const double minus = -1.0, one = 1.0;
        const double* ld_cols = scaled.data() + (later.f.c1 - c2);  // L·D of the later block's columns
        if (i == 0) {
          // The square's upper triangle takes products too; it is never read.
          kr.gemm("N", "T", &wl, &wl, &w, &minus, blk.f.rect + (later.f.c1 - c2), &ldr, ld_cols, &later_rows, &one,
                  later.sq, &wl, 1, 1);
          return;
        }
        const int r0 = later.f.c2 + (i - 1) * kPieceRows, m = std::min(kPieceRows, nrow - r0);
        kr.gemm("N", "T", &m, &wl, &w, &minus, blk.f.rect + (r0 - c2), &ldr, ld_cols, &later_rows, &one,
                later.f.rect + (r0 - later.f.c2), &later.f.ldr, 1, 1);
      });
    }
    return true;
  }

  // One block of supernode s for the LDLᵀ: zeroed, the entries of P·A·Pᵀ
  // on and below the diagonal put in, and every descendant's update
  // L_d·D_d·L_dᵀ subtracted (L_d·D_d of the descendant's rows in the
  // block's columns formed once, then each descendant's blocks summed in
  // their order). A descendant's rows in s are below its own columns: in
  // the rows its blocks keep below their squares.
  void assemble_ldl(std::size_t s, const LdlBlock& blk) {
    const Kernels& kr = kernels();
    Scratch<Index>& w = scratch();
    const Index k1 = f_.first_column(s);
    const int nrow = f_.rows(s);
    const Index* rows = f_.row_list(s);
    for (int i = 0; i < nrow; ++i) w.map[static_cast<std::size_t>(rows[i])] = static_cast<Index>(i);
    const int c1 = blk.f.c1, c2 = blk.f.c2, ldr = blk.f.ldr, bw = blk.w;
    std::fill(blk.sq, blk.sq + static_cast<std::size_t>(bw) * bw, 0.0);
    std::fill(blk.f.rect, blk.f.rect + static_cast<std::size_t>(ldr) * bw, 0.0);
    // Column j's entry at position pos (a row of the supernode, pos ≥ c1 + j).
    const auto entry = [&](int j, int pos) -> double& {
      return pos < c2 ? blk.sq[static_cast<std::size_t>(j) * bw + static_cast<std::size_t>(pos - c1)]
                      : blk.f.rect[static_cast<std::size_t>(j) * ldr + static_cast<std::size_t>(pos - c2)];
    };
    const Index lo = k1 + c1, hi = k1 + c2;
    for (Index k = lo; k < hi; ++k)
      for (Index q = ap_[static_cast<std::size_t>(k)]; q < ap_[static_cast<std::size_t>(k) + 1]; ++q)
        entry(static_cast<int>(k - lo), static_cast<int>(w.map[static_cast<std::size_t>(ai_[static_cast<std::size_t>(q)])])) =
            ax_[static_cast<std::size_t>(q)];
    const double one = 1.0, zero = 0.0;
    const double* dd = f_.d();
    const double* de = f_.e();
    const char* two = f_.two();
    for (std::size_t u = upd_at_[s]; u < upd_at_[s + 1]; ++u) {
      const auto d = static_cast<std::size_t>(upd_[u].first);
      const int drow = f_.rows(d), dcol = f_.columns(d), dblocks = block_count(dcol);
      const Index* drows = f_.row_list(d);
      const auto [q1, q2] = rows_between(drows, upd_[u].second, drow, lo, hi);
      if (q1 == q2) continue;
      const int wn = q2 - q1;
      // L_d·D_d of rows [q1, q2): wn × dcol, column-major.
      w.ld.resize(static_cast<std::size_t>(wn) * static_cast<std::size_t>(dcol));
      const auto g1 = static_cast<std::size_t>(f_.first_column(d));
      for (int e = 0; e < dblocks; ++e) {
        const typename Factor<Index>::Block db = f_.block(d, dblocks, e);
        for (int j = db.c1; j < db.c2; ++j) {
          const std::size_t g = g1 + static_cast<std::size_t>(j);
          const double* lj = db.rect + static_cast<std::size_t>(j - db.c1) * db.ldr + (q1 - db.c2);
          double* wj = w.ld.data() + static_cast<std::size_t>(j) * wn;
          if (two[g]) {
            const double* lk = lj + db.ldr;
            double* wk = wj + wn;
            for (int i = 0; i < wn; ++i) {
              wj[i] = lj[i] * dd[g] + lk[i] * de[g];
              wk[i] = lj[i] * de[g] + lk[i] * dd[g + 1];
            }
            ++j;
          } else {
            for (int i = 0; i < wn; ++i) wj[i] = lj[i] * dd[g];
          }
        }
      }
      for (int r0 = q1; r0 < drow;) {
        const int m = r0 == q1 ? wn : std::min(kPieceRows, drow - r0);
        for (int e = 0; e < dblocks; ++e) {
          const typename Factor<Index>::Block db = f_.block(d, dblocks, e);
          const int we = db.c2 - db.c1;
          const double* beta = e == 0 ? &zero : &one;
          kr.gemm("N", "T", &m, &wn, &we, &one, db.rect + (r0 - db.c2), &db.ldr,
                  w.ld.data() + static_cast<std::size_t>(db.c1) * wn, &wn, beta, w.c.data(), &m, 1, 1);
        }
        // The square of the block's own rows (its lower triangle) goes to
        // the square, every later piece to the rows below.
        const bool square = r0 == q1;
        const int first = square ? c1 : c2;
        for (int i = 0; i < m; ++i)
          w.rel[static_cast<std::size_t>(i)] = static_cast<int>(w.map[static_cast<std::size_t>(drows[r0 + i])]) - first;
        for (int j = 0; j < wn; ++j) {
          const auto cj = static_cast<std::size_t>(drows[q1 + j] - lo);
          double* col = square ? blk.sq + cj * static_cast<std::size_t>(bw) : blk.f.rect + cj * static_cast<std::size_t>(ldr);
          const double* cv = w.c.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m);
          for (int i = square ? j : 0; i < m; ++i) col[w.rel[static_cast<std::size_t>(i)]] -= cv[i];
        }
        r0 += m;
      }
    }
  }

  // The front of supernode s for the L·D·Lᵀ with pivoting (see Front):
  // assembled (the columns its children delayed, with their values; its
  // own columns' entries of P·A·Pᵀ less every descendant's update, as
  // assemble_ldl makes them), its square kept whole (both triangles) so
  // that columns can trade places, then factorised in blocks of
  // kBlockColumns columns cut into panels of kPanel: each panel's pivots
  // chosen and applied column by column, then the block's later columns
  // updated by the BLAS, and after each block the front's. A column no
  // pivot takes waits at the panel's end and starts the next panel (the
  // next block); the columns left when a block of all the remaining ones
  // takes none go to the parent (a root refuses the first of them).
  bool factor_front(std::size_t s, bool threaded) {
    if (aborted_.load(std::memory_order_relaxed)) return false;
    if (threaded) blas_on_this_thread_only();
    const Kernels& kr = kernels();
    PivotedFactor<Index>& pf = *pf_;
    Front<Index>& fr = pf.front(s);
    const Index k1 = f_.first_column(s);
    const int ncol = f_.columns(s), nrow = f_.rows(s), below = nrow - ncol;
    const Index* rl = f_.row_list(s);
    const int kids = f_.child_count(s);
    int nd = 0;
    for (int c = 0; c < kids; ++c) {
      const Front<Index>& fc = pf.front(static_cast<std::size_t>(f_.child(s, c)));
      nd += static_cast<int>(fc.cols.size()) - fc.elim;
    }
    const int nc = nd + ncol, nf = nc + below;
    fr.cols.clear();
    fr.cols.reserve(static_cast<std::size_t>(nc));
    for (int c = 0; c < kids; ++c) {
      const Front<Index>& fc = pf.front(static_cast<std::size_t>(f_.child(s, c)));
      fr.cols.insert(fr.cols.end(), fc.cols.begin() + fc.elim, fc.cols.end());
    }
    for (int k = 0; k < ncol; ++k) fr.cols.push_back(k1 + k);
    fr.f = nf;
    Scratch<Index>& sc = scratch();
    for (int i = 0; i < nf; ++i)
      sc.map[static_cast<std::size_t>(i < nc ? fr.cols[static_cast<std::size_t>(i)] : rl[ncol + (i - nc)])] =
          static_cast<Index>(i);
    const auto pos = [&](Index g) { return static_cast<int>(sc.map[static_cast<std::size_t>(g)]); };
    std::vector<double> w(static_cast<std::size_t>(nf) * static_cast<std::size_t>(nc), 0.0);
    const auto W = [&](int i, int j) -> double& {
      return w[static_cast<std::size_t>(j) * static_cast<std::size_t>(nf) + static_cast<std::size_t>(i)];
    };
    // The own columns' entries of P·A·Pᵀ on and below the diagonal, less
    // every descendant's update L_d·D_d·L_dᵀ, in blocks of own columns the
    // threads share (each block's rows from its first column down; every
    // entry summed in the descendants' order whatever the threads).
    const double one = 1.0, zero = 0.0, minus = -1.0;
    const bool shared = threaded && static_cast<double>(nf) * nc >= kSharedEntries;
    const int own_blocks = block_count(ncol);
    items(own_blocks, shared, [&](int bi) {
      if (threaded) blas_on_this_thread_only();
      const Range cr = column_block(ncol, own_blocks, bi);
      const Index lo = k1 + cr.begin, hi = k1 + cr.end;
      for (Index k = lo; k < hi; ++k) {
        const int pc = pos(k);
        for (Index q = ap_[static_cast<std::size_t>(k)]; q < ap_[static_cast<std::size_t>(k) + 1]; ++q)
          W(pos(ai_[static_cast<std::size_t>(q)]), pc) = ax_[static_cast<std::size_t>(q)];
      }
      std::vector<double> ldd, prod;
      for (std::size_t u = upd_at_[s]; u < upd_at_[s + 1]; ++u) {
        const auto d = static_cast<std::size_t>(upd_[u].first);
        const Front<Index>& fd = pf.front(d);
        const int ed = fd.elim;
        if (ed == 0) continue;
        const int drow = f_.rows(d), dcol = f_.columns(d);
        const Index* drows = f_.row_list(d);
        const auto [q1, q2] = rows_between(drows, upd_[u].second, drow, lo, hi);
        if (q1 == q2) continue;
        const int wn = q2 - q1, m = drow - q1, ldf = fd.f;
        const double* lrow = fd.l.data() + (static_cast<int>(fd.cols.size()) + (q1 - dcol));
        ldd.resize(static_cast<std::size_t>(wn) * static_cast<std::size_t>(ed));
        for (int j = 0; j < ed; ++j) {
          const double* lj = lrow + static_cast<std::size_t>(j) * ldf;
          double* wj = ldd.data() + static_cast<std::size_t>(j) * wn;
          const auto jj = static_cast<std::size_t>(j);
          if (fd.two[jj]) {
            const double* lk = lj + ldf;
            double* wk = wj + wn;
            for (int i = 0; i < wn; ++i) {
              wj[i] = lj[i] * fd.d[jj] + lk[i] * fd.e[jj];
              wk[i] = lj[i] * fd.e[jj] + lk[i] * fd.d[jj + 1];
            }
            ++j;
          } else {
            for (int i = 0; i < wn; ++i) wj[i] = lj[i] * fd.d[jj];
          }
        }
        prod.resize(static_cast<std::size_t>(m) * static_cast<std::size_t>(wn));
        kr.gemm("N", "T", &m, &wn, &ed, &one, lrow, &ldf, ldd.data(), &wn, &zero, prod.data(), &m, 1, 1);
        for (int j = 0; j < wn; ++j) {
          const int pc = pos(drows[q1 + j]);
          const double* cv = prod.data() + static_cast<std::size_t>(j) * m;
          for (int i = j; i < m; ++i) W(pos(drows[q1 + i]), pc) -= cv[i];
        }
      }
    });
    // The children's delayed columns, with the values they reached there.
    for (int c = 0, base = 0; c < kids; ++c) {
      const auto child = static_cast<std::size_t>(f_.child(s, c));
      Front<Index>& fc = pf.front(child);
      const int gone = static_cast<int>(fc.cols.size()) - fc.elim, rows = fc.f - fc.elim;
      for (int t = 0; t < gone; ++t)
        for (int i = 0; i < rows; ++i) {
          const int pr = pos(pf.row_at(child, fc.elim + i));
          const double v = fc.carry[static_cast<std::size_t>(t) * rows + static_cast<std::size_t>(i)];
          W(pr, base + t) = v;
          if (pr < nc) W(base + t, pr) = v;
        }
      base += gone;
      std::vector<double>().swap(fc.carry);
    }
    // The square whole: its upper triangle from the lower one.
    for (int j = 0; j < nc; ++j)
      for (int i = j + 1; i < nc; ++i) W(j, i) = W(i, j);
    // The pivots.
    fr.d.assign(static_cast<std::size_t>(nc), 0.0);
    fr.e.assign(static_cast<std::size_t>(nc), 0.0);
    fr.two.assign(static_cast<std::size_t>(nc), 0);
    constexpr int kPanel = 32;
    std::vector<double> ld, ldt;
    int k = 0, waiting = 0;
    // Blocks of kBlockColumns columns (and those waiting from the block
    // before), each in panels of kPanel columns: a panel's pivots update
    // the block's later columns, a block's pivots the front's.
    while (k < nc) {
      const int b0 = k, b1 = std::min(nc, k + waiting + kBlockColumns);
      ld.assign(static_cast<std::size_t>(nf) * static_cast<std::size_t>(b1 - b0), 0.0);
      const auto LD = [&](int i, int j) -> double& {
        return ld[static_cast<std::size_t>(j - b0) * static_cast<std::size_t>(nf) + static_cast<std::size_t>(i)];
      };
      // W[k:, c0:c1] −= L[k:, q0:q1]·(L·D)[c0:c1, q0:q1]ᵀ, shared in pieces
      // of rows.
      const auto update = [&](int q0, int q1, int c0, int c1) {
        const int nt = c1 - c0, p = q1 - q0;
        if (p == 0 || nt == 0) return;
        ldt.resize(static_cast<std::size_t>(nt) * static_cast<std::size_t>(p));
        for (int j = 0; j < p; ++j)
          for (int t = 0; t < nt; ++t)
            ldt[static_cast<std::size_t>(j) * nt + static_cast<std::size_t>(t)] = LD(c0 + t, q0 + j);
        const int top = k, pieces = (nf - top + kPieceRows - 1) / kPieceRows;
        items(pieces, shared, [&](int i) {
          const int r0 = top + i * kPieceRows, rows = std::min(kPieceRows, nf - r0);
          kr.gemm("N", "T", &rows, &nt, &p, &minus, &W(r0, q0), &nf, ldt.data(), &nt, &one, &W(r0, c0), &nf, 1, 1);
        });
      };
      int panel_waiting = waiting;
      while (k < b1) {
        const int k0 = k, end0 = std::min(b1, k + panel_waiting + kPanel);
        int end = end0;
        // Positions p and q trade places (rows and columns; the block's L·D
        // rows too).
        const auto swap = [&](int p, int q) {
          if (p == q) return;
          for (int j = 0; j < nc; ++j) std::swap(W(p, j), W(q, j));
          std::swap_ranges(&W(0, p), &W(0, p) + nf, &W(0, q));
          for (int j = b0; j < k; ++j) std::swap(LD(p, j), LD(q, j));
          std::swap(fr.cols[static_cast<std::size_t>(p)], fr.cols[static_cast<std::size_t>(q)]);
        };
        while (k < end) {
          const auto kk = static_cast<std::size_t>(k);
          const double a = W(k, k);
          bool single = a != 0.0 && std::isfinite(a);
          const double limit = kLuGrowth * std::fabs(a);
          for (int i = k + 1; single && i < nf; ++i) single = std::fabs(W(i, k)) <= limit;
          if (single) {
            fr.d[kk] = a;
            for (int i = k + 1; i < nf; ++i) {
              LD(i, k) = W(i, k);
              W(i, k) /= a;
            }
            for (int c = k + 1; c < end0; ++c) {
              const double t = LD(c, k);
              if (t == 0.0) continue;
              for (int i = k + 1; i < nf; ++i) W(i, c) -= W(i, k) * t;
            }
            ++k;
            continue;
          }
          // A 2×2 pivot with the panel's column of largest entry in column k.
          int m = -1;
          double largest = 0.0;
          for (int c = k + 1; c < end; ++c)
            if (std::fabs(W(c, k)) > largest) {
              largest = std::fabs(W(c, k));
              m = c;
            }
          if (m >= 0) {
            const double e11 = a, e21 = W(m, k), e22 = W(m, m);
            const double det = e11 * e22 - e21 * e21;
            bool pair = det != 0.0 && std::isfinite(det);
            for (int i = k + 1; pair && i < nf; ++i) {
              if (i == m) continue;
              double x0 = W(i, k), x1 = W(i, m);
              apply_pivot_inverse(e11, e21, e22, x0, x1);
              pair = std::fabs(x0) <= kLuGrowth && std::fabs(x1) <= kLuGrowth;
            }
            if (pair) {
              swap(k + 1, m);
              fr.d[kk] = e11;
              fr.d[kk + 1] = e22;
              fr.e[kk] = e21;
              fr.two[kk] = 1;
              W(k + 1, k) = 0.0;
              for (int i = k + 2; i < nf; ++i) {
                double x0 = W(i, k), x1 = W(i, k + 1);
                LD(i, k) = x0;
                LD(i, k + 1) = x1;
                apply_pivot_inverse(e11, e21, e22, x0, x1);
                W(i, k) = x0;
                W(i, k + 1) = x1;
              }
              for (int c = k + 2; c < end0; ++c) {
                const double t0 = LD(c, k), t1 = LD(c, k + 1);
                if (t0 == 0.0 && t1 == 0.0) continue;
                for (int i = k + 2; i < nf; ++i) W(i, c) -= W(i, k) * t0 + W(i, k + 1) * t1;
              }
              k += 2;
              continue;
            }
          }
          // Waits for the front's later columns.
          swap(k, end - 1);
          --end;
        }
        if (k == k0 && end0 == b1) break;
        // The block's later columns.
        update(k0, k, end0, b1);
        panel_waiting = end0 - k;
      }
      if (k == b0 && b1 == nc) break;
      // The front's later columns.
      update(b0, k, b1, nc);
      waiting = b1 - k;
    }
    fr.elim = k;
    // Where each child's rows left to its parent sit in this front, its
    // columns in their pivot order.
    for (int i = 0; i < nc; ++i) sc.map[static_cast<std::size_t>(fr.cols[static_cast<std::size_t>(i)])] = static_cast<Index>(i);
    for (int c = 0; c < kids; ++c) {
      const auto child = static_cast<std::size_t>(f_.child(s, c));
      Front<Index>& fc = pf.front(child);
      fc.up.resize(static_cast<std::size_t>(fc.f - fc.elim));
      for (std::size_t i = 0; i < fc.up.size(); ++i) fc.up[i] = pos(pf.row_at(child, fc.elim + static_cast<int>(i)));
    }
    fr.d.resize(static_cast<std::size_t>(k));
    fr.e.resize(static_cast<std::size_t>(k));
    fr.two.resize(static_cast<std::size_t>(k));
    const int gone = nc - k, rows = nf - k;
    fr.carry.resize(static_cast<std::size_t>(gone) * static_cast<std::size_t>(rows));
    for (int t = 0; t < gone; ++t)
      std::copy(&W(k, k + t), &W(k, k + t) + rows, fr.carry.data() + static_cast<std::size_t>(t) * rows);
    // L is the front's first k columns: the front itself when it kept none.
    w.resize(static_cast<std::size_t>(nf) * static_cast<std::size_t>(k));
    w.shrink_to_fit();
    fr.l = std::move(w);
    if (gone > 0 && f_.parent(s) < 0) {
      fail(static_cast<std::size_t>(fr.cols[static_cast<std::size_t>(k)]));
      return false;
    }
    return true;
  }

  void fail(std::size_t column) {
    if (f_.lu() || f_.ldl()) aborted_.store(true, std::memory_order_relaxed);
    std::size_t cur = minor_.load();
    while (column < cur && !minor_.compare_exchange_weak(cur, column)) {
    }
  }

  Factor<Index>& f_;
  PivotedFactor<Index>* pf_ = nullptr;  // the L·D·Lᵀ with pivoting, once run_pivoting started it
  int threads_;
  std::size_t n_ = 0, nsuper_ = 0;
  std::vector<Index> ap_, ai_, up_, ui_;
  std::vector<double> ax_, ux_;
  // LU: a block was refused, the other tasks stop (the pivoting LU takes
  // the matrix instead).
  std::atomic<bool> aborted_{false};
  std::unique_ptr<std::atomic<int>[]> pending_;
  std::vector<std::size_t> upd_at_;
  std::vector<std::pair<Index, Index>> upd_;
  std::vector<Scratch<Index>> scratch_;
  std::atomic<std::size_t> minor_{0};
};

// The numeric factorisation on `symbolic`'s supernodes: a Cholesky of a
// cholmod_sparse, or (lu) an LU without pivoting of LuEntries, which keeps
// Uᵀ beside L.
template <class Index, class Input>
SupernodalResult factorize_with(const Input& a, const cholmod_factor& symbolic, bool lu, int threads,
                                FunctionRef<void()> inputs_copied, const std::vector<char>* pair = nullptr) {
  SupernodalResult out;
  const std::size_t n = symbolic.n;
  auto factor = std::make_unique<Factor<Index>>(symbolic, lu, pair);
  out.pairs = factor->pairs();
  if (!factor->allocated()) {
    out.status = CHOLMOD_OUT_OF_MEMORY;
    return out;
  }
  if (!factor->nested()) {
    out.status = CHOLMOD_INVALID;
    return out;
  }
  factor->set_threads(threads);
  Numeric<Index> numeric(a, *factor, std::max(1, threads));
  inputs_copied();
  out.minor = numeric.run();
  if (out.minor < n && pair != nullptr) {
    // The L·D·Lᵀ refused a pivot: again with pivoting, on the same
    // structure and the entries already copied, the values released first.
    out.refused = out.minor;
    factor->release_values();
    auto pivoted = std::make_unique<PivotedFactor<Index>>(std::move(factor));
    try {
      out.minor = numeric.run_pivoting(*pivoted);
    } catch (const std::bad_alloc&) {
      out.status = CHOLMOD_OUT_OF_MEMORY;
      return out;
    }
    out.pivoted = true;
    out.pairs = pivoted->pairs();
    out.delayed = pivoted->delayed();
    if (out.minor < n) {
      out.status = CHOLMOD_NOT_POSDEF;
      return out;
    }
    out.status = CHOLMOD_OK;
    out.factor = std::move(pivoted);
    return out;
  }
  if (out.minor < n) {
    out.status = CHOLMOD_NOT_POSDEF;
    return out;
  }
  out.status = CHOLMOD_OK;
  out.factor = std::move(factor);
  return out;
}

}  // namespace

SupernodalResult supernodal_lu_factorize(const LuEntries& a, const cholmod_factor& symbolic, int threads,
                                         FunctionRef<void()> inputs_copied) {
  if (symbolic.itype == CHOLMOD_LONG)
    return factorize_with<SuiteSparse_long>(a, symbolic, true, threads, inputs_copied);
  return factorize_with<int>(a, symbolic, true, threads, inputs_copied);
}

SupernodalResult supernodal_ldl_factorize(const LuEntries& a, const cholmod_factor& symbolic,
                                          const std::vector<char>& pair, int threads,
                                          FunctionRef<void()> inputs_copied) {
  if (symbolic.itype == CHOLMOD_LONG)
    return factorize_with<SuiteSparse_long>(a, symbolic, false, threads, inputs_copied, &pair);
  return factorize_with<int>(a, symbolic, false, threads, inputs_copied, &pair);
}

int cholesky_threads(double flops) {
  const int pool = static_cast<int>(par::concurrency());
  if (pool <= 1 || !(flops >= 2 * kCholeskyFlopsPerThread)) return 1;
  return static_cast<int>(std::clamp(std::floor(flops / kCholeskyFlopsPerThread), 1.0, static_cast<double>(pool)));
}

bool supernodal_kernels_available() { return kernels().ok; }

SupernodalResult supernodal_factorize(const cholmod_sparse& a, const cholmod_factor& symbolic, int threads,
                                      FunctionRef<void()> inputs_copied) {
  if (symbolic.itype == CHOLMOD_LONG)
    return factorize_with<SuiteSparse_long>(a, symbolic, false, threads, inputs_copied);
  return factorize_with<int>(a, symbolic, false, threads, inputs_copied);
}

}  // namespace ror
