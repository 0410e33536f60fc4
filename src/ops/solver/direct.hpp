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
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "containers/matrix.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "ops/solver/redundant_rows.hpp"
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

// The (node, variable) of each row and column of a matrix handed to a
// factorisation, for the messages that must name a degree of freedom (a
// bad entry, a failing pivot). Empty spans name positions instead
// ("row 7"). The spans must outlive the call they are passed to.
struct DofNaming {
  std::span<const DofKey> rows;
  std::span<const DofKey> cols;
  std::span<const std::string> vars;
  // "(NodeId(5), 'q')", or "row 5" when the rows are not named.
  std::string row(std::size_t i) const;
  // "(NodeId(5), 'T')", or "column 5".
  std::string col(std::size_t j) const;
};

// Refuses a matrix that a Cholesky cannot factorise faithfully, before it
// is factorised: an entry that is not finite ("solve: Cholesky cannot
// factorise a matrix with a non-finite entry: {} at row {}, column {}"),
// or, for a matrix that declares itself symmetric, values that are not
// symmetric within rounding (a Cholesky reads one triangle and would solve
// another matrix): "solve: Cholesky needs symmetric values, and this
// matrix's are not: the entry at row {}, column {} is {} while the one at
// row {}, column {} is {} ...". Entries (i, j) and (j, i) face each other
// (row i and column i of a symmetric matrix are conjugate); an absent
// entry is 0. `keep`, when not empty, limits the test to entries whose row
// and column are both kept (the physics block of a condensed matrix).
//
// Within rounding: |a_ij − a_ji| ≤ kSymmetryTolerance · s with s the largest
// of |a_ij|, |a_ji| and √(|a_ii|·|a_jj|), the size an entry of a symmetric
// positive definite matrix is bounded by: an assembled entry that should
// cancel to zero on both sides is allowed its round-off against the
// diagonal, while any asymmetry a user can make is far above it. The
// solution is in any case refined and checked against the matrix as
// stored, so an asymmetry that passes this test never shows in a result.
inline constexpr double kSymmetryTolerance = 1e-12;
Status check_cholesky_values(std::size_t n, std::span<const std::size_t> row_offsets,
                             std::span<const std::size_t> col_indices, std::span<const double> values,
                             const DofNaming& naming, std::span<const char> keep = {});

// Factorises an n×n matrix given as compressed rows (n+1 row offsets,
// columns strictly increasing within a row). A matrix that declares itself
// symmetric is handed to the solver as it is (its rows read as columns);
// the LU then solves with the transposed factors, so the system solved is
// always the one given, symmetric in fact or not. Cholesky reads the
// entries on and above the diagonal, and needs the declaration; it first
// checks the values (check_cholesky_values). Its refusals name degrees of
// freedom through `naming`. Prints the verbosity line after a successful
// factorisation.
Result<Factored> factorize_csr(std::size_t n, std::span<const std::size_t> row_offsets,
                               std::span<const std::size_t> col_indices, std::span<const double> values,
                               bool symmetric, const SolveOptions& options, const DofNaming& naming = {});

// The entries on and above the diagonal of a symmetric n×n matrix, row by
// row, columns increasing within a row: the one triangle a Cholesky reads
// (as the lower triangle, column by column). Its indices are 32-bit
// (`offsets32`, `cols32`) when `narrow`, machine words (`offsets`, `cols`)
// otherwise.
struct UpperRows {
  std::size_t n = 0;
  bool narrow = false;
  std::vector<int> offsets32, cols32;
  std::vector<std::size_t> offsets, cols;
  std::vector<double> values;
};

// Whether a matrix of n rows and nnz stored entries can be handed to the
// solver with 32-bit indices.
bool fits_int(std::size_t n, std::size_t nnz);

// The entries on and above the diagonal of compressed rows, narrow when
// they fit.
UpperRows upper_rows(std::size_t n, std::span<const std::size_t> row_offsets, std::span<const std::size_t> col_indices,
                     std::span<const double> values);

// The Cholesky factors of `a`, which is consumed: its arrays are released
// as soon as the numeric factorisation holds its own copy of the entries,
// so that the matrix is never held beside the whole factor. Fails as
// factorize_csr's Cholesky (the values are not checked here: the caller
// checks the matrix the triangle comes from); prints the verbosity line
// (with a's entries).
Result<Factored> factorize_upper(UpperRows a, const SolveOptions& options, const DofNaming& naming = {});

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

// The load of a solve of `m`: `rhs` read at the rows `keys` (their
// variables named by `vars`; 0.0 where it defines nothing), after the
// checks every solver makes of a load, so that no part of it is dropped
// without a word:
//  - a value that is not finite (check_finite_rhs);
//  - a load none of whose components is a dual variable of the matrix (a
//    variable of its rows), which would solve as a zero load: "{op}: the
//    load's component(s) {} are none of the matrix's dual variables {} —
//    ...", and likewise a load whose only row variables are those of the
//    relations' imposed values while another of its components, which is
//    no row variable, holds values (a misspelt "Q" beside the imposed
//    values);
//  - a non-zero value at a (node, variable) whose variable is a dual
//    variable of the matrix but which is not one of its rows (a node
//    outside every cell of the model, a mid-edge node the model does not
//    have): "{op}: the load has {} at ({}, '{}'), which is not a row of the
//    matrix — ...". Zero values pass, so a load built on a larger mesh
//    still solves when it is zero off the model.
// The rows of the whole matrix are the reference (a condensation reads
// only its physics rows, but the relations' values sit on the others).
Result<std::vector<double>> gather_load(const Matrix& m, const NodeField& rhs, std::span<const DofKey> keys,
                                        std::span<const std::string> vars, std::string_view op);

// y = A·x for the matrix a solve was factorised from, and, when `abs_y` is
// not empty, abs_y = |A|·|x| (the same sum over the magnitudes of the
// entries and of x). Both are zero-filled on entry and as long as b.
using ApplyMatrix =
    FunctionRef<void(std::span<const double> x, std::span<double> y, std::span<double> abs_y)>;

// The text of a refused solve: a singular matrix, or one too close to
// singular for the load to be carried.
inline constexpr std::string_view kSingularText =
    "LU failed (matrix is singular — the structure may not be supported: check that its supports and constraints "
    "hold every rigid-body motion)";
// The same for a solve whose factors are a Cholesky's.
inline constexpr std::string_view kCholeskySingularText =
    "Cholesky failed (matrix is singular or too close to singular to work with — the structure may not be "
    "supported: check that its supports and constraints hold every rigid-body motion)";
// The text of a refused solve for the method that made the factors.
constexpr std::string_view singular_text(SolveMethod method) {
  return method == SolveMethod::Cholesky ? kCholeskySingularText : kSingularText;
}

// Every direct solve is refined until its backward error is at round-off
// level. The backward error of x is the componentwise one,
//   ω = max_i |b − A·x|_i / (|A|·|x| + |b|)_i,
// the smallest relative change of each entry of A and b for which x is the
// exact solution; rows where that denominator is itself round-off (an
// imposed zero whose unknown came out as 1e-20) are measured against
// (|A|·|x|)_i + ‖A_i‖₁·‖x‖∞ instead, as sparse direct solvers do. Steps
// x += A⁻¹·(b − A·x) (with the same factors, in double precision) go on
// while ω is above kRoundOff and each step at least halves it, at most
// kMaxRefinement steps. One step brings a backward-stable factorisation
// to round-off; an LU whose pivots grew (threshold pivoting of a badly
// scaled saddle-point system) needs two or three.
//
// A solution whose backward error stays above kBackwardErrorAccepted is
// refused: "{op}: the solution could not be refined to round-off accuracy
// — its backward error stays at {} (relative residual {}) after {} step(s)
// of refinement; ...".
inline constexpr double kRoundOff = 2.220446049250313e-16;
inline constexpr double kBackwardErrorAccepted = 1e-13;
inline constexpr int kMaxRefinement = 8;

// How a solve tells a numerically singular matrix. The factorisation does
// not fail on one: its smallest pivot is round-off, the solution comes
// back with a huge null-space part, and neither the backward error (the
// solution of a nearby singular matrix has a small one) nor the pivot
// ratio tells it from a regular but ill-conditioned matrix (the pivot
// ratio was 2.7e-13 on a free QUA4 body of 180,000 unknowns and 2.2e-13 on
// a regular clamped block whose stiffness, E = 2e11, dwarfs its constraint
// coefficients). So, when the first solution's relative residual
// ‖b − A·x‖∞ / ‖b‖∞ exceeds kResidualAccepted (1e-8; regular systems of
// the test suite and examples stayed below 1e-10, loads a free body
// cannot carry left 1e-2 to 2), refinement steps are taken whatever the
// backward error, and their corrections estimate the error of x: a
// regular system's shrink below kCorrectionRefused (1 %) of x, a singular
// one's stay of the size of x (its null-space part is round-off) while
// the backward error stops improving, and the solve is refused as
// singular. First corrections measured: loaded free bodies (QUA4 and
// HEX8 solids, HEX8 heat conduction) of 8 to 180,000 unknowns 0.096 to
// 3.4; regular cantilevers of slenderness 100 to 4000 at most 1e-3.
// A singular matrix with a load it can carry (a free body under balanced
// forces) leaves a small residual and is solved: the solution is one of
// many, with its rigid-body part undetermined.
inline constexpr double kResidualAccepted = 1e-8;
inline constexpr double kCorrectionRefused = 1e-2;

// ‖A_i‖₁ of every row of the matrix a solve was factorised from (|A|
// applied to ones), computed by the first solve that needs them and kept
// beside the factors, so that later solves do not pay for them again.
class RowNorms {
 public:
  std::span<const double> get(std::size_t n, const ApplyMatrix& apply) const {
    std::call_once(once_, [&] {
      values_.assign(n, 0.0);
      std::vector<double> ones(n, 1.0), ignored(n, 0.0);
      apply(ones, ignored, values_);
    });
    return values_;
  }

 private:
  mutable std::once_flag once_;
  mutable std::vector<double> values_;
};

// x solving A·x = b with the factors of A, refined and checked as above:
// "{op}: LU failed (matrix is singular — ...)" for a non-finite solution
// or one that refinement shows to be undetermined, the round-off message
// for one that refinement cannot make accurate.
// `norms`, when given, keeps the row norms of A between solves.
Result<std::vector<double>> solve_checked(const Factored& f, std::span<const double> b, const ApplyMatrix& apply,
                                          std::string_view op, const RowNorms* norms = nullptr);

// The same with any solver of A·x = b in place of factors (an update of
// factorised systems, say): `solve` returns its approximation of A⁻¹·b;
// `singular` is the text of a singular system (the factorisation's own).
using SolveVec = FunctionRef<std::vector<double>(std::span<const double> b)>;
Result<std::vector<double>> solve_checked(const SolveVec& solve, std::span<const double> b, const ApplyMatrix& apply,
                                          std::string_view op, const RowNorms* norms = nullptr,
                                          std::string_view singular = kSingularText);

// What a direct solve keeps in the matrix's cache: the factors with the
// variable table and the row keys in force when they were made (shared
// with the assembled storage).
struct Factorization final : CachedSolverState {
  Factored factors;
  SharedNames vars;
  SharedKeys row_keys;
  // Relations that repeat earlier ones: the factors are those of the
  // matrix with their rows and multiplier columns replaced (see
  // redundant_rows.hpp).
  std::vector<RedundantRow> redundant;
  std::shared_ptr<const RowNorms> norms = std::make_shared<const RowNorms>();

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
