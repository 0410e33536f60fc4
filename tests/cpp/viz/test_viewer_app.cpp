// The viewer window's state machine driven by neutral events, without any
// window library: a recording window port stands for the window, a stub
// drawable for the scene. Also the viewer-only overlays (slider hit test,
// slider, readout and revolve button pixels).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "viz/canvas/raster.hpp"
#include "viz/overlay.hpp"
#include "viz/viewer/app.hpp"

using namespace ror;
using namespace ror::viz;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PortLog {
  int redraws = 0;
  int presents = 0;
  std::uint32_t surface_w = 0, surface_h = 0;
  std::vector<std::uint32_t> shown;  // the last presented picture, row-major
  std::uint32_t shown_w = 0;
  bool destroyed = false;
};

class RecordingPort final : public WindowPort {
 public:
  explicit RecordingPort(PortLog& log) : log_(log) {}
  ~RecordingPort() override { log_.destroyed = true; }
  void request_redraw() override { ++log_.redraws; }
  void resize_surface(std::uint32_t w, std::uint32_t h) override {
    log_.surface_w = w;
    log_.surface_h = h;
  }
  void present(const std::uint8_t* rows, int stride, std::uint32_t w, std::uint32_t h) override {
    ++log_.presents;
    log_.shown.assign(std::size_t{w} * h, 0);
    log_.shown_w = w;
    for (std::uint32_t y = 0; y < h; ++y)
      std::memcpy(&log_.shown[std::size_t{y} * w], rows + std::size_t{y} * stride, std::size_t{w} * 4);
  }

 private:
  PortLog& log_;
};

// A scene that fills a 20 × 20 square at (100, 200) and remembers the view
// it was drawn with.
class StubDrawable final : public Drawable {
 public:
  explicit StubDrawable(bool axi) : axi_(axi) {}
  Status draw_on(const Area& area, const PlotOptions& options) const override {
    ++draws;
    last = options;
    if (fail) return Error::message("the scene cannot be drawn");
    return area.canvas->fill_rect(100, 200, 119, 219, RgbColor{200, 10, 30});
  }
  bool fail = false;
  Result<BBox> bbox() const override { return BBox{}; }
  bool is_axisymmetric() const override { return axi_; }
  mutable int draws = 0;
  mutable PlotOptions last;

 private:
  bool axi_;
};

struct Controls final : FieldButton, FrameControl {
  std::size_t count = 0, frame = 0;
  int cycles = 0;
  std::string name = "T";
  void cycle() override { ++cycles; }
  const std::string& current_component() const override { return name; }
  std::size_t frame_count() const override { return count; }
  std::size_t current() const override { return frame; }
  void set_frame(std::size_t i) override {
    if (count) frame = std::min(i, count - 1);
  }
};

BBox box(Vec3 lo, Vec3 hi) {
  BBox b;
  b.add(lo);
  b.add(hi);
  return b;
}

// A window with an attached recording port.
struct Window {
  StubDrawable scene;
  Controls controls;
  PortLog log;
  App app;
  Window(bool axi, const PlotOptions& o, const BBox& b, bool button, bool frames)
      : scene(axi), app(scene, o, b, button ? &controls : nullptr, frames ? &controls : nullptr, std::nullopt) {
    app.attach(std::make_unique<RecordingPort>(log));
  }
  void send(const ViewerEvent& e) { app.handle_event(e); }
  void move(double x, double y) { send(PointerMoved{x, y}); }
  void left(bool down) { send(ButtonInput{PointerButton::Left, down}); }
  void right(bool down) { send(ButtonInput{PointerButton::Right, down}); }
  void key(KeyName k, std::string text = {}, bool pressed = true, bool repeat = false) {
    send(KeyInput{k, std::move(text), pressed, repeat});
  }
};

void expect_vec(const Vec3& got, const Vec3& want, double tol = 1e-12) {
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], tol) << "axis " << a;
}

}  // namespace

TEST(ViewerApp, NewWindowTakesTheViewOfTheRequest) {
  PlotOptions o;
  o.yaw = 30;
  o.pitch = -20;
  o.scale = 2.5;
  o.show_axes = false;
  Window w(false, o, box({0, 0, 0}, {2, 4, 6}), false, false);
  EXPECT_EQ(w.app.width(), 800u);
  EXPECT_EQ(w.app.height(), 600u);
  EXPECT_EQ(w.app.pixel(0, 0), (RgbColor{255, 255, 255}));
  EXPECT_EQ(w.app.pixel(799, 599), (RgbColor{255, 255, 255}));
  expect_vec(w.app.center(), {1, 2, 3});
  EXPECT_EQ(w.app.yaw(), 30);
  EXPECT_EQ(w.app.pitch(), -20);
  EXPECT_EQ(w.app.scale(), 2.5);
  EXPECT_FALSE(w.app.show_axes());
  EXPECT_FALSE(w.app.revolving());

  o.center = Vec3{7, 8, 9};
  Window given(false, o, box({0, 0, 0}, {2, 4, 6}), false, false);
  expect_vec(given.app.center(), {7, 8, 9});

  Window empty(false, PlotOptions{}, BBox{}, false, false);
  expect_vec(empty.app.center(), {0, 0, 0});
}

TEST(ViewerApp, RevolveRequestIsAppliedOnlyToAxisymmetricScenes) {
  PlotOptions o;
  o.revolve = Revolve{90.0, 9};
  const BBox section = box({0.5, -1, 0}, {2, 3, 0});
  Window axi(true, o, section, false, false);
  EXPECT_TRUE(axi.app.revolving());
  EXPECT_EQ(axi.app.revolve_angle(), 90.0);
  EXPECT_EQ(axi.app.revolve_segments(), 9u);
  // The section's abscissa is the swept radius, its ordinate the axis.
  expect_vec(axi.app.view_box().min, {-2, -2, -1});
  expect_vec(axi.app.view_box().max, {2, 2, 3});
  expect_vec(axi.app.center(), {0, 0, 1});

  Window flat(false, o, section, false, false);
  EXPECT_FALSE(flat.app.revolving());
  EXPECT_EQ(flat.app.revolve_angle(), 360.0);
  EXPECT_EQ(flat.app.revolve_segments(), 36u);
  expect_vec(flat.app.center(), {1.25, 1, 0});
}

TEST(ViewerApp, RevolvedBoxOfASection) {
  const BBox b = revolved_box(box({-3, 1, 0}, {2, 5, 0}));
  expect_vec(b.min, {-3, -3, 1});
  expect_vec(b.max, {3, 3, 5});
  BBox nan_side;
  nan_side.min = {kNaN, 0, 0};
  nan_side.max = {1.5, 2, 0};
  EXPECT_EQ(revolved_box(nan_side).max[0], 1.5);
  EXPECT_TRUE(revolved_box(BBox{}).empty());
}

TEST(ViewerApp, KeysChangeTheirTargetAndAskForARedraw) {
  struct Case {
    const char* name;
    bool axi, button, frames;
    std::size_t count, frame;
    KeyInput key;
    int redraws, cycles;
    std::size_t frame_after;
    bool axes_after, revolving_after;
  };
  const Case cases[] = {
      {"tab cycles", false, true, false, 0, 0, {KeyName::Tab}, 1, 1, 0, true, false},
      {"tab without button", false, false, false, 0, 0, {KeyName::Tab}, 0, 0, 0, true, false},
      {"right steps", false, true, true, 3, 1, {KeyName::Right}, 1, 0, 2, true, false},
      {"right on last frame", false, true, true, 3, 2, {KeyName::Right}, 0, 0, 2, true, false},
      {"left steps", false, true, true, 3, 1, {KeyName::Left}, 1, 0, 0, true, false},
      {"left on frame 0", false, true, true, 3, 0, {KeyName::Left}, 0, 0, 0, true, false},
      {"left without frames", false, false, false, 0, 0, {KeyName::Left}, 0, 0, 0, true, false},
      {"a toggles axes", false, false, false, 0, 0, {KeyName::Character, "a"}, 1, 0, 0, false, false},
      {"A toggles axes", false, false, false, 0, 0, {KeyName::Character, "A"}, 1, 0, 0, false, false},
      {"a released", false, false, false, 0, 0, {KeyName::Character, "a", false}, 0, 0, 0, true, false},
      {"a repeated", false, false, false, 0, 0, {KeyName::Character, "a", true, true}, 0, 0, 0, true, false},
      {"right repeated", false, true, true, 3, 0, {KeyName::Right, "", true, true}, 0, 0, 0, true, false},
      {"r revolves", true, false, false, 0, 0, {KeyName::Character, "r"}, 1, 0, 0, true, true},
      {"R revolves", true, false, false, 0, 0, {KeyName::Character, "R"}, 1, 0, 0, true, true},
      {"r on a flat scene still redraws", false, false, false, 0, 0, {KeyName::Character, "r"}, 1, 0, 0, true,
       false},
      {"two-character text", false, false, false, 0, 0, {KeyName::Character, "ab"}, 0, 0, 0, true, false},
      {"other key", false, true, true, 3, 1, {KeyName::Other}, 0, 0, 1, true, false},
      {"q does not close", false, false, false, 0, 0, {KeyName::Character, "q"}, 0, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w(c.axi, PlotOptions{}, box({0, 0, 0}, {1, 1, 0}), c.button, c.frames);
    w.controls.count = c.count;
    w.controls.frame = c.frame;
    w.send(c.key);
    EXPECT_EQ(w.log.redraws, c.redraws);
    EXPECT_EQ(w.controls.cycles, c.cycles);
    EXPECT_EQ(w.controls.frame, c.frame_after);
    EXPECT_EQ(w.app.show_axes(), c.axes_after);
    EXPECT_EQ(w.app.revolving(), c.revolving_after);
    EXPECT_FALSE(w.app.exit_requested());
  }
}

TEST(ViewerApp, LeftPressHitsTheControlsInOrder) {
  // Revolve button, component button (centred, at least 10 from the left
  // edge), slider, else a rotation; nothing is hit before the pointer has
  // moved in the window.
  Window w(true, PlotOptions{}, box({0, 0, 0}, {1, 1, 0}), true, true);
  w.controls.count = 11;
  w.left(true);
  EXPECT_TRUE(w.app.rotating());
  EXPECT_FALSE(w.app.revolving());
  w.left(false);
  EXPECT_FALSE(w.app.rotating());

  w.move(160, 36);  // the revolve button's far corner
  w.left(true);
  w.left(false);
  EXPECT_TRUE(w.app.revolving());
  EXPECT_FALSE(w.app.rotating());

  struct Probe {
    double x, y;
    int cycles;
  };
  for (Probe p : {Probe{270, 10, 1}, Probe{530, 36, 1}, Probe{269, 20, 0}, Probe{531, 20, 0}, Probe{400, 37, 0}}) {
    SCOPED_TRACE(p.x);
    const int before = w.controls.cycles;
    w.move(p.x, p.y);
    w.left(true);
    EXPECT_EQ(w.controls.cycles - before, p.cycles);
    EXPECT_EQ(w.app.rotating(), p.cycles == 0);
    w.left(false);
  }
  w.send(Resized{200, 600});
  w.move(270, 50);
  w.left(true);
  w.left(false);
  // 200 wide: no room beside the buttons, so the box takes a row of its
  // own, x ∈ [10, 270], rows 41 … 66.
  EXPECT_EQ(w.controls.cycles, 3);

  // The slider (here 200 × 600: track 80 pixels long) picks the nearest frame
  // and starts a drag that only the left release ends.
  w.move(100, 570);
  const int redraws = w.log.redraws;
  w.left(true);
  EXPECT_TRUE(w.app.slider_drag());
  EXPECT_EQ(w.controls.frame, 5u);
  EXPECT_EQ(w.log.redraws, redraws + 1);
  w.move(140, 570);
  EXPECT_EQ(w.controls.frame, 10u);
  w.move(100, 300);  // out of the band: the frame stays, the drag goes on
  EXPECT_EQ(w.controls.frame, 10u);
  EXPECT_TRUE(w.app.slider_drag());
  w.move(60, 570);
  EXPECT_EQ(w.controls.frame, 0u);
  w.left(false);
  EXPECT_FALSE(w.app.slider_drag());
}

TEST(ViewerApp, DragsRotateAndPan) {
  Window w(false, PlotOptions{}, box({0, 0, 0}, {1, 1, 1}), false, false);
  w.move(400, 300);
  w.left(true);
  w.move(410, 290);
  EXPECT_DOUBLE_EQ(w.app.yaw(), kDefaultYaw - 4.0);
  EXPECT_DOUBLE_EQ(w.app.pitch(), kDefaultPitch - 4.0);
  w.move(410, 2000);  // far down: the pitch stops at the limit
  EXPECT_EQ(w.app.pitch(), 89.9);
  w.move(410, -5000);
  EXPECT_EQ(w.app.pitch(), -89.9);
  w.left(false);
  // The first move after a release only sets the anchor.
  const double yaw = w.app.yaw();
  w.move(500, 300);
  EXPECT_EQ(w.app.yaw(), yaw);

  // Seen along −x (yaw 0, pitch 0) the screen's right is +y and its up +z;
  // one pixel is diagonal × 1.1 / height world units at scale 1.
  PlotOptions side;
  side.yaw = 0;
  side.pitch = 0;
  Window p(false, side, box({0, 0, 0}, {1, 1, 1}), false, false);
  const Vec3 c0 = p.app.center();
  p.move(100, 100);
  p.right(true);
  p.left(true);  // a rotation starts too, but panning wins while the right button is held
  p.move(110, 105);
  const double s = std::sqrt(3.0) * 1.1 / 600;
  expect_vec(p.app.center(), {c0[0], c0[1] - 10 * s, c0[2] + 5 * s});
  EXPECT_EQ(p.app.yaw(), 0);
  p.right(false);
  p.move(120, 105);  // rotating now, but the anchor was cleared by the release
  EXPECT_EQ(p.app.yaw(), 0);
  p.move(130, 105);
  EXPECT_DOUBLE_EQ(p.app.yaw(), -4.0);
}

TEST(ViewerApp, WheelZoomsWithinLimits) {
  struct Case {
    WheelInput wheel;
    double scale;
  };
  const Case cases[] = {
      {{true, 0, 1}, 1.15},
      {{true, 0, -2}, 1.0 / (1.15 * 1.15)},
      {{true, 5, 0}, 1.0},  // only the vertical delta counts
      {{false, 0, 100}, std::pow(1.001, 100)},
      {{true, 0, 1000}, 1000.0},
      {{true, 0, -1000}, 0.01},
  };
  for (const Case& c : cases) {
    Window w(false, PlotOptions{}, BBox{}, false, false);
    w.send(c.wheel);
    EXPECT_NEAR(w.app.scale(), c.scale, 1e-12 * c.scale);
    EXPECT_EQ(w.log.redraws, 1);
  }
}

TEST(ViewerApp, ResizeReplacesTheBufferUnlessMinimised) {
  Window w(false, PlotOptions{}, BBox{}, false, false);
  w.send(Resized{0, 0});
  EXPECT_EQ(w.app.width(), 800u);
  EXPECT_EQ(w.log.redraws, 0);
  w.send(RedrawRequested{});
  EXPECT_EQ(w.app.pixel(110, 210), (RgbColor{200, 10, 30}));
  w.send(Resized{300, 0});
  EXPECT_EQ(w.app.pixel(110, 210), (RgbColor{200, 10, 30}));  // the last buffer stays
  w.send(Resized{320, 240});
  EXPECT_EQ(w.app.width(), 320u);
  EXPECT_EQ(w.app.height(), 240u);
  EXPECT_EQ(w.log.surface_w, 320u);
  EXPECT_EQ(w.log.surface_h, 240u);
  EXPECT_EQ(w.app.pixel(110, 210), (RgbColor{255, 255, 255}));  // fresh and white
  EXPECT_EQ(w.log.redraws, 1);
}

TEST(ViewerApp, ToggleRevolveRestoresTheLastSweepAndRecentres) {
  PlotOptions o;
  o.revolve = Revolve{120.0, 12};
  Window w(true, o, box({1, 0, 0}, {3, 2, 0}), false, false);
  w.move(10, 400);
  w.right(true);
  w.move(60, 420);  // pan away from the centre
  w.right(false);
  EXPECT_NE(w.app.center()[1], 0.0);
  w.app.toggle_revolve();
  EXPECT_FALSE(w.app.revolving());
  expect_vec(w.app.center(), {2, 1, 0});
  w.app.toggle_revolve();
  EXPECT_TRUE(w.app.revolving());
  EXPECT_EQ(w.app.revolve_angle(), 120.0);
  EXPECT_EQ(w.app.revolve_segments(), 12u);
  expect_vec(w.app.center(), {0, 0, 1});
  const PlotOptions v = w.app.view();
  ASSERT_TRUE(v.revolve);
  EXPECT_EQ(v.revolve->angle, 120.0);
  EXPECT_EQ(v.center, w.app.center());

  // Opened flat, the first revolved view is the full turn.
  Window flat(true, PlotOptions{}, box({1, 0, 0}, {3, 2, 0}), false, false);
  flat.app.toggle_revolve();
  EXPECT_EQ(flat.app.revolve_angle(), 360.0);
  EXPECT_EQ(flat.app.revolve_segments(), 36u);
}

TEST(ViewerApp, RedrawPaintsTheSceneAndTheViewerOverlaysAndPresentsThem) {
  PlotOptions o;
  o.show_axes = false;
  Window w(true, o, box({0, 0, 0}, {1, 1, 0}), false, false);
  w.send(WheelInput{true, 0, 1});
  EXPECT_EQ(w.scene.draws, 0);  // input only asks for a redraw
  w.send(RedrawRequested{});
  EXPECT_EQ(w.scene.draws, 1);
  EXPECT_EQ(w.scene.last.scale, 1.15);
  EXPECT_EQ(w.scene.last.center, w.app.center());
  EXPECT_FALSE(w.scene.last.revolve);
  ASSERT_EQ(w.log.presents, 1);
  ASSERT_EQ(w.log.shown.size(), 800u * 600u);
  // The presented values are the buffer's pixels as XRGB (top byte unused).
  for (auto [x, y] : {std::pair{110, 210}, std::pair{5, 5}, std::pair{700, 500}, std::pair{15, 20}}) {
    const RgbColor c = w.app.pixel(x, y);
    EXPECT_EQ(w.log.shown[std::size_t(y) * 800 + x] & 0xFFFFFFu,
              (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b);
  }
  EXPECT_EQ(w.app.pixel(110, 210), (RgbColor{200, 10, 30}));
  EXPECT_EQ(w.app.pixel(13, 32), kBoxFill);    // the revolve button, flat
  EXPECT_EQ(w.app.pixel(582, 32), kBoxFill);   // the readout box x ∈ [580, 789]
  EXPECT_EQ(w.app.pixel(578, 32), (RgbColor{255, 255, 255}));
  w.key(KeyName::Character, "r");
  w.send(RedrawRequested{});
  EXPECT_EQ(w.app.pixel(13, 32), kRevolvedFill);
  ASSERT_TRUE(w.scene.last.revolve);

  // A scene that is not axisymmetric has no revolve button.
  Window flat(false, o, box({0, 0, 0}, {1, 1, 0}), false, false);
  flat.send(RedrawRequested{});
  EXPECT_EQ(flat.app.pixel(13, 32), (RgbColor{255, 255, 255}));
}

TEST(ViewerApp, AFailedSceneStillShowsTheControlsAndKeepsTheWindow) {
  Window w(true, PlotOptions{}, box({0, 0, 0}, {1, 1, 0}), true, true);
  w.controls.count = 3;
  w.scene.fail = true;
  w.send(RedrawRequested{});
  EXPECT_EQ(w.log.presents, 1);
  EXPECT_EQ(w.app.pixel(110, 210), (RgbColor{255, 255, 255}));
  EXPECT_EQ(w.app.pixel(582, 32), kBoxFill);  // readout
  EXPECT_EQ(w.app.pixel(13, 32), kBoxFill);   // revolve button
  w.key(KeyName::Right);
  EXPECT_EQ(w.controls.frame, 1u);
  EXPECT_FALSE(w.app.exit_requested());
  w.scene.fail = false;
  w.send(RedrawRequested{});
  EXPECT_EQ(w.app.pixel(110, 210), (RgbColor{200, 10, 30}));
  EXPECT_EQ(w.app.pixel(-1, 5), (RgbColor{255, 255, 255}));
  EXPECT_EQ(w.app.pixel(800, 5), (RgbColor{255, 255, 255}));
}

TEST(ViewerApp, CloseDropsTheWindowAndEndsTheRun) {
  Window w(false, PlotOptions{}, BBox{}, false, false);
  w.send(CloseRequested{});
  EXPECT_TRUE(w.log.destroyed);
  EXPECT_TRUE(w.app.exit_requested());
  EXPECT_FALSE(w.app.has_window());
  w.send(WheelInput{true, 0, 1});  // no window: the request is dropped
  EXPECT_EQ(w.log.redraws, 0);
}

TEST(ViewerOverlays, SliderHitTest) {
  struct Case {
    double x, y;
    std::optional<std::size_t> frame;
  };
  const Case cases[] = {{53, 560, 0},  {747, 592, 10},          {400, 570, 5},           {400, 559, std::nullopt},
                        {748, 570, {}}, {kNaN, 570, std::nullopt}, {400, kNaN, std::nullopt}, {128, 570, 1},
                        {94, 570, 1}};  // 94: exactly halfway between frames 0 and 1 gives the later one
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(slider_frame_at(800, 600, 11, c.x, c.y), c.frame);
  }
  EXPECT_EQ(slider_frame_at(800, 600, 0, 400, 570), std::nullopt);
  EXPECT_EQ(slider_frame_at(800, 600, 1, 700, 570), std::optional<std::size_t>{0});
  // A window narrower than the track: the track is one pixel long.
  EXPECT_EQ(slider_frame_at(100, 600, 3, 68, 570), std::optional<std::size_t>{2});
  EXPECT_EQ(slider_frame_at(100, 600, 3, 69, 570), std::nullopt);
}

TEST(ViewerOverlays, SliderReadoutAndButtonPixels) {
  auto c = RasterCanvas::create(800, 600);
  ASSERT_TRUE(c.ok());
  RasterCanvas& cv = **c;
  ASSERT_TRUE(cv.fill_rect(0, 0, 799, 599, RgbColor{255, 255, 255}).ok());
  const Area a = Area::whole(cv);
  // Frame 3 of 10: the knob at 60 + 680 · 3/9 rounded, 287.
  ASSERT_TRUE(draw_slider(a, 3, 10, "time", 0.5).ok());
  EXPECT_EQ(cv.pixel(287, 576), kSliderBlue);   // knob centre
  EXPECT_EQ(cv.pixel(200, 576), kSliderBlue);   // progress bar
  EXPECT_EQ(cv.pixel(600, 576), kSliderTrack);  // track after the knob
  EXPECT_EQ(cv.pixel(745, 576), (RgbColor{255, 255, 255}));
  ASSERT_TRUE(draw_view_readout(a, PlotOptions{}).ok());
  EXPECT_EQ(cv.pixel(580, 22), kBoxLine);  // left and bottom edges
  EXPECT_EQ(cv.pixel(700, 35), kBoxLine);
  EXPECT_EQ(cv.pixel(581, 34), kBoxFill);
  ASSERT_TRUE(draw_revolve_button(a, true, 90.25).ok());
  EXPECT_EQ(cv.pixel(11, 34), kRevolvedFill);
  EXPECT_EQ(cv.pixel(159, 22), kBoxLine);
  // Too narrow for a slider: nothing drawn.
  auto n = RasterCanvas::create(147, 100);
  ASSERT_TRUE(n.ok());
  ASSERT_TRUE((*n)->fill_rect(0, 0, 146, 99, RgbColor{255, 255, 255}).ok());
  ASSERT_TRUE(draw_slider(Area::whole(**n), 0, 3, "t", 0).ok());
  EXPECT_EQ((*n)->pixel(60, 76), (RgbColor{255, 255, 255}));
}

// The overlays of every kind of window keep clear of each other at every
// size from 400 × 300 up: the triad once covered the slider's knob and
// label, and at 500 pixels wide the view readout covered the component box.
TEST(ViewerOverlays, LayoutNeverOverlaps) {
  for (int w = 400; w <= 1700; w += 13) {
    for (int h = 300; h <= 1300; h += 17) {
      for (int flags = 0; flags < 16; ++flags) {
        for (int cw : {0, 260, 330, 380}) {
          OverlayNeeds n;
          n.chrome.readout = flags & 1;
          n.chrome.revolve_button = flags & 2;
          n.chrome.slider = flags & 4;
          n.triad = flags & 8;
          n.component_width = cw;
          n.colorbar = cw > 0;
          n.colorbar_label_width = 66;  // nine characters at 12 pixels
          n.slider_label_width = 230;
          const OverlayLayout L = layout_overlays(w, h, n);
          const std::optional<Rect> all[] = {L.revolve, L.readout, L.component, L.colorbar,
                                             L.triad,   L.slider,  L.slider_label};
          for (std::size_t i = 0; i < std::size(all); ++i) {
            if (!all[i]) continue;
            EXPECT_GE(all[i]->x0, 0);
            EXPECT_LT(all[i]->x1, w);
            EXPECT_GE(all[i]->y0, 0);
            for (std::size_t j = i + 1; j < std::size(all); ++j)
              if (all[j]) EXPECT_FALSE(all[i]->overlaps(*all[j])) << w << "x" << h << " flags " << flags << " cw "
                                                                   << cw << ": " << i << " and " << j;
          }
          EXPECT_EQ(L.revolve.has_value(), n.chrome.revolve_button);
          EXPECT_EQ(L.readout.has_value(), n.chrome.readout);
          EXPECT_EQ(L.component.has_value(), cw > 0);
          EXPECT_EQ(L.triad.has_value(), n.triad);
          EXPECT_EQ(L.slider.has_value(), n.chrome.slider);
        }
      }
    }
  }
}

// The App lays its window out with the same rule: its controls as chrome,
// the triad only for scenes with a camera.
TEST(ViewerOverlays, AppLayoutFollowsTheWindow) {
  Window w(true, PlotOptions{}, box({0, 0, 0}, {1, 1, 0}), true, true);
  w.controls.count = 3;
  for (auto [width, height] : {std::pair{400u, 300u}, std::pair{500u, 400u}, std::pair{800u, 600u}}) {
    w.send(Resized{width, height});
    const OverlayLayout L = w.app.overlay_layout();
    ASSERT_TRUE(L.readout && L.component && L.triad && L.slider && L.revolve);
    EXPECT_FALSE(L.readout->overlaps(*L.component)) << width;
    EXPECT_FALSE(L.triad->overlaps(*L.slider)) << width;
    EXPECT_FALSE(L.triad->overlaps(*L.slider_label)) << width;
  }
}
