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
// segment counts other than equal or 2:1 (the coarser count even), a ring
// wider than kRingRows rows of the size h, or loops whose spacings along
// the spokes differ by more than a factor kRingSpacing. Every cell is
// checked strictly convex with its corners within 170°; a ring that fails
// gives nothing.
inline constexpr std::size_t kRingRows = 3;
inline constexpr double kRingSpacing = 2.0;
std::optional<Fabric> ring_fabric(const ops::mesh::Domain& domain, double h);

}  // namespace ror::mesher::paving
