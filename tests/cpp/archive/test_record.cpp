// The record walkers on a record made for the test, with the field types
// no kind uses yet (optional, pair, signed) beside nested records: the
// bytes of each field type, the name and field count a cut-short fault
// reports (a nested record with a name reports its own), the variant
// bound, and the checks, which run on reading only, where they stand.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/record.hpp"

using namespace ror;
using namespace ror::archive;

namespace {

enum class Colour : std::uint8_t { Red, Green, Blue };

struct Inner {
  static constexpr std::string_view kName = "Inner";
  std::vector<std::uint32_t> ids;
  double weight = 0.0;
  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return v(r.ids, r.weight);
  }
};

struct Unnamed {
  std::string text;
  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return v(r.text);
  }
};

int checks_run = 0;

struct Outer {
  static constexpr std::string_view kName = "Outer";
  bool flag = false;
  std::int64_t delta = 0;
  Colour colour = Colour::Red;
  std::optional<std::string> note;
  std::pair<std::uint64_t, std::string> tagged;
  std::vector<Inner> inners;
  Unnamed tail;
  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(v(r.flag, r.delta, as_variant(r.colour, 3)));
    ROR_TRY(v.check([&]() -> Status {
      ++checks_run;
      if (r.delta == 99) return Error::message("delta 99 is refused");
      return {};
    }));
    return v(r.note, r.tagged, r.inners, r.tail);
  }
};

Outer sample() {
  Outer o;
  o.flag = true;
  o.delta = -2;
  o.colour = Colour::Blue;
  o.note = "n";
  o.tagged = {300, "t"};
  o.inners = {Inner{{7}, 0.5}};
  o.tail.text = "z";
  return o;
}

Bytes write(const Outer& o) {
  Writer w;
  EXPECT_TRUE(write_record(w, o).ok());
  return w.take();
}

std::string read_fault(const Bytes& b) {
  Result<Outer> r = read_record<Outer>(b);
  return r.ok() ? "<ok>" : r.error().display();
}

TEST(Record, FieldsAreWrittenInOrderInTheirCodecForms) {
  checks_run = 0;
  const Bytes b = write(sample());
  EXPECT_EQ(checks_run, 0);
  Bytes expected = {1, 3, 2, 1, 1, 'n', 0xFB, 0x2C, 0x01, 1, 't', 1, 1, 7};
  const double half = 0.5;
  const auto* p = reinterpret_cast<const std::uint8_t*>(&half);
  expected.insert(expected.end(), p, p + 8);
  expected.insert(expected.end(), {1, 'z'});
  EXPECT_EQ(b, expected);

  const Outer back = *read_record<Outer>(b);
  EXPECT_EQ(checks_run, 1);
  EXPECT_EQ(back.delta, -2);
  EXPECT_EQ(back.colour, Colour::Blue);
  EXPECT_EQ(back.note, std::optional<std::string>("n"));
  EXPECT_EQ(back.tagged, (std::pair<std::uint64_t, std::string>{300, "t"}));
  ASSERT_EQ(back.inners.size(), 1u);
  EXPECT_EQ(back.inners[0].ids, std::vector<std::uint32_t>{7});
  EXPECT_EQ(back.inners[0].weight, 0.5);
  EXPECT_EQ(back.tail.text, "z");
  EXPECT_EQ(write(back), b);

  Outer absent = sample();
  absent.note.reset();
  EXPECT_EQ(read_record<Outer>(write(absent))->note, std::nullopt);
}

TEST(Record, FaultsNameTheRecordBeingRead) {
  const Bytes b = write(sample());
  const std::size_t inner_start = 12, tail_start = b.size() - 2;
  struct Case {
    std::size_t keep;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {0, "serialization error: cut short: 1 more byte expected (reading struct Outer with 7 elements)"},
      {inner_start + 1, "serialization error: cut short: 1 more byte expected (reading struct Inner with 2 elements)"},
      {inner_start + 4, "serialization error: cut short: 6 more bytes expected (reading struct Inner with 2 elements)"},
      // The unnamed nested record is read inline: the fault names its parent.
      {tail_start + 1, "serialization error: cut short: 1 more byte expected (reading struct Outer with 7 elements)"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_fault(Bytes(b.begin(), b.begin() + c.keep)), c.fault) << c.keep;

  Bytes bad_colour = b;
  bad_colour[2] = 3;
  EXPECT_EQ(read_fault(bad_colour),
            "serialization error: invalid value: integer `3`, expected variant index 0 <= i < 3");
  // The check runs where it stands: before the fields after it are read.
  Outer refused = sample();
  refused.delta = 99;
  const Bytes r = write(refused);
  EXPECT_EQ(read_fault(Bytes(r.begin(), r.begin() + 3)),
            "serialization error: delta 99 is refused");
}

}  // namespace
