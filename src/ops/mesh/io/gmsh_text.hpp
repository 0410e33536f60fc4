// The text form of gmsh files (file-type 0), versions 2.x and 4.x: the
// input is cut into named sections whose values are read as a stream of
// white-space separated tokens, however they are spread over lines.
#pragma once

#include <span>

#include "core/error.hpp"
#include "ops/mesh/io/gmsh.hpp"

namespace ror::ops::mesh::gmsh {

Result<Parsed> parse_text(std::span<const char> bytes);

}  // namespace ror::ops::mesh::gmsh
