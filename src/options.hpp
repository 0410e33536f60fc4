// Named options: a value given as text (element type, interpolation,
// solver method, colormap, ...), trimmed and compared ASCII
// case-insensitively with the option's fixed table of names and aliases.
//
// A value outside the table fails with
//   "unknown {option} '{trimmed text}' (expected {name1|name2|...})"
// naming the option's names (never its aliases). The binding layer raises
// that text as ValueError; a core parse that reports through Error uses
// `parse_or_error`.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace ror {

struct OptionAlias {
  std::string_view text;
  std::size_t index;  // index into the names
};

struct OptionTable {
  std::string_view option;                // e.g. "element type"
  std::span<const std::string_view> names;  // canonical names, in value order
  std::span<const OptionAlias> aliases = {};
};

// Unicode white space removed from both ends.
std::string_view trim(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// The byte length of the Unicode white-space code point that starts at
// s[i], or 0 when s[i] starts anything else.
std::size_t space_length(std::string_view s, std::size_t i);

// The index of the matching name, or nullopt.
std::optional<std::size_t> parse_option(const OptionTable& t, std::string_view text);
// "unknown {} '{}' (expected {})" for a text that did not parse.
std::string unknown_option_message(const OptionTable& t, std::string_view text);
// The parse reported as a message-kind error.
Result<std::size_t> parse_option_or_error(const OptionTable& t, std::string_view text);

}  // namespace ror
