/*
 * Turns the machine's physical memory and the node id range into a cell limit, and words the
 * refusal when a request exceeds it. The status form wraps the text form, so the wording is built
 * in one place.
 */
#include "core/cell_count.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/format.hpp"

namespace ror {

namespace {

// Node ids are 32-bit: a mesh of more nodes cannot be numbered.
constexpr double kMaxCells = 4294967295.0;

double physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 on failure; 16 GB is then assumed.
  if (pages <= 0 || page <= 0) return 16e9;
  return static_cast<double>(pages) * static_cast<double>(page);
}

}  // namespace

// With 16e9 bytes of memory and 64 bytes a cell, the limit is 250 million cells.
double counted_cell_limit(double bytes) { return std::min(kMaxCells, physical_memory() / bytes); }

std::optional<std::string> count_too_large(std::uint64_t count, double cells, double bytes) {
  // The temporary string outlives the call, and the returned text is a separate string.
  return count_too_large(std::string_view(std::to_string(count)), cells, bytes);
}

std::optional<std::string> count_too_large(std::string_view count, double cells, double bytes) {
  const double limit = counted_cell_limit(bytes);
  if (cells <= limit) return std::nullopt;
  return fmt::format("= {} would need about {:.3g} cells, more than this machine can hold (at most about {:.3g} with "
                     "{:.0f} GB of memory)",
                     count, cells, limit, physical_memory() / 1e9);
}

Status check_count_fits(std::string_view name, std::string_view arg, std::uint64_t count, double cells, double bytes) {
  if (auto text = count_too_large(count, cells, bytes)) return fail("{}: {} {}", name, arg, *text);
  return ok();
}

}  // namespace ror
