#include "ops/mesh/io/gmsh_text.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "atoms/element_kind.hpp"
#include "core/debug.hpp"
#include "core/format.hpp"
#include "ops/mesh/io/gmsh_layout.hpp"
#include "ops/mesh/io/gmsh_tokens.hpp"
#include "core/options.hpp"

namespace ror::ops::mesh::gmsh {
namespace {

// Section name -> its content (the lines between the header and the end
// marker, or the end of the text), as one view. A later section of the same
// name replaces the earlier one.
using Sections = boost::unordered_flat_map<std::string, std::string_view>;

Sections split_sections(std::string_view text) {
  Sections out;
  Lines lines(text);
  std::optional<std::string_view> line;
  while (true) {
    line = lines.next();
    if (!line) break;
    const std::string_view t = trim(*line);
    if (t.empty() || t[0] != '$' || t.substr(0, 4) == "$End") continue;
    const std::string name(t.substr(1));
    const std::string marker = "$End" + name;
    const std::size_t begin = lines.position();
    std::size_t end = text.size();
    while (true) {
      const std::size_t at = lines.position();
      line = lines.next();
      if (!line) break;
      if (trim(*line) == marker) {
        end = at;
        break;
      }
    }
    out[name] = text.substr(begin, std::max(begin, end) - begin);
    if (!line) break;
  }
  return out;
}

// The values of one section, token by token.
class Cursor {
 public:
  explicit Cursor(std::string_view content) : tokens_(content) {}

  Result<std::uint64_t> u64() {
    const std::string_view t = ROR_TRY(token());
    if (auto v = parse_unsigned(t)) return *v;
    return fail("gmsh: expected an integer, got {}", dbg::quoted(t));
  }
  Result<std::int64_t> i64() {
    const std::string_view t = ROR_TRY(token());
    if (auto v = parse_signed(t)) return *v;
    return fail("gmsh: expected an integer, got {}", dbg::quoted(t));
  }
  Result<double> f64() {
    const std::string_view t = ROR_TRY(token());
    if (auto v = parse_double(t)) return *v;
    return fail("gmsh: expected a number, got {}", dbg::quoted(t));
  }
  // The reader interface of the shared layouts.
  Result<std::uint64_t> count() { return u64(); }
  Result<std::int64_t> tag() { return i64(); }
  Result<double> real() { return f64(); }

  // A count used to size a list, bounded by what the rest of the section
  // can hold (a value takes at least `min_bytes` bytes with its separator).
  std::size_t cap(std::uint64_t count, std::size_t min_bytes) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, tokens_.remaining() / min_bytes + 1));
  }

 private:
  Result<std::string_view> token() {
    if (auto t = tokens_.next()) return *t;
    return Error::message("gmsh: unexpected end of section");
  }
  Tokens tokens_;
};

Status read_physical_names(std::string_view content, PhysicalNames& names) {
  Lines lines(content);
  auto next_nonblank = [&]() -> std::optional<std::string_view> {
    while (auto l = lines.next()) {
      const std::string_view t = trim(*l);
      if (!t.empty()) return t;
    }
    return std::nullopt;
  };
  const auto first = next_nonblank();
  if (!first) return Error::message("gmsh: empty $PhysicalNames");
  const auto count = parse_unsigned(*first);
  if (!count) return Error::message("gmsh: bad $PhysicalNames count");
  for (std::uint64_t k = 0; k < *count; ++k) {
    const auto l = next_nonblank();
    if (!l) return Error::message("gmsh: truncated $PhysicalNames");
    ROR_TRY(parse_physical_name_line(*l, names));
  }
  return ok();
}

Status read_nodes_v2(std::string_view content, Parsed& p) {
  Cursor c(content);
  const std::uint64_t n = ROR_TRY(c.u64());
  p.nodes.reserve(c.cap(n, 8));
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t tag = ROR_TRY(c.u64());
    std::array<double, 3> x{};
    for (double& v : x) v = ROR_TRY(c.f64());
    p.nodes.add(tag, x);
  }
  return ok();
}

Status read_elements_v2(std::string_view content, const PhysicalNames& names, Parsed& p) {
  Cursor c(content);
  const std::uint64_t n = ROR_TRY(c.u64());
  p.node_tags.reserve(c.cap(n, 4));
  V2Groups groups(names, p);
  std::array<std::uint64_t, kMaxNodesPerCell> nodes{};
  for (std::uint64_t k = 0; k < n; ++k) {
    (void)ROR_TRY(c.u64());
    const ElementType t = ROR_TRY(element_type_from_gmsh_u64(ROR_TRY(c.u64())));
    const std::uint64_t ntags = ROR_TRY(c.u64());
    std::optional<std::int64_t> physical;
    for (std::uint64_t j = 0; j < ntags; ++j) {
      const std::int64_t tag = ROR_TRY(c.i64());
      if (j == 0 && tag != 0) physical = tag;
    }
    const std::size_t npc = kind(t).nodes_per_cell();
    for (std::size_t j = 0; j < npc; ++j) nodes[j] = ROR_TRY(c.u64());
    p.add_element(t, groups.of(dimension_of(t), physical), std::span<const std::uint64_t>(nodes.data(), npc));
  }
  return ok();
}

Status read_nodes_v4(std::string_view content, Parsed& p) {
  Cursor c(content);
  const std::uint64_t blocks = ROR_TRY(c.u64());
  const std::uint64_t total = ROR_TRY(c.u64());
  (void)ROR_TRY(c.u64());
  (void)ROR_TRY(c.u64());
  p.nodes.reserve(c.cap(total, 8));
  std::vector<std::uint64_t> tags;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    (void)ROR_TRY(c.i64());
    (void)ROR_TRY(c.i64());
    const std::uint64_t parametric = ROR_TRY(c.u64());
    const std::uint64_t n = ROR_TRY(c.u64());
    if (parametric != 0) return Error::message("gmsh: parametric nodes are not supported");
    tags.clear();
    tags.reserve(c.cap(n, 2));
    for (std::uint64_t k = 0; k < n; ++k) tags.push_back(ROR_TRY(c.u64()));
    for (std::uint64_t tag : tags) {
      std::array<double, 3> x{};
      for (double& v : x) v = ROR_TRY(c.f64());
      p.nodes.add(tag, x);
    }
  }
  return ok();
}

Status read_elements_v4(std::string_view content, const EntityTable& entities, const PhysicalNames& names,
                        Parsed& p) {
  Cursor c(content);
  const std::uint64_t blocks = ROR_TRY(c.u64());
  const std::uint64_t total = ROR_TRY(c.u64());
  (void)ROR_TRY(c.u64());
  (void)ROR_TRY(c.u64());
  p.node_tags.reserve(c.cap(total, 2));
  std::array<std::uint64_t, kMaxNodesPerCell> nodes{};
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const auto dim = static_cast<std::uint8_t>(ROR_TRY(c.i64()) & 0xFF);
    const std::int64_t entity = ROR_TRY(c.i64());
    const ElementType t = ROR_TRY(element_type_from_gmsh_u64(ROR_TRY(c.u64())));
    const std::uint64_t n = ROR_TRY(c.u64());
    const std::uint32_t g = v4_groups(dim, entity, entities, names, p);
    const std::size_t npc = kind(t).nodes_per_cell();
    for (std::uint64_t k = 0; k < n; ++k) {
      (void)ROR_TRY(c.u64());
      for (std::size_t j = 0; j < npc; ++j) nodes[j] = ROR_TRY(c.u64());
      p.add_element(t, g, std::span<const std::uint64_t>(nodes.data(), npc));
    }
  }
  return ok();
}

}  // namespace

Error nul_byte(std::size_t offset) {
  return fail("gmsh: file declared ASCII but holds a NUL byte at offset {}", offset);
}

Result<Parsed> parse_text(std::span<const char> bytes) {
  const std::string_view text(bytes.data(), bytes.size());
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) return nul_byte(nul);
  if (!valid_utf8(text)) return Error::message("gmsh: file declared ASCII but is not valid UTF-8");
  const Sections sections = split_sections(text);
  auto section = [&](const char* name) -> const std::string_view* {
    auto it = sections.find(name);
    return it == sections.end() ? nullptr : &it->second;
  };
  const std::string_view* format = section("MeshFormat");
  if (!format) return Error::message("gmsh: missing $MeshFormat (is this a .msh file?)");
  const auto version_token = Tokens(*format).next();
  if (!version_token) return Error::message("gmsh: unexpected end of section");
  const std::string version(*version_token);
  PhysicalNames names;
  if (const auto* pn = section("PhysicalNames")) ROR_TRY(read_physical_names(*pn, names));
  const std::string_view major = std::string_view(version).substr(0, version.find('.'));
  if (major != "2" && major != "4")
    return fail("gmsh: unsupported MSH version {} (supported: 2.2, 4.1)", dbg::quoted(version));

  Parsed p;
  if (major == "2") {
    const auto* nodes = section("Nodes");
    if (!nodes) return Error::message("gmsh: missing $Nodes");
    ROR_TRY(read_nodes_v2(*nodes, p));
    const auto* elements = section("Elements");
    if (!elements) return Error::message("gmsh: missing $Elements");
    ROR_TRY(read_elements_v2(*elements, names, p));
    return p;
  }
  EntityTable entities;
  if (const auto* e = section("Entities")) {
    Cursor c(*e);
    entities = ROR_TRY(read_entities(c));
  }
  if (const auto* e = section("PartitionedEntities")) {
    Cursor c(*e);
    entities = with_partitions(entities, ROR_TRY(read_partitioned_entities(c, entities)));
  }
  const auto* nodes = section("Nodes");
  if (!nodes) return Error::message("gmsh: missing $Nodes");
  ROR_TRY(read_nodes_v4(*nodes, p));
  const auto* elements = section("Elements");
  if (!elements) return Error::message("gmsh: missing $Elements");
  ROR_TRY(read_elements_v4(*elements, entities, names, p));
  return p;
}

}  // namespace ror::ops::mesh::gmsh
