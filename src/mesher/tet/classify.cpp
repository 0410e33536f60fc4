#include "mesher/tet/classify.hpp"

#include <fmt/format.h>

#include "atoms/predicates.hpp"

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
  std::vector<std::uint32_t> inner, outer;
  for (const Tri& f : facets) {
    ROR_TRY(cancel.check());
    const auto owners = mesh.face_owners(f);
    if (!owners)
      return Error::message(fmt::format(
          "triangulate_volume: envelope facet ({}, {}, {}) is missing from the mesh after recovery (internal error)",
          f[0], f[1], f[2]));
    for (const FaceRef& o : *owners) {
      const std::uint32_t d = mesh.tets[o.tet].verts[o.k];
      const double s = predicates::orient3d(mesh.points[f[0]], mesh.points[f[1]], mesh.points[f[2]], mesh.points[d]);
      if (s < 0) inner.push_back(o.tet);
      else if (s > 0) outer.push_back(o.tet);
    }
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
