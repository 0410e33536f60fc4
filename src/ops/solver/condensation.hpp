// The condensation solver: a constrained system solved by eliminating one
// slave degree of freedom per equality relation instead of factorising the
// saddle-point matrix. With the relations Σ a_k·u_k = g written as
// u = T·u_r + c (u the physics unknowns, u_r those that remain), it solves
// K_r·u_r = f_r with K_r = Tᵀ·K·T and f_r = Tᵀ·(f − K·c), K the physics
// block of the matrix (its rows and columns off the multiplier nodes). The
// reduced matrix has no multiplier, so a Cholesky can succeed on it where it
// must fail on the saddle point.
//
// The result holds every physics unknown and, for each slave, its reaction
// f − K·u at the slave's own row, under the slave's dual variable. The
// condensation (T, K and the factors of K_r) is kept in the matrix's
// solver cache.
#pragma once

#include <memory>
#include <vector>

#include "core/cancel.hpp"
#include "containers/matrix.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "models/model.hpp"
#include "ops/solver/solve_options.hpp"

namespace ror {

struct Condensation;

// The condensation of the model's equality relations over the matrix
// (finalized), with K_r factorised by `options.method`. The model's
// relations are checked first: each holds an unknown something else sees
// (check_relations_held), and the matrix holds no relation the model lacks
// (check_model_relations).
// The rigid-body motions that the relations and the physics block leave
// free are found then too (free_motion.hpp), and refused at every solve.
Result<std::shared_ptr<const Condensation>> build_condensation(const Model& model, const Matrix& m,
                                                               const SolveOptions& options, const Cancel& cancel);

// The condensed solve. A model without constraint sub-model gets the
// direct solve of the matrix unchanged.
Result<NodeField> solve_eliminate_cancellable_with_options(const Matrix& m, const Model& model, const NodeField& rhs,
                                                           const SolveOptions& options, const Cancel& cancel);

}  // namespace ror
