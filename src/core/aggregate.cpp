/*
 * Does the part of the aggregate template's work that needs no knowledge of the part type, on
 * plain pointers and strings. The template passes in the identities of its handles and uses the
 * positions it gets back to pick which offered handles to append. The functions share no state.
 */
#include "core/aggregate.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/format.hpp"

namespace ror {

std::vector<std::size_t> new_identities(std::span<const void* const> present, std::span<const void* const> offered) {
  std::vector<std::size_t> out;
  // The two sizes are added: 10 present and 6 offered take the scan, 10 and 7 the hash set.
  if (present.size() + offered.size() < 17) {
    std::vector<const void*> seen(present.begin(), present.end());
    for (std::size_t i = 0; i < offered.size(); ++i) {
      bool found = false;
      for (const void* p : seen) found = found || p == offered[i];
      if (!found) {
        // Recording an accepted identity makes a repeat within the offer count as found: offering
        // a new A twice yields only its first position.
        seen.push_back(offered[i]);
        out.push_back(i);
      }
    }
    return out;
  }
  boost::unordered_flat_set<const void*> seen(present.begin(), present.end());
  for (std::size_t i = 0; i < offered.size(); ++i)
    if (seen.insert(offered[i]).second) out.push_back(i);
  return out;
}

std::string index_out_of_bounds(std::size_t i, std::size_t len) {
  return fmt::format("index {} out of bounds (len={})", i, len);
}

std::string list_display(const char* name, const char* noun, std::span<const void* const> ids) {
  std::string out = fmt::format("{}: {} {}", name, ids.size(), noun);
  if (ids.empty()) return out;
  out += " [";
  const std::size_t shown = std::min<std::size_t>(3, ids.size());
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += short_identity(ids[i]);
  }
  // Five ids show three and then "+2".
  if (ids.size() > 3) out += fmt::format(", … +{}", ids.size() - 3);
  out += ']';
  return out;
}

std::string not_unitary(const char* name, const char* noun, std::size_t count) {
  return fmt::format("expected a unitary {} (exactly one {}), found {}", name, noun, count);
}

void append_framed_part(std::string& out, std::size_t i, const std::string& handle, std::string_view text) {
  out += fmt::format("── [{}] {} ──\n", i, handle);
  // Line by line: split at line feeds (a carriage return before one is
  // dropped); a final line feed does not start another line.
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Without a line feed the rest becomes empty, which ends the loop. "a\n\nb" gives three lines,
    // the middle one just the indent.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "  ";
    out += line;
    out += '\n';
  }
}

}  // namespace ror
