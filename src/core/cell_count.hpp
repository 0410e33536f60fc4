// Counts that size a new mesh (the cells of a line, the layers of a sweep
// or of a boundary layer): refused in words, before any work, when the
// cells they ask for cannot be held, rather than ending the process in
// the allocator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ror {

// Bytes a mesh built from a count holds per cell at least (its cells'
// corners and the new nodes' positions, ids and slots): the bound checked
// where the count is read, before the input it multiplies is known.
inline constexpr double kBytesPerCountedCell = 64;

// The most cells of `bytes` each that this machine can hold: node ids are
// 32-bit, and the machine's memory bounds the rest.
double counted_cell_limit(double bytes);

// Where `count` asks for `cells` cells of `bytes` each that do not fit:
// the refusal's text after "{function}: {argument} ", "= {count} would need
// about {cells} cells, more than this machine can hold (at most about
// {limit} with {memory} GB of memory)"; nothing when they fit.
std::optional<std::string> count_too_large(std::uint64_t count, double cells, double bytes);
// The same for a count given as its decimal text (one past 64 bits).
std::optional<std::string> count_too_large(std::string_view count, double cells, double bytes);

// The same as a refusal: "{name}: {arg} = {count} would need …".
Status check_count_fits(std::string_view name, std::string_view arg, std::uint64_t count, double cells, double bytes);

}  // namespace ror
