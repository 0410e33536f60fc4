// Numbers in messages: a 64-bit float in the shortest decimal form that
// reads back to the same value, never with an exponent, without a
// fractional part when integral (-1.0 -> "-1", 1e21 -> all 22 digits);
// NaN as "NaN", infinities as "inf" and "-inf".
#pragma once

#include <cstddef>
#include <string>

namespace ror {

struct Num {
  // Longest fixed form of a double: 309 integral digits, sign, and up to
  // 767 significant decimals for subnormals.
  static constexpr std::size_t kMaxChars = 1100;
  double v;
  // Writes the text into buf (at least kMaxChars bytes); returns its length.
  std::size_t write(char* buf) const;
  std::string str() const;
};

inline Num num(double v) { return Num{v}; }
inline std::string num_str(double v) { return Num{v}.str(); }

// Fixed notation with exactly `precision` decimals, as dumps print numbers
// ("1.000"; "-0.000" keeps the sign; "NaN", "inf", "-inf"). precision is at
// most 65535.
std::string fixed(double v, unsigned precision);

// A list of names in list notation: ["a", "b"].
std::string name_list(const std::string* names, std::size_t n);

}  // namespace ror
