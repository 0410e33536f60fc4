// What the text and binary gmsh parsers read alike, written once over a
// reader R that offers count() (u64 text, size_t binary), tag() (i64 text,
// 4-byte int binary), real(), cap(count, bytes) to bound a reserve by
// what the rest of the input can hold, and expect(count, tags, reals,
// counts, what), which refuses a declared count of items (each of that
// many tags, reals and counts at least) that the rest of the input cannot
// hold, before any of them is read.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/format.hpp"
#include "ops/mesh/io/gmsh.hpp"

namespace ror::ops::mesh::gmsh {

// What follows an entity's tag (and, for a partition entity, its parent
// and partitions) in `$Entities` and `$PartitionedEntities`: a point's x, y,
// z or the bounding box of the others, the physical tags, then the
// bounding entities of a curve, surface or volume. Returns the physical
// tags.
template <class R>
Result<std::vector<std::int64_t>> read_entity_body(R& r, std::uint8_t dim) {
  for (int j = 0; j < (dim == 0 ? 3 : 6); ++j) (void)ROR_TRY(r.real());
  const std::uint64_t nphys = ROR_TRY(r.count());
  ROR_TRY(r.expect(nphys, 1, 0, 0, "physical tags"));
  std::vector<std::int64_t> phys;
  phys.reserve(r.cap(nphys, 2));
  for (std::uint64_t j = 0; j < nphys; ++j) phys.push_back(ROR_TRY(r.tag()));
  if (dim > 0) {
    const std::uint64_t nbound = ROR_TRY(r.count());
    ROR_TRY(r.expect(nbound, 1, 0, 0, "bounding entities"));
    for (std::uint64_t j = 0; j < nbound; ++j) (void)ROR_TRY(r.tag());
  }
  return phys;
}

// The declared numbers of points, curves, surfaces and volumes, each
// against what the rest of the input can hold (each entity at least its
// tag, `extra_tags` more, its box or point, its counts).
// Each count is checked as soon as it is read, so that a refusal points at
// it.
template <class R>
Result<std::array<std::uint64_t, 4>> read_entity_counts(R& r, std::size_t extra_tags) {
  static constexpr const char* kWhat[] = {"points", "curves", "surfaces", "volumes"};
  std::array<std::uint64_t, 4> counts{};
  for (std::uint8_t dim = 0; dim < 4; ++dim) {
    counts[dim] = ROR_TRY(r.count());
    ROR_TRY(r.expect(counts[dim], 1 + extra_tags, dim == 0 ? 3 : 6, dim == 0 ? 1 : 2, kWhat[dim]));
  }
  return counts;
}

// The smallest and largest tag a 4.x `$Nodes` or `$Elements` header
// declares: a tag outside them is refused where it is read (a block whose
// count is one too high reads a coordinate or a node as its last tag). A
// header that declares items declares their range: one whose smallest tag
// exceeds its largest is refused at the header. A section without items
// may write any range (writers put their search's start values there).
struct TagRange {
  std::uint64_t min = 0, max = 0;
  const char* what = "node";
  std::string header;  // where the header lies ("line 5", "byte 120")
  Status check_header(std::uint64_t total) const {
    if (total > 0 && min > max)
      return fail("gmsh: the header's smallest {} tag {} exceeds its largest {}, though it declares {} {}s", what,
                  min, max, total, what);
    return {};
  }
  Status check(std::uint64_t tag) const {
    if (tag < min || tag > max)
      return fail("gmsh: {} tag {} lies outside the range {} to {} that the section's header declares{}", what, tag,
                  min, max, header.empty() ? std::string() : fmt::format(" ({})", header));
    return {};
  }
};

// A 4.x block of `n` items (nodes or elements) after `held` in the blocks
// before it, against the `total` the section's header declares: refused at
// the block's count when it passes that total.
inline Status block_fits(std::uint64_t n, std::uint64_t held, std::uint64_t total, std::string_view what) {
  if (n > total - std::min(held, total))
    return fail("gmsh: the block's count {} passes the {} {} the header declares ({} in the blocks before it)", n,
                total, what, held);
  return {};
}

// `$Entities` (4.x): points, curves, surfaces and volumes, each with its
// physical tags; (dimension, entity tag) -> physical tags.
template <class R>
Result<EntityTable> read_entities(R& r) {
  EntityTable table;
  const std::array<std::uint64_t, 4> counts = ROR_TRY(read_entity_counts(r, 0));
  for (std::uint8_t dim = 0; dim < 4; ++dim)
    for (std::uint64_t k = 0; k < counts[dim]; ++k) {
      const std::int64_t tag = ROR_TRY(r.tag());
      table[{dim, tag}] = ROR_TRY(read_entity_body(r, dim));
    }
  return table;
}

// `$PartitionedEntities` (4.x, a mesh cut into partitions): the entities
// the elements of a partitioned file sit on. The partition count and the
// ghost entities come first, then per dimension each entity's tag, its
// parent's dimension and tag, its partitions and the common entity body.
// A partition entity without physical tags of its own takes those of a
// parent of the same dimension (found in `parents`, the `$Entities` table).
template <class R>
Result<EntityTable> read_partitioned_entities(R& r, const EntityTable& parents) {
  EntityTable table;
  (void)ROR_TRY(r.count());  // partitions
  const std::uint64_t ghosts = ROR_TRY(r.count());
  ROR_TRY(r.expect(ghosts, 2, 0, 0, "ghost entities"));
  for (std::uint64_t k = 0; k < ghosts; ++k) {
    (void)ROR_TRY(r.tag());  // ghost entity
    (void)ROR_TRY(r.tag());  // its partition
  }
  const std::array<std::uint64_t, 4> counts = ROR_TRY(read_entity_counts(r, 2));
  for (std::uint8_t dim = 0; dim < 4; ++dim)
    for (std::uint64_t k = 0; k < counts[dim]; ++k) {
      const std::int64_t tag = ROR_TRY(r.tag());
      const std::int64_t parent_dim = ROR_TRY(r.tag());
      const std::int64_t parent_tag = ROR_TRY(r.tag());
      const std::uint64_t partitions = ROR_TRY(r.count());
      ROR_TRY(r.expect(partitions, 1, 0, 0, "partitions"));
      for (std::uint64_t j = 0; j < partitions; ++j) (void)ROR_TRY(r.tag());
      std::vector<std::int64_t> phys = ROR_TRY(read_entity_body(r, dim));
      if (phys.empty() && parent_dim == dim)
        if (auto it = parents.find({dim, parent_tag}); it != parents.end()) phys = it->second;
      table[{dim, tag}] = std::move(phys);
    }
  return table;
}

// The entity table the element blocks are read against: the partition
// entities (which the elements of a partitioned file sit on) over those of
// `$Entities`.
inline EntityTable with_partitions(EntityTable entities, const EntityTable& partitioned) {
  for (const auto& [key, phys] : partitioned) entities[key] = phys;
  return entities;
}

// The group lists of 2.x elements, by (dimension, physical tag or none),
// computed once each within one `$Elements` section (the names do not
// change while it is read).
class V2Groups {
 public:
  V2Groups(const PhysicalNames& names, Parsed& p) : names_(names), p_(p) {}
  std::uint32_t of(std::uint8_t dim, std::optional<std::int64_t> physical) {
    // Tag 0 is never a physical tag, so (dim, 0) stands for none.
    const std::pair<std::uint8_t, std::int64_t> key{dim, physical.value_or(0)};
    auto it = known_.find(key);
    if (it == known_.end()) {
      std::vector<std::int64_t> tags;
      if (physical) tags.push_back(*physical);
      it = known_.emplace(key, p_.intern(groups_of(dim, tags, names_))).first;
    }
    return it->second;
  }

 private:
  const PhysicalNames& names_;
  Parsed& p_;
  boost::unordered_flat_map<std::pair<std::uint8_t, std::int64_t>, std::uint32_t> known_;
};

// The group list of a 4.x element block: its entity's physical tags, none
// when the entity has no entry.
inline std::uint32_t v4_groups(std::uint8_t dim, std::int64_t entity, const EntityTable& entities,
                               const PhysicalNames& names, Parsed& p) {
  auto it = entities.find({dim, entity});
  return it == entities.end() ? p.intern(groups_of(dim, {}, names)) : p.intern(groups_of(dim, it->second, names));
}

}  // namespace ror::ops::mesh::gmsh
