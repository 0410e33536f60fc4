// The 16 cell types the library knows.
//
// The number of a type is its identity everywhere: it indexes the kind
// table (`kind()` in element_kind.hpp), it is what archives store, and the
// enumeration order is the order in which names are tried and listed.
// Linear types come first (0 to 7), then the quadratic ones (8 to 15);
// QUA9 and HEX27 come last.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/options.hpp"

namespace ror {

enum class ElementType : std::uint8_t {
  POI1 = 0,
  SEG2 = 1,
  TRI3 = 2,
  QUA4 = 3,
  TET4 = 4,
  PENTA6 = 5,
  PYRA5 = 6,
  HEX8 = 7,
  SEG3 = 8,
  TRI6 = 9,
  QUA8 = 10,
  TET10 = 11,
  PENTA15 = 12,
  HEX20 = 13,
  QUA9 = 14,
  HEX27 = 15,
};

inline constexpr std::size_t kElementTypeCount = 16;

// Every type in number order, for loops over the catalogue.
inline constexpr std::array<ElementType, kElementTypeCount> kAllElementTypes = {
    ElementType::POI1,  ElementType::SEG2,  ElementType::TRI3,    ElementType::QUA4,
    ElementType::TET4,  ElementType::PENTA6, ElementType::PYRA5,  ElementType::HEX8,
    ElementType::SEG3,  ElementType::TRI6,  ElementType::QUA8,    ElementType::TET10,
    ElementType::PENTA15, ElementType::HEX20, ElementType::QUA9,  ElementType::HEX27,
};

constexpr std::size_t index(ElementType t) { return static_cast<std::size_t>(t); }

// The 16 names in number order ("POI1", ..., "HEX27"); static storage.
std::span<const std::string_view> element_type_names();

// The only text form of a type, used for display, debug output and
// messages alike ("TRI3").
std::string_view name(ElementType t);

// The named option "element type": the 16 names, no aliases. Python
// converters parse with it and raise ValueError with
// `unknown_option_message(kElementTypeOption, text)` on failure.
extern const OptionTable kElementTypeOption;

// Parses a name (trimmed, ASCII case-insensitive); fails with
// "unknown element type '{}' (expected POI1|SEG2|...|HEX27)".
Result<ElementType> parse_element_type(std::string_view text);

}  // namespace ror
