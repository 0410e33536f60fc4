// Names and parsing of element types.
#include <gtest/gtest.h>

#include <string>

#include "atoms/element_type.hpp"

namespace ror {
namespace {

// The order is part of the test, because the joined names and the tail of each refusal message are
// both compared with this one literal. Adding, renaming or reordering an element type means
// editing it here too.
constexpr std::string_view kExpectedList =
    "POI1|SEG2|TRI3|QUA4|TET4|PENTA6|PYRA5|HEX8|SEG3|TRI6|QUA8|TET10|PENTA15|HEX20|QUA9|HEX27";

TEST(ElementTypeNames, NumberOrderAndRoundTrip) {
  const auto names = element_type_names();
  // Fatal on mismatch, because the loop below indexes names up to kElementTypeCount.
  ASSERT_EQ(names.size(), kElementTypeCount);
  std::string joined;
  for (std::size_t i = 0; i < kElementTypeCount; ++i) {
    const ElementType t = kAllElementTypes[i];
    // The index of a type must equal its position in kAllElementTypes, so that arrays filled in
    // that order can be read by index.
    EXPECT_EQ(index(t), i);
    EXPECT_EQ(name(t), names[i]);
    auto parsed = parse_element_type(name(t));
    ASSERT_TRUE(parsed.ok()) << name(t);
    EXPECT_EQ(*parsed, t);
    // The bar goes before each name but the first, so the joined text has none at either end.
    if (i) joined += '|';
    joined += names[i];
  }
  EXPECT_EQ(joined, kExpectedList);
}

TEST(ElementTypeParse, AcceptedSpellings) {
  struct Case {
    std::string_view text;
    ElementType expected;
  };
  // Letter case is ignored and blanks are trimmed at both ends, including the non-ASCII blanks
  // U+00A0 and U+3000.
  const Case cases[] = {
      {" hex8\t", ElementType::HEX8},     {"Hex8", ElementType::HEX8},
      {"hEx8", ElementType::HEX8},        {"\u00a0penta15\u3000", ElementType::PENTA15},
      {"qua9", ElementType::QUA9},        {"POI1", ElementType::POI1},
  };
  for (const auto& c : cases) {
    auto r = parse_element_type(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(ElementTypeParse, RefusedSpellingsNameTheTrimmedTextAndAllNames) {
  struct Case {
    std::string_view text;
    std::string_view shown;  // the value as the message quotes it
  };
  // Only outer blanks are dropped: "HEX 8" keeps its inner one and fails, while "  \t " shrinks to
  // nothing and is quoted as ''. The quoted text keeps its own case, as with hexa8.
  const Case cases[] = {
      {"HEX 8", "HEX 8"},
      {"HEX08", "HEX08"},
      {"hexa8", "hexa8"},
      {"", ""},
      {"  \t ", ""},
      {" tri3x ", "tri3x"},
      // Cyrillic Е and Х look like the Latin letters but are other bytes.
      {"H\u0415X8", "H\u0415X8"},
      {"\u0425EX8", "\u0425EX8"},
  };
  for (const auto& c : cases) {
    auto r = parse_element_type(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), ErrorKind::Message);
    EXPECT_EQ(r.error().display(),
              "unknown element type '" + std::string(c.shown) + "' (expected " + std::string(kExpectedList) + ")");
    // The option table gives the Python converters the same text.
    EXPECT_EQ(unknown_option_message(kElementTypeOption, c.text), r.error().display());
  }
}

}  // namespace
}  // namespace ror
