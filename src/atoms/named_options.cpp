/*
 * Formats physics tags as a bracketed list for debug output and parses the sign of a constraint
 * relation.
 */
#include "atoms/named_options.hpp"

#include "core/format.hpp"

namespace ror {

std::string physics_list_debug(std::span<const Physics> tags) {
  std::string out = "[";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ", ";
    out += physics_debug(tags[i]);
  }
  out += ']';
  return out;
}

Result<RelationSense> parse_relation_sense(const std::optional<std::string_view>& text) {
  // Absent and empty text differ: no text means Eq, while an empty string matches no sign and
  // fails.
  if (!text) return RelationSense::Eq;
  const std::string_view t = *text;
  if (t == "=" || t == "==") return RelationSense::Eq;
  if (t == ">=" || t == "\u2265") return RelationSense::Ge;
  if (t == "<=" || t == "\u2264") return RelationSense::Le;
  return fail("unknown relation sense '{}' (expected '=', '>=' or '<=')", t);
}

}  // namespace ror
