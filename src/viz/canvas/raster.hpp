// The raster canvas: an RGB image drawn through Cairo (an image surface of
// format RGB24, the pixel layout of an SDL RGB888 window surface). Filled
// polygons are drawn without anti-aliasing (abutting faces would show
// seams otherwise); lines, circles and text keep it. 1-pixel lines of
// rectangles sit on half-pixel coordinates so they cover whole pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viz/canvas/canvas.hpp"

namespace ror::viz {

class RasterCanvas final : public Canvas {
 public:
  // A white-free (zeroed) canvas of w x h pixels, or the drawing library's
  // failure.
  static Result<std::unique_ptr<RasterCanvas>> create(int w, int h);
  ~RasterCanvas() override;

  int width() const override { return w_; }
  int height() const override { return h_; }
  bool is_raster() const override { return true; }
  Status fill_rect(int x0, int y0, int x1, int y1, RgbColor c, double opacity = 1.0) override;
  Status stroke_rect(int x0, int y0, int x1, int y1, RgbColor c) override;
  Status polyline(std::span<const Pt> pts, RgbColor c, int width) override;
  Status fill_polygon(std::span<const Pt> pts, RgbColor c) override;
  Status circle(Pt centre, double radius, RgbColor c, bool filled) override;
  // One path of all the circles, filled once.
  Status dots(std::span<const Pt> centres, double radius, RgbColor c) override;
  Status text(Pt at, std::string_view s, double size, RgbColor c, TextAnchor anchor, double rotation = 0.0) override;

  // The picture as PNG bytes: 8-bit RGB, no alpha channel.
  Result<std::string> png();
  // The pixel of (x, y) (tests and the viewer).
  RgbColor pixel(int x, int y);
  // The finished picture as rows of 32-bit XRGB values (0x··RRGGBB in
  // native byte order; the top byte is unused and need not be 0) `stride`
  // bytes apart: what the viewer presents. Valid until the next drawing
  // call.
  struct Rows {
    const std::uint8_t* data;
    int stride;
  };
  Rows rows();

 private:
  RasterCanvas(void* surface, void* cr, int w, int h) : surface_(surface), cr_(cr), w_(w), h_(h) {}
  Status check() const;
  // Direct pixel access for the shapes drawn here rather than by Cairo
  // (non-anti-aliased polygon fills, 1-pixel lines and 2-pixel segments, which a mesh plot
  // draws by the million): Cairo is told before and after.
  std::uint8_t* begin_direct();
  void end_direct();
  void blend(int x, int y, RgbColor c, double coverage);
  void line1(Pt a, Pt b, RgbColor c);
  void wide_segment(Pt a, Pt b, RgbColor c, double width);
  void* surface_;  // cairo_surface_t
  void* cr_;       // cairo_t
  int w_, h_;
  bool direct_ = false;
  std::uint8_t* data_ = nullptr;
  int stride_ = 0;
  std::vector<double> xs_;  // scanline crossings, reused
};

}  // namespace ror::viz
