/*
 * Sorts a copy of the entries by number, so that one pass comparing neighbours finds a number out
 * of range or a duplicate, lowest number first.
 */
#include "core/numbering.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace ror {

std::string numbering_fault(std::span<const NumberedName> entries, int count, std::string_view what) {
  std::vector<NumberedName> sorted(entries.begin(), entries.end());
  // Stable, so of two entries sharing a number the message names the earlier registered one first.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const auto& e = sorted[i];
    if (e.number < 1 || e.number > count)
      return fmt::format("{} number {} of '{}' is outside 1..{}", what, e.number, e.name, count);
    if (i > 0 && sorted[i - 1].number == e.number)
      return fmt::format("{} number {} is registered twice ('{}' and '{}')", what, e.number, sorted[i - 1].name,
                         e.name);
  }
  return {};
}

}  // namespace ror
