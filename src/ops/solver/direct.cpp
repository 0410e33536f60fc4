#include "ops/solver/direct.hpp"

#include <cholmod.h>
#include <malloc.h>
#include <umfpack.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <type_traits>
#include <unordered_set>

#include "core/format.hpp"
#include "containers/matrix/dof_index.hpp"
#include "core/num.hpp"
#include "core/signal_hold.hpp"
#include "ops/matrix/products.hpp"
#include "ops/solver/model_relations.hpp"
#include "ops/solver/solver_threads.hpp"
#include "ops/solver/stiffness_scale.hpp"
#include "ops/solver/supernodal.hpp"

namespace ror {

// SuiteSparse's 64-bit interfaces take signed machine words; our index
// arrays are unsigned machine words of the same size, which may be read
// through the signed type.
static_assert(sizeof(SuiteSparse_long) == sizeof(std::size_t));

namespace {

// A CHOLMOD header over a square compressed-column matrix held elsewhere
// (sorted, packed): its pattern only when `values` is null. `stype` picks
// the triangle CHOLMOD reads (-1 lower, 1 upper), `itype` the index width.
cholmod_sparse csc_view(std::size_t n, std::size_t nz, const void* col_offsets, const void* row_indices,
                        const double* values, int stype, int itype) {
  cholmod_sparse a{};
  a.nrow = n;
  a.ncol = n;
  a.nzmax = nz;
  a.p = const_cast<void*>(col_offsets);
  a.i = const_cast<void*>(row_indices);
  a.x = const_cast<double*>(values);
  a.stype = stype;
  a.itype = itype;
  a.xtype = values ? CHOLMOD_REAL : CHOLMOD_PATTERN;
  a.dtype = CHOLMOD_DOUBLE;
  a.sorted = 1;
  a.packed = 1;
  return a;
}


const SuiteSparse_long* as_long(const std::size_t* p) { return reinterpret_cast<const SuiteSparse_long*>(p); }

// The solvers refuse a null index or value array ("argument missing") even
// when it holds nothing: a matrix without stored entries (singular, not
// malformed) hands them these instead of the empty vectors' null data.
constexpr std::size_t kNoIndex[1] = {0};
constexpr double kNoValue[1] = {0.0};
const std::size_t* indices_of(std::span<const std::size_t> a) { return a.empty() ? kNoIndex : a.data(); }
const double* values_of(std::span<const double> a) { return a.empty() ? kNoValue : a.data(); }

std::string umfpack_status_text(SuiteSparse_long status) {
  switch (status) {
    case UMFPACK_ERROR_out_of_memory:
      return "out of memory";
    case UMFPACK_ERROR_invalid_Numeric_object:
      return "invalid numeric object";
    case UMFPACK_ERROR_invalid_Symbolic_object:
      return "invalid symbolic object";
    case UMFPACK_ERROR_argument_missing:
      return "argument missing";
    case UMFPACK_ERROR_n_nonpositive:
      return "the matrix has no rows or no columns";
    case UMFPACK_ERROR_invalid_matrix:
      return "invalid matrix (column offsets or row indices out of order)";
    case UMFPACK_ERROR_different_pattern:
      return "the pattern changed between the two phases";
    case UMFPACK_ERROR_ordering_failed:
      return "the fill-reducing ordering failed";
    case UMFPACK_ERROR_internal_error:
      return "internal error of the LU";
    default:
      return fmt::format("LU status {}", status);
  }
}

std::string cholmod_status_text(int status) {
  switch (status) {
    case CHOLMOD_NOT_INSTALLED:
      return "method not installed";
    case CHOLMOD_OUT_OF_MEMORY:
      return "out of memory";
    case CHOLMOD_TOO_LARGE:
      return "problem too large (integer overflow)";
    case CHOLMOD_INVALID:
      return "invalid input";
    case CHOLMOD_GPU_PROBLEM:
      return "GPU failure";
    default:
      return fmt::format("Cholesky status {}", status);
  }
}

// One cholmod_common per call (it is not thread-safe), printing nothing,
// for the 32-bit (cholmod_*) or the 64-bit (cholmod_l_*) index interface.
struct CholmodCommon {
  cholmod_common c;
  bool wide;
  explicit CholmodCommon(bool wide_indices) : wide(wide_indices) {
    if (wide) cholmod_l_start(&c);
    else cholmod_start(&c);
    c.print = 0;
    c.error_handler = nullptr;
  }
  ~CholmodCommon() {
    if (wide) cholmod_l_finish(&c);
    else cholmod_finish(&c);
  }
  CholmodCommon(const CholmodCommon&) = delete;
  CholmodCommon& operator=(const CholmodCommon&) = delete;
};

double* umfpack_defaults(double (&control)[UMFPACK_CONTROL]) {
  umfpack_dl_defaults(control);
  control[UMFPACK_PRL] = 0;     // never print
  control[UMFPACK_IRSTEP] = 0;  // plain substitution: the matrix is not needed again
  // The matrix handed over is equilibrated already (rows and columns; the
  // solver's own scaling is of rows only).
  control[UMFPACK_SCALE] = UMFPACK_SCALE_NONE;
  return control;
}

// "12.33ms": two decimals in the largest of s, ms, µs, ns that keeps the
// integer part non-zero.
std::string duration_text(double seconds) {
  if (seconds >= 1.0) return fmt::format("{:.2f}s", seconds);
  if (seconds >= 1e-3) return fmt::format("{:.2f}ms", seconds * 1e3);
  if (seconds >= 1e-6) return fmt::format("{:.2f}µs", seconds * 1e6);
  return fmt::format("{:.2f}ns", seconds * 1e9);
}

}  // namespace

struct Factored::Impl {
  std::size_t n = 0;
  SolveMethod method = SolveMethod::Lu;
  // The factors are those of diag(row)·A·diag(col).
  Scaling scaling;
  SingularityCache singularity;
  // LU: UMFPACK's numeric object; `transposed` when the factors are those
  // of Aᵀ (a matrix handed over row-major), solved with UMFPACK_At.
  void* numeric = nullptr;
  bool transposed = false;
  // See Factored::one_triangle_of_inexact.
  bool inexact = false;
  // Cholesky: CHOLMOD's factor, made through the 64-bit index interface
  // when `wide`, else through the 32-bit one (and freed and used likewise).
  cholmod_factor* factor = nullptr;
  bool wide = false;
  // Cholesky: the factor of our own numeric factorisation (supernodal.hpp),
  // in place of CHOLMOD's; LU: the supernodal LU's or LDLᵀ's factors.
  std::unique_ptr<SupernodalCholesky> numeric_cholesky;
  // The factorisation that ran, and for the pivoting LU of a large matrix
  // why the supernodal one did not (the "detailed" verbosity line).
  std::string ran;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (numeric) umfpack_dl_free_numeric(&numeric);
    if (factor) {
      CholmodCommon cc(wide);
      if (wide) cholmod_l_free_factor(&factor, &cc.c);
      else cholmod_free_factor(&factor, &cc.c);
    }
  }
};

std::size_t Factored::size() const { return impl_->n; }
SolveMethod Factored::method() const { return impl_->method; }
const std::string& Factored::ran() const { return impl_->ran; }
const Scaling& Factored::scaling() const { return impl_->scaling; }
const SingularityCache& Factored::singularity() const { return impl_->singularity; }
bool Factored::one_triangle_of_inexact() const { return impl_->inexact; }
// Every Impl is made non-const (make_shared<Impl>) and is shared only once
// the factorisation returns.
void Factored::mark_inexact() { const_cast<Impl&>(*impl_).inexact = true; }

std::vector<double> Factored::solve_vec(std::span<const double> b_given) const {
  const Impl& f = *impl_;
  // A substitution is a pass over the factors, too thin to share.
  SolverThreads one_thread(1);
  // Â·y = diag(row)·b, then x = diag(col)·y: exact, the factors being
  // powers of two.
  std::vector<double> b(b_given.begin(), b_given.end());
  for (std::size_t i = 0; i < f.n && i < b.size(); ++i) b[i] *= f.scaling.row[i];
  std::vector<double> x(f.n, 0.0);
  const auto unscale = [&] {
    for (std::size_t i = 0; i < f.n; ++i) x[i] *= f.scaling.col[i];
  };
  if (f.numeric) {
    double control[UMFPACK_CONTROL];
    umfpack_defaults(control);
    umfpack_dl_solve(f.transposed ? UMFPACK_At : UMFPACK_A, nullptr, nullptr, nullptr, x.data(), b.data(), f.numeric,
                     control, nullptr);
    unscale();
    return x;
  }
  if (f.numeric_cholesky) {
    f.numeric_cholesky->solve(b.data(), x.data());
    unscale();
    return x;
  }
  CholmodCommon cc(f.wide);
  cholmod_dense rhs{};
  rhs.nrow = f.n;
  rhs.ncol = 1;
  rhs.nzmax = f.n;
  rhs.d = f.n;
  rhs.x = const_cast<double*>(b.data());
  rhs.xtype = CHOLMOD_REAL;
  rhs.dtype = CHOLMOD_DOUBLE;
  cholmod_dense* sol =
      f.wide ? cholmod_l_solve(CHOLMOD_A, f.factor, &rhs, &cc.c) : cholmod_solve(CHOLMOD_A, f.factor, &rhs, &cc.c);
  if (sol) {
    const double* v = static_cast<const double*>(sol->x);
    std::copy(v, v + f.n, x.begin());
    unscale();
    if (f.wide) cholmod_l_free_dense(&sol, &cc.c);
    else cholmod_free_dense(&sol, &cc.c);
  } else {
    // Only an allocation failure gets here: report it as a non-finite
    // solution rather than a silent zero.
    std::fill(x.begin(), x.end(), std::nan(""));
  }
  return x;
}

namespace {

// Ruiz's equilibration of a compressed n×n matrix, in powers of two: each
// pass divides every row and every column by 2^⌈k/2⌉, where its largest
// entry (scaled so far) lies in [2^k, 2^(k+1)), until every largest entry
// is in [0.5, 2) (kMaxEquilibration passes at most; one or two for an
// assembled finite-element matrix, a dozen for entries spanning 1e±300).
// `outer` indexes the compressed dimension (rows of compressed rows); the
// inner indices the other. `symmetric` gives both one factor (the matrix
// is symmetric, its whole pattern stored); `triangle` likewise for a
// symmetric matrix of which one triangle is stored (each entry then counts
// for its row and its column). Returns (outer, inner) factors.
//
// Rows and columns scaled independently (a general matrix) need more: the
// largest entries leave a whole family of scalings free (D·Â·D⁻¹ with D
// varying slowly from unknown to unknown keeps them in [0.5, 2)), and the
// one the passes stop at depends on the scaling the matrix came with. An
// upwind convection-diffusion matrix of condition 56, scaled by
// independent row and column factors 10^U(−12, 12), came out of those
// passes with condition numbers 1e14 to 1e18 (n = 1,024 and 20,164) and
// was called singular. So a general matrix is first balanced in sums
// (Sinkhorn's alternating scaling: every row's sum of magnitudes made 1,
// then every column's), whose limit does not depend on the scaling given
// (the balanced matrix of a fully indecomposable pattern is unique), until
// every column sum is within kBalanced of 1 (kMaxBalancing passes at
// most); those factors are rounded to powers of two and the passes above
// finish. The same matrices then had condition numbers 1e5 to 1e7.
constexpr int kMaxEquilibration = 64;
constexpr int kMaxBalancing = 100;
// Column sums within a factor 2^(1/2) of 1 (checked while every row sum
// is 1): a tighter balance costs more passes and left the condition
// numbers above within a factor of ten.
constexpr double kBalanced = 1.4142135623730951;

enum class Pattern : std::uint8_t { General, Symmetric, Triangle };

template <class Index>
void max_passes(std::size_t n, const Index* offsets, const Index* inner, const double* values, Pattern pattern,
                std::vector<double>& so, std::vector<double>& si, const char* skip_o = nullptr,
                const char* skip_i = nullptr) {
  std::vector<double> mo(n), mi(n);
  std::vector<int> shift_o(n), shift_i(n);
  // The shift that brings a largest entry m into [0.5, 2): −⌈k/2⌉ for
  // m in [2^k, 2^(k+1)) (0 for k = 0 and k = −1).
  const auto shift_of = [](double m) {
    if (!(m > 0.0) || !std::isfinite(m)) return 0;
    return -static_cast<int>(std::floor((std::ilogb(m) + 1) / 2.0));
  };
  const bool shared = pattern != Pattern::General;
  for (int pass = 0; pass < kMaxEquilibration; ++pass) {
    std::fill(mo.begin(), mo.end(), 0.0);
    std::fill(mi.begin(), mi.end(), 0.0);
    for (std::size_t r = 0; r < n; ++r)
      for (auto q = static_cast<std::size_t>(offsets[r]); q < static_cast<std::size_t>(offsets[r + 1]); ++q) {
        const auto c = static_cast<std::size_t>(inner[q]);
        if ((skip_o && skip_o[r]) || (skip_i && skip_i[c])) continue;
        const double a = std::fabs(values[q]) * so[r] * (shared ? so[c] : si[c]);
        mo[r] = std::fmax(mo[r], a);
        if (pattern == Pattern::General) mi[c] = std::fmax(mi[c], a);
        else if (pattern == Pattern::Triangle) mo[c] = std::fmax(mo[c], a);
      }
    bool changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      shift_o[i] = shift_of(mo[i]);
      changed = changed || shift_o[i] != 0;
      if (!shared) {
        shift_i[i] = shift_of(mi[i]);
        changed = changed || shift_i[i] != 0;
      }
    }
    if (!changed) break;
    for (std::size_t i = 0; i < n; ++i) {
      so[i] = std::ldexp(so[i], shift_o[i]);
      if (!shared) si[i] = std::ldexp(si[i], shift_i[i]);
    }
  }
}

// Sinkhorn's balancing of a general matrix whose largest entries are near
// 1 already (so that no sum overflows), multiplying into (so, si); the
// factors are rounded to powers of two at the end. A row or column
// without a non-zero entry keeps its factor.
template <class Index>
void balance_sums(std::size_t n, const Index* offsets, const Index* inner, const double* values,
                  std::vector<double>& so, std::vector<double>& si, const char* skip_o = nullptr,
                  const char* skip_i = nullptr) {
  const auto skipped = [&](std::size_t r, std::size_t c) { return (skip_o && skip_o[r]) || (skip_i && skip_i[c]); };
  std::vector<double> bo(n, 1.0), bi(n, 1.0), sum(n);
  for (int pass = 0; pass < kMaxBalancing; ++pass) {
    std::fill(sum.begin(), sum.end(), 0.0);
    for (std::size_t r = 0; r < n; ++r) {
      double s = 0.0;
      for (auto q = static_cast<std::size_t>(offsets[r]); q < static_cast<std::size_t>(offsets[r + 1]); ++q) {
        const auto c = static_cast<std::size_t>(inner[q]);
        if (skipped(r, c)) continue;
        s += std::fabs(values[q]) * so[r] * si[c] * bi[c];
      }
      bo[r] = s > 0.0 && std::isfinite(s) ? 1.0 / s : 1.0;
    }
    for (std::size_t r = 0; r < n; ++r)
      for (auto q = static_cast<std::size_t>(offsets[r]); q < static_cast<std::size_t>(offsets[r + 1]); ++q) {
        const auto c = static_cast<std::size_t>(inner[q]);
        if (skipped(r, c)) continue;
        sum[c] += std::fabs(values[q]) * so[r] * bo[r] * si[c] * bi[c];
      }
    bool balanced = true;
    for (std::size_t c = 0; c < n; ++c) {
      if (!(sum[c] > 0.0) || !std::isfinite(sum[c])) continue;
      balanced = balanced && sum[c] <= kBalanced && sum[c] >= 1.0 / kBalanced;
    }
    if (balanced) break;
    for (std::size_t c = 0; c < n; ++c)
      if (sum[c] > 0.0 && std::isfinite(sum[c])) bi[c] /= sum[c];
  }
  // Powers of two nearest the balancing factors (in their logarithm).
  const auto power_of_two = [](double f) {
    return std::isfinite(f) && f > 0.0 ? std::ldexp(1.0, static_cast<int>(std::lround(std::log2(f)))) : 1.0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    so[i] *= power_of_two(bo[i]);
    si[i] *= power_of_two(bi[i]);
  }
}

// The power of two 2^−e with e the least integer for which 2^e ≥ m (m
// positive and finite): m·2^−e lies in (0.5, 1].
int ceil_log2(double m) {
  const int e = std::ilogb(m);
  return std::ldexp(1.0, e) == m ? e : e + 1;
}

// The equilibration of a symmetric matrix some of whose unknowns have no
// positive diagonal entry: the multipliers of a saddle point (a zero or
// absent diagonal, or −ε), and any unknown of an indefinite physics whose
// diagonal is negative. Ruiz's passes over the whole matrix stop at any
// scaling in which every row's largest entry is in [0.5, 2), and a saddle
// leaves a family of them: a multiplier λ and the unknown u it holds,
// scaled by t and 1/t, keep their entry λ·u while u's diagonal shrinks
// with t², so that the scaling the passes stop at depends on the one the
// matrix came with. D·A·D of a saddle of condition 90, D = 10^U(−k, k),
// was left with condition numbers 1e3 (k = 2), 4e12 (k = 8) and 3e31
// (k = 20), and refused as ill-conditioned. Its unknowns with a positive
// diagonal have one scaling instead, as a positive definite matrix has
// (a diagonal entry bounds its row: |a_ij| ≤ √(a_ii·a_jj)): the passes
// are made over them alone, which brings every such diagonal into
// [0.125, 2) whatever D was. Each other unknown then takes the largest
// factor for which neither its entries with the unknowns scaled before it
// nor its own diagonal exceed 1 (powers of two), level by level from the
// unknowns with a diagonal (a multiplier, then the unknown without a
// diagonal that only its multiplier reaches, as a remote point's), each
// level from those before it, so that the factors do not depend on the
// order of the unknowns either. The same matrices then had condition
// numbers 74 to 86. Unknowns that no level reaches (a block of unknowns
// none of which has a positive diagonal) are scaled by the passes among
// themselves. Returns false, without scaling, when every unknown has a
// positive diagonal.
template <class Index>
bool scale_around_diagonal(std::size_t n, const Index* offsets, const Index* inner, const double* values,
                           Pattern pattern, std::vector<double>& so, const char* skip_o, const char* skip_i) {
  const auto skipped = [&](std::size_t i) { return (skip_o && skip_o[i]) || (skip_i && skip_i[i]); };
  std::vector<double> diag(n, 0.0);
  for (std::size_t r = 0; r < n; ++r)
    for (auto q = static_cast<std::size_t>(offsets[r]); q < static_cast<std::size_t>(offsets[r + 1]); ++q)
      if (static_cast<std::size_t>(inner[q]) == r) diag[r] = values[q];
  // 1: scaled (a positive diagonal, or a level done); 0: waiting.
  std::vector<char> done(n, 0), other(n, 0);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (skipped(i)) continue;
    const bool positive = diag[i] > 0.0 && std::isfinite(diag[i]);
    done[i] = positive;
    other[i] = !positive;
    any = any || !positive;
  }
  if (!any) return false;
  {
    std::vector<char> skip(n);
    for (std::size_t i = 0; i < n; ++i) skip[i] = skipped(i) || other[i];
    std::vector<double> unused;
    max_passes(n, offsets, inner, values, pattern, so, unused, skip.data(), skip.data());
  }
  std::vector<double> reach(n);
  std::vector<char> level(n);
  for (int pass = 0; pass < kMaxEquilibration; ++pass) {
    std::fill(reach.begin(), reach.end(), 0.0);
    const auto meet = [&](std::size_t i, std::size_t j, double a) {
      if (other[i] && !done[i] && done[j] && !skipped(j)) reach[i] = std::fmax(reach[i], a * so[j]);
    };
    for (std::size_t r = 0; r < n; ++r)
      for (auto q = static_cast<std::size_t>(offsets[r]); q < static_cast<std::size_t>(offsets[r + 1]); ++q) {
        const auto c = static_cast<std::size_t>(inner[q]);
        const double a = std::fabs(values[q]);
        if (c == r || !(a > 0.0) || !std::isfinite(a)) continue;
        meet(r, c, a);
        if (pattern == Pattern::Triangle) meet(c, r, a);
      }
    bool reached = false;
    std::fill(level.begin(), level.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!(reach[i] > 0.0) || !std::isfinite(reach[i])) continue;
      int e = ceil_log2(reach[i]);
      const double d = std::fabs(diag[i]);
      // 2^(−2e)·|d| ≤ 1.
      if (d > 0.0 && std::isfinite(d)) e = std::max(e, static_cast<int>(std::ceil(ceil_log2(d) / 2.0)));
      so[i] = std::ldexp(1.0, -e);
      level[i] = 1;
      reached = true;
    }
    if (!reached) break;
    for (std::size_t i = 0; i < n; ++i) done[i] = done[i] || level[i];
  }
  std::vector<char> skip(n);
  bool left = false;
  for (std::size_t i = 0; i < n; ++i) {
    skip[i] = skipped(i) || done[i];
    left = left || !skip[i];
  }
  if (left) {
    std::vector<double> unused;
    max_passes(n, offsets, inner, values, pattern, so, unused, skip.data(), skip.data());
  }
  return true;
}

template <class Index>
std::pair<std::vector<double>, std::vector<double>> equilibrate(std::size_t n, const Index* offsets,
                                                                const Index* inner, const double* values,
                                                                Pattern pattern, const char* skip_o = nullptr,
                                                                const char* skip_i = nullptr) {
  std::vector<double> so(n, 1.0), si(n, 1.0);
  if (pattern == Pattern::General || !scale_around_diagonal(n, offsets, inner, values, pattern, so, skip_o, skip_i))
    max_passes(n, offsets, inner, values, pattern, so, si, skip_o, skip_i);
  if (pattern == Pattern::General) {
    balance_sums(n, offsets, inner, values, so, si, skip_o, skip_i);
    max_passes(n, offsets, inner, values, pattern, so, si, skip_o, skip_i);
  }
  if (pattern != Pattern::General) si = so;
  return {std::move(so), std::move(si)};
}

// The first entry that is not finite, as (outer, inner, value).
std::optional<std::tuple<std::size_t, std::size_t, double>> first_non_finite(
    std::size_t n, std::span<const std::size_t> offsets, std::span<const std::size_t> inner,
    std::span<const double> values) {
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t q = offsets[r]; q < offsets[r + 1]; ++q)
      if (!std::isfinite(values[q])) return std::tuple{r, inner[q], values[q]};
  return std::nullopt;
}

// The fill-reducing ordering of a matrix whose unknowns come in groups of
// equal pattern (the components of a node's displacement): nested
// dissection (METIS) of the graph of the groups, each group's unknowns
// then kept together in their order. On a 3-D elasticity matrix of
// 3·10^5 unknowns CHOLMOD's own choice, METIS on the graph of the
// unknowns, found the same fill in 5.3 s of analysis, nested dissection
// of the groups' graph in a fraction of that, while AMD's factor was twice
// as large and took 4.4× the operations. Empty (CHOLMOD's own choice: AMD,
// and METIS as well when AMD's fill is large) for a small matrix, one
// whose unknowns do not group (fewer than two per group on average), or
// when the partitioner fails. Reads, like the factorisation, the entries
// with row ≥ column of each column.
template <class Index>
std::vector<Index> grouped_ordering(std::size_t n, const Index* col_offsets, const Index* row_indices,
                                    CholmodCommon& cc) {
  constexpr std::size_t kMinUnknowns = 10000;
  if (n < kMinUnknowns) return {};
  // The symmetric pattern, rows sorted: row r holds the columns c < r of
  // its entries below the diagonal, then its own column's rows ≥ r.
  std::vector<std::size_t> start(n + 1, 0), low(n, 0);
  for (std::size_t c = 0; c < n; ++c)
    for (auto k = static_cast<std::size_t>(col_offsets[c]); k < static_cast<std::size_t>(col_offsets[c + 1]); ++k) {
      const auto r = static_cast<std::size_t>(row_indices[k]);
      if (r < c) continue;
      ++start[c + 1];
      if (r > c) {
        ++start[r + 1];
        ++low[r];
      }
    }
  for (std::size_t r = 0; r < n; ++r) start[r + 1] += start[r];
  std::vector<Index> pattern(start[n]);
  {
    std::vector<std::size_t> lower_at(start.begin(), start.end() - 1), upper_at(n);
    for (std::size_t r = 0; r < n; ++r) upper_at[r] = start[r] + low[r];
    for (std::size_t c = 0; c < n; ++c)
      for (auto k = static_cast<std::size_t>(col_offsets[c]); k < static_cast<std::size_t>(col_offsets[c + 1]);
           ++k) {
        const auto r = static_cast<std::size_t>(row_indices[k]);
        if (r < c) continue;
        pattern[upper_at[c]++] = static_cast<Index>(r);
        if (r > c) pattern[lower_at[r]++] = static_cast<Index>(c);
      }
  }
  // Groups: runs of consecutive unknowns with equal rows.
  std::vector<Index> group(n, 0);
  std::vector<std::size_t> first{0};
  for (std::size_t r = 1; r < n; ++r) {
    const bool same = start[r + 1] - start[r] == start[r] - start[r - 1] &&
                      std::equal(pattern.begin() + static_cast<std::ptrdiff_t>(start[r]),
                                 pattern.begin() + static_cast<std::ptrdiff_t>(start[r + 1]),
                                 pattern.begin() + static_cast<std::ptrdiff_t>(start[r - 1]));
    if (!same) first.push_back(r);
    group[r] = static_cast<Index>(first.size() - 1);
  }
  const std::size_t groups = first.size();
  if (2 * groups > n) return {};
  first.push_back(n);
  // The groups' graph, upper triangle (rows ≤ column) of each column.
  std::vector<Index> gp(groups + 1, 0), gi;
  gi.reserve(start[n] / ((n + groups - 1) / groups));
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t r = first[g];
    Index last = -1;
    for (std::size_t k = start[r]; k < start[r + 1]; ++k) {
      const Index h = group[static_cast<std::size_t>(pattern[k])];
      if (h > static_cast<Index>(g)) break;
      if (h != last) gi.push_back(h);
      last = h;
    }
    gp[g + 1] = static_cast<Index>(gi.size());
  }
  // Released (not only emptied) before the partitioner runs.
  pattern = std::vector<Index>();
  start = std::vector<std::size_t>();
  cholmod_sparse a = csc_view(groups, gi.size(), gp.data(), gi.data(), nullptr, 1,
                              sizeof(Index) == sizeof(SuiteSparse_long) ? CHOLMOD_LONG : CHOLMOD_INT);
  std::vector<Index> group_perm(groups);
  int ok = 0;
  if constexpr (sizeof(Index) == sizeof(SuiteSparse_long))
    ok = static_cast<int>(cholmod_l_metis(&a, nullptr, 0, 0, group_perm.data(), &cc.c));
  else
    ok = cholmod_metis(&a, nullptr, 0, 0, group_perm.data(), &cc.c);
  if (!ok || cc.c.status != CHOLMOD_OK) {
    cc.c.status = CHOLMOD_OK;
    return {};
  }
  std::vector<Index> perm;
  perm.reserve(n);
  for (const Index g : group_perm)
    for (std::size_t r = first[static_cast<std::size_t>(g)]; r < first[static_cast<std::size_t>(g) + 1]; ++r)
      perm.push_back(static_cast<Index>(r));
  return perm;
}

// The supernodal factorisation of the lower triangle of a compressed-column
// matrix whose index arrays hold `Index` (int for the 32-bit interface,
// SuiteSparse_long for the 64-bit one). Returns the factor, or null with
// the status in cc. `inputs_copied` is called when our numeric
// factorisation has its own copy of the entries (see supernodal.hpp):
// the arrays given are not read after it.
template <class Index>
cholmod_factor* cholmod_factor_of(std::size_t n, const Index* col_offsets, const Index* row_indices,
                                  const double* values, CholmodCommon& cc, SolverThreads& threads,
                                  std::unique_ptr<SupernodalCholesky>& numeric, FunctionRef<void()> inputs_copied) {
  constexpr bool wide = sizeof(Index) == sizeof(SuiteSparse_long);
  cc.c.supernodal = CHOLMOD_SUPERNODAL;
  // The column form's lower triangle (row ≥ column) is read; the rest is
  // ignored.
  cholmod_sparse a = csc_view(n, static_cast<std::size_t>(col_offsets[n]), col_offsets, row_indices, values, -1,
                              wide ? CHOLMOD_LONG : CHOLMOD_INT);
  std::vector<Index> perm = grouped_ordering(n, col_offsets, row_indices, cc);
  cholmod_factor* factor = nullptr;
  if (perm.empty()) {
    factor = wide ? cholmod_l_analyze(&a, &cc.c) : cholmod_analyze(&a, &cc.c);
  } else {
    cc.c.nmethods = 1;
    cc.c.method[0].ordering = CHOLMOD_GIVEN;
    cc.c.postorder = 1;
    if constexpr (wide) factor = cholmod_l_analyze_p(&a, perm.data(), nullptr, 0, &cc.c);
    else factor = cholmod_analyze_p(&a, perm.data(), nullptr, 0, &cc.c);
  }
  perm = std::vector<Index>();
  if (!factor || cc.c.status < CHOLMOD_OK) return factor;
  // The analysis (ordering and symbolic factorisation) ran on one thread;
  // the numeric factorisation runs over the tree of supernodes on the
  // threads its work is worth (see supernodal.hpp), or, where the dense
  // kernels were not found, is CHOLMOD's own with threaded dense kernels.
  if (factor->is_super && supernodal_kernels_available()) {
    // Once our factorisation has its own copy of the structure, CHOLMOD's
    // supernodal arrays and its workspace are released too (the factor
    // object stays, as a simplicial symbolic one, for its status).
    auto copied = [&] {
      if constexpr (wide) {
        cholmod_l_change_factor(CHOLMOD_PATTERN, false, false, true, true, factor, &cc.c);
        cholmod_l_free_work(&cc.c);
      } else {
        cholmod_change_factor(CHOLMOD_PATTERN, false, false, true, true, factor, &cc.c);
        cholmod_free_work(&cc.c);
      }
      inputs_copied();
    };
    SupernodalResult r = supernodal_factorize(a, *factor, cholesky_threads(cc.c.fl), copied);
    if (r.status != CHOLMOD_INVALID) {
      cc.c.status = r.status;
      factor->minor = r.minor;
      numeric = std::move(r.factor);
      return factor;
    }
  }
  threads.set(factorization_threads(cc.c.fl, cc.c.lnz));
  // The dense kernels' threads, started in the call, inherit the held
  // mask, so that they never take a signal that has a handler (nothing
  // polls inside the factorisation: one that comes waits for its end).
  std::optional<SignalsHeld> held;
  if (threads.threads() > 1) held.emplace(handled_signals());
  if (wide) cholmod_l_factorize(&a, factor, &cc.c);
  else cholmod_factorize(&a, factor, &cc.c);
  return factor;
}

// The 32-bit interface is used when every index fits in an int: its index
// arrays are half the size, and the factorisation measured 9-12 % faster
// than through the 64-bit one on a 10^6-unknown Laplacian. A factor too
// large for 32-bit indices (the analysis says so) is made again through
// the 64-bit interface, on the indices widened.
const int* ints_of(const std::vector<int>& a) {
  static constexpr int kNone[1] = {0};
  return a.empty() ? kNone : a.data();
}

// Entries of the factor from which the C library's free memory is given
// back around the factorisation (64 MiB of values).
constexpr double kTrimFactorEntries = 8.0 * (1 << 20);

// `a` is consumed: released as soon as the numeric factorisation has its
// own copy of the entries, so that the matrix and the factor it fills are
// never held together.
Result<Factored> cholesky_of(UpperRows a, const DofNaming& naming, std::string_view op) {
  SolverThreads threads(1);
  const std::size_t n = a.n;
  // Whether every diagonal entry is positive: a matrix whose pivot then
  // fails is singular (or nearly so) or indefinite, not a saddle point.
  bool positive_diagonal = true;
  for (std::size_t r = 0; r < n && positive_diagonal; ++r) {
    const std::size_t first = a.narrow ? static_cast<std::size_t>(a.offsets32[r]) : a.offsets[r];
    const std::size_t last = a.narrow ? static_cast<std::size_t>(a.offsets32[r + 1]) : a.offsets[r + 1];
    const std::size_t col = first < last ? (a.narrow ? static_cast<std::size_t>(a.cols32[first]) : a.cols[first]) : n;
    positive_diagonal = col == r && a.values[first] > 0.0;
  }
  // Equilibrated in place (one factor for a row and its column, so that
  // the triangle stays that of a symmetric matrix).
  Scaling scaling;
  {
    auto [so, si] = a.narrow ? equilibrate(n, a.offsets32.data(), ints_of(a.cols32), values_of(a.values),
                                           Pattern::Triangle)
                             : equilibrate(n, a.offsets.data(), indices_of(a.cols), values_of(a.values),
                                           Pattern::Triangle);
    for (std::size_t r = 0; r < n; ++r) {
      const std::size_t first = a.narrow ? static_cast<std::size_t>(a.offsets32[r]) : a.offsets[r];
      const std::size_t last = a.narrow ? static_cast<std::size_t>(a.offsets32[r + 1]) : a.offsets[r + 1];
      for (std::size_t q = first; q < last; ++q)
        a.values[q] *= so[r] * so[a.narrow ? static_cast<std::size_t>(a.cols32[q]) : a.cols[q]];
    }
    scaling.row = std::move(so);
    scaling.col = std::move(si);
  }
  std::optional<CholmodCommon> cc;
  cholmod_factor* factor = nullptr;
  std::unique_ptr<SupernodalCholesky> numeric;
  bool released = false;
  auto release = [&] {
    a = UpperRows{};
    released = true;
  };
  // With CHOLMOD's symbolic arrays (released by cholmod_factor_of), the
  // free memory the C library keeps is given back before a large factor
  // fills: blocks released in a solve are reused from its heap by the
  // next solve, and what that heap keeps free would otherwise sit beside
  // the next factor (measured: 26 MiB more at the second factorisation
  // of 86,490 unknowns than at the first). Only for a large factor: the
  // call walks the whole heap (milliseconds on a fragmented one).
  auto large = [&] { return cc->c.lnz >= kTrimFactorEntries; };
  auto inputs_copied = [&] {
    release();
    if (large()) malloc_trim(0);
  };
  if (a.narrow) {
    cc.emplace(false);
    factor = cholmod_factor_of<int>(n, a.offsets32.data(), ints_of(a.cols32), values_of(a.values), *cc, threads,
                                    numeric, inputs_copied);
    if (cc->c.status == CHOLMOD_TOO_LARGE && !released) {
      if (factor) cholmod_free_factor(&factor, &cc->c);
      cc.reset();
      a.offsets.assign(a.offsets32.begin(), a.offsets32.end());
      a.cols.assign(a.cols32.begin(), a.cols32.end());
      a.offsets32 = std::vector<int>();
      a.cols32 = std::vector<int>();
      a.narrow = false;
    }
  }
  if (!cc) {
    cc.emplace(true);
    factor = cholmod_factor_of<SuiteSparse_long>(n, as_long(a.offsets.data()), as_long(indices_of(a.cols)),
                                                 values_of(a.values), *cc, threads, numeric, inputs_copied);
  }
  const bool wide = cc->wide;
  auto free_factor = [&] {
    if (wide) cholmod_l_free_factor(&factor, &cc->c);
    else cholmod_free_factor(&factor, &cc->c);
  };
  if (!factor) return fail("{}: Cholesky could not be set up: {}", op, cholmod_status_text(cc->c.status));
  if (cc->c.status == CHOLMOD_NOT_POSDEF) {
    // `minor` counts in the factor's elimination order; the factor's
    // permutation gives the unknown of the matrix that pivot belongs to.
    const auto pivot = static_cast<std::size_t>(factor->minor);
    std::size_t unknown = pivot;
    if (factor->Perm && pivot < n)
      unknown = wide ? static_cast<std::size_t>(static_cast<const SuiteSparse_long*>(factor->Perm)[pivot])
                     : static_cast<std::size_t>(static_cast<const int*>(factor->Perm)[pivot]);
    free_factor();
    if (positive_diagonal)
      return fail(
          "{}: Cholesky refused this matrix at {} — its pivot there is not positive, so the matrix is not positive "
          "definite although its diagonal is: it is singular, a motion of that unknown left free (check that its "
          "supports and constraints hold every rigid-body motion), or nearly so (a tangent that has lost its "
          "stiffness), or indefinite.",
          op, naming.col(unknown));
    return fail(
        "{}: Cholesky refused this matrix at {} — its pivot there is not positive, so the matrix is not positive "
        "definite. A Lagrange saddle-point never is; solve it with the LU, or eliminate the constraints first.",
        op, naming.col(unknown));
  }
  if (cc->c.status < CHOLMOD_OK) {
    const int status = cc->c.status;
    free_factor();
    return fail("{}: Cholesky could not be set up: {}", op, cholmod_status_text(status));
  }
  auto impl = std::make_shared<Factored::Impl>();
  impl->n = n;
  impl->method = SolveMethod::Cholesky;
  impl->scaling = std::move(scaling);
  impl->wide = wide;
  if (numeric) {
    // The factor keeps its own copy of the structure: CHOLMOD's symbolic
    // factor is not needed any more.
    free_factor();
    impl->numeric_cholesky = std::move(numeric);
    impl->ran = "supernodal Cholesky";
    // The numeric factorisation's own copy of the matrix and its work
    // arrays are gone: given back as well, so that the substitutions do
    // not run beside them.
    if (large()) malloc_trim(0);
  } else {
    impl->factor = factor;
    impl->ran = "CHOLMOD's Cholesky";
  }
  return Factored(std::move(impl));
}

// Unknowns from which a matrix's LU is ordered by nested dissection
// (the supernodal LU's analysis, UMFPACK's METIS ordering) and, when it is
// structurally symmetric, factorised by the supernodal LU first: below it
// the pivoting LU with its default ordering is as fast.
constexpr std::size_t kNestedDissectionUnknowns = 10000;

// The pattern of a structurally symmetric matrix, as its lower triangle
// in compressed columns (row ≥ column, increasing), for the analysis;
// empty when the matrix is not one. `anchor` gives each unknown whose
// diagonal entry is zero or absent (a relation's multiplier in a
// saddle-point matrix), or negative and below 1/kLuGrowth of its row's
// largest entry (a multiplier of a relation stabilised by −ε, whose pivot
// alone would make multipliers beyond kLuGrowth), the unknown it is
// eliminated right after, one of its neighbours with another diagonal
// (-1 for the others): a pivot taken in that order is −ε − a²/d rather
// than zero or −ε (for an imposed value, the pair (u, λ) is eliminated as
// the 2×2 block [[d, a], [a, −ε]], which leaves the rest of the matrix as
// the elimination of u does). Empty as well when such an unknown has no
// neighbour to follow. (`values` are equilibrated.)
struct LowerPattern {
  std::vector<SuiteSparse_long> p, i;
  std::vector<SuiteSparse_long> anchor;
  // The order in which the unknowns without a diagonal were matched (of
  // their rows' contents, not their positions): followers of one anchor
  // come in it.
  std::vector<SuiteSparse_long> rank;
  bool anchored = false;
};
LowerPattern lower_pattern(std::size_t n, std::span<const std::size_t> offsets, std::span<const std::size_t> inner,
                           std::span<const double> values) {
  LowerPattern out;
  std::vector<char> diagonal(n, 0);
  std::size_t lower = 0, upper = 0;
  for (std::size_t o = 0; o < n; ++o) {
    double d = 0.0, largest = 0.0;
    for (std::size_t q = offsets[o]; q < offsets[o + 1]; ++q) {
      const std::size_t k = inner[q];
      if (k == o) d = values[q];
      else largest = std::max(largest, std::fabs(values[q]));
      if (k > o) ++upper;
      else if (k < o) ++lower;
    }
    diagonal[o] = d != 0.0 && !(d < 0.0 && -d * kLuGrowth < largest);
  }
  if (lower != upper) return out;
  // Each unknown without a diagonal follows one of its neighbours with
  // one, no two the same neighbour (two multipliers after one unknown would
  // meet a zero pivot at the second): a matching of the multipliers to
  // their neighbours, each taking its neighbour of largest entry that the
  // matching leaves it. It must not depend on where the multipliers sit
  // among the unknowns (the order in which a model lists its relations):
  // the multipliers are matched in an order of their rows' own contents
  // (fewest candidates first, then the candidates and entries), and a
  // multiplier whose candidates are all taken moves earlier ones along
  // augmenting paths. Only where no matching exists does a multiplier
  // follow a taken neighbour.
  std::vector<SuiteSparse_long> anchor(n, -1);
  if (std::find(diagonal.begin(), diagonal.end(), 0) != diagonal.end()) {
    struct Candidate {
      std::size_t k;
      double size;
    };
    // An unknown without a diagonal entry none of whose neighbours has
    // one (a remote point's unknown, which no sub-model assembles, next to
    // the multiplier of the relation that ties it) is eliminated with its
    // neighbour of largest entry as the 2×2 pivot [[c, a], [a, 0]], regular
    // whatever c is: that neighbour becomes its anchor and follows no one.
    std::vector<std::size_t> partner(n, n);
    std::vector<char> promoted(n, 0);
    for (std::size_t o = 0; o < n; ++o) {
      if (diagonal[o] || promoted[o]) continue;
      std::size_t best = n;
      double best_size = 0.0;
      bool anchored_elsewhere = false;
      for (std::size_t q = offsets[o]; q < offsets[o + 1]; ++q) {
        const std::size_t k = inner[q];
        const double size = std::fabs(values[q]);
        if (k == o || !(size > 0.0)) continue;
        if (diagonal[k]) {
          anchored_elsewhere = true;
          break;
        }
        if (promoted[k] || partner[k] != n) continue;
        if (size > best_size || (size == best_size && k < best)) {
          best = k;
          best_size = size;
        }
      }
      if (anchored_elsewhere || best == n) continue;
      partner[o] = best;
      promoted[best] = 1;
    }
    std::vector<std::size_t> free_of;  // the multipliers
    std::vector<std::size_t> cand_at{0};
    std::vector<Candidate> cand;
    for (std::size_t o = 0; o < n; ++o) {
      if (diagonal[o] || promoted[o]) continue;
      const std::size_t first = cand.size();
      for (std::size_t q = offsets[o]; q < offsets[o + 1]; ++q) {
        const std::size_t k = inner[q];
        const double size = std::fabs(values[q]);
        if (k == o || !(size > 0.0)) continue;
        if (partner[o] != n ? k != partner[o] : !diagonal[k]) continue;
        cand.push_back({k, size});
      }
      if (cand.size() == first) return out;
      // Largest entry first, then lowest unknown.
      std::sort(cand.begin() + static_cast<std::ptrdiff_t>(first), cand.end(), [](const Candidate& a, const Candidate& b) {
        return a.size != b.size ? a.size > b.size : a.k < b.k;
      });
      free_of.push_back(o);
      cand_at.push_back(cand.size());
    }
    const std::size_t m = free_of.size();
    std::vector<std::size_t> order(m);
    for (std::size_t i = 0; i < m; ++i) order[i] = i;
    const auto row_less = [&](std::size_t a, std::size_t b) {
      const std::size_t na = cand_at[a + 1] - cand_at[a], nb = cand_at[b + 1] - cand_at[b];
      if (na != nb) return na < nb;
      for (std::size_t t = 0; t < na; ++t) {
        const Candidate& x = cand[cand_at[a] + t];
        const Candidate& y = cand[cand_at[b] + t];
        if (x.k != y.k) return x.k < y.k;
        if (x.size != y.size) return x.size > y.size;
      }
      return false;
    };
    std::stable_sort(order.begin(), order.end(), row_less);
    std::vector<std::size_t> owner(n, m);  // the multiplier (by position in free_of) following each unknown
    std::vector<std::size_t> match(m, n);
    std::vector<std::size_t> seen(n, m);   // the search that last visited an unknown
    struct Step {
      std::size_t mult, next;
    };
    std::vector<Step> stack;
    for (std::size_t rank = 0; rank < m; ++rank) {
      const std::size_t start = order[rank];
      // A free candidate, best first.
      for (std::size_t c = cand_at[start]; c < cand_at[start + 1] && match[start] == n; ++c)
        if (owner[cand[c].k] == m) {
          owner[cand[c].k] = start;
          match[start] = cand[c].k;
        }
      if (match[start] != n) continue;
      // An augmenting path: a candidate whose follower can move on.
      stack.assign(1, {start, cand_at[start]});
      bool found = false;
      while (!stack.empty() && !found) {
        Step& top = stack.back();
        if (top.next == cand_at[top.mult + 1]) {
          stack.pop_back();
          continue;
        }
        const std::size_t k = cand[top.next++].k;
        if (seen[k] == rank) continue;
        seen[k] = rank;
        if (owner[k] == m) {
          found = true;
          // Each multiplier on the path takes the unknown it reached.
          std::size_t take = k;
          for (std::size_t s = stack.size(); s-- > 0;) {
            const std::size_t mult = stack[s].mult;
            const std::size_t had = match[mult];
            match[mult] = take;
            owner[take] = mult;
            take = had;
          }
        } else {
          stack.push_back({owner[k], cand_at[owner[k]]});
        }
      }
      if (!found) match[start] = cand[cand_at[start]].k;  // no matching: follows a taken neighbour
    }
    for (std::size_t i = 0; i < m; ++i) anchor[free_of[i]] = static_cast<SuiteSparse_long>(match[i]);
    out.rank.assign(n, 0);
    for (std::size_t r = 0; r < m; ++r) out.rank[free_of[order[r]]] = static_cast<SuiteSparse_long>(r);
    out.anchored = true;
  }
  // Entry (o, k) of the outer/inner form, as (max, min): column min gets
  // row max. Each off-diagonal pair must then appear twice.
  std::vector<SuiteSparse_long> count(n + 1, 0);
  for (std::size_t o = 0; o < n; ++o)
    for (std::size_t q = offsets[o]; q < offsets[o + 1]; ++q) ++count[std::min(o, inner[q]) + 1];
  for (std::size_t c = 0; c < n; ++c) count[c + 1] += count[c];
  std::vector<SuiteSparse_long> rows(static_cast<std::size_t>(count[n]));
  {
    std::vector<SuiteSparse_long> at(count.begin(), count.end() - 1);
    for (std::size_t o = 0; o < n; ++o)
      for (std::size_t q = offsets[o]; q < offsets[o + 1]; ++q)
        rows[static_cast<std::size_t>(at[std::min(o, inner[q])]++)] =
            static_cast<SuiteSparse_long>(std::max(o, inner[q]));
  }
  out.p.assign(n + 1, 0);
  out.i.reserve(lower + n);
  for (std::size_t c = 0; c < n; ++c) {
    auto first = rows.begin() + count[c], last = rows.begin() + count[c + 1];
    std::sort(first, last);
    // The diagonal once, every other row twice (once from each triangle).
    for (auto it = first; it != last;) {
      const SuiteSparse_long r = *it;
      const auto run = std::find_if(it, last, [&](SuiteSparse_long x) { return x != r; }) - it;
      if (run != (static_cast<std::size_t>(r) == c ? 1 : 2)) return LowerPattern{};
      out.i.push_back(r);
      it += run;
    }
    out.p[c + 1] = static_cast<SuiteSparse_long>(out.i.size());
  }
  if (out.anchored) out.anchor = std::move(anchor);
  return out;
}

// The fill-reducing ordering of a pattern whose anchored unknowns (see
// LowerPattern) must each come right after their anchor: the graph with
// every anchored unknown merged into its anchor is ordered (nested
// dissection of its nodes' graph, grouped_ordering, or CHOLMOD's choice),
// then each anchor is followed by the unknowns it anchors. Those stay
// after their anchor through the analysis's postordering, which keeps
// every unknown before its ancestors in the elimination tree (an anchored
// unknown is one: it is coupled to its anchor). Empty when no ordering
// was found.
std::vector<SuiteSparse_long> anchored_ordering(std::size_t n, const LowerPattern& pattern, CholmodCommon& cc) {
  std::vector<SuiteSparse_long> merged(n, -1), original;
  original.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    if (pattern.anchor[k] < 0) {
      merged[k] = static_cast<SuiteSparse_long>(original.size());
      original.push_back(static_cast<SuiteSparse_long>(k));
    }
  for (std::size_t k = 0; k < n; ++k)
    if (pattern.anchor[k] >= 0) merged[k] = merged[static_cast<std::size_t>(pattern.anchor[k])];
  const std::size_t m = original.size();
  // The merged graph's lower triangle, diagonal included, rows increasing.
  std::vector<std::vector<SuiteSparse_long>> columns(m);
  for (std::size_t c = 0; c < m; ++c) columns[c].push_back(static_cast<SuiteSparse_long>(c));
  for (std::size_t c = 0; c < n; ++c)
    for (auto q = pattern.p[c]; q < pattern.p[c + 1]; ++q) {
      const SuiteSparse_long a = merged[static_cast<std::size_t>(pattern.i[static_cast<std::size_t>(q)])],
                             b = merged[c];
      if (a != b) columns[static_cast<std::size_t>(std::min(a, b))].push_back(std::max(a, b));
    }
  std::vector<SuiteSparse_long> mp(m + 1, 0), mi;
  for (std::size_t c = 0; c < m; ++c) {
    std::sort(columns[c].begin(), columns[c].end());
    columns[c].erase(std::unique(columns[c].begin(), columns[c].end()), columns[c].end());
    mp[c + 1] = mp[c] + static_cast<SuiteSparse_long>(columns[c].size());
  }
  mi.reserve(static_cast<std::size_t>(mp[m]));
  for (auto& col : columns) {
    mi.insert(mi.end(), col.begin(), col.end());
    std::vector<SuiteSparse_long>().swap(col);
  }
  std::vector<SuiteSparse_long> order = grouped_ordering(m, mp.data(), mi.data(), cc);
  if (order.empty()) {
    cholmod_sparse a = csc_view(m, mi.size(), mp.data(), mi.data(), nullptr, -1, CHOLMOD_LONG);
    cholmod_factor* f = cholmod_l_analyze(&a, &cc.c);
    if (f && cc.c.status == CHOLMOD_OK && f->Perm) {
      const auto* perm = static_cast<const SuiteSparse_long*>(f->Perm);
      order.assign(perm, perm + m);
    }
    if (f) cholmod_l_free_factor(&f, &cc.c);
    cc.c.status = CHOLMOD_OK;
    if (order.size() != m) return {};
  }
  std::vector<std::vector<SuiteSparse_long>> followers(n);
  for (std::size_t k = 0; k < n; ++k)
    if (pattern.anchor[k] >= 0) followers[static_cast<std::size_t>(pattern.anchor[k])].push_back(
        static_cast<SuiteSparse_long>(k));
  for (auto& f : followers)
    std::sort(f.begin(), f.end(), [&](SuiteSparse_long a, SuiteSparse_long b) {
      return pattern.rank[static_cast<std::size_t>(a)] < pattern.rank[static_cast<std::size_t>(b)];
    });
  std::vector<SuiteSparse_long> perm;
  perm.reserve(n);
  for (const SuiteSparse_long g : order) {
    const SuiteSparse_long k = original[static_cast<std::size_t>(g)];
    perm.push_back(k);
    for (const SuiteSparse_long z : followers[static_cast<std::size_t>(k)]) perm.push_back(z);
  }
  return perm;
}

// The supernodal factorisation of the equilibrated matrix (`values`, in
// the layout of make_lu): the LDLᵀ (supernodal_ldl_factorize) when its
// values are symmetric (`symmetric`), with a 2×2 pivot on each unknown
// without a diagonal entry and the anchor it follows where the ordering
// keeps them next to each other, else the LU (supernodal_lu_factorize);
// ordered by nested dissection of its nodes' graph (grouped_ordering) or
// CHOLMOD's choice, each unknown without a diagonal entry right after its
// anchor (anchored_ordering). No factor when the matrix is small, not
// structurally symmetric, has an unknown without a diagonal entry that no
// neighbour can anchor, or a pivot or a multiplier is refused (the LDLᵀ
// then pivots, and refuses only what no pivot at the root takes); `why` then
// says which, and the pivoting LU takes it. `inputs_copied` as for
// supernodal_lu_factorize.
struct SupernodalAttempt {
  std::unique_ptr<SupernodalCholesky> factor;
  std::string ran;  // the factorisation made, for the verbosity line
  std::string why;  // why there is no factor
};
SupernodalAttempt supernodal_lu(std::size_t n, std::span<const std::size_t> offsets, std::span<const std::size_t> inner,
                                std::span<const double> values, bool rows_given, bool symmetric,
                                const DofNaming& naming, FunctionRef<void()> inputs_copied) {
  SupernodalAttempt out;
  if (n < kNestedDissectionUnknowns) {
    out.why = fmt::format("below {} unknowns", kNestedDissectionUnknowns);
    return out;
  }
  if (!supernodal_kernels_available()) {
    out.why = "the dense kernels were not found in the BLAS";
    return out;
  }
  LowerPattern pattern = lower_pattern(n, offsets, inner, values);
  if (pattern.p.empty()) {
    out.why = "the matrix is not structurally symmetric, or an unknown without a diagonal entry has no neighbour "
              "to be eliminated with";
    return out;
  }
  CholmodCommon cc(true);
  cc.c.supernodal = CHOLMOD_SUPERNODAL;
  cholmod_sparse a = csc_view(n, pattern.i.size(), pattern.p.data(), pattern.i.data(), nullptr, -1, CHOLMOD_LONG);
  std::vector<SuiteSparse_long> perm = pattern.anchored ? anchored_ordering(n, pattern, cc)
                                                        : grouped_ordering(n, pattern.p.data(), pattern.i.data(), cc);
  if (pattern.anchored && perm.empty()) {
    out.why = "no ordering was found";
    return out;
  }
  cholmod_factor* factor = nullptr;
  if (perm.empty()) {
    factor = cholmod_l_analyze(&a, &cc.c);
  } else {
    cc.c.nmethods = 1;
    cc.c.method[0].ordering = CHOLMOD_GIVEN;
    cc.c.postorder = 1;
    factor = cholmod_l_analyze_p(&a, perm.data(), nullptr, 0, &cc.c);
  }
  perm = std::vector<SuiteSparse_long>();
  if (factor && cc.c.status == CHOLMOD_OK && factor->is_super) {
    const LuEntries entries{n, offsets.data(), indices_of(inner), values_of(values), rows_given};
    const auto* perm_given = static_cast<const SuiteSparse_long*>(factor->Perm);
    const std::vector<SuiteSparse_long> fperm(perm_given, perm_given + n);
    // Once the numeric factorisation has its own copy of the structure,
    // CHOLMOD's supernodal arrays and its workspace are released too, as
    // for the Cholesky: the factor is never held beside them.
    auto copied = [&] {
      cholmod_l_change_factor(CHOLMOD_PATTERN, false, false, true, true, factor, &cc.c);
      cholmod_l_free_work(&cc.c);
      inputs_copied();
    };
    SupernodalResult r;
    const char* name = symmetric ? "supernodal LDLᵀ" : "supernodal LU";
    if (symmetric) {
      // Each anchored unknown that the analysis's postordering left right
      // after its anchor makes a 2×2 pivot with it.
      std::vector<char> pair(n, 0);
      if (pattern.anchored) {
        std::vector<SuiteSparse_long> inv(n);
        for (std::size_t k = 0; k < n; ++k) inv[static_cast<std::size_t>(fperm[k])] = static_cast<SuiteSparse_long>(k);
        for (std::size_t z = 0; z < n; ++z) {
          const SuiteSparse_long k = pattern.anchor[z];
          if (k >= 0 && inv[z] == inv[static_cast<std::size_t>(k)] + 1)
            pair[static_cast<std::size_t>(inv[static_cast<std::size_t>(k)])] = 1;
        }
      }
      pattern = LowerPattern{};
      r = supernodal_ldl_factorize(entries, *factor, pair, cholesky_threads(cc.c.fl), copied);
      out.ran = fmt::format("{}, {} 2×2 pivot(s)", name, r.pairs);
      if (r.pivoted)
        out.ran = fmt::format("{} with pivoting, {} 2×2 pivot(s), {} delayed pivot(s) (without pivoting it refused the "
                              "pivot at {}: zero, not finite, or a multiplier beyond {})",
                              name, r.pairs, r.delayed, naming.col(static_cast<std::size_t>(fperm[r.refused])),
                              num(kLuGrowth));
    } else {
      pattern = LowerPattern{};
      // An LU does twice the Cholesky's multiply-adds on the same structure.
      r = supernodal_lu_factorize(entries, *factor, cholesky_threads(2.0 * cc.c.fl), copied);
      out.ran = name;
    }
    if (r.status == CHOLMOD_OK) {
      out.factor = std::move(r.factor);
    } else if (r.status == CHOLMOD_NOT_POSDEF && r.minor < n) {
      out.why = r.pivoted
                    ? fmt::format("the {} with pivoting could not eliminate {} (no 1×1 or 2×2 pivot with "
                                  "multipliers within {} at the root of the elimination)",
                                  name, naming.col(static_cast<std::size_t>(fperm[r.minor])), num(kLuGrowth))
                    : fmt::format("the {} refused the pivot at {}: zero, not finite, or a multiplier beyond {}", name,
                                  naming.col(static_cast<std::size_t>(fperm[r.minor])), num(kLuGrowth));
    } else {
      out.why = fmt::format("the {} could not run (status {})", name, r.status);
    }
  } else {
    out.why = "the analysis failed";
  }
  if (factor) cholmod_l_free_factor(&factor, &cc.c);
  return out;
}

// The singularity test of one solver of A·x = b (see direct.hpp), defined
// with the solve's checks below.
Singularity probe(const SolveVec& f, const ApplyMatrix& apply, const Scaling& sc, std::size_t n,
                  const SystemInfo& info);

// The LU of an n×n matrix: the supernodal LU where it applies, accepts
// every pivot (see supernodal_lu) and resolves the matrix (the singularity
// test finds its factors able to refine a solution of a regular matrix),
// else UMFPACK's, with partial pivoting.
// `rows_given` means the compressed arrays are rows (outer index a row)
// rather than columns; UMFPACK then reads them as the columns of Aᵀ, and
// its factors stand for Aᵀ of the matrix to be solved (solved with
// UMFPACK_At); the supernodal LU reads them as rows. `symmetric` gives the
// scaling one factor for rows and columns.
Result<Factored> make_lu(std::size_t n, std::span<const std::size_t> offsets, std::span<const std::size_t> inner,
                         std::span<const double> values_given, bool rows_given, bool symmetric,
                         const DofNaming& naming, std::string_view op) {
  if (auto bad = first_non_finite(n, offsets, inner, values_given)) {
    const auto [o, i, v] = *bad;
    const std::size_t row = rows_given ? o : i, col = rows_given ? i : o;
    return fail(
        "{}: the LU cannot factorise a matrix with a non-finite entry: {} at row {}, column {} — an entry of a "
        "block or of the material data that is not a finite number",
        op, num(v), naming.row(row), naming.col(col));
  }
  SolverThreads threads(1);
  auto [outer_scale, inner_scale] =
      equilibrate(n, offsets.data(), indices_of(inner), values_of(values_given),
                  symmetric ? Pattern::Symmetric : Pattern::General);
  std::vector<double> values;
  const auto scale_values = [&] {
    values.assign(values_given.begin(), values_given.end());
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t q = offsets[r]; q < offsets[r + 1]; ++q) values[q] *= outer_scale[r] * inner_scale[inner[q]];
  };
  scale_values();
  // The LU's scaling in the solver's terms: rows and columns of A.
  const auto scaling = [&] {
    Scaling sc;
    sc.row = rows_given ? std::move(outer_scale) : std::move(inner_scale);
    sc.col = rows_given ? std::move(inner_scale) : std::move(outer_scale);
    return sc;
  };
  // The supernodal LU first; its copy of the entries made, the scaled
  // values are released (and made again for the pivoting LU if it gives
  // the matrix up).
  SupernodalAttempt supernodal = supernodal_lu(n, offsets, inner, values, rows_given, symmetric, naming,
                                               [&] { std::vector<double>().swap(values); });
  std::string why = std::move(supernodal.why);
  if (supernodal.factor) {
    auto impl = std::make_shared<Factored::Impl>();
    impl->n = n;
    impl->method = SolveMethod::Lu;
    impl->ran = supernodal.ran;
    impl->numeric_cholesky = std::move(supernodal.factor);
    impl->scaling.row = rows_given ? outer_scale : inner_scale;
    impl->scaling.col = rows_given ? inner_scale : outer_scale;
    Factored candidate(impl);
    // Its pivots taken without pivoting, an accepted factorisation can
    // still have grown its entries (every multiplier under kLuGrowth, a
    // product of many of them not): the singularity test of solve_checked
    // is made here, with the matrix as given, and the factors are kept
    // only when it finds them able to resolve a regular matrix. Otherwise
    // the pivoting LU takes the matrix and the solve's test decides with
    // its factors, so that no matrix is refused for the path tried first.
    // The test's result is kept with the factors the solve then uses.
    const auto product = [&](std::span<const double> x, std::span<long double> y, std::span<long double> abs_y) {
      const bool with_abs = !abs_y.empty();
      for (std::size_t o = 0; o < n; ++o)
        for (std::size_t q = offsets[o]; q < offsets[o + 1]; ++q) {
          const std::size_t row = rows_given ? o : inner[q], col = rows_given ? inner[q] : o;
          const long double t = static_cast<long double>(values_given[q]) * x[col];
          y[row] += t;
          if (with_abs) abs_y[row] += std::fabs(t);
        }
    };
    const Singularity s = probe(SolveVec([&](std::span<const double> b) { return candidate.solve_vec(b); }),
                                ApplyMatrix(product),
                                candidate.scaling(), n, SystemInfo{op});
    if (!s.singular && !s.unresolved) {
      candidate.singularity().get([&] { return s; });
      return candidate;
    }
    why = fmt::format("the {}'s factors {}", supernodal.ran,
                      s.singular ? "found the matrix singular or nearly so"
                      : supernodal.ran.find(" with pivoting") != std::string::npos
                          ? "could not resolve the matrix (a pivot nearly singular)"
                          : "could not resolve the matrix (its entries grew without pivoting)");
  }
  if (values.size() != values_given.size()) scale_values();
  double control[UMFPACK_CONTROL];
  umfpack_defaults(control);
  // Nested dissection (METIS on the pattern of A + Aᵀ for the symmetric
  // strategy, of AᵀA for the unsymmetric one) for a large matrix: on 3-D
  // elasticity of 26,460 unknowns the factorisation took 1.8 s and 515 MB
  // against 3.4 s and 729 MB with the default (AMD).
  if (n >= kNestedDissectionUnknowns) control[UMFPACK_ORDERING] = UMFPACK_ORDERING_METIS;
  double info[UMFPACK_INFO];
  const auto nl = static_cast<SuiteSparse_long>(n);
  void* symbolic = nullptr;
  const SuiteSparse_long* ap = as_long(offsets.data());
  const SuiteSparse_long* ai = as_long(indices_of(inner));
  const double* ax = values_of(values);
  SuiteSparse_long status = umfpack_dl_symbolic(nl, nl, ap, ai, ax, &symbolic, control, info);
  if (status < 0) {
    if (symbolic) umfpack_dl_free_symbolic(&symbolic);
    return fail("{}: LU failed (singular?): {}", op, umfpack_status_text(status));
  }
  void* numeric = nullptr;
  // On the calling thread alone: the pivoting LU's dense updates are of
  // rank 32 at most, and its BLAS threads cost more processor time than
  // they saved (3-D elasticity of 147,852 unknowns: 152-193 s on one
  // thread, 92-97 s of wall time but 307-325 s of processor time on four).
  // The supernodal LU above is the threaded one.
  status = umfpack_dl_numeric(ap, ai, ax, symbolic, &numeric, control, info);
  umfpack_dl_free_symbolic(&symbolic);
  // A singular matrix is only a warning here: the singularity test of the
  // solve finds it.
  if (status < 0) {
    if (numeric) umfpack_dl_free_numeric(&numeric);
    return fail("{}: LU failed (singular?): {}", op, umfpack_status_text(status));
  }
  auto impl = std::make_shared<Factored::Impl>();
  impl->n = n;
  impl->method = SolveMethod::Lu;
  impl->numeric = numeric;
  impl->transposed = rows_given;
  impl->scaling = scaling();
  impl->ran = fmt::format("pivoting LU on one thread: {}", why);
  return Factored(std::move(impl));
}

// The verbosity line of a successful factorisation.
// Under "detailed", the factorisation that ran follows the time (and, for
// the pivoting LU of a large matrix, why the supernodal one did not).
void report_factorization(std::size_t n, std::size_t nnz, const SolveOptions& options,
                          std::chrono::steady_clock::time_point start, const Factored& factors, std::string_view op) {
  if (options.verbosity == Verbosity::Silent) return;
  std::string line = fmt::format("{}: {} DOF, {} nnz, {}", op, n, nnz,
                                 options.method == SolveMethod::Cholesky ? "cholesky" : "lu");
  if (options.verbosity == Verbosity::Detailed) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    line += fmt::format(" — factorized in {}", duration_text(elapsed.count()));
    if (!factors.ran().empty()) line += fmt::format(" by the {}", factors.ran());
  }
  line += '\n';
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

Result<SparseLu> lu_of(std::size_t n, std::span<const std::size_t> col_offsets, std::span<const std::size_t> row_indices,
                       std::span<const double> values, const DofNaming& naming, std::string_view op) {
  return make_lu(n, col_offsets, row_indices, values, false, false, naming, op);
}

std::vector<double> lu_solve_vec(const SparseLu& lu, std::span<const double> b) { return lu.solve_vec(b); }


bool fits_int(std::size_t n, std::size_t nnz) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  return n < kMax && nnz <= kMax;
}

UpperRows upper_rows(std::size_t n, std::span<const std::size_t> row_offsets, std::span<const std::size_t> col_indices,
                     std::span<const double> values) {
  UpperRows out;
  out.n = n;
  std::size_t kept = 0;
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t k = row_offsets[r]; k < row_offsets[r + 1]; ++k) kept += col_indices[k] >= r ? 1 : 0;
  out.narrow = fits_int(n, kept);
  out.values.reserve(kept);
  auto fill = [&](auto& offsets, auto& cols) {
    using Index = typename std::remove_reference_t<decltype(offsets)>::value_type;
    offsets.reserve(n + 1);
    cols.reserve(kept);
    offsets.push_back(0);
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t k = row_offsets[r]; k < row_offsets[r + 1]; ++k) {
        if (col_indices[k] < r) continue;
        cols.push_back(static_cast<Index>(col_indices[k]));
        out.values.push_back(values[k]);
      }
      offsets.push_back(static_cast<Index>(cols.size()));
    }
  };
  if (out.narrow) fill(out.offsets32, out.cols32);
  else fill(out.offsets, out.cols);
  return out;
}

Result<Factored> factorize_upper(UpperRows a, const SolveOptions& options, const DofNaming& naming,
                                 std::string_view op) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = a.n, nnz = a.values.size();
  if (n == 0) return fail("{}: matrix is empty", op);
  Factored f = ROR_TRY(cholesky_of(std::move(a), naming, op));
  report_factorization(n, nnz, options, start, f, op);
  return f;
}

Status check_method_declared(const SolveOptions& options, bool symmetric, std::string_view op) {
  if (options.method == SolveMethod::Cholesky && !symmetric)
    return fail(
        "{}: Cholesky needs a symmetric matrix, and this one does not declare itself symmetric. A Cholesky reads "
        "only one triangle, so it would not fail on the other half — it would quietly use the wrong one. Solve with "
        "the LU, or fix the model's symmetry declaration.",
        op);
  return {};
}

bool exactly_symmetric(std::size_t n, std::span<const std::size_t> row_offsets, std::span<const std::size_t> cols,
                       std::span<const double> values, std::span<const char> keep) {
  const auto kept = [&](std::size_t i) { return keep.empty() || (i < keep.size() && keep[i] != 0); };
  for (std::size_t i = 0; i < n; ++i) {
    if (!kept(i)) continue;
    for (std::size_t q = row_offsets[i]; q < row_offsets[i + 1]; ++q) {
      const std::size_t j = cols[q];
      if (j <= i || !kept(j)) continue;
      const auto first = cols.begin() + static_cast<std::ptrdiff_t>(row_offsets[j]);
      const auto last = cols.begin() + static_cast<std::ptrdiff_t>(row_offsets[j + 1]);
      const auto at = std::lower_bound(first, last, i);
      const double mirror = at != last && *at == i ? values[static_cast<std::size_t>(at - cols.begin())] : 0.0;
      if (!(mirror == values[q])) return false;
    }
  }
  // An entry below the diagonal whose mirror is absent.
  for (std::size_t i = 0; i < n; ++i) {
    if (!kept(i)) continue;
    for (std::size_t q = row_offsets[i]; q < row_offsets[i + 1]; ++q) {
      const std::size_t j = cols[q];
      if (j >= i || !kept(j) || values[q] == 0.0) continue;
      const auto first = cols.begin() + static_cast<std::ptrdiff_t>(row_offsets[j]);
      const auto last = cols.begin() + static_cast<std::ptrdiff_t>(row_offsets[j + 1]);
      const auto at = std::lower_bound(first, last, i);
      if (at == last || *at != i) return false;
    }
  }
  return true;
}

Result<Factored> factorize_csr(std::size_t n, std::span<const std::size_t> row_offsets,
                               std::span<const std::size_t> col_indices, std::span<const double> values,
                               bool symmetric, const SolveOptions& options, const DofNaming& naming,
                               std::string_view op) {
  const auto start = std::chrono::steady_clock::now();
  if (n == 0) return fail("{}: matrix is empty", op);
  if (row_offsets.size() != n + 1)
    return fail("{}: matrix must be square; got {} row offset(s) for {} column(s)", op, row_offsets.size(), n);
  ROR_TRY(check_method_declared(options, symmetric, op));

  Result<Factored> factors = Error::message("");
  if (symmetric) {
    if (options.method == SolveMethod::Cholesky) {
      // Only the entries on and above the diagonal, read by rows as the
      // lower triangle by columns, are copied for the Cholesky (with
      // 32-bit indices where they fit), and the copy is released once the
      // factorisation has its own.
      ROR_TRY(check_cholesky_values(n, row_offsets, col_indices, values, naming, {}, op));
      factors = cholesky_of(upper_rows(n, row_offsets, col_indices, values), naming, op);
      if (factors.ok() && !exactly_symmetric(n, row_offsets, col_indices, values)) factors->mark_inexact();
    } else {
      // Handed over without a copy: the rows are read as columns, i.e. the
      // solver sees Aᵀ (equal to A when the declaration holds).
      // Substitution with the transposed factors solves the system given,
      // also when the values turn out not to be symmetric.
      // Rows and columns share one scale factor only when the values are
      // symmetric in fact: a matrix declared symmetric whose values are
      // not (D1·A·D2) needs a factor of its own for each, as one that
      // does not declare itself symmetric gets.
      const bool symmetric_values = check_cholesky_values(n, row_offsets, col_indices, values, naming, {}, op).ok();
      factors = make_lu(n, row_offsets, col_indices, values, true, symmetric_values, naming, op);
      // The LDLᵀ read one triangle: where the other differs, its solutions
      // are refined against the matrix as stored to round-off.
      if (factors.ok() && symmetric_values && factors->ran().starts_with("supernodal LDLᵀ") &&
          !exactly_symmetric(n, row_offsets, col_indices, values))
        factors->mark_inexact();
    }
  } else {
    // Compressed columns, rows increasing within each column.
    const std::size_t nnz = col_indices.size();
    std::vector<std::size_t> col_offsets(n + 1, 0);
    for (std::size_t k = 0; k < nnz; ++k) ++col_offsets[col_indices[k] + 1];
    for (std::size_t c = 0; c < n; ++c) col_offsets[c + 1] += col_offsets[c];
    std::vector<std::size_t> rows(nnz);
    std::vector<double> vals(nnz);
    {
      std::vector<std::size_t> cursor(col_offsets.begin(), col_offsets.end() - 1);
      for (std::size_t r = 0; r < n; ++r)
        for (std::size_t k = row_offsets[r]; k < row_offsets[r + 1]; ++k) {
          const std::size_t at = cursor[col_indices[k]]++;
          rows[at] = r;
          vals[at] = values[k];
        }
    }
    factors = make_lu(n, col_offsets, rows, vals, false, false, naming, op);
  }
  if (!factors.ok()) return factors;
  report_factorization(n, col_indices.size(), options, start, *factors, op);
  return factors;
}

std::string DofNaming::row(std::size_t i) const {
  if (i >= rows.size()) return fmt::format("row {}", i);
  const std::size_t v = key_var(rows[i]);
  return fmt::format("(node {}, '{}')", key_node(rows[i]), v < vars.size() ? std::string_view(vars[v]) : "?");
}

std::string DofNaming::col(std::size_t j) const {
  if (j >= cols.size()) return fmt::format("column {}", j);
  const std::size_t v = key_var(cols[j]);
  return fmt::format("(node {}, '{}')", key_node(cols[j]), v < vars.size() ? std::string_view(vars[v]) : "?");
}

Status check_cholesky_values(std::size_t n, std::span<const std::size_t> row_offsets,
                             std::span<const std::size_t> col_indices, std::span<const double> values,
                             const DofNaming& naming, std::span<const char> keep, std::string_view op) {
  const auto kept = [&](std::size_t i) { return keep.empty() || (i < keep.size() && keep[i] != 0); };
  // Non-finite entries first (a NaN compares unequal to its mirror too),
  // and the diagonal, which sets the scale of the symmetry test.
  std::vector<double> diag(n, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    if (!kept(r)) continue;
    for (std::size_t q = row_offsets[r]; q < row_offsets[r + 1]; ++q) {
      const std::size_t j = col_indices[q];
      if (!kept(j)) continue;
      if (!std::isfinite(values[q]))
        return fail("{}: Cholesky cannot factorise a matrix with a non-finite entry: {} at row {}, column {}", op,
                    num(values[q]), naming.row(r), naming.col(j));
      if (j == r) diag[r] = values[q];
    }
  }
  const auto refuse = [&](std::size_t r, std::size_t j, double a, double b) -> Status {
    const double scale = std::fmax(std::fmax(std::fabs(a), std::fabs(b)), std::sqrt(std::fabs(diag[r] * diag[j])));
    if (std::fabs(a - b) <= kSymmetryTolerance * scale) return {};
    return fail(
        "{}: Cholesky needs symmetric values, and this matrix's are not: the entry at row {}, column {} is {} while "
        "the one at row {}, column {} is {}. A Cholesky reads only one triangle, so it would solve another matrix; "
        "solve with the LU (method=\"lu\"), or make the values symmetric.",
        op, naming.row(r), naming.col(j), num(a), naming.row(j), naming.col(r), num(b));
  };
  // Rows in order; each entry above the diagonal (r, j) meets its mirror
  // (j, r) through a cursor into row j, which only moves forward because
  // r increases. The entries of row j the cursor passes are entries below
  // the diagonal whose mirror is absent (it would have been met first).
  std::vector<std::size_t> cursor(row_offsets.begin(), row_offsets.begin() + static_cast<std::ptrdiff_t>(n));
  const auto pass_unmatched = [&](std::size_t j, std::size_t below) -> Status {
    std::size_t& p = cursor[j];
    for (; p < row_offsets[j + 1] && col_indices[p] < below; ++p)
      if (kept(col_indices[p])) ROR_TRY(refuse(j, col_indices[p], values[p], 0.0));
    return {};
  };
  for (std::size_t r = 0; r < n; ++r) {
    if (!kept(r)) continue;
    for (std::size_t q = row_offsets[r]; q < row_offsets[r + 1]; ++q) {
      const std::size_t j = col_indices[q];
      if (j <= r || !kept(j)) continue;
      ROR_TRY(pass_unmatched(j, r));
      std::size_t& p = cursor[j];
      double mirror = 0.0;
      if (p < row_offsets[j + 1] && col_indices[p] == r) mirror = values[p++];
      ROR_TRY(refuse(r, j, values[q], mirror));
    }
  }
  for (std::size_t j = 0; j < n; ++j)
    if (kept(j)) ROR_TRY(pass_unmatched(j, j));
  return {};
}

Status check_finite_rhs(std::span<const double> b, std::span<const DofKey> keys, std::span<const std::string> vars,
                        std::string_view op) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (std::isfinite(b[i])) continue;
    const DofKey k = i < keys.size() ? keys[i] : DofKey{0};
    const std::size_t v = key_var(k);
    return fail("{}: the right-hand side is {} at (node {}, '{}') — loads and imposed values must be finite numbers",
                op, num(b[i]), key_node(k), v < vars.size() ? std::string_view(vars[v]) : std::string_view("?"));
  }
  return {};
}

Result<std::vector<double>> gather_load(const Matrix& m, const NodeField& rhs, std::span<const DofKey> keys,
                                        std::span<const std::string> vars, std::string_view op) {
  std::vector<double> b = rhs.gather_keys(keys, vars);
  ROR_TRY(check_finite_rhs(b, keys, vars, op));
  const auto orders = ROR_TRY(m.dof_key_orders());
  const std::vector<DofKey>& rows = *orders.first;
  const SharedNames table = m.dof_vars();
  std::vector<char> dual(table->size(), 0);
  for (const DofKey k : rows)
    if (key_var(k) < dual.size()) dual[key_var(k)] = 1;
  const NodeFieldView view = rhs.view();
  // Each component of the load: its index in the table when it is a dual
  // variable of the matrix.
  const auto dual_index = [&](const std::string& name) -> std::optional<std::uint32_t> {
    for (std::size_t v = 0; v < table->size(); ++v)
      if (dual[v] && (*table)[v] == name) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  };
  // The matrix's dual variables, for the refusals below.
  const auto dual_names = [&] {
    std::vector<std::string> duals;
    for (std::size_t v = 0; v < table->size(); ++v)
      if (dual[v]) duals.push_back((*table)[v]);
    return duals;
  };
  bool any_dual = false;
  for (const auto& c : view.components()) any_dual = any_dual || dual_index(c).has_value();
  if (!any_dual && !view.components().empty())
    return fail(
        "{}: the load's component(s) {} are none of the matrix's dual variables {} — it would solve as a zero load. "
        "A load is given in the variables of the matrix's rows (a force for a displacement, a heat flux for a "
        "temperature), not in the unknowns' own names",
        op, quoted_names(view.components()), quoted_names(dual_names()));
  // The relations' values alone (the rows of constraint blocks, the first
  // of each pair) beside components the matrix has no row for: the load
  // meant for the physics is in those (a misspelt "Q" next to the imposed
  // values), and would be dropped.
  std::vector<char> physics_row(table->size(), 0);
  for (const auto& h : m.subs) {
    auto g = h.read();
    const Symmetry sym = g->symmetry();
    if (sym.is_half() && (sym.pair & 1) == 0) continue;
    for (const auto& name : g->dual_vars())
      if (const auto v = dual_index(name)) physics_row[*v] = 1;
  }
  bool any_physics = false;
  std::vector<std::string> dropped;
  for (std::size_t z = 0; z < view.size(); ++z) {
    const SubNodeField& zone = view.zone(z);
    const std::size_t nc = zone.component_count();
    for (std::size_t c = 0; c < nc; ++c) {
      const std::string& name = zone.components()[c];
      if (const auto v = dual_index(name)) {
        any_physics = any_physics || physics_row[*v];
        continue;
      }
      bool loaded = false;
      for (std::size_t r = 0; r < zone.node_count() && !loaded; ++r) loaded = zone.values()[r * nc + c] != 0.0;
      if (loaded && std::find(dropped.begin(), dropped.end(), name) == dropped.end()) dropped.push_back(name);
    }
  }
  if (!any_physics && !dropped.empty())
    return fail(
        "{}: the load's component(s) {} are none of the matrix's dual variables {}, and the rest of the load only "
        "gives the relations' imposed values — its values would be dropped. A load is given in the variables of the "
        "matrix's rows (a force for a displacement, a heat flux for a temperature), not in the unknowns' own names",
        op, quoted_names(dropped), quoted_names(dual_names()));
  const dof::Index row_index(rows, table->size());
  for (std::size_t z = 0; z < view.size(); ++z) {
    const SubNodeField& zone = view.zone(z);
    const std::span<const NodeId> nodes = view.support(z).connectivity();
    const std::size_t nc = zone.component_count();
    for (std::size_t c = 0; c < nc; ++c) {
      const std::optional<std::uint32_t> v = dual_index(zone.components()[c]);
      if (!v) continue;
      for (std::size_t r = 0; r < nodes.size() && r < zone.node_count(); ++r) {
        const double value = zone.values()[r * nc + c];
        if (value == 0.0 || row_index.find(dof_key(nodes[r], *v)) != dof::Index::kAbsent) continue;
        return fail(
            "{}: the load has {} at (node {}, '{}'), which is not a row of the matrix — the node is not one of the "
            "model's (a node outside its cells, or a node of another mesh), so this value would be dropped. Load "
            "only the model's nodes",
            op, num(value), nodes[r], zone.components()[c]);
      }
    }
  }
  return b;
}

namespace {

// How far x is from solving A·x = b: `r` left holding b − A·x (computed in
// long double, rounded to double for the correction).
struct Accuracy {
  double backward = 0.0;  // componentwise backward error (see direct.hpp)
  double relative = 0.0;  // ‖r‖∞ / ‖b‖∞ (‖r‖∞ when b is zero)
  bool finite = true;
};

// The equilibrated frame of a solve (see Scaling): the row and column
// factors, and ‖Â_i‖₁ of every row of Â (row_i·(|A|·col)_i).
struct Frame {
  const Scaling& sc;
  std::vector<long double> row_norm;
  Frame(const Scaling& s, std::size_t n, const ApplyMatrix& apply) : sc(s), row_norm(n, 0.0L) {
    std::vector<double> col(n, 1.0);
    for (std::size_t i = 0; i < n && i < sc.col.size(); ++i) col[i] = sc.col[i];
    std::vector<long double> ignored(n, 0.0L);
    apply(col, ignored, row_norm);
    for (std::size_t i = 0; i < n; ++i) row_norm[i] *= row(i);
  }
  long double row(std::size_t i) const { return i < sc.row.size() ? sc.row[i] : 1.0; }
  long double col(std::size_t i) const { return i < sc.col.size() ? sc.col[i] : 1.0; }
};

Accuracy accuracy_of(std::span<const double> x, std::span<const double> b, const ApplyMatrix& apply,
                     const Frame& frame, std::vector<double>& r) {
  const std::size_t n = b.size();
  std::vector<long double> ax(n, 0.0L), abs_ax(n, 0.0L);
  apply(x, ax, abs_ax);
  r.assign(n, 0.0);
  Accuracy out;
  // ‖x̂‖∞, the size of the solution in the equilibrated frame.
  long double x_max = 0.0L;
  for (std::size_t j = 0; j < x.size(); ++j) x_max = std::fmax(x_max, std::fabs(x[j] / frame.col(j)));
  // A row of zero load whose |A|·|x| falls below this share of its scale
  // ‖Â_i‖₁·‖x̂‖∞ (in the equilibrated frame) is measured against that
  // scale.
  const long double tiny = 1e3L * static_cast<long double>(n) * kRoundOff;
  long double r_max = 0.0L, b_max = 0.0L, worst = 0.0L;
  for (std::size_t i = 0; i < n; ++i) {
    const long double bi = b[i];
    const long double ri = bi - ax[i];
    if (!std::isfinite(ri) || !std::isfinite(abs_ax[i])) {
      out.finite = false;
      return out;
    }
    r[i] = static_cast<double>(ri);
    const long double ar = std::fabs(ri);
    r_max = std::fmax(r_max, ar);
    b_max = std::fmax(b_max, std::fabs(bi));
    if (ar == 0.0L) continue;
    long double d = abs_ax[i] + std::fabs(bi);
    if (bi == 0.0L) {
      const long double scale = frame.row_norm[i] * x_max;
      if (frame.row(i) * d <= tiny * scale) d += scale / frame.row(i);
    }
    worst = std::fmax(worst, d > 0.0L ? std::fmin(ar / d, 1.0L) : 1.0L);
  }
  out.backward = static_cast<double>(worst);
  out.relative = static_cast<double>(b_max > 0.0L ? r_max / b_max : r_max);
  return out;
}

bool solution_finite(std::span<const double> v) {
  for (double a : v)
    if (!std::isfinite(a)) return false;
  return true;
}

// The largest entry of v / col, by its index (the first non-finite one
// when there is one).
std::size_t largest_scaled(std::span<const double> v, const Scaling& sc) {
  std::size_t best = 0;
  double size = -1.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!std::isfinite(v[i])) return i;
    const double a = std::fabs(v[i]) / (i < sc.col.size() ? sc.col[i] : 1.0);
    if (a > size) {
      size = a;
      best = i;
    }
  }
  return best;
}

double max_scaled(std::span<const double> v, const Scaling& sc) {
  double m = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) m = std::fmax(m, std::fabs(v[i]) / (i < sc.col.size() ? sc.col[i] : 1.0));
  return m;
}

// Whether v (over the columns named by info.naming) is, within kRigidFit,
// a rigid-body motion of their nodes: a combination of a uniform value of
// each variable, and of the rotations about the nodes' centroid (about z in
// the plane, about x, y and z in space), which move u_x, u_y, u_z as θ × p
// and give r_x, r_y, r_z the value θ. Fitted by least squares
// (Gram-Schmidt on the basis, which has a dozen vectors at most).
bool rigid_motion(std::span<const double> v, const SystemInfo& info) {
  const std::size_t n = v.size();
  if (!info.registry || !*info.registry || info.naming.cols.size() != n || n == 0) return false;
  std::vector<std::array<double, 3>> p(n, std::array<double, 3>{0.0, 0.0, 0.0});
  std::size_t dim = 0;
  {
    auto coords = (**info.registry).read();
    dim = coords->dim();
    for (std::size_t j = 0; j < n; ++j) {
      auto at = coords->position(key_node(info.naming.cols[j]));
      if (!at.ok()) return false;
      for (std::size_t d = 0; d < dim && d < 3; ++d) p[j][d] = at.value()[d];
    }
  }
  std::array<double, 3> centroid{0.0, 0.0, 0.0};
  for (const auto& q : p)
    for (std::size_t d = 0; d < 3; ++d) centroid[d] += q[d] / static_cast<double>(n);
  for (auto& q : p)
    for (std::size_t d = 0; d < 3; ++d) q[d] -= centroid[d];
  // Each column's variable, and its role in a rotation: 0..2 a
  // displacement u_x..u_z, 3..5 a rotation r_x..r_z, -1 none.
  std::vector<std::size_t> var(n);
  std::vector<int> role(n, -1);
  std::size_t nvars = 0;
  for (std::size_t j = 0; j < n; ++j) {
    var[j] = key_var(info.naming.cols[j]);
    nvars = std::max(nvars, var[j] + 1);
    if (var[j] < info.naming.vars.size()) {
      static constexpr std::string_view kRoles[6] = {"u_x", "u_y", "u_z", "r_x", "r_y", "r_z"};
      for (int k = 0; k < 6; ++k)
        if (info.naming.vars[var[j]] == kRoles[k]) role[j] = k;
    }
  }
  std::vector<std::vector<double>> basis;
  for (std::size_t w = 0; w < nvars; ++w) {
    std::vector<double> e(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) e[j] = var[j] == w ? 1.0 : 0.0;
    basis.push_back(std::move(e));
  }
  // θ about axis a moves u_b by −θ·p_c and u_c by θ·p_b ((a, b, c) cyclic).
  for (int axis = dim >= 3 ? 0 : 2; axis < 3 && dim >= 2; ++axis) {
    const int b = (axis + 1) % 3, c = (axis + 2) % 3;
    std::vector<double> e(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
      if (role[j] == b) e[j] = -p[j][static_cast<std::size_t>(c)];
      else if (role[j] == c) e[j] = p[j][static_cast<std::size_t>(b)];
      else if (role[j] == 3 + axis) e[j] = 1.0;
    }
    basis.push_back(std::move(e));
  }
  // Modified Gram-Schmidt, then v less its projection.
  std::vector<double> rest(v.begin(), v.end());
  double v_norm = 0.0;
  for (double a : rest) v_norm += a * a;
  if (!(v_norm > 0.0)) return false;
  std::vector<std::vector<double>> kept;
  for (auto& e : basis) {
    double before = 0.0;
    for (double a : e) before += a * a;
    for (int twice = 0; twice < 2; ++twice)
      for (const auto& q : kept) {
        double dot = 0.0;
        for (std::size_t j = 0; j < n; ++j) dot += q[j] * e[j];
        for (std::size_t j = 0; j < n; ++j) e[j] -= dot * q[j];
      }
    double norm = 0.0;
    for (double a : e) norm += a * a;
    if (!(norm > 1e-20 * before) || !(norm > 0.0)) continue;
    const double inv = 1.0 / std::sqrt(norm);
    for (double& a : e) a *= inv;
    double dot = 0.0;
    for (std::size_t j = 0; j < n; ++j) dot += e[j] * rest[j];
    for (std::size_t j = 0; j < n; ++j) rest[j] -= dot * e[j];
    kept.push_back(std::move(e));
  }
  double rest_norm = 0.0;
  for (double a : rest) rest_norm += a * a;
  return rest_norm <= kRigidFit * kRigidFit * v_norm;
}

// What the singularity test judges: m unknowns, read from and written to
// the system solved through `extract` and `lift`, with their row and
// column factors, the norm of the judged matrix, and the probe's fixed
// load in that frame. Without a ConditionFrame, the system itself in the
// factors' scaling.
struct ProbeView {
  std::size_t m = 0;
  std::vector<double> row, col;
  double norm = 0.0;
  std::vector<double> w_hat;
  const ConditionFrame* frame = nullptr;
  std::vector<double> lift(std::span<const double> v) const {
    return frame ? frame->lift(v) : std::vector<double>(v.begin(), v.end());
  }
  std::vector<double> extract(std::span<const double> x) const {
    return frame ? frame->extract(x) : std::vector<double>(x.begin(), x.end());
  }
  // max_j |x_j| / col_j over the judged values of a system vector.
  double size(std::span<const double> x) const {
    const std::vector<double> v = extract(x);
    double s = 0.0;
    for (std::size_t j = 0; j < v.size() && j < m; ++j) s = std::fmax(s, std::fabs(v[j]) / col[j]);
    return s;
  }
  // The system's load for the judged values v̂ (in the equilibrated frame).
  std::vector<double> load(std::span<const double> v_hat, double divide = 1.0) const {
    std::vector<double> v(m);
    for (std::size_t j = 0; j < m; ++j) v[j] = v_hat[j] / divide / row[j];
    return lift(v);
  }
};

// An entry ±[0.5, 1.5) from a 64-bit seed (SplitMix64).
double probe_entry(std::uint64_t seed) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  const double u = static_cast<double>(z >> 11) * 0x1p-53;
  return (z >> 7) & 1 ? 0.5 + u : -0.5 - u;
}

ProbeView probe_view(const Scaling& sc, std::size_t n, const Frame& frame, const SystemInfo& info) {
  ProbeView v;
  if (info.frame) {
    const ConditionFrame& cf = *info.frame;
    v.frame = &cf;
    v.m = cf.keys.size();
    v.row = cf.row_scale;
    v.col = cf.col_scale;
    v.norm = cf.norm;
    // Entries fixed by each unknown's key, so that every system holding
    // the unknown gives it the same one, whatever its numbering.
    v.w_hat.resize(v.m);
    for (std::size_t j = 0; j < v.m; ++j) v.w_hat[j] = probe_entry(cf.keys[j]);
    return v;
  }
  v.m = n;
  v.row.assign(n, 1.0);
  v.col.assign(n, 1.0);
  for (std::size_t i = 0; i < n && i < sc.row.size(); ++i) v.row[i] = sc.row[i];
  for (std::size_t i = 0; i < n && i < sc.col.size(); ++i) v.col[i] = sc.col[i];
  // ‖Â‖∞ = max_i ‖Â_i‖₁.
  for (const long double r : frame.row_norm) v.norm = std::fmax(v.norm, static_cast<double>(r));
  // Entries ±[0.5, 1.5), from a fixed linear congruential sequence.
  v.w_hat.resize(n);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double u = static_cast<double>(state >> 11) * 0x1p-53;
    v.w_hat[i] = (state >> 7) & 1 ? 0.5 + u : -0.5 - u;
  }
  return v;
}

// The singularity test of one solver of A·x = b (see direct.hpp).
Singularity probe(const SolveVec& f, const ApplyMatrix& apply, const Scaling& sc, std::size_t n,
                  const SystemInfo& info) {
  Singularity out;
  out.framed = info.frame != nullptr;
  if (n == 0) return out;
  const Frame frame(sc, n, apply);
  const ProbeView view = probe_view(sc, n, frame, info);
  // Factors with a zero pivot: an equation without any entry (an unknown
  // that nothing holds, as the nodes of a body no sub-model assembles) is
  // named first; otherwise where the solution first stopped being finite.
  const auto exact = [&](std::span<const double> v) {
    for (std::size_t i = 0; i < n; ++i)
      if (frame.row_norm[i] == 0.0L) return Singularity{true, i, false, true};
    return Singularity{true, largest_scaled(v, sc), false, true};
  };
  const std::vector<double> w = view.load(view.w_hat);
  std::vector<double> z = f(w);
  if (!solution_finite(z)) return exact(z);
  // A solution of the matrix, refined with these factors until its
  // corrections fall below kProbeAccurate of it (measured on the judged
  // values): the figures the test reads are then the matrix's own, the
  // same to many digits whichever factors (LU or Cholesky, with or
  // without pivoting, of whichever form of the system) computed them.
  // Converged: the solution is accurate. Stalled: a correction did not
  // halve the previous one while the backward error is small (the
  // factors cannot resolve the matrix: it is singular, or so nearly that
  // these factors' round-off hides its inverse). Inaccurate: a correction
  // did not halve the previous one while the backward error stays large
  // (the factors are too far from the matrix; the round-off refusal of
  // the solve speaks).
  enum class Refined { Converged, Stalled, Inaccurate };
  std::vector<double> r;
  const auto refine = [&](std::vector<double>& x, std::span<const double> b,
                          double* first = nullptr) -> std::optional<Refined> {
    double previous = std::numeric_limits<double>::infinity();
    for (int step = 0; step < kMaxProbeSteps; ++step) {
      const Accuracy acc = accuracy_of(x, b, apply, frame, r);
      if (!acc.finite) return std::nullopt;
      std::vector<double> dx = f(r);
      if (!solution_finite(dx)) {
        x = std::move(dx);
        return std::nullopt;
      }
      const double x_max = view.size(x), dx_max = view.size(dx);
      if (first && step == 0) *first = x_max > 0.0 ? dx_max / x_max : 0.0;
      if (dx_max <= kProbeAccurate * x_max) return Refined::Converged;
      if (!(dx_max <= 0.5 * previous)) {
        // The accuracy a residual in long double allows (its round-off
        // times the condition number) is reached.
        if (dx_max <= kProbeAttainable * x_max) return Refined::Converged;
        return acc.backward <= kBackwardErrorAccepted ? Refined::Stalled : Refined::Inaccurate;
      }
      for (std::size_t i = 0; i < n; ++i) x[i] += dx[i];
      previous = dx_max;
    }
    return Refined::Stalled;
  };
  // The judged values of a system vector in the equilibrated frame,
  // divided by their largest: the load of an inverse iteration.
  const auto normalised = [&](std::span<const double> x) {
    std::vector<double> v = view.extract(x);
    const double top = view.size(x);
    for (std::size_t j = 0; j < view.m && j < v.size(); ++j) v[j] = top > 0.0 ? v[j] / view.col[j] / top : 0.0;
    v.resize(view.m, 0.0);
    return v;
  };
  double first_correction = -1.0;
  const std::optional<Refined> z_refined = refine(z, w, &first_correction);
  out.correction = first_correction;
  if (!z_refined) return exact(z);
  if (*z_refined == Refined::Inaccurate) {
    out.unresolved = true;
    return out;
  }
  if (*z_refined == Refined::Converged) {
    // ‖Â⁻¹‖∞ from the accurate z: ‖ẑ‖∞/‖ŵ‖∞ (ŵ's entries are at most
    // 1.5), then one inverse iteration from ẑ/‖ẑ‖∞, refined likewise,
    // which brings the estimate to the condition number's size: a generic
    // load alone falls short of it by a factor that depends on the form
    // of the system. The iteration costs substitutions: it is made only
    // when the estimate from z alone is within a factor 1e4 of the
    // refusal (a generic load falls short of the condition number by far
    // less, 13 times in the worst form measured).
    double inverse = view.size(z) / 1.5;
    if (!(view.norm * inverse * kRoundOff <= kConditionRefused * 1e-4)) {
      const std::vector<double> next = view.load(normalised(z));
      std::vector<double> y = f(next);
      if (!solution_finite(y)) return exact(y);
      const std::optional<Refined> y_refined = refine(y, next);
      if (!y_refined) return exact(y);
      inverse = *y_refined == Refined::Converged ? std::fmax(inverse, view.size(y))
                                                 : std::numeric_limits<double>::infinity();
    }
    out.condition = view.norm * inverse;
    if (out.condition * kRoundOff <= kConditionRefused) return out;
    out.ill_conditioned = std::isfinite(out.condition);
  }
  // Singular: one more inverse iteration brings z closer to the motion
  // left free.
  std::vector<double> motion = f(view.load(normalised(z)));
  if (!solution_finite(motion)) motion = std::move(z);
  out.singular = true;
  if (view.frame) {
    // The motion of the physics unknowns, named and judged rigid among
    // them.
    const std::vector<double> physics = view.extract(motion);
    const std::vector<DofKey>& keys = view.frame->keys;
    static const std::vector<std::string> kNoVars;
    const SystemInfo named{info.op, DofNaming{keys, keys, view.frame->vars ? *view.frame->vars : kNoVars},
                           info.registry, info.tangent};
    Scaling cols;
    cols.col = view.col;
    out.unknown = largest_scaled(physics, cols);
    out.rigid = rigid_motion(physics, named);
    out.physics = true;
    return out;
  }
  for (std::size_t i = 0; i < info.multipliers.size() && i < motion.size(); ++i)
    if (info.multipliers[i]) motion[i] = 0.0;
  out.unknown = largest_scaled(motion, sc);
  out.rigid = rigid_motion(motion, info);
  return out;
}

// x solving A·x = b for a regular matrix whose solution of b as given is
// not finite: b is scaled by a power of two to entries of at most 1, and
// the solution scaled back. "{op}: the solution is out of range: ..." when
// it exceeds the largest double, naming its largest entry and its size.
Result<std::vector<double>> solve_scaled(const SolveVec& f, std::span<const double> b, const SystemInfo& info) {
  double b_max = 0.0;
  for (double v : b) b_max = std::fmax(b_max, std::fabs(v));
  const int e = b_max > 0.0 ? std::ilogb(b_max) + 1 : 0;
  std::vector<double> scaled(b.begin(), b.end());
  for (double& v : scaled) v = std::ldexp(v, -e);
  std::vector<double> x = f(scaled);
  // log10 of the largest entry of the solution of b, and where it is.
  double top = -std::numeric_limits<double>::infinity();
  std::size_t at = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i]))
      return fail("{}: the solution is not finite at {} although the matrix is regular — its factors cannot solve "
                  "this load",
                  info.op, info.naming.col(i));
    if (x[i] == 0.0) continue;
    const double size = std::log10(std::fabs(x[i])) + e * std::log10(2.0);
    if (size > top) {
      top = size;
      at = i;
    }
  }
  if (top >= std::log10(std::numeric_limits<double>::max())) {
    const double power = std::floor(top);
    return fail(
        "{}: the solution is out of range — at {} it is about {:.1f}e+{:.0f}, beyond the largest double (about "
        "1.8e+308), although the matrix is regular: scale the load down, or choose units in which the unknowns are "
        "smaller",
        info.op, info.naming.col(at), std::pow(10.0, top - power), power);
  }
  for (double& v : x) v = std::ldexp(v, e);
  return x;
}

}  // namespace

std::optional<std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> physics_pairs(
    std::span<const DofKey> rows, std::span<const DofKey> cols, std::span<const char> multipliers) {
  std::unordered_set<NodeId> multiplier_nodes;
  for (std::size_t j = 0; j < cols.size() && j < multipliers.size(); ++j)
    if (multipliers[j]) multiplier_nodes.insert(key_node(cols[j]));
  std::vector<std::size_t> r, c;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!multiplier_nodes.contains(key_node(rows[i]))) r.push_back(i);
  for (std::size_t j = 0; j < cols.size(); ++j)
    if (!multiplier_nodes.contains(key_node(cols[j]))) c.push_back(j);
  if (r.size() != c.size()) return std::nullopt;
  for (std::size_t p = 0; p < r.size(); ++p)
    if (key_node(rows[r[p]]) != key_node(cols[c[p]])) return std::nullopt;
  return std::pair{std::move(r), std::move(c)};
}

Result<ConditionFrame> condition_frame(const Matrix& m, std::span<const std::size_t> rows,
                                       std::span<const std::size_t> cols, std::span<const char> skip_rows,
                                       std::span<const char> skip_cols) {
  const Matrix::CsrView csr = ROR_TRY(m.csr_arrays());
  const auto [row_keys, col_keys] = ROR_TRY(m.dof_key_orders());
  const std::size_t n = csr.row_offsets.size() - 1;
  ConditionFrame out;
  out.vars = m.dof_vars();
  // The judged matrix's scaling is made on a square index range (one
  // factor per index when it declares itself symmetric).
  const bool square = col_keys->size() == n;
  std::vector<char> skip_o(n, 0), skip_i(n, 0);
  for (std::size_t i = 0; i < n && i < skip_rows.size(); ++i) skip_o[i] = skip_rows[i];
  for (std::size_t j = 0; j < n && j < skip_cols.size(); ++j) skip_i[j] = skip_cols[j];
  std::vector<double> so(n, 1.0), si(n, 1.0);
  if (square) {
    // One factor per index when the matrix is symmetric in its values too
    // (as the LU's scaling of it).
    const bool symmetric =
        m.symmetric() && check_cholesky_values(n, csr.row_offsets, csr.col_indices, csr.values, DofNaming{}).ok();
    std::tie(so, si) = equilibrate(n, csr.row_offsets.data(), indices_of(csr.col_indices), values_of(csr.values),
                                   symmetric ? Pattern::Symmetric : Pattern::General, skip_o.data(), skip_i.data());
    for (std::size_t r = 0; r < n; ++r) {
      if (skip_o[r]) continue;
      double sum = 0.0;
      for (std::size_t q = csr.row_offsets[r]; q < csr.row_offsets[r + 1]; ++q)
        if (!skip_i[csr.col_indices[q]]) sum += std::fabs(csr.values[q]) * so[r] * si[csr.col_indices[q]];
      out.norm = std::fmax(out.norm, sum);
    }
  }
  out.keys.reserve(cols.size());
  out.row_scale.reserve(cols.size());
  out.col_scale.reserve(cols.size());
  for (std::size_t p = 0; p < cols.size() && p < rows.size(); ++p) {
    out.keys.push_back((*col_keys)[cols[p]]);
    out.row_scale.push_back(rows[p] < n ? so[rows[p]] : 1.0);
    out.col_scale.push_back(cols[p] < n ? si[cols[p]] : 1.0);
  }
  return out;
}

std::vector<ImposedValue> imposed_values(std::span<const std::size_t> offsets, std::span<const std::size_t> inner,
                                         std::span<const double> values, bool by_rows,
                                         std::span<const char> relations) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Per relation row: its non-zero entries counted, the last one kept.
  std::vector<std::size_t> count(relations.size(), 0), col(relations.size(), kNone);
  std::vector<double> coefficient(relations.size(), 0.0);
  for (std::size_t o = 0; o + 1 < offsets.size(); ++o)
    for (std::size_t q = offsets[o]; q < offsets[o + 1]; ++q) {
      const std::size_t row = by_rows ? o : inner[q], c = by_rows ? inner[q] : o;
      if (row >= relations.size() || !relations[row] || values[q] == 0.0) continue;
      ++count[row];
      col[row] = c;
      coefficient[row] = values[q];
    }
  std::vector<ImposedValue> out;
  for (std::size_t row = 0; row < relations.size(); ++row)
    if (count[row] == 1) out.push_back(ImposedValue{row, col[row], coefficient[row]});
  return out;
}

void set_imposed_values(std::span<const ImposedValue> imposed, std::span<const double> b, std::span<double> x) {
  for (const ImposedValue& v : imposed)
    if (v.row < b.size() && v.col < x.size()) x[v.col] = 0.0 + (1.0 / v.coefficient) * b[v.row];
}

bool holds_tangent(const Matrix& m) {
  for (const SubMatrixHandle& h : m.subs) {
    auto b = h.read();
    if (b->recipe() && b->recipe()->kind == MatrixKind::Tangent) return true;
  }
  return false;
}

std::string singular_text(SolveMethod method, const Singularity& s, const DofNaming& naming, bool tangent,
                          std::string_view cause) {
  const std::string_view name = method == SolveMethod::Cholesky ? "Cholesky" : "LU";
  // What a tangent's singularity says before the supports: its material
  // has lost its stiffness.
  constexpr std::string_view kLostStiffness =
      "the tangent has lost its stiffness (a limit load, or Newton iterates that diverge: take a smaller load "
      "step), or ";
  const std::string_view lost = tangent ? kLostStiffness : std::string_view();
  // The two texts of a matrix that factorised but cannot be trusted, each
  // ending with what is known of the cause.
  auto ill_conditioned = [&](std::string_view tail) {
    return fmt::format(
        "{} failed (matrix is ill-conditioned — its condition number is about {:.2e}, beyond {:.2e}, where round-off "
        "in its entries alone could make it singular: no solution of it can be trusted. Its solutions are most "
        "sensitive at {}{})",
        name, s.condition, kConditionRefused / kRoundOff, naming.col(s.unknown), tail);
  };
  auto undetermined = [&](std::string_view tail) {
    return fmt::format(
        "{} failed (matrix is singular or nearly so — its solution is undetermined along a motion in which {} moves "
        "most{})",
        name, naming.col(s.unknown), tail);
  };
  if (s.unknown == static_cast<std::size_t>(-1))
    return fmt::format(
        "{} failed (matrix is singular — {}the structure may not be supported: check that its supports and "
        "constraints hold every rigid-body motion)",
        name, lost);
  if (!cause.empty() && !s.rigid) {
    if (s.exact)
      return fmt::format("{} failed (matrix is singular — its factorisation met a zero pivot at {}{})", name,
                         naming.col(s.unknown), cause);
    if (s.ill_conditioned) return ill_conditioned(cause);
    return undetermined(cause);
  }
  if (s.exact)
    return fmt::format(
        "{} failed (matrix is singular — its factorisation met a zero pivot at {}: {}the structure may not be "
        "supported (check that its supports and constraints hold every rigid-body motion), or its equations repeat "
        "one another)",
        name, naming.col(s.unknown), lost);
  if (!s.motion.empty() && !s.of_body)
    return fmt::format(
        "{} failed (matrix is singular — {}, which no sub-model assembles, {} left free by the relations that read "
        "them, along a motion in which {} moves: hold them, as by a dirichlet on each node's unknowns)",
        name, s.motion, s.motion.starts_with("nodes") ? "are" : "is", naming.col(s.unknown));
  if (s.rigid && !s.motion.empty())
    return fmt::format(
        "{} failed (matrix is singular — {}the structure is not held against a rigid-body motion: {}, in which {} "
        "moves: check that its supports and constraints hold every rigid-body motion)",
        name, lost, s.motion, naming.col(s.unknown));
  if (s.rigid)
    return fmt::format(
        "{} failed (matrix is singular — {}the structure is not held against a rigid-body motion (a translation or "
        "a rotation, or a uniform value of a scalar unknown), in which {} moves: check that its supports and "
        "constraints hold every rigid-body motion)",
        name, lost, naming.col(s.unknown));
  if (s.ill_conditioned)
    return ill_conditioned(fmt::format(
        "; {}look for stiffnesses far apart (a very slender or thin part, a nearly incompressible material, very soft "
        "and very stiff parts together)",
        lost));
  return undetermined(
      ", which is not a rigid-body motion: a mechanism, constraints that repeat one another, or a tangent that has "
      "lost its stiffness near a limit load");
}

Error free_motion_error(std::string_view op, SolveMethod method, const FreeMotion& motion,
                        std::span<const DofKey> keys, std::span<const std::string> vars, bool tangent) {
  Singularity s;
  s.singular = s.rigid = s.physics = true;
  s.unknown = motion.unknown;
  s.motion = motion.motion;
  s.of_body = motion.of_body;
  return Error::message(fmt::format("{}: {}", op, singular_text(method, s, DofNaming{keys, keys, vars}, tangent)));
}

Result<std::vector<double>> solve_checked(const Factored& f, std::span<const double> b, const ApplyMatrix& apply,
                                          const SystemInfo& info) {
  return solve_checked(SolveVec([&](std::span<const double> v) { return f.solve_vec(v); }), b, apply, info, f,
                       f.singularity());
}

Result<std::vector<double>> solve_checked(const SolveVec& f, std::span<const double> b, const ApplyMatrix& apply,
                                          const SystemInfo& info, const Factored& frame,
                                          const SingularityCache& singularity) {
  const std::size_t n = b.size();
  const auto compute = [&] { return probe(f, apply, frame.scaling(), n, info); };
  const auto singular = [&]() -> Singularity {
    const Singularity& s = singularity.get(compute);
    // A test made without this solve's frame (the factorisation's own, to
    // choose its factors) decides alone only far below the refusal: near
    // it, the frame decides, as it does on every other path.
    if (!info.frame || s.framed || s.exact) return s;
    const bool far = s.condition > 0.0 && s.condition * kRoundOff <= kConditionRefused * kFramedMargin;
    if (!s.singular && !s.unresolved && far) return s;
    return singularity.get_framed(compute);
  };
  static const std::vector<std::string> kNoVars;
  const DofNaming physics =
      info.frame ? DofNaming{info.frame->keys, info.frame->keys, info.frame->vars ? *info.frame->vars : kNoVars}
                 : info.naming;
  const auto refuse_singular = [&](Singularity s) -> Error {
    s.singular = true;
    const DofNaming& named = s.physics ? physics : info.naming;
    // A stiffness out of scale at the unknown named, when the matrix is
    // known and the motion is no rigid-body motion (supports speak then).
    std::optional<std::string> cause;
    if (info.matrix && !s.rigid && s.unknown < named.cols.size() && key_var(named.cols[s.unknown]) < named.vars.size()) {
      const DofKey key = named.cols[s.unknown];
      Result<std::optional<std::string>> found = stiffness_out_of_scale(
          *info.matrix, key_node(key), named.vars[key_var(key)], info.cancel ? *info.cancel : kNoCancel);
      if (!found.ok()) return std::move(found).error();
      cause = std::move(*found);
    }
    return fail("{}: {}", info.op,
                singular_text(frame.method(), s, named, info.tangent, cause ? std::string_view(*cause) : ""));
  };
  std::vector<double> x = f(b);
  if (!solution_finite(x)) {
    const Singularity s = singular();
    if (s.singular) return refuse_singular(s);
    // A regular matrix: the load is solved scaled to entries of size 1 and
    // the solution scaled back, which is refused when it is beyond the
    // range of doubles.
    x = ROR_TRY(solve_scaled(f, b, info));
  }
  const Frame frame_of_a(frame.scaling(), n, apply);
  std::vector<double> r;
  Accuracy acc = accuracy_of(x, b, apply, frame_of_a, r);
  if (!acc.finite) return refuse_singular(singular());
  int steps = 0;
  std::vector<double> best = x;
  double best_backward = acc.backward, best_relative = acc.relative;
  // Factors whose round-off shows in a solution (the singularity test's
  // first correction above kProbeAccurate of its solution: an
  // ill-conditioned matrix) are refined on past a backward error at
  // round-off, until the corrections fall below kProbeAccurate of x or
  // stop halving: a small backward error alone leaves the forward error at
  // the condition number times the factors' round-off (1.4 % on a truss
  // chain of condition number 2e14 solved by a Cholesky).
  const Singularity& tested = singular();
  const bool inexact = frame.one_triangle_of_inexact();
  const bool forward = tested.correction > kProbeAccurate || inexact;
  const double accurate = inexact ? kInexactAccurate : kProbeAccurate;
  const Scaling& sc = frame.scaling();
  double previous_dx = std::numeric_limits<double>::infinity();
  while (steps < kMaxRefinement) {
    const bool at_round_off = acc.backward <= kRoundOff;
    if (at_round_off && !forward) break;
    const std::vector<double> dx = f(r);
    if (!solution_finite(dx)) break;
    // The correction that shows the corrections have converged is still
    // added: it is the error of x to the factors' accuracy (left out, the
    // forward error of a matrix of condition 1e11 stayed at 1e-10 to 1e-9,
    // that correction's size, where it is 1e-12 with it).
    bool converged = false;
    if (forward) {
      const double dx_max = max_scaled(dx, sc);
      converged = at_round_off && dx_max <= accurate * max_scaled(x, sc);
      if (!converged && !(dx_max <= 0.5 * previous_dx)) break;
      previous_dx = dx_max;
    }
    for (std::size_t i = 0; i < n; ++i) x[i] += dx[i];
    ++steps;
    const double previous = acc.backward;
    acc = accuracy_of(x, b, apply, frame_of_a, r);
    if (!acc.finite) break;
    if (acc.backward <= std::fmax(best_backward, kRoundOff)) {
      best = x;
      best_backward = acc.backward;
      best_relative = acc.relative;
    }
    if (converged) break;
    // A step that does not halve the backward error has reached what the
    // factors can give.
    if (!forward && !(acc.backward <= 0.5 * previous)) break;
  }
  // Whatever the load, a singular matrix is refused: its solution, however
  // small its backward error, holds an arbitrary part along the motion it
  // leaves free.
  if (const Singularity s = singular(); s.singular) return refuse_singular(s);
  if (!(best_backward <= kBackwardErrorAccepted))
    return fail(
        "{}: the solution could not be refined to round-off accuracy — its backward error stays at {:.2e} (relative "
        "residual {:.2e}) after {} step(s) of refinement; the matrix is too ill-conditioned for its factors (values of "
        "wildly different scales, or a nearly singular structure)",
        info.op, best_backward, best_relative, steps);
  return best;
}

Result<Factorization> Factorization::create(const Matrix& m, const SolveOptions& options, std::string_view op) {
  SharedNames vars = m.dof_vars();
  auto [row_keys, col_keys] = ROR_TRY(m.dof_key_orders());
  if (row_keys->size() != col_keys->size())
    return fail("solve: matrix must be square; got {}×{}", row_keys->size(), col_keys->size());
  ROR_TRY(m.csr_arrays());  // refuses a matrix without storage, or whose blocks changed since
  const AssembledCsr& csr = m.assembled->csr;
  std::vector<RedundantRow> redundant =
      redundant_relation_rows(m, *row_keys, *col_keys, *csr.row_offsets, *csr.col_indices, csr.values);
  const DofNaming naming{*row_keys, *col_keys, *vars};
  std::optional<Factored> f;
  if (redundant.empty()) {
    f = ROR_TRY(factorize_csr(row_keys->size(), *csr.row_offsets, *csr.col_indices, csr.values, m.symmetric(),
                              options, naming, op));
  } else {
    // A symmetric matrix stays symmetric when each repeating row faces its
    // multiplier column (row i and column i of the conjugate numbering).
    const bool symmetric = m.symmetric() && std::all_of(redundant.begin(), redundant.end(),
                                                        [](const RedundantRow& r) { return r.row == r.col; });
    const PatchedCsr patched = without_redundant(redundant, *csr.row_offsets, *csr.col_indices, csr.values);
    f = ROR_TRY(factorize_csr(row_keys->size(), patched.row_offsets, patched.col_indices, patched.values, symmetric,
                              options, naming, op));
  }
  Factorization out(std::move(*f), std::move(vars), std::move(row_keys));
  out.redundant = std::move(redundant);
  out.storage_stamp = m.assembled->stamp;
  return out;
}

namespace {

// Refuses a load whose values for repeating relations differ from what
// the earlier relations give, then sets those values to 0 (the repeating
// rows of the factorised matrix read "multiplier = 0").
Status reconcile_redundant(const Factorization& f, const Matrix& m, std::vector<double>& b) {
  const std::vector<DofKey>& rows = *f.row_keys;
  for (const RedundantRow& red : f.redundant) {
    double expected = 0.0, size = 0.0;
    for (const auto& [k, gamma] : red.combination) {
      expected += gamma * b[k];
      size = std::fmax(size, std::fabs(gamma * b[k]));
    }
    const double given = b[red.row];
    if (!(std::fabs(given - expected) <= kRedundantAgree * std::fmax(size, std::fabs(given)))) {
      const std::vector<std::string>& vars = *f.vars;
      if (red.single && red.twin_coefficient && m.assembled) {
        const DofKey key = (*m.assembled->col_keys)[red.single->first];
        const std::size_t first = red.combination[0].first;
        return fail(
            "solve: (node {}, '{}') is imposed by two constraints with different values, {} and {} (multiplier "
            "nodes {} and {}) — give them the same value or drop one",
            key_node(key), vars[key_var(key)], num(b[first] / *red.twin_coefficient), num(given / red.single->second),
            key_node(rows[first]), key_node(rows[red.row]));
      }
      return fail(
          "solve: the relation at (node {}, '{}') is a combination of earlier relations, and its value {} differs "
          "from the {} they give — redundant relations must agree",
          key_node(rows[red.row]), vars[key_var(rows[red.row])], num(given), num(expected));
    }
  }
  for (const RedundantRow& red : f.redundant) b[red.row] = 0.0;
  return {};
}

}  // namespace

namespace {

Result<NodeField> solve_direct(std::string_view op, const Matrix& m, const NodeField& rhs,
                               const SolveOptions& options, const Cancel& cancel);

}  // namespace

Result<NodeField> solve_cancellable_with_options(const Matrix& m, const NodeField& rhs, const SolveOptions& options,
                                                 const Cancel& cancel) {
  return solve_direct("solve", m, rhs, options, cancel);
}

namespace {

// The direct solve; `op` names the function called in the verbosity line
// (its refusals say "solve:" and are renamed by solve_on_behalf_of).
Result<NodeField> solve_direct(std::string_view op, const Matrix& m, const NodeField& rhs,
                               const SolveOptions& options, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  // The cached factorisation, when one was made from the current storage
  // by the method asked for; otherwise a new one, which replaces it. A
  // factorisation of the other method is never used in its place: the
  // method decides what is refused (a Cholesky refuses an indefinite
  // matrix) and the bits of the result.
  std::shared_ptr<const Factorization> f;
  if (options.cache) f = m.cached_factorization<Factorization>();
  if (f && f->factors.method() != options.method) f.reset();
  if (!f) {
    auto made = std::make_shared<const Factorization>(ROR_TRY(Factorization::create(m, options, op)));
    if (options.cache) m.store_factorization(made);
    f = std::move(made);
  }
  ROR_TRY(cancel.check());
  std::vector<double> b = ROR_TRY(gather_load(m, rhs, *f->row_keys, *f->vars, "solve"));
  ROR_TRY(reconcile_redundant(*f, m, b));
  ROR_TRY(m.csr_arrays());
  const AssembledCsr& csr = m.assembled->csr;
  const SharedKeys col_keys = ROR_TRY(m.dof_key_orders()).second;
  // The matrix's part of the solve, made once per set of factors.
  std::shared_ptr<const Factorization::SolveContext> context;
  {
    const std::lock_guard<std::mutex> hold(*f->context_lock);
    context = f->context;
  }
  if (!context) {
    auto made = std::make_shared<Factorization::SolveContext>();
    made->multipliers = multiplier_columns(m, *col_keys, *f->vars);
    // Judged in the frame every solver of the model judges in.
    if (auto pairs = physics_pairs(*f->row_keys, *col_keys, made->multipliers)) {
      // The relations' rows (off the physics rows), those that repeat
      // earlier ones left out.
      std::vector<char> relations(f->row_keys->size(), 1);
      for (const std::size_t i : pairs->first) relations[i] = 0;
      for (const RedundantRow& red : f->redundant) relations[red.row] = 0;
      made->imposed = imposed_values(*csr.row_offsets, *csr.col_indices, csr.values, true, relations);
      made->frame = ROR_TRY(condition_frame(m, pairs->first, pairs->second));
      const std::size_t n = f->row_keys->size();
      made->frame->lift = [rows = pairs->first, n](std::span<const double> v) {
        std::vector<double> b(n, 0.0);
        for (std::size_t p = 0; p < rows.size() && p < v.size(); ++p) b[rows[p]] = v[p];
        return b;
      };
      made->frame->extract = [cols = pairs->second](std::span<const double> x) {
        std::vector<double> u(cols.size(), 0.0);
        for (std::size_t p = 0; p < cols.size(); ++p)
          if (cols[p] < x.size()) u[p] = x[cols[p]];
        return u;
      };
      const std::vector<RelationRow> rows = ROR_TRY(matrix_relation_rows(m, pairs->first, pairs->second));
      made->free = ROR_TRY(free_rigid_motion(m, pairs->first, pairs->second, rows, cancel));
    }
    context = made;
    const std::lock_guard<std::mutex> hold(*f->context_lock);
    if (!f->context) f->context = context;
  }
  SystemInfo info{"solve", DofNaming{*f->row_keys, *col_keys, *f->vars}, &m.assembled->registry, holds_tangent(m),
                  context->multipliers};
  if (context->frame) info.frame = &*context->frame;
  info.matrix = &m;
  info.cancel = &cancel;
  if (context->free && context->frame)
    return free_motion_error("solve", f->factors.method(), *context->free, context->frame->keys, *f->vars,
                             info.tangent);
  const std::vector<ImposedValue>& imposed = context->imposed;
  std::vector<double> x = ROR_TRY(solve_checked(
      f->factors, b,
      [&](std::span<const double> v, std::span<long double> y, std::span<long double> abs_y) {
        const std::vector<std::size_t>& offsets = *csr.row_offsets;
        const std::vector<std::size_t>& cols = *csr.col_indices;
        const std::size_t n = std::min(offsets.size() - 1, std::min(y.size(), v.size()));
        const bool with_abs = !abs_y.empty();
        // The matrix as stored, whichever method factorised it: a Cholesky
        // reads one triangle, and its solution is checked against both.
        for (std::size_t i = 0; i < n; ++i) {
          long double acc = 0.0L, abs_acc = 0.0L;
          for (std::size_t q = offsets[i]; q < offsets[i + 1]; ++q) {
            const long double t = static_cast<long double>(csr.values[q]) * v[cols[q]];
            acc += t;
            abs_acc += std::fabs(t);
          }
          y[i] = acc;
          if (with_abs) abs_y[i] = abs_acc;
        }
        patch_product(f->redundant, v, y, abs_y);
      },
      info));
  // The multipliers of repeating relations are 0: the first relation
  // carries the reaction.
  for (const RedundantRow& red : f->redundant)
    if (red.col < x.size()) x[red.col] = 0.0;
  set_imposed_values(imposed, b, x);
  ROR_TRY(cancel.check());
  return field_from_flat_values(m, x, DofSide::Cols);
}

}  // namespace

Result<NodeField> solve_on_behalf_of(std::string_view op, const Matrix& m, const NodeField& rhs,
                                     const SolveOptions& options, const Cancel& cancel) {
  Result<NodeField> x = solve_direct(op, m, rhs, options, cancel);
  if (x.ok() || x.error().kind() != ErrorKind::Message) return x;
  constexpr std::string_view kOwn = "solve: ";
  const std::string& text = x.error().payload();
  if (!text.starts_with(kOwn)) return x;
  return Error::message(fmt::format("{}: {}", op, std::string_view(text).substr(kOwn.size())));
}

}  // namespace ror
