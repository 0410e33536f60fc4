// The direct solver: LU (with partial pivoting) or supernodal Cholesky of a
// matrix's assembled compressed rows, kept in the matrix's solver cache so
// that later solves only substitute.
//
// The factorisation is one call of the sparse direct solver and is never
// interrupted; the cancellation probe is polled before it, after it and
// before the solution is returned. The solver libraries print nothing: the
// only output is the verbosity line on the process's standard output.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "core/cancel.hpp"
#include "containers/matrix.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "ops/solver/solve_options.hpp"

namespace ror {

// The factors of one square matrix: a sparse LU or a Cholesky L·Lᵀ. Shared
// and immutable once built; several substitutions may run at once.
class Factored {
 public:
  struct Impl;
  explicit Factored(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::size_t size() const;
  SolveMethod method() const;
  // Solves on a copy of b (length n) and returns it.
  std::vector<double> solve_vec(std::span<const double> b) const;

 private:
  std::shared_ptr<const Impl> impl_;
};

// A bare sparse LU of compressed columns.
using SparseLu = Factored;

// Factorises an n×n matrix given as compressed rows (n+1 row offsets,
// columns strictly increasing within a row). A matrix that declares itself
// symmetric is handed to the solver as it is (its rows read as columns);
// the LU then solves with the transposed factors, so the system solved is
// always the one given, symmetric in fact or not. Cholesky reads the
// entries on and above the diagonal, and needs the declaration. Prints the
// verbosity line after a successful factorisation.
Result<Factored> factorize_csr(std::size_t n, std::span<const std::size_t> row_offsets,
                               std::span<const std::size_t> col_indices, std::span<const double> values,
                               bool symmetric, const SolveOptions& options);

// The LU of an n×n matrix given as compressed columns (rows strictly
// increasing within a column): "solve: LU failed (singular?): {}".
Result<SparseLu> lu_of(std::size_t n, std::span<const std::size_t> col_offsets, std::span<const std::size_t> row_indices,
                       std::span<const double> values);
std::vector<double> lu_solve_vec(const SparseLu& lu, std::span<const double> b);

// What a direct solve keeps in the matrix's cache: the factors with the
// variable table and the row keys in force when they were made (shared
// with the assembled storage).
struct Factorization final : CachedSolverState {
  Factored factors;
  SharedNames vars;
  SharedKeys row_keys;

  Factorization(Factored f, SharedNames v, SharedKeys r)
      : factors(std::move(f)), vars(std::move(v)), row_keys(std::move(r)) {}
  // Factorises the matrix's assembled storage: "solve: matrix must be
  // square; got {}×{}" (also for an unfinalized matrix), then the
  // not-finalized error, then those of factorize_csr.
  static Result<Factorization> create(const Matrix& m, const SolveOptions& options);
};

// A·x = rhs, with rhs read at the row DOFs (0.0 where it defines nothing)
// and x returned over the column DOFs, multipliers included. A solution
// with a non-finite value fails with "solve: LU failed (matrix is
// singular)", whichever method factorised.
Result<NodeField> solve_cancellable_with_options(const Matrix& m, const NodeField& rhs, const SolveOptions& options,
                                                 const Cancel& cancel);

}  // namespace ror
