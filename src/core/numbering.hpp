// Checks of a fixed numbering: the module's functions and classes are
// registered by hand-assigned numbers from static initialisers, and a
// duplicate or out-of-range number would silently drop or misplace one of
// them. Kept free of Python so it can be tested on its own.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ror {

struct NumberedName {
  int number;
  std::string_view name;
};

// An empty string when every number lies in 1..count and none repeats;
// otherwise the first fault found, in ascending number order, e.g.
// "function number 7 is registered twice ('a' and 'b')" or
// "class number 20 of 'X' is outside 1..19".
std::string numbering_fault(std::span<const NumberedName> entries, int count, std::string_view what);

}  // namespace ror
