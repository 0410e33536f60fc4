#include "ops/mesh/io/gmsh_text.hpp"

#include <algorithm>
#include <cstring>
#include <array>
#include <optional>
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

Result<Sections> split_sections(std::string_view text, CancelPoll& poll) {
  Sections out;
  Lines lines(text);
  std::optional<std::string_view> line;
  while (true) {
    ROR_TRY(poll.step());
    line = lines.next();
    if (!line) break;
    const std::string_view t = trim(*line);
    if (t.empty() || t[0] != '$' || t.substr(0, 4) == "$End") continue;
    const std::string name(t.substr(1));
    const std::string marker = "$End" + name;
    const std::size_t begin = lines.position();
    std::size_t end = text.size();
    while (true) {
      ROR_TRY(poll.step());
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

// The line (from 1) on which the byte at `at` of `text` lies.
std::size_t line_of(std::string_view text, const char* at) {
  const std::size_t offset = static_cast<std::size_t>(at - text.data());
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

// The values of one section, token by token. Every refusal met while a
// section is read is told at the line of the token read last (the end of
// the section when its tokens run out): `where`.
class Cursor {
 public:
  Cursor(std::string_view content, std::string_view text, std::string_view section, CancelPoll& poll)
      : tokens_(content), content_(content), text_(text), section_(section), last_(content.data()),
        last_end_(content.data()), poll_(&poll) {}

  Result<std::uint64_t> u64() {
    const std::string_view t = ROR_TRY(token());
    if (auto v = parse_unsigned(t)) return *v;
    return fail("gmsh: expected an integer, got {}", dbg::quoted_bytes(t));
  }
  Result<std::int64_t> i64() {
    const std::string_view t = ROR_TRY(token());
    if (auto v = parse_signed(t)) return *v;
    return fail("gmsh: expected an integer, got {}", dbg::quoted_bytes(t));
  }
  Result<double> f64() {
    const std::string_view t = ROR_TRY(token());
    if (auto v = parse_double(t)) return *v;
    return fail("gmsh: expected a number, got {}", dbg::quoted_bytes(t));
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
  // A declared count of items of `values` values each, checked against what
  // the rest of the section can hold (a value and its separator take at
  // least two bytes) before any is read.
  Status expect(std::uint64_t count, std::size_t values, std::string_view what) const {
    const std::uint64_t most = (tokens_.remaining() + 1) / (2 * std::max<std::size_t>(values, 1));
    if (count > most)
      return fail("gmsh: {} {} declared, but the {} bytes left in the section hold at most {}", count, what,
                  tokens_.remaining(), most);
    return {};
  }
  // The same for the shared layouts: `tags`, `reals` and `counts` values per
  // item.
  Status expect(std::uint64_t count, std::size_t tags, std::size_t reals, std::size_t counts,
                std::string_view what) const {
    return expect(count, tags + reals + counts, what);
  }

  // Refuses tokens left in the section once its declared items are read: a
  // count one too low would otherwise drop the items after it unseen.
  Status finish() {
    if (auto t = tokens_.next()) {
      last_ = t->data();
      return fail("gmsh: the section goes on past the entries its count declares (next: {})",
                  dbg::quoted_bytes(t->substr(0, 64)));
    }
    return {};
  }
  // Line-bound items (an element's line): every value of the item lies on
  // the line of its first value, and nothing follows them there, so that a
  // count of tags one off, or a value too many or too few, is refused at
  // its line rather than re-cutting the lines after it. `begin_line` after
  // the item's first value; `expect_on_line` once the item's length is
  // known; `end_line` after its last value.
  void begin_line() {
    line_first_ = last_;
    const std::size_t nl = content_.find('\n', static_cast<std::size_t>(last_ - content_.data()));
    line_end_ = content_.data() + (nl == std::string_view::npos ? content_.size() : nl);
    on_line_ = 1;
    line_need_ = 0;
  }
  // The item's length: `values`, those of an element of type `t` (with
  // `tags` tags in a 2.x file), named only when a refusal needs it.
  void expect_on_line(std::size_t values, ElementType t, std::optional<std::uint64_t> tags) {
    line_need_ = values;
    line_type_ = t;
    line_tags_ = tags;
  }
  Status end_line() {
    const char* end = line_end_;
    line_end_ = nullptr;
    if (auto t = Tokens(std::string_view(last_end_, static_cast<std::size_t>(end - last_end_))).next()) {
      last_ = t->data();
      return fail("gmsh: the element line goes on past the {} values of {} (next: {})", line_need_, line_what(),
                  dbg::quoted_bytes(t->substr(0, 64)));
    }
    return {};
  }
  // Refuses a value left on the line of the value read last: the end of a
  // run of values that files put on lines of their own (`what` names it).
  Status line_ends(std::string_view what) {
    const std::size_t from = static_cast<std::size_t>(last_end_ - content_.data());
    const std::size_t nl = content_.find('\n', from);
    const std::string_view rest = content_.substr(from, (nl == std::string_view::npos ? content_.size() : nl) - from);
    if (auto t = Tokens(rest).next()) {
      last_ = t->data();
      return fail("gmsh: {} end inside a line (next: {}): the count before them does not match the lines", what,
                  dbg::quoted_bytes(t->substr(0, 64)));
    }
    return {};
  }

  // Block headers (4.1 $Nodes and $Elements): `header_begins` after a
  // header's first value, `header_ends` after its count. A block that
  // declares no items reads no lines, so a count dropped to 0 makes the
  // reader take the next block's values as a header; those are never laid
  // out as one, and such a header runs across lines. The format lets a
  // header do that, so it is no refusal by itself; but a refusal later in
  // the section is then told at the empty block's header, where the count
  // most likely went wrong, with the header after it named.
  void header_begins() { header_first_ = last_; }
  // The block whose header was read last: its index, the first value of
  // its header and its count; the same of the block before it.
  struct Block {
    std::uint64_t index = 0;
    const char* header = nullptr;
    std::uint64_t count = 0;
  };
  void block_read(std::uint64_t index, std::uint64_t count) {
    previous_block_ = block_;
    block_ = Block{index, header_first_, count};
  }
  const std::optional<Block>& block() const { return block_; }
  const std::optional<Block>& previous_block() const { return previous_block_; }
  // The section's count of blocks, read at `at`.
  void blocks_declared(std::uint64_t blocks, const char* at) {
    blocks_ = blocks;
    blocks_at_ = at;
  }
  std::uint64_t blocks() const { return blocks_; }
  const char* blocks_at() const { return blocks_at_; }
  // The section's values ran out before its items did.
  bool ran_out() const { return ran_out_; }
  // A later block's values were read as a header after an empty block
  // (see located).
  bool empty_suspect() const { return empty_suspect_ != nullptr; }
  // "line 12 ($Nodes)" for a place in the section.
  std::string where_at(const char* at) const { return fmt::format("line {} (${})", line_of(text_, at), section_); }
  void header_ends(std::uint64_t count) {
    const std::string_view span(header_first_, static_cast<std::size_t>(last_end_ - header_first_));
    if (!empty_suspect_ && empty_before_ && span.find('\n') != std::string_view::npos) {
      empty_suspect_ = empty_before_;
      across_first_ = header_first_;
      across_last_ = last_;
    }
    empty_before_ = count == 0 ? header_first_ : nullptr;
  }

  // Refuses blocks that do not hold the `total` items (`what`) the section's
  // header (its count at `header`) declares, told at that header; or at the
  // last block when it declares no items yet values follow it.
  Status blocks_hold(std::uint64_t total, std::uint64_t held, std::string_view what, const char* header) {
    if (held == total) return {};
    Tokens rest = tokens_;
    if (empty_before_ && !empty_suspect_ && rest.next()) {
      last_ = empty_before_;
      return fail("gmsh: the header declares {} {} but its blocks hold {} — this last block declares no items, "
                  "but values follow it: is its count too low?",
                  total, what, held);
    }
    last_ = header;
    return fail("gmsh: the header declares {} {} but its blocks hold {}", total, what, held);
  }

  // The place of the token read last, to tell a later refusal there.
  const char* mark() const { return last_; }
  void tell_at(const char* mark) { last_ = mark; }
  // "line 12": the line of the token read last.
  std::string line_text() const { return fmt::format("line {}", line_of(text_, last_)); }
  // "line 12 ($Nodes)": where the token read last lies.
  std::string where() const { return fmt::format("line {} (${})", line_of(text_, last_), section_); }
  // An error of this section, told with its place (errors of other kinds
  // pass unchanged).
  Error located(Error e) const {
    constexpr std::string_view kPrefix = "gmsh: ";
    if (e.kind() != ErrorKind::Message || !e.payload().starts_with(kPrefix)) return e;
    const std::string_view what = std::string_view(e.payload()).substr(kPrefix.size());
    if (empty_suspect_)
      return fail("gmsh: line {} (${}): {} — this block declares no items, and the values after it were read as a "
                  "block header running across lines {} to {}: is its count too low?",
                  line_of(text_, empty_suspect_), section_, what, line_of(text_, across_first_),
                  line_of(text_, across_last_));
    return fail("gmsh: {}: {}", where(), what);
  }

 private:
  std::string line_what() const {
    if (!line_tags_) return fmt::format("a {} element", name(line_type_));
    return fmt::format("a {} element with {} tag{}", name(line_type_), *line_tags_, *line_tags_ == 1 ? "" : "s");
  }
  Result<std::string_view> token() {
    ROR_TRY(poll_->step());
    auto t = tokens_.next();
    if (line_end_ && (!t || t->data() >= line_end_)) {
      // The item's line ends before its values do.
      last_ = line_first_;
      line_end_ = nullptr;
      if (line_need_)
        return fail("gmsh: the element line holds {} values where {} has {}", on_line_, line_what(), line_need_);
      return fail("gmsh: the element line ends after {} values", on_line_);
    }
    if (t) {
      last_ = t->data();
      last_end_ = t->data() + t->size();
      ++on_line_;
      return *t;
    }
    last_ = content_.data() + content_.size();
    ran_out_ = true;
    return Error::message("gmsh: unexpected end of section");
  }
  Tokens tokens_;
  std::string_view content_;
  std::string_view text_;     // the whole file, for line numbers
  std::string_view section_;  // its name, without the "$"
  const char* last_;
  const char* last_end_ = nullptr;    // the end of the token read last
  CancelPoll* poll_;                  // asked every so many tokens
  // The line-bound item being read: its first value, the end of its line
  // (null outside such an item), its values read and its length.
  const char* line_first_ = nullptr;
  const char* line_end_ = nullptr;
  std::size_t on_line_ = 0, line_need_ = 0;
  ElementType line_type_{};
  std::optional<std::uint64_t> line_tags_;
  // Block headers: the first value of the one being read, that of the block
  // before it when it declared no items, and once a header ran across lines
  // right after such a block: the empty block's first value and the first
  // and last values of the header after it.
  const char* header_first_ = nullptr;
  const char* empty_before_ = nullptr;
  const char* empty_suspect_ = nullptr;
  const char* across_first_ = nullptr;
  const char* across_last_ = nullptr;
  std::optional<Block> block_, previous_block_;
  std::uint64_t blocks_ = 0;
  const char* blocks_at_ = nullptr;
  bool ran_out_ = false;
};

// A count read in place of the file's: `count` for block `block`, or for
// the section's count of blocks when `blocks`.
struct CountFix {
  std::uint64_t block = 0;
  std::uint64_t count = 0;
  bool blocks = false;
};

Status read_physical_names(std::string_view content, std::string_view text, PhysicalNames& names) {
  Lines lines(content);
  const char* last = content.data();
  auto at = [&](Error e) {
    std::string_view t = e.payload();
    if (t.starts_with("gmsh: ")) t.remove_prefix(6);
    return fail("gmsh: line {} ($PhysicalNames): {}", line_of(text, last), t);
  };
  auto next_nonblank = [&]() -> std::optional<std::string_view> {
    while (auto l = lines.next()) {
      last = l->data();
      const std::string_view t = trim(*l);
      if (!t.empty()) return t;
    }
    last = content.data() + content.size();
    return std::nullopt;
  };
  const auto first = next_nonblank();
  if (!first) return at(Error::message("gmsh: empty $PhysicalNames"));
  const auto count = parse_unsigned(*first);
  if (!count) return at(Error::message("gmsh: bad $PhysicalNames count"));
  if (*count > content.size() / 2 + 1)
    return at(fail("gmsh: {} physical names declared, but the {} bytes of the section hold at most {}", *count,
                   content.size(), content.size() / 2 + 1));
  for (std::uint64_t k = 0; k < *count; ++k) {
    const auto l = next_nonblank();
    if (!l) return at(Error::message("gmsh: truncated $PhysicalNames"));
    if (Status s = parse_physical_name_line(*l, names); !s.ok()) return at(std::move(s).error());
  }
  if (const auto extra = next_nonblank())
    return at(fail("gmsh: the section goes on past the {} names its count declares (next: {})", *count,
                   dbg::quoted_bytes(extra->substr(0, 64))));
  return ok();
}

Status read_nodes_v2(Cursor& c, Parsed& p) {
  const std::uint64_t n = ROR_TRY(c.u64());
  ROR_TRY(c.expect(n, 4, "nodes"));
  p.nodes.reserve(c.cap(n, 8));
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t tag = ROR_TRY(c.u64());
    std::array<double, 3> x{};
    for (double& v : x) v = ROR_TRY(c.f64());
    ROR_TRY(p.check_twice(tag, x, [&] { return c.where(); }));
    p.nodes.add(tag, x);
  }
  return ok();
}

Status read_elements_v2(Cursor& c, const PhysicalNames& names, Parsed& p) {
  const std::uint64_t n = ROR_TRY(c.u64());
  ROR_TRY(c.expect(n, 4, "elements"));
  p.node_tags.reserve(c.cap(n, 4));
  p.element_tags.reserve(c.cap(n, 8));
  V2Groups groups(names, p);
  std::array<std::uint64_t, kMaxNodesPerCell> nodes{};
  for (std::uint64_t k = 0; k < n; ++k) {
    p.element_tags.push_back(ROR_TRY(c.u64()));
    ROR_TRY(p.check_element_twice(p.element_tags.back(), [&] { return c.where(); }));
    c.begin_line();
    const ElementType t = ROR_TRY(element_type_from_gmsh_u64(ROR_TRY(c.u64())));
    ROR_TRY(p.check_type(t));
    const std::uint64_t ntags = ROR_TRY(c.u64());
    ROR_TRY(c.expect(ntags, 1, "tags"));
    c.expect_on_line(3 + static_cast<std::size_t>(ntags) + kind(t).nodes_per_cell(), t, ntags);
    std::optional<std::int64_t> physical;
    for (std::uint64_t j = 0; j < ntags; ++j) {
      const std::int64_t tag = ROR_TRY(c.i64());
      if (j == 0 && tag != 0) physical = tag;
    }
    const std::size_t npc = kind(t).nodes_per_cell();
    for (std::size_t j = 0; j < npc; ++j) {
      nodes[j] = ROR_TRY(c.u64());
      ROR_TRY(p.check_located(nodes[j]));
    }
    ROR_TRY(c.end_line());
    p.add_element(t, groups.of(dimension_of(t), physical), std::span<const std::uint64_t>(nodes.data(), npc));
  }
  return ok();
}

Status read_nodes_v4(Cursor& c, Parsed& p, const CountFix* fix) {
  std::uint64_t blocks = ROR_TRY(c.u64());
  if (fix && fix->blocks) blocks = fix->count;
  c.blocks_declared(blocks, c.mark());
  const std::uint64_t total = ROR_TRY(c.u64());
  const char* header = c.mark();
  std::uint64_t held = 0;
  ROR_TRY(c.expect(blocks, 4, "node blocks"));
  TagRange range{ROR_TRY(c.u64()), ROR_TRY(c.u64()), "node", {}};
  range.header = c.line_text();
  ROR_TRY(range.check_header(total));
  p.nodes.reserve(c.cap(total, 8));
  std::vector<std::uint64_t> tags;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    (void)ROR_TRY(c.i64());
    c.header_begins();
    (void)ROR_TRY(c.i64());
    const std::uint64_t parametric = ROR_TRY(c.u64());
    std::uint64_t n = ROR_TRY(c.u64());
    if (fix && !fix->blocks && fix->block == b) n = fix->count;
    c.header_ends(n);
    c.block_read(b, n);
    if (parametric != 0) return Error::message("gmsh: parametric nodes are not supported");
    ROR_TRY(block_fits(n, held, total, "nodes"));
    ROR_TRY(c.expect(n, 4, "nodes"));
    held += n;
    tags.clear();
    tags.reserve(c.cap(n, 2));
    for (std::uint64_t k = 0; k < n; ++k) {
      tags.push_back(ROR_TRY(c.u64()));
      ROR_TRY(range.check(tags.back()));
    }
    // Files put the tags and the coordinates of a block on lines of their
    // own: a node count one off shows where its run ends.
    if (n > 0) ROR_TRY(c.line_ends(fmt::format("the block's {} node tag{}", n, n == 1 ? "" : "s")));
    for (std::uint64_t tag : tags) {
      std::array<double, 3> x{};
      for (double& v : x) v = ROR_TRY(c.f64());
      ROR_TRY(p.check_twice(tag, x, [&] { return c.where(); }));
      p.nodes.add(tag, x);
    }
    if (n > 0) ROR_TRY(c.line_ends(fmt::format("the coordinates of the block's {} node{}", n, n == 1 ? "" : "s")));
  }
  return c.blocks_hold(total, held, "nodes", header);
}

Status read_elements_v4(Cursor& c, const EntityTable& entities, const PhysicalNames& names, Parsed& p,
                        const CountFix* fix) {
  std::uint64_t blocks = ROR_TRY(c.u64());
  if (fix && fix->blocks) blocks = fix->count;
  c.blocks_declared(blocks, c.mark());
  ROR_TRY(c.expect(blocks, 4, "element blocks"));
  const std::uint64_t total = ROR_TRY(c.u64());
  const char* header = c.mark();
  std::uint64_t held = 0;
  TagRange range{ROR_TRY(c.u64()), ROR_TRY(c.u64()), "element", {}};
  range.header = c.line_text();
  ROR_TRY(range.check_header(total));
  p.node_tags.reserve(c.cap(total, 2));
  p.element_tags.reserve(c.cap(total, 4));
  std::array<std::uint64_t, kMaxNodesPerCell> nodes{};
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const auto dim = static_cast<std::uint8_t>(ROR_TRY(c.i64()) & 0xFF);
    c.header_begins();
    const std::int64_t entity = ROR_TRY(c.i64());
    const std::uint64_t code = ROR_TRY(c.u64());
    const char* code_at = c.mark();
    std::uint64_t n = ROR_TRY(c.u64());
    if (fix && !fix->blocks && fix->block == b) n = fix->count;
    // The header is taken whole before its type is checked, so that a type
    // read from the values of a block whose count dropped to 0 is told at
    // that block.
    c.header_ends(n);
    c.block_read(b, n);
    Result<ElementType> typed = element_type_from_gmsh_u64(code);
    Status known = typed.ok() ? p.check_type(*typed) : Status{};
    if (!typed.ok() || !known.ok()) {
      c.tell_at(code_at);
      return typed.ok() ? std::move(known).error() : std::move(typed).error();
    }
    const ElementType t = *typed;
    const std::uint32_t g = v4_groups(dim, entity, entities, names, p);
    const std::size_t npc = kind(t).nodes_per_cell();
    ROR_TRY(block_fits(n, held, total, "elements"));
    ROR_TRY(c.expect(n, 1 + npc, "elements"));
    held += n;
    for (std::uint64_t k = 0; k < n; ++k) {
      p.element_tags.push_back(ROR_TRY(c.u64()));
      ROR_TRY(range.check(p.element_tags.back()));
      ROR_TRY(p.check_element_twice(p.element_tags.back(), [&] { return c.where(); }));
      c.begin_line();
      c.expect_on_line(1 + npc, t, std::nullopt);
      for (std::size_t j = 0; j < npc; ++j) {
        nodes[j] = ROR_TRY(c.u64());
        ROR_TRY(p.check_located(nodes[j]));
      }
      ROR_TRY(c.end_line());
      p.add_element(t, g, std::span<const std::uint64_t>(nodes.data(), npc));
    }
  }
  return c.blocks_hold(total, held, "elements", header);
}

}  // namespace

Error nul_byte(std::string_view text, std::size_t offset) {
  return fail("gmsh: line {}: file declared ASCII but holds a NUL byte (at byte {})", line_of(text, text.data() + offset),
              offset);
}

Result<std::size_t> check_text(std::string_view text, std::size_t from, bool whole) {
  if (const std::size_t nul = text.find('\0', from); nul != std::string_view::npos) return nul_byte(text, nul);
  // A line feed is never part of a longer UTF-8 sequence: line by line is
  // the whole text's check, and names the line that fails it.
  std::size_t end = text.size();
  if (!whole) {
    const std::size_t nl = text.rfind('\n');
    end = nl == std::string_view::npos || nl < from ? from : nl + 1;
  }
  Lines lines(text.substr(from, end - from));
  while (auto l = lines.next())
    if (!valid_utf8(*l)) return fail("gmsh: line {}: file declared ASCII but is not valid UTF-8", line_of(text, l->data()));
  return end;
}

Result<Parsed> parse_text(std::span<const char> bytes, bool checked, const Cancel& cancel, const Locate& locate) {
  const std::string_view text(bytes.data(), bytes.size());
  CancelPoll poll(cancel);
  if (!checked) ROR_TRY(check_text(text, 0, true));
  const Sections sections = ROR_TRY(split_sections(text, poll));
  auto section = [&](const char* name) -> const std::string_view* {
    auto it = sections.find(name);
    return it == sections.end() ? nullptr : &it->second;
  };
  // A section the file lacks, told at its end.
  auto missing = [&](std::string_view name) {
    return fail("gmsh: line {} (the end of the file): missing {}", line_of(text, text.data() + text.size()), name);
  };
  // Reads one section through its cursor; a refusal names its line.
  auto read = [&](const char* name, auto&& body) -> Status {
    Cursor c(*section(name), text, name, poll);
    Status s = body(c);
    if (s.ok()) s = c.finish();
    if (!s.ok()) return c.located(std::move(s).error());
    return {};
  };
  const std::string_view* format = section("MeshFormat");
  if (!format) return Error::message("gmsh: missing $MeshFormat (is this a .msh file?)");
  const auto version_token = Tokens(*format).next();
  if (!version_token) return Cursor(*format, text, "MeshFormat", poll).located(Error::message("gmsh: unexpected end of section"));
  const std::string version(*version_token);
  PhysicalNames names;
  if (const auto* pn = section("PhysicalNames")) ROR_TRY(read_physical_names(*pn, text, names));
  const std::string_view major = std::string_view(version).substr(0, version.find('.'));
  if (major != "2" && major != "4")
    return fail("gmsh: line {} ($MeshFormat): unsupported MSH version {} (supported: 2.2, 4.1)",
                line_of(text, version_token->data()), dbg::quoted_bytes(version));

  Parsed p;
  locate.apply(p);
  if (major == "2") {
    // Nodes with parametric coordinates come in a section of their own,
    // which this reader does not take: refused by that name rather than as
    // a file without nodes.
    if (const std::string_view* pn = section("ParametricNodes"))
      return fail("gmsh: line {} ($ParametricNodes): parametric nodes are not supported",
                  line_of(text, pn->data()) - 1);
    if (!section("Nodes")) return missing("$Nodes");
    ROR_TRY(read("Nodes", [&](Cursor& c) { return read_nodes_v2(c, p); }));
    if (!section("Elements")) return missing("$Elements");
    ROR_TRY(read("Elements", [&](Cursor& c) { return read_elements_v2(c, names, p); }));
    return p;
  }
  // Reads a 4.x section of blocks (of `what`: node or element). A block
  // count one off makes the reader cut the values after it into other
  // items, and the refusal comes where they stop fitting, lines later.
  // So a refusal is checked against the counts of the block being read and
  // of the block before it: when the whole section reads with one of them
  // one more or one less (its blocks, the total its header declares and
  // nothing after), that count is what does not fit, and the refusal is
  // told at its block's header. A count of 0 is told so already (see
  // Cursor::located). The same for the section's count of blocks, one
  // less, when the values ran out before the blocks did. At most five more
  // reads of the section, made only for a refused file, each polling
  // Ctrl-C.
  auto read_blocks = [&](const char* name, std::string_view what, auto&& body) -> Status {
    Cursor c(*section(name), text, name, poll);
    Status s = body(c, p, nullptr);
    if (s.ok()) s = c.finish();
    if (s.ok()) return {};
    Error refused = c.located(std::move(s).error());
    const bool locating = locate.unknown_node || locate.node_twice || locate.element_twice || locate.cell_type;
    if (refused.kind() != ErrorKind::Message || c.empty_suspect() || locating) return refused;
    std::string_view reason = refused.payload();
    if (reason.starts_with("gmsh: ")) reason.remove_prefix(6);
    // Whether the section reads whole with `fix`.
    const auto fits = [&](const CountFix& fix) -> Result<bool> {
      Parsed scratch;
      Cursor again(*section(name), text, name, poll);
      Status t = body(again, scratch, &fix);
      if (t.ok()) t = again.finish();
      if (!t.ok() && t.error().kind() != ErrorKind::Message) return std::move(t).error();
      return t.ok();
    };
    for (const std::optional<Cursor::Block>& block : {c.block(), c.previous_block()}) {
      if (!block || block->count == 0) continue;
      for (const std::uint64_t count : {block->count - 1, block->count + 1}) {
        if (count == 0 && block->count != 1) continue;  // wrapped past the largest count
        if (!ROR_TRY(fits(CountFix{block->index, count, false}))) continue;
        return fail("gmsh: {}: the block's count {} does not fit the values that follow it, which read whole as {} "
                    "{}: is its count one off? (read with {}, {})",
                    c.where_at(block->header), block->count, count, count == 1 ? what : fmt::format("{}s", what),
                    block->count, reason);
      }
    }
    if (c.ran_out() && c.blocks() > 1 && c.blocks_at() && ROR_TRY(fits(CountFix{0, c.blocks() - 1, true})))
      return fail("gmsh: {}: the section's count of blocks {} does not fit the blocks that follow it, which read "
                  "whole as {}: is its count one off? (read with {}, {})",
                  c.where_at(c.blocks_at()), c.blocks(), c.blocks() - 1, c.blocks(), reason);
    return refused;
  };
  EntityTable entities;
  if (section("Entities"))
    ROR_TRY(read("Entities", [&](Cursor& c) -> Status {
      entities = ROR_TRY(read_entities(c));
      return {};
    }));
  if (section("PartitionedEntities"))
    ROR_TRY(read("PartitionedEntities", [&](Cursor& c) -> Status {
      entities = with_partitions(entities, ROR_TRY(read_partitioned_entities(c, entities)));
      return {};
    }));
  if (!section("Nodes")) return missing("$Nodes");
  ROR_TRY(read_blocks("Nodes", "node", [&](Cursor& c, Parsed& into, const CountFix* fix) {
    return read_nodes_v4(c, into, fix);
  }));
  if (!section("Elements")) return missing("$Elements");
  ROR_TRY(read_blocks("Elements", "element", [&](Cursor& c, Parsed& into, const CountFix* fix) {
    return read_elements_v4(c, entities, names, into, fix);
  }));
  return p;
}

}  // namespace ror::ops::mesh::gmsh
