// The binary form of gmsh files (file-type 1), in either byte order: text
// section headers and counts around raw 4-byte ints, 8-byte size_t values
// and doubles. Major version 2 uses the 2.x layouts, every other the 4.x
// ones.
#pragma once

#include "core/cancel.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "core/file_io.hpp"
#include "ops/mesh/io/gmsh.hpp"

namespace ror::ops::mesh::gmsh {

Result<Parsed> parse_binary(std::span<const char> bytes, std::uint32_t major, const Cancel& cancel = kNoCancel,
                            const Locate& locate = {});
// The same read from an open file of `size` bytes, from its current
// position (its start), through a window instead of a copy of the file.
// A failed read ends the data early (the caller reports `file.status()`).
Result<Parsed> parse_binary_file(fileio::InputFile& file, std::size_t size, std::uint32_t major,
                                 const Cancel& cancel = kNoCancel,
                                 const Locate& locate = {});

}  // namespace ror::ops::mesh::gmsh
