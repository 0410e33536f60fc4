// The tetrahedral mesh store of the volume mesher: points, tetrahedra with
// face adjacency, a free list of dead slots, a per-vertex hint of one
// incident tetrahedron and the stamps of cavity searches.
//
// Conventions every operation keeps:
// - Face k of a tetrahedron is the face opposite its vertex k, listed as the
//   vertices at positions FACES[k]. With orient3d(a, b, c, d) > 0 for every
//   live tetrahedron (a, b, c, d), each listed face has its right-hand
//   normal pointing out of the tetrahedron: its own fourth vertex lies on
//   the negative side of orient3d(face, x), the neighbour's on the positive.
// - nbrs[k] is the tetrahedron across face k, or NO_TET on the hull;
//   adjacency is symmetric.
// - A dead slot keeps its place (numbers of live tetrahedra never move);
//   `alloc` reuses dead slots last-freed first.
//
// Broken invariants: a query that meets a programming error (a number out
// of range, a star tetrahedron that lacks its vertex) never invents an
// answer and never aborts: it records the first such fault in `fault` and
// returns an empty or neutral result. Every fallible operation built on the
// store (insertion, replacement, recovery) checks `fault` and turns it into
// the error "triangulate_volume: {} (internal error)".
//
// A mesh is used by one thread at a time; even the star queries write the
// vertex hint cache.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace ror::mesher::tet {

inline constexpr std::uint32_t NO_TET = 0xFFFFFFFFu;

using Point = std::array<double, 3>;
using Tri = std::array<std::uint32_t, 3>;
using Quad = std::array<std::uint32_t, 4>;

// Face k: the positions into `verts` of the face opposite vertex k.
inline constexpr std::uint8_t FACES[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};

// The three numbers in ascending order (the key under which faces are
// compared whatever their orientation).
inline Tri sorted(Tri f) {
  if (f[0] > f[1]) std::swap(f[0], f[1]);
  if (f[1] > f[2]) std::swap(f[1], f[2]);
  if (f[0] > f[1]) std::swap(f[0], f[1]);
  return f;
}

// The position of x among the four numbers, or −1.
inline int position_of(const Quad& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i)
    if (v[i] == x) return i;
  return -1;
}

struct Tet {
  Quad verts{};
  Quad nbrs{NO_TET, NO_TET, NO_TET, NO_TET};
  bool dead = false;
};

// A face of a tetrahedron: its number and the local face number k.
struct FaceRef {
  std::uint32_t tet;
  std::uint8_t k;
  bool operator==(const FaceRef&) const = default;
};

// The faces and edges of the live cells, hashed (defined in tet_mesh.cpp,
// which keeps the hash containers out of this header).
struct CellIndex;

// Owns a CellIndex. A copied mesh starts without one: its lookups walk
// stars until it is given its own.
class CellIndexHolder {
 public:
  CellIndexHolder();
  CellIndexHolder(const CellIndexHolder&);
  CellIndexHolder(CellIndexHolder&&) noexcept;
  CellIndexHolder& operator=(const CellIndexHolder&);
  CellIndexHolder& operator=(CellIndexHolder&&) noexcept;
  ~CellIndexHolder();
  std::unique_ptr<CellIndex> p;
};

class TetMesh {
 public:
  std::vector<Point> points;
  std::vector<Tet> tets;
  // Dead slot numbers in the order they were freed; alloc takes the last.
  std::vector<std::uint32_t> free;
  // Cavity stamps, one per slot: a slot is in the cavity being grown
  // exactly when its mark equals `stamp`.
  std::vector<std::uint32_t> marks;
  // One tetrahedron that held the vertex when it was last stored (a hint:
  // it may be dead or no longer hold the vertex), or NO_TET.
  std::vector<std::uint32_t> vertex_tet;
  std::uint32_t hint = 0;
  std::uint32_t stamp = 0;
  // Star stamps, one per slot, and the walk's stack: tets_around_vertex
  // has met a slot in its current walk exactly when its mark equals
  // `star_stamp` (a star around the centre of a fanned cap holds thousands
  // of cells; one comparison per neighbour instead of a search of the
  // cells found so far).
  std::vector<std::uint32_t> star_marks;
  std::uint32_t star_stamp = 0;
  std::vector<std::uint32_t> star_stack;
  // Tentative placements the cavity-fill searches on this mesh may still
  // make (see metered_fill): boundary recovery sets it from the envelope's
  // size, so that giving up on an envelope it cannot fit stays quick;
  // unlimited otherwise.
  std::size_t search_allowance = std::numeric_limits<std::size_t>::max();
  // Work done so far by the walks around vertices (one unit per cell
  // visited by tets_around_vertex) and by the cavity-fill searches (one
  // per required facet a candidate cell is tested against, one per open
  // face scanned): a measure of time, which boundary recovery meters, since
  // a lookup around a vertex of high degree or a placement tested against
  // thousands of required facets costs far more than its count tells.
  std::size_t work_done = 0;
  // Once work_done passes this, boundary recovery's searches are spent
  // (see search_allowance); unlimited otherwise.
  std::size_t work_limit = std::numeric_limits<std::size_t>::max();

  // The first broken invariant met, empty while the mesh is sound.
  mutable std::string fault;

 private:
  CellIndexHolder index_;

 public:

  bool live(std::uint32_t t) const { return t < tets.size() && !tets[t].dead; }

  // Stores a new tetrahedron with all neighbours NO_TET (linking is the
  // caller's work) in the last freed slot or a new one; points the vertex
  // cache of its four vertices at it.
  std::uint32_t alloc(const Quad& verts);
  // Marks live tetrahedron t dead and frees its slot (its neighbours'
  // links are the caller's work).
  void kill(std::uint32_t t);

  // Keeps a hash of the faces and edges of the live cells, updated by
  // alloc and kill, so that face_owners and has_edge take constant time
  // instead of a walk around a vertex, whose star can hold thousands of
  // cells (the centre of a fanned cap). Off by default: building and
  // keeping it costs more than the walks on ordinary meshes, whose stars
  // are small. Turning it on builds it from the live cells.
  void index_cells(bool on);
  bool cells_indexed() const { return index_.p != nullptr; }

  // orient3d of the points of the four vertices, in this order.
  double orientation(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const;
  double orientation(const Quad& v) const { return orientation(v[0], v[1], v[2], v[3]); }

  // Face k of t in FACES order.
  Tri face(std::uint32_t t, unsigned k) const {
    if (t >= tets.size() || k > 3) [[unlikely]]
      return face_fault(t, k);
    const Quad& v = tets[t].verts;
    return {v[FACES[k][0]], v[FACES[k][1]], v[FACES[k][2]]};
  }
  // Records a face asked of a slot out of range; the neutral answer.
  Tri face_fault(std::uint32_t t, unsigned k) const;
  // nbrs[k] of t, or nothing on the hull.
  std::optional<std::uint32_t> neighbour(std::uint32_t t, unsigned k) const;

  // The star of v: the start tetrahedron (the cached one when it still
  // holds v, else the first live slot holding v, which repairs the cache),
  // then the others in depth-first order of discovery across the faces
  // that contain v. Empty when no live tetrahedron holds v.
  std::vector<std::uint32_t> tets_around_vertex(std::uint32_t v);
  // The same star into `out` (its old contents dropped), so that a caller
  // asking for many stars reuses one buffer.
  void tets_around_vertex(std::uint32_t v, std::vector<std::uint32_t>& out);

  // The (tetrahedron, face) pairs whose face has the three vertices of f:
  // from the index when it is kept (in ascending cell order), else
  // searched in the star of f's first vertex (caller's order); nothing
  // when none has it.
  std::optional<std::vector<FaceRef>> face_owners(const Tri& f);

  // True when t has a face with the vertices of f and no neighbour there.
  bool face_is_free(std::uint32_t t, const Tri& f) const;

  // True when some live tetrahedron holds both a and b (the index, else
  // the star of a).
  bool has_edge(std::uint32_t a, std::uint32_t b);

  // The first vertex of t that is none of f's, or nothing (also for a dead
  // or out-of-range t).
  std::optional<std::uint32_t> apex_beyond(std::uint32_t t, const Tri& f) const;

  // Live tetrahedra in ascending slot order.
  template <class F>
  void for_each_live(F&& f) const {
    for (std::uint32_t t = 0; t < tets.size(); ++t)
      if (!tets[t].dead) f(t, tets[t].verts);
  }
  std::vector<std::pair<std::uint32_t, Quad>> iter() const;
  std::size_t live_count() const;

  // The text of the first broken invariant, visiting live tetrahedra in
  // ascending order: orientation, then each neighbour link.
  std::optional<std::string> find_defect() const;

  // Records a broken invariant (the first one is kept).
  void note_fault(std::string text) const;
  // The recorded fault as the internal error, or success.
  Status check_fault() const;
};

// "triangulate_volume: {text} (internal error)".
Error internal_error(std::string_view text);

}  // namespace ror::mesher::tet
