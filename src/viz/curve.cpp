// The line chart of tabulated numbers.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "viz/drawable.hpp"
#include "viz/labels.hpp"
#include "viz/overlay.hpp"

namespace ror::viz {
namespace {

constexpr RgbColor kCurveColors[] = {{31, 119, 180}, {214, 39, 40},  {44, 160, 44},
                                     {148, 103, 189}, {255, 127, 14}, {23, 190, 207}};
// Black at 20 % and 10 % over the white chart.
constexpr RgbColor kBoldGrid{204, 204, 204};
constexpr RgbColor kLightGrid{230, 230, 230};
constexpr double kEps = 2.220446049250313e-16;
// The least gap, in pixels, between neighbouring x tick labels.
constexpr double kLabelGap = 6.0;

// Ticks at multiples of a 1-2-5 step giving about `target` intervals over
// [lo, hi]. None for an empty or non-finite range, and never more than a
// fixed number, so no range can make the loop long.
//
// The step is worked out in long double, whose exponent range holds every
// span and step of finite doubles: in double, a span of a few denormals
// divided by the tick count rounds to 0, and no 1-2-5 step grows from 0.
// Where the series still finds no step of at least two ticks in the range
// (a range a few units of the last place wide at the bottom of the
// doubles), the ticks are the range's two ends.
struct Ticks {
  double step = 0.0;
  std::vector<double> values;
};
Ticks nice_ticks(double lo, double hi, int target) {
  using L = long double;
  Ticks t;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return t;
  const L span = static_cast<L>(hi) - static_cast<L>(lo);
  const L raw = span / std::max(target, 1);
  // The next value of the 1-2-5 series at or above v (v > 0).
  const auto series_at_least = [](L v) {
    const L m10 = std::pow(L{10}, std::floor(std::log10(v)));
    const L q = v / m10;
    return (q <= 1 ? L{1} : q <= 2 ? L{2} : q <= 5 ? L{5} : L{10}) * m10;
  };
  L step = 0;
  if (raw > 0 && std::isfinite(raw)) {
    const L mag = std::pow(L{10}, std::floor(std::log10(raw)));
    const L r = raw / mag;
    step = (r < 1.5L ? L{1} : r < 3.5L ? L{2} : r < 7.5L ? L{5} : L{10}) * mag;
  }
  // Never finer than twice the spacing of doubles at the range's ends:
  // finer ticks would land on the same double (1e15 + 0.1 is
  // 1e15 + 0.125), or on doubles unevenly apart.
  const double m = std::fmax(std::fabs(lo), std::fabs(hi));
  const L ulp = static_cast<L>(std::nextafter(m, INFINITY)) - static_cast<L>(m);
  if (step < 2 * ulp) step = series_at_least(2 * ulp);
  std::vector<double> values;
  const double step_d = static_cast<double>(step);
  if (step > 0 && std::isfinite(step) && step_d > 0.0 && std::isfinite(step_d)) {
    const L first = std::ceil(static_cast<L>(lo) / step - L{1e-9});
    for (int i = 0; i < 200; ++i) {
      const double v = static_cast<double>((first + i) * step);
      if (static_cast<L>(v) > static_cast<L>(hi) + step * L{1e-9}) break;
      if (values.empty() || v != values.back()) values.push_back(v);
    }
  }
  if (values.size() < 2) {
    // No two ticks of a 1-2-5 step fit: the range's ends, apart by its span.
    t.step = static_cast<double>(span);
    t.values = {lo, hi};
    if (!std::isfinite(t.step)) t.step = hi / 2 - lo / 2;
    return t;
  }
  t.step = step_d;
  t.values = std::move(values);
  return t;
}

// Ticks on a multiple of the step that lands within rounding of 0 are 0.
std::vector<double> snapped(const Ticks& t) {
  std::vector<double> out = t.values;
  for (double& v : out)
    if (std::fabs(v) < t.step * 1e-9) v = 0.0;
  return out;
}

}  // namespace

Status CurvePlot::draw_on(const Area& area, const PlotOptions& options) const {
  Poller poll(options.cancel);
  // Ranges over the finite coordinates only: a sample at infinity is left
  // out of the picture, not allowed to blank it.
  double x_min = std::numeric_limits<double>::infinity(), x_max = -x_min;
  double y_min = x_min, y_max = -x_min;
  for (const Series& s : series_)
    for (auto [x, y] : s.points) {
      ROR_TRY(poll.tick());
      if (std::isfinite(x)) {
        x_min = std::fmin(x_min, x);
        x_max = std::fmax(x_max, x);
      }
      if (std::isfinite(y)) {
        y_min = std::fmin(y_min, y);
        y_max = std::fmax(y_max, y);
      }
    }
  if (!std::isfinite(x_min)) return {};
  // A range is flat only when its span is rounding of its magnitude: a
  // series between 0 and 1e-300 is drawn at full height like any other.
  // (The difference itself: halves of denormals round, and -5e-324 to
  // 5e-324 would read as flat.)
  const auto flat = [](double lo, double hi) {
    const double d = hi - lo;
    return std::isfinite(d) && d <= kEps * std::fmax(std::fabs(lo), std::fabs(hi));
  };
  double x_lo = x_min, x_hi = x_max;
  if (flat(x_min, x_max)) x_hi = x_min + std::max(1.0, std::fabs(x_min) * 1e-3);
  double p = 0.05 * (y_max / 2 - y_min / 2) * 2.0;
  if (flat(y_min, y_max)) p = std::max(1.0, std::fabs(y_max) * 1e-3);
  double y_lo = y_min - p, y_hi = y_max + p;
  if (!std::isfinite(y_lo) || !std::isfinite(y_hi)) {
    y_lo = y_min;
    y_hi = y_max;
  }
  if (!std::isfinite(x_hi) || !std::isfinite(y_lo) || !std::isfinite(y_hi)) {
    // An infinite abscissa or no finite ordinate: a unit range keeps the
    // frame drawable; the points that cannot be placed are left out.
    if (!std::isfinite(x_hi)) x_hi = x_lo + 1.0;
    if (!std::isfinite(y_lo) || !std::isfinite(y_hi)) {
      y_lo = 0.0;
      y_hi = 1.0;
    }
  }

  Canvas& cv = *area.canvas;
  double top = area.y + 15.0;
  if (!title_.empty()) {
    // Each line of the caption centred, one under the other.
    for (const std::string& line : text_lines(title_)) {
      auto m = measure_text(line.empty() ? std::string(" ") : line, 18);
      if (!m.ok()) return m.error();
      const double th = m->ascent + m->descent;
      ROR_TRY(cv.text({area.x + area.w / 2.0, top + th / 2.0}, line, 18, kBlack, TextAnchor::Center));
      top += th + 2.0;
    }
    top += 6.0;
  }
  const double bottom = area.y + area.h - 15.0 - 42.0;
  Ticks yt = nice_ticks(y_lo, y_hi, std::max(2, static_cast<int>((bottom - top) / 45.0)));
  TickRow y_row = tick_row(snapped(yt));
  if (!y_row.offset.empty()) {
    // The labels' common offset stands above the y axis: the plotting
    // area gives up a row of text for it.
    top += 16.0;
    yt = nice_ticks(y_lo, y_hi, std::max(2, static_cast<int>((bottom - top) / 45.0)));
    y_row = tick_row(snapped(yt));
  }
  const std::vector<std::string>& y_labels = y_row.labels;
  // The y labels stand right-aligned left of the axis, clear of the
  // rotated y description at the left edge.
  double y_label_w = 0.0;
  for (const std::string& s : y_labels) {
    auto m = measure_text(s, 12);
    if (!m.ok()) return m.error();
    y_label_w = std::max(y_label_w, m->width);
  }
  const double left = area.x + 15.0 + std::max(58.0, std::ceil(y_label_w) + 30.0), right = area.x + area.w - 15.0;
  if (right - left < 2.0 || bottom - top < 2.0) return {};
  auto px = [&](double x, double y) {
    return Pt{left + unlerp(x_lo, x_hi, x) * (right - left), bottom - unlerp(y_lo, y_hi, y) * (bottom - top)};
  };

  // Grid: light lines halfway between the ticks, bold lines at them.
  // The x labels stand side by side under their ticks: the tick count is
  // lowered until neighbouring labels keep a gap of kLabelGap pixels (long
  // labels, "-0.0016" or "-1.6e308", do not fit at one per 70 pixels), and
  // where even the fewest ticks leave two labels too close, the later of
  // them is left out (its tick stays).
  //
  // A label centred under its tick stays so; one that would run past the
  // figure's side (the last of "7000000" or "100000.1" under the axis's
  // right end) is moved along the row until it ends at the side, so that
  // it shows its value whole, and its neighbours are kept clear of it as
  // of any other.
  Ticks xt;
  TickRow x_row;
  std::vector<double> x_widths;
  const auto x_label_left = [&](double value, double width) {
    const double X = std::round(px(value, y_lo).x);
    return std::max(area.x + 0.0, std::min(X - width / 2.0, area.x + area.w - width));
  };
  auto x_overlaps = [&]() -> Result<bool> {
    x_widths.assign(x_row.labels.size(), 0.0);
    double last_right = -std::numeric_limits<double>::infinity();
    bool overlap = false;
    for (std::size_t i = 0; i < xt.values.size(); ++i) {
      if (x_row.labels[i].empty()) continue;
      auto m = measure_text(x_row.labels[i], 12);
      if (!m.ok()) return m.error();
      x_widths[i] = m->width;
      const double l = x_label_left(xt.values[i], m->width);
      if (l < last_right + kLabelGap) overlap = true;
      last_right = l + m->width;
    }
    return overlap;
  };
  for (int target = std::max(2, static_cast<int>((right - left) / 70.0));; --target) {
    xt = nice_ticks(x_lo, x_hi, target);
    x_row = tick_row(snapped(xt));
    if (!ROR_TRY(x_overlaps()) || target <= 2) break;
  }
  {
    double last_right = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < xt.values.size(); ++i) {
      if (x_row.labels[i].empty()) continue;
      const double l = x_label_left(xt.values[i], x_widths[i]);
      if (l < last_right + kLabelGap) {
        x_row.labels[i].clear();
        continue;
      }
      last_right = l + x_widths[i];
    }
  }
  const std::vector<std::string>& x_labels = x_row.labels;
  auto vline = [&](double x, RgbColor c) {
    const double X = std::round(px(x, y_lo).x);
    const Pt l[2] = {{X, top}, {X, bottom}};
    return cv.polyline(l, c, 1);
  };
  auto hline = [&](double y, RgbColor c) {
    const double Y = std::round(px(x_lo, y).y);
    const Pt l[2] = {{left, Y}, {right, Y}};
    return cv.polyline(l, c, 1);
  };
  for (double v : xt.values)
    if (v + xt.step / 2 <= x_hi) ROR_TRY(vline(v + xt.step / 2, kLightGrid));
  if (!xt.values.empty() && xt.values.front() - xt.step / 2 >= x_lo)
    ROR_TRY(vline(xt.values.front() - xt.step / 2, kLightGrid));
  for (double v : yt.values)
    if (v + yt.step / 2 <= y_hi) ROR_TRY(hline(v + yt.step / 2, kLightGrid));
  if (!yt.values.empty() && yt.values.front() - yt.step / 2 >= y_lo)
    ROR_TRY(hline(yt.values.front() - yt.step / 2, kLightGrid));
  for (double v : xt.values) ROR_TRY(vline(v, kBoldGrid));
  for (double v : yt.values) ROR_TRY(hline(v, kBoldGrid));

  // Axes with tick marks and labels.
  {
    const Pt xaxis[2] = {{left, bottom}, {right, bottom}};
    const Pt yaxis[2] = {{left, top}, {left, bottom}};
    ROR_TRY(cv.polyline(xaxis, kBlack, 1));
    ROR_TRY(cv.polyline(yaxis, kBlack, 1));
  }
  for (std::size_t i = 0; i < xt.values.size(); ++i) {
    const double X = std::round(px(xt.values[i], y_lo).x);
    const Pt t[2] = {{X, bottom}, {X, bottom + 5}};
    ROR_TRY(cv.polyline(t, kBlack, 1));
    const std::string& s = x_labels[i];
    if (s.empty()) continue;  // a tick whose value an earlier label shows
    auto m = measure_text(s, 12);
    if (!m.ok()) return m.error();
    ROR_TRY(cv.text({x_label_left(xt.values[i], m->width), bottom + 7.0}, s, 12, kBlack, TextAnchor::TopLeft));
  }
  for (std::size_t i = 0; i < yt.values.size(); ++i) {
    const double Y = std::round(px(x_lo, yt.values[i]).y);
    const Pt t[2] = {{left - 5, Y}, {left, Y}};
    ROR_TRY(cv.polyline(t, kBlack, 1));
    const std::string& s = y_labels[i];
    if (s.empty()) continue;
    auto m = measure_text(s, 12);
    if (!m.ok()) return m.error();
    ROR_TRY(cv.text({left - 8.0 - m->width, Y - (m->ascent + m->descent) / 2.0}, s, 12, kBlack, TextAnchor::TopLeft));
  }
  // Offsets the tick labels are read against: the y one above the axis,
  // the x one under the right end of the axis.
  if (!y_row.offset.empty()) ROR_TRY(cv.text({left, top - 16.0}, y_row.offset, 12, kBlack, TextAnchor::TopLeft));
  if (!x_row.offset.empty()) {
    auto m = measure_text(x_row.offset, 12);
    if (!m.ok()) return m.error();
    ROR_TRY(cv.text({right - m->width, bottom + 22.0}, x_row.offset, 12, kBlack, TextAnchor::TopLeft));
  }
  ROR_TRY(cv.text({(left + right) / 2.0, bottom + 32.0}, x_label_, 12, kBlack, TextAnchor::Center));
  ROR_TRY(cv.text({area.x + 15.0 + 8.0, (top + bottom) / 2.0}, y_label_, 12, kBlack, TextAnchor::Center, 90.0));

  // Series: the line in the given order (broken where a point cannot be
  // placed), then the markers over it. A long line is drawn in runs of
  // kPollCells points that share their end points (one stroke of millions
  // of points is seconds in the drawing library, without a poll).
  //
  // On a raster, points that fall in one pixel column are merged as a
  // rasteriser would: a run of them keeps its first, lowest, highest and
  // last point (in their order), which covers the same pixels; the
  // markers go to the canvas in batches, whose union a raster draws as
  // few shapes. A vector file keeps every point.
  const bool merge = cv.is_raster();
  std::vector<Pt> run;
  std::vector<Pt> column;  // the present column's points, on a raster
  auto flush_column = [&]() {
    if (column.empty()) return;
    std::size_t lo = 0, hi = 0;
    for (std::size_t k = 1; k < column.size(); ++k) {
      if (column[k].y < column[lo].y) lo = k;
      if (column[k].y > column[hi].y) hi = k;
    }
    const std::size_t keep[4] = {0, std::min(lo, hi), std::max(lo, hi), column.size() - 1};
    for (std::size_t k = 0; k < 4; ++k)
      if (k == 0 || keep[k] != keep[k - 1]) run.push_back(column[keep[k]]);
    column.clear();
  };
  for (std::size_t i = 0; i < series_.size(); ++i) {
    const RgbColor c = kCurveColors[i % 6];
    run.clear();
    column.clear();
    for (auto [x, y] : series_[i].points) {
      ROR_TRY(poll.tick());
      const Pt q = px(x, y);
      if (std::isfinite(q.x) && std::isfinite(q.y)) {
        if (merge) {
          if (!column.empty() && std::floor(column.back().x) != std::floor(q.x)) flush_column();
          column.push_back(q);
        } else {
          run.push_back(q);
        }
        if (run.size() > kPollCells) {
          ROR_TRY(cv.polyline(run, c, 2));
          run.erase(run.begin(), run.end() - 1);
        }
        continue;
      }
      flush_column();
      ROR_TRY(cv.polyline(run, c, 2));
      run.clear();
    }
    flush_column();
    ROR_TRY(cv.polyline(run, c, 2));
    run.clear();
    for (auto [x, y] : series_[i].points) {
      ROR_TRY(poll.tick());
      const Pt q = px(x, y);
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
      run.push_back(q);
      if (run.size() >= kPollCells) {
        ROR_TRY(cv.dots(run, 3.0, c));
        run.clear();
      }
    }
    ROR_TRY(cv.dots(run, 3.0, c));
  }

  // Legend: at the middle of the right side of the plotting area.
  if (series_.size() >= 2) {
    double name_w = 0.0;
    for (const Series& s : series_) {
      auto m = measure_text(s.name, 12);
      if (!m.ok()) return m.error();
      name_w = std::max(name_w, m->width);
    }
    const int row = 18;
    const int bw = static_cast<int>(std::ceil(10 + 30 + name_w + 10));
    const int bh = static_cast<int>(20 + row * series_.size());
    const int bx1 = static_cast<int>(right) - 5, bx0 = bx1 - bw;
    const int by0 = static_cast<int>((top + bottom) / 2.0 - bh / 2.0), by1 = by0 + bh;
    ROR_TRY(cv.fill_rect(bx0, by0, bx1, by1, RgbColor{255, 255, 255}, 0.85));
    ROR_TRY(cv.stroke_rect(bx0, by0, bx1, by1, kBlack));
    for (std::size_t i = 0; i < series_.size(); ++i) {
      const double yc = by0 + 10 + row * (i + 0.5);
      const Pt sample[2] = {{bx0 + 10.0, yc}, {bx0 + 28.0, yc}};
      ROR_TRY(cv.polyline(sample, kCurveColors[i % 6], 2));
      auto m = measure_text(series_[i].name, 12);
      if (!m.ok()) return m.error();
      ROR_TRY(cv.text({bx0 + 40.0, yc - (m->ascent + m->descent) / 2.0}, series_[i].name, 12, kBlack,
                      TextAnchor::TopLeft));
    }
  }
  return {};
}

}  // namespace ror::viz
