#include "core/num.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace ror {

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
  // Without a precision, chars_format::fixed gives the shortest text that
  // round-trips, in plain notation.
  auto r = std::to_chars(buf, buf + kMaxChars, v, std::chars_format::fixed);
  return static_cast<std::size_t>(r.ptr - buf);
}

std::string Num::str() const {
  char buf[kMaxChars];
  return std::string(buf, write(buf));
}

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
