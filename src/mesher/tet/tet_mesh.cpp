#include "mesher/tet/tet_mesh.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "atoms/predicates.hpp"
#include "mesher/tet/keys.hpp"

namespace ror::mesher::tet {

Error internal_error(std::string_view text) {
  return Error::message(fmt::format("triangulate_volume: {} (internal error)", text));
}

void TetMesh::note_fault(std::string text) const {
  if (fault.empty()) fault = std::move(text);
}

Status TetMesh::check_fault() const {
  if (fault.empty()) return {};
  return internal_error(fault);
}

std::uint32_t TetMesh::alloc(const Quad& verts) {
  std::uint32_t s;
  Tet t;
  t.verts = verts;
  if (!free.empty()) {
    s = free.back();
    free.pop_back();
    tets[s] = t;
  } else {
    s = std::uint32_t(tets.size());
    tets.push_back(t);
    marks.push_back(0);
  }
  for (std::uint32_t v : verts) {
    if (vertex_tet.size() <= v) vertex_tet.resize(std::size_t(v) + 1, NO_TET);
    vertex_tet[v] = s;
  }
  return s;
}

double TetMesh::orientation(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const {
  const std::size_t n = points.size();
  if (a >= n || b >= n || c >= n || d >= n) {
    note_fault(fmt::format("orientation of vertices ({}, {}, {}, {}) beyond {} points", a, b, c, d, n));
    return 0.0;
  }
  return predicates::orient3d(points[a], points[b], points[c], points[d]);
}

Tri TetMesh::face(std::uint32_t t, unsigned k) const {
  if (t >= tets.size() || k > 3) {
    note_fault(fmt::format("face {} of tetrahedron {} beyond {} slots", k, t, tets.size()));
    return {NO_TET, NO_TET, NO_TET};
  }
  const Quad& v = tets[t].verts;
  return {v[FACES[k][0]], v[FACES[k][1]], v[FACES[k][2]]};
}

std::optional<std::uint32_t> TetMesh::neighbour(std::uint32_t t, unsigned k) const {
  if (t >= tets.size() || k > 3) {
    note_fault(fmt::format("neighbour {} of tetrahedron {} beyond {} slots", k, t, tets.size()));
    return std::nullopt;
  }
  const std::uint32_t n = tets[t].nbrs[k];
  if (n == NO_TET) return std::nullopt;
  return n;
}

std::vector<std::uint32_t> TetMesh::tets_around_vertex(std::uint32_t v) {
  std::uint32_t start = NO_TET;
  if (v < vertex_tet.size()) {
    const std::uint32_t c = vertex_tet[v];
    if (live(c) && position_of(tets[c].verts, v) >= 0) start = c;
  }
  if (start == NO_TET) {
    for (std::uint32_t t = 0; t < tets.size(); ++t)
      if (!tets[t].dead && position_of(tets[t].verts, v) >= 0) {
        start = t;
        break;
      }
    if (start == NO_TET) return {};
    if (vertex_tet.size() <= v) vertex_tet.resize(std::size_t(v) + 1, NO_TET);
    vertex_tet[v] = start;
  }
  std::vector<std::uint32_t> result{start};
  std::vector<std::uint32_t> stack{start};
  // Stars are small: a linear search of the cells found so far is cheaper
  // than a hash set, until the star grows past kLinearStar.
  constexpr std::size_t kLinearStar = 64;
  FlatSet<std::uint32_t> visited;
  const auto seen = [&](std::uint32_t n) {
    return result.size() <= kLinearStar ? std::find(result.begin(), result.end(), n) != result.end()
                                        : visited.contains(n);
  };
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    const int i = position_of(tets[t].verts, v);
    if (i < 0) {
      note_fault("star cell holds v");
      return {};
    }
    for (int k = 0; k < 4; ++k) {
      if (k == i) continue;
      const std::uint32_t n = tets[t].nbrs[k];
      if (n == NO_TET || seen(n)) continue;
      if (n >= tets.size()) {
        note_fault(fmt::format("tetrahedron {} points beyond the {} slots", t, tets.size()));
        return {};
      }
      result.push_back(n);
      if (result.size() == kLinearStar + 1) visited.insert(result.begin(), result.end());
      else if (result.size() > kLinearStar + 1) visited.insert(n);
      stack.push_back(n);
    }
  }
  star_visits += result.size();
  return result;
}

std::optional<std::vector<FaceRef>> TetMesh::face_owners(const Tri& f) {
  const Tri key = sorted(f);
  std::vector<FaceRef> out;
  for (std::uint32_t t : tets_around_vertex(f[0])) {
    for (unsigned k = 0; k < 4; ++k)
      if (sorted(face(t, k)) == key) {
        out.push_back({t, std::uint8_t(k)});
        break;
      }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool TetMesh::face_is_free(std::uint32_t t, const Tri& f) const {
  if (t >= tets.size()) {
    note_fault(fmt::format("face_is_free of tetrahedron {} beyond {} slots", t, tets.size()));
    return false;
  }
  const Tri key = sorted(f);
  for (unsigned k = 0; k < 4; ++k)
    if (sorted(face(t, k)) == key && tets[t].nbrs[k] == NO_TET) return true;
  return false;
}

bool TetMesh::has_edge(std::uint32_t a, std::uint32_t b) {
  for (std::uint32_t t : tets_around_vertex(a))
    if (position_of(tets[t].verts, b) >= 0) return true;
  return false;
}

std::optional<std::uint32_t> TetMesh::apex_beyond(std::uint32_t t, const Tri& f) const {
  if (!live(t)) return std::nullopt;
  for (std::uint32_t v : tets[t].verts)
    if (v != f[0] && v != f[1] && v != f[2]) return v;
  return std::nullopt;
}

std::vector<std::pair<std::uint32_t, Quad>> TetMesh::iter() const {
  std::vector<std::pair<std::uint32_t, Quad>> out;
  for_each_live([&](std::uint32_t t, const Quad& v) { out.emplace_back(t, v); });
  return out;
}

std::size_t TetMesh::live_count() const {
  std::size_t n = 0;
  for (const Tet& t : tets) n += t.dead ? 0 : 1;
  return n;
}

std::optional<std::string> TetMesh::find_defect() const {
  for (std::uint32_t t = 0; t < tets.size(); ++t) {
    const Tet& tt = tets[t];
    if (tt.dead) continue;
    if (!(orientation(tt.verts) > 0.0)) return fmt::format("tetrahedron {} is inverted or flat", t);
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint32_t n = tt.nbrs[k];
      if (n == NO_TET) continue;
      if (!live(n)) return fmt::format("tetrahedron {} points at dead slot {}", t, n);
      int j = -1;
      for (int i = 0; i < 4; ++i)
        if (tets[n].nbrs[i] == t) {
          j = i;
          break;
        }
      if (j < 0) return fmt::format("tetrahedron {} does not point back at {}", n, t);
      if (sorted(face(t, k)) != sorted(face(n, unsigned(j))))
        return fmt::format("tetrahedra {} and {} disagree on their shared face", t, n);
    }
  }
  return std::nullopt;
}

}  // namespace ror::mesher::tet
