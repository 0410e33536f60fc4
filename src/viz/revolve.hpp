// Revolution of an axisymmetric section (first coordinate the radius r,
// second the position along the axis) into its body: only the outer
// boundary of the filled section is swept into surface bands, lines and
// points are copied at every angular station and line ends trace circles;
// a partial sweep is closed at both ends by the section itself.
//
// A section point (x, y, z) placed at station (c, s) is (x·c, x·s, y): the
// radius turns in the world xy plane and the axis becomes world z.
#pragma once

#include "viz/types.hpp"

namespace ror::viz {

// Polls `cancel`, when given, every kPollCells primitives or bands.
Result<PrimList> revolve_primitives(const PrimList& section, const Revolve& revolve, const Cancel* cancel = nullptr);

}  // namespace ror::viz
