/*
 * Builds the lookup from tags to positions and the cell numbering on top of it. TagIndex::build
 * scans the tags once for range and count, then fills a table or a map in a second pass.
 * CellTable::build turns block sizes into running offsets and passes the tagged blocks on as
 * chunks, so a cell tag leads to a global cell index.
 */
#include "ops/mesh/io/tag_index.hpp"

#include <algorithm>
#include <type_traits>

#include "core/format.hpp"

namespace ror::ops::mesh {

template <class T>
Result<TagIndex<T>> TagIndex<T>::build(std::span<const TagChunk<T>> chunks, std::string_view what) {
  std::uint64_t count = 0;
  bool any = false;
  T min = 0, max = 0;
  for (const auto& ch : chunks)
    for (T t : ch.tags) {
      if (!any) {
        min = max = t;
        any = true;
      } else {
        min = std::min(min, t);
        max = std::max(max, t);
      }
      ++count;
    }
  TagIndex idx;
  if (!any) return idx;
  if constexpr (std::is_signed_v<T>)
    if (min < 0) return fail("negative {} tag {}", what, min);
  if (count >= kEmpty) return fail("too many {} tags ({})", what, count);

  const std::uint64_t span = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
  // Tags 10, 12, 13 have span 3, below 12, and get a table of 4 slots with the one for 11 left
  // empty; tags 1 and 1000 have span 999, not below 8, and go to the map.
  if (span < 4 * count) {
    idx.dense_ = true;
    idx.min_ = min;
    idx.table_.assign(span + 1, kEmpty);
    for (const auto& ch : chunks) {
      std::uint32_t p = ch.first;
      for (T t : ch.tags) {
        std::uint32_t& slot = idx.table_[static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(min)];
        if (slot != kEmpty) return fail("{} tag {} appears twice", what, t);
        slot = p++;
      }
    }
    return idx;
  }
  idx.map_.reserve(count);
  for (const auto& ch : chunks) {
    std::uint32_t p = ch.first;
    for (T t : ch.tags)
      if (!idx.map_.emplace(t, p++).second) return fail("{} tag {} appears twice", what, t);
  }
  return idx;
}

template <class T>
std::uint32_t TagIndex<T>::find_hashed(T tag) const {
  auto it = map_.find(tag);
  return it == map_.end() ? kEmpty : it->second;
}

template <class T>
Result<CellTable<T>> CellTable<T>::build(std::span<const BlockShape> blocks,
                                         std::span<const std::span<const T>> cell_tags) {
  CellTable table;
  table.offsets_.reserve(blocks.size() + 1);
  table.types_.reserve(blocks.size());
  std::vector<TagChunk<T>> chunks;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const std::uint64_t start = table.offsets_.back();
    if (!cell_tags[k].empty()) {
      // Positions are 32-bit: a table past that size cannot be indexed.
      if (start + cell_tags[k].size() >= TagIndex<T>::kEmpty)
        return fail("too many cell tags ({})", start + cell_tags[k].size());
      chunks.push_back({cell_tags[k], static_cast<std::uint32_t>(start)});
    }
    // Advances by the block's cells even when it carries no tags, so later tagged blocks keep
    // their global positions.
    table.offsets_.push_back(start + blocks[k].cells);
    table.types_.push_back(blocks[k].type);
  }
  table.tags_ = ROR_TRY(TagIndex<T>::build(chunks, "cell"));
  return table;
}

template <class T>
std::size_t CellTable<T>::block_of(std::uint64_t c) const {
  // With offsets 0, 3, 3, 5 and c = 3, the first larger offset is entry 3, so block 2 is returned
  // and the empty block 1 skipped.
  auto it = std::upper_bound(offsets_.begin(), offsets_.end(), c);
  return static_cast<std::size_t>(it - offsets_.begin()) - 1;
}

// The member templates are defined in this file, so other files can link only against these two
// tag types.
template class TagIndex<std::int64_t>;
template class TagIndex<std::uint64_t>;
template class CellTable<std::int64_t>;
template class CellTable<std::uint64_t>;

}  // namespace ror::ops::mesh
