// Text metrics of the sans-serif font, shared by both canvases: one Cairo
// context on a 1 x 1 image surface per thread, with the font fontconfig
// picks for "sans-serif" through FreeType.
#include <cairo.h>

#include <string>

#include "viz/canvas/canvas.hpp"

namespace ror::viz {
namespace {

struct Measurer {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  Measurer() {
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cr = cairo_create(surface);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }
  ~Measurer() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

}  // namespace

Result<TextMetrics> measure_text(std::string_view text, double size) {
  thread_local Measurer m;
  cairo_set_font_size(m.cr, size);
  cairo_font_extents_t fe;
  cairo_font_extents(m.cr, &fe);
  const std::string s(text);
  cairo_text_extents_t te;
  cairo_text_extents(m.cr, s.c_str(), &te);
  const cairo_status_t st = cairo_status(m.cr);
  if (st != CAIRO_STATUS_SUCCESS) return pl_err(cairo_status_to_string(st));
  return TextMetrics{te.x_advance, fe.ascent, fe.descent};
}

}  // namespace ror::viz
