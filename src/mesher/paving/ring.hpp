// Rings of quadrangles: a domain of one outline and one hole, both going
// once round the hole's centre, filled by rows of quadrangles along
// spokes from the finer loop to the coarser, without a front.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "mesher/common/contour.hpp"
#include "mesher/paving/fabric.hpp"

namespace ror::mesher::paving {

// The fabric of the ring (contour nodes seeded first, outline then hole,
// as the front seeds them; no cell smoothed yet), or nothing when the rows
// do not allow it: a domain that is not one outline round one hole, loops
// that do not each turn once round the hole's centroid in angle order,
// segment counts N ≥ n other than n ≤ N ≤ 2n with N + n even (the last
// row joins them with (N − n)/2 transitions of four fine segments to two
// coarse ones, spread where the loops' nodes face each other best), a ring
// wider than kRingRows rows of the size h, or loops whose spacings along
// the spokes differ by more than a factor kRingSpacing. Every cell is
// checked strictly convex and, when `fair`, with its corners within 170°;
// a ring that fails gives nothing. (A thin ring's transitions have a
// corner over 170° as laid, halfway along the spokes, which the smoothing
// can open: the caller then keeps the ring only when it comes out all
// quadrangles within 170°.)
inline constexpr std::size_t kRingRows = 3;
inline constexpr double kRingSpacing = 2.0;
// `rank` picks the alignment of the loops' nodes: 0 the one whose nodes
// face each other best, up to kRingAlignments - 1.
inline constexpr std::size_t kRingAlignments = 5;
std::optional<Fabric> ring_fabric(const ops::mesh::Domain& domain, double h, bool fair = true, std::size_t rank = 0);

}  // namespace ror::mesher::paving
