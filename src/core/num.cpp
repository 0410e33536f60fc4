#include "core/num.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace ror {

namespace {

// The decimal exponents written in plain notation by write_shortest: up to
// four zeros after the point, up to sixteen integral digits (Python's
// choice for a float's text).
constexpr int kPlainExponentMin = -4;
constexpr int kPlainExponentMax = 15;

// The integer v written as its shortest round-trip digits followed by
// zeros ("1.5e+30" -> "1500000000000000000000000000000"); 0 when the
// shortest form has digits after the point (not an integer text).
std::size_t integral_from_shortest(char* buf, double v) {
  char sci[32];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const std::string_view text(sci, static_cast<std::size_t>(r.ptr - sci));
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) return 0;
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  char* p = buf;
  int digits = 0;
  for (char ch : text.substr(0, e)) {
    if (ch == '-' || (ch >= '0' && ch <= '9')) *p++ = ch;
    if (ch >= '0' && ch <= '9') ++digits;
  }
  const int zeros = exponent - (digits - 1);
  if (zeros < 0) return 0;
  std::memset(p, '0', static_cast<std::size_t>(zeros));
  return static_cast<std::size_t>(p - buf) + static_cast<std::size_t>(zeros);
}

}  // namespace

std::size_t Num::write(char* buf) const {
  if (std::isnan(v)) {
    std::memcpy(buf, "NaN", 3);
    return 3;
  }
  if (std::isinf(v)) {
    if (v < 0) {
      std::memcpy(buf, "-inf", 4);
      return 4;
    }
    std::memcpy(buf, "inf", 3);
    return 3;
  }
  // Every double of magnitude 2^53 or more is an integer, and all of its
  // integral texts have the same length: there the fixed form breaks the tie
  // by the smallest error and writes the exact value (1.5e30 as
  // 1499999999999999889089448902656). The shortest digits that read back
  // are those of the scientific form; they are padded with zeros instead.
  if (std::fabs(v) >= 0x1p53) {
    if (const std::size_t n = integral_from_shortest(buf, v)) return n;
  }
  // Below that, chars_format::fixed without a precision gives the shortest
  // text that round-trips, in plain notation.
  auto r = std::to_chars(buf, buf + kMaxChars, v, std::chars_format::fixed);
  return static_cast<std::size_t>(r.ptr - buf);
}

std::size_t write_shortest(char* buf, double v) {
  if (!std::isfinite(v)) return Num{v}.write(buf);
  // The shortest digits that read back, in scientific form ("1.5e+30",
  // "1e-05"); the decimal exponent decides the notation.
  char sci[32];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const std::size_t n = static_cast<std::size_t>(r.ptr - sci);
  const std::string_view text(sci, n);
  const std::size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + n, exponent);
  if (exponent >= kPlainExponentMin && exponent <= kPlainExponentMax) return Num{v}.write(buf);
  std::memcpy(buf, sci, n);
  return n;
}

std::string shortest(double v) {
  char buf[kShortestChars];
  return std::string(buf, write_shortest(buf, v));
}

std::string Num::str() const { return shortest(v); }

std::string fixed(double v, unsigned precision) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // 309 integral digits + sign + point + precision decimals.
  std::string out(precision + 320, '\0');
  auto r = std::to_chars(out.data(), out.data() + out.size(), v, std::chars_format::fixed,
                         static_cast<int>(precision));
  out.resize(static_cast<std::size_t>(r.ptr - out.data()));
  return out;
}

std::string name_list(const std::string* names, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace ror
