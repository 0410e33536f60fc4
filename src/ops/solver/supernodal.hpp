// The numeric supernodal Cholesky factorisation and its substitution, run
// over the tree of supernodes on the module's thread pool; the LU
// without pivoting of a structurally symmetric matrix on the same
// structure (supernodal_lu_factorize), whose blocks hold L as the
// Cholesky's do and Uᵀ beside them; and the L·D·Lᵀ of a matrix with
// symmetric values (supernodal_ldl_factorize), one triangle of factors
// with 2×2 pivots where asked, made again with pivoting within and across
// supernodes where a pivot taken in order is refused.
//
// CHOLMOD's analysis gives the ordering and the supernodal structure of
// the factor; CHOLMOD's own numeric factorisation then visits the
// supernodes one after the other and can only share each dense kernel
// among threads, which gains little: most supernodes are small. Here the
// supernodes whose subtrees are disjoint are factorised at the same time
// (the tree of a nested-dissection ordering splits in two at every
// separator), and the few large supernodes near the root cut their dense
// work into blocks of fixed size that the threads share.
//
// Storage: each supernode is kept as column blocks of at most 256
// columns, each block holding its rows from its own diagonal down. CHOLMOD
// keeps a supernode as one dense rectangle, whose diagonal square is
// stored whole: on a 3-D elasticity factor the unused upper halves of
// those squares were a fifth of the storage (1.35e7 of 8.0e7 values at
// 86,490 unknowns); with blocks they are 3.6e6. The LDLᵀ keeps each
// block's square packed (its lower triangle alone), factorised in a
// buffer of the supernode's squares: none are stored.
//
// Every block of work has a shape fixed by the matrix alone, and each
// entry of the factor is summed in the same order (descendants by
// increasing supernode, then the supernode's own earlier blocks) however
// many threads run: the factor is the same to the last bit for every
// thread count. The dense kernels are the BLAS and LAPACK ones the solver
// libraries were linked with, each call on the calling thread.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/function_ref.hpp"

// CHOLMOD's types (cholmod.h), declared here so that this header does not
// need the library's headers.
struct cholmod_sparse_struct;
struct cholmod_factor_struct;

namespace ror {

// How many threads the numeric Cholesky factorisation of `flops`
// estimated operations gets: one per kCholeskyFlopsPerThread operations,
// the calling thread alone below two such shares, up to the pool size (the
// processors the process may use when the module starts, or the current
// task arena's size). The count depends on the matrix and the pool only,
// never on the machine's load.
inline constexpr double kCholeskyFlopsPerThread = 2e9;
int cholesky_threads(double flops);

// Whether the dense kernels were found in the loaded BLAS and LAPACK; when
// they were not, the caller falls back to CHOLMOD's numeric factorisation.
bool supernodal_kernels_available();

// The factor L of P·A·Pᵀ = L·Lᵀ (or the factors of an LU, see
// supernodal_lu_factorize). Immutable once made; several
// substitutions may run at once.
class SupernodalCholesky {
 public:
  virtual ~SupernodalCholesky() = default;
  virtual std::size_t size() const = 0;
  // x = A⁻¹·b (both of length size()), on the calling thread.
  virtual void solve(const double* b, double* x) const = 0;
};

struct SupernodalResult {
  std::unique_ptr<SupernodalCholesky> factor;  // null unless the factorisation succeeded
  // CHOLMOD's status: CHOLMOD_OK, CHOLMOD_NOT_POSDEF with `minor` the first
  // column (in the factor's order) whose pivot is not positive,
  // CHOLMOD_OUT_OF_MEMORY, or CHOLMOD_INVALID for a structure this
  // factorisation does not handle (a supernode with a row below its columns
  // that its parent lacks; CHOLMOD's analysis makes none), which CHOLMOD's
  // own factorisation then takes.
  int status = 0;
  std::size_t minor = 0;
  // LDLᵀ: the 2×2 pivots taken.
  std::size_t pairs = 0;
  // LDLᵀ: whether the factor was made with pivoting (the factorisation
  // without it having refused the pivot at column `refused`, in the
  // factor's order), and how many columns it eliminated in a supernode
  // other than their own (delayed pivots).
  bool pivoted = false;
  std::size_t refused = 0;
  std::size_t delayed = 0;
};

// Factorises `a` (the entries with row ≥ column of each column are read;
// same index type as `symbolic`) on the structure of `symbolic`, a
// supernodal symbolic factor from CHOLMOD's analysis of `a`, using
// `threads` threads (1: the calling thread alone). `symbolic` is only
// read: the result keeps its own copy of the structure.
//
// `inputs_copied` is called once the factorisation holds its own copies
// of `a`'s entries and of the structure, before the numeric work starts
// (only when it starts: not for CHOLMOD_INVALID or an allocation failure,
// where the caller still needs both). Neither `a` nor `symbolic` is read
// after it, so the caller may release them there: the factor, which fills
// while the numeric work runs, is then never held beside the matrix.
SupernodalResult supernodal_factorize(const cholmod_sparse_struct& a, const cholmod_factor_struct& symbolic,
                                      int threads, FunctionRef<void()> inputs_copied);

// An n×n matrix for the supernodal LU: compressed columns (`rows_given`
// false: offsets per column, inner indices rows) or rows (true).
struct LuEntries {
  std::size_t n = 0;
  const std::size_t* offsets = nullptr;
  const std::size_t* inner = nullptr;
  const double* values = nullptr;
  bool rows_given = false;
};

// Multipliers an LU without pivoting accepts: |l_ij| ≤ kLuGrowth and
// |u_ji| ≤ kLuGrowth·|u_jj|, the bound threshold partial pivoting with a
// tolerance of 0.01 keeps (UMFPACK's symmetric strategy accepts a diagonal
// pivot down to 0.001 of its column).
inline constexpr double kLuGrowth = 100.0;

// The LU P·A·Pᵀ = L·U (L of unit diagonal) of a structurally symmetric
// matrix, on the structure of `symbolic` (CHOLMOD's supernodal analysis of
// A's pattern), without pivoting: the pivots are taken in the analysis's
// order (a diagonal entry A does not store counts as zero; the ordering
// must eliminate such an unknown after a neighbour, as the multiplier of
// an imposed value after the unknown it holds), and a pivot that is zero
// or not finite, or a multiplier beyond kLuGrowth, stops the factorisation
// (status CHOLMOD_NOT_POSDEF, `minor` the column in the factor's order),
// so that the caller can hand the matrix to a pivoting LU. Same threads,
// determinism, storage in blocks and `inputs_copied` as
// supernodal_factorize; the factor's solve gives A⁻¹·b.
SupernodalResult supernodal_lu_factorize(const LuEntries& a, const cholmod_factor_struct& symbolic, int threads,
                                         FunctionRef<void()> inputs_copied);

// The LDLᵀ P·A·Pᵀ = L·D·Lᵀ of a matrix whose values are symmetric, on the
// structure of `symbolic`: of the entries of `a`, those on and below the
// diagonal of P·A·Pᵀ are read (one triangle), and one triangle of factors
// is kept (L of unit diagonal in the blocks a Cholesky's L takes, D beside
// it). D is block diagonal: `pair` (length n, in the factor's order)
// marks each column j that is eliminated together with column j+1 as one
// symmetric 2×2 pivot — an unknown held by a relation and that relation's
// multiplier, whose pivot [[d, a], [a, 0]] is regular whatever d is — where
// both columns lie in one supernode (the blocks a supernode is cut into
// are then drawn around them); every other pivot is 1×1. Same threads,
// determinism and `inputs_copied` as supernodal_lu_factorize; half the
// LU's operations and storage. Where that factorisation meets a pivot that
// is singular or not finite or an entry of L beyond kLuGrowth, it starts
// again with pivoting (`pivoted`, `refused`): each supernode factorised as
// a front of its own columns and those its children could not eliminate,
// with 1×1 or 2×2 pivots chosen among them so that every entry of L stays
// within kLuGrowth, the columns no pivot takes delayed to the parent
// supernode; only a root that cannot eliminate its columns stops it
// (CHOLMOD_NOT_POSDEF, `minor` the first such column in the factor's
// order). Its factor keeps each front as a rectangle (the upper half of
// its square unused) and substitutes over the tree on the same threads.
SupernodalResult supernodal_ldl_factorize(const LuEntries& a, const cholmod_factor_struct& symbolic,
                                          const std::vector<char>& pair, int threads,
                                          FunctionRef<void()> inputs_copied);

}  // namespace ror
