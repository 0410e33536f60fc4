// The axis triad in the bottom-left corner of a three-dimensional plot:
// the projections of the world axes X, Y, Z as 2-pixel lines from one
// origin with their letters, turning with the camera (yaw and pitch only:
// the triad keeps its size at every zoom).
#pragma once

#include "viz/canvas/canvas.hpp"
#include "viz/types.hpp"

namespace ror::viz {

Status draw_gizmo(const Area& a, const PlotOptions& options);

}  // namespace ror::viz
