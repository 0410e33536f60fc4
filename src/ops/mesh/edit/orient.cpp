#include "ops/mesh/edit/orient.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

#include "atoms/element_kind.hpp"
#include "ops/mesh/facet_key.hpp"
#include "ops/mesh/parts.hpp"

namespace ror::ops::mesh {
namespace {

using Key = FacetKey;
using KeyHash = FacetKeyHash;

struct Entry {
  std::uint32_t cell;
  std::int8_t sign;
};

// The oriented facets of one cell: (key, sign) pairs, the sign telling in
// which direction the cell runs around the facet.
template <class Emit>
void oriented_facets(ElementType type, std::span<const NodeId> cell, Emit&& emit) {
  if (type == ElementType::POI1) return;
  if (type == ElementType::SEG2 || type == ElementType::SEG3) {
    emit(facet_key(&cell[0], 1), std::int8_t{-1});
    emit(facet_key(&cell[1], 1), std::int8_t{+1});
    return;
  }
  for (const Facet& f : kind(type).facets()) {
    const std::size_t n = kind(f.type).corner_count();
    NodeId c[4];
    for (std::size_t i = 0; i < n; ++i) c[i] = cell[f.nodes[i]];
    std::int8_t sign;
    if (n == 2) {
      sign = c[0] < c[1] ? 1 : -1;
    } else {
      // The cyclic neighbours of the smallest corner tell the direction.
      std::size_t m = 0;
      for (std::size_t i = 1; i < n; ++i)
        if (c[i] < c[m]) m = i;
      sign = c[(m + 1) % n] < c[(m + n - 1) % n] ? 1 : -1;
    }
    emit(facet_key(c, n), sign);
  }
}

// One new sub-mesh per input sub-mesh; cell c (global index base + c) is
// reversed when flip(base + c).
template <class Flip>
Result<Mesh> rebuild(const Mesh& mesh, Flip&& flip) {
  std::size_t base = 0;
  return mirror_parts(mesh, [&](const SubMesh& part, std::vector<NodeId>& conn) -> Status {
    const auto src = part.connectivity();
    const auto perm = kind(part.element_type()).reversal_permutation();
    const std::size_t npc = perm.size();
    conn.resize(src.size());
    for (std::size_t c = 0; c * npc < src.size(); ++c) {
      const bool f = flip(base + c);
      for (std::size_t j = 0; j < npc; ++j) conn[c * npc + j] = src[c * npc + (f ? perm[j] : j)];
    }
    base += part.cell_count();
    return {};
  });
}

}  // namespace

Result<Mesh> invert(const Mesh& mesh) {
  ROR_TRY(mesh.coords());
  return rebuild(mesh, [](std::size_t) { return true; });
}

Result<Mesh> orient(const Mesh& mesh) {
  ROR_TRY(mesh.coords());
  // Only facets used by exactly two cells link them: a slot keeps the
  // first two users of a key and how many there were.
  struct Slot {
    Entry users[2];
    std::uint32_t count = 0;
  };
  boost::unordered_flat_map<Key, Slot, KeyHash> table;
  std::size_t total = 0;
  for (const auto& part : mesh.subs) {
    auto g = part.read();
    const ElementType t = g->element_type();
    for (std::size_t c = 0; c < g->cell_count(); ++c, ++total) {
      const auto id = static_cast<std::uint32_t>(total);
      oriented_facets(t, g->cell(c), [&](const Key& k, std::int8_t s) {
        Slot& slot = table[k];
        if (slot.count < 2) slot.users[slot.count] = {id, s};
        ++slot.count;
      });
    }
  }
  // Adjacency in compressed rows, each row sorted by neighbour, then by
  // `same` (false first), so the hash order plays no part.
  struct Link {
    std::uint32_t cell;
    bool same;
    bool operator<(const Link& o) const { return cell != o.cell ? cell < o.cell : same < o.same; }
  };
  std::vector<std::uint32_t> start(total + 1, 0);
  for (const auto& [key, slot] : table)
    if (slot.count == 2) {
      ++start[slot.users[0].cell + 1];
      ++start[slot.users[1].cell + 1];
    }
  for (std::size_t i = 0; i < total; ++i) start[i + 1] += start[i];
  std::vector<Link> links(start[total]);
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (const auto& [key, slot] : table)
    if (slot.count == 2) {
      const auto& [a, b] = slot.users;
      const bool same = a.sign == b.sign;
      links[fill[a.cell]++] = {b.cell, same};
      links[fill[b.cell]++] = {a.cell, same};
    }
  table = {};
  for (std::size_t i = 0; i < total; ++i) std::sort(links.begin() + start[i], links.begin() + start[i + 1]);

  std::vector<std::uint8_t> flip(total, 0), visited(total, 0);
  std::deque<std::uint32_t> queue;
  for (std::size_t i = 0; i < total; ++i) {
    if (visited[i]) continue;
    visited[i] = 1;
    queue.push_back(static_cast<std::uint32_t>(i));
    while (!queue.empty()) {
      const std::uint32_t c = queue.front();
      queue.pop_front();
      for (std::uint32_t k = start[c]; k < start[c + 1]; ++k) {
        const Link& l = links[k];
        if (visited[l.cell]) continue;
        visited[l.cell] = 1;
        flip[l.cell] = l.same ? !flip[c] : flip[c];
        queue.push_back(l.cell);
      }
    }
  }
  return rebuild(mesh, [&](std::size_t c) { return flip[c] != 0; });
}

}  // namespace ror::ops::mesh
