#include "viz/canvas/raster.hpp"

#include <cairo.h>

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
  if (pts.size() < 2) return {};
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

Status RasterCanvas::fill_polygon(std::span<const Pt> pts, RgbColor c) {
  if (pts.size() < 3) return {};
  cairo_t* cr = ctx(cr_);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  set_color(cr, c);
  cairo_move_to(cr, pts[0].x, pts[0].y);
  for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  return check();
}

Status RasterCanvas::circle(Pt centre, double radius, RgbColor c, bool filled) {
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

Status RasterCanvas::text(Pt at, std::string_view s, double size, RgbColor c, TextAnchor anchor, double rotation) {
  if (s.empty()) return {};
  auto m = measure_text(s, size);
  if (!m.ok()) return m.error();
  cairo_t* cr = ctx(cr_);
  const std::string str(s);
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

Result<std::string> RasterCanvas::png() const {
  cairo_surface_t* s = static_cast<cairo_surface_t*>(surface_);
  cairo_surface_flush(s);
  std::string out;
  const cairo_status_t st = cairo_surface_write_to_png_stream(s, &append_bytes, &out);
  if (st != CAIRO_STATUS_SUCCESS) return pl_err(cairo_status_to_string(st));
  return out;
}

RgbColor RasterCanvas::pixel(int x, int y) const {
  cairo_surface_t* s = static_cast<cairo_surface_t*>(surface_);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::uint32_t v;
  std::memcpy(&v, data + y * stride + x * 4, 4);
  return RgbColor{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace ror::viz
