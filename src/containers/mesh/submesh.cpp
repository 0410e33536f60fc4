/*
 * Keeps a sub-mesh's connectivity and the registry's node counts in step. The creation paths check
 * the length before taking counts, and build the object only afterwards, because its destructor
 * gives back one count per entry. Changes to the cells follow a fixed order: refuse if sealed,
 * check the input, move the counts under the registry's exclusive lock, then drop the caches. The
 * node index, point view and digest are derived from the connectivity on first use, so they are
 * valid only until it changes.
 */
#include "containers/mesh/submesh.hpp"

#include "containers/mesh/node_index.hpp"

#include <array>

#include <boost/unordered/unordered_flat_set.hpp>

#include "atoms/element_kind.hpp"
#include "core/debug.hpp"
#include "core/digest.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"

namespace ror {

// The formatting library prints 8-bit unsigned integers as numbers, not as characters, so no cast
// is needed.
std::string RgbColor::display() const { return fmt::format("RgbColor({}, {}, {})", r, g, b); }

SubMesh::SubMesh(CoordsHandle coords, ElementType type, std::vector<NodeId> conn)
    : type_(type), coords_(std::move(coords)), conn_(std::move(conn)) {}

// Emptying the source's connectivity hands its counts over, so they are released once, by the new
// object. The registry handle is copied, which leaves the source with a usable one. The caches are
// not carried over and are built again on demand.
SubMesh::SubMesh(SubMesh&& o) noexcept
    : type_(o.type_),
      coords_(o.coords_),
      conn_(std::exchange(o.conn_, {})),
      face_color_(o.face_color_),
      sealed_(o.sealed_) {}

SubMesh::~SubMesh() {
  // An empty connectivity, including that of a moved-from object, holds no counts, so the registry
  // is not locked.
  if (conn_.empty()) return;
  // One pass in entry order: each entry takes back a count where one is
  // left, so an entry whose count is already gone (or whose node is dead)
  // is skipped, as a plan of all decrements made first would skip it.
  auto g = coords_.write();
  g->release_all(conn_);
}

Result<SubMesh> SubMesh::from_connectivity(CoordsHandle coords, ElementType type, std::vector<NodeId> connectivity) {
  const std::size_t npc = kind(type).nodes_per_cell();
  // A TRI3 sub-mesh takes 3 ids per cell: 6 ids make two cells, while 7 leave a remainder of 1 and
  // are refused.
  if (connectivity.size() % npc != 0)
    return fail("from_connectivity({}): {} node(s) is not a multiple of {}", name(type), connectivity.size(), npc);
  if (!connectivity.empty()) {
    auto g = coords.write();
    // A failure must return before the object exists, or its destructor would release counts that
    // were never taken.
    ROR_TRY(g->incref_all(connectivity));
  }
  return SubMesh(std::move(coords), type, std::move(connectivity));
}

SubMesh SubMesh::adopt_counted(CoordsHandle coords, ElementType type, std::vector<NodeId> connectivity) {
  // Counting here as well would give each entry two counts, of which the destructor returns only
  // one.
  return SubMesh(std::move(coords), type, std::move(connectivity));
}

Result<SubMesh> SubMesh::restore(CoordsHandle coords, ElementType type, std::vector<NodeId> connectivity,
                                 RgbColor face_color, bool sealed) {
  const std::size_t npc = kind(type).nodes_per_cell();
  if (connectivity.size() % npc != 0)
    return Error::serialization(fmt::format("SubMesh: {} node id(s) is not a multiple of {} ({})", connectivity.size(),
                                            npc, name(type)));
  if (!connectivity.empty()) {
    auto g = coords.write();
    const std::size_t slots = g->capacity();
    // The whole list is range-checked in a pass of its own, so a bad id at the end is found before
    // the first count is added.
    for (NodeId id : connectivity)
      if (id >= slots)
        return Error::serialization(fmt::format("SubMesh: node {} is beyond the registry's {} slot(s)", id, slots));
    for (NodeId id : connectivity) (void)g->try_incref(id);
  }
  SubMesh m(std::move(coords), type, std::move(connectivity));
  m.face_color_ = face_color;
  m.sealed_ = sealed;
  return m;
}

Result<SubMesh> SubMesh::poi1_from_node_ids(const CoordsHandle& coords, std::span<const NodeId> ids) {
  return from_connectivity(coords, ElementType::POI1, std::vector<NodeId>(ids.begin(), ids.end()));
}

Result<SubMesh> SubMesh::poi1_from_nodes(std::span<const Node> nodes) {
  if (nodes.empty()) return fail("poi1_from_nodes: nodes must not be empty");
  const CoordsHandle& coords = nodes.front().coords();
  std::vector<NodeId> ids;
  ids.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!same(nodes[i].coords(), coords))
      return fail(
          "poi1_from_nodes: mismatched Coords — nodes[{}] (node {}) belongs to another Coords than "
          "nodes[0]",
          i, nodes[i].id());
    ids.push_back(nodes[i].id());
  }
  return from_connectivity(coords, ElementType::POI1, std::move(ids));
}

Result<SubMesh> SubMesh::duplicate() const {
  SubMesh copy = ROR_TRY(from_connectivity(coords_, type_, conn_));
  copy.face_color_ = face_color_;
  return copy;
}

std::size_t SubMesh::nodes_per_cell() const { return kind(type_).nodes_per_cell(); }

// The division is exact because connectivity enters and grows by whole cells: 12 entries of TRI3
// are 4 cells.
std::size_t SubMesh::cell_count() const { return conn_.size() / nodes_per_cell(); }

std::span<const NodeId> SubMesh::cell(std::size_t c) const {
  const std::size_t npc = nodes_per_cell();
  // There is no range check here. With 3 nodes per cell, cell 2 covers entries 6 to 8. The span
  // points into the connectivity and must not be kept past a change of the cells.
  return std::span<const NodeId>(conn_).subspan(c * npc, npc);
}

const NodeIndex& SubMesh::node_index() const {
  return node_index_.get_or_init([&] {
    NodeIndex m;
    m.reserve(conn_.size());
    // The size is read before the insertion, so it is the next free row, and a repeated id leaves
    // its row alone. Connectivity [5, 2, 5, 8] gives 5 -> 0, 2 -> 1, 8 -> 2.
    for (NodeId id : conn_) m.try_emplace(id, static_cast<std::uint32_t>(m.size()));
    return m;
  });
}

namespace {

// Chunks of 2^16 ids are digested in parallel and chained in order: the
// digest does not depend on the number of threads.
std::uint64_t digest_ids(std::span<const NodeId> nodes) {
  using digest::mix;
  // The chunk size and the order of chaining are part of the result: changing either changes the
  // digests. The starting value mixes in the length.
  return par::reduce(
      nodes.size(), std::size_t{1} << 16, mix(0, nodes.size()),
      [&](std::size_t b, std::size_t e) {
        // Four independent lanes of two ids per step, so the mixing
        // steps do not wait on one another; the rest one id at a time.
        std::array<std::uint64_t, 4> lane{b, b + 1, b + 2, b + 3};
        std::size_t k = b;
        // A chunk of 20 ids takes two steps of 8 here and leaves 4 for the single-id loop. A full
        // chunk is a multiple of 8, so only the last one can leave a rest.
        for (; k + 8 <= e; k += 8)
          for (std::size_t l = 0; l < 4; ++l)
            lane[l] = mix(lane[l], nodes[k + 2 * l] | (static_cast<std::uint64_t>(nodes[k + 2 * l + 1]) << 32));
        std::uint64_t part = mix(mix(mix(lane[0], lane[1]), lane[2]), lane[3]);
        for (; k < e; ++k) part = mix(part, nodes[k]);
        return part;
      },
      [](std::uint64_t acc, std::uint64_t part) { return mix(acc, part); });
}

}  // namespace

std::uint64_t SubMesh::connectivity_digest() const {
  return digest_.get_or_init([&] { return digest_ids(conn_); });
}

Result<SubMeshHandle> SubMesh::to_poi1() const {
  // Several readers can pass this test together and each build a view; set() settles which one is
  // kept.
  if (const SubMeshHandle* h = poi1_view_.get()) return *h;
  std::vector<NodeId> ids;
  {
    boost::unordered_flat_set<NodeId> seen;
    seen.reserve(conn_.size());
    // Keeps the first appearance of each id, so [5, 2, 5, 8] gives [5, 2, 8]: cell i of the view
    // is the node that node_index() maps to i.
    for (NodeId id : conn_)
      if (seen.insert(id).second) ids.push_back(id);
  }
  SubMesh view = ROR_TRY(from_connectivity(coords_, ElementType::POI1, std::move(ids)));
  // Set directly, since the view is not yet behind a handle and no other thread can reach it.
  view.sealed_ = true;
  // A reader that lost the race drops its candidate (and its counts) here.
  return poi1_view_.set(SubMeshHandle::adopt(std::move(view)));
}

Result<std::size_t> SubMesh::add_cell(std::span<const NodeId> ids) {
  if (sealed_) return Error::sealed();
  const std::size_t npc = nodes_per_cell();
  if (ids.size() != npc) return fail("add_cell({}): expected {} nodes, got {}", name(type_), npc, ids.size());
  {
    auto g = coords_.write();
    // The first id that is not live is the one reported; nothing is
    // counted before every id is known to be live.
    for (NodeId id : ids)
      if (!g->is_live(id)) return node_not_found(id);
    ROR_TRY(g->incref_all(ids));
  }
  // Taken before the append, so it is the new cell's index: 6 entries of TRI3 give index 2.
  const std::size_t index = cell_count();
  conn_.insert(conn_.end(), ids.begin(), ids.end());
  invalidate_caches();
  return index;
}

// The seal and the node count are tested here as well as in the id overload, so those errors come
// before a registry mismatch.
Result<std::size_t> SubMesh::add_cell(std::span<const Node> nodes) {
  if (sealed_) return Error::sealed();
  const std::size_t npc = nodes_per_cell();
  if (nodes.size() != npc) return fail("add_cell({}): expected {} nodes, got {}", name(type_), npc, nodes.size());
  std::vector<NodeId> ids;
  ids.reserve(nodes.size());
  for (const Node& n : nodes) {
    if (!same(n.coords(), coords_))
      return fail("add_cell({}): mismatched Coords — node {} belongs to another Coords than the submesh",
                  name(type_), n.id());
    ids.push_back(n.id());
  }
  return add_cell(std::span<const NodeId>(ids));
}

// Works in two passes under one registry lock: the first checks the targets, the second moves
// counts and rewrites entries. With map [0, 1, 1, 3], connectivity [0, 2, 3] becomes [0, 1, 3] and
// the result is 1. Chains are not followed: each entry is looked up once.
Result<std::size_t> SubMesh::remap_nodes_dense(std::span<const NodeId> map) {
  if (sealed_) return Error::sealed();
  std::size_t replaced = 0;
  Status moved = [&]() -> Status {
    auto g = coords_.write();
    // Every entry is a node id below the capacity, so a table covering the
    // registry is never read out of bounds.
    if (map.size() < g->capacity())
      return fail("remap_nodes: the map has {} entries but the Coords has {} node slots — it must cover every node id",
                  map.size(), g->capacity());
    // Only targets of ids that occur in this connectivity are checked; the map's other entries may
    // name dead nodes.
    for (NodeId e : conn_) {
      const NodeId t = map[e];
      if (t != e && !g->is_live(t)) return fail("remap_nodes: node {} is not found or collected", t);
    }
    for (NodeId& e : conn_) {
      const NodeId t = map[e];
      if (t == e) continue;
      // Only reachable when the registry's counts already disagree with
      // this sub-mesh; checked before the target is counted.
      if (!g->is_live(e)) return node_not_found(e);
      if (g->refcount(e) == 0) return fail("decref: refcount already zero for node {}", e);
      // The target is counted first, so if that fails the entry still names its old node and keeps
      // its count.
      ROR_TRY(g->incref_all(std::span<const NodeId>(&t, 1)));
      ROR_TRY(g->decref_all(std::span<const NodeId>(&e, 1)));
      e = t;
      ++replaced;
    }
    return {};
  }();
  // Done before the error is returned: if the second pass stops part-way, entries already replaced
  // stay replaced and the caches no longer match them.
  if (replaced > 0) invalidate_caches();
  if (!moved.ok()) return std::move(moved).error();
  return replaced;
}

void SubMesh::invalidate_caches() {
  node_index_.clear();
  // Drops only the handle kept here; a holder of the old view keeps it, with the nodes it was
  // built from.
  poi1_view_.clear();
  digest_.clear();
}

std::string SubMesh::display() const { return fmt::format("SubMesh<{}>: {} cell(s)", name(type_), cell_count()); }

std::string SubMesh::debug(bool pretty) const {
  dbg::Struct s("SubMesh", pretty);
  s.field("element_type", name(type_));
  s.field("coords", coords_.display());
  s.field("cell_count", std::to_string(cell_count()));
  s.field("face_color", face_color_.display());
  s.field("sealed", dbg::boolean(sealed_));
  return s.finish();
}

std::string SubMesh::dump(const DumpOptions& o) const {
  const std::size_t npc = nodes_per_cell();
  const std::size_t n = cell_count();
  std::vector<std::string> headers;
  headers.reserve(npc + 1);
  headers.emplace_back("cell");
  for (std::size_t i = 0; i < npc; ++i) headers.push_back("n" + std::to_string(i));
  // The table also receives the full count n, since rows holds no more than max_rows of the cells.
  const std::size_t shown = std::min(o.max_rows, n);
  // Only the rows the table can show are formatted.
  std::vector<std::vector<std::string>> rows(shown);
  for (std::size_t c = 0; c < shown; ++c) {
    auto& row = rows[c];
    row.reserve(npc + 1);
    row.push_back(std::to_string(c));
    for (NodeId id : cell(c)) row.push_back(std::to_string(id));
  }
  return fmt::format("{}\n  coords: {}, face_color: {}, sealed: {}\n{}", display(), coords_.display(),
                     face_color_.display(), sealed_ ? "true" : "false", table(headers, rows, n, o));
}

SubMeshHandle seal(const SubMeshHandle& h) {
  // The shared lock must end before the exclusive one is requested, or this thread would wait on
  // itself. Two callers may both read false here; both then write true.
  bool sealed;
  {
    auto g = h.read();
    sealed = g->sealed_;
  }
  if (!sealed) h.write()->sealed_ = true;
  return h;
}

}  // namespace ror
