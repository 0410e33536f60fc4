// Where a singular or ill-conditioned system fails because stiffnesses
// meet that round-off cannot add: a cell far smaller, and so far stiffer,
// than the cells beside it at one node (a member far shorter than its
// neighbours), whose sum with theirs loses their part.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "containers/coords.hpp"
#include "containers/matrix.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"

namespace ror {

// The couplings of unknown `var` at `node` and at the nodes it couples to,
// read from the assembled matrix `m` node pair by node pair (the largest
// entry between the row conjugate to `var` at one node and the column of
// `var` at the other). When at one of
// those nodes the strongest coupling exceeds the weakest by more than
// round-off can keep (their ratio beyond the condition number a solve
// refuses), and the cell that makes the strongest is smaller than the one
// that makes the weakest, names them: ", where cell 1 of {sub-model} (a
// SEG2 1e-08 long) is 8.0e+24 times as stiff as cell 0 (a SEG2 2 long)
// beside it at node 1, so that round-off loses the latter where they add:
// a cell far smaller than those beside it — ...". None otherwise, or when
// a cell of either coupling is not found among the matrix's computed
// blocks. Linear in the matrix's entries and the blocks' cells, polling
// `cancel`.
Result<std::optional<std::string>> stiffness_out_of_scale(const Matrix& m, NodeId node, std::string_view var,
                                                          const Cancel& cancel);

}  // namespace ror
