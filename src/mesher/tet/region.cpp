#include "mesher/tet/region.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "mesher/tet/keys.hpp"

namespace ror::mesher::tet {

std::vector<Tri> region_boundary(const TetMesh& mesh, std::span<const std::uint32_t> region) {
  FlatSet<std::uint32_t> in(region.begin(), region.end());
  std::vector<Tri> out;
  out.reserve(2 * region.size() + 2);
  for (std::uint32_t t : region) {
    if (t >= mesh.tets.size()) {
      mesh.note_fault(fmt::format("region tetrahedron {} beyond {} slots", t, mesh.tets.size()));
      return {};
    }
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint32_t n = mesh.tets[t].nbrs[k];
      if (n == NO_TET || !in.contains(n)) out.push_back(mesh.face(t, k));
    }
  }
  return out;
}

namespace region_impl {

Error unmatched(std::string_view label, std::size_t u) {
  return Error::message(fmt::format(
      "triangulate_volume: replacing {} would leave {} unmatched face(s) — the new cells do not tile the same "
      "region (internal error)",
      label, u));
}

}  // namespace region_impl
using namespace region_impl;

Result<std::vector<std::uint32_t>> replace_region_with(TetMesh& mesh, std::span<const std::uint32_t> region,
                                                       std::span<const Quad> fresh, std::string_view label,
                                                       bool hull_change) {
  ROR_TRY(mesh.check_fault());
  // The region must be distinct live slots: anything else is a defect of
  // the caller, reported before any change.
  FlatSet<std::uint32_t> in;
  in.reserve(region.size());
  for (std::uint32_t t : region) {
    if (!mesh.live(t)) return internal_error(fmt::format("replacing {}: region slot {} is not live", label, t));
    if (!in.insert(t).second)
      return internal_error(fmt::format("replacing {}: region slot {} is listed twice", label, t));
  }
  const std::size_t npts = mesh.points.size();
  for (const Quad& q : fresh) {
    for (std::uint32_t v : q)
      if (v >= npts)
        return internal_error(fmt::format("replacing {}: vertex {} beyond {} points", label, v, npts));
    if (!(mesh.orientation(q) > 0.0))
      return Error::message(
          fmt::format("triangulate_volume: replacing {} would create an inverted or flat tetrahedron (internal error)",
                      label));
  }

  // Old boundary: key → tetrahedron on the other side (NO_TET on the hull).
  FlatMap<Tri, std::uint32_t> old_boundary;
  old_boundary.reserve(2 * region.size() + 2);
  for (std::uint32_t t : region)
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint32_t n = mesh.tets[t].nbrs[k];
      if (n != NO_TET && in.contains(n)) continue;
      old_boundary[sorted(mesh.face(t, k))] = n;
    }
  FlatMap<Tri, std::uint32_t> counts;
  counts.reserve(4 * fresh.size());
  for (const Quad& q : fresh)
    for (unsigned k = 0; k < 4; ++k) ++counts[sorted({q[FACES[k][0]], q[FACES[k][1]], q[FACES[k][2]]})];

  std::size_t u = 0;
  for (const auto& [key, c] : counts)
    if (c == 1 && !old_boundary.contains(key)) ++u;
  // A face shared by more than two new tetrahedra, or an old boundary face
  // met twice or not at all among the new ones (a region replaced by a
  // doubled or partial copy), can never be linked: count those as unmatched
  // too, so that such a set is refused rather than stored half-linked.
  std::size_t broken = 0;
  for (const auto& [key, c] : counts)
    if (c > 2 || (c == 2 && old_boundary.contains(key))) ++broken;
  bool lost_inner = false;
  for (const auto& [key, n] : old_boundary)
    if (!counts.contains(key) && n != NO_TET) lost_inner = true;
  if (u > 0) {
    bool ok = hull_change && !lost_inner && broken == 0;
    if (ok) {
      double v_old = -0.0, v_new = -0.0;
      for (std::uint32_t t : region) v_old += mesh.orientation(mesh.tets[t].verts);
      for (const Quad& q : fresh) v_new += mesh.orientation(q);
      const double diff = std::fabs(v_new - v_old);
      ok = diff <= std::max(std::fabs(v_old), std::fabs(v_new)) * 1e-9;
    }
    if (!ok) return unmatched(label, u + broken);
  } else {
    std::size_t missing = 0;
    for (const auto& [key, n] : old_boundary)
      if (!counts.contains(key) && (n != NO_TET || !hull_change)) ++missing;
    if (broken + missing > 0) return unmatched(label, broken + missing);
  }

  // What the cache repair needs, taken before the region's slots are
  // reused: the region's vertices and its outer neighbours in region
  // order, then face order.
  std::vector<std::uint32_t> verts;
  verts.reserve(4 * region.size());
  std::vector<std::uint32_t> outer;
  for (std::uint32_t t : region) {
    for (std::uint32_t v : mesh.tets[t].verts) verts.push_back(v);
    for (std::uint32_t n : mesh.tets[t].nbrs)
      if (n != NO_TET && !in.contains(n)) outer.push_back(n);
  }
  std::sort(verts.begin(), verts.end());
  verts.erase(std::unique(verts.begin(), verts.end()), verts.end());

  // Every check passed: change the mesh.
  for (std::uint32_t t : region) mesh.kill(t);
  std::vector<std::uint32_t> made;
  made.reserve(fresh.size());
  for (const Quad& q : fresh) made.push_back(mesh.alloc(q));

  FlatMap<Tri, FaceRef> pending;
  for (std::uint32_t t : made)
    for (unsigned k = 0; k < 4; ++k) {
      const Tri f = sorted(mesh.face(t, k));
      if (auto it = old_boundary.find(f); it != old_boundary.end()) {
        const std::uint32_t o = it->second;
        mesh.tets[t].nbrs[k] = o;
        if (o != NO_TET)
          for (unsigned j = 0; j < 4; ++j)
            if (sorted(mesh.face(o, j)) == f) {
              mesh.tets[o].nbrs[j] = t;
              break;
            }
      } else if (auto p = pending.find(f); p != pending.end()) {
        const FaceRef m = p->second;
        pending.erase(p);
        mesh.tets[t].nbrs[k] = m.tet;
        mesh.tets[m.tet].nbrs[m.k] = t;
      } else {
        pending.emplace(f, FaceRef{t, std::uint8_t(k)});
      }
    }

  // Vertex cache: a region vertex whose entry no longer names a live
  // tetrahedron holding it takes the first live outer neighbour holding it,
  // in region order then face order (a fixed choice, so later star orders
  // are the same on every run).
  for (std::uint32_t v : verts) {
    if (v >= mesh.vertex_tet.size()) {
      mesh.note_fault(fmt::format("vertex {} beyond the vertex cache during a replacement", v));
      break;
    }
    const std::uint32_t c = mesh.vertex_tet[v];
    if (mesh.live(c) && position_of(mesh.tets[c].verts, v) >= 0) continue;
    for (std::uint32_t n : outer)
      if (mesh.live(n) && position_of(mesh.tets[n].verts, v) >= 0) {
        mesh.vertex_tet[v] = n;
        break;
      }
  }
  ROR_TRY(mesh.check_fault());
  return made;
}

}  // namespace ror::mesher::tet
