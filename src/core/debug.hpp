// Debug renderings (the `repr()` forms): structures, maps, lists and
// tuples, in a compact one-line form or a pretty multi-line form with
// four-space indentation and trailing commas.
//
//   compact: Mesh { count: 2, items: {<SubMesh #1a2b>: SubMesh { ... }} }
//   pretty:  Mesh {
//                count: 2,
//                ...
//            }
//
// Values are rendered to text first (with the same pretty flag) and then
// composed; nested multi-line values are indented as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ror::dbg {

// A string in double quotes with escapes (\" \\ \n \r \t \0, \u{..} for
// other control characters).
std::string quoted(std::string_view s);
// A piece of a user's file for a message, in double quotes: \" \\ \n \r \t
// as they are, every other control character and every byte that is not
// part of valid UTF-8 as \xNN (two hex digits), so the message stays one
// printable line ("0.9\x101").
std::string quoted_bytes(std::string_view s);
// A float: decimal with at least one fractional digit ("1.0", "0.25") for
// magnitudes in [1e-4, 1e16) and zero, exponent form otherwise ("1e16",
// "1.5e-7"); "NaN", "inf", "-inf".
std::string f64(double v);
inline std::string boolean(bool b) { return b ? "true" : "false"; }

class Builder {
 protected:
  Builder(bool pretty, std::string open);
  void add(std::string_view prefix, std::string_view value);
  std::string close(std::string_view close_text, bool space_in_compact);
  bool pretty_;
  bool any_ = false;
  std::string out_;
};

// Name { a: 1, b: 2 }; a structure without fields renders as its name.
class Struct : Builder {
 public:
  Struct(std::string_view name, bool pretty);
  Struct& field(std::string_view name, std::string_view value);
  std::string finish();
};

// Name(a, b)
class Tuple : Builder {
 public:
  Tuple(std::string_view name, bool pretty);
  Tuple& item(std::string_view value);
  std::string finish();

 private:
  std::string name_;
};

// {k: v, k2: v2}
class Map : Builder {
 public:
  explicit Map(bool pretty);
  Map& entry(std::string_view key, std::string_view value);
  std::string finish();
};

// [a, b]
class List : Builder {
 public:
  explicit List(bool pretty);
  List& item(std::string_view value);
  std::string finish();
};

}  // namespace ror::dbg
