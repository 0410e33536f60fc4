// Text metrics of the sans-serif font, shared by both canvases: one Cairo
// context on a 1 x 1 image surface per thread, with the font fontconfig
// picks for "sans-serif" through FreeType.
#include <cairo.h>

#include <cstdint>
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

// The length of the well-formed UTF-8 sequence at the start of `s` (its
// first byte at least 0x80), or 0 when there is none: a stray continuation
// byte, a truncated or overlong sequence, a surrogate or a code point past
// U+10FFFF. `cp` receives the code point.
std::size_t utf8_sequence(std::string_view s, std::uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(0);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  return len;
}

}  // namespace

std::string shown_text(std::string_view s) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto ch = static_cast<unsigned char>(s[i]);
    if (ch < 0x80) {
      const bool control = (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') || ch == 0x7F;
      if (control) out += kReplacement;
      else out += static_cast<char>(ch);
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = utf8_sequence(s.substr(i), cp);
    const bool noncharacter = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
    // The C1 controls, control characters as the C0 ones are.
    const bool c1 = cp >= 0x80 && cp <= 0x9F;
    if (len == 0 || noncharacter || c1) {
      out += kReplacement;
      i += len == 0 ? 1 : len;
      continue;
    }
    out += s.substr(i, len);
    i += len;
  }
  return out;
}

Result<TextMetrics> measure_text(std::string_view text, double size) {
  thread_local Measurer m;
  cairo_set_font_size(m.cr, size);
  cairo_font_extents_t fe;
  cairo_font_extents(m.cr, &fe);
  const std::string s = shown_text(text);
  cairo_text_extents_t te;
  cairo_text_extents(m.cr, s.c_str(), &te);
  const cairo_status_t st = cairo_status(m.cr);
  if (st != CAIRO_STATUS_SUCCESS) return pl_err(cairo_status_to_string(st));
  return TextMetrics{te.x_advance, fe.ascent, fe.descent};
}

}  // namespace ror::viz
