// The binary VTK form stores point indices as 32-bit signed integers: a
// layout with more than 2^31 points must be refused, not written with its
// indices cut to their low 32 bits. Python cannot build such a mesh, so the
// layout is made by hand (its point arrays are never read: the check comes
// first).
#include <gtest/gtest.h>

#include "ops/export/vtk.hpp"

using namespace ror;
using namespace ror::ops::vtk;

namespace {

Layout segment_to(std::size_t last_point, std::size_t point_count) {
  Layout l;
  l.point_count = point_count;
  l.blocks.push_back(CellBlock{ElementType::SEG2, 1, {0, static_cast<std::uint32_t>(last_point)}});
  l.cell_count = 1;
  return l;
}

}  // namespace

TEST(VtkWriter, BinaryFormRefusesPointIndicesBeyond32BitSignedIntegers) {
  const std::size_t limit = kMaxBinaryPoints;  // 2^31
  Sink out;
  out.binary = true;
  Status s = write_geometry(out, segment_to(limit, limit + 1), "t");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(),
            "vtk: the binary form indexes points with 32-bit integers, and this mesh writes 2147483649 points (at "
            "most 2147483648)");
  EXPECT_TRUE(out.buf.empty());
}

TEST(VtkWriter, BinaryFormWritesTheLargestIndexItCanHold) {
  // 2^31 points, indices up to 2^31 - 1: the limit itself is accepted. The
  // points are given as an empty list here, so only the cells are checked.
  Layout l = segment_to(kMaxBinaryPoints - 1, 0);
  Sink out;
  out.binary = true;
  ASSERT_TRUE(write_geometry(out, l, "t").ok());
  const std::string_view text = out.view();
  const std::string cells = "CELLS 1 3\n";
  const auto at = text.find(cells);
  ASSERT_NE(at, std::string::npos);
  const std::string expected("\x00\x00\x00\x02\x00\x00\x00\x00\x7f\xff\xff\xff", 12);
  EXPECT_EQ(text.substr(at + cells.size(), 12), expected);
}

TEST(VtkWriter, TextFormHasNoIndexLimit) {
  Sink out;
  ASSERT_TRUE(write_geometry(out, segment_to(std::size_t{1} << 32 >> 1, 0), "t").ok());
  EXPECT_NE(out.view().find("2 0 2147483648\n"), std::string::npos);
}
