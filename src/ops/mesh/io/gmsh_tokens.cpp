/*
 * Cuts text into lines or tokens and turns single tokens into numbers. Lines and Tokens hand out
 * views from a moving cursor, so the text must outlive both them and their pieces; nullopt from
 * next() means the input is used up. The parsers take one whole token and give nullopt rather than
 * a value read from its valid beginning.
 */
#include "ops/mesh/io/gmsh_tokens.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <limits>

#include "core/options.hpp"

namespace ror::ops::mesh::gmsh {

std::optional<std::string_view> Lines::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  const std::size_t nl = text_.find('\n', pos_);
  const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
  const std::string_view line = text_.substr(pos_, end - pos_);
  // So "a\n\nb" gives "a", an empty piece and "b", while "a\n" gives only "a".
  pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
  return line;
}

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The length of the white space starting at s[i] (0 for anything else):
// ASCII directly, other code points through the Unicode table.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The range 0x09 to 0x0D includes the vertical tab, which splits tokens here but is not removed
  // by trim_ascii.
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  return space_length(s, i);
}

}  // namespace

std::optional<std::string_view> Tokens::next() {
  std::size_t n;
  while (pos_ < text_.size() && (n = space_at(text_, pos_)) != 0) pos_ += n;
  if (pos_ >= text_.size()) return std::nullopt;
  const std::size_t start = pos_;
  while (pos_ < text_.size() && space_at(text_, pos_) == 0) ++pos_;
  return text_.substr(start, pos_ - start);
}

std::string_view trim_ascii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && ascii_space(s[b])) ++b;
  while (e > b && ascii_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, the bytes C0 80 decode to 0, below the 0x80 a two-byte form must reach.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, since unsigned overflow would wrap silently: after
    // 1844674407370955161 a digit 5 still fits and a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // parse_unsigned accepts a "+" of its own, so without this test "-+5" would read as -5.
  if (s.empty() || s[0] == '+') return std::nullopt;
  const auto v = parse_unsigned(s);
  if (!v) return std::nullopt;
  if (negative) {
    // A negative magnitude may reach 2^63, so the smallest int64 is accepted; subtracting as
    // unsigned avoids the signed overflow of negating it.
    if (*v > std::uint64_t{1} << 63) return std::nullopt;
    return static_cast<std::int64_t>(0 - *v);
  }
  if (*v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::optional<double> parse_double(std::string_view s) {
  // from_chars takes no leading "+"; a sign after it is not a number.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Comes before the range test, so "1e999x" is refused instead of reading as inf.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Out of range: the usual decimal reading gives inf or 0 with the sign.
    return std::strtod(std::string(s).c_str(), nullptr);
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace ror::ops::mesh::gmsh
