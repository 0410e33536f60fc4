// The one drawing surface of the plotting layer, with two back ends: the
// raster canvas (RGB pixels through Cairo: PNG files, and the frame buffer
// a viewer presents) and the SVG canvas (text written by hand, one element
// per line with a fixed attribute order, which the SVG compaction relies
// on). Both take the same calls with the same pixel coordinates and the
// same text metrics, so a PNG and an SVG of one view show the same shapes.
//
// Coordinates are pixels from the top-left corner of the whole canvas,
// x right, y down. A rectangle is given by two corners and covers both
// (the pixel rows and columns x0..x1, y0..y1). A shape with a point that
// is not finite (a degenerate view) is skipped by both canvases.
#pragma once

#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "viz/types.hpp"

namespace ror::viz {

struct Pt {
  double x, y;
};

inline bool finite(Pt p) { return std::isfinite(p.x) && std::isfinite(p.y); }

enum class TextAnchor : std::uint8_t { TopLeft, Center };

struct TextMetrics {
  double width;    // advance of the whole text
  double ascent;   // of the font at that size
  double descent;  // positive, below the baseline
};

// A text as every figure shows it, the one form in which texts reach the
// font and the files: every character that an XML file cannot carry even
// as a reference or that the font machinery refuses (the C0 controls other
// than tab, line feed and carriage return; DEL; the C1 controls U+0080 to
// U+009F; the Unicode noncharacters,
// U+FDD0 to U+FDEF and the last two of every plane; bytes that are not
// UTF-8) becomes U+FFFD, so a title, label or component name holding one
// is drawn, and written, with a mark where it stood.
std::string shown_text(std::string_view text);

// The sans-serif font's metrics for a text (as shown_text gives it) at a
// pixel size, shared by both back ends (FreeType through fontconfig's
// "sans-serif").
Result<TextMetrics> measure_text(std::string_view text, double size);

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // True for pixels, false for vector output: shapes that fall on the same
  // pixels may be merged on a raster, never in a vector file.
  virtual bool is_raster() const { return false; }

  virtual Status fill_rect(int x0, int y0, int x1, int y1, RgbColor c, double opacity = 1.0) = 0;
  // A 1-pixel outline through the centres of the border pixels.
  virtual Status stroke_rect(int x0, int y0, int x1, int y1, RgbColor c) = 0;
  // An open line through the points, `width` pixels wide.
  virtual Status polyline(std::span<const Pt> pts, RgbColor c, int width) = 0;
  // A filled polygon without border, drawn without anti-aliasing so that
  // abutting polygons leave no seam.
  virtual Status fill_polygon(std::span<const Pt> pts, RgbColor c) = 0;
  virtual Status circle(Pt centre, double radius, RgbColor c, bool filled) = 0;
  // Filled circles of one radius and colour, in order (their union, as
  // drawing each would give).
  virtual Status dots(std::span<const Pt> centres, double radius, RgbColor c) {
    for (const Pt& p : centres) ROR_TRY(circle(p, radius, c, true));
    return {};
  }
  // Sans-serif text of `size` pixels; rotation in degrees, counter-clockwise
  // about the anchor point.
  virtual Status text(Pt at, std::string_view s, double size, RgbColor c, TextAnchor anchor,
                      double rotation = 0.0) = 0;
};

// A rectangle of a canvas: what one drawing step may use. Overlays work in
// coordinates relative to its top-left corner.
struct Area {
  Canvas* canvas;
  int x = 0, y = 0, w = 0, h = 0;

  static Area whole(Canvas& c) { return Area{&c, 0, 0, c.width(), c.height()}; }
  // The top `rows` rows and the rest below them.
  Area top(int rows) const { return Area{canvas, x, y, w, rows}; }
  Area below(int rows) const { return Area{canvas, x, y + rows, w, h - rows}; }
};

}  // namespace ror::viz
