// Primitive rendering: the one place where three-dimensional primitives
// become drawing calls. It optionally sweeps an axisymmetric section into
// its body (revolve.hpp), puts the camera at the centre of the bounding
// box, projects, sorts by depth (painter's algorithm over whole
// primitives, farthest first, equal depths in list order), fits the
// picture into the area with equal scales and a tenth to spare, clips to
// the chart and draws.
#pragma once

#include "viz/canvas/canvas.hpp"
#include "viz/camera.hpp"
#include "viz/types.hpp"

namespace ror::viz {

// The chart of an area: 5-pixel margins and the two ranges, mapped
// linearly (y upwards).
struct Chart {
  Area area;
  double margin;
  Viewport range;
  Pt to_px(P2 p) const;
};

Status render_primitives(const Area& area, const PlotOptions& options, const PrimList& prims);

}  // namespace ror::viz
