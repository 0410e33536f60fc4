// Numbers as text.
//
// In messages (`shortest`, `Num` through fmt, `Num::str`, `num_str`): a
// 64-bit float in the shortest decimal form that reads back to the same
// value, in plain notation while that stays short (decimal exponent from
// -4 to 15: "0.0001", "-1", "123456789012345"), otherwise in scientific
// notation with a signed exponent of at least two digits ("1e-05",
// "1e+16", "-2.5e-300"), as Python prints a float; no fractional part when
// integral in plain notation; NaN as "NaN", infinities as "inf" and "-inf".
// Every text is at most kShortestChars characters.
//
// `Num::write` keeps the plain form at any magnitude (1e21 -> all 22
// digits, 1e-300 -> 300 zeros), for the file writers that must not use an
// exponent.
#pragma once

#include <cstddef>
#include <string>

namespace ror {

// Longest text of `write_shortest`: sign, 17 digits, point, "e-324".
inline constexpr std::size_t kShortestChars = 25;

// Writes the message form of v into buf (at least kShortestChars bytes);
// returns its length.
std::size_t write_shortest(char* buf, double v);
// The message form of v as a string.
std::string shortest(double v);

struct Num {
  // Longest fixed form of a double: 309 integral digits, sign, and up to
  // 767 significant decimals for subnormals.
  static constexpr std::size_t kMaxChars = 1100;
  double v;
  // Writes the plain form into buf (at least kMaxChars bytes); returns its
  // length.
  std::size_t write(char* buf) const;
  // The message form (`shortest`).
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
