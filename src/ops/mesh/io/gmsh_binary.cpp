#include "ops/mesh/io/gmsh_binary.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "atoms/element_kind.hpp"
#include "core/debug.hpp"
#include "core/format.hpp"
#include "ops/mesh/io/gmsh_layout.hpp"
#include "ops/mesh/io/gmsh_tokens.hpp"

namespace ror::ops::mesh::gmsh {
namespace {

Error truncated() { return Error::message("gmsh: truncated binary data"); }
Error end_of_file() { return Error::message("gmsh: unexpected end of file"); }

// The walk over a binary file: text lines and raw numbers, every read
// checked against the end and copied out byte-wise (no alignment assumed).
//
// The bytes come from memory whole, or from a file of known size through a
// window that slides forward: every read first asks for the bytes it needs
// (`need`), which refills the window from the file, and long runs of plain
// values are read from the file straight into their destination. A file
// that ends before its size reads as truncated data.
class ByteReader {
 public:
  ByteReader(std::span<const char> data, const Cancel& cancel) : data_(data), size_(data.size()), poll(cancel) {}
  ByteReader(fileio::InputFile& file, std::size_t size, const Cancel& cancel)
      : file_(&file), size_(size), poll(cancel) {}

  bool at_end() { return !need(1); }
  // The offset of the next byte from the start of the data.
  std::uint64_t offset() const { return base_ + pos_; }
  // The section being read ("$Nodes") and the item in it, for messages.
  std::string section = "$MeshFormat";
  // Asked every so many items by the loops over a section's items.
  CancelPoll poll;
  const char* item = nullptr;  // "node block", "element block" ...
  std::uint64_t item_index = 0, item_count = 0;
  // "byte 1234 ($Nodes, node block 3 of 10)": where the value or line read
  // last begins (the count of blocks is left out where the file does not
  // declare it).
  std::string where() const {
    if (item && item_count > 0)
      return fmt::format("byte {} ({}, {} {} of {})", mark_, section, item, item_index + 1, item_count);
    if (item) return fmt::format("byte {} ({}, {} {})", mark_, section, item, item_index + 1);
    return fmt::format("byte {} ({})", mark_, section);
  }
  // Where the next read begins, for a refusal of what was read so far.
  void mark_here() { mark_ = offset(); }
  // `bytes` before that, for a refusal of an item inside a bulk read.
  void mark_back(std::uint64_t bytes) { mark_ = offset() - bytes; }
  // An offset read earlier, for a refusal found after reading on.
  void mark_at(std::uint64_t at) { mark_ = at; }
  // A declared count of items, each of at least `tags` ints, `reals`
  // doubles and `counts` size_t values, checked against the bytes left
  // before any item is read.
  Status expect(std::uint64_t count, std::size_t tags, std::size_t reals, std::size_t counts,
                std::string_view what) const {
    const std::size_t per = std::max<std::size_t>(1, 4 * tags + 8 * reals + 8 * counts);
    return expect_bytes(count, per, what);
  }
  Status expect_bytes(std::uint64_t count, std::size_t per, std::string_view what) const {
    if (count > remaining() / per)
      return fail("gmsh: {} {} declared, needing at least {} bytes each, but the file has {} bytes left", count, what,
                  per, remaining());
    return {};
  }
  // Bytes left before the declared end (the file's size when it was opened).
  std::size_t remaining() const { return size_ - std::min<std::uint64_t>(size_, base_ + pos_); }
  void set_little_endian(bool le) { little_ = le; }

  Result<std::string_view> line() {
    mark_ = offset();
    if (at_end()) return end_of_file();
    // Each refill is searched from where the last search stopped.
    std::size_t nl, searched = 0;
    while ((nl = window().find('\n', searched)) == std::string_view::npos) {
      searched = window().size();
      if (!need(searched + kWindow) && window().size() == searched) break;
    }
    const std::string_view rest = window();
    const std::string_view l = nl == std::string_view::npos ? rest : rest.substr(0, nl);
    pos_ += nl == std::string_view::npos ? rest.size() : nl + 1;
    return trim_ascii(l);
  }

  // The end of a section whose declared items are all read: blank lines,
  // then `marker`. Anything else means the section holds more than its
  // counts declare, which would otherwise be dropped unseen.
  Status end_section(std::string_view marker) {
    while (true) {
      const std::string_view l = ROR_TRY(line());
      if (l == marker) return ok();
      if (l.empty()) continue;
      // A file cut before its end marker is told as such.
      if (at_end()) {
        mark_here();
        return end_of_file();
      }
      return fail("gmsh: the section goes on past the entries its count declares (next: {})",
                    dbg::quoted_bytes(l.substr(0, 32)));
    }
  }

  Status skip_to(std::string_view marker) {
    while (true) {
      const std::string_view l = ROR_TRY(line());
      if (l == marker) return ok();
    }
  }

  Result<std::array<unsigned char, 4>> raw4() {
    mark_ = offset();
    if (!need(4)) return truncated();
    std::array<unsigned char, 4> b;
    std::memcpy(b.data(), data_.data() + pos_, 4);
    pos_ += 4;
    return b;
  }

  template <class T>
  Result<T> number() {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    mark_ = offset();
    if (!need(sizeof(T))) return truncated();
    std::array<unsigned char, sizeof(T)> b;
    std::memcpy(b.data(), data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    if (little_ != (std::endian::native == std::endian::little))
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    T v;
    std::memcpy(&v, b.data(), sizeof(T));
    return v;
  }
  Result<std::int64_t> int32() { return static_cast<std::int64_t>(ROR_TRY(number<std::int32_t>())); }
  Result<std::uint64_t> size_t_() { return ROR_TRY(number<std::uint64_t>()); }
  Result<double> f64() { return ROR_TRY(number<double>()); }
  // The reader interface of the shared layouts.
  Result<std::uint64_t> count() { return size_t_(); }
  Result<std::int64_t> tag() { return int32(); }
  Result<double> real() { return f64(); }

  // n records of `skip_before_each` ignored bytes and `each` values of 8
  // bytes: the values into out, in host order. False when the data end
  // first (nothing read when the declared size cannot hold them).
  // With `skipped`, the first 8 of the skipped bytes of each record go
  // there (in host order).
  bool bulk8(std::uint64_t* out, std::size_t n, std::size_t skip_before_each, std::size_t each,
             std::uint64_t* skipped = nullptr) {
    mark_ = offset();
    const std::size_t stride = skip_before_each + each * 8;
    if (n != 0 && (remaining() / stride < n)) return false;
    if (skip_before_each == 0) {
      if (!read_plain(reinterpret_cast<char*>(out), n * each * 8)) return false;
    } else {
      // Whole records through the window; value by value, as a copy of 8
      // fixed bytes compiles to one load and one store, where a copy of a
      // run-time length calls the library.
      const std::size_t per_fill = std::max<std::size_t>(1, kWindow / stride);
      for (std::size_t done = 0; done < n;) {
        const std::size_t m = std::min(per_fill, n - done);
        if (!poll.step(m).ok()) {
          interrupted_ = true;
          return false;
        }
        if (!need(m * stride)) return false;
        const char* src = data_.data() + pos_;
        std::uint64_t* dst = out + done * each;
        for (std::size_t k = 0; k < m; ++k, src += stride) {
          if (skipped) std::memcpy(skipped + done + k, src, 8);
          for (std::size_t j = 0; j < each; ++j) std::memcpy(dst + k * each + j, src + skip_before_each + 8 * j, 8);
        }
        pos_ += m * stride;
        done += m;
      }
    }
    if (little_ != (std::endian::native == std::endian::little)) {
      for (std::size_t j = 0; j < n * each; ++j) out[j] = swap8(out[j]);
      if (skipped && skip_before_each >= 8)
        for (std::size_t k = 0; k < n; ++k) skipped[k] = swap8(skipped[k]);
    }
    return true;
  }

  // n values of 4 bytes into out, in host order; false when the data end
  // first.
  bool bulk4(std::int32_t* out, std::size_t n) {
    mark_ = offset();
    if (remaining() / 4 < n) return false;
    if (!read_plain(reinterpret_cast<char*>(out), n * 4)) return false;
    if (little_ != (std::endian::native == std::endian::little))
      for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::int32_t>(swap4(static_cast<std::uint32_t>(out[k])));
    return true;
  }

  // Why a bulk read returned false: the data ended, or the probe said
  // stop between its pieces.
  Error bulk_failure() const { return interrupted_ ? Error::interrupted() : truncated(); }

  // A declared count bounded by what the rest of the data can hold, for
  // sizing lists (`bytes` per item).
  std::size_t cap(std::uint64_t count, std::size_t bytes) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining() / bytes));
  }

 private:
  // Bytes a file refill asks for beyond what a read needs.
  static constexpr std::size_t kWindow = std::size_t{1} << 18;

  std::string_view window() const { return {data_.data() + pos_, data_.size() - pos_}; }

  // At least n bytes in the window from pos_, refilling it from the file
  // (the unread bytes moved to the front); false when the data end first.
  bool need(std::size_t n) {
    if (data_.size() - pos_ >= n) return true;
    if (!file_ || remaining() == 0) return false;
    const std::size_t kept = data_.size() - pos_;
    // remaining() counts the kept bytes too.
    const std::size_t want = std::min<std::uint64_t>(std::max(n, kept + kWindow), remaining());
    if (buffer_.size() < want) {
      std::vector<char> grown(std::max(want, 2 * buffer_.size()));
      if (kept) std::memcpy(grown.data(), data_.data() + pos_, kept);
      buffer_.swap(grown);
    } else if (kept) {
      std::memmove(buffer_.data(), data_.data() + pos_, kept);
    }
    base_ += pos_;
    pos_ = 0;
    const std::size_t got = file_->read(buffer_.data() + kept, want - kept);
    data_ = std::span<const char>(buffer_.data(), kept + got);
    if (got < want - kept) size_ = base_ + data_.size();  // the file ended early
    return data_.size() >= n;
  }

  // `bytes` bytes into out: what the window holds, then the rest from the
  // file in one read. False when the data end first.
  bool read_plain(char* out, std::size_t bytes) {
    const std::size_t have = std::min(bytes, data_.size() - pos_);
    if (have) std::memcpy(out, data_.data() + pos_, have);
    pos_ += have;
    if (have == bytes) return true;
    if (!file_) return false;
    base_ += pos_;
    pos_ = 0;
    data_ = {};
    const std::size_t got = file_->read(out + have, bytes - have);
    base_ += got;
    if (got < bytes - have) {
      size_ = base_;
      return false;
    }
    return true;
  }

  static std::uint32_t swap4(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  static std::uint64_t swap8(std::uint64_t v) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((v >> (8 * i)) & 0xFF) << (8 * (7 - i));
    return r;
  }
  std::span<const char> data_;  // the window (everything, from memory)
  std::size_t pos_ = 0;         // the next byte, in the window
  fileio::InputFile* file_ = nullptr;
  std::uint64_t size_;           // declared end, as an offset from the start
  std::uint64_t base_ = 0;       // offset of data_[0] from the start
  std::vector<char> buffer_;     // the window's storage (file only)
  bool little_ = true;
  bool interrupted_ = false;     // a bulk read stopped by the probe
  std::uint64_t mark_ = 0;       // where the read made last began
};

Result<std::uint64_t> ascii_count(std::string_view line) {
  if (valid_utf8(line))
    if (auto v = parse_unsigned(trim_ascii(line))) return *v;
  return fail("gmsh: expected an integer count, got {}", dbg::quoted_bytes(line.substr(0, 64)));
}

// A count stored as a 4-byte int: a negative one cannot be honoured.
Result<std::uint64_t> int_count(ByteReader& r) {
  const std::int64_t v = ROR_TRY(r.int32());
  if (v < 0) return fail("gmsh: negative count {} in binary data", v);
  return static_cast<std::uint64_t>(v);
}

// A 4.1 header whose total differs from what its blocks hold, told at the
// header (already located: the walk adds no place to it).
Error totals_differ(const std::string& header, std::string_view what, std::uint64_t total, std::uint64_t held) {
  return Error::message(fmt::format("gmsh:: {}: the header declares {} {} but its blocks hold {}", header, total, what,
                                    held));
}

Result<EntityTable> parse_entities_binary(ByteReader& r) {
  EntityTable table = ROR_TRY(read_entities(r));
  ROR_TRY(r.end_section("$EndEntities"));
  return table;
}

Result<EntityTable> parse_partitioned_entities_binary(ByteReader& r, const EntityTable& parents) {
  EntityTable table = ROR_TRY(read_partitioned_entities(r, parents));
  ROR_TRY(r.end_section("$EndPartitionedEntities"));
  return table;
}

Status parse_nodes_v2_binary(ByteReader& r, Parsed& p) {
  const std::uint64_t n = ROR_TRY(ascii_count(ROR_TRY(r.line())));
  ROR_TRY(r.expect(n, 1, 3, 0, "nodes"));
  p.nodes.reserve(r.cap(n, 28));
  for (std::uint64_t k = 0; k < n; ++k) {
    ROR_TRY(r.poll.step());
    const auto tag = static_cast<std::uint64_t>(ROR_TRY(r.int32()));
    std::array<double, 3> x{};
    for (double& v : x) v = ROR_TRY(r.f64());
    if (p.locate_twice && tag == *p.locate_twice) {
      r.mark_back(28);
      ROR_TRY(p.check_twice(tag, x, [&] { return r.where(); }));
    }
    p.nodes.add(tag, x);
  }
  return r.end_section("$EndNodes");
}

Status parse_elements_v2_binary(ByteReader& r, const PhysicalNames& names, Parsed& p) {
  const std::uint64_t total = ROR_TRY(ascii_count(ROR_TRY(r.line())));
  V2Groups groups(names, p);
  // Node tags take at least 4 bytes each in the file: what is left bounds
  // them, and reserving that much (untouched until written) spares the
  // regrowth copies.
  p.node_tags.reserve(p.node_tags.size() + r.remaining() / 4);
  std::vector<std::int32_t> slice;
  std::uint64_t read = 0;
  // The element numbers, positive and each given once: a block header one
  // off (its type, element count or tag count) re-cuts the bytes after it
  // into other elements while the total can still match, and the numbers
  // read from the re-cut bytes are other fields (tags, nodes, the next
  // header). Each block's first element and where its elements lie, to
  // tell a number given twice at its bytes.
  struct BlockAt {
    std::uint64_t first, data, stride, index;
  };
  std::vector<std::int32_t> numbers;
  std::vector<BlockAt> blocks_at;
  bool ascending = true;
  std::int64_t last_number = 0;
  constexpr std::string_view kRecut =
      "an element-block header at or before this block does not fit the bytes that follow it (its element type, "
      "element count or tag count is off)";
  r.item = "element block";
  r.item_count = 0;  // a 2.x file declares elements, not blocks
  r.item_index = ~std::uint64_t{0};
  while (read < total) {
    ROR_TRY(r.poll.step());
    ++r.item_index;
    const ElementType t = ROR_TRY(element_type_from_gmsh(ROR_TRY(r.int32())));
    ROR_TRY(p.check_type(t));
    const std::uint64_t n = ROR_TRY(int_count(r));
    if (n > total - read)
      return fail("gmsh: an element block of {} elements after {}, but the section declares {}", n, read, total);
    const std::uint64_t ntags = ROR_TRY(int_count(r));
    const std::size_t npc = kind(t).nodes_per_cell();
    const std::uint8_t dim = dimension_of(t);
    // Each element: its tag, its ntags tags (the first, unless 0, its
    // physical group), then its node tags. Read whole in slices; elements
    // of one group in a row are appended as one batch.
    ROR_TRY(r.expect(ntags, 1, 0, 0, "tags per element"));
    const std::size_t per = 1 + static_cast<std::size_t>(ntags) + npc;
    ROR_TRY(r.expect_bytes(n, 4 * per, "elements"));
    blocks_at.push_back({numbers.size(), r.offset(), 4 * per, r.item_index});
    constexpr std::size_t kSliceElements = 4096;
    for (std::uint64_t done = 0; done < n;) {
      const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kSliceElements, n - done));
      ROR_TRY(r.poll.step(m));
      slice.resize(m * per);
      if (!r.bulk4(slice.data(), m * per)) return truncated();
      for (std::size_t e = 0; e < m; ++e) {
        const std::int32_t number = slice[e * per];
        if (number <= 0) {
          r.mark_back(4 * per * (m - e));
          return fail("gmsh: element number {} is not positive — {}", number, kRecut);
        }
        if (number <= last_number) ascending = false;
        last_number = number;
        numbers.push_back(number);
      }
      auto physical = [&](std::size_t e) -> std::optional<std::int64_t> {
        if (ntags == 0 || slice[e * per + 1] == 0) return std::nullopt;
        return slice[e * per + 1];
      };
      for (std::size_t e = 0; e < m;) {
        const std::optional<std::int64_t> group = physical(e);
        std::size_t end = e + 1;
        while (end < m && physical(end) == group) ++end;
        std::uint64_t* out = p.add_elements(t, groups.of(dim, group), end - e);
        for (; e < end; ++e) {
          const std::int32_t* nodes = slice.data() + e * per + 1 + ntags;
          for (std::size_t j = 0; j < npc; ++j) {
            *out = static_cast<std::uint64_t>(std::int64_t{nodes[j]});
            if (p.locate_node && *out == *p.locate_node) {
              r.mark_back(4 * per * (m - e));
              return Parsed::unknown_node(*out);
            }
            ++out;
          }
        }
      }
      done += m;
    }
    read += n;
  }
  if (!ascending) {
    // The first element, in file order, whose number an earlier one has.
    std::vector<std::uint32_t> order(numbers.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    ROR_TRY(r.poll.step(order.size()));
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return numbers[a] < numbers[b]; });
    std::optional<std::pair<std::uint32_t, std::uint32_t>> twice;  // (first, second)
    for (std::size_t k = 0; k + 1 < order.size(); ++k)
      if (numbers[order[k]] == numbers[order[k + 1]] && (!twice || order[k + 1] < twice->second))
        twice = std::pair{order[k], order[k + 1]};
    if (twice) {
      const auto at = [&](std::uint64_t i) {
        const auto b = std::prev(std::upper_bound(blocks_at.begin(), blocks_at.end(), i,
                                                  [](std::uint64_t v, const BlockAt& x) { return v < x.first; }));
        return std::pair{b->data + (i - b->first) * b->stride, b->index};
      };
      const auto [first_at, first_block] = at(twice->first);
      const auto [second_at, second_block] = at(twice->second);
      r.item_index = second_block;
      r.mark_at(second_at);
      return fail("gmsh: element number {} is given twice (first at byte {}, element block {}) — {}, or two "
                  "elements share a number",
                  numbers[twice->second], first_at, first_block + 1, kRecut);
    }
  }
  r.item = nullptr;
  return r.end_section("$EndElements");
}

Status parse_nodes_v4_binary(ByteReader& r, Parsed& p) {
  const std::uint64_t blocks = ROR_TRY(r.size_t_());
  const std::uint64_t total = ROR_TRY(r.size_t_());
  const std::string header = r.where();  // at the total
  TagRange range{0, 0, "node", fmt::format("byte {}", r.offset())};
  range.min = ROR_TRY(r.size_t_());
  range.max = ROR_TRY(r.size_t_());
  ROR_TRY(range.check_header(total));
  ROR_TRY(r.expect(blocks, 3, 0, 1, "node blocks"));
  std::uint64_t held = 0;
  p.nodes.reserve(r.cap(total, 32));
  r.item = "node block";
  r.item_count = blocks;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    ROR_TRY(r.poll.step());
    r.item_index = b;
    (void)ROR_TRY(r.int32());
    (void)ROR_TRY(r.int32());
    const std::int64_t parametric = ROR_TRY(r.int32());
    if (parametric != 0) return Error::message("gmsh: parametric nodes are not supported");
    const std::uint64_t n = ROR_TRY(r.size_t_());
    ROR_TRY(block_fits(n, held, total, "nodes"));
    // Tags, then x, y, z per tag: read whole, straight into the node
    // lists, when the data hold them.
    ROR_TRY(r.expect(n, 0, 3, 1, "nodes"));
    held += n;
    const std::size_t at = p.nodes.tags.size();
    p.nodes.tags.resize(at + n);
    p.nodes.xyz.resize(3 * (at + n));
    if (!r.bulk8(p.nodes.tags.data() + at, n, 0, 1)) return r.bulk_failure();
    // A tag outside the header's range, told at its own bytes (a count one
    // too high reads the first coordinate as a tag).
    for (std::size_t k = 0; k < n; ++k)
      if (Status s = range.check(p.nodes.tags[at + k]); !s.ok()) {
        r.mark_back(8 * (n - k));
        return s;
      }
    if (!r.bulk8(reinterpret_cast<std::uint64_t*>(p.nodes.xyz.data() + 3 * at), n, 0, 3)) return r.bulk_failure();
    if (p.locate_twice)
      for (std::size_t k = 0; k < n; ++k)
        if (p.nodes.tags[at + k] == *p.locate_twice) {
          r.mark_back(24 * (n - k));
          const double* x = p.nodes.xyz.data() + 3 * (at + k);
          ROR_TRY(p.check_twice(p.nodes.tags[at + k], {x[0], x[1], x[2]}, [&] { return r.where(); }));
        }
  }
  r.item = nullptr;
  if (held != total) return totals_differ(header, "nodes", total, held);
  return r.end_section("$EndNodes");
}

Status parse_elements_v4_binary(ByteReader& r, const EntityTable& entities, const PhysicalNames& names, Parsed& p) {
  const std::uint64_t blocks = ROR_TRY(r.size_t_());
  const std::uint64_t total = ROR_TRY(r.size_t_());
  const std::string header = r.where();  // at the total
  TagRange range{0, 0, "element", fmt::format("byte {}", r.offset())};
  range.min = ROR_TRY(r.size_t_());
  range.max = ROR_TRY(r.size_t_());
  ROR_TRY(range.check_header(total));
  ROR_TRY(r.expect(blocks, 3, 0, 1, "element blocks"));
  std::vector<std::uint64_t> element_tags;
  std::uint64_t held = 0;
  // Node tags take 8 bytes each in the file: what is left bounds them, and
  // reserving that much (untouched until written) spares the regrowth copies.
  p.node_tags.reserve(p.node_tags.size() + r.remaining() / 8);
  r.item = "element block";
  r.item_count = blocks;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    ROR_TRY(r.poll.step());
    r.item_index = b;
    const auto dim = static_cast<std::uint8_t>(ROR_TRY(r.int32()) & 0xFF);
    const std::int64_t entity = ROR_TRY(r.int32());
    const ElementType t = ROR_TRY(element_type_from_gmsh(ROR_TRY(r.int32())));
    ROR_TRY(p.check_type(t));
    const std::uint64_t n = ROR_TRY(r.size_t_());
    const std::uint32_t g = v4_groups(dim, entity, entities, names, p);
    const std::size_t npc = kind(t).nodes_per_cell();
    ROR_TRY(block_fits(n, held, total, "elements"));
    // Each element: its tag, then its node tags.
    ROR_TRY(r.expect(n, 0, 0, 1 + npc, "elements"));
    held += n;
    std::uint64_t* read = p.add_elements(t, g, static_cast<std::size_t>(n));
    element_tags.resize(static_cast<std::size_t>(n));
    if (!r.bulk8(read, static_cast<std::size_t>(n), 8, npc, element_tags.data())) return r.bulk_failure();
    // A tag outside the header's range, told at its element.
    for (std::size_t k = 0; k < n; ++k)
      if (Status s = range.check(element_tags[k]); !s.ok()) {
        r.mark_back((n - k) * (8 + 8 * npc));
        return s;
      }
    if (p.locate_node)
      for (std::size_t k = 0; k < n * npc; ++k)
        if (read[k] == *p.locate_node) {
          r.mark_back((n - k / npc) * (8 + 8 * npc));
          return Parsed::unknown_node(read[k]);
        }
    if (p.locate_element_twice)
      for (std::size_t k = 0; k < n; ++k)
        if (element_tags[k] == *p.locate_element_twice) {
          r.mark_back((n - k) * (8 + 8 * npc));
          ROR_TRY(p.check_element_twice(element_tags[k], [&] { return r.where(); }));
        }
    p.element_tags.insert(p.element_tags.end(), element_tags.begin(), element_tags.end());
  }
  r.item = nullptr;
  if (held != total) return totals_differ(header, "elements", total, held);
  return r.end_section("$EndElements");
}

Result<Parsed> parse_binary_from(ByteReader& r, std::uint32_t major, const Locate& locate) {
  while (true) {
    const std::string_view l = ROR_TRY(r.line());
    if (l == "$MeshFormat") break;
  }
  (void)ROR_TRY(r.line());  // the version line, read by the probe
  const auto marker = ROR_TRY(r.raw4());
  if (marker == std::array<unsigned char, 4>{1, 0, 0, 0}) r.set_little_endian(true);
  else if (marker == std::array<unsigned char, 4>{0, 0, 0, 1}) r.set_little_endian(false);
  else return Error::message("gmsh: unrecognized binary endianness marker");
  ROR_TRY(r.skip_to("$EndMeshFormat"));

  Parsed p;
  locate.apply(p);
  PhysicalNames names;
  EntityTable entities, partitioned;
  // A file cut right after a section is refused as the text form refuses
  // it, not read as an empty mesh.
  bool seen_nodes = false, seen_elements = false;
  while (!r.at_end()) {
    const std::string_view l = ROR_TRY(r.line());
    if (l.empty() || l[0] != '$') continue;
    r.section = std::string(l);
    if (l == "$PhysicalNames") {
      const std::uint64_t n = ROR_TRY(ascii_count(ROR_TRY(r.line())));
      ROR_TRY(r.expect_bytes(n, 1, "physical names"));
      for (std::uint64_t k = 0; k < n; ++k) {
        const std::string_view entry = ROR_TRY(r.line());
        if (!valid_utf8(entry)) return Error::message("gmsh: bad name line");
        ROR_TRY(parse_physical_name_line(entry, names));
      }
      ROR_TRY(r.end_section("$EndPhysicalNames"));
    } else if (l == "$Nodes") {
      ROR_TRY(major == 2 ? parse_nodes_v2_binary(r, p) : parse_nodes_v4_binary(r, p));
      seen_nodes = true;
    } else if (l == "$Elements") {
      ROR_TRY(major == 2 ? parse_elements_v2_binary(r, names, p)
                         : parse_elements_v4_binary(r, with_partitions(entities, partitioned), names, p));
      seen_elements = true;
    } else if (l == "$ParametricNodes" && major == 2) {
      // Nodes with parametric coordinates, which this reader does not take.
      return Error::message("gmsh: parametric nodes are not supported");
    } else if (l == "$Entities" && major == 4) {
      entities = ROR_TRY(parse_entities_binary(r));
    } else if (l == "$PartitionedEntities" && major == 4) {
      partitioned = ROR_TRY(parse_partitioned_entities_binary(r, entities));
    } else if (l.size() >= 4 && l.substr(0, 4) == "$End") {
      continue;
    } else {
      ROR_TRY(r.skip_to("$End" + std::string(l.substr(1))));
    }
  }
  r.section = "the end of the file";
  r.mark_here();
  if (!seen_nodes) return Error::message("gmsh: missing $Nodes");
  if (!seen_elements) return Error::message("gmsh: missing $Elements");
  return p;
}

}  // namespace

// The walk, its refusals told at the reader's place ("gmsh: byte 1234
// ($Nodes, node block 3 of 10): truncated binary data").
Result<Parsed> parse_located(ByteReader& r, std::uint32_t major, const Locate& locate) {
  Result<Parsed> p = parse_binary_from(r, major, locate);
  if (p.ok()) return p;
  const Error& e = p.error();
  constexpr std::string_view kPrefix = "gmsh: ";
  // Located already at its own place: "gmsh:: " marks it.
  if (e.kind() == ErrorKind::Message && e.payload().starts_with("gmsh:: "))
    return fail("gmsh: {}", std::string_view(e.payload()).substr(7));
  if (e.kind() != ErrorKind::Message || !e.payload().starts_with(kPrefix)) return p;
  return fail("gmsh: {}: {}", r.where(), std::string_view(e.payload()).substr(kPrefix.size()));
}

Result<Parsed> parse_binary(std::span<const char> bytes, std::uint32_t major, const Cancel& cancel,
                            const Locate& locate) {
  ByteReader r(bytes, cancel);
  return parse_located(r, major, locate);
}

Result<Parsed> parse_binary_file(fileio::InputFile& file, std::size_t size, std::uint32_t major,
                                 const Cancel& cancel, const Locate& locate) {
  ByteReader r(file, size, cancel);
  return parse_located(r, major, locate);
}

}  // namespace ror::ops::mesh::gmsh
