// The relations a solver reads from a model, checked against those the
// matrix holds. `solve_eliminate` and `solve_unilateral` take both a matrix
// and a model; a model that lacks one of the matrix's relations would have
// that relation's multiplier solved as a physics unknown (an equality the
// user never asked for, or a one-sided relation imposed as one), and a
// relation the matrix lacks would be imposed on a system that never had
// it.
//
// The matrix's relations are its rows whose variable is none of the row
// variables of its blocks without the Constraint physics (the imposed-value
// rows at the multiplier nodes; a physics row of a constrained node has its
// physics' dual variable). A matrix none of whose blocks carries the
// Constraint physics (one built by hand) is not checked.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"
#include "core/error.hpp"

namespace ror {

// Refuses a model whose relations, given as their rows (multiplier node,
// imposed-value variable) in model order, are not those of `m`
// (finalized): a relation of the matrix that the model lacks, "{op}: the
// matrix holds a relation that the model lacks: its row (node {}, '{}') on
// {terms} — pass the model the matrix was assembled from"; with
// `rows_in_matrix`, a relation of the model whose row the matrix lacks,
// "{op}: the model's relation at multiplier node {} ('{}') is not a row of
// the matrix — pass the matrix assembled from this model". (The
// elimination reads only the physics block of the matrix: a matrix
// without any relation serves it.)
Status check_model_relations(const Matrix& m, std::span<const std::pair<NodeId, std::string>> model_rows,
                             bool rows_in_matrix, std::string_view op);

// 1 for each column (keys `cols`, variables `vars`) that is a relation's
// multiplier: its variable is none of the column variables of the blocks
// without the Constraint physics, while some block has that physics; all 0
// for a matrix without such blocks.
std::vector<char> multiplier_columns(const Matrix& m, std::span<const DofKey> cols, std::span<const std::string> vars);

}  // namespace ror
