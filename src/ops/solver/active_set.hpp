// The active-set solver: the saddle-point system of a model whose
// constraints carry unilateral relations Σ a_k·u_k ≥ g (or ≤ g). Each
// unilateral relation is active (it holds as an equality through its
// multiplier) or inactive (its multiplier is 0 and its row is replaced by
// the unit row of the multiplier). A status loop solves the system of the
// current status, releases active relations whose multiplier has the
// wrong sign, activates inactive relations that are violated, and repeats
// until no status changes, within `max_iter` iterations. Equalities are
// ordinary rows of the system and never part of the status.
//
// The loop starts from the status kept by the last solve, when there is
// one, else from every relation active. A start whose own system is
// singular (a lower and an upper bound on one unknown, both active; a
// structure held only by relations that a start leaves inactive) says
// nothing about the problem, so the next start is tried: as many
// relations active as are independent (greedy, in relation order), then
// every relation inactive. A singular system reached later (activating
// every violated relation at once can make the active ones dependent;
// releasing every pulling one can leave the structure free) gives way to
// fallback statuses built from the last regular one: its relations
// thinned to independent ones, swaps of a violated relation with a nearby
// active one, single releases, the releases with one more relation
// activated; each is taken at most once. A solve fails as singular (the
// direct solver's "LU failed (matrix is singular — ...)") only when no
// status left to try has a regular system.
//
// Two ways to solve the system of one status:
//   - Schur: the base system, every unilateral relation
//     inactive, is factorised once; a status differs from it only in the
//     rows of its active relations, so it is solved with the base factors
//     and a dense Schur complement over the active relations (Woodbury).
//     A singular base, or a base failing its check, hands the solve to
//     the refactorising mode, silently. Each status's solution is refined
//     against that status's own system and checked as a factorised one is
//     (solve_checked), so both modes follow the same statuses. A
//     correction that is singular, not finite or cannot be refined to
//     round-off (a base can pass its check and still be too
//     ill-conditioned for the update) counts as a singular status for the
//     loop above; when no status is left to try, the refactorising mode
//     takes over.
//
// Repeated relations: an equality that repeats earlier ones (the same
// (node, variable) imposed twice) is a unit row of its multiplier in
// every system, its value checked against the earlier ones as the direct
// solver checks it; a unilateral relation that repeats an earlier one
// with the same value, or an equality whose value satisfies it, stays
// inactive (multiplier 0; the first relation carries the reaction); one
// that an equality's value breaks is refused.
//   - Refactorize (default): each status's system is assembled in compressed columns
//     and factorised anew, and each solution checked as the direct solver
//     checks its own (solve_checked).
//
// The state (relations as row/column indices, the base factors, the last
// converged status of each mode) lives in the matrix's solver cache, so a
// later solve starts from the previous status. Cancellation is polled at
// every iteration boundary, never inside a factorisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "containers/matrix.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "models/model.hpp"
#include "ops/solver/solve_options.hpp"

namespace ror {

struct UnilateralOptions {
  // Bound on the number of status iterations (solves) of one mode.
  std::uint64_t max_iter = 100;
  // Sign tolerance on multipliers and residuals.
  double tol = 1e-10;
  // Both only matter for the direct solve of a model without unilateral
  // relation; the status systems are always factorised by LU.
  Verbosity verbosity = Verbosity::Silent;
  SolveMethod method = SolveMethod::Lu;
  bool refactorize = false;
  bool cache = true;
};

// One unilateral relation as the loop sees it.
struct Inequality {
  // (matrix column, coefficient), in term order.
  std::vector<std::pair<std::size_t, double>> terms;
  // The row of the multiplier's equation and the multiplier's column.
  std::size_t row = 0;
  std::size_t column = 0;
  RelationSense sense = RelationSense::Ge;
};

// One pass of the status rule over x (the solution over the columns) and
// b (the load over the rows); true when some status changed. Active: a Ge
// relation is released when λ > tol, an Le one when λ < −tol. Inactive:
// with r = Σ a·x − b[row], a Ge relation is activated when r < −tol, an Le
// one when r > tol. Comparisons are strict, so NaN never changes a status.
// The relations flagged in `frozen` (when given) keep their status.
bool update_status(std::span<const Inequality> inequalities, std::vector<char>& status, std::span<const double> x,
                   double tol, std::span<const double> b, std::span<const char> frozen = {});

// The active-set solve of `m` (finalized, square) for the model's
// unilateral relations; the solution over the matrix's columns,
// multipliers included (0.0 for an inactive relation). A model without
// unilateral relation gets the direct solve.
Result<NodeField> solve_unilateral_cancellable_with_options(const Matrix& m, const Model& model, const NodeField& rhs,
                                                            const UnilateralOptions& options, const Cancel& cancel);

}  // namespace ror
