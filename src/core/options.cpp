/*
 * Turns an option's text into an index into its table's names. The text is trimmed by decoding
 * UTF-8 code points from both ends, then compared with the names and, if none matches, with the
 * aliases. When nothing matches, the error text is built from the same table and the same trimmed
 * text.
 */
#include "core/options.hpp"

#include <cstdint>

namespace ror {

namespace {

// Decodes the code point starting at s[i] (valid UTF-8 assumed; a stray
// byte decodes as itself) and its length.
std::uint32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  // A lead byte at the very end of the view is returned as it is, so no read goes past the end.
  if (b < 0x80 || i + 1 >= s.size()) {
    len = 1;
    return b;
  }
  auto c = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  // The no-break space C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, with length 2.
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    return ((b & 0x1Fu) << 6) | c(1);
  }
  if ((b & 0xF0) == 0xE0 && i + 2 < s.size()) {
    len = 3;
    return ((b & 0x0Fu) << 12) | (c(1) << 6) | c(2);
  }
  if ((b & 0xF8) == 0xF0 && i + 3 < s.size()) {
    len = 4;
    return ((b & 0x07u) << 18) | (c(1) << 12) | (c(2) << 6) | c(3);
  }
  len = 1;
  return b;
}

bool is_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_continuation(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

}  // namespace

std::size_t space_length(std::string_view s, std::size_t i) {
  std::size_t len;
  return is_space(decode(s, i, len)) ? len : 0;
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t len;
    if (!is_space(decode(s, b, len))) break;
    b += len;
  }
  std::size_t e = s.size();
  // Steps back over continuation bytes to a possible lead byte. The decoded length must end
  // exactly at e: in "a", space, 0x80 the step back reaches the space, but 1 + 1 is not 3, so
  // trimming stops and the stray byte stays.
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && is_continuation(s[start])) --start;
    std::size_t len;
    if (!is_space(decode(s, start, len)) || start + len != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::size_t> parse_option(const OptionTable& t, std::string_view text) {
  std::string_view v = trim(text);
  for (std::size_t i = 0; i < t.names.size(); ++i)
    if (iequals_ascii(v, t.names[i])) return i;
  // An alias yields the index of the name it stands for, so callers cannot tell which spelling was
  // used.
  for (const auto& a : t.aliases)
    if (iequals_ascii(v, a.text)) return a.index;
  return std::nullopt;
}

std::string unknown_option_message(const OptionTable& t, std::string_view text) {
  std::string out = "unknown ";
  out += t.option;
  out += " '";
  out += trim(text);
  out += "' (expected ";
  for (std::size_t i = 0; i < t.names.size(); ++i) {
    if (i) out += '|';
    out += t.names[i];
  }
  out += ')';
  return out;
}

Result<std::size_t> parse_option_or_error(const OptionTable& t, std::string_view text) {
  if (auto i = parse_option(t, text)) return *i;
  return Error::message(unknown_option_message(t, text));
}

}  // namespace ror
