// The number of cells a surface mesher would make at a target size,
// estimated from the contour before anything is allocated, and the
// refusal of a size whose mesh the machine could not hold (a typo of 1e-6
// for 1e-2 must cost a message, not minutes of work or an abort in the
// allocator).
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "mesher/common/contour.hpp"

namespace ror::mesher {

// The area a domain encloses (its outer loop minus its holes).
double enclosed_area(const ops::mesh::Domain& domain);

// The square of the diagonal of the domain's bounding box: a grid core
// laid at any angle covers at most this area with its cell masks.
double box_diagonal_squared(const ops::mesh::Domain& domain);

// Bytes a mesher holds per finished cell at its peak (see the .cpp).
double bytes_per_cell();

// Refuses a size at which `cells` (the caller's estimate) would not fit in
// the machine's memory, or would number more nodes than a node id holds;
// the message names the estimated count. `cells` may be inf or NaN (a
// size that underflows): those are refused as well.
Status check_cell_budget(std::string_view name, double size, double cells);
// The same for cells that cost `bytes` each at the mesher's peak; `extent_of`
// names what the mesher fills (a contour, an envelope) in the message on a
// size so small that the count overflows.
Status check_cell_budget(std::string_view name, double size, double cells, double bytes,
                         std::string_view extent_of = "contour");

}  // namespace ror::mesher
