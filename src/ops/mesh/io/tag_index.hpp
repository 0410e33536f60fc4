// Indexes of the integer tags that exchange formats give nodes and cells.
//
// `TagIndex<T>` maps tags (signed or unsigned 64-bit) to 32-bit positions.
// It is built from chunks, each a list of tags whose positions run on from
// the chunk's first position. Compact tags (span below four times their
// count) get a dense table indexed by tag - min; any other set a hash map,
// so memory never depends on the size of the tags themselves.
//
// `CellTable<T>` numbers the cells of a list of blocks as one sequence
// (blocks in order, each block's cells in order) and indexes the cell tags
// of the blocks that carry them.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "atoms/element_type.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

template <class T>
struct TagChunk {
  std::span<const T> tags;
  std::uint32_t first;  // position of tags[0]
};

template <class T>
class TagIndex {
 public:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  // An empty index: every lookup finds nothing.
  TagIndex() = default;

  // Fails with "negative {what} tag {min}" (signed tags; checked before any
  // duplicate) or "{what} tag {} appears twice" (the first repeat in chunk
  // and tag order), and with "too many {what} tags ({})" past 2^32 - 2.
  static Result<TagIndex> build(std::span<const TagChunk<T>> chunks, std::string_view what);

  // The position of a tag, or kEmpty: the dense form inline (one
  // subtraction and one read), the hashed one out of line. A plain value,
  // not an optional, so that hot loops keep it in a register.
  [[gnu::always_inline]] std::uint32_t position(T tag) const {
    if (dense_) {
      const std::uint64_t k = static_cast<std::uint64_t>(tag) - static_cast<std::uint64_t>(min_);
      return k < table_.size() ? table_[k] : kEmpty;
    }
    return find_hashed(tag);
  }
  std::optional<std::uint32_t> find(T tag) const {
    const std::uint32_t p = position(tag);
    if (p == kEmpty) return std::nullopt;
    return p;
  }
  bool is_dense() const { return dense_; }

 private:
  std::uint32_t find_hashed(T tag) const;
  bool dense_ = false;
  T min_ = 0;
  std::vector<std::uint32_t> table_;
  boost::unordered_flat_map<T, std::uint32_t> map_;
};

// What a cell table needs of one block.
struct BlockShape {
  ElementType type;
  std::size_t cells;
};

template <class T>
class CellTable {
 public:
  // offsets[k] is the global index of block k's first cell; chunks hold the
  // cell tags of the blocks that carry them (an empty list takes no part).
  // Fails with the errors of TagIndex::build with the word "cell".
  static Result<CellTable> build(std::span<const BlockShape> blocks, std::span<const std::span<const T>> cell_tags);

  std::span<const std::uint64_t> offsets() const { return offsets_; }
  std::uint64_t cell_count() const { return offsets_.back(); }
  std::optional<std::uint32_t> find(T tag) const { return tags_.find(tag); }
  // The block of a global cell index below cell_count(): the last block k
  // with offsets[k] <= c, so an empty block is never returned.
  std::size_t block_of(std::uint64_t c) const;
  ElementType type_of_block(std::size_t k) const { return types_[k]; }

 private:
  std::vector<std::uint64_t> offsets_{0};
  std::vector<ElementType> types_;
  TagIndex<T> tags_;
};

// build() is instantiated in tag_index.cpp for both tag types; find() is
// defined here so that lookups inline into the import's loops.

}  // namespace ror::ops::mesh
