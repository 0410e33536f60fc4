// What the text and binary gmsh parsers read alike, written once over a
// reader R that offers count() (u64 text, size_t binary), tag() (i64 text,
// 4-byte int binary), real(), and cap(count, bytes) to bound a reserve by
// what the rest of the input can hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "ops/mesh/io/gmsh.hpp"

namespace ror::ops::mesh::gmsh {

// `$Entities` (4.x): points, curves, surfaces and volumes, each with its
// physical tags; (dimension, entity tag) -> physical tags.
template <class R>
Result<EntityTable> read_entities(R& r) {
  EntityTable table;
  std::array<std::uint64_t, 4> counts{};
  for (auto& n : counts) n = ROR_TRY(r.count());
  for (std::uint8_t dim = 0; dim < 4; ++dim)
    for (std::uint64_t k = 0; k < counts[dim]; ++k) {
      const std::int64_t tag = ROR_TRY(r.tag());
      // A point's x, y, z; a bounding box otherwise.
      for (int j = 0; j < (dim == 0 ? 3 : 6); ++j) (void)ROR_TRY(r.real());
      const std::uint64_t nphys = ROR_TRY(r.count());
      std::vector<std::int64_t> phys;
      phys.reserve(r.cap(nphys, 2));
      for (std::uint64_t j = 0; j < nphys; ++j) phys.push_back(ROR_TRY(r.tag()));
      if (dim > 0) {
        const std::uint64_t nbound = ROR_TRY(r.count());
        for (std::uint64_t j = 0; j < nbound; ++j) (void)ROR_TRY(r.tag());
      }
      table[{dim, tag}] = std::move(phys);
    }
  return table;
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
