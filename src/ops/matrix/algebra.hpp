// Matrix algebra: new matrices made of the operands' blocks, shared by
// handle or copied with a new factor. No operation touches the values of a
// block's entries; a copy of a computed block keeps its recipe.
//
// Every result has its own block list and an empty solver cache. The
// scaling family (mul, div, neg) carries assembled storage when the
// operand has some (the structure shared, the values transformed); a sum
// or difference of two matrices whose storage is current is assembled from
// their stored values.
#pragma once

#include "containers/matrix.hpp"
#include "core/error.hpp"

namespace ror {

// A copy of the block (new handle) with its factor multiplied by s.
SubMatrixHandle scaled_block(const SubMatrixHandle& block, double s);
// A copy with its factor divided by s (the caller checked s).
SubMatrixHandle divided_block(const SubMatrixHandle& block, double s);
// A copy with the sign of its factor flipped.
SubMatrixHandle negated_block(const SubMatrixHandle& block);
// A one-block matrix holding a copy of the block in a new handle.
Matrix as_matrix(const SubMatrixHandle& block);

Matrix mul(const Matrix& m, double s);
// "matrix division by {}: every value of the result would be non-finite"
// for a divisor that is zero, infinite or NaN (callers check it first).
Result<Matrix> div(const Matrix& m, double s);
Matrix neg(const Matrix& m);

// Sums and differences with a block (no storage): copies where a block
// operand is involved, shared handles for matrix operands on the left.
Result<Matrix> add(const SubMatrixHandle& a, const SubMatrixHandle& b);
Result<Matrix> add(const Matrix& a, const SubMatrixHandle& b);
Result<Matrix> add(const SubMatrixHandle& a, const Matrix& b);
// a + b and a − b of two matrices: the blocks of a, then those of b (b's
// negated copies for a difference). When both operands' storage is current
// the result is assembled at once, on the orders its blocks give, with the
// stored values added; otherwise it has no storage until it is assembled.
Result<Matrix> add(const Matrix& a, const Matrix& b);
Result<Matrix> sub(const Matrix& a, const Matrix& b);
Result<Matrix> sub(const Matrix& a, const SubMatrixHandle& b);
Result<Matrix> sub(const SubMatrixHandle& a, const SubMatrixHandle& b);
Result<Matrix> sub(const SubMatrixHandle& a, const Matrix& b);

// A finalized matrix of a and, unless the same handle, b.
Result<Matrix> union_subs(const SubMatrixHandle& a, const SubMatrixHandle& b);

}  // namespace ror
