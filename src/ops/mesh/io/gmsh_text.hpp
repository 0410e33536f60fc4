// The text form of gmsh files (file-type 0), versions 2.x and 4.x: the
// input is cut into named sections whose values are read as a stream of
// white-space separated tokens, however they are spread over lines.
#pragma once

#include <cstddef>
#include <span>

#include "core/error.hpp"
#include "ops/mesh/io/gmsh.hpp"

namespace ror::ops::mesh::gmsh {

// A text file holds no NUL byte: one is refused at once ("gmsh: file
// declared ASCII but holds a NUL byte at offset {}"), before the sections
// are cut (the file reader applies the same check to each piece it reads).
Result<Parsed> parse_text(std::span<const char> bytes);
Error nul_byte(std::size_t offset);

}  // namespace ror::ops::mesh::gmsh
