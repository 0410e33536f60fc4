/*
 * Gathers the tetrahedra around an edge in walking order, together with the vertices off the edge
 * that consecutive ones share. A walk starts at a tetrahedron holding both ends and steps through
 * faces that contain the edge. If it runs out of neighbours before coming back to its start, a
 * second walk goes the other way and the two are joined. An empty result can mean a missing edge
 * or broken links; a link beyond the slots also leaves a fault on the mesh.
 */
#include "mesher/tet/edge_fan.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ror::mesher::tet {

// The flag is true when the ring closes on start, false when it ends at a face without a
// neighbour. Passing a neighbour of start as prev sends the walk the other way; NO_TET rules out
// neither side.
std::optional<std::pair<std::vector<std::uint32_t>, bool>> walk_fan(const TetMesh& mesh, std::uint32_t a,
                                                                    std::uint32_t b, std::uint32_t start,
                                                                    std::uint32_t prev) {
  const std::size_t slots = mesh.tets.size();
  if (start >= slots) {
    mesh.note_fault(fmt::format("fan walk from tetrahedron {} beyond {} slots", start, slots));
    return std::nullopt;
  }
  std::vector<std::uint32_t> ring{start};
  std::uint32_t current = start, from = prev;
  for (;;) {
    const Tet& t = mesh.tets[current];
    std::uint32_t next = NO_TET;
    for (unsigned k = 0; k < 4; ++k) {
      // Neighbour k lies across the face opposite vertex k, so skipping a and b leaves the two
      // faces that contain the edge.
      if (t.verts[k] == a || t.verts[k] == b) continue;
      const std::uint32_t n = t.nbrs[k];
      if (n == NO_TET || n == from) continue;
      next = n;
      break;
    }
    if (next == NO_TET) return std::pair{std::move(ring), false};
    if (next == start) return std::pair{std::move(ring), true};
    if (next >= slots) {
      mesh.note_fault(fmt::format("tetrahedron {} points beyond the {} slots", current, slots));
      return std::nullopt;
    }
    // Links that loop without meeting start again would never end; a ring cannot hold more members
    // than there are slots.
    if (ring.size() >= slots) return std::nullopt;
    ring.push_back(next);
    from = current;
    current = next;
  }
}

namespace edge_fan_impl {

// The two vertices of t other than a and b, in position order.
std::optional<std::array<std::uint32_t, 2>> others(const TetMesh& mesh, std::uint32_t t, std::uint32_t a,
                                                   std::uint32_t b) {
  std::array<std::uint32_t, 2> o{};
  int n = 0;
  for (std::uint32_t v : mesh.tets[t].verts)
    if (v != a && v != b) {
      // A third vertex means t lacks a or b; leaving here also keeps the write inside the
      // two-element array.
      if (n == 2) return std::nullopt;
      o[n++] = v;
    }
  if (n != 2) return std::nullopt;
  return o;
}

bool holds(const std::array<std::uint32_t, 2>& o, std::uint32_t v) { return o[0] == v || o[1] == v; }

}  // namespace edge_fan_impl
using namespace edge_fan_impl;

std::uint32_t fan_start(const TetMesh& mesh, std::span<const std::uint32_t> star, std::uint32_t b) {
  for (std::uint32_t t : star)
    if (position_of(mesh.tets[t].verts, b) >= 0) return t;
  return NO_TET;
}

std::optional<EdgeFan> edge_fan(TetMesh& mesh, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t s = fan_start(mesh, mesh.tets_around_vertex(a), b);
  if (s == NO_TET) return std::nullopt;
  return edge_fan_from(mesh, a, b, s);
}

std::optional<EdgeFan> edge_fan_from(TetMesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t s) {
  if (!mesh.live(s) || position_of(mesh.tets[s].verts, a) < 0 || position_of(mesh.tets[s].verts, b) < 0)
    return std::nullopt;
  auto first = walk_fan(mesh, a, b, s, NO_TET);
  if (!first) return std::nullopt;
  EdgeFan fan;
  if (first->second) {
    fan.tets = std::move(first->first);
    fan.closed = true;
  } else {
    const std::uint32_t p = first->first.size() > 1 ? first->first[1] : NO_TET;
    auto second = walk_fan(mesh, a, b, s, p);
    if (!second) return std::nullopt;
    std::vector<std::uint32_t>& back = second->first;
    // With first walk s, x, y and second walk s, w, the fan becomes w, s, x, y.
    fan.tets.assign(back.rbegin(), back.rend());
    fan.tets.pop_back();  // s, which the first ring starts with
    fan.tets.insert(fan.tets.end(), first->first.begin(), first->first.end());
  }
  const std::size_t n = fan.tets.size();
  std::vector<std::array<std::uint32_t, 2>> oth;
  oth.reserve(n);
  for (std::uint32_t t : fan.tets) {
    auto o = others(mesh, t, a, b);
    if (!o) return std::nullopt;
    oth.push_back(*o);
  }
  const auto first_not_in = [&](std::size_t i, std::size_t j) -> std::optional<std::uint32_t> {
    for (std::uint32_t v : oth[i])
      if (!holds(oth[j], v)) return v;
    return std::nullopt;
  };
  // An open fan has one more apex than tetrahedra, in order from end to end: off-edge pairs {5, 6}
  // and {6, 7} give 5, 6, 7. A lone tetrahedron has no neighbour to compare with, so its pair is
  // taken in position order.
  if (!fan.closed) {
    if (n == 1) {
      fan.apexes.push_back(oth[0][0]);
    } else {
      auto v = first_not_in(0, 1);
      if (!v) return std::nullopt;
      fan.apexes.push_back(*v);
    }
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    std::optional<std::uint32_t> shared;
    for (std::uint32_t v : oth[i])
      if (holds(oth[i + 1], v)) {
        shared = v;
        break;
      }
    if (!shared) return std::nullopt;
    fan.apexes.push_back(*shared);
  }
  if (!fan.closed) {
    if (n == 1) {
      fan.apexes.push_back(oth[0][1]);
    } else {
      auto v = first_not_in(n - 1, n - 2);
      if (!v) return std::nullopt;
      fan.apexes.push_back(*v);
    }
  }
  return fan;
}

}  // namespace ror::mesher::tet
