// The planar constrained Delaunay triangulation of one domain of the
// surface mesher: counter-clockwise triangles in a slot arena with
// neighbour links, one constraint flag per edge, and an inside mark per
// slot set by the flood fill.
//
// Every decision (location, in-circle tests, the corridor walk, ear
// clipping, whether a flip keeps both triangles counter-clockwise) is
// taken by exact predicates on the true positions: two contour nodes
// 1e-14 apart are as distinct as any others, and no triangle that the
// Delaunay tests call counter-clockwise is flat or clockwise in the
// positions the mesh is built from. Ties (cocircular points) are broken
// by never flipping an edge whose in-circle test is zero, so the result
// is the same run to run.
//
// Slots are reused last-in first-out: a split or a re-triangulated
// corridor writes into the slots it has just freed.
//
// A neighbour link that contradicts the vertices is a defect of the
// kernel, not of the input: the operation that meets it changes nothing
// and records it in `defect`, which the driver reports as an internal
// error.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "atoms/predicates.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"

namespace ror::mesher::delaunay2d {

using P2 = std::array<double, 2>;

// Positive when p, q, r turn counter-clockwise, zero when they are
// collinear: the sign is exact for the coordinates given (a plain
// determinant, checked against its rounding bound and computed exactly
// when the bound cannot decide). The plain determinant and its bound are
// evaluated here, inline, exactly as the predicate does: the stages call
// this tens of millions of times on a large domain, and only the rare
// undecided case pays for a call.
inline double orient(const P2& p, const P2& q, const P2& r) {
  constexpr double kBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;
  const double left = (p[0] - r[0]) * (q[1] - r[1]), right = (p[1] - r[1]) * (q[0] - r[0]);
  const double det = left - right;
  const double bound = kBound * (std::fabs(left) + std::fabs(right));
  if (det > bound || -det > bound) return det;
  return predicates::orient2d(p, q, r);
}
// Positive when d lies strictly inside the circle through the
// counter-clockwise a, b, c; the sign is exact as for `orient`.
inline double incircle(const P2& a, const P2& b, const P2& c, const P2& d) {
  const double det = predicates::incircle_filter(a, b, c, d);
  return std::isnan(det) ? predicates::incircle(a, b, c, d) : det;
}

// The smallest axis-aligned box holding the points (at least one).
struct Box {
  P2 lo, hi;
};
Box bounding_box(std::span<const P2> pts);

// A position along a Z-order (Morton) curve over a box, 16 bits per axis:
// points near each other mostly get keys near each other, so work taken in
// key order touches the triangle arena in runs instead of at random (at a
// million triangles the arena is far larger than the caches, and the
// stages are bound by memory latency). Points outside the box are clamped
// onto it.
class ZOrder {
 public:
  ZOrder() = default;
  explicit ZOrder(const Box& box);
  std::uint32_t operator()(const P2& p) const;

 private:
  double x0_ = 0, y0_ = 0, sx_ = 0, sy_ = 0;
};

// Sorts items (key << 32 | value) by their key; equal keys keep their
// order, so the result depends on the input order only. `scratch` is
// working room, kept by the caller across calls.
void sort_by_key(std::vector<std::uint64_t>& items, std::vector<std::uint64_t>& scratch);

struct Tri {
  std::array<std::uint32_t, 3> v{0, 0, 0};   // counter-clockwise
  std::array<std::int32_t, 3> nbr{-1, -1, -1};  // across edge i = (v[i], v[i+1]); negative: none
  std::array<bool, 3> constrained{false, false, false};
  bool dead = false;
};

struct Cdt {
  std::vector<P2> pts;
  std::vector<std::uint8_t> fixed;   // contour points: never moved
  std::vector<std::uint8_t> inside;  // per slot
  std::vector<Tri> tris;
  std::vector<std::uint32_t> free_slots;
  std::uint32_t hint = 0;
  std::uint32_t first_super = 0;  // = number of contour points
  std::string defect;             // first inconsistent adjacency met, if any
  std::vector<std::uint32_t> touched;  // slots created or changed by the last insert_point
  std::vector<std::uint32_t> legalise_stack;  // insert_point's work list, kept to spare an allocation per point
  std::vector<std::uint32_t> touched_mark;    // per slot: touch_stamp when in `touched`
  std::uint32_t touch_stamp = 0;

  // The super-triangle around the contour points (n ≥ 1, non-zero extent).
  static Cdt make(std::span<const P2> contour);

  // A slot from the free list (most recent first) or a new one, reset.
  std::uint32_t alloc();
  void kill(std::uint32_t t);
  // Appends a point (not fixed); returns its index.
  std::uint32_t add_point(const P2& p);

  // A live triangle containing q, or the best one
  // a bounded walk finds.
  std::uint32_t locate(std::uint32_t start, const P2& q) const;
  // Inserts point p (already in pts) and legalises by Lawson flips; the
  // slots created or changed are left in `touched`.
  Status insert_point(std::uint32_t p, std::uint32_t start, const Cancel& cancel);
  std::array<std::uint32_t, 3> split_tri3(std::uint32_t t, std::uint32_t p);
  std::array<std::uint32_t, 4> split_edge_2(std::uint32_t t, int k, std::uint32_t p);
  // Swaps the diagonal of the quadrilateral of t and its neighbour across
  // e; no geometric test (callers test first).
  std::array<std::uint32_t, 2> flip_edge(std::uint32_t t, int e);
  void rebuild_neighbors();
  // Renumbers the points added after the contour along a Z-order curve and
  // packs the live triangles into the first slots, ordered by their
  // highest new point number, so that the later sweeps over points and
  // slots read their neighbours from nearby memory. Links, constraint
  // flags and inside marks follow their triangles; dead slots are
  // dropped. Polls `cancel`; an interrupted call leaves the triangulation
  // half renumbered (callers discard it).
  Status renumber_spatially(const Cancel& cancel);
  // Marks every triangle reachable from the seed without crossing a
  // constrained edge.
  Status flood_fill(std::uint32_t seed, const Cancel& cancel);

  // Index (0..2) of the edge (a, b) in triangle t, or -1.
  int edge_of(std::uint32_t t, std::uint32_t a, std::uint32_t b) const;
  // Points the link of live neighbour q that matches the reversed edge
  // (a, b) of its new owner at slot t.
  void relink(std::int32_t q, std::uint32_t a, std::uint32_t b, std::uint32_t t);
  bool live(std::int32_t t) const { return t >= 0 && static_cast<std::size_t>(t) < tris.size() && !tris[t].dead; }
  void note_defect(const char* what);
};

// The directed edges (v[i], v[i+1]) of the live triangles of a Cdt,
// grouped by start point and, within a group, sorted by end point, then
// slot: the owner of an edge is found among the edges leaving its start
// point, without hashing (which dominated the rebuilding of links for
// long contours).
struct EdgeIndex {
  std::vector<std::uint32_t> at;                    // group of point p: [at[p], at[p+1])
  std::vector<std::array<std::uint32_t, 2>> to;     // (end point, slot)

  explicit EdgeIndex(const Cdt& c);
  // The lowest / highest live slot holding the directed edge (a, b), or -1.
  std::int64_t first(std::uint32_t a, std::uint32_t b) const;
  std::int64_t last(std::uint32_t a, std::uint32_t b) const;
};

}  // namespace ror::mesher::delaunay2d
