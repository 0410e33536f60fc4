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
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "containers/matrix.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "ops/solver/free_motion.hpp"
#include "ops/solver/redundant_rows.hpp"
#include "ops/solver/solve_options.hpp"

namespace ror {

// Row and column scale factors, powers of two, of an equilibrated matrix
// Â = diag(row)·A·diag(col): every row and column of Â has its largest
// entry in [0.5, 2) (iterated: each pass halves the exponent of every row's
// and column's largest entry; a symmetric matrix gets one factor for both,
// so that Â stays symmetric). Powers of two leave every entry's digits
// untouched, and Â has the componentwise backward error of A: a system
// whose entries span 1e±300 is factorised as one whose entries are near 1,
// so that neither the pivot choice nor the factors underflow.
struct Scaling {
  std::vector<double> row, col;
};

// What the singularity test (see solve_checked) found for one set of
// factors: whether the system is singular (or nearly so), the unknown that
// moves most in its undetermined motion, and whether that motion is a
// rigid-body motion of the nodes (a translation or a rotation of the
// displacements and rotations, a uniform value of any other unknown).
struct Singularity {
  bool singular = false;
  std::size_t unknown = static_cast<std::size_t>(-1);  // a column index, or -1 when none is known
  bool rigid = false;
  // The factors hold a zero pivot (their solutions are not finite): the
  // unknown is where the solution first became so.
  bool exact = false;
  // Not singular, but the factors could not refine the probe's solution
  // (its backward error stayed large): they are too far from the matrix.
  bool unresolved = false;
  // The first refinement correction of the probe's solution, relative to
  // it: about the condition number times the factors' round-off.
  double correction = 0.0;
  // The estimate of the condition number (0 when none was made), and
  // whether it is what refused the matrix: its solutions converged, but
  // the estimate is beyond kConditionRefused / kRoundOff.
  double condition = 0.0;
  bool ill_conditioned = false;
  // `unknown` indexes the physics unknowns of a ConditionFrame, not the
  // system's columns.
  bool physics = false;
  // Made with a ConditionFrame.
  bool framed = false;
  // The free motion as named from the model's structure (free_motion.hpp):
  // a rigid-body motion of a body, or (not `of_body`) a motion of nodes
  // that no sub-model assembles; empty when not known.
  std::string motion;
  bool of_body = true;
};

// The singularity test's result, computed once per set of factors by the
// first solve that needs it.
class SingularityCache {
 public:
  const Singularity& get(FunctionRef<Singularity()> compute) const {
    std::call_once(once_, [&] { value_ = compute(); });
    return value_;
  }
  // The test made again in the frame of a solve (see solve_checked), once.
  const Singularity& get_framed(FunctionRef<Singularity()> compute) const {
    std::call_once(framed_once_, [&] { framed_ = compute(); });
    return framed_;
  }

 private:
  mutable std::once_flag once_, framed_once_;
  mutable Singularity value_, framed_;
};

// The factors of one square matrix, equilibrated (Scaling): a sparse LU or
// a Cholesky L·Lᵀ of Â. Shared and immutable once built; several
// substitutions may run at once.
class Factored {
 public:
  struct Impl;
  explicit Factored(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::size_t size() const;
  SolveMethod method() const;
  // The factorisation that ran ("supernodal LDLᵀ, 12 2×2 pivot(s)",
  // "pivoting LU on one thread: {why the supernodal one did not}", ...).
  const std::string& ran() const;
  // The scaling the factors were made with.
  const Scaling& scaling() const;
  // The singularity test of these factors, kept with them.
  const SingularityCache& singularity() const;
  // The factors read one triangle of a matrix whose values are symmetric
  // within kSymmetryTolerance but not exactly: they are those of a matrix
  // a little off the one stored, and a solution is refined against the
  // stored one until its corrections reach round-off (see solve_checked).
  bool one_triangle_of_inexact() const;
  // Sets it, while the factors are still the factorisation's alone.
  void mark_inexact();
  // Solves A·x = b (scaling b, substituting, scaling back) on a copy of b
  // (length n) and returns x.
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
  // "(node 5, 'q')", or "row 5" when the rows are not named.
  std::string row(std::size_t i) const;
  // "(node 5, 'T')", or "column 5".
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
                             const DofNaming& naming, std::span<const char> keep = {},
                             std::string_view op = "solve");

// Whether every stored entry (i, j) of compressed rows equals (j, i) to
// the last bit (an absent entry counting 0); `keep`, when not empty, limits
// the test to entries whose row and column are both kept. Factors of one
// triangle of values that pass check_cholesky_values but not this are
// marked (Factored::mark_inexact).
bool exactly_symmetric(std::size_t n, std::span<const std::size_t> row_offsets, std::span<const std::size_t> cols,
                       std::span<const double> values, std::span<const char> keep = {});

// Refuses a Cholesky of a matrix that does not declare itself symmetric:
// "{op}: Cholesky needs a symmetric matrix, and this one does not declare
// itself symmetric. ...".
Status check_method_declared(const SolveOptions& options, bool symmetric, std::string_view op);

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
                               bool symmetric, const SolveOptions& options, const DofNaming& naming = {},
                               std::string_view op = "solve");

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
Result<Factored> factorize_upper(UpperRows a, const SolveOptions& options, const DofNaming& naming = {},
                                 std::string_view op = "solve");

// The LU of an n×n matrix given as compressed columns (rows strictly
// increasing within a column), equilibrated: "{op}: LU failed (singular?):
// {}" when the solver fails. Every LU (this one and factorize_csr's)
// refuses a non-finite entry first: "{op}: the LU cannot factorise a matrix
// with a non-finite entry: {} at row {}, column {} — ...", naming them
// through `naming`.
Result<SparseLu> lu_of(std::size_t n, std::span<const std::size_t> col_offsets, std::span<const std::size_t> row_indices,
                       std::span<const double> values, const DofNaming& naming = {}, std::string_view op = "solve");
std::vector<double> lu_solve_vec(const SparseLu& lu, std::span<const double> b);

// Refuses a right-hand side with a non-finite value before it reaches a
// factorisation, whose solution would then be blamed on the matrix:
// "{op}: the right-hand side is {} at (node {}, '{}') — loads and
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
// entries and of x), both accumulated in long double (a 64-bit significand
// and an exponent range of 1e±4932), so that the residual b − A·x neither
// cancels to noise nor underflows. Both are zero-filled on entry and as
// long as b.
using ApplyMatrix =
    FunctionRef<void(std::span<const double> x, std::span<long double> y, std::span<long double> abs_y)>;

// The part of a system by which the singularity test judges it, the same
// for every solver of one model: the physics unknowns (the rows and
// columns off the relations' multiplier nodes) of the matrix as stored,
// less the one-sided relations. Solved with a load on the physics rows
// alone, any of the systems a solver factorises (the saddle point with its
// multipliers, the reduced matrix of the elimination, a status system of
// the active set with its inactive relations' unit rows) gives the same
// physics values, G·w, with G the compliance of the constrained structure;
// its size is judged in one scaling, that of the judged matrix
// equilibrated (Scaling), against that matrix's norm. So the condition
// estimate, the decision and the unknown a refusal names do not depend on
// the solver.
struct ConditionFrame {
  // The physics unknowns (their column keys), and their row and column
  // factors in the judged matrix equilibrated.
  std::vector<DofKey> keys;
  std::vector<double> row_scale, col_scale;
  // ‖Â‖∞ of the judged matrix equilibrated.
  double norm = 0.0;
  // The variable table of the keys.
  SharedNames vars;
  // A load on the physics rows (physics order) as the load of the system
  // solved, and the physics values of a solution of that system.
  std::function<std::vector<double>(std::span<const double>)> lift, extract;
};

// The physics rows and columns (paired in order) of a matrix whose rows
// and columns are `rows` and `cols`, `multipliers` marking the columns of
// relations' multipliers (empty: none): those off the multipliers' nodes.
// Nothing when the two lists do not pair node by node.
std::optional<std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> physics_pairs(
    std::span<const DofKey> rows, std::span<const DofKey> cols, std::span<const char> multipliers);

// The frame of `m` (finalized) whose physics unknowns are its rows
// `rows[p]` and columns `cols[p]`; the judged matrix is m as stored less
// the rows in `skip_rows` and the columns in `skip_cols` (marks per row
// and column, empty: none). `lift` and `extract` are the caller's.
Result<ConditionFrame> condition_frame(const Matrix& m, std::span<const std::size_t> rows,
                                       std::span<const std::size_t> cols, std::span<const char> skip_rows = {},
                                       std::span<const char> skip_cols = {});

// The system a checked solve belongs to, for its refusals: the function
// that was called (`op`), its unknowns (the columns of `naming`), and the
// registry holding their nodes' positions (for the rigid-motion test;
// none: no unknown is told to move rigidly).
struct SystemInfo {
  std::string_view op = "solve";
  DofNaming naming{};
  const std::optional<CoordsHandle>* registry = nullptr;
  // The matrix holds a tangent (see holds_tangent).
  bool tangent = false;
  // 1 for a column that is a relation's multiplier, not a physics unknown
  // (empty: none is): a free motion is named, and judged rigid or not, by
  // its physics unknowns alone, as the elimination (which has no
  // multiplier) judges it.
  std::span<const char> multipliers{};
  // The frame the singularity test judges in (none: the system as solved,
  // in the factors' scaling).
  const ConditionFrame* frame = nullptr;
  // The assembled matrix the system comes from (none: not known), read to
  // name a stiffness out of scale where a refused system fails (see
  // stiffness_out_of_scale), polling `cancel` (none: no Ctrl-C).
  const Matrix* matrix = nullptr;
  const Cancel* cancel = nullptr;
};

// Whether a block of `m` is computed as a tangent: its singularity may be
// the material's, past a limit load or along Newton iterates that diverge,
// rather than the supports'.
bool holds_tangent(const Matrix& m);

// The text of a refused singular solve, without its "{op}: " prefix:
//   - a singular matrix whose undetermined motion is a rigid-body motion
//     of the nodes: "{method} failed (matrix is singular — the structure is
//     not held against a rigid-body motion (a translation or a rotation,
//     or a uniform value of a scalar unknown), in which {unknown} moves:
//     check that its supports and constraints hold every rigid-body
//     motion)";
//   - factors with a zero pivot: "{method} failed (matrix is singular —
//     its factorisation met a zero pivot at {unknown}: the structure may
//     not be supported (...), or its equations repeat one another)";
//   - a matrix whose condition estimate (its solutions converged) is
//     beyond the refusal: "{method} failed (matrix is ill-conditioned —
//     its condition number is about {}, beyond {}, where round-off in its
//     entries alone could make it singular: ... Its solutions are most
//     sensitive at {unknown}; look for stiffnesses far apart ...)";
//   - any other: "{method} failed (matrix is singular or nearly so — the
//     solution is undetermined along a motion in which {unknown} moves
//     most, which is not a rigid-body motion: a mechanism, constraints that
//     repeat one another, or a tangent that has lost its stiffness (a limit
//     load))".
// `cause`, when not empty, names a stiffness out of scale at the unknown
// (", where cell 1 of ... beside it ...": see stiffness_out_of_scale): it
// stands in place of the likely causes the last three texts list.
// {method} is "LU" or "Cholesky"; the unknown is left out when it is not
// known (a zero pivot).
// For a tangent (`tangent`), the loss of the material's stiffness is named
// first as the cause of a zero pivot or a free rigid-body motion.
std::string singular_text(SolveMethod method, const Singularity& s, const DofNaming& naming, bool tangent = false,
                          std::string_view cause = {});

// The refusal of a free motion found from the model's structure
// (free_rigid_motion), in singular_text's words with the motion named:
//   - of a body: "{op}: {method} failed (matrix is singular — the structure
//     is not held against a rigid-body motion: {motion}, in which {unknown}
//     moves: check that its supports and constraints hold every rigid-body
//     motion)";
//   - of nodes that no sub-model assembles: "{op}: {method} failed (matrix
//     is singular — {nodes}, which no sub-model assembles, are left free by
//     the relations that read them, along a motion in which {unknown}
//     moves: hold them, as by a dirichlet on each node's unknowns)".
// `keys` are the physics unknowns `motion.unknown` indexes.
Error free_motion_error(std::string_view op, SolveMethod method, const FreeMotion& motion,
                        std::span<const DofKey> keys, std::span<const std::string> vars, bool tangent);

// Every direct solve is refined until its backward error is at round-off
// level. The backward error of x is the componentwise one,
//   ω = max_i |b − A·x|_i / (|A|·|x| + |b|)_i,
// the smallest relative change of each entry of A and b for which x is the
// exact solution, computed in long double (ApplyMatrix); a row whose
// denominator is 0 counts 0 when its residual is 0 as well, and 1
// otherwise. Steps x += A⁻¹·(b − A·x) (the residual in long double, the
// correction with the same factors) go on while ω is above kRoundOff and
// each step at least halves it, at most kMaxRefinement steps.
//
// A solution whose backward error stays above kBackwardErrorAccepted is
// refused: "{op}: the solution could not be refined to round-off accuracy
// — its backward error stays at {} (relative residual {}) after {} step(s)
// of refinement; ...".
inline constexpr double kRoundOff = 2.220446049250313e-16;
inline constexpr double kBackwardErrorAccepted = 1e-13;
inline constexpr int kMaxRefinement = 8;

// How a solve tells a singular matrix. The factorisation does not fail on
// one: its smallest pivot is round-off, and the solution of a consistent
// load (a free body under balanced forces) comes back with an arbitrary
// part along the undetermined motion, while its backward error is small.
// Neither the backward error nor the pivot ratio tells it from a regular
// but ill-conditioned matrix, so every set of factors is probed once: a
// fixed load w of pseudo-random entries (of the equilibrated rows' size)
// is solved, z = A⁻¹·w, and refined (the residual in long double) until
// its corrections fall below kProbeAccurate of it, each at most half the
// one before (kMaxProbeSteps at most); corrections that stop halving
// below kProbeAttainable of z have reached what a residual in long double
// allows (its round-off times the condition number: 1e-6 to 1e-5 near
// the threshold), and z counts as converged. One rule decides for every
// path:
//  - the refinement stalls (a correction does not halve the previous
//    one, above kProbeAttainable) while z's backward error is small: the
//    factors cannot resolve the matrix. A singular matrix's corrections
//    stay of the size of its free part (a generic load has a part the
//    matrix cannot reach, which every step adds again), a regular one's
//    shrink by its condition number times the factors' round-off;
//  - z converged: the matrix is singular (or so nearly singular that
//    round-off in its stored entries could make it so) when its condition
//    number times round-off exceeds kConditionRefused (a quarter: round-off
//    in the stored entries comes within a factor 4 of making the matrix
//    singular). The condition number is estimated as ‖Â‖∞·‖Â⁻¹·v̂‖∞ with
//    v̂ = ẑ/‖ẑ‖∞ (one inverse iteration from z, refined likewise). With a
//    ConditionFrame (every solve of a model), w, z and v̂ are the frame's
//    physics values and Â its judged matrix, so that the saddle point, the
//    eliminated form and the active set's status systems estimate the same
//    number (each in its own equilibration they differed by a factor of up
//    to 1.9, and the paths decided apart near the bound).
// Both solutions being refined to five digits or more, the estimate is the
// matrix's, not its factors': an LU and a Cholesky of one matrix, with
// pivoting or without, compute it alike to five digits, so that they
// decide alike at every ratio of a scan across the threshold (a
// refinement correction compared with a fixed share of z, as this test
// did before, depends on the factors' own round-off: near the threshold
// the Cholesky answered or refused from one last bit to the next). A bar
// of steel layers in series with layers 1e10 times softer, condition
// number 5e14, is solved to 1.7e-5 of its closed form, at 1e11 times
// softer refused; a truss chain with one bar 10^13 times stiffer than the
// others (condition number 4e14) is solved by every solver, at 10^13.3
// (1.4e15) refused by every one. A stalled refinement whose backward
// error stays large is not judged here: the factors are too far from the
// matrix, and the solve's round-off refusal speaks. The probe's load is
// generic, so the decision does not depend on the load of the solve: a
// singular matrix is refused under any load. The motion is z after a
// second inverse iteration; the unknown named is its largest entry
// (equilibrated) among the physics unknowns (SystemInfo::multipliers),
// and it is rigid when a least-squares fit of those by
// translations, rotations about the nodes' centroid and uniform values
// leaves less than kRigidFit of it.
inline constexpr double kProbeAccurate = 1e-8;
// Factors of one triangle of values that are not exactly symmetric
// (Factored::one_triangle_of_inexact) refine until the corrections fall
// below this share of x, or stop halving: their error is the condition
// number times the asymmetry, which refinement against the stored matrix
// removes, not the factors' round-off.
inline constexpr double kInexactAccurate = 4.0 * kRoundOff;
inline constexpr double kProbeAttainable = 1e-3;
inline constexpr int kMaxProbeSteps = 40;
inline constexpr double kConditionRefused = 0.25;
// A test made without a solve's ConditionFrame (the factorisation's own)
// stands for it while its estimate stays below this share of the refusal:
// the two frames' estimates differ by a factor of a few.
inline constexpr double kFramedMargin = 1e-6;
inline constexpr double kRigidFit = 1e-3;

// x solving A·x = b with the factors of A, refined and checked as above:
// "{op}: {singular_text}" for factors the singularity test finds singular
// (or a solution that is not finite), the round-off message for a solution
// that refinement cannot make accurate.
Result<std::vector<double>> solve_checked(const Factored& f, std::span<const double> b, const ApplyMatrix& apply,
                                          const SystemInfo& info);

// The same with any solver of A·x = b in place of factors (an update of
// factorised systems, say): `solve` returns its approximation of A⁻¹·b;
// `frame` is the factorisation it is built on (its method, its scaling);
// `singularity` keeps the test's result for this solver.
using SolveVec = FunctionRef<std::vector<double>(std::span<const double> b)>;
Result<std::vector<double>> solve_checked(const SolveVec& solve, std::span<const double> b, const ApplyMatrix& apply,
                                          const SystemInfo& info, const Factored& frame,
                                          const SingularityCache& singularity);

// A relation that imposes a value on one unknown, a·u_col = b_row: a row
// marked in `relations` whose stored entries hold one non-zero value.
struct ImposedValue {
  std::size_t row = 0, col = 0;
  double coefficient = 0.0;
};
// Those of compressed rows (`by_rows`) or columns (outer index a column).
std::vector<ImposedValue> imposed_values(std::span<const std::size_t> offsets, std::span<const std::size_t> inner,
                                         std::span<const double> values, bool by_rows,
                                         std::span<const char> relations);
// Sets each imposed unknown to (1/a)·b_row exactly, the value the
// elimination gives it, in place of a solution's round-off of it (a
// clamped displacement of 1e-30 where 0 is imposed).
void set_imposed_values(std::span<const ImposedValue> imposed, std::span<const double> b, std::span<double> x);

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

  // What every solve with these factors reads from the matrix besides its
  // load (the multiplier columns, the imposed values, the frame the
  // singularity test judges in): made by the first solve and kept, so that
  // a re-solve only gathers its load, substitutes and refines.
  struct SolveContext {
    std::vector<char> multipliers;
    std::vector<ImposedValue> imposed;
    std::optional<ConditionFrame> frame;
    // A rigid-body motion the model's structure leaves free (made with the
    // frame): every solve of these factors refuses it.
    std::optional<FreeMotion> free;
  };
  mutable std::shared_ptr<std::mutex> context_lock = std::make_shared<std::mutex>();
  mutable std::shared_ptr<const SolveContext> context;

  Factorization(Factored f, SharedNames v, SharedKeys r)
      : factors(std::move(f)), vars(std::move(v)), row_keys(std::move(r)) {}
  // Factorises the matrix's assembled storage: "solve: matrix must be
  // square; got {}×{}" (also for an unfinalized matrix), then the
  // not-finalized error (or the stale-storage one, see
  // Matrix::csr_arrays), then those of factorize_csr.
  // `op` names the function called in the verbosity line.
  static Result<Factorization> create(const Matrix& m, const SolveOptions& options, std::string_view op = "solve");
};

// A·x = rhs, with rhs read at the row DOFs (0.0 where it defines nothing)
// and x returned over the column DOFs, multipliers included, checked by
// solve_checked: a singular matrix fails with "solve: {singular_text}"
// ("LU failed (matrix is singular …" or "Cholesky failed (…"), whatever the
// load.
Result<NodeField> solve_cancellable_with_options(const Matrix& m, const NodeField& rhs, const SolveOptions& options,
                                                 const Cancel& cancel);

// The same solve for another solver that hands a system over to it
// (`solve_eliminate` of a model without constraint, `solve_unilateral` of
// one without one-sided relation): its refusals name `op`, the function
// the user called, in place of "solve".
Result<NodeField> solve_on_behalf_of(std::string_view op, const Matrix& m, const NodeField& rhs,
                                     const SolveOptions& options, const Cancel& cancel);

}  // namespace ror
