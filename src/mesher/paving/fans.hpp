// Fans beside contour segments far longer than the size: the paver's rows
// cannot grade down to a segment hundreds of sizes long (the contour is
// kept as given, so one cell must span it), and the cells that close
// against it end as needles. Such a segment is given a fan of triangles
// first, graded from its length down to about the size, and the pavers
// pave the domain with the fan's outer chain in the segment's place.
#pragma once

#include <cstdint>
#include <vector>

#include "mesher/common/contour.hpp"
#include "mesher/paving/fabric.hpp"

namespace ror::mesher::paving {

struct Fanned {
  // The domain with each fanned segment replaced by its fan's outer chain
  // (the fans' nodes carry kFanNode as their node id).
  ops::mesh::Domain domain;
  // The fans' nodes, and their triangles (counter-clockwise) over the
  // points of `domain`'s loops as one list, outer loop first.
  std::vector<P2> nodes;
  std::vector<Tri> tris;
  bool any() const { return !tris.empty(); }
};

inline constexpr NodeId kFanNode = 0xffffffffu;

// Segments over kFanLonger sizes get a fan: over the segment the apex of
// an isosceles triangle with corners of kFanAngle on it, then the same
// over each of that triangle's two new sides, halving them each level,
// down to kFanStop sizes; the levels at each end turn by kFanAngle each,
// within half the contour's corner there (one level fewer on the shorter
// of two fanned segments meeting at a corner, where their fans would
// leave less than kFanAngle between them). An apex goes in only where its
// triangle holds no other node of the contour or of the fans so far and
// crosses none of their segments, and no such node but the rim's next to
// the side's ends lies within a quarter of its side or 4 sizes of it,
// whichever is less. Nothing when no segment qualifies.
Fanned fan_long_segments(const ops::mesh::Domain& domain, double h);

// Whether some contour segment of the domain is over kFanLonger sizes
// long (16): no cell of the size lies along it.
bool has_long_segments(const ops::mesh::Domain& domain, double h);

// A paving of `fanned.domain` as a fabric of the domain it came from: the
// fans' triangles added, their nodes no longer contour nodes, the contour
// nodes first again in loop order.
Fabric with_fans(Fabric paving, const Fanned& fanned);

}  // namespace ror::mesher::paving
