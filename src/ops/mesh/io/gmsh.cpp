#include "ops/mesh/io/gmsh.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "atoms/element_kind.hpp"
#include "core/debug.hpp"
#include "core/file_io.hpp"
#include "core/format.hpp"
#include "ops/mesh/io/arrays.hpp"
#include "ops/mesh/io/gmsh_binary.hpp"
#include "ops/mesh/io/gmsh_text.hpp"
#include "ops/mesh/io/gmsh_tokens.hpp"
#include "core/options.hpp"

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

std::uint32_t Parsed::intern(std::vector<std::string> list) {
  auto it = list_index_.find(list);
  if (it != list_index_.end()) return it->second;
  const auto i = static_cast<std::uint32_t>(group_lists.size());
  group_lists.push_back(list);
  list_index_.emplace(std::move(list), i);
  return i;
}

Parsed::Run& Parsed::run_for(ElementType t, std::uint32_t g) {
  if (runs.empty() || runs.back().type != t || runs.back().groups != g)
    runs.push_back(Run{t, g, node_tags.size(), 0});
  return runs.back();
}

void Parsed::add_element(ElementType t, std::uint32_t g, std::span<const std::uint64_t> nodes) {
  Run& r = run_for(t, g);
  node_tags.insert(node_tags.end(), nodes.begin(), nodes.end());
  ++r.count;
}

std::uint64_t* Parsed::add_elements(ElementType t, std::uint32_t g, std::size_t n) {
  Run& r = run_for(t, g);
  const std::size_t at = node_tags.size();
  node_tags.resize(at + n * kind(t).nodes_per_cell());
  r.count += n;
  return node_tags.data() + at;
}

std::size_t Parsed::element_count() const {
  std::size_t n = 0;
  for (const Run& r : runs) n += r.count;
  return n;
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
  const std::size_t close = line.rfind('"');
  if (close == open) return Error::message("gmsh: $PhysicalNames entry without a closing quote");
  Tokens head(line.substr(0, open));
  const auto dim_token = head.next();
  const auto dim = dim_token ? parse_unsigned(*dim_token) : std::nullopt;
  if (!dim || *dim > 255) return Error::message("gmsh: $PhysicalNames entry without a dimension");
  const auto tag_token = head.next();
  const auto tag = tag_token ? parse_signed(*tag_token) : std::nullopt;
  if (!tag) return Error::message("gmsh: $PhysicalNames entry without a tag");
  names[{static_cast<std::uint8_t>(*dim), *tag}] = std::string(line.substr(open + 1, close - open - 1));
  return ok();
}

// ---- probe --------------------------------------------------------------------

namespace {

struct Format {
  std::uint64_t file_type;
  std::uint32_t major;
  bool line_complete;  // the format line ends inside the bytes probed
};

// The `$MeshFormat` line must begin within this many opening bytes: the
// file reader reads them first and refuses a file without it before
// reading on.
constexpr std::size_t kProbeBytes = std::size_t{1} << 16;

// The `$MeshFormat` line: file-type and major version.
Result<Format> probe(std::span<const char> bytes) {
  const std::string_view text(bytes.data(), bytes.size());
  Lines lines(text);
  std::optional<std::string_view> line;
  while ((line = lines.next()) && trim_ascii(*line) != "$MeshFormat") {
    if (static_cast<std::size_t>(line->data() - text.data()) >= kProbeBytes) {
      line.reset();
      break;
    }
  }
  // The line on which the text ends.
  auto last_line = [&] { return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); };
  if (!line) {
    if (text.size() < kProbeBytes) return fail("gmsh: line {} (the end of the file): unexpected end of file", last_line());
    return fail("gmsh: no $MeshFormat section in the first {} bytes — not a gmsh mesh file", kProbeBytes);
  }
  const auto format_line = lines.next();
  if (!format_line) return fail("gmsh: line {} ($MeshFormat): unexpected end of file", last_line());
  const std::size_t number =
      1 + static_cast<std::size_t>(std::count(text.data(), format_line->data(), '\n'));
  auto bad = [&](std::string what) { return fail("gmsh: line {} ($MeshFormat): {}", number, what); };
  // A line feed follows the line: it is whole even when `bytes` is only
  // the start of a file.
  const bool complete = format_line->data() + format_line->size() < text.data() + text.size();
  const std::string_view format = trim_ascii(*format_line);
  if (!valid_utf8(format)) return bad("bad $MeshFormat line");
  Tokens tokens(format);
  const auto version = tokens.next();
  if (!version) return bad("empty $MeshFormat");
  const auto file_type_token = tokens.next();
  const auto file_type = file_type_token ? parse_unsigned(*file_type_token) : std::nullopt;
  if (!file_type) return bad("$MeshFormat without a file-type");
  const auto major = parse_unsigned(version->substr(0, version->find('.')));
  if (!major || *major > 0xFFFFFFFFull) return bad(fmt::format("unparsable MSH version {}", dbg::quoted_bytes(*version)));
  if (*file_type > 1) return bad(fmt::format("unsupported file-type {} (0 = ASCII, 1 = binary)", *file_type));
  return Format{*file_type, static_cast<std::uint32_t>(*major), complete};
}

}  // namespace

Result<Parsed> parse_gmsh(std::span<const char> bytes) { return parse_gmsh_checked(bytes, false); }

Result<Parsed> parse_gmsh_checked(std::span<const char> bytes, bool text_checked, const Cancel& cancel,
                                  const Locate& locate) {
  const Format f = ROR_TRY(probe(bytes));
  if (f.file_type == 0) return parse_text(bytes, text_checked, cancel, locate);
  return parse_binary(bytes, f.major, cancel, locate);
}

// ---- hand-over ------------------------------------------------------------------

namespace {

// A file whose mesh does not fit the registry's dimension: cells of a
// higher dimension, or nodes off the line or plane the registry keeps (a
// surface mesh in space read into a 2-D registry would lose its z).
Status check_dimension(const CoordsHandle& coords, const Parsed& p) {
  constexpr const char* kAxis[] = {"x", "y", "z"};
  // A position that is not a number, named by the file's own tag.
  for (std::size_t i = 0; i < p.nodes.size(); ++i)
    for (std::size_t a = 0; a < 3; ++a)
      if (!std::isfinite(p.nodes.xyz[3 * i + a]))
        return fail("gmsh: node {} has the non-finite coordinate {} = {} (coordinates must be finite numbers)",
                    p.nodes.tags[i], kAxis[a], num(p.nodes.xyz[3 * i + a]));
  const std::size_t dim = coords.read()->dim();
  if (dim >= 3) return {};
  // The smallest dimension that holds the whole file, named in the advice:
  // the highest cell dimension, and one past the last axis a node leaves.
  std::size_t need = dim;
  for (const Parsed::Run& r : p.runs) need = std::max(need, kind(r.type).topological_dim());
  for (std::size_t i = 0; i < p.nodes.size(); ++i)
    for (std::size_t a = dim; a < 3; ++a)
      if (p.nodes.xyz[3 * i + a] != 0.0) need = std::max(need, a + 1);
  for (const Parsed::Run& r : p.runs)
    if (kind(r.type).topological_dim() > dim)
      return fail("gmsh: the file holds {}-D cells ({}) but the Coords has dimension {}; read it into a Coords of "
                  "dimension {}",
                  kind(r.type).topological_dim(), name(r.type), dim, need);
  constexpr const char* kKept[] = {"", "the x-axis", "the xy-plane"};
  for (std::size_t i = 0; i < p.nodes.size(); ++i)
    for (std::size_t a = dim; a < 3; ++a)
      if (p.nodes.xyz[3 * i + a] != 0.0)
        return fail("gmsh: node {} lies at {} = {}, off {} that a Coords of dimension {} keeps; read it into a Coords "
                    "of dimension {}",
                    p.nodes.tags[i], kAxis[a], num(p.nodes.xyz[3 * i + a]), kKept[dim], dim, need);
  return {};
}

// A tag names one element: the tags the parse kept, each given once.
// Files usually number their elements ascending, which one pass confirms;
// otherwise an order sorted by tag finds the tag whose second element
// comes first in the file.
Status check_element_tags(const Parsed& p, const Cancel& cancel) {
  const auto& tags = p.element_tags;
  if (std::adjacent_find(tags.begin(), tags.end(), std::greater_equal<>()) == tags.end()) return {};
  ROR_TRY(cancel.check());
  std::vector<std::size_t> order(tags.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return tags[a] < tags[b]; });
  ROR_TRY(cancel.check());
  std::optional<std::size_t> second;
  for (std::size_t k = 0; k + 1 < order.size(); ++k)
    if (tags[order[k]] == tags[order[k + 1]] && (!second || order[k + 1] < *second)) second = order[k + 1];
  if (second) return Parsed::element_twice(tags[*second]);
  return {};
}

Result<std::vector<std::pair<std::string, Mesh>>> hand_over(const CoordsHandle& coords, Parsed p,
                                                             const Cancel& cancel = kNoCancel) {
  ROR_TRY(check_dimension(coords, p));
  ROR_TRY(cancel.check());
  ROR_TRY(check_element_tags(p, cancel));
  // Node tags ascending with their coordinates. Files usually list them
  // so (1 .. n), and the lists as read are then used in place; otherwise
  // they are ordered through a table for compact tags and a sort for the
  // others. A tag given twice names one node: a repeat with the same
  // coordinates is that node again, one with other coordinates is refused
  // (either reading would move the cells that use it without a word).
  std::span<const std::uint64_t> tags(p.nodes.tags);
  std::span<const double> xyz(p.nodes.xyz);
  std::vector<std::uint64_t> sorted_tags;
  std::vector<double> sorted_xyz;
  if (std::adjacent_find(tags.begin(), tags.end(), std::greater_equal<>()) != tags.end()) {
    const std::size_t n = tags.size();
    std::vector<std::size_t> last;  // the reading kept for each tag, tags ascending
    const auto reading = [&](std::size_t i) { return std::array<double, 3>{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]}; };
    const auto same_node = [&](std::size_t a, std::size_t b) -> Status {
      if (reading(a) == reading(b)) return {};
      return Parsed::defined_twice(tags[a], reading(a), reading(b));
    };
    const auto [lo, hi] = std::minmax_element(tags.begin(), tags.end());
    if (*hi - *lo < 4 * static_cast<std::uint64_t>(n)) {
      constexpr std::size_t kNone = ~std::size_t{0};
      std::vector<std::size_t> at(*hi - *lo + 1, kNone);
      for (std::size_t i = 0; i < n; ++i) {
        std::size_t& first = at[tags[i] - *lo];
        if (first != kNone) ROR_TRY(same_node(first, i));
        else first = i;
      }
      for (std::size_t i : at)
        if (i != kNone) last.push_back(i);
    } else {
      std::vector<std::size_t> order(n);
      for (std::size_t i = 0; i < n; ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return tags[a] < tags[b]; });
      for (std::size_t k = 0; k < n; ++k) {
        if (k + 1 < n && tags[order[k + 1]] == tags[order[k]]) {
          ROR_TRY(same_node(order[k], order[k + 1]));
          continue;
        }
        last.push_back(order[k]);
      }
    }
    sorted_tags.reserve(last.size());
    sorted_xyz.reserve(3 * last.size());
    for (std::size_t i : last) {
      sorted_tags.push_back(tags[i]);
      sorted_xyz.insert(sorted_xyz.end(), xyz.begin() + 3 * i, xyz.begin() + 3 * i + 3);
    }
    tags = sorted_tags;
    xyz = sorted_xyz;
    ROR_TRY(cancel.check());
  }

  // One block per (type, group list), in order of first appearance. A
  // block made of one run of elements reads its node tags in place.
  struct Block {
    ElementType type;
    std::uint32_t groups;
    std::vector<std::size_t> runs;
    std::vector<std::uint64_t> joined;
  };
  std::vector<Block> blocks;
  boost::unordered_flat_map<std::uint64_t, std::size_t> block_of;
  for (std::size_t i = 0; i < p.runs.size(); ++i) {
    const auto& r = p.runs[i];
    const std::uint64_t key = (std::uint64_t{r.groups} << 8) | index(r.type);
    auto [it, fresh] = block_of.try_emplace(key, blocks.size());
    if (fresh) blocks.push_back(Block{r.type, r.groups, {}, {}});
    blocks[it->second].runs.push_back(i);
  }
  auto run_tags = [&](std::size_t i) {
    const auto& r = p.runs[i];
    return std::span<const std::uint64_t>(p.node_tags).subspan(r.first, r.count * kind(r.type).nodes_per_cell());
  };
  std::vector<arrays::CellBlock<std::uint64_t>> cell_blocks;
  cell_blocks.reserve(blocks.size());
  for (Block& b : blocks) {
    std::span<const std::uint64_t> conn;
    if (b.runs.size() == 1) {
      conn = run_tags(b.runs[0]);
    } else {
      CancelPoll poll(cancel);
      for (std::size_t i : b.runs) {
        const auto part = run_tags(i);
        ROR_TRY(poll.step(part.size()));
        b.joined.insert(b.joined.end(), part.begin(), part.end());
      }
      conn = b.joined;
    }
    cell_blocks.push_back({b.type, conn, {}, p.group_lists[b.groups]});
  }

  arrays::Imported imported = ROR_TRY(arrays::from_arrays<std::uint64_t>(
      coords, tags, xyz, std::span<const arrays::CellBlock<std::uint64_t>>(cell_blocks),
      {}, {}, NodeOrder::Gmsh, "gmsh", cancel));
  return std::move(imported.meshes);
}

}  // namespace

Error Parsed::unknown_node(std::uint64_t tag) { return fail("gmsh: a cell references unknown node {}", tag); }

namespace {
std::string shown(const std::array<double, 3>& x) { return fmt::format("({}, {}, {})", num(x[0]), num(x[1]), num(x[2])); }
constexpr std::string_view kTwiceAdvice =
    "a tag names one node: give the second its own tag (a repeat with the same coordinates is read as that node)";
}  // namespace

Error Parsed::defined_twice(std::uint64_t tag, const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return fail("gmsh: node {} is defined twice, at {} and at {} — {}", tag, shown(a), shown(b), kTwiceAdvice);
}

Error Parsed::defined_twice_here(std::uint64_t tag, const std::array<double, 3>& here,
                                 const std::array<double, 3>& first, const std::string& first_place) {
  return fail("gmsh: node {} is defined twice, at {} here and at {} on {} — {}", tag, shown(here), shown(first),
              first_place, kTwiceAdvice);
}

namespace {
constexpr std::string_view kElementTwiceAdvice = "a tag names one element: give the second its own tag";
}  // namespace

Error Parsed::element_twice(std::uint64_t tag) {
  return fail("gmsh: element {} is given twice — {}", tag, kElementTwiceAdvice);
}

Error Parsed::element_twice_here(std::uint64_t tag, const std::string& first_place) {
  return fail("gmsh: element {} is given twice, here and on {} — {}", tag, first_place, kElementTwiceAdvice);
}

namespace {

// What a second parse looks for to tell a refusal of the hand-over at its
// place (the parse keeps no place per node or element): the first element
// that lists a node the file does not define, the second definition of a
// node given twice with other coordinates (naming the first), the second
// element of a tag given twice (naming the first), or the first element of
// a type the Coords cannot hold.
std::optional<Locate> locate_of(const Error& e) {
  if (e.kind() != ErrorKind::Message) return std::nullopt;
  const std::string_view text = e.payload();
  Locate l;
  if (constexpr std::string_view k = "a cell references unknown node "; text.starts_with(k)) {
    l.unknown_node = parse_unsigned(text.substr(k.size()));
    if (!l.unknown_node) return std::nullopt;
    return l;
  }
  if (constexpr std::string_view k = "gmsh: node "; text.starts_with(k) && text.find(" is defined twice, ") != text.npos) {
    const std::string_view rest = text.substr(k.size());
    l.node_twice = parse_unsigned(rest.substr(0, rest.find(' ')));
    if (!l.node_twice) return std::nullopt;
    return l;
  }
  if (constexpr std::string_view k = "gmsh: element "; text.starts_with(k) && text.find(" is given twice ") != text.npos) {
    const std::string_view rest = text.substr(k.size());
    l.element_twice = parse_unsigned(rest.substr(0, rest.find(' ')));
    if (!l.element_twice) return std::nullopt;
    return l;
  }
  if (constexpr std::string_view k = "gmsh: the file holds "; text.starts_with(k)) {
    const std::size_t open = text.find('('), close = text.find(')');
    if (open == text.npos || close == text.npos || close < open) return std::nullopt;
    for (ElementType t : kAllElementTypes)
      if (name(t) == text.substr(open + 1, close - open - 1)) {
        l.cell_type = t;
        l.type_refusal = std::string(text);
        return l;
      }
  }
  return std::nullopt;
}

using Meshes = std::vector<std::pair<std::string, Mesh>>;

// A hand-over's result, its refusal of an unknown node told at the
// element's place when `locate` finds it.
template <class Again>
Result<Meshes> placed(Result<Meshes> r, Again&& locate) {
  if (r.ok()) return r;
  const std::optional<Locate> what = locate_of(r.error());
  if (!what) return r;
  // Only that refusal, now with its place, replaces the first one.
  Result<Parsed> again = locate(*what);
  if (again.ok() || again.error().kind() != ErrorKind::Message) return r;
  const std::string_view text = again.error().payload();
  const bool same = what->node_twice
                        ? text.starts_with("gmsh: ") && text.find(fmt::format(": node {} is defined twice, ",
                                                                              *what->node_twice)) != text.npos
                    : what->element_twice
                        ? text.starts_with("gmsh: ") && text.find(fmt::format(": element {} is given twice, ",
                                                                              *what->element_twice)) != text.npos
                        : text.ends_with(": " + std::string(r.error().payload()).substr(
                                                    what->unknown_node ? 0 : std::string_view("gmsh: ").size()));
  if (same) return std::move(again).error();
  return r;
}

}  // namespace

Result<std::vector<std::pair<std::string, Mesh>>> read_gmsh_bytes(const CoordsHandle& coords,
                                                                  std::span<const char> bytes, const Cancel& cancel) {
  return placed(hand_over(coords, ROR_TRY(parse_gmsh_checked(bytes, false, cancel)), cancel),
                [&](const Locate& l) { return parse_gmsh_checked(bytes, true, cancel, l); });
}

namespace {

// A refusal of the file at `path`, naming it: "gmsh: {path}: {what}" (the
// system's errors name it already).
Error about_file(Error e, std::string_view path) {
  constexpr std::string_view kPrefix = "gmsh: ";
  if (e.kind() != ErrorKind::Message) return e;
  std::string_view text = e.payload();
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  return fail("gmsh: {}: {}", path, text);
}

Result<std::vector<std::pair<std::string, Mesh>>> read_file(const CoordsHandle& coords, const std::string& path,
                                                            const Cancel& cancel) {
  // The opening bytes first: a file without a `$MeshFormat` line there is
  // refused before more is read, whatever its size.
  std::optional<Format> format;
  fileio::InputFile f = ROR_TRY(fileio::InputFile::open(
      path, kProbeBytes,
      [&](std::span<const char> head, auto) -> Status {
        format = ROR_TRY(probe(head));
        return {};
      },
      cancel));
  // A binary file of known size is parsed through a window that slides
  // along it: no copy of the whole file is made, and every declared count
  // is checked against the file's size before its items are read.
  if (f.size() && format->file_type == 1 && format->line_complete) {
    Result<Parsed> p = parse_binary_file(f, static_cast<std::size_t>(*f.size()), format->major, cancel);
    ROR_TRY(f.status());
    return placed(hand_over(coords, ROR_TRY(std::move(p)), cancel), [&](const Locate& l) -> Result<Parsed> {
      fileio::InputFile again = ROR_TRY(fileio::InputFile::open(
          path, kProbeBytes, [](std::span<const char>, auto) { return Status{}; }, cancel));
      if (!again.size() || *again.size() != *f.size()) return Error::message("the file changed");
      return parse_binary_file(again, static_cast<std::size_t>(*again.size()), format->major, cancel, l);
    });
  }
  // Anything else is read whole into a buffer that is filled piece by
  // piece: a regular file's mapped for its size (its pages touched only as
  // they are read), a pipe's for what this process can hold, a pipe that
  // sends more being refused (OSError) rather than read on. A text file is
  // checked for NUL bytes and invalid UTF-8 as each piece arrives, so
  // binary data declared as text (a header and then zeros or noise) is
  // refused at the first piece.
  constexpr std::size_t kPiece = std::size_t{1} << 24;
  fileio::FileBuffer buf = ROR_TRY(fileio::FileBuffer::of(f));
  auto chars = [&] { return std::span<const char>(reinterpret_cast<const char*>(buf.filled().data()), buf.filled().size()); };
  std::size_t checked = 0;
  while (buf.unread() > 0) {
    ROR_TRY(cancel.check());
    ROR_TRY(buf.fill(kPiece));
    if (format->file_type != 0) continue;
    const std::span<const char> whole = chars();
    checked = ROR_TRY(check_text(std::string_view(whole.data(), whole.size()), checked, false));
  }
  ROR_TRY(f.status());
  ROR_TRY(cancel.check());
  auto locate = [&](const Locate& l) { return parse_gmsh_checked(chars(), true, cancel, l); };
  if (format->file_type != 0)
    return placed(hand_over(coords, ROR_TRY(parse_gmsh_checked(chars(), false, cancel)), cancel), locate);
  // The last line, which no line feed ends, is checked here; the parse
  // need not check the text again.
  ROR_TRY(check_text(std::string_view(chars().data(), chars().size()), checked, true));
  return placed(hand_over(coords, ROR_TRY(parse_gmsh_checked(chars(), true, cancel)), cancel), locate);
}

}  // namespace

Result<std::vector<std::pair<std::string, Mesh>>> read_gmsh(const CoordsHandle& coords, const std::string& path,
                                                            const Cancel& cancel) {
  Result<std::vector<std::pair<std::string, Mesh>>> r = read_file(coords, path, cancel);
  if (!r.ok()) return about_file(std::move(r).error(), path);
  return r;
}

}  // namespace ror::ops::mesh::gmsh
