// Row-sum lumping of an assembled square matrix.
#pragma once

#include "containers/matrix.hpp"
#include "core/error.hpp"

namespace ror {

// A new matrix whose storage is diagonal: value i is the sum of row i's
// stored values (storage order, from -0.0), on the input's own orders and
// variable table (shared). Row i is paired with column i by position. The
// diagonal is also held as literal blocks (one per pair of row and column
// variables, tagged with the input's physics), so that scaling it, adding
// it to other matrices and assembling the result keep its values. Fails
// with the not-finalized error, or "lump: matrix must be square, got
// {}×{}".
Result<Matrix> lump(const Matrix& m);

}  // namespace ror
