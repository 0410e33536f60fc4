// `dump(precision=3, max_rows=20, max_cols=12)` for every class: render the
// object under its shared lock, release it, then print the text through
// the interpreter's own print.
#pragma once

#include <cstddef>
#include <string>

#include "core/dump.hpp"
#include "py/convert.hpp"

namespace ror::py {

inline constexpr const char* kDumpSignature = "dump($self, precision=3, max_rows=20, max_cols=12)";

// The `precision` of a dump: a count from 0 to kMaxDumpPrecision, refused
// at conversion like every count.
using DumpPrecision = Count<std::size_t, 0, kMaxDumpPrecision>;

// The options as the dump takes them.
PyResult<DumpOptions> dump_options(std::size_t precision, std::size_t max_rows, std::size_t max_cols);

// Prints a rendered dump; None on success.
PyResult<void> print_dump(const std::string& text);

}  // namespace ror::py
