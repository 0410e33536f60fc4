// Products of a finalized matrix, and the node fields laid out over its
// row or column degrees of freedom.
#pragma once

#include <span>
#include <vector>

#include "containers/matrix.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror {

enum class DofSide : std::uint8_t { Rows, Cols };

// y = A·x over the assembled storage (rows in parallel; a row without
// stored entries gives -0.0). "mul_dense: x has length {} but matrix has
// {} columns"; the not-finalized error without storage.
Result<std::vector<double>> mul_dense(const Matrix& m, std::span<const double> x);

// A·u: the field gathered at the column DOFs (0.0 where it defines
// nothing), multiplied, and laid out over the rows.
Result<NodeField> mul_field(const Matrix& m, const NodeField& u);

// A vector over one side's DOFs as a NodeField: one zone per distinct
// support of the blocks on that side (first-seen order), the side's
// variables of those blocks as its components, 0.0 where no DOF exists.
// A matrix with storage but no blocks (a lumped one) gives one zone on a
// new point sub-mesh of the keys' distinct nodes, with their variables.
// "field_from_{row|col}_values: {} value(s) for {} DOF(s)".
Result<NodeField> field_from_flat_values(const Matrix& m, std::span<const double> values, DofSide side);

}  // namespace ror
