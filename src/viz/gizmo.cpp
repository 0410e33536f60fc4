/*
 * Projects the three unit axes through a camera centred on the origin and draws each with its
 * letter, later axes over earlier ones whatever their depth.
 */
#include "viz/gizmo.hpp"

#include <algorithm>

#include "viz/camera.hpp"

namespace ror::viz {

Status draw_gizmo(const Area& a, const PlotOptions& options) {
  struct Axis {
    Vec3 dir;
    RgbColor color;
    const char* label;
  };
  static constexpr Axis kAxes[] = {{{1, 0, 0}, {220, 60, 60}, "X"},
                                   {{0, 1, 0}, {60, 170, 60}, "Y"},
                                   {{0, 0, 1}, {60, 90, 220}, "Z"}};
  // A 90-pixel square 12 pixels from the left and bottom edges, charted
  // from -1.3 to 1.3 on both axes (y upwards).
  const int x1 = a.x + a.w, y1 = a.y + a.h;
  const double left = std::min(a.x + 12, x1), top = y1 - 102;
  // The origin maps to (left + 45, top + 45), and one unit spans 90 / 2.6, about 34.6 pixels.
  auto to_px = [&](double x, double y) { return Pt{left + (x + 1.3) / 2.6 * 90.0, top + (1.3 - y) / 2.6 * 90.0}; };
  PlotOptions view = options;
  // Recentring a copy leaves the caller's options unchanged.
  view.center = Vec3{0.0, 0.0, 0.0};
  const Projector cam = Projector::make(view, Vec3{0.0, 0.0, 0.0});
  Canvas& cv = *a.canvas;
  for (const Axis& ax : kAxes) {
    const P2 tip = cam.project(ax.dir);
    const Pt line[2] = {to_px(0.0, 0.0), to_px(tip.x, tip.y)};
    ROR_TRY(cv.polyline(line, ax.color, 2));
    // An axis seen end-on projects to (0, 0), so its letter sits at the origin.
    ROR_TRY(cv.text(to_px(1.18 * tip.x, 1.18 * tip.y), ax.label, 14, ax.color, TextAnchor::TopLeft));
  }
  return {};
}

}  // namespace ror::viz
