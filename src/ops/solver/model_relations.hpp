// The relations a solver reads from a model, checked against those the
// matrix holds. `solve_eliminate` and `solve_unilateral` take both a matrix
// and a model; a model that lacks one of the matrix's relations would have
// that relation's multiplier solved as a physics unknown (an equality the
// user never asked for, or a one-sided relation imposed as one), a
// relation the matrix lacks would be imposed on a system that never had
// it, and a relation whose terms differ from the matrix's row would be
// imposed by one solver and not by the other (the elimination reads the
// model's terms, the active-set loop the matrix's rows).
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
#include "models/model.hpp"

namespace ror {

// A relation of the model with what names it in messages: its
// constraint's label and position in the model, and its index among that
// constraint's relations.
struct ModelRelation {
  Relation relation;
  std::string label;
  std::size_t position = 0;
  std::size_t index = 0;
};

// The relations of the model's constraint sub-models, in model order (each
// sub-model read under its lock); the first error of a constraint's
// `relations` is returned.
Result<std::vector<ModelRelation>> model_relations(const Model& model);

// The same relations: rows, senses and terms (nodes, variables and
// coefficients to the bit), in the same order. A cached solver state
// serves only the relations it was built for.
bool same_relations(std::span<const ModelRelation> a, std::span<const ModelRelation> b);

// Refuses a model whose relations are not those of `m` (finalized), the
// first fault met in this order. When the matrix holds relations: a
// relation row of the matrix the model lacks, "{op}: the matrix holds a
// relation that the model lacks: its row (node {}, '{}') on {terms} — pass
// the model the matrix was assembled from". When the matrix holds
// relations or with `rows_in_matrix` (a solver that reads them there): a
// relation of the model whose row the matrix lacks, "{op}:
// the model's relation at multiplier node {} ('{}') is not a row of the
// matrix — pass the matrix assembled from this model"; a relation whose
// row reads another coefficient on some (node, variable) than the model's
// terms (an unknown the model's relation lacks reads 0 there), beyond
// 1e-12 of the row's largest coefficient, "{op}: relation {} of {label}
// (position {} in the model, multiplier node {}) reads {} on (node {},
// '{}') where the matrix's row (node {}, '{}') holds {} — pass the model
// the matrix was assembled from" (when the matrix holds relations). (The
// elimination reads only the physics block of the matrix: a matrix
// without any relation serves it.)
Status check_model_relations(const Matrix& m, std::span<const ModelRelation> relations, bool rows_in_matrix,
                             std::string_view op);

// 1 for each column (keys `cols`, variables `vars`) that is a relation's
// multiplier: its variable is none of the column variables of the blocks
// without the Constraint physics, while some block has that physics; all 0
// for a matrix without such blocks.
std::vector<char> multiplier_columns(const Matrix& m, std::span<const DofKey> cols, std::span<const std::string> vars);

}  // namespace ror
