// The small records every plot carries from its entry point down to the
// drawing: view settings, sweep settings, colour settings, bounding boxes
// and the three-dimensional draw primitives meshes and fields are made of.
//
// Nothing here knows the drawing library; the canvas (canvas/canvas.hpp)
// is the one surface the drawing code writes to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "containers/mesh/rgb_color.hpp"
#include "core/error.hpp"

namespace ror::viz {

using Vec3 = std::array<double, 3>;

// The default view of every plot method: the isometric direction
// (pitch = atan(1/sqrt(2)) in degrees).
inline constexpr double kDefaultYaw = 45.0;
inline constexpr double kDefaultPitch = 35.264389682754654;

// Sweep settings of a revolved view: the angle in degrees from the
// section's plane, in `segments` equal steps (at least 1).
struct Revolve {
  double angle = 360.0;
  std::uint32_t segments = 36;
  // segments + 1 stations (cos, sin), the last at the full angle.
  std::vector<std::pair<double, double>> stations() const;
  // Angles from 359.999999999 on close the ring.
  bool full_turn() const { return angle >= 359.999999999; }
};

// The segment count the plot methods choose: angle / 10 rounded half away
// from zero, at least 3.
std::uint32_t revolve_segments(double angle);

struct PlotOptions {
  std::optional<Vec3> center;  // absent: the centre of the bounding box
  std::optional<Revolve> revolve;
  double yaw = kDefaultYaw;
  double pitch = kDefaultPitch;
  double scale = 1.0;
  bool show_axes = true;
};

enum class Colormap : std::uint8_t { Viridis = 0, Jet = 1, Coolwarm = 2, Hot = 3, Gray = 4 };

struct ColorScale {
  std::optional<double> vmin, vmax;  // absent: follow the data
  Colormap cmap = Colormap::Viridis;
};

// Axis-aligned box; empty when min x > max x (the default).
struct BBox {
  Vec3 min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           std::numeric_limits<double>::infinity()};
  Vec3 max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity()};
  bool empty() const { return min[0] > max[0]; }
  // Per axis min / max; a NaN coordinate never replaces a bound.
  void add(const Vec3& p);
  void merge(const BBox& b);
  // Length of the diagonal (0 for an empty box).
  double diagonal() const;
};

enum class PrimKind : std::uint8_t { Point, Segment, Polygon, Outline };

// One primitive of a list: its points are pts[first, first + count).
struct Prim {
  PrimKind kind;
  bool outlined;  // Polygon only: also stroke its outline in black
  RgbColor color;
  std::uint32_t count;
  std::size_t first;
};

// A list of primitives with their points in one pool, in drawing order.
// Points are world positions; a Point has 1, a Segment 2, a Polygon or an
// Outline any number (a closed loop).
class PrimList {
 public:
  std::vector<Prim> prims;
  std::vector<Vec3> pts;

  std::size_t size() const { return prims.size(); }
  bool empty() const { return prims.empty(); }
  std::span<const Vec3> points(const Prim& p) const { return {pts.data() + p.first, p.count}; }

  void add(PrimKind kind, RgbColor color, bool outlined, std::span<const Vec3> points) {
    prims.push_back(Prim{kind, outlined, color, static_cast<std::uint32_t>(points.size()), pts.size()});
    pts.insert(pts.end(), points.begin(), points.end());
  }
  void point(const Vec3& a, RgbColor c) { add(PrimKind::Point, c, false, std::span<const Vec3>(&a, 1)); }
  void segment(const Vec3& a, const Vec3& b, RgbColor c) {
    const Vec3 ab[2] = {a, b};
    add(PrimKind::Segment, c, false, ab);
  }
  // Takes the other list over when this one is empty (no copy).
  void append(PrimList&& o) {
    if (prims.empty()) {
      prims = std::move(o.prims);
      pts = std::move(o.pts);
      return;
    }
    append(static_cast<const PrimList&>(o));
  }
  void append(const PrimList& o) {
    const std::size_t base = pts.size();
    pts.insert(pts.end(), o.pts.begin(), o.pts.end());
    for (Prim p : o.prims) {
      p.first += base;
      prims.push_back(p);
    }
  }
};

// The prefix of every failure of the drawing library.
inline constexpr const char* kPlotPrefix = "plotting (cairo): ";
// A failure of the drawing library as a message error behind the prefix.
Error pl_err(std::string_view what);
// draw_object's rule: a message error gets the prefix in front (once:
// a message that already starts with it is kept), other kinds pass.
Error with_plot_prefix(Error e);

}  // namespace ror::viz
