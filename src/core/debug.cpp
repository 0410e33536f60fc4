/*
 * Renders scalars and strings to text, and composes already rendered values into structures,
 * tuples, maps and lists. The four composers share one base that appends entries to a single
 * output string and tracks whether there has been an entry yet, which decides separators and
 * closing layout. Entries appear in call order, and the finishing call comes last because it moves
 * the text out.
 */
#include "core/debug.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ror::dbg {

namespace {

// The escapes both quoted forms share: a quote, a backslash, and the line
// feed, carriage return and tab; false for any other byte.
bool short_escape(unsigned char c, std::string& out) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: return false;
  }
}

}  // namespace

// Bytes from 0x80 up are copied as they are, without checking that they form valid UTF-8;
// quoted_bytes does that check.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  // Unsigned bytes matter here: as a signed char, a UTF-8 byte would be negative and pass the test
  // for control characters.
  for (unsigned char c : s) {
    if (short_escape(c, out)) continue;
    switch (c) {
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string quoted_bytes(std::string_view s) {
  std::string out = "\"";
  auto hex = [&](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!short_escape(c, out)) {
        if (c < 0x20 || c == 0x7F) hex(c);
        else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A multi-byte sequence is kept when it is valid UTF-8 (shortest form,
    // no surrogate, at most U+10FFFF).
    const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // The length test comes first, so a sequence cut off by the end of the text is invalid and the
    // loop never reads past it.
    bool valid = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (valid && len >= 3) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
        valid = false;
    }
    if (!valid) {
      // Only the lead byte is escaped and scanning resumes at the next one, so a broken lead does
      // not swallow a good character after it: C3 41 gives \xc3 and then A.
      hex(c);
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  out += '"';
  return out;
}

std::string f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const double a = std::fabs(v);
  if (a == 0.0 || (a >= 1e-4 && a < 1e16)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // The shortest fixed form of 1.0 is "1", so the fraction is added here to keep it recognisable
    // as a float; negative zero becomes "-0.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // Shortest scientific form, written as mantissa "e" exponent without a
  // plus sign or leading zeros ("1e16", "1.5e-7").
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  // stoi accepts the sign and leading zeros that to_chars writes, so "+16" becomes 16 and "-07"
  // becomes -7.
  int exp = std::stoi(s.substr(e + 1));
  return mant + "e" + std::to_string(exp);
}

Builder::Builder(bool pretty, std::string open) : pretty_(pretty), out_(std::move(open)) {}

// In the pretty form each entry starts its own line and ends with a comma. Each nesting level
// indents the whole value again, so inner values need not know their depth.
void Builder::add(std::string_view prefix, std::string_view value) {
  if (pretty_) {
    out_ += "\n    ";
    out_ += prefix;
    // Indent every line of a multi-line value.
    for (char c : value) {
      out_ += c;
      if (c == '\n') out_ += "    ";
    }
    out_ += ',';
  } else {
    out_ += any_ ? ", " : "";
    out_ += prefix;
    out_ += value;
  }
  any_ = true;
}

std::string Builder::close(std::string_view close_text, bool space_in_compact) {
  // An empty composer gets neither line break nor space, so an empty map is "{}" in both forms.
  if (any_ && pretty_) out_ += '\n';
  else if (any_ && space_in_compact) out_ += ' ';
  out_ += close_text;
  return std::move(out_);
}

Struct::Struct(std::string_view name, bool pretty) : Builder(pretty, std::string(name)) {}
Struct& Struct::field(std::string_view name, std::string_view value) {
  // The brace waits for the first field, so that a structure without fields can end as its bare
  // name.
  if (!any_) out_ += pretty_ ? " {" : " { ";
  std::string prefix(name);
  prefix += ": ";
  add(prefix, value);
  return *this;
}
std::string Struct::finish() {
  if (!any_) return std::move(out_);
  return close("}", true);
}

// The opening text already holds the parenthesis, so the name is kept separately for a tuple that
// ends without items.
Tuple::Tuple(std::string_view name, bool pretty) : Builder(pretty, std::string(name) + "("), name_(name) {}
Tuple& Tuple::item(std::string_view value) {
  add("", value);
  return *this;
}
std::string Tuple::finish() {
  if (!any_) return name_;
  return close(")", false);
}

Map::Map(bool pretty) : Builder(pretty, "{") {}
Map& Map::entry(std::string_view key, std::string_view value) {
  std::string prefix(key);
  prefix += ": ";
  // A multi-line key is unusual; keys here are one-line handle texts.
  add(prefix, value);
  return *this;
}
std::string Map::finish() { return close("}", false); }

List::List(bool pretty) : Builder(pretty, "[") {}
List& List::item(std::string_view value) {
  add("", value);
  return *this;
}
std::string List::finish() { return close("]", false); }

}  // namespace ror::dbg
