/*
 * Fills a cavity bounded by triangles with tetrahedra on the boundary's own vertices, in one of
 * two ways. delaunay_fill tetrahedralises those vertices, floods the cells inside the boundary and
 * accepts them only if volume and constraints agree. The search behind fill and metered_fill
 * closes one open face at a time with a new cell and takes cells back when it gets stuck. Both
 * rest on one sign rule: the cavity is on the negative side of each boundary triangle, while a
 * cell's own orient3d is positive. The caller's lists are only read, and metered_fill alone writes
 * to a mesh, changing just its counters.
 */
#include "mesher/tet/cavity_fill.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "atoms/predicates.hpp"
#include "mesher/tet/delaunay.hpp"
#include "mesher/tet/keys.hpp"

namespace ror::mesher::tet {

namespace cavity_fill_impl {

using predicates::orient3d;

// A zero on either side gives false, so a point lying exactly in a plane never counts as being
// across it.
bool opposite(double a, double b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

// The result is sorted and free of duplicates; delaunay_fill and Search both look vertices up in
// it by binary search.
std::vector<std::uint32_t> vertices_of(std::span<const Tri> boundary) {
  std::vector<std::uint32_t> v;
  v.reserve(3 * boundary.size());
  for (const Tri& f : boundary) v.insert(v.end(), f.begin(), f.end());
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

bool in_quad(const Quad& q, std::uint32_t v) { return position_of(q, v) >= 0; }

// The key must already be sorted, since each face of the cell is sorted before the comparison.
bool has_face(const Quad& q, const Tri& key) {
  for (unsigned k = 0; k < 4; ++k)
    if (sorted({q[FACES[k][0]], q[FACES[k][1]], q[FACES[k][2]]}) == key) return true;
  return false;
}

bool required_facets_met(std::span<const Quad> cells, const FillConstraints& c) {
  for (const Tri& f : c.required_facets) {
    const Tri key = sorted(f);
    bool found = false;
    for (const Quad& q : cells)
      if (has_face(q, key)) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

// Equal up to rotation (same orientation).
bool same_orientation(const Tri& a, const Tri& b) {
  // For example (1, 2, 3) matches (2, 3, 1) but not (1, 3, 2), which is the same triangle seen
  // from its other side.
  for (int r = 0; r < 3; ++r)
    if (a[0] == b[r] && a[1] == b[(r + 1) % 3] && a[2] == b[(r + 2) % 3]) return true;
  return false;
}

}  // namespace cavity_fill_impl
using namespace cavity_fill_impl;

// Each triangle adds the signed volume of its tetrahedron with the origin; over a closed boundary
// the parts outside the cavity cancel.
double enclosed_volume(std::span<const Point> points, std::span<const Tri> boundary) {
  const Point origin{0, 0, 0};
  double s = 0;
  for (const Tri& f : boundary) s -= orient3d(points[f[0]], points[f[1]], points[f[2]], origin);
  return s / 6.0;
}

bool pierces_triangle_between(std::span<const Point> points, std::uint32_t a, std::uint32_t b, const Tri& t) {
  const Point &p = points[t[0]], &q = points[t[1]], &r = points[t[2]];
  if (!opposite(orient3d(p, q, r, points[a]), orient3d(p, q, r, points[b]))) return false;
  // Each value is the signed volume spanned by the segment and one side of the triangle. The line
  // ab passes inside exactly when all three have the same sign; a zero means it meets a side or
  // corner, which is no crossing.
  const double x = orient3d(points[a], points[b], p, q), y = orient3d(points[a], points[b], q, r),
               z = orient3d(points[a], points[b], r, p);
  return (x > 0 && y > 0 && z > 0) || (x < 0 && y < 0 && z < 0);
}

bool crosses_in_plane(std::span<const Point> points, std::uint32_t a, std::uint32_t b, std::uint32_t p,
                      std::uint32_t q) {
  const Point &A = points[a], &B = points[b], &P = points[p], &Q = points[q];
  const double ux = B[0] - A[0], uy = B[1] - A[1], uz = B[2] - A[2];
  const double vx = P[0] - A[0], vy = P[1] - A[1], vz = P[2] - A[2];
  // c is A moved along the normal of the common plane, so orient3d(A, B, c, ·) tells the side of
  // line AB within that plane. With A (0,0,0), B (2,0,0) and P (1,1,0), c is (0,0,2). If P is on
  // line AB, c equals A, the tests give zero and the answer is false.
  const Point c{A[0] + (uy * vz - uz * vy), A[1] + (uz * vx - ux * vz), A[2] + (ux * vy - uy * vx)};
  return opposite(orient3d(A, B, c, P), orient3d(A, B, c, Q)) && opposite(orient3d(P, Q, c, A), orient3d(P, Q, c, B));
}

FillOutcome delaunay_fill(std::span<const Point> points, std::span<const Tri> boundary, const FillConstraints& c) {
  FillOutcome out;
  const auto verts = vertices_of(boundary);
  if (verts.size() < 4) return out;
  // Maps a vertex number to its place in verts: with verts {4, 7, 9}, 7 becomes 1. The number must
  // be present, which holds for boundary vertices.
  const auto local = [&](std::uint32_t g) {
    return std::uint32_t(std::lower_bound(verts.begin(), verts.end(), g) - verts.begin());
  };
  std::vector<Tri> lb;
  lb.reserve(boundary.size());
  for (const Tri& f : boundary) lb.push_back({local(f[0]), local(f[1]), local(f[2])});
  std::vector<Point> lp;
  lp.reserve(verts.size());
  for (std::uint32_t v : verts) lp.push_back(points[v]);
  auto built = delaunay(lp, kNoCancel);
  if (!built.ok()) return out;
  TetMesh& m = *built;
  // Collects all the absent triangles instead of stopping at the first, and in the caller's
  // numbering, so that the caller can act on the whole list.
  for (std::size_t i = 0; i < lb.size(); ++i)
    if (!m.face_owners(lb[i])) out.missing.push_back(boundary[i]);
  if (!out.missing.empty()) return out;

  FlatSet<Tri> walls;
  for (const Tri& f : lb) walls.insert(sorted(f));
  std::vector<bool> inside(m.tets.size(), false);
  std::vector<std::uint32_t> stack;
  for (const Tri& f : lb) {
    auto owners = m.face_owners(f);
    for (const FaceRef& o : owners.value_or(std::vector<FaceRef>{})) {
      if (!m.live(o.tet)) return out;
      const std::uint32_t apex = m.tets[o.tet].verts[o.k];
      // A facet may have a cell on both sides. Only the one whose apex is on the negative side is
      // in the cavity and starts the flood.
      if (orient3d(lp[f[0]], lp[f[1]], lp[f[2]], lp[apex]) < 0 && !inside[o.tet]) {
        inside[o.tet] = true;
        stack.push_back(o.tet);
      }
    }
  }
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    for (unsigned k = 0; k < 4; ++k) {
      // The tetrahedralisation fills the convex hull, so in a non-convex cavity the flood would
      // leak into cells outside it if it could cross a boundary face.
      if (walls.contains(sorted(m.face(t, k)))) continue;
      const std::uint32_t n = m.tets[t].nbrs[k];
      if (n == NO_TET || inside[n]) continue;
      inside[n] = true;
      stack.push_back(n);
    }
  }
  std::vector<Quad> cells;
  m.for_each_live([&](std::uint32_t t, const Quad& v) {
    // Cells go back to the caller's vertex numbers here; everything below works with those.
    if (inside[t]) cells.push_back({verts[v[0]], verts[v[1]], verts[v[2]], verts[v[3]]});
  });
  if (cells.empty()) return out;
  const double vol = enclosed_volume(points, boundary);
  double vc = 0;
  for (const Quad& q : cells) vc += orient3d(points[q[0]], points[q[1]], points[q[2]], points[q[3]]) / 6.0;
  // The cells must add up to the boundary's volume within one part in 10^9: for a volume of 2 the
  // difference may be at most 2e-9. Written as a negation, the test also turns down a NaN.
  if (!(vol > 0 && std::fabs(vc - vol) <= 1e-9 * vol)) return out;
  if (!required_facets_met(cells, c)) return out;
  for (const EdgePair& e : c.required_edges) {
    bool found = false;
    for (const Quad& q : cells) found = found || (in_quad(q, e[0]) && in_quad(q, e[1]));
    if (!found) return out;
  }
  for (const EdgePair& e : c.forbidden_edges)
    for (const Quad& q : cells)
      if (in_quad(q, e[0]) && in_quad(q, e[1])) return out;
  out.filled = true;
  out.cells = std::move(cells);
  return out;
}

namespace cavity_fill_impl {

// One level of the search: the open face being closed, the next candidate
// vertex, and what placing the current cell changed in the open map.
struct Frame {
  Tri face;
  // Index into verts_ of the next vertex to try. It survives backtracking, so a level goes on
  // after the candidate that failed.
  std::size_t next = 0;
  bool placed = false;
  // orient3d of the placed cell, six times its volume; undo subtracts it from acc_.
  double o = 0;
  int n_closed = 0, n_added = 0;
  std::array<Tri, 4> closed{};  // oriented faces removed from the map
  std::array<Tri, 4> added{};   // keys added to the map
};

// Depth-first search over partial fillings. The open map, cells_ and acc_ describe the current
// partial filling and must change together: place updates them, undo restores them, and frames_
// records what each level changed. The caller fills open before calling run.
class Search {
 public:
  // side_ takes its size from the member verts_, which is declared earlier and so already holds
  // the moved vector. The constraints are kept by reference and must outlive the search.
  Search(std::span<const Point> p, const FillConstraints& c, std::vector<std::uint32_t> verts, double v6,
         std::size_t budget, std::size_t work_budget)
      : p_(p),
        c_(c),
        verts_(std::move(verts)),
        v6_(v6),
        tol_(1e-9 * v6),
        budget_(budget),
        work_left_(work_budget),
        side_(c.required_facets.size() * verts_.size(), kUnknownSide) {}

  // Faces still to be closed, from sorted triple to oriented face, each with the unfilled part on
  // its negative side.
  FlatMap<Tri, Tri> open;

  std::size_t budget_left() const { return budget_; }
  std::size_t work_done() const { return work_; }

  std::optional<std::vector<Quad>> run() {
    int r = enter();
    if (r > 0) return cells_;
    if (r < 0) return std::nullopt;
    while (!frames_.empty()) {
      // Coming back to a frame whose cell is still placed means that the level below ran out of
      // candidates, so the cell goes before the next one is tried.
      if (frames_.back().placed) undo(frames_.back());
      bool descended = false;
      // Once the budget is 0 this loop is skipped at each level, so the frames are undone and
      // popped one by one and the run ends with nothing.
      while (frames_.back().next < verts_.size() && budget_ > 0) {
        Frame& f = frames_.back();
        const std::uint32_t v = verts_[f.next++];
        if (!place(f, v)) continue;
        // enter may grow frames_ and so invalidate f, which is why frames_.back() is used
        // afterwards. On failure it has pushed nothing, so the top is still the frame that placed
        // the cell.
        r = enter();
        if (r > 0) return cells_;
        if (r < 0) {
          undo(frames_.back());
          continue;
        }
        descended = true;
        break;
      }
      if (descended) continue;
      frames_.pop_back();
    }
    return std::nullopt;
  }

 private:
  // Starts a level: 1 when the cavity is filled, −1 when this level fails
  // at once, 0 when a frame was pushed.
  int enter() {
    // This comes before the budget test, so a fill whose last cell used the last placement still
    // counts: two cells placed without a wrong try need a budget of 2.
    if (open.empty()) return std::fabs(acc_ - v6_) <= tol_ && required_facets_met(cells_, c_) ? 1 : -1;
    // The charge is the size of the open map because the loop below scans all of it.
    if (budget_ == 0 || !charge(open.size())) return -1;
    const Tri* best = nullptr;
    for (const auto& [key, face] : open)
      if (!best || key < *best) best = &key;
    Frame f;
    // The face is copied because placing a cell on it erases its entry from the map.
    f.face = open.at(*best);
    frames_.push_back(f);
    return 0;
  }

  // Tells whether the cell breaks a constraint: it has a forbidden edge, one of its edges pierces
  // a required facet, or a required edge pierces one of its faces or crosses one of its edges.
  bool rejected(const Quad& t) const {
    for (const EdgePair& e : c_.forbidden_edges)
      if (in_quad(t, e[0]) && in_quad(t, e[1])) return true;
    static constexpr int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    std::array<std::size_t, 4> local{};
    for (int k = 0; k < 4; ++k) {
      const auto it = std::lower_bound(verts_.begin(), verts_.end(), t[k]);
      // A vertex outside verts_ has no column in the side table; its edges skip the shortcut below
      // and get the full test.
      local[k] = it != verts_.end() && *it == t[k] ? std::size_t(it - verts_.begin()) : kNotLocal;
    }
    for (std::uint32_t i = 0; i < c_.required_facets.size(); ++i) {
      const Tri& f = c_.required_facets[i];
      for (const auto& e : kEdges) {
        const std::uint32_t x = t[e[0]], y = t[e[1]];
        if (x == f[0] || x == f[1] || x == f[2] || y == f[0] || y == f[1] || y == f[2]) continue;
        // A segment with both ends on one side of the facet's plane (or one
        // in it) cannot pierce the facet: the first test of the full one.
        if (local[e[0]] != kNotLocal && local[e[1]] != kNotLocal &&
            side(i, local[e[0]]) * side(i, local[e[1]]) >= 0)
          continue;
        if (pierces_required(x, y, i)) return true;
      }
    }
    for (const EdgePair& e : c_.required_edges) {
      const std::uint32_t z = e[0], x = e[1];
      for (unsigned k = 0; k < 4; ++k) {
        const Tri f{t[FACES[k][0]], t[FACES[k][1]], t[FACES[k][2]]};
        if (f[0] == z || f[1] == z || f[2] == z || f[0] == x || f[1] == x || f[2] == x) continue;
        if (pierces_triangle_between(p_, z, x, f)) return true;
      }
      // The piercing test ignores contact with a triangle's sides, so a required edge that crosses
      // a cell edge is caught separately. The zero orient3d establishes the common plane that
      // crosses_in_plane relies on.
      for (const auto& ed : kEdges) {
        const std::uint32_t a = t[ed[0]], b = t[ed[1]];
        if (a == z || a == x || b == z || b == x) continue;
        if (orient3d(p_[z], p_[x], p_[a], p_[b]) == 0 && crosses_in_plane(p_, z, x, a, b)) return true;
      }
    }
    return false;
  }

  // Whether segment xy pierces required facet i. The search meets the
  // same few segments and facets again and again, and on degenerate
  // (cospherical, coplanar) input every test falls through to exact
  // arithmetic, so the answers are kept for the whole search.
  bool pierces_required(std::uint32_t x, std::uint32_t y, std::uint32_t i) const {
    const auto [it, fresh] = pierces_.try_emplace(Tri{x, y, i}, false);
    if (fresh) it->second = pierces_triangle_between(p_, x, y, c_.required_facets[i]);
    return it->second;
  }

  // The side of required facet i's plane the j-th cavity vertex is on (the
  // sign of orient3d), computed when first asked.
  int side(std::uint32_t i, std::size_t j) const {
    // One row per facet, one column per cavity vertex: with 5 vertices, facet 2 and vertex 3 use
    // entry 13.
    std::int8_t& s = side_[i * verts_.size() + j];
    if (s == kUnknownSide) {
      const Tri& f = c_.required_facets[i];
      const double o = orient3d(p_[f[0]], p_[f[1]], p_[f[2]], p_[verts_[j]]);
      s = std::int8_t(o > 0 ? 1 : o < 0 ? -1 : 0);
    }
    return s;
  }

  // Tries the cell (f0, f2, f1, v) on the frame's face; true when placed.
  bool place(Frame& fr, std::uint32_t v) {
    const Tri& f = fr.face;
    if (v == f[0] || v == f[1] || v == f[2]) return false;
    // Swapping two corners of the face turns its negative side into a positive orient3d for the
    // cell, so o > 0 means v is on the cavity's side.
    const Quad t{f[0], f[2], f[1], v};
    // The cheap test first: most candidates are on the wrong side.
    const double o = orient3d(p_[t[0]], p_[t[1]], p_[t[2]], p_[t[3]]);
    // Placed cells only add volume, so one that overshoots the total can never lead to a fill:
    // with v6_ 6 and acc_ 5, a cell of 2 is refused. Flat cells, with o equal to 0, are refused
    // too.
    if (!(o > 0 && acc_ + o <= v6_ + tol_)) return false;
    if (!charge(1 + c_.required_facets.size() + c_.required_edges.size())) return false;
    if (rejected(t)) return false;
    // Counted before the faces are matched, so a placement reverted below also uses up budget.
    --budget_;
    fr.n_closed = fr.n_added = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const Tri g{t[FACES[k][0]], t[FACES[k][1]], t[FACES[k][2]]};
      const Tri key = sorted(g);
      auto it = open.find(key);
      if (it != open.end()) {
        // An open face met in the same orientation is closed by this cell. Met the other way
        // round, the cell would lie on its filled or outer side.
        if (same_orientation(it->second, g)) {
          fr.closed[fr.n_closed++] = it->second;
          open.erase(it);
        } else {
          fr.o = 0;
          // cells_ and acc_ have not changed yet, so only the map is restored; undo here would
          // remove the previous level's cell.
          revert(fr);
          return false;
        }
      } else {
        // Stored flipped, because the space left to fill is on the side away from the new cell.
        open.emplace(key, Tri{g[0], g[2], g[1]});
        fr.added[fr.n_added++] = key;
      }
    }
    cells_.push_back(t);
    acc_ += o;
    fr.o = o;
    fr.placed = true;
    return true;
  }

  // Counts w units of work; false (and no placement left) once the work
  // budget is used up.
  bool charge(std::size_t w) {
    // Work is counted even when the charge is refused, so work_done can exceed the limit: with 10
    // units left, a charge of 12 adds 12.
    work_ += w;
    if (work_left_ < w) {
      work_left_ = 0;
      budget_ = 0;
      return false;
    }
    work_left_ -= w;
    return true;
  }

  void revert(Frame& fr) {
    // The added keys were not in the map before and the closed ones were, so this brings back
    // exactly the earlier set of open faces.
    for (int i = 0; i < fr.n_added; ++i) open.erase(fr.added[i]);
    for (int i = 0; i < fr.n_closed; ++i) open.emplace(sorted(fr.closed[i]), fr.closed[i]);
    fr.n_added = fr.n_closed = 0;
  }

  // The frame must be the top one and hold a placed cell, since the last entry of cells_ is taken
  // to be its own.
  void undo(Frame& fr) {
    cells_.pop_back();
    acc_ -= fr.o;
    revert(fr);
    fr.placed = false;
  }

  std::span<const Point> p_;
  const FillConstraints& c_;
  std::vector<std::uint32_t> verts_;
  // Six times the cavity's volume, the unit orient3d gives, and the tolerance in that same unit.
  double v6_, tol_;
  std::size_t budget_;
  std::size_t work_left_;
  std::size_t work_ = 0;
  double acc_ = 0;
  std::vector<Quad> cells_;
  std::vector<Frame> frames_;
  // Any value other than −1, 0 and 1 works as the mark for a side not computed yet.
  static constexpr std::int8_t kUnknownSide = 2;
  static constexpr std::size_t kNotLocal = ~std::size_t(0);
  mutable std::vector<std::int8_t> side_;
  mutable FlatMap<Tri, bool> pierces_;
};

}  // namespace cavity_fill_impl

namespace cavity_fill_impl {

// fill(), within `work_budget` units of work too, also telling how many
// placements it made and how much work it did.
std::optional<std::vector<Quad>> fill_spending(std::span<const Point> points, std::span<const Tri> boundary,
                                               const FillConstraints& c, std::size_t budget,
                                               std::size_t work_budget, std::size_t& spent, std::size_t& work) {
  spent = 0;
  work = 0;
  // A closed surface needs at least four triangles.
  if (boundary.size() <= 3) return std::nullopt;
  auto verts = vertices_of(boundary);
  if (verts.size() < 4) return std::nullopt;
  // For a closed boundary the sum does not depend on the reference point; one of the cavity's own
  // vertices keeps the terms small when the cavity is far from the origin.
  const Point& r = points[verts.front()];
  double v6 = 0;
  for (const Tri& f : boundary) v6 -= orient3d(points[f[0]], points[f[1]], points[f[2]], r);
  if (!(v6 > 0)) return std::nullopt;
  Search s(points, c, std::move(verts), v6, budget, work_budget);
  s.open.reserve(2 * boundary.size());
  // The same three vertices given twice, in either orientation, end the fill here, as the map can
  // hold only one face per triple.
  for (const Tri& f : boundary)
    if (!s.open.emplace(sorted(f), f).second) return std::nullopt;
  auto out = s.run();
  // When the work runs out, charge sets the remaining budget to 0, so the whole budget then counts
  // as spent.
  spent = budget - s.budget_left();
  work = s.work_done();
  return out;
}

}  // namespace cavity_fill_impl

std::optional<std::vector<Quad>> fill(std::span<const Point> points, std::span<const Tri> boundary,
                                      const FillConstraints& c, std::size_t budget) {
  std::size_t spent = 0, work = 0;
  // The largest size_t as work budget leaves the placement budget as the only practical limit.
  return fill_spending(points, boundary, c, budget, std::numeric_limits<std::size_t>::max(), spent, work);
}

std::optional<std::vector<Quad>> metered_fill(TetMesh& mesh, std::span<const Tri> boundary, const FillConstraints& c,
                                              std::size_t budget) {
  const std::size_t allowed = std::min(budget, mesh.search_allowance);
  if (allowed == 0) return std::nullopt;
  // The comparison keeps the unsigned subtraction from wrapping once the work done has passed the
  // limit: limit 100 with 104 done gives 0.
  const std::size_t work_allowed = mesh.work_limit > mesh.work_done ? mesh.work_limit - mesh.work_done : 0;
  std::size_t spent = 0, work = 0;
  auto out = fill_spending(mesh.points, boundary, c, allowed, work_allowed, spent, work);
  // Both counters are updated for failed searches too, so repeated failures use up the mesh's
  // allowance.
  mesh.search_allowance -= std::min(spent, mesh.search_allowance);
  mesh.work_done += work;
  return out;
}

}  // namespace ror::mesher::tet
