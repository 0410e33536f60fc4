/*
 * Keeps the state of an interactive view and turns window events into changes of it. handle_event
 * passes each event to a handler, which changes the camera, the frame, the component or the
 * revolve state and asks for a redraw; nothing is painted until RedrawRequested arrives. redraw
 * then takes one snapshot through view(), paints the scene and its overlays into the off-screen
 * buffer and hands that to the window. The window is optional: without one, events and redraws
 * still work on the buffer, which pixel() reads.
 */
#include "viz/viewer/app.hpp"

#include <algorithm>
#include <cmath>

#include "viz/canvas/raster.hpp"
#include "viz/gizmo.hpp"
#include "viz/overlay.hpp"

namespace ror::viz {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr RgbColor kWhite{255, 255, 255};

// The revolve button and the component button: the boxes the overlays
// draw (overlay.cpp), bounds included, and a pixel more at the far sides.
bool in_revolve_button(double x, double y) { return x >= 10 && x <= 160 && y >= 10 && y <= 36; }

bool in_box(const std::optional<Rect>& r, double x, double y) {
  return r && x >= r->x0 && x <= r->x1 + 1 && y >= r->y0 && y <= r->y1 + 1;
}

// An empty box gives the origin, because the midpoint of its infinite bounds would be NaN.
Vec3 middle(const BBox& b) {
  if (b.empty()) return {0, 0, 0};
  return {(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, (b.min[2] + b.max[2]) / 2};
}

// A white canvas of w × h, or null when the drawing library refuses.
std::unique_ptr<RasterCanvas> white_canvas(std::uint32_t w, std::uint32_t h) {
  auto c = RasterCanvas::create(static_cast<int>(w), static_cast<int>(h));
  if (!c.ok()) return nullptr;
  std::unique_ptr<RasterCanvas> canvas = std::move(*c);
  (void)canvas->fill_rect(0, 0, static_cast<int>(w) - 1, static_cast<int>(h) - 1, kWhite);
  return canvas;
}

bool is_letter(const KeyInput& k, char lower) {
  return k.key == KeyName::Character && k.text.size() == 1 && (k.text[0] == lower || k.text[0] == lower - 'a' + 'A');
}

}  // namespace

// The section's x is the distance from the axis and its y becomes the height z. A section from
// (-1, 0) to (3, 5) has r = 3 and gives (-3, -3, 0) to (3, 3, 5). The sweep angle plays no part,
// so a partial turn gets the full ring's box.
BBox revolved_box(const BBox& section) {
  if (section.empty()) return section;
  // fmax skips a NaN bound in favour of the other side.
  const double r = std::fmax(std::fabs(section.min[0]), std::fabs(section.max[0]));
  BBox b;
  b.min = {-r, -r, section.min[1]};
  b.max = {r, r, section.max[1]};
  return b;
}

// `button` and `frames` may be null; their controls are then inactive. section_box_ keeps the flat
// box for switching the revolve off, while view_box_ is the box of what is shown.
App::App(const Drawable& drawable, const PlotOptions& options, const BBox& box, FieldButton* button,
         FrameControl* frames, std::optional<std::string> title)
    : drawable_(drawable),
      button_(button),
      frames_(frames),
      view_box_(box),
      section_box_(box),
      yaw_(options.yaw),
      pitch_(options.pitch),
      scale_(options.scale),
      show_axes_(options.show_axes),
      axisymmetric_(drawable.is_axisymmetric()),
      title_(std::move(title)),
      frame_(white_canvas(kViewerWidth, kViewerHeight)) {
  // A revolve request on a drawable that is not axisymmetric is refused by
  // the entry points before an App exists; here it is simply not applied.
  if (options.revolve && axisymmetric_) {
    revolving_ = true;
    revolve_angle_ = options.revolve->angle;
    revolve_segments_ = options.revolve->segments;
    view_box_ = revolved_box(box);
  }
  // Copied even when nothing revolves, so that the first toggle has settings to restore.
  saved_revolve_angle_ = revolve_angle_;
  saved_revolve_segments_ = revolve_segments_;
  center_ = options.center ? *options.center : middle(view_box_);
}

App::~App() = default;

void App::attach(std::unique_ptr<WindowPort> window) { window_ = std::move(window); }

void App::request_redraw() {
  if (window_) window_->request_redraw();
}

// The centre is always filled in, so the drawing uses the panned centre and not one of its own
// from the bounding box.
PlotOptions App::view() const {
  PlotOptions o;
  o.center = center_;
  if (revolving_) o.revolve = Revolve{revolve_angle_, revolve_segments_};
  o.yaw = yaw_;
  o.pitch = pitch_;
  o.scale = scale_;
  o.show_axes = show_axes_ && drawable_.has_camera();
  o.chrome.readout = drawable_.has_camera();
  o.chrome.revolve_button = axisymmetric_;
  o.chrome.slider = frames_ != nullptr && frames_->frame_count() > 0;
  return o;
}

// Serves both the painting of the triad and the hit test of the component box, so a click is
// tested against the same layout rules.
OverlayLayout App::overlay_layout() const {
  const PlotOptions o = view();
  OverlayNeeds needs;
  needs.chrome = o.chrome;
  needs.triad = o.show_axes;
  if (button_) needs.component_width = component_box_width(button_->current_component());
  // The colour bar's place depends on its labels; the widest any range
  // can give is assumed here.
  needs.colorbar = button_ != nullptr;
  auto lw = measure_text("-8.888e-8", 12);
  needs.colorbar_label_width = lw.ok() ? static_cast<int>(std::ceil(lw->width)) : 70;
  needs.slider_label_width = 0;
  return layout_overlays(static_cast<int>(width_), static_cast<int>(height_), needs);
}

RgbColor App::pixel(int x, int y) const {
  if (!frame_ || x < 0 || y < 0 || x >= static_cast<int>(width_) || y >= static_cast<int>(height_)) return kWhite;
  return frame_->pixel(x, y);
}

void App::handle_event(const ViewerEvent& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Resized>) {
          resize(e.w, e.h);
        } else if constexpr (std::is_same_v<E, CloseRequested>) {
          window_.reset();  // the port drops its surface before its window
          exit_requested_ = true;
        } else if constexpr (std::is_same_v<E, KeyInput>) {
          on_key(e);
        } else if constexpr (std::is_same_v<E, PointerMoved>) {
          on_pointer(e.x, e.y);
        } else if constexpr (std::is_same_v<E, WheelInput>) {
          on_wheel(e);
        } else if constexpr (std::is_same_v<E, ButtonInput>) {
          on_button(e);
        } else if constexpr (std::is_same_v<E, RedrawRequested>) {
          redraw();
        }
      },
      event);
}

void App::on_key(const KeyInput& k) {
  // Repeats are dropped: holding an arrow key moves by one frame only.
  if (!k.pressed || k.repeat) return;
  switch (k.key) {
    case KeyName::Tab:
      if (button_) {
        button_->cycle();
        request_redraw();
      }
      return;
    case KeyName::Left:
      if (frames_ && frames_->current() > 0) {
        frames_->set_frame(frames_->current() - 1);
        request_redraw();
      }
      return;
    case KeyName::Right:
      if (frames_ && frames_->current() + 1 < frames_->frame_count()) {
        frames_->set_frame(frames_->current() + 1);
        request_redraw();
      }
      return;
    case KeyName::Character:
      if (is_letter(k, 'a')) {
        show_axes_ = !show_axes_;
        request_redraw();
      } else if (is_letter(k, 'r')) {
        toggle_revolve();
        request_redraw();
      }
      return;
    case KeyName::Other:
      return;
  }
}

// Right drags pan. A left press tries the revolve button, the component box and the slider in that
// order, and starts a rotation only when none of them takes it. Releasing left ends both a
// rotation and a slider drag.
void App::on_button(const ButtonInput& b) {
  if (b.button == PointerButton::Right) {
    panning_ = b.pressed;
    if (!b.pressed) drag_anchor_.reset();
    return;
  }
  if (b.button != PointerButton::Left) return;
  if (!b.pressed) {
    rotating_ = false;
    slider_drag_ = false;
    drag_anchor_.reset();
    return;
  }
  // The controls are hit only once the pointer position is known.
  if (cursor_) {
    const auto [x, y] = *cursor_;
    if (axisymmetric_ && in_revolve_button(x, y)) {
      toggle_revolve();
      request_redraw();
      return;
    }
    if (button_ && in_box(overlay_layout().component, x, y)) {
      button_->cycle();
      request_redraw();
      return;
    }
    if (frames_) {
      if (auto f = slider_frame_at(width_, static_cast<std::int32_t>(height_), frames_->frame_count(), x, y)) {
        frames_->set_frame(*f);
        slider_drag_ = true;
        request_redraw();
        return;
      }
    }
  }
  rotating_ = true;
}

void App::on_pointer(double x, double y) {
  cursor_ = {x, y};
  if (slider_drag_) {
    if (frames_ && frames_->frame_count() > 0) {
      auto f = slider_frame_at(width_, static_cast<std::int32_t>(height_), frames_->frame_count(), x, y);
      if (f && *f != frames_->current()) {
        frames_->set_frame(*f);
        request_redraw();
      }
    }
  } else if (panning_) {
    if (drag_anchor_) {
      pan(x - drag_anchor_->first, y - drag_anchor_->second);
      request_redraw();
    }
  } else if (rotating_ && drag_anchor_) {
    // Moves are applied as steps since the last event. Yaw may grow without bound, but pitch is
    // held within the limit.
    yaw_ -= kRotatePerPixel * (x - drag_anchor_->first);
    pitch_ = std::clamp(pitch_ + kRotatePerPixel * (y - drag_anchor_->second), -kPitchLimit, kPitchLimit);
    request_redraw();
  }
  // Recorded on every move, with or without a button down, so a drag starts from the pointer's
  // last place. After a release has cleared it, the next move only sets it again.
  drag_anchor_ = {x, y};
}

void App::on_wheel(const WheelInput& w) {
  // A power makes steps add up: two events of dy = 1 zoom like one of dy = 2, and dy = -1 undoes
  // dy = 1 unless the clamp cut in.
  const double factor = w.in_lines ? std::pow(kZoomPerLine, w.dy) : std::pow(kZoomPerPixel, w.dy);
  scale_ = std::clamp(scale_ * factor, kMinScale, kMaxScale);
  request_redraw();
}

void App::resize(std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0) return;  // minimised: keep the last buffer
  // The new buffer comes first; size and buffer change only together, so the bounds check in
  // pixel() fits the buffer.
  std::unique_ptr<RasterCanvas> fresh = white_canvas(w, h);
  if (!fresh) return;  // the drawing library refused the size: keep the old buffer
  frame_ = std::move(fresh);
  width_ = w;
  height_ = h;
  if (window_) window_->resize_surface(w, h);
  request_redraw();
}

void App::pan(double dx, double dy) {
  const double y = yaw_ * kDegToRad, p = pitch_ * kDegToRad;
  const Vec3 f{-std::cos(p) * std::cos(y), -std::cos(p) * std::sin(y), -std::sin(p)};
  // With f the viewing direction, r is f × z, the screen's right, and u below is r × f, its up.
  // Looking straight up or down makes r vanish, and the x axis stands in for it.
  Vec3 r{f[1], -f[0], 0.0};
  double rn = std::hypot(r[0], r[1], r[2]);
  if (rn < 1e-12) {
    r = {1, 0, 0};
    rn = 1;
  }
  for (double& c : r) c /= rn;
  Vec3 u{r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
  const double un = std::hypot(u[0], u[1], u[2]);
  if (un > 0)
    for (double& c : u) c /= un;
  double extent = view_box_.diagonal();
  // Catches a zero, infinite or NaN diagonal, which would make the step useless.
  if (!(std::isnormal(extent) && extent > 0)) extent = 2.0;
  const double wd = std::max<double>(width_, 1), hd = std::max<double>(height_, 1);
  // World units per pixel, with the narrower window side setting the fit. Extent 10 at scale 2
  // gives 5 * 1.1 / 400 = 0.01375 in an 800 × 400 window, and 5 / 0.5 * 1.1 / 800, the same, in a
  // 400 × 800 one.
  const double s = std::max(extent / std::max(scale_, 1e-6), 1e-9) / std::min(wd / hd, 1.0) * 1.1 / hd;
  // The centre moves against the drag, so the picture follows the pointer; dy has the other sign
  // because screen y grows downwards.
  for (int a = 0; a < 3; ++a) center_[a] += (-dx * s) * r[a] + (dy * s) * u[a];
}

void App::recenter() { center_ = middle(view_box_); }

// Swaps the displayed box along with the mode, then recentres on it, which drops any panning. Yaw,
// pitch and scale are kept.
void App::toggle_revolve() {
  if (!axisymmetric_) return;
  if (revolving_) {
    saved_revolve_angle_ = revolve_angle_;
    saved_revolve_segments_ = revolve_segments_;
    revolving_ = false;
    view_box_ = section_box_;
  } else {
    revolving_ = true;
    revolve_angle_ = saved_revolve_angle_;
    revolve_segments_ = saved_revolve_segments_;
    view_box_ = revolved_box(section_box_);
  }
  recenter();
}

void App::redraw() {
  if (width_ == 0 || height_ == 0 || !frame_) return;
  const PlotOptions options = view();
  RasterCanvas& cv = *frame_;
  const Area area = Area::whole(cv);
  // Every step runs whatever the previous ones did: a failure only loses
  // its own part of the picture.
  (void)cv.fill_rect(0, 0, static_cast<int>(width_) - 1, static_cast<int>(height_) - 1, kWhite);
  (void)drawable_.draw_on(area, options);
  if (options.show_axes) {
    const OverlayLayout layout = overlay_layout();
    (void)draw_gizmo(area.top(layout.triad_bottom), options);
  }
  if (options.chrome.readout) (void)draw_view_readout(area, options);
  if (axisymmetric_) (void)draw_revolve_button(area, revolving_, revolve_angle_);
  // Presenting comes last, once scene and overlays are all in the buffer.
  if (window_) {
    const RasterCanvas::Rows rows = cv.rows();
    window_->present(rows.data, rows.stride, width_, height_);
  }
}

}  // namespace ror::viz
