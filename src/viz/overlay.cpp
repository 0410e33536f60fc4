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
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(r);
}

}  // namespace

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.{}f}", v, decimals);
}

Status draw_colorbar(const Area& a, Colormap cmap, double vmin, double vmax) {
  const int w = a.w, h = a.h;
  if (w <= 74 || h < 86) return {};
  Canvas& cv = *a.canvas;
  double values[5];
  for (int k = 0; k <= 4; ++k) values[k] = lerp(vmin, vmax, k * 0.25);
  const std::vector<std::string> labels = tick_labels(values, 3);
  // The labels end 6 pixels from the right edge; the bar stands left of
  // the widest one (never further right than its usual place).
  double label_w = 0.0;
  for (const std::string& s : labels) {
    auto m = measure_text(s, 12);
    if (!m.ok()) return m.error();
    label_w = std::max(label_w, m->width);
  }
  const int x0 = std::clamp(w - 6 - static_cast<int>(std::ceil(label_w)) - 9 - 15, 0, w - 74);
  const int H = h - 84;
  const int n = std::min(H, 64);
  for (int i = 0; i < n; ++i) {
    const int lo = static_cast<int>(static_cast<std::int64_t>(i) * H / n);
    const int hi = static_cast<int>(static_cast<std::int64_t>(i + 1) * H / n);
    if (hi <= lo) continue;
    const double c = (lo + hi) / 2.0;
    const double v = lerp(vmin, vmax, 1.0 - c / (h - 85));
    ROR_TRY(cv.fill_rect(a.x + x0, a.y + 48 + lo, a.x + x0 + 15, a.y + 48 + hi, colormap(cmap, v, vmin, vmax)));
  }
  ROR_TRY(cv.stroke_rect(a.x + x0, a.y + 48, a.x + x0 + 15, a.y + h - 37, kBoxLine));
  for (int k = 0; k <= 4; ++k) {
    const int y = (h - 37) - round_sat(k * 0.25 * (h - 85));
    const Pt tick[2] = {{a.x + x0 + 16.0, a.y + y + 0.0}, {a.x + x0 + 20.0, a.y + y + 0.0}};
    ROR_TRY(cv.polyline(tick, kBoxLine, 1));
    ROR_TRY(cv.text({a.x + x0 + 24.0, a.y + y - 7.0}, labels[k], 12, kTextColor, TextAnchor::TopLeft));
  }
  return {};
}

Status draw_field_overlay(const Area& a, std::string_view component, double vmin, double vmax) {
  Canvas& cv = *a.canvas;
  const std::string text = fmt::format("[{}]  min={}  max={}", component, short_number(vmin), short_number(vmax));
  auto m = measure_text(text, 13);
  if (!m.ok()) return m.error();
  // 260 pixels, or wider for a longer text.
  const int bw = std::max(260, static_cast<int>(std::ceil(m->width)) + 20);
  const int x0 = std::max((a.w - bw) / 2, 10);
  ROR_TRY(cv.fill_rect(a.x + x0, a.y + 10, a.x + x0 + bw - 1, a.y + 35, kBoxFill));
  ROR_TRY(cv.stroke_rect(a.x + x0, a.y + 10, a.x + x0 + bw - 1, a.y + 35, kBoxLine));
  return cv.text({a.x + x0 + 10.0, a.y + 15.0}, text, 13, kTextColor, TextAnchor::TopLeft);
}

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
  const int x0 = std::max(a.w - 220, 10);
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

std::optional<std::size_t> slider_frame_at(std::uint32_t width, std::int32_t height, std::size_t count, double x,
                                           double y) {
  if (count == 0) return std::nullopt;
  // Signed 32-bit arithmetic, as the window sizes are handed over; a width
  // beyond that range wraps like the window library's own conversion.
  const std::int32_t track = static_cast<std::int32_t>(width) - 120;
  const std::int32_t len = track >= 2 ? track : 1;
  const double top = static_cast<double>(height) - 40.0, bottom = static_cast<double>(height) - 8.0;
  if (!(x >= 53.0 && x <= len + 67.0 && y >= top && y <= bottom)) return std::nullopt;  // NaN fails too
  if (count == 1) return std::size_t{0};
  const double t = std::clamp((x - 60.0) / len, 0.0, 1.0);
  return static_cast<std::size_t>(std::round(t * static_cast<double>(count - 1)));
}

}  // namespace ror::viz
