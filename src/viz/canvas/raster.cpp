#include "viz/canvas/raster.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ror::viz {
namespace {

cairo_t* ctx(void* p) { return static_cast<cairo_t*>(p); }

void set_color(cairo_t* cr, RgbColor c, double opacity = 1.0) {
  if (opacity >= 1.0) cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
  else cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, opacity);
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<std::unique_ptr<RasterCanvas>> RasterCanvas::create(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    Error e = pl_err(cairo_status_to_string(cairo_surface_status(s)));
    cairo_surface_destroy(s);
    return e;
  }
  cairo_t* cr = cairo_create(s);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    Error e = pl_err(cairo_status_to_string(cairo_status(cr)));
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return e;
  }
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  return std::unique_ptr<RasterCanvas>(new RasterCanvas(s, cr, w, h));
}

RasterCanvas::~RasterCanvas() {
  cairo_destroy(ctx(cr_));
  cairo_surface_destroy(static_cast<cairo_surface_t*>(surface_));
}

Status RasterCanvas::check() const {
  const cairo_status_t st = cairo_status(ctx(cr_));
  if (st != CAIRO_STATUS_SUCCESS) return pl_err(cairo_status_to_string(st));
  return {};
}

Status RasterCanvas::fill_rect(int x0, int y0, int x1, int y1, RgbColor c, double opacity) {
  end_direct();
  cairo_t* cr = ctx(cr_);
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  set_color(cr, c, opacity);
  cairo_rectangle(cr, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  cairo_fill(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  return check();
}

Status RasterCanvas::stroke_rect(int x0, int y0, int x1, int y1, RgbColor c) {
  end_direct();
  cairo_t* cr = ctx(cr_);
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  set_color(cr, c);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, x1 - x0, y1 - y0);
  cairo_stroke(cr);
  return check();
}

Status RasterCanvas::polyline(std::span<const Pt> pts, RgbColor c, int width) {
  if (pts.size() < 2 || !std::all_of(pts.begin(), pts.end(), finite)) return {};
  if (width == 1) {
    begin_direct();
    if (pts.size() == 2) {
      // A horizontal or vertical line covers one row or column of whole
      // pixels: it runs through pixel centres.
      Pt a = pts[0], b = pts[1];
      if (a.y == b.y) a.y = b.y = std::floor(a.y) + 0.5;
      if (a.x == b.x) a.x = b.x = std::floor(a.x) + 0.5;
      line1(a, b, c);
      return {};
    }
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) line1(pts[i], pts[i + 1], c);
    return {};
  }
  if (width == 2 && pts.size() == 2) {
    // The edges of a wireframe, by the million: drawn here rather than as
    // one Cairo stroke each (four times the time of the faces' fill).
    begin_direct();
    wide_segment(pts[0], pts[1], c, 2.0);
    return {};
  }
  end_direct();
  cairo_t* cr = ctx(cr_);
  set_color(cr, c);
  cairo_set_line_width(cr, width);
  // A 1-pixel horizontal or vertical line covers one row or column of
  // pixels only when it runs through pixel centres.
  const bool thin = width % 2 == 1;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    double x = pts[i].x, y = pts[i].y;
    if (thin && pts.size() == 2) {
      if (pts[0].y == pts[1].y) y = std::floor(y) + 0.5;
      if (pts[0].x == pts[1].x) x = std::floor(x) + 0.5;
    }
    if (i == 0) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
  }
  cairo_stroke(cr);
  return check();
}

// Scanline fill sampled at pixel centres (even-odd rule), the coverage
// rule of a fill without anti-aliasing.
Status RasterCanvas::fill_polygon(std::span<const Pt> pts, RgbColor c) {
  if (pts.size() < 3) return {};
  double y_lo = pts[0].y, y_hi = pts[0].y;
  for (const Pt& p : pts) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
    y_lo = std::min(y_lo, p.y);
    y_hi = std::max(y_hi, p.y);
  }
  std::uint8_t* data = begin_direct();
  const int row0 = std::max(0, static_cast<int>(std::ceil(y_lo - 0.5)));
  const int row1 = std::min(h_ - 1, static_cast<int>(std::ceil(y_hi - 0.5)) - 1);
  const std::uint32_t px = 0xff000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b;
  for (int row = row0; row <= row1; ++row) {
    const double yc = row + 0.5;
    xs_.clear();
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const Pt& a = pts[i];
      const Pt& b = pts[(i + 1) % pts.size()];
      if ((a.y <= yc && yc < b.y) || (b.y <= yc && yc < a.y)) xs_.push_back(a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y));
    }
    std::sort(xs_.begin(), xs_.end());
    std::uint32_t* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride_);
    for (std::size_t k = 0; k + 1 < xs_.size(); k += 2) {
      const int x0 = std::max(0, static_cast<int>(std::ceil(xs_[k] - 0.5)));
      const int x1 = std::min(w_, static_cast<int>(std::ceil(xs_[k + 1] - 0.5)));
      for (int x = x0; x < x1; ++x) line[x] = px;
    }
  }
  return {};
}

std::uint8_t* RasterCanvas::begin_direct() {
  if (!direct_) {
    cairo_surface_t* s = static_cast<cairo_surface_t*>(surface_);
    cairo_surface_flush(s);
    data_ = cairo_image_surface_get_data(s);
    stride_ = cairo_image_surface_get_stride(s);
    direct_ = true;
  }
  return data_;
}

void RasterCanvas::end_direct() {
  if (direct_) {
    cairo_surface_mark_dirty(static_cast<cairo_surface_t*>(surface_));
    direct_ = false;
  }
}

void RasterCanvas::blend(int x, int y, RgbColor c, double coverage) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_ || !(coverage > 0.0)) return;
  if (coverage > 1.0) coverage = 1.0;
  std::uint32_t* p = reinterpret_cast<std::uint32_t*>(data_ + static_cast<std::ptrdiff_t>(y) * stride_) + x;
  const std::uint32_t v = *p;
  auto mix = [&](int shift, std::uint8_t to) {
    const double from = (v >> shift) & 0xff;
    return static_cast<std::uint32_t>(std::lround(from + (to - from) * coverage)) << shift;
  };
  *p = 0xff000000u | mix(16, c.r) | mix(8, c.g) | mix(0, c.b);
}

// A 1-pixel anti-aliased line (Xiaolin Wu): each step along the major
// axis shares its coverage between the two nearest pixel centres; a
// horizontal or vertical line through pixel centres covers one row or
// column of whole pixels.
void RasterCanvas::line1(Pt a, Pt b, RgbColor c) {
  if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return;
  // Pixel-centre coordinates.
  double x0 = a.x - 0.5, y0 = a.y - 0.5, x1 = b.x - 0.5, y1 = b.y - 0.5;
  const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
  if (steep) {
    std::swap(x0, y0);
    std::swap(x1, y1);
  }
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const double dx = x1 - x0;
  const double grad = dx == 0.0 ? 0.0 : (y1 - y0) / dx;
  auto plot = [&](int major, int minor, double cov) {
    if (steep) blend(minor, major, c, cov);
    else blend(major, minor, c, cov);
  };
  const int first = static_cast<int>(std::lround(x0));
  const int last = static_cast<int>(std::lround(x1));
  // Keep the walk inside the surface: the line's other pixels are off it.
  const int lo = std::max(first, -1), hi = std::min(last, (steep ? h_ : w_) + 1);
  for (int x = lo; x <= hi; ++x) {
    // The end pixels take the part of their pixel the line covers.
    double span = 1.0;
    if (x == first) span = std::min(1.0, (first + 0.5) - x0);
    if (x == last) span = std::min(span, x1 - (last - 0.5));
    if (first == last) span = std::max(dx, 0.0) + (dx == 0.0 ? 1.0 : 0.0);
    const double y = y0 + grad * (x - x0);
    const double fy = std::floor(y);
    const double frac = y - fy;
    plot(x, static_cast<int>(fy), span * (1.0 - frac));
    plot(x, static_cast<int>(fy) + 1, span * frac);
  }
}

// An anti-aliased segment `width` pixels wide with butt ends, what a
// Cairo stroke of it covers: the rectangle around the segment. Each pixel
// takes the part of its area the rectangle covers, measured exactly
// across the line's major axis and on four sub-columns along it. For
// widths up to 2 pixels (the rows a column may touch are counted for them).
void RasterCanvas::wide_segment(Pt a, Pt b, RgbColor c, double width) {
  double x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
  if (steep) {
    std::swap(x0, y0);
    std::swap(x1, y1);
  }
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const double dx = x1 - x0, dy = y1 - y0;
  const double len2 = dx * dx + dy * dy;
  if (!(len2 > 0.0)) return;  // a stroke of no length covers nothing
  const double len = std::sqrt(len2);
  const double half = width / 2.0;
  const double grad = dy / dx;                      // |grad| <= 1
  const double hw = half * len / dx;                // half extent across the major axis
  const double reach = half * std::fabs(dy) / len;  // the ends' overhang along it
  const int major_size = steep ? h_ : w_, minor_size = steep ? w_ : h_;
  // The columns on the surface only (clamped before the conversion: the
  // ends may lie far off it).
  const double from = std::max(std::floor(x0 - reach), 0.0), to = std::min(std::floor(x1 + reach), major_size - 1.0);
  if (!(from <= to)) return;
  const int first = static_cast<int>(from), last = static_cast<int>(to);
  constexpr int kSub = 4;
  constexpr int kRows = 10;
  double cov[kRows];
  for (int X = first; X <= last; ++X) {
    const double yc = y0 + grad * (X + 0.5 - x0);
    if (!(yc > -4.0 && yc < minor_size + 4.0)) continue;  // this column's pixels are off the surface
    const int base = static_cast<int>(std::floor(yc - hw)) - 2;
    std::fill(cov, cov + kRows, 0.0);
    for (int k = 0; k < kSub; ++k) {
      const double x = X + (k + 0.5) / kSub;
      const double t = (x - x0) * dx;  // the projection on the segment, times its length
      double lo = y0 + grad * (x - x0) - hw, hi = lo + 2.0 * hw;
      // The butt ends: 0 <= t + (y − y0)·dy <= len².
      if (dy != 0.0) {
        const double e0 = y0 - t / dy, e1 = y0 + (len2 - t) / dy;
        lo = std::max(lo, std::min(e0, e1));
        hi = std::min(hi, std::max(e0, e1));
      } else if (t < 0.0 || t > len2) {
        continue;
      }
      if (!(hi > lo)) continue;
      const int r0 = std::max(static_cast<int>(std::floor(lo)), base);
      const int r1 = std::min(static_cast<int>(std::floor(hi)), base + kRows - 1);
      for (int r = r0; r <= r1; ++r) cov[r - base] += (std::min(hi, r + 1.0) - std::max(lo, static_cast<double>(r))) / kSub;
    }
    for (int i = 0; i < kRows; ++i) {
      const int r = base + i;
      if (r < 0 || r >= minor_size || !(cov[i] > 0.0)) continue;
      if (steep) blend(r, X, c, cov[i]);
      else blend(X, r, c, cov[i]);
    }
  }
}

Status RasterCanvas::circle(Pt centre, double radius, RgbColor c, bool filled) {
  if (!finite(centre) || !std::isfinite(radius)) return {};
  end_direct();
  cairo_t* cr = ctx(cr_);
  set_color(cr, c);
  cairo_new_sub_path(cr);
  cairo_arc(cr, centre.x, centre.y, radius, 0.0, 2.0 * M_PI);
  if (filled) {
    cairo_fill(cr);
  } else {
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
  }
  return check();
}

Status RasterCanvas::dots(std::span<const Pt> centres, double radius, RgbColor c) {
  if (centres.empty() || !std::isfinite(radius)) return {};
  // Centres on one quarter-pixel column whose rows lie within a pixel of
  // each other cover what one capsule does (a line 2r wide with round ends
  // through them; between two centres a pixel apart the union of discs of
  // radius 3 dips 0.04 pixel inside it): a dense run of markers is one
  // stroke, not thousands of discs.
  std::vector<std::pair<double, double>> at;  // (column, row)
  at.reserve(centres.size());
  for (const Pt& p : centres)
    if (finite(p)) at.emplace_back(std::round(p.x * 4) / 4, p.y);
  std::sort(at.begin(), at.end());
  end_direct();
  cairo_t* cr = ctx(cr_);
  set_color(cr, c);
  cairo_set_line_width(cr, 2 * radius);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (std::size_t i = 0; i < at.size();) {
    std::size_t j = i + 1;
    while (j < at.size() && at[j].first == at[i].first && at[j].second - at[j - 1].second <= 1.0) ++j;
    const double x = at[i].first, y0 = at[i].second, y1 = at[j - 1].second;
    if (y1 > y0) {
      cairo_move_to(cr, x, y0);
      cairo_line_to(cr, x, y1);
      cairo_stroke(cr);
    } else {
      cairo_new_sub_path(cr);
      cairo_arc(cr, x, y0, radius, 0.0, 2.0 * M_PI);
      cairo_fill(cr);
    }
    i = j;
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  return check();
}

Status RasterCanvas::text(Pt at, std::string_view s, double size, RgbColor c, TextAnchor anchor, double rotation) {
  if (s.empty() || !finite(at)) return {};
  auto m = measure_text(s, size);
  if (!m.ok()) return m.error();
  end_direct();
  cairo_t* cr = ctx(cr_);
  const std::string str = shown_text(s);
  cairo_save(cr);
  cairo_set_font_size(cr, size);
  set_color(cr, c);
  cairo_translate(cr, at.x, at.y);
  if (rotation != 0.0) cairo_rotate(cr, -rotation * M_PI / 180.0);
  double dx = 0.0, dy = m->ascent;
  if (anchor == TextAnchor::Center) {
    dx = -m->width / 2.0;
    dy = m->ascent - (m->ascent + m->descent) / 2.0;
  }
  cairo_move_to(cr, dx, dy);
  cairo_show_text(cr, str.c_str());
  cairo_restore(cr);
  return check();
}

Result<std::string> RasterCanvas::png() {
  end_direct();
  cairo_surface_t* s = static_cast<cairo_surface_t*>(surface_);
  cairo_surface_flush(s);
  std::string out;
  const cairo_status_t st = cairo_surface_write_to_png_stream(s, &append_bytes, &out);
  if (st != CAIRO_STATUS_SUCCESS) return pl_err(cairo_status_to_string(st));
  return out;
}

RasterCanvas::Rows RasterCanvas::rows() {
  end_direct();
  cairo_surface_t* s = static_cast<cairo_surface_t*>(surface_);
  cairo_surface_flush(s);
  return Rows{cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s)};
}

RgbColor RasterCanvas::pixel(int x, int y) {
  end_direct();
  cairo_surface_t* s = static_cast<cairo_surface_t*>(surface_);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::uint32_t v;
  std::memcpy(&v, data + y * stride + x * 4, 4);
  return RgbColor{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace ror::viz
