/*
 * Shared steps for generators that create nodes in batches: read source positions, check sizes,
 * plan ids, add the nodes and drop their creation counts. The helpers that touch the registry take
 * and release its lock themselves, so a caller must not hold a registry guard around the ones that
 * write. A capacity they report may be out of date by the time it is used; add_planned_batch makes
 * up for that by renumbering.
 */
#include "ops/mesh/generate/generate_common.hpp"

#include <cmath>
#include <algorithm>
#include <numeric>

#include "core/cell_count.hpp"
#include "core/format.hpp"

namespace ror::ops::mesh {

Result<Positions> node_positions(const CoordsHandle& coords, std::span<const NodeId> ids) {
  constexpr std::size_t kRun = 4096;
  Positions out(coords_dim(coords));
  out.reserve(ids.size());
  // 10000 ids are read as 0 to 4095, 4096 to 8191 and 8192 to 9999. The guard ends with each run
  // so that a writer can get in between, which means a long list is not one snapshot.
  for (std::size_t start = 0; start < ids.size(); start += kRun) {
    auto g = coords.read();
    const std::size_t end = std::min(ids.size(), start + kRun);
    for (std::size_t i = start; i < end; ++i) {
      auto p = g->position(ids[i]);
      if (!p.ok()) return node_not_found(ids[i]);
      out.push(*p);
    }
  }
  return out;
}

Result<std::vector<NodeId>> node_chain(std::span<const NodeId> seg2, std::string_view name, std::string_view what) {
  std::vector<NodeId> chain;
  if (seg2.size() < 2) return chain;
  chain.reserve(seg2.size() / 2 + 1);
  chain.push_back(seg2[0]);
  for (std::size_t k = 0; k + 1 < seg2.size(); k += 2) {
    // An empty name switches the check off, and the second nodes are then taken as they come.
    // Cells (5, 6), (6, 7) give 5, 6, 7; a closed line ends on its first node again.
    if (!name.empty() && seg2[k] != chain.back())
      return fail("{}: the cells of {} are not chained (cell {} starts at node {}, not at node {})", name, what, k / 2,
                  seg2[k], chain.back());
    chain.push_back(seg2[k + 1]);
  }
  return chain;
}

std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

Status check_new_node_count(std::string_view name, const CoordsHandle& coords, std::optional<std::uint64_t> count) {
  std::size_t present;
  {
    auto g = coords.read();
    present = g->capacity();
  }
  // This is a look at the registry now, not a reservation: nodes added by others afterwards still
  // use up room.
  const std::uint64_t room = Coords::kMaxCapacity - present;
  if (!count) return fail("{}: the number of new nodes would exceed the limit of {} node ids ({} in use)", name,
                          Coords::kMaxCapacity, present);
  if (*count > room)
    return fail("{}: {} new nodes would exceed the limit of {} node ids ({} in use)", name, *count,
                Coords::kMaxCapacity, present);
  return ok();
}

Result<std::size_t> checked_size(std::string_view name, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // a × b must be the number of cells, because the machine limit and its message use that product;
  // the nodes per cell belong in c.
  auto ab = checked_mul(a, b);
  std::optional<std::uint64_t> abc = ab ? checked_mul(*ab, c) : std::nullopt;
  // Connectivity entries are 4 bytes each; keep the byte size representable.
  if (!abc || *abc > (std::uint64_t{1} << 61)) return fail("{}: the result would hold too many cells", name);
  // Cells the machine cannot hold are refused here, before any is made,
  // rather than by the allocator ending the process.
  const double cells = static_cast<double>(a) * static_cast<double>(b);
  if (cells > counted_cell_limit(kBytesPerCountedCell))
    return fail("{}: the result would hold {} cells, more than this machine can hold (at most about {:.3g})", name,
                *ab, counted_cell_limit(kBytesPerCountedCell));
  return static_cast<std::size_t>(*abc);
}

Result<NodeId> add_batch(const CoordsHandle& coords, std::span<const double> values, std::string_view op) {
  auto g = coords.write();
  auto r = ROR_TRY(g->add_nodes(values, op));
  return r.first;
}

NodeId next_node_id(const CoordsHandle& coords) { return static_cast<NodeId>(coords.read()->capacity()); }

Result<NodeId> add_planned_batch(const CoordsHandle& coords, std::span<const double> values, std::string_view op,
                                 NodeId planned, std::span<std::vector<NodeId>> conns) {
  const NodeId first = ROR_TRY(add_batch(coords, values, op));
  // Planning started at the capacity of that moment, so ids below planned are nodes that existed
  // then and stay as they are. With planned = 100 and first = 130, id 102 becomes 132 and id 99 is
  // kept.
  if (first != planned)
    for (auto& conn : conns)
      for (NodeId& id : conn)
        if (id >= planned) id = first + (id - planned);
  return first;
}

Status release_batch(const CoordsHandle& coords, NodeId first, std::size_t count) {
  if (count == 0) return ok();
  std::vector<NodeId> ids(count);
  std::iota(ids.begin(), ids.end(), first);
  auto g = coords.write();
  return g->decref_all(ids);
}

std::size_t coords_dim(const CoordsHandle& coords) {
  auto g = coords.read();
  return g->dim();
}

bool all_finite(std::span<const double> v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace ror::ops::mesh
