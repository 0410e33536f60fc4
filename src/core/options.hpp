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

#include "core/error.hpp"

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

// The names of a small closed enumeration whose values are numbered 0, 1,
// ... in declaration order: one constant table gives each value's name, its
// debug form and the parse of a named option, so a new enumeration is one
// table, not a name/debug/parse trio of functions.
//
//   enum class Color : std::uint8_t { Red, Green };
//   inline constexpr std::string_view kColorNameList[] = {"red", "green"};
//   inline constexpr std::string_view kColorDebugList[] = {"Red", "Green"};
//   inline constexpr EnumNames<Color> kColorNames{{"color", kColorNameList}, kColorDebugList};
//
//   kColorNames.name(Color::Green)     // "green"
//   kColorNames.debug(Color::Green)    // "Green" (the name when no debug list)
//   kColorNames.parse(" RED ")         // Color::Red; nullopt for an unknown text
//   kColorNames.parse_or_error("blue") // "unknown color 'blue' (expected red|green)"
template <class E>
struct EnumNames {
  OptionTable option;                             // option word, names in value order, aliases
  std::span<const std::string_view> debug_forms;  // in value order; empty: the names

  static constexpr std::size_t index(E e) { return static_cast<std::size_t>(e); }
  constexpr std::size_t size() const { return option.names.size(); }
  constexpr std::string_view name(E e) const { return option.names[index(e)]; }
  constexpr std::string_view debug(E e) const { return debug_forms.empty() ? name(e) : debug_forms[index(e)]; }
  std::optional<E> parse(std::string_view text) const {
    if (auto i = parse_option(option, text)) return static_cast<E>(*i);
    return std::nullopt;
  }
  Result<E> parse_or_error(std::string_view text) const {
    if (auto e = parse(text)) return *e;
    return Error::message(unknown_option_message(option, text));
  }
};

}  // namespace ror
