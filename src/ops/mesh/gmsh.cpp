/*
 * Turns a Gmsh MSH file into named meshes. read_gmsh loads the whole file and hands it to
 * read_gmsh_bytes, which has parse_gmsh choose the text or binary parser from the $MeshFormat
 * header. The resulting Parsed record stores elements as parallel arrays, with group lists kept
 * once and referred to by index. read_gmsh_bytes then sorts the nodes by tag, gathers the elements
 * into blocks and passes both to from_arrays. The other functions translate element codes,
 * physical tags and name lines.
 */
#include "ops/mesh/gmsh.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "atoms/element_kind.hpp"
#include "debug.hpp"
#include "format.hpp"
#include "ops/mesh/arrays.hpp"
#include "ops/mesh/gmsh_binary.hpp"
#include "ops/mesh/gmsh_text.hpp"
#include "ops/mesh/gmsh_tokens.hpp"
#include "options.hpp"

namespace ror::ops::mesh::gmsh {

// ---- the parsed record ----------------------------------------------------

std::size_t Parsed::ListHash::operator()(const std::vector<std::string>& v) const noexcept {
  std::size_t h = 0xCBF29CE484222325ull;
  for (const std::string& s : v) {
    for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
    h = (h ^ 0xFF) * 0x100000001B3ull;  // a separator: ["ab"] differs from ["a", "b"]
  }
  return h;
}

// Equal lists share one index, and the order of names counts: ["a", "b"] and ["b", "a"] are two
// entries.
std::uint32_t Parsed::intern(std::vector<std::string> list) {
  auto it = list_index_.find(list);
  if (it != list_index_.end()) return it->second;
  const auto i = static_cast<std::uint32_t>(group_lists.size());
  // Copied here because the emplace below moves the list away.
  group_lists.push_back(list);
  list_index_.emplace(std::move(list), i);
  return i;
}

// g is an index into group_lists. No node count is stored: read_gmsh_bytes takes nodes_per_cell of
// the type from each offset, so nodes must hold exactly that many tags.
void Parsed::add_element(ElementType t, std::uint32_t g, std::span<const std::uint64_t> nodes) {
  types.push_back(t);
  groups.push_back(g);
  offsets.push_back(node_tags.size());
  node_tags.insert(node_tags.end(), nodes.begin(), nodes.end());
}

// ---- element codes, groups, physical names -----------------------------------

namespace {

// "gmsh: unsupported element type {} (supported: 15=POI1, 1=SEG2, ...)"
template <class Code>
Error unsupported(Code code) {
  std::string list;
  for (ElementType t : kAllElementTypes) {
    if (!list.empty()) list += ", ";
    list += fmt::format("{}={}", kind(t).gmsh_code(), name(t));
  }
  return fail("gmsh: unsupported element type {} (supported: {})", code, list);
}

}  // namespace

Result<ElementType> element_type_from_gmsh(std::int64_t code) {
  // A negative code is refused before the cast, so the message shows the value as read and not its
  // unsigned wrap.
  if (code < 0 || code > 0xFFFFFFFFll) return unsupported(code);
  return element_type_from_gmsh_u64(static_cast<std::uint64_t>(code));
}

Result<ElementType> element_type_from_gmsh_u64(std::uint64_t code) {
  // A code wider than 32 bits is refused whole: its low bits could name a
  // supported type.
  if (code <= 0xFFFFFFFFull)
    for (ElementType t : kAllElementTypes)
      if (kind(t).gmsh_code() == code) return t;
  return unsupported(code);
}

std::uint8_t dimension_of(ElementType t) { return static_cast<std::uint8_t>(kind(t).topological_dim()); }

// Names are looked up by dimension and tag together, since a curve and a surface may both use tag
// 7. A tag without a name becomes "physical 7".
std::vector<std::string> groups_of(std::uint8_t dim, std::span<const std::int64_t> tags, const PhysicalNames& names) {
  if (tags.empty()) return {"<ungrouped>"};
  std::vector<std::string> out;
  out.reserve(tags.size());
  for (std::int64_t tag : tags) {
    auto it = names.find({dim, tag});
    out.push_back(it != names.end() ? it->second : fmt::format("physical {}", tag));
  }
  return out;
}

Status parse_physical_name_line(std::string_view line, PhysicalNames& names) {
  const std::size_t open = line.find('"');
  if (open == std::string_view::npos) return Error::message("gmsh: $PhysicalNames entry without a quoted name");
  // Searching from the end keeps quotes inside the name: "a "b" c" yields a "b" c. With a single
  // quote on the line both searches meet at the same place.
  const std::size_t close = line.rfind('"');
  if (close == open) return Error::message("gmsh: $PhysicalNames entry without a closing quote");
  Tokens head(line.substr(0, open));
  const auto dim_token = head.next();
  const auto dim = dim_token ? parse_unsigned(*dim_token) : std::nullopt;
  // The key holds the dimension in 8 bits, so a larger value would be cut to a wrong one.
  if (!dim || *dim > 255) return Error::message("gmsh: $PhysicalNames entry without a dimension");
  const auto tag_token = head.next();
  const auto tag = tag_token ? parse_signed(*tag_token) : std::nullopt;
  if (!tag) return Error::message("gmsh: $PhysicalNames entry without a tag");
  // A repeated dimension and tag overwrites the earlier name.
  names[{static_cast<std::uint8_t>(*dim), *tag}] = std::string(line.substr(open + 1, close - open - 1));
  return ok();
}

// ---- probe --------------------------------------------------------------------

Result<Parsed> parse_gmsh(std::span<const char> bytes) {
  const std::string_view text(bytes.data(), bytes.size());
  Lines lines(text);
  std::optional<std::string_view> line;
  while ((line = lines.next()) && trim_ascii(*line) != "$MeshFormat") {
  }
  if (!line) return Error::message("gmsh: unexpected end of file");
  const auto format_line = lines.next();
  if (!format_line) return Error::message("gmsh: unexpected end of file");
  const std::string_view format = trim_ascii(*format_line);
  if (!valid_utf8(format)) return Error::message("gmsh: bad $MeshFormat line");
  Tokens tokens(format);
  const auto version = tokens.next();
  if (!version) return Error::message("gmsh: empty $MeshFormat");
  const auto file_type_token = tokens.next();
  const auto file_type = file_type_token ? parse_unsigned(*file_type_token) : std::nullopt;
  if (!file_type) return Error::message("gmsh: $MeshFormat without a file-type");
  // Only the part before the dot counts: "4.1" gives 4, and a version without a dot is taken
  // whole.
  const auto major = parse_unsigned(version->substr(0, version->find('.')));
  if (!major || *major > 0xFFFFFFFFull) return fail("gmsh: unparsable MSH version {}", dbg::quoted(*version));
  // Both parsers receive the bytes from the very start, not from behind the header read here.
  if (*file_type == 0) return parse_text(bytes);
  if (*file_type == 1) return parse_binary(bytes, static_cast<std::uint32_t>(*major));
  return fail("gmsh: unsupported file-type {} (0 = ASCII, 1 = binary)", *file_type);
}

// ---- hand-over ------------------------------------------------------------------

Result<std::vector<std::pair<std::string, Mesh>>> read_gmsh_bytes(const CoordsHandle& coords,
                                                                  std::span<const char> bytes) {
  Parsed p = ROR_TRY(parse_gmsh(bytes));

  std::vector<std::uint64_t> tags;
  tags.reserve(p.nodes.size());
  for (const auto& [tag, xyz] : p.nodes) tags.push_back(tag);
  // Sorting makes the node order independent of how p.nodes iterates; xyz is then filled in the
  // same order, three values per tag.
  std::sort(tags.begin(), tags.end());
  std::vector<double> xyz;
  xyz.reserve(3 * tags.size());
  for (std::uint64_t t : tags) {
    const auto& v = p.nodes.at(t);
    xyz.insert(xyz.end(), v.begin(), v.end());
  }

  // One block per (type, group list), in order of first appearance; the
  // previous element's block is tried first.
  struct Block {
    ElementType type;
    std::uint32_t groups;
    std::vector<std::uint64_t> conn;
  };
  std::vector<Block> blocks;
  boost::unordered_flat_map<std::uint64_t, std::size_t> block_of;
  // An index, not a pointer, because blocks may reallocate as it grows. The maximum value means
  // there is no previous block yet.
  std::size_t last = static_cast<std::size_t>(-1);
  for (std::size_t i = 0; i < p.types.size(); ++i) {
    const ElementType t = p.types[i];
    const std::uint32_t g = p.groups[i];
    if (last == static_cast<std::size_t>(-1) || blocks[last].type != t || blocks[last].groups != g) {
      // The low byte holds the type index and the bits above it the group list: list 2 with type
      // index 3 gives 2 * 256 + 3 = 515.
      const std::uint64_t key = (std::uint64_t{g} << 8) | index(t);
      auto [it, fresh] = block_of.try_emplace(key, blocks.size());
      if (fresh) blocks.push_back(Block{t, g, {}});
      last = it->second;
    }
    const std::size_t n = kind(t).nodes_per_cell();
    const auto* src = p.node_tags.data() + p.offsets[i];
    blocks[last].conn.insert(blocks[last].conn.end(), src, src + n);
  }
  std::vector<arrays::CellBlock<std::uint64_t>> cell_blocks;
  cell_blocks.reserve(blocks.size());
  for (const Block& b : blocks) cell_blocks.push_back({b.type, b.conn, {}, p.group_lists[b.groups]});

  arrays::Imported imported = ROR_TRY(arrays::from_arrays<std::uint64_t>(
      coords, std::span<const std::uint64_t>(tags), xyz, std::span<const arrays::CellBlock<std::uint64_t>>(cell_blocks),
      {}, {}, NodeOrder::Gmsh));
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  return std::move(imported.meshes);
}

Result<std::vector<std::pair<std::string, Mesh>>> read_gmsh(const CoordsHandle& coords, const std::string& path) {
  // Binary mode prevents newline translation, which would corrupt binary data on some platforms.
  // The deleter closes the file on every return path.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return Error::from_errno(errno);
  std::vector<char> data;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    data.insert(data.end(), buf, buf + n);
    // A short read means end of file or an error, and ferror tells them apart. A file of exactly
    // 65536 bytes takes a second read that returns 0. EIO stands in when errno is unset, so a
    // failure never reports code 0.
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return Error::from_errno(errno ? errno : EIO);
      break;
    }
  }
  return read_gmsh_bytes(coords, data);
}

}  // namespace ror::ops::mesh::gmsh
