// The state of one viewer window and how it reacts to input.
//
// An App shows one drawable (a mesh, a field view, a point cloud, a curve
// chart or a field evolution) in a window: the camera (centre, yaw, pitch,
// zoom), the axis-triad and revolved-view toggles, the pointer state of
// the drags in progress and the frame buffer every redraw paints. It knows
// no window library: input arrives as the neutral `ViewerEvent`s below,
// and the window is reached through the `WindowPort` interface, which the
// event loop (event_loop.cpp) implements over the real window and the
// tests implement with a recorder. A window and a saved PNG of the same
// view are the same pixels: the frame buffer is the raster canvas the PNG
// figures are drawn on.
//
// Input never draws directly: every change asks the window for a redraw,
// and drawing happens when the redraw event arrives (without a window,
// requests are dropped). Drawing failures are discarded: the window keeps
// showing what it can and never shows an error.
//
// Ownership: the drawable, and the button and frame control (which are the
// drawable itself for field and evolution windows), are borrowed and must
// outlive the App; the App owns its window port and its frame buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "viz/drawable.hpp"
#include "viz/overlay.hpp"
#include "viz/types.hpp"

namespace ror::viz {

class RasterCanvas;

// ---- neutral input events -------------------------------------------------

// The logical key (what the keyboard layout produces). `Character` keys
// carry their text.
enum class KeyName : std::uint8_t { Tab, Left, Right, Character, Other };
struct KeyInput {
  KeyName key = KeyName::Other;
  std::string text;  // Character keys only
  bool pressed = true;
  bool repeat = false;  // an auto-repeated press of a held key
};
enum class PointerButton : std::uint8_t { Left, Right, Other };
struct ButtonInput {
  PointerButton button = PointerButton::Left;
  bool pressed = true;
};
// Pointer position in window pixels, x right, y down.
struct PointerMoved {
  double x = 0, y = 0;
};
// A wheel turn in lines (notches) or in pixels (touchpads); a positive
// vertical delta zooms in.
struct WheelInput {
  bool in_lines = true;
  double dx = 0, dy = 0;
};
struct Resized {
  std::uint32_t w = 0, h = 0;
};
struct CloseRequested {};
struct RedrawRequested {};
using ViewerEvent =
    std::variant<Resized, CloseRequested, KeyInput, PointerMoved, WheelInput, ButtonInput, RedrawRequested>;

// ---- what the window offers the App ---------------------------------------

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Queue a redraw event for this window.
  virtual void request_redraw() = 0;
  // Size the presenter surface to w × h (both > 0); failures are ignored.
  virtual void resize_surface(std::uint32_t w, std::uint32_t h) = 0;
  // Show w × h pixels given as rows of 32-bit XRGB values (0x··RRGGBB in
  // native byte order, the top byte unused) `stride` bytes apart. Failures
  // (no buffer, presenting refused) skip the frame.
  virtual void present(const std::uint8_t* xrgb, int stride, std::uint32_t w, std::uint32_t h) = 0;
};

// ---- the controls a drawable may offer ------------------------------------

// The component button (top centre) and the Tab key.
class FieldButton {
 public:
  virtual ~FieldButton() = default;
  virtual void cycle() = 0;
  // The component shown (the button's text, and so its width).
  virtual const std::string& current_component() const = 0;
};

// The frame slider (bottom) and the Left / Right keys.
class FrameControl {
 public:
  virtual ~FrameControl() = default;
  virtual std::size_t frame_count() const = 0;
  virtual std::size_t current() const = 0;
  // Shows frame min(i, count − 1); nothing without frames.
  virtual void set_frame(std::size_t i) = 0;
};

// The sizes and geometry constants of the viewer's controls.
inline constexpr std::uint32_t kViewerWidth = 800;
inline constexpr std::uint32_t kViewerHeight = 600;
inline constexpr double kRotatePerPixel = 0.4;  // degrees of yaw / pitch per pixel dragged
inline constexpr double kPitchLimit = 89.9;
inline constexpr double kZoomPerLine = 1.15;
inline constexpr double kZoomPerPixel = 1.001;
inline constexpr double kMinScale = 0.01, kMaxScale = 1000.0;

// The box of the revolved view of a section: x, y ∈ [−R, R] with R the
// larger |x| bound of the section, z over the section's y range (the
// section's abscissa is the radius swept about its ordinate). An empty
// box stays as it is.
BBox revolved_box(const BBox& section);

class App {
 public:
  // A window on `drawable`, fitted to `box` (the drawable's bounding box),
  // with the controls the drawable offers (either may be null).
  App(const Drawable& drawable, const PlotOptions& options, const BBox& box, FieldButton* button,
      FrameControl* frames, std::optional<std::string> title);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Hands the App its open window (replacing any previous one).
  void attach(std::unique_ptr<WindowPort> window);
  bool has_window() const { return window_ != nullptr; }
  // Set by a close request: the event loop stops.
  bool exit_requested() const { return exit_requested_; }

  void handle_event(const ViewerEvent& event);

  // A fresh white frame buffer of w × h (nothing when a side is 0),
  // the surface resized to it, a redraw requested.
  void resize(std::uint32_t w, std::uint32_t h);
  // Moves the centre so that the scene follows a pointer drag of (dx, dy)
  // pixels.
  void pan(double dx, double dy);
  // Revolved ↔ flat section, keeping the sweep settings of the last
  // revolved view; recentres. Nothing on a drawable that is not
  // axisymmetric.
  void toggle_revolve();
  // Paints the frame buffer and presents it.
  void redraw();

  // The view a redraw uses (also what the readout shows), with the
  // window's controls as its chrome.
  PlotOptions view() const;
  // Where the overlays go in the window as it is now (the component box
  // for the current component, the colour bar with its widest labels).
  OverlayLayout overlay_layout() const;

  // Read access for the event loop and the tests.
  const std::optional<std::string>& title() const { return title_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const Vec3& center() const { return center_; }
  const BBox& view_box() const { return view_box_; }
  double yaw() const { return yaw_; }
  double pitch() const { return pitch_; }
  double scale() const { return scale_; }
  bool show_axes() const { return show_axes_; }
  bool axisymmetric() const { return axisymmetric_; }
  bool revolving() const { return revolving_; }
  double revolve_angle() const { return revolve_angle_; }
  std::uint32_t revolve_segments() const { return revolve_segments_; }
  bool rotating() const { return rotating_; }
  bool panning() const { return panning_; }
  bool slider_drag() const { return slider_drag_; }
  // The frame buffer's pixel at (x, y); white outside it.
  RgbColor pixel(int x, int y) const;

 private:
  void request_redraw();
  void on_key(const KeyInput& k);
  void on_button(const ButtonInput& b);
  void on_pointer(double x, double y);
  void on_wheel(const WheelInput& w);
  void recenter();

  const Drawable& drawable_;
  FieldButton* button_;
  FrameControl* frames_;
  Vec3 center_{0, 0, 0};
  BBox view_box_, section_box_;
  double yaw_, pitch_, scale_;
  bool show_axes_;
  bool axisymmetric_;
  bool revolving_ = false;
  double revolve_angle_ = 360.0;
  std::uint32_t revolve_segments_ = 36;
  double saved_revolve_angle_ = 360.0;
  std::uint32_t saved_revolve_segments_ = 36;
  std::optional<std::string> title_;
  std::uint32_t width_ = kViewerWidth, height_ = kViewerHeight;
  std::unique_ptr<RasterCanvas> frame_;
  std::optional<std::pair<double, double>> cursor_, drag_anchor_;
  bool rotating_ = false, panning_ = false, slider_drag_ = false;
  std::unique_ptr<WindowPort> window_;
  bool exit_requested_ = false;
};

}  // namespace ror::viz
