// The text form of gmsh files (file-type 0), versions 2.x and 4.x: the
// input is cut into named sections whose values are read as a stream of
// white-space separated tokens, however they are spread over lines.
#pragma once

#include "core/cancel.hpp"

#include <cstddef>
#include <span>

#include "core/error.hpp"
#include "ops/mesh/io/gmsh.hpp"

namespace ror::ops::mesh::gmsh {

// A text file holds no NUL byte: one is refused at once ("gmsh: line {}:
// file declared ASCII but holds a NUL byte (at byte {})"), before the
// sections are cut (the file reader applies the same check to each piece
// it reads). Every refusal of a section's content names the line it met
// the fault on ("gmsh: line 12 ($Nodes): expected a number, got
// \"0.9\x101\""), and every declared count is checked against what the
// rest of its section can hold before its items are read.
// `checked`: the bytes passed `check_text` already (as the file reader
// checks them while they arrive).
Result<Parsed> parse_text(std::span<const char> bytes, bool checked = false, const Cancel& cancel = kNoCancel,
                          const Locate& locate = {});
// `text` holds the bytes read so far, `offset` the NUL's place in them.
Error nul_byte(std::string_view text, std::size_t offset);
// The checks of the whole text that need no section (no NUL byte, every
// line valid UTF-8), run on the bytes from `from` on as they arrive: up to
// the last line feed, or to the end when the text is `whole`. Returns
// where the next check starts.
Result<std::size_t> check_text(std::string_view text, std::size_t from, bool whole);

}  // namespace ror::ops::mesh::gmsh
