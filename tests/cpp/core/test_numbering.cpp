// A hand-assigned registration number that repeats or falls outside the
// table must be reported, not silently replace or drop an entry.
#include <gtest/gtest.h>

#include <vector>

#include "core/numbering.hpp"

namespace ror {
namespace {

TEST(Numbering, CompleteAndPartialTablesPass) {
  std::vector<NumberedName> e{{3, "c"}, {1, "a"}, {2, "b"}};
  EXPECT_EQ(numbering_fault(e, 3, "function"), "");
  EXPECT_EQ(numbering_fault(std::span(e).first(2), 5, "function"), "");
  EXPECT_EQ(numbering_fault({}, 5, "function"), "");
}

TEST(Numbering, FaultsNameTheNumberAndEntries) {
  struct Case {
    std::vector<NumberedName> entries;
    const char* expected;
  };
  const Case cases[] = {
      {{{1, "a"}, {2, "b"}, {2, "c"}}, "function number 2 is registered twice ('b' and 'c')"},
      {{{1, "a"}, {0, "z"}}, "function number 0 of 'z' is outside 1..4"},
      {{{5, "e"}, {1, "a"}}, "function number 5 of 'e' is outside 1..4"},
      {{{-3, "m"}}, "function number -3 of 'm' is outside 1..4"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbering_fault(c.entries, 4, "function"), c.expected);
}

}  // namespace
}  // namespace ror
