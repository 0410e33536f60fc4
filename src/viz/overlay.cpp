/*
 * Draws the flat boxes, bars and texts that lie over a plot and works out where they go.
 * layout_overlays is plain arithmetic on the sizes it is told; field_layout measures the texts of
 * a field scene and feeds it. draw_field_overlays then paints into that layout, and has to get the
 * same component and ranges, or the text may not fit its box. The colour bar's ticks are
 * recomputed from vmin and vmax both for measuring and for painting, which keeps the two in step.
 */
#include "viz/overlay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "viz/colormap.hpp"
#include "viz/labels.hpp"

namespace ror::viz {
namespace {

// Rounded half away from zero, saturated to the 32-bit range, NaN as 0.
int round_sat(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  // Compared as doubles before the cast, because casting a double outside int's range is
  // undefined; 3e9 gives 2147483647.
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(r);
}

}  // namespace

// A small negative value keeps its sign when it rounds to zero: -0.04 with one decimal gives
// "-0.0".
std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.{}f}", v, decimals);
}

namespace {

// The colour bar's five ticks, vmin at the bottom, and their labels.
TickRow colorbar_ticks(double vmin, double vmax) {
  double values[5];
  for (int k = 0; k <= 4; ++k) values[k] = lerp(vmin, vmax, k * 0.25);
  return tick_row(values, 3);
}

// The bar at x0 … x0 + 15 over rows top … bottom (both relative to the
// area), labels right of it, the labels' common offset (when they need
// one) above the top label.
Status colorbar_at(const Area& a, Colormap cmap, double vmin, double vmax, int x0, int top, int bottom) {
  // Fewer than 11 rows draw nothing and still succeed. The test also keeps bottom - top above zero
  // for the division below.
  if (bottom - top < 10 || x0 < 0) return {};
  Canvas& cv = *a.canvas;
  const TickRow ticks = colorbar_ticks(vmin, vmax);
  const int H = bottom - top + 1;
  // Integer division shares H rows among at most 64 bands, in 64 bits so that i * H cannot
  // overflow. With H = 100, band 0 runs from offset 0 to 1 and band 1 from 1 to 3.
  const int n = std::min(H, 64);
  for (int i = 0; i < n; ++i) {
    const int lo = static_cast<int>(static_cast<std::int64_t>(i) * H / n);
    const int hi = static_cast<int>(static_cast<std::int64_t>(i + 1) * H / n);
    if (hi <= lo) continue;
    const double c = (lo + hi) / 2.0;
    // Rows grow downwards and values upwards, hence the 1 - …. With 101 rows the first band has c
    // = 0.5 and lies 99.5 % of the way to vmax; the last, from 99 to 101, has c = 100 and takes
    // vmin.
    const double v = lerp(vmin, vmax, 1.0 - c / (bottom - top));
    ROR_TRY(cv.fill_rect(a.x + x0, a.y + top + lo, a.x + x0 + 15, a.y + top + hi, colormap(cmap, v, vmin, vmax)));
  }
  ROR_TRY(cv.stroke_rect(a.x + x0, a.y + top, a.x + x0 + 15, a.y + bottom, kBoxLine));
  for (int k = 0; k <= 4; ++k) {
    // For top 48 and bottom 563, tick 1 is round(128.75) = 129 rows up, at row 434, and tick 4
    // falls exactly on the top row.
    const int y = bottom - round_sat(k * 0.25 * (bottom - top));
    const Pt tick[2] = {{a.x + x0 + 16.0, a.y + y + 0.0}, {a.x + x0 + 20.0, a.y + y + 0.0}};
    ROR_TRY(cv.polyline(tick, kBoxLine, 1));
    if (!ticks.labels[k].empty())
      ROR_TRY(cv.text({a.x + x0 + 24.0, a.y + y - 7.0}, ticks.labels[k], 12, kTextColor, TextAnchor::TopLeft));
  }
  if (!ticks.offset.empty())
    ROR_TRY(cv.text({a.x + x0 + 24.0, a.y + top - 7.0 - kOffsetRows}, ticks.offset, 12, kTextColor,
                    TextAnchor::TopLeft));
  return {};
}

// Labels start 24 pixels right of x0 and should end 6 pixels before the right edge. At w = 800 a
// 60-pixel label gives x0 = 710; a 30-pixel one would give 740 and is held at w - 74 = 726.
int colorbar_x0(int w, int label_width) { return std::clamp(w - 6 - label_width - 9 - 15, 0, std::max(w - 74, 0)); }

// "[T]  min=…  max=…": the field's own two bounds (where vmin or vmax pin
// the colours to another range, the colour bar's labels give that range)
// as a row of two ticks, so that different bounds never print alike
// ("min=300  max=300.0001", "min=1000-1e-9  max=1000+1e-9").
std::string component_text(std::string_view component, const ColorRange& range, const ColorRange& data) {
  // The field's own bounds win: with data 3 to 7 and colours pinned to 0 to 10 the text reports 3
  // and 7.
  const ColorRange& own = data ? data : range;
  if (!own) return fmt::format("[{}]  no finite value", component);
  const double values[2] = {own->first, own->second};
  const TickRow row = tick_row(values, 3);
  // Bounds no short form tells apart are both written in full, so that
  // the two read by one rule.
  const bool full = row.labels[0].empty() || row.labels[1].empty();
  auto bound = [&](int i) { return full ? exact_text(values[i]) : offset_value(row.offset, row.labels[i]); };
  return fmt::format("[{}]  min={}  max={}", component, bound(0), bound(1));
}

Status component_box_at(const Area& a, const Rect& r, const std::string& text) {
  Canvas& cv = *a.canvas;
  ROR_TRY(cv.fill_rect(a.x + r.x0, a.y + r.y0, a.x + r.x1, a.y + r.y1, kBoxFill));
  ROR_TRY(cv.stroke_rect(a.x + r.x0, a.y + r.y0, a.x + r.x1, a.y + r.y1, kBoxLine));
  return cv.text({a.x + r.x0 + 10.0, a.y + r.y0 + 5.0}, text, 13, kTextColor, TextAnchor::TopLeft);
}

}  // namespace

// The order matters: the top row comes first because the component box must fit between its
// rectangles, and the colour bar starts below the height that top_used has reached. An overlay
// that is not needed keeps an empty rectangle.
OverlayLayout layout_overlays(int w, int h, const OverlayNeeds& n) {
  OverlayLayout L;
  const ViewerChrome& c = n.chrome;
  if (c.revolve_button) L.revolve = Rect{10, 10, 159, 35};
  if (c.readout) {
    // At w = 800 the box spans 580 to 789. On narrow areas it stops at 170, past the revolve
    // button, and may run beyond the right edge.
    const int x0 = std::max(w - 220, c.revolve_button ? 170 : 10);
    L.readout = Rect{x0, 10, x0 + 209, 35};
  }
  int top_used = 0;
  if (L.revolve || L.readout) top_used = 35;
  if (n.component_width > 0) {
    // Between the buttons of the top row, else in a row of its own.
    const int cw = n.component_width;
    const int lo = c.revolve_button ? 170 : 10;
    const int hi = L.readout ? L.readout->x0 - 10 : w - 10;
    // At w = 800 with button and readout the gap is 570 - 170 = 400, so a 300-pixel box fits at x0
    // = 250. At w = 400 the gap is 0 and the second row is used. The test also ensures lo <= hi -
    // cw, which std::clamp requires.
    if (cw <= hi - lo) {
      const int x0 = std::clamp((w - cw) / 2, lo, hi - cw);
      L.component = Rect{x0, 10, x0 + cw - 1, 35};
    } else {
      const int x0 = std::max((w - cw) / 2, 10);
      L.component = Rect{x0, 41, x0 + cw - 1, 66};
    }
    top_used = std::max(top_used, L.component->y1);
  }
  if (c.slider) {
    // The knob (radius 7) rides the track x 60 … w − 60, rows h − 28 … h − 20;
    // the label stands above it.
    L.slider = Rect{53, h - 31, std::max(w - 53, 53), h - 17};
    L.slider_label = Rect{60, h - 50, 60 + std::max(n.slider_label_width, 0), h - 33};
  }
  if (n.colorbar) {
    const int offset_rows = n.colorbar_offset ? kOffsetRows : 0;
    // The bar starts at row 48, or at row 79 when the component box takes the second row and ends
    // at 66; an offset adds 16 to either.
    L.colorbar_top = std::max(48, top_used + 13) + offset_rows;
    L.colorbar_bottom = c.slider ? h - 60 : h - 37;
    const int x0 = colorbar_x0(w, n.colorbar_label_width);
    // Larger than the bar itself: the top label starts 7 rows above its tick, the offset another
    // kOffsetRows higher, and the bottom label hangs below the last row. With a slider the
    // rectangle ends at h - 52, above the slider's label at h - 50.
    L.colorbar = Rect{x0, L.colorbar_top - 7 - offset_rows, w - 6, L.colorbar_bottom + 8};
  }
  if (n.triad) {
    // draw_gizmo's square ends 12 pixels above the bottom of its area; its
    // letters reach a pixel below it.
    L.triad_bottom = c.slider ? h - 56 : h;
    L.triad = Rect{12, L.triad_bottom - 102, 12 + 97, L.triad_bottom + 1};
  }
  return L;
}

// The template makes the width depend on the component's name rather than on the current values.
// Measuring errors are not passed on: 260 stands in for the template, and a text that cannot be
// measured is ignored.
int component_box_width(std::string_view component, std::string_view text) {
  auto m = measure_text(fmt::format("[{}]  min=-8.888e-8  max=-8.888e-8", component), 13);
  int width = m.ok() ? static_cast<int>(std::ceil(m->width)) : 260;
  if (!text.empty()) {
    auto t = measure_text(text, 13);
    if (t.ok()) width = std::max(width, static_cast<int>(std::ceil(t->width)));
  }
  return std::max(260, width + 20);
}

Result<int> colorbar_label_width(double vmin, double vmax) {
  const TickRow ticks = colorbar_ticks(vmin, vmax);
  double width = 0.0;
  for (const std::string& s : ticks.labels) {
    auto m = measure_text(s, 12);
    if (!m.ok()) return m.error();
    width = std::max(width, m->width);
  }
  if (!ticks.offset.empty()) {
    auto m = measure_text(ticks.offset, 12);
    if (!m.ok()) return m.error();
    width = std::max(width, m->width);
  }
  return static_cast<int>(std::ceil(width));
}

bool colorbar_has_offset(double vmin, double vmax) { return !colorbar_ticks(vmin, vmax).offset.empty(); }

Result<OverlayLayout> field_layout(const Area& a, const PlotOptions& options, std::string_view component,
                                   const ColorRange& range, const ColorRange& data) {
  OverlayNeeds needs;
  needs.chrome = options.chrome;
  needs.triad = options.show_axes;
  needs.component_width = component_box_width(component, component_text(component, range, data));
  // A field without a finite value has no colour scale to show.
  needs.colorbar = a.w > 74 && range.has_value();
  // needs.colorbar implies that range holds a value, so it can be dereferenced here.
  if (needs.colorbar) {
    auto lw = colorbar_label_width(range->first, range->second);
    if (!lw.ok()) return lw.error();
    needs.colorbar_label_width = *lw;
    needs.colorbar_offset = colorbar_has_offset(range->first, range->second);
  }
  return layout_overlays(a.w, a.h, needs);
}

Status draw_field_overlays(const Area& a, const OverlayLayout& layout, Colormap cmap, std::string_view component,
                           const ColorRange& range, const ColorRange& data) {
  if (layout.component) ROR_TRY(component_box_at(a, *layout.component, component_text(component, range, data)));
  if (layout.colorbar && range)
    ROR_TRY(colorbar_at(a, cmap, range->first, range->second, layout.colorbar->x0, layout.colorbar_top,
                        layout.colorbar_bottom));
  return {};
}

// Works without layout_overlays and assumes a top row ending at 35 and no slider. Heights from 86
// pass the first test, but colorbar_at needs 11 rows, so the bar appears from h = 95, or 111 with
// an offset.
Status draw_colorbar(const Area& a, Colormap cmap, double vmin, double vmax) {
  if (a.w <= 74 || a.h < 86) return {};
  auto lw = colorbar_label_width(vmin, vmax);
  if (!lw.ok()) return lw.error();
  const int top = 48 + (colorbar_has_offset(vmin, vmax) ? kOffsetRows : 0);
  return colorbar_at(a, cmap, vmin, vmax, colorbar_x0(a.w, *lw), top, a.h - 37);
}

// The width follows this text alone, without the template of component_box_width, so the box
// changes size with the values once the text passes 240 pixels.
Status draw_field_overlay(const Area& a, std::string_view component, double vmin, double vmax) {
  const std::string text = component_text(component, std::pair{vmin, vmax}, std::nullopt);
  auto m = measure_text(text, 13);
  if (!m.ok()) return m.error();
  // 260 pixels, or wider for a longer text.
  const int bw = std::max(260, static_cast<int>(std::ceil(m->width)) + 20);
  const int x0 = std::max((a.w - bw) / 2, 10);
  return component_box_at(a, Rect{x0, 10, x0 + bw - 1, 35}, text);
}

// The result is never empty, which draw_figure_title needs when it divides by the number of lines:
// an empty text gives one empty line, and a text ending in a line feed gives an empty last line.
std::vector<std::string> text_lines(std::string_view s) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == '\n') out.emplace_back();
    else if (c != '\r') out.back() += c;
  }
  return out;
}

Status draw_figure_title(const Area& a, std::string_view title) {
  // One line at 18 pixels; several share the strip, each centred.
  const std::vector<std::string> lines = text_lines(title);
  // For h = 40, three lines give 36 / 3.6 = 10, a step of 12 and centres at rows 8, 20 and 32.
  // Five lines would need size 6, are held at 8 and run past the area.
  const double size = std::min(18.0, std::max(8.0, (a.h - 4.0) / (1.2 * lines.size())));
  const double step = size * 1.2;
  const double top = a.y + a.h / 2.0 - step * (lines.size() - 1) / 2.0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    ROR_TRY(a.canvas->text({a.x + static_cast<double>(a.w / 2), top + step * i}, lines[i], size, kTextColor,
                           TextAnchor::Center));
  return {};
}

Status draw_view_readout(const Area& a, const PlotOptions& view) {
  Canvas& cv = *a.canvas;
  // The same formula as for the readout in layout_overlays. Change both together, or the component
  // box is laid out around a place where the readout does not stand.
  const int x0 = std::max(a.w - 220, view.chrome.revolve_button ? 170 : 10);
  ROR_TRY(cv.fill_rect(a.x + x0, a.y + 10, a.x + x0 + 209, a.y + 35, kBoxFill));
  ROR_TRY(cv.stroke_rect(a.x + x0, a.y + 10, a.x + x0 + 209, a.y + 35, kBoxLine));
  const std::string text =
      fmt::format("view=({}, {}, {})", fixed(view.yaw, 1), fixed(view.pitch, 1), fixed(view.scale, 2));
  return cv.text({a.x + x0 + 6.0, a.y + 15.0}, text, 13, kTextColor, TextAnchor::TopLeft);
}

Status draw_revolve_button(const Area& a, bool revolving, double angle) {
  Canvas& cv = *a.canvas;
  ROR_TRY(cv.fill_rect(a.x + 10, a.y + 10, a.x + 159, a.y + 35, revolving ? kRevolvedFill : kBoxFill));
  ROR_TRY(cv.stroke_rect(a.x + 10, a.y + 10, a.x + 159, a.y + 35, kBoxLine));
  const std::string text = revolving ? fmt::format("3D {}deg  [R]", fixed(angle, 0)) : std::string("2D section  [R]");
  return cv.text({a.x + 20.0, a.y + 15.0}, text, 13, kTextColor, TextAnchor::TopLeft);
}

Status draw_slider(const Area& a, std::size_t current, std::size_t count, std::string_view name, double value) {
  const int w = a.w, h = a.h;
  if (count == 0 || w < 148) return {};
  Canvas& cv = *a.canvas;
  // A single frame would divide by zero, so its knob stays at the left end. With w = 720 and
  // current 2 of 5, t = 0.5, p = 300 and the knob is at x = 360. current must be below count, or
  // the knob leaves the track.
  const double t = count == 1 ? 0.0 : static_cast<double>(current) / static_cast<double>(count - 1);
  const int p = round_sat((w - 120) * t);
  ROR_TRY(cv.fill_rect(a.x + 60, a.y + h - 28, a.x + w - 60, a.y + h - 20, kSliderTrack));
  ROR_TRY(cv.fill_rect(a.x + 60, a.y + h - 28, a.x + 60 + p, a.y + h - 20, kSliderBlue));
  const Pt knob{a.x + 60.0 + p, a.y + h - 24.0};
  ROR_TRY(cv.circle(knob, 7.0, kSliderBlue, true));
  ROR_TRY(cv.circle(knob, 7.0, kBoxLine, false));
  const std::string text = fmt::format("frame {}/{}   {}={}", current + 1, count, name, fixed(value, 4));
  return cv.text({a.x + 60.0, a.y + h - 48.0}, text, 13, kTextColor, TextAnchor::TopLeft);
}

// The inverse of draw_slider's knob position: at width 720 with 5 frames, x = 360 gives frame 2.
// Rounding picks the nearest frame, so frame 3 begins at x = 435.
std::optional<std::size_t> slider_frame_at(std::uint32_t width, std::int32_t height, std::size_t count, double x,
                                           double y) {
  if (count == 0) return std::nullopt;
  // Signed 32-bit arithmetic, as the window sizes are handed over; a width
  // beyond that range wraps like the window library's own conversion.
  const std::int32_t track = static_cast<std::int32_t>(width) - 120;
  // A track under 2 pixels counts as 1, which keeps the divisor below positive.
  const std::int32_t len = track >= 2 ? track : 1;
  const double top = static_cast<double>(height) - 40.0, bottom = static_cast<double>(height) - 8.0;
  if (!(x >= 53.0 && x <= len + 67.0 && y >= top && y <= bottom)) return std::nullopt;  // NaN fails too
  if (count == 1) return std::size_t{0};
  // The hit zone reaches 7 pixels past both ends of the track; clamping gives those pixels the
  // first or last frame.
  const double t = std::clamp((x - 60.0) / len, 0.0, 1.0);
  return static_cast<std::size_t>(std::round(t * static_cast<double>(count - 1)));
}

}  // namespace ror::viz
