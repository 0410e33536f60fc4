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
#include "core/cancel.hpp"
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

// The viewer's own controls around a scene, which the scene's overlays
// (component box, colour bar) keep clear of; all off for saved figures.
// Rows a frame slider and its label take at the bottom of a viewer
// window: the picture is fitted to the rows above them (the same 40 rows
// a saved figure gives its title).
inline constexpr int kSliderBandRows = 40;

struct ViewerChrome {
  bool readout = false;         // view readout, top right
  bool revolve_button = false;  // top left
  bool slider = false;          // frame slider, bottom
};

// Loops over the cells of a plot poll for interruption once per this many
// cells (a few milliseconds of work).
inline constexpr std::size_t kPollCells = std::size_t{1} << 14;

// The interruption check every loop of a saved plot goes through (building
// primitives, ordering and drawing them, the SVG text and the file
// writing): the items of work are counted and the Cancel, when there is
// one, is polled once per kPollCells of them. Polling is a few
// nanoseconds (a flag the signal handler sets), so the spacing only keeps
// it off the innermost loops; what bounds the lag from Ctrl-C to the stop
// is that no single step between two polls takes long (long drawing
// calls are cut into pieces of at most kPollCells items).
class Poller {
 public:
  explicit Poller(const Cancel* cancel) : poll_(cancel ? *cancel : kNoCancel, kPollCells) {}
  // Counts `items` done; the Interrupted error once the count reaches the
  // spacing and Ctrl-C was pressed.
  Status tick(std::size_t items = 1) { return poll_.step(items); }
  // Polls now, whatever the count.
  Status now() { return poll_.now(); }

 private:
  CancelPoll poll_;
};

struct PlotOptions {
  std::optional<Vec3> center;  // absent: the centre of the bounding box
  std::optional<Revolve> revolve;
  double yaw = kDefaultYaw;
  double pitch = kDefaultPitch;
  double scale = 1.0;
  bool show_axes = true;
  // Polled while a figure is drawn (Ctrl-C); none: never interrupted.
  const Cancel* cancel = nullptr;
  ViewerChrome chrome;
};

enum class Colormap : std::uint8_t { Viridis = 0, Jet = 1, Coolwarm = 2, Hot = 3, Gray = 4 };

struct ColorScale {
  std::optional<double> vmin, vmax;  // absent: follow the data
  Colormap cmap = Colormap::Viridis;
};

// The range a field is coloured with; absent when the field has no finite
// value (then there is no colour scale: the component box says so and no
// colour bar is drawn).
using ColorRange = std::optional<std::pair<double, double>>;

// Axis-aligned box; empty when min x > max x (the default).
struct BBox {
  Vec3 min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           std::numeric_limits<double>::infinity()};
  Vec3 max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity()};
  bool empty() const { return min[0] > max[0]; }
  // Per axis min / max; a NaN coordinate never replaces a bound (a
  // comparison with NaN is false). Inline: plots add every point.
  void add(const Vec3& p) {
    for (int a = 0; a < 3; ++a) {
      if (p[a] < min[a]) min[a] = p[a];
      if (p[a] > max[a]) max[a] = p[a];
    }
  }
  void merge(const BBox& b);
  // Length of the diagonal (0 for an empty box).
  double diagonal() const;
};

// Point, Segment: coloured dots (or rings) and lines. Polygon: a filled face, its
// black outline too when `outlined`. Outline: a black closed loop.
// SmoothFace: a linear face (3 or 4 corners) coloured through the values
// at its corners (`PrimList::vals`), cut into small triangles when drawn
// (as many as show on screen, at most the list's smooth level squared),
// then outlined when `outlined`.
enum class PrimKind : std::uint8_t { Point, Segment, Polygon, Outline, SmoothFace };

// One primitive of a list: its points are pts[first, first + count).
struct Prim {
  PrimKind kind;
  // Polygon and SmoothFace: also stroke the outline in black; Point: a
  // black ring instead of a filled dot.
  bool outlined;
  RgbColor color;
  // Edges (point i to point i + 1, bit i) of the outline that stay when
  // the face is too small on screen for its whole outline to help: the
  // mesh's boundary and feature edges.
  std::uint8_t keep_edges;
  // Drawn right after the primitive before it, at that group's depth (the
  // depth of the group's last primitive): a face cut into pieces followed
  // by its outline is painted as one.
  bool joined;
  // Positions of a quadratic face's other nodes, in PrimList::extra_pts
  // after those of the primitives before it: 0 none, 1 the mid-edge node
  // of each edge (point i to point i + 1), 2 those and the centre node.
  std::uint8_t extra;
  std::uint32_t count;
  std::size_t first;
};

// How SmoothFace values become colours.
struct SmoothStyle {
  Colormap cmap = Colormap::Viridis;
  double vmin = 0.0, vmax = 1.0;
  std::uint32_t level = 1;
};

// A list of primitives with their points in one pool, in drawing order.
// Points are world positions; a Point has 1, a Segment 2, a Polygon or an
// Outline any number (a closed loop). `vals` is empty or holds one value
// per point (NaN where a primitive has none). `extra_pts` holds the
// other nodes of quadratic faces (Prim::extra), which are not drawn: the
// line and point cells on them are painted over them.
class PrimList {
 public:
  std::vector<Prim> prims;
  std::vector<Vec3> pts;
  std::vector<double> vals;
  std::vector<Vec3> extra_pts;
  SmoothStyle smooth;

  std::size_t size() const { return prims.size(); }
  bool empty() const { return prims.empty(); }
  std::span<const Vec3> points(const Prim& p) const { return {pts.data() + p.first, p.count}; }

  void add(PrimKind kind, RgbColor color, bool outlined, std::span<const Vec3> points, bool joined = false,
           std::uint8_t keep_edges = 0xff) {
    prims.push_back(
        Prim{kind, outlined, color, keep_edges, joined, 0, static_cast<std::uint32_t>(points.size()), pts.size()});
    pts.insert(pts.end(), points.begin(), points.end());
    if (!vals.empty()) vals.resize(pts.size(), std::numeric_limits<double>::quiet_NaN());
  }
  void add_smooth(std::span<const Vec3> corners, std::span<const double> values, bool outlined,
                  std::uint8_t keep_edges) {
    if (vals.size() < pts.size()) vals.resize(pts.size(), std::numeric_limits<double>::quiet_NaN());
    prims.push_back(Prim{PrimKind::SmoothFace, outlined, RgbColor{0, 0, 0}, keep_edges, false, 0,
                         static_cast<std::uint32_t>(corners.size()), pts.size()});
    pts.insert(pts.end(), corners.begin(), corners.end());
    vals.insert(vals.end(), values.begin(), values.end());
  }
  // The mid-edge nodes (one per point of the last primitive) and, when
  // given, the centre node of the face just added.
  void set_extra(std::span<const Vec3> mids, const Vec3* centre) {
    prims.back().extra = centre ? 2 : 1;
    extra_pts.insert(extra_pts.end(), mids.begin(), mids.end());
    if (centre) extra_pts.push_back(*centre);
  }
  void point(const Vec3& a, RgbColor c) { add(PrimKind::Point, c, false, std::span<const Vec3>(&a, 1)); }
  void segment(const Vec3& a, const Vec3& b, RgbColor c) {
    const Vec3 ab[2] = {a, b};
    add(PrimKind::Segment, c, false, ab);
  }
  // Appends `o` polled: where this list must grow, its vectors move to
  // new buffers in pieces between polls, and `o`'s entries follow the same
  // way (one reallocation of the points of 10^7 faces, with its page
  // faults, took 0.9 s without a poll). Takes `o` over when this list is
  // empty (no copy).
  Status append(PrimList&& o, Poller& poll);
};

// The prefix of every failure of the drawing library.
inline constexpr const char* kPlotPrefix = "plotting (cairo): ";
// A failure of the drawing library as a message error behind the prefix.
Error pl_err(std::string_view what);
// draw_object's rule: a message error gets the prefix in front (once:
// a message that already starts with it is kept), other kinds pass.
Error with_plot_prefix(Error e);

}  // namespace ror::viz
