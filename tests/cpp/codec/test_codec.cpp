// The archive codec: the byte forms of integers, floats, texts and lists,
// and every decoder fault a damaged input can raise.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "archive/file_format.hpp"

using namespace ror;
using namespace ror::archive;

namespace {

// Pins the archive's byte format in both directions: a Writer must produce exact bytes, and a
// Reader must get the value back from them. The tables hold the boundary values at which the
// encoding changes form. Damaged input goes through fault, which hands back the error text, so
// wording and byte counts are fixed along with the refusal itself. Each check builds its own
// Reader, so no read position carries over from one to the next.
Bytes hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

// A success where a fault was expected is recorded as a failure, but the test goes on. The empty
// string returned then avoids asking a successful result for its error.
template <class T>
std::string fault(const Result<T>& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? "" : r.error().display();
}

TEST(ArchiveCodec, UnsignedIntegersTakeTheShortestForm) {
  // Values up to 250 are their own single byte. Above that a marker gives the width, 0xFB for two
  // bytes, 0xFC for four and 0xFD for eight, lowest byte first: 300 is 0x012C, hence FB 2C 01. The
  // value 251 needs the longer form because its own byte is a marker.
  const struct {
    std::uint64_t v;
    Bytes bytes;
  } cases[] = {
      {0, hex({0x00})},
      {250, hex({0xFA})},
      {251, hex({0xFB, 0xFB, 0x00})},
      {300, hex({0xFB, 0x2C, 0x01})},
      {65535, hex({0xFB, 0xFF, 0xFF})},
      {65536, hex({0xFC, 0x00, 0x00, 0x01, 0x00})},
      {70000, hex({0xFC, 0x70, 0x11, 0x01, 0x00})},
      {0xFFFFFFFFull, hex({0xFC, 0xFF, 0xFF, 0xFF, 0xFF})},
      {0x100000000ull, hex({0xFD, 0, 0, 0, 0, 1, 0, 0, 0})},
      {std::numeric_limits<std::uint64_t>::max(), hex({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const auto& c : cases) {
    Writer w;
    w.u64(c.v);
    EXPECT_EQ(w.buffer(), c.bytes) << c.v;
    Reader r(c.bytes);
    EXPECT_EQ(*r.u64(), c.v);
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(ArchiveCodec, SignedIntegersAreZigzagged) {
  // Zigzag maps n >= 0 to 2n and n < 0 to -2n - 1, then writes the result as an unsigned integer.
  // So -3 becomes 5, the maximum becomes 2^64 - 2 and the minimum 2^64 - 1, and small negative
  // numbers stay short.
  const struct {
    std::int64_t v;
    Bytes bytes;
  } cases[] = {
      {0, hex({0x00})},
      {-1, hex({0x01})},
      {1, hex({0x02})},
      {-3, hex({0x05})},
      {std::numeric_limits<std::int64_t>::max(), hex({0xFD, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {std::numeric_limits<std::int64_t>::min(), hex({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const auto& c : cases) {
    Writer w;
    w.i64(c.v);
    EXPECT_EQ(w.buffer(), c.bytes) << c.v;
    Reader r(c.bytes);
    EXPECT_EQ(*r.i64(), c.v);
  }
}

TEST(ArchiveCodec, ValuesAndTexts) {
  Writer w;
  encode_value(w, Value(std::string("ab")));
  // The leading 0x03 tells which kind of value follows; then come the text's length, 2, and its
  // bytes.
  EXPECT_EQ(w.buffer(), hex({0x03, 0x02, 0x61, 0x62}));
  Writer f;
  f.f64(1.0);
  // A float has no marker and always takes eight bytes, lowest first; 1.0 is 0x3FF0000000000000.
  EXPECT_EQ(f.buffer(), hex({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

  // The types are spelled out so that each value is built as the intended kind. A bare string
  // literal, for one, also converts to bool.
  const std::vector<Value> values = {Value(true), Value(std::int64_t{-7}), Value(-0.0), Value(std::string("é∞")),
                                     Value(std::vector<bool>{true, false}), Value(std::vector<std::int64_t>{1, -2}),
                                     Value(std::vector<double>{0.5}), Value(std::vector<std::string>{"", "x"})};
  for (const Value& v : values) {
    Writer e;
    encode_value(e, v);
    Reader r(e.buffer());
    Result<Value> back = decode_value(r);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);
    // Nothing may be left over, or the next field of an archive would be read from the wrong
    // place.
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(ArchiveCodec, CutFieldsReportTheMissingBytes) {
  // A cut integer counts from its marker byte.
  EXPECT_EQ(fault(Reader(hex({})).u64()), "serialization error: cut short: 1 more byte expected");
  // The marker asks for two bytes and one is present, so one is missing. In the same way 0xFD with
  // two bytes present lacks six.
  EXPECT_EQ(fault(Reader(hex({0xFB, 0x01})).u64()), "serialization error: cut short: 1 more byte expected");
  EXPECT_EQ(fault(Reader(hex({0xFC})).u64()), "serialization error: cut short: 4 more bytes expected");
  EXPECT_EQ(fault(Reader(hex({0xFD, 1, 2})).u64()), "serialization error: cut short: 6 more bytes expected");
  EXPECT_EQ(fault(Reader(hex({1, 2, 3})).f64()), "serialization error: cut short: 5 more bytes expected");
  // The length is read first: five bytes declared and two present leave three missing.
  EXPECT_EQ(fault(Reader(hex({5, 'a', 'b'})).text()), "serialization error: cut short: 3 more bytes expected");
  // A list of floats stops at the first float that is cut.
  EXPECT_EQ(fault(Reader(hex({3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2})).f64s()),
            "serialization error: cut short: 6 more bytes expected");
  // A record's reader names the structure.
  EXPECT_EQ(fault(Reader(hex({}), "struct SubNodeField with 3 elements").u8()),
            "serialization error: cut short: 1 more byte expected (reading struct SubNodeField with 3 elements)");
}

TEST(ArchiveCodec, MalformedBytesAreRefused) {
  EXPECT_EQ(fault(Reader(hex({0xFE})).u64()),
            "serialization error: invalid integer marker 0xFE (no unsigned integer starts with it)");
  EXPECT_EQ(fault(Reader(hex({0xFF})).u32()),
            "serialization error: invalid integer marker 0xFF (no unsigned integer starts with it)");
  // 0xFD is a valid 64-bit value, never a 32-bit one.
  const Bytes wide = hex({0xFD, 1, 0, 0, 0, 0, 0, 0, 0});
  // The width of the form decides, not the size of the number: these bytes hold 1, which would fit
  // in 32 bits, yet u32 refuses them.
  EXPECT_EQ(*Reader(wide).u64(), 1u);
  EXPECT_NE(fault(Reader(wide).u32()).find("where a 32-bit value is expected"), std::string::npos);
  EXPECT_EQ(*Reader(hex({0xFC, 0xFF, 0xFF, 0xFF, 0xFF})).u32(), 0xFFFFFFFFu);

  // The argument is the number of alternatives, so 3 is the first index refused and 2 the last
  // accepted.
  EXPECT_EQ(fault(Reader(hex({3})).variant(3)),
            "serialization error: invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(*Reader(hex({2})).variant(3), 2u);
  EXPECT_EQ(fault(Reader(hex({2})).boolean()),
            "serialization error: invalid boolean byte 2 (expected 0 or 1)");
  EXPECT_EQ(fault(Reader(hex({7})).option_tag()),
            "serialization error: invalid option tag 7 (expected 0 or 1)");
}

TEST(ArchiveCodec, TextsMustBeUtf8) {
  const std::vector<Bytes> bad = {
      hex({1, 0x80}),                    // a lone continuation byte
      hex({2, 0xC0, 0x80}),              // overlong NUL
      hex({3, 0xED, 0xA0, 0x80}),        // a surrogate
      hex({4, 0xF4, 0x90, 0x80, 0x80}),  // above U+10FFFF
      hex({2, 0xE2, 0x88}),              // cut sequence
  };
  // Each declared length matches the bytes present, so the refusal comes from the UTF-8 check and
  // not from a cut field.
  for (const Bytes& b : bad) EXPECT_NE(fault(Reader(b).text()).find("invalid UTF-8"), std::string::npos);
  // The length counts bytes, not characters: these four bytes are a single character.
  EXPECT_EQ(*Reader(hex({4, 0xF0, 0x9F, 0x98, 0x80})).text(), "\xF0\x9F\x98\x80");
}

TEST(ArchiveCodec, DeclaredCountsNeverOutgrowTheInput) {
  // 2^60 elements declared, a few bytes present: every list type fails at
  // the end of the data instead of reserving what the count asks for.
  const Bytes huge = hex({0xFD, 0, 0, 0, 0, 0, 0, 0, 0x10, 1, 2, 3});
  // A count alone must not size an allocation, since a few damaged bytes could then ask for more
  // memory than exists.
  EXPECT_FALSE(Reader(huge).f64s().ok());
  EXPECT_FALSE(Reader(huge).u32s().ok());
  EXPECT_FALSE(Reader(huge).u64s().ok());
  EXPECT_FALSE(Reader(huge).i64s().ok());
  EXPECT_FALSE(Reader(huge).texts().ok());
  EXPECT_FALSE(Reader(huge).bools().ok());
  EXPECT_FALSE(Reader(huge).bytes().ok());
  // For raw bytes the count is the byte length, so 2^60 less the three present gives the number in
  // the message.
  EXPECT_EQ(fault(Reader(huge).bytes()), "serialization error: cut short: 1152921504606846973 more bytes expected");
}


}  // namespace
