/*
 * Turns drawing calls into SVG text. The constructor opens the root element, and the drawing
 * methods append elements to `out_`, which `roll` moves into `done_` once it is full. Shapes with
 * non-finite coordinates are skipped with a success status, so one bad sample does not stop a
 * figure. `finish` closes the root and gives the blocks away, so it must be the last call and made
 * once.
 */
#include "viz/canvas/svg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ror::viz {
namespace {

void append_color(std::string& out, RgbColor c) { fmt::format_to(std::back_inserter(out), "#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

// Values of 1 or more become a bare "1", which the header promises for full opacity. Others go
// through `svg_number`, so 0.85 stays "0.85" and 0.999 also rounds to "1".
void append_opacity(std::string& out, double opacity) {
  out += " opacity=\"";
  out += opacity >= 1.0 ? std::string("1") : svg_number(opacity);
  out += '"';
}

void append_points(std::string& out, std::span<const Pt> pts) {
  out += " points=\"";
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // The separator goes before each pair but the first: (1, 2) and (3.5, 4) give "1,2 3.5,4".
    if (i) out += ' ';
    out += svg_number(pts[i].x);
    out += ',';
    out += svg_number(pts[i].y);
  }
  out += '"';
}

// Text content with the markup characters and the line breaks as
// references (the text comes as shown_text gives it: every character left
// is one XML carries).
void append_escaped(std::string& out, std::string_view s) {
  // Working byte by byte is enough for UTF-8: the bytes of a multi-byte character never equal
  // these ASCII characters, so they pass through unchanged.
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += ch;
    }
  }
}

}  // namespace

std::string svg_number(double v) {
  // fmt would print "nan" or "inf", which are not SVG numbers.
  if (!std::isfinite(v)) return "0";
  // Two decimals are always printed, so stripping zeros stops at the point at the latest and
  // whole-number zeros survive: 100 goes "100.00", "100.", "100".
  std::string s = fmt::format("{:.2f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  // A small negative such as -0.001 prints as "-0.00" and is stripped to "-0".
  if (s == "-0") s = "0";
  return s;
}

SvgCanvas::SvgCanvas(int w, int h) : w_(w), h_(h) {
  fmt::format_to(std::back_inserter(out_),
                 "<svg width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" xmlns=\"http://www.w3.org/2000/svg\" "
                 "xml:space=\"preserve\">\n",
                 w, h, w, h);
  // Abutting faces are filled without anti-aliasing, as on the raster
  // canvas: a renderer that smooths each edge leaves a seam between them.
  out_ += "<style>polygon{shape-rendering:crispEdges}</style>\n";
}

Status SvgCanvas::fill_rect(int x0, int y0, int x1, int y1, RgbColor c, double opacity) {
  roll();
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  // Both corners are inclusive, hence the + 1: x from 2 to 5 is 4 pixels wide. The swaps above
  // keep the size at 1 or more.
  fmt::format_to(std::back_inserter(out_), "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"", x0, y0, x1 - x0 + 1,
                 y1 - y0 + 1);
  append_opacity(out_, opacity);
  out_ += " fill=\"";
  append_color(out_, c);
  out_ += "\"/>\n";
  return {};
}

Status SvgCanvas::stroke_rect(int x0, int y0, int x1, int y1, RgbColor c) {
  roll();
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  // The outline runs through pixel centres: x from 2 to 5 gives a path from 2.5 to 5.5, whose
  // 1-pixel stroke covers 2 to 6, the same columns `fill_rect` fills.
  fmt::format_to(std::back_inserter(out_), "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"", svg_number(x0 + 0.5),
                 svg_number(y0 + 0.5), x1 - x0, y1 - y0);
  append_opacity(out_, 1.0);
  out_ += " fill=\"none\" stroke=\"";
  append_color(out_, c);
  out_ += "\"/>\n";
  return {};
}

Status SvgCanvas::polyline(std::span<const Pt> pts, RgbColor c, int width) {
  // One non-finite point drops the whole line, because `svg_number` would write it as 0 and draw a
  // false segment.
  if (pts.size() < 2 || !std::all_of(pts.begin(), pts.end(), finite)) return {};
  if (width == 1 && pts.size() == 2 && (pts[0].x == pts[1].x || pts[0].y == pts[1].y)) {
    // A 1-pixel horizontal or vertical line through pixel centres covers
    // one row or column, as on the raster canvas.
    Pt ab[2] = {pts[0], pts[1]};
    // Both y = 10 and y = 10.7 become 10.5, so the stroke covers exactly the row from 10 to 11.
    if (ab[0].y == ab[1].y) ab[0].y = ab[1].y = std::floor(ab[0].y) + 0.5;
    if (ab[0].x == ab[1].x) ab[0].x = ab[1].x = std::floor(ab[0].x) + 0.5;
    return polyline_points(ab, c, width);
  }
  return polyline_points(pts, c, width);
}

// Expects points already checked by `polyline`; nothing is filtered here.
Status SvgCanvas::polyline_points(std::span<const Pt> pts, RgbColor c, int width) {
  roll();
  out_ += "<polyline fill=\"none\"";
  append_opacity(out_, 1.0);
  out_ += " stroke=\"";
  append_color(out_, c);
  fmt::format_to(std::back_inserter(out_), "\" stroke-width=\"{}\"", width);
  append_points(out_, pts);
  out_ += "/>\n";
  return {};
}

Status SvgCanvas::fill_polygon(std::span<const Pt> pts, RgbColor c) {
  roll();
  // Fewer than three points enclose no area.
  if (pts.size() < 3 || !std::all_of(pts.begin(), pts.end(), finite)) return {};
  out_ += "<polygon";
  append_opacity(out_, 1.0);
  out_ += " fill=\"";
  append_color(out_, c);
  out_ += '"';
  append_points(out_, pts);
  out_ += "/>\n";
  return {};
}

Status SvgCanvas::circle(Pt centre, double radius, RgbColor c, bool filled) {
  roll();
  if (!finite(centre) || !std::isfinite(radius)) return {};
  fmt::format_to(std::back_inserter(out_), "<circle cx=\"{}\" cy=\"{}\" r=\"{}\"", svg_number(centre.x),
                 svg_number(centre.y), svg_number(radius));
  append_opacity(out_, 1.0);
  if (filled) {
    out_ += " fill=\"";
    append_color(out_, c);
    // No stroke colour is set, so this width paints no border; it keeps the attribute pattern the
    // header lists.
    out_ += "\" stroke-width=\"1\"/>\n";
  } else {
    out_ += " fill=\"none\" stroke=\"";
    append_color(out_, c);
    out_ += "\" stroke-width=\"1\"/>\n";
  }
  return {};
}

Status SvgCanvas::text(Pt at, std::string_view s, double size, RgbColor c, TextAnchor anchor, double rotation) {
  roll();
  if (s.empty() || !finite(at)) return {};
  // Measuring comes before any output, so a failure leaves no half-written element in the buffer.
  auto m = measure_text(s, size);
  if (!m.ok()) return m.error();
  // The baseline point in the text's own (possibly rotated) frame.
  double dx = 0.0, dy = m->ascent;
  if (anchor == TextAnchor::Center) {
    dx = -m->width / 2.0;
    // Puts the middle of the text's height on `at`: with ascent 10 and descent 4 the baseline lies
    // 10 - 7 = 3 below it.
    dy = m->ascent - (m->ascent + m->descent) / 2.0;
  }
  fmt::format_to(std::back_inserter(out_), "<text x=\"{}\" y=\"{}\"", svg_number(at.x + dx), svg_number(at.y + dy));
  // SVG angles turn clockwise because y points down, so the sign is flipped: 90 is written as -90
  // and the text reads upwards. Turning about `at` rather than the baseline point keeps the anchor
  // in place.
  if (rotation != 0.0)
    fmt::format_to(std::back_inserter(out_), " transform=\"rotate({} {} {})\"", svg_number(-rotation),
                   svg_number(at.x), svg_number(at.y));
  fmt::format_to(std::back_inserter(out_), " font-family=\"sans-serif\" font-size=\"{}\"", svg_number(size));
  append_opacity(out_, 1.0);
  out_ += " fill=\"";
  append_color(out_, c);
  out_ += "\">";
  append_escaped(out_, shown_text(s));
  out_ += "</text>\n";
  return {};
}

void SvgCanvas::roll() {
  // The test comes before an element is written, so a block can pass the limit by the element that
  // crossed it but is never cut inside one.
  if (out_.size() < kSvgBlock) return;
  done_.push_back(std::move(out_));
  // A moved-from string has unspecified content, so it is cleared before reuse.
  out_.clear();
  // The extra eighth leaves room for the element that crosses the limit, usually without another
  // reallocation.
  out_.reserve(kSvgBlock + kSvgBlock / 8);
}

std::vector<std::string> SvgCanvas::finish() {
  out_ += "</svg>\n";
  done_.push_back(std::move(out_));
  // `done_` is a member, so without the move the return would copy every block.
  return std::move(done_);
}

}  // namespace ror::viz
