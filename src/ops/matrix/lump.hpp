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
// {}×{}", or, where a row sum is zero or negative while the row's diagonal
// entry is positive (the corners of TRI6, TET10, QUA8, HEX20, …: row-sum
// lumping suits linear elements, SEG3, QUA9 and HEX27), with "lump: the
// row sum at node {}, variable {} is {} while its diagonal entry is {} —
// row-sum lumping does not suit …", naming the element types there.
Result<Matrix> lump(const Matrix& m);

}  // namespace ror
