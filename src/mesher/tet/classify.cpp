#include "mesher/tet/classify.hpp"

#include <fmt/format.h>

#include "atoms/predicates.hpp"
#include "mesher/tet/keys.hpp"

namespace ror::mesher::tet {

Status flood(const TetMesh& mesh, const Walls& walls, std::span<const std::uint32_t> seeds, std::vector<bool>& flags,
             const Cancel& cancel) {
  std::vector<std::uint32_t> stack;
  for (std::uint32_t s : seeds)
    if (!flags[s]) {
      flags[s] = true;
      stack.push_back(s);
    }
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    ROR_TRY(cancel.check());
    for (unsigned k = 0; k < 4; ++k) {
      if (walls.holds(mesh.face(t, k))) continue;
      const std::uint32_t n = mesh.tets[t].nbrs[k];
      if (n == NO_TET || flags[n]) continue;
      flags[n] = true;
      stack.push_back(n);
    }
  }
  return ok();
}

Result<std::vector<bool>> interior_within(TetMesh& mesh, std::span<const Tri> facets, const Walls& walls,
                                          const Cancel& cancel) {
  // The cells on either side of each facet, found in one pass over the
  // cells' faces: looking each facet up in the star of its first node
  // costs the star's size per facet, quadratic where many facets meet at
  // one node (a cap fanned from one of its nodes), and this runs several
  // times per round.
  constexpr std::uint32_t kNoFacet = 0xFFFFFFFFu;
  FlatMap<Tri, std::uint32_t> first;
  first.reserve(facets.size());
  std::vector<std::uint32_t> next(facets.size(), kNoFacet);
  for (std::uint32_t i = std::uint32_t(facets.size()); i-- > 0;) {
    auto [it, added] = first.try_emplace(sorted(facets[i]), i);
    if (!added) {
      next[i] = it->second;
      it->second = i;
    }
  }
  // The walks this replaces (made when the cells are not indexed) also
  // mended the vertex cache of each facet's first node where it named no
  // live cell holding the node; later star walks start from that cache, so
  // it is mended here the same way.
  if (!mesh.cells_indexed())
    for (const Tri& f : facets) {
      const std::uint32_t v = f[0];
      const std::uint32_t c = v < mesh.vertex_tet.size() ? mesh.vertex_tet[v] : NO_TET;
      if (!mesh.live(c) || position_of(mesh.tets[c].verts, v) < 0) mesh.tets_around_vertex(v);
    }
  std::vector<bool> owned(facets.size(), false);
  std::vector<std::uint32_t> inner, outer;
  for (std::uint32_t t = 0; t < mesh.tets.size(); ++t) {
    if ((t & 0xFFFu) == 0) ROR_TRY(cancel.check());
    if (mesh.tets[t].dead) continue;
    for (unsigned k = 0; k < 4; ++k) {
      const auto it = first.find(sorted(mesh.face(t, k)));
      if (it == first.end()) continue;
      const std::uint32_t d = mesh.tets[t].verts[k];
      for (std::uint32_t i = it->second; i != kNoFacet; i = next[i]) {
        const Tri& f = facets[i];
        owned[i] = true;
        const double s = predicates::orient3d(mesh.points[f[0]], mesh.points[f[1]], mesh.points[f[2]], mesh.points[d]);
        if (s < 0) inner.push_back(t);
        else if (s > 0) outer.push_back(t);
      }
    }
  }
  for (std::uint32_t i = 0; i < facets.size(); ++i) {
    if (owned[i]) continue;
    const Tri& f = facets[i];
    return Error::message(fmt::format(
        "triangulate_volume: envelope facet ({}, {}, {}) is missing from the mesh after recovery (internal error)",
        f[0], f[1], f[2]));
  }
  ROR_TRY(mesh.check_fault());
  if (inner.empty()) return Error::message("triangulate_volume: no tetrahedron lies inside the envelope");
  std::vector<bool> in(mesh.tets.size(), false), out(mesh.tets.size(), false);
  ROR_TRY(flood(mesh, walls, inner, in, cancel));
  ROR_TRY(flood(mesh, walls, outer, out, cancel));
  for (std::uint32_t t = 0; t < mesh.tets.size(); ++t) {
    if (mesh.tets[t].dead || in[t] != out[t]) continue;
    return Error::message(fmt::format(
        "triangulate_volume: tetrahedron {} is {} — the recovered envelope does not close the mesh (internal error)", t,
        in[t] ? "reachable from both sides of the envelope" : "cut off from both sides of the envelope"));
  }
  return in;
}

}  // namespace ror::mesher::tet
