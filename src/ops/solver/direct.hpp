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
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "containers/matrix.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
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

// Refuses a right-hand side with a non-finite value before it reaches a
// factorisation, whose solution would then be blamed on the matrix:
// "{op}: the right-hand side is {} at (NodeId({}), '{}') — loads and
// imposed values must be finite numbers", naming the first such degree of
// freedom (keys[i] with its variable in `vars`).
Status check_finite_rhs(std::span<const double> b, std::span<const DofKey> keys, std::span<const std::string> vars,
                        std::string_view op);

// y = A·x for the matrix a solve was factorised from (y zero-filled on
// entry, as long as b).
using ApplyMatrix = FunctionRef<void(std::span<const double> x, std::span<double> y)>;

// The text of a refused solve: a singular matrix, or one too close to
// singular for the load to be carried.
inline constexpr std::string_view kSingularText =
    "LU failed (matrix is singular — the structure may not be supported: check that its supports and constraints "
    "hold every rigid-body motion)";

// How a solve tells a numerically singular matrix. The factorisation does
// not fail on one: its smallest pivot is round-off, the solution comes
// back with a huge null-space part, and both the backward error and the
// pivot ratio fail to tell it from a regular but ill-conditioned matrix
// (the pivot ratio was 2.7e-13 on a free QUA4 body of 180,000 unknowns and
// 2.2e-13 on a regular clamped block whose stiffness, E = 2e11, dwarfs its
// constraint coefficients). So:
//   - the relative residual ‖b − A·x‖∞ / ‖b‖∞ at most kResidualAccepted
//     (1e-8): x is returned untouched. Regular systems of the test suite
//     and examples stayed below 1e-10; loads a free body cannot carry left
//     1e-2 to 2.
//   - otherwise one step of refinement, dx = A⁻¹·(b − A·x), estimates the
//     error of x. A correction larger than kCorrectionRefused (1 %) of x
//     means x has not even two correct digits: the solve is refused.
//     Loaded free bodies (QUA4 and HEX8 solids, HEX8 heat conduction) of 8
//     to 180,000 unknowns gave 0.096 to 3.4; regular cantilevers of
//     slenderness 100 to 4000 at most 1e-3. The threshold sits a factor of
//     ten from both. Otherwise the refined x + dx is returned.
// A singular matrix with a load it can carry (a free body under balanced
// forces) leaves a small residual and is solved: the solution is one of
// many, with its rigid-body part undetermined.
inline constexpr double kResidualAccepted = 1e-8;
inline constexpr double kCorrectionRefused = 1e-2;

// x solving A·x = b with the factors of A, checked as above: "{op}: LU
// failed (matrix is singular — ...)" for a non-finite solution or one
// that refinement shows to be undetermined.
Result<std::vector<double>> solve_checked(const Factored& f, std::span<const double> b, const ApplyMatrix& apply,
                                          std::string_view op);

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
