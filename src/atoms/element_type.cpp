/*
 * Converts element types to names and back through one table whose positions are the enumeration
 * values.
 */
#include "atoms/element_type.hpp"

namespace ror {

namespace {

// The order must follow the enumerator values: entry 9 is "TRI6" because ElementType::TRI6 is 9,
// and parsing casts the position back.
constexpr std::string_view kNames[kElementTypeCount] = {
    "POI1", "SEG2", "TRI3",  "QUA4",    "TET4",  "PENTA6", "PYRA5", "HEX8",
    "SEG3", "TRI6", "QUA8",  "TET10",   "PENTA15", "HEX20", "QUA9", "HEX27",
};

}  // namespace

constexpr OptionTable kElementTypeOption{"element type", kNames};

std::span<const std::string_view> element_type_names() { return kNames; }

std::string_view name(ElementType t) {
  ROR_ASSERT(index(t) < kElementTypeCount);
  return kNames[index(t)];
}

Result<ElementType> parse_element_type(std::string_view text) {
  auto i = ROR_TRY(parse_option_or_error(kElementTypeOption, text));
  return static_cast<ElementType>(i);
}

}  // namespace ror
