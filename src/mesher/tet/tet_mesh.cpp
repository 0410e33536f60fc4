/*
 * Stores tetrahedra in slots that are reused after a cell dies, and answers which cells hold a
 * vertex, an edge or a face. Cells enter through alloc and leave through kill, which also update
 * the optional face and edge index. Without that index, lookups walk from a hinted cell across
 * neighbour links, so the caller must have linked the cells first. A broken invariant met on the
 * way is recorded in `fault` and the query returns a neutral value, so callers must call
 * check_fault before relying on a result.
 */
#include "mesher/tet/tet_mesh.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "atoms/predicates.hpp"
#include "mesher/tet/keys.hpp"

namespace ror::mesher::tet {

Error internal_error(std::string_view text) {
  return Error::message(fmt::format("triangulate_volume: {} (internal error)", text));
}

// Each face of a live cell with its one or two owners, in ascending cell
// order; each edge with the number of live cells that hold it.
struct CellIndex {
  // Only the first n entries of ref are valid; with one owner it is at ref[0], which index_remove
  // preserves.
  struct Owners {
    std::array<FaceRef, 2> ref{};
    std::uint8_t n = 0;
  };
  FlatMap<Tri, Owners> faces;
  FlatMap<Edge, std::uint32_t> edges;
};

CellIndexHolder::CellIndexHolder() = default;
// Leaves p null instead of sharing or cloning the index. These members are defined here because
// unique_ptr needs the complete CellIndex to destroy it.
CellIndexHolder::CellIndexHolder(const CellIndexHolder&) {}
CellIndexHolder::CellIndexHolder(CellIndexHolder&&) noexcept = default;
// The target's old index describes cells that the assignment is replacing, so it is dropped;
// self-assignment changes no cells and keeps it.
CellIndexHolder& CellIndexHolder::operator=(const CellIndexHolder& o) {
  if (this != &o) p.reset();
  return *this;
}
CellIndexHolder& CellIndexHolder::operator=(CellIndexHolder&&) noexcept = default;
CellIndexHolder::~CellIndexHolder() = default;

namespace {

constexpr int kEdgePairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// A face can have at most two live owners. When cells are replaced while the index is on, the old
// owners must therefore be killed before new cells claim their faces, or a third owner is recorded
// as a fault.
void index_add(CellIndex& ix, const TetMesh& m, std::uint32_t t) {
  const Quad& v = m.tets[t].verts;
  for (unsigned k = 0; k < 4; ++k) {
    CellIndex::Owners& o = ix.faces[sorted(m.face(t, k))];
    if (o.n == 2) {
      m.note_fault(fmt::format("a face of tetrahedron {} has two other owners", t));
      continue;
    }
    o.ref[o.n++] = {t, std::uint8_t(k)};
    // Slot reuse can add a lower number second: owners 9 then 4 are stored as 4, 9.
    if (o.n == 2 && o.ref[0].tet > o.ref[1].tet) std::swap(o.ref[0], o.ref[1]);
  }
  for (const auto& pr : kEdgePairs) ++ix.edges[edge_key(v[pr[0]], v[pr[1]])];
}

// Finds the entries through the slot's vertices, so it must run before those are overwritten.
void index_remove(CellIndex& ix, const TetMesh& m, std::uint32_t t) {
  const Quad& v = m.tets[t].verts;
  for (unsigned k = 0; k < 4; ++k) {
    const auto it = ix.faces.find(sorted(m.face(t, k)));
    CellIndex::Owners* o = it == ix.faces.end() ? nullptr : &it->second;
    // Gives -1 both when the face is unknown and when its recorded owners are other cells.
    const int i = o == nullptr ? -1 : o->ref[0].tet == t ? 0 : (o->n == 2 && o->ref[1].tet == t) ? 1 : -1;
    if (i < 0) {
      m.note_fault(fmt::format("face {} of tetrahedron {} is not indexed", k, t));
      continue;
    }
    if (o->n == 1) {
      ix.faces.erase(it);
    } else {
      // Moves the surviving owner to the front, where the n == 1 case expects it.
      if (i == 0) o->ref[0] = o->ref[1];
      o->n = 1;
    }
  }
  for (const auto& pr : kEdgePairs) {
    const auto it = ix.edges.find(edge_key(v[pr[0]], v[pr[1]]));
    if (it == ix.edges.end()) {
      m.note_fault(fmt::format("an edge of tetrahedron {} is not indexed", t));
      continue;
    }
    // An edge held by five cells drops to four here; erasing at zero lets has_edge test mere
    // presence.
    if (--it->second == 0) ix.edges.erase(it);
  }
}

}  // namespace

void TetMesh::index_cells(bool on) {
  if (!on) {
    index_.p.reset();
    return;
  }
  auto ix = std::make_unique<CellIndex>();
  const std::size_t n = live_count();
  // Each cell has four faces and an inner face is shared by two cells, so n cells have about 2n
  // faces, plus half the hull's.
  ix->faces.reserve(2 * n + 16);
  ix->edges.reserve(n + 16);
  for_each_live([&](std::uint32_t t, const Quad&) { index_add(*ix, *this, t); });
  index_.p = std::move(ix);
}

void TetMesh::kill(std::uint32_t t) {
  if (!live(t)) {
    note_fault(fmt::format("kill of tetrahedron {}, dead or beyond {} slots", t, tets.size()));
    return;
  }
  // Unindexing comes before the slot joins the free list, since alloc may then give it other
  // vertices.
  if (index_.p) index_remove(*index_.p, *this, t);
  tets[t].dead = true;
  free.push_back(t);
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
    // Assigning a fresh Tet clears the dead flag and resets all four links, so nothing of the
    // former cell's adjacency survives.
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
  if (index_.p) index_add(*index_.p, *this, s);
  return s;
}

double TetMesh::orientation(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const {
  const std::size_t n = points.size();
  if (a >= n || b >= n || c >= n || d >= n) {
    note_fault(fmt::format("orientation of vertices ({}, {}, {}, {}) beyond {} points", a, b, c, d, n));
    // Zero counts as neither side, so a test for a positive cell fails on it.
    return 0.0;
  }
  return predicates::orient3d(points[a], points[b], points[c], points[d]);
}

Tri TetMesh::face_fault(std::uint32_t t, unsigned k) const {
  note_fault(fmt::format("face {} of tetrahedron {} beyond {} slots", k, t, tets.size()));
  return {NO_TET, NO_TET, NO_TET};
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
  std::vector<std::uint32_t> result;
  tets_around_vertex(v, result);
  return result;
}

// Depth-first walk over neighbour links: it finds only cells connected to the start through faces
// containing v, not unlinked ones.
void TetMesh::tets_around_vertex(std::uint32_t v, std::vector<std::uint32_t>& result) {
  result.clear();
  std::uint32_t start = NO_TET;
  if (v < vertex_tet.size()) {
    const std::uint32_t c = vertex_tet[v];
    // The hint may be stale, so it is checked; NO_TET fails live() as out of range.
    if (live(c) && position_of(tets[c].verts, v) >= 0) start = c;
  }
  if (start == NO_TET) {
    // Scans every slot, which is slow on a large mesh; storing the hit below spares the next walk
    // this cost.
    for (std::uint32_t t = 0; t < tets.size(); ++t)
      if (!tets[t].dead && position_of(tets[t].verts, v) >= 0) {
        start = t;
        break;
      }
    if (start == NO_TET) return;
    if (vertex_tet.size() <= v) vertex_tet.resize(std::size_t(v) + 1, NO_TET);
    vertex_tet[v] = start;
  }
  if (star_marks.size() < tets.size()) star_marks.resize(tets.size(), 0);
  // When the 32-bit stamp wraps to 0 it would match never-visited slots, so all marks are cleared
  // and counting restarts at 1.
  if (++star_stamp == 0) {
    std::fill(star_marks.begin(), star_marks.end(), 0);
    star_stamp = 1;
  }
  result.push_back(start);
  star_marks[start] = star_stamp;
  std::vector<std::uint32_t>& stack = star_stack;
  stack.assign(1, start);
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    const int i = position_of(tets[t].verts, v);
    // Cells are reached only across faces containing v, so one lacking v means a wrong link; the
    // partial star is discarded.
    if (i < 0) {
      note_fault("star cell holds v");
      result.clear();
      return;
    }
    for (int k = 0; k < 4; ++k) {
      // Face i lies opposite v and does not contain it; the other three faces do, so the cells
      // across them belong to the star.
      if (k == i) continue;
      const std::uint32_t n = tets[t].nbrs[k];
      if (n == NO_TET) continue;
      if (n >= tets.size()) {
        note_fault(fmt::format("tetrahedron {} points beyond the {} slots", t, tets.size()));
        result.clear();
        return;
      }
      if (star_marks[n] == star_stamp) continue;
      // Marked when pushed, not when popped, so a cell reachable by several faces enters the
      // result once.
      star_marks[n] = star_stamp;
      result.push_back(n);
      stack.push_back(n);
    }
  }
  work_done += result.size();
}

std::optional<std::vector<FaceRef>> TetMesh::face_owners(const Tri& f) {
  const Tri key = sorted(f);
  std::vector<FaceRef> out;
  if (index_.p) {
    const auto it = index_.p->faces.find(key);
    if (it == index_.p->faces.end()) return std::nullopt;
    out.assign(it->second.ref.begin(), it->second.ref.begin() + it->second.n);
    return out;
  }
  // Any owner of the face holds f[0], so searching that vertex's star suffices.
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
  if (index_.p) return a != b && index_.p->edges.contains(edge_key(a, b));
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
    // Written as a negated comparison so that a NaN, or the 0.0 returned for a bad vertex number,
    // also counts as a defect.
    if (!(orientation(tt.verts) > 0.0)) return fmt::format("tetrahedron {} is inverted or flat", t);
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint32_t n = tt.nbrs[k];
      if (n == NO_TET) continue;
      // Must precede the reads of tets[n] below, as it also rejects numbers out of range.
      if (!live(n)) return fmt::format("tetrahedron {} points at dead slot {}", t, n);
      int j = -1;
      for (int i = 0; i < 4; ++i)
        if (tets[n].nbrs[i] == t) {
          j = i;
          break;
        }
      if (j < 0) return fmt::format("tetrahedron {} does not point back at {}", n, t);
      // Mutual links are not enough: both cells must name the same three vertices, compared sorted
      // because each lists the face in its own orientation.
      if (sorted(face(t, k)) != sorted(face(n, unsigned(j))))
        return fmt::format("tetrahedra {} and {} disagree on their shared face", t, n);
    }
  }
  return std::nullopt;
}

}  // namespace ror::mesher::tet
