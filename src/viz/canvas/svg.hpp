// The SVG canvas: SVG text written by hand into a buffer, one element per
// line, every attribute as ` name="value"` in a fixed order:
//
//   <rect x y width height opacity fill/>                  filled
//   <rect x y width height opacity fill="none" stroke/>    outline (1 px,
//                                                          no stroke-width)
//   <polyline fill="none" opacity stroke stroke-width points/>
//   <polygon opacity fill points/>                         no border
//   <circle cx cy r opacity fill stroke-width/>            filled
//   <circle cx cy r opacity fill="none" stroke stroke-width/>
//   <text x y [transform] font-family font-size opacity fill>escaped</text>
//
// The root carries xml:space="preserve" (texts keep their runs of
// blanks) and is followed by one <style> line that fills polygons without
// anti-aliasing. Full opacity is written opacity="1", colours "#rrggbb", stroke widths as
// whole numbers: the SVG compaction (figure.hpp) counts on exactly these
// patterns. Text is placed with the same font metrics as the raster
// canvas (the baseline sits one ascent below a top-left anchor).
#pragma once

#include <string>
#include <vector>

#include "viz/canvas/canvas.hpp"

namespace ror::viz {

class SvgCanvas final : public Canvas {
 public:
  SvgCanvas(int w, int h);

  int width() const override { return w_; }
  int height() const override { return h_; }
  Status fill_rect(int x0, int y0, int x1, int y1, RgbColor c, double opacity = 1.0) override;
  Status stroke_rect(int x0, int y0, int x1, int y1, RgbColor c) override;
  Status polyline(std::span<const Pt> pts, RgbColor c, int width) override;
  Status fill_polygon(std::span<const Pt> pts, RgbColor c) override;
  Status circle(Pt centre, double radius, RgbColor c, bool filled) override;
  Status text(Pt at, std::string_view s, double size, RgbColor c, TextAnchor anchor, double rotation = 0.0) override;

  // Closes the root element and hands the text over in pieces of about
  // kSvgBlock bytes, each ending with a line (the canvas is then spent).
  std::vector<std::string> finish();

  // The text is kept in blocks of about this many bytes: the SVG of
  // millions of cells is hundreds of megabytes, and growing one string
  // would copy all of it at once (a long step no poll could split).
  static constexpr std::size_t kSvgBlock = std::size_t{1} << 20;

 private:
  Status polyline_points(std::span<const Pt> pts, RgbColor c, int width);
  // Starts a new block once the current one is full (called before each
  // element, so that blocks end with a line).
  void roll();
  std::vector<std::string> done_;
  std::string out_;
  int w_, h_;
};

// A number as SVG attributes show it: at most two decimals, no trailing
// zeros, no "-0".
std::string svg_number(double v);

}  // namespace ror::viz
