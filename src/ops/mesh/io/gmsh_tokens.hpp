// Text pieces of gmsh files: lines, white-space separated tokens and the
// number forms the format uses, all as views into the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ror::ops::mesh::gmsh {

// The pieces of a text between line feeds (a last piece without a line
// feed counts when it is not empty). Pieces keep a carriage return.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next();
  // Offset of the next piece in the text.
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The tokens of a text split at Unicode white space.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next();
  // Bytes not read yet (a bound for what the rest can hold).
  std::size_t remaining() const { return text_.size() - pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Space, tab, line feed, form feed and carriage return removed at both ends.
std::string_view trim_ascii(std::string_view s);
bool valid_utf8(std::string_view s);

// Decimal integers: an optional "+" (and "-" for the signed form), then
// digits only, no overflow; nullopt otherwise.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);
std::optional<std::int64_t> parse_signed(std::string_view s);
// A float in decimal notation (optional sign, optional exponent), or inf,
// infinity, nan in any case; the whole token must be read.
std::optional<double> parse_double(std::string_view s);

}  // namespace ror::ops::mesh::gmsh
