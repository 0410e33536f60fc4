#include "mesher/tet/delaunay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "atoms/predicates.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/region.hpp"

namespace ror::mesher::tet {

namespace delaunay_impl {

constexpr std::string_view kCavityLabel = "the Bowyer-Watson cavity";

std::uint64_t splitmix64_first(std::uint64_t state) {
  std::uint64_t z = state + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Truncation toward zero into [0, 2^32 − 1]; not-a-number gives 0.
std::uint32_t quantise(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return std::uint32_t(x);
}

// Spreads the 21 low bits of x to every third bit.
std::uint64_t spread3(std::uint32_t x) {
  std::uint64_t v = x & 0x1FFFFFu;
  v = (v | v << 32) & 0x1F00000000FFFFULL;
  v = (v | v << 16) & 0x1F0000FF0000FFULL;
  v = (v | v << 8) & 0x100F00F00F00F00FULL;
  v = (v | v << 4) & 0x10C30C30C30C30C3ULL;
  v = (v | v << 2) & 0x1249249249249249ULL;
  return v;
}

std::array<double, 6> bounding_box(std::span<const Point> points) {
  const double inf = std::numeric_limits<double>::infinity();
  std::array<double, 6> box{inf, inf, inf, -inf, -inf, -inf};
  for (const Point& p : points)
    for (int a = 0; a < 3; ++a) {
      box[a] = std::fmin(box[a], p[a]);
      box[3 + a] = std::fmax(box[3 + a], p[a]);
    }
  return box;
}

}  // namespace delaunay_impl
using namespace delaunay_impl;

SpatialKey spatial_key(std::uint32_t i, const Point& p, const std::array<double, 6>& box) {
  const std::uint64_t h = splitmix64_first(std::uint64_t(i));
  const std::uint8_t level = std::uint8_t(255 - std::countr_zero(h | (std::uint64_t(1) << 20)));
  std::uint64_t code = 0;
  for (int a = 0; a < 3; ++a) {
    const double extent = box[3 + a] - box[a];
    const double s = extent > 0.0 ? 2097151.0 / extent : 0.0;
    code |= spread3(quantise((p[a] - box[a]) * s)) << a;
  }
  return {level, code, i};
}

std::vector<std::uint32_t> spatial_order(std::span<const Point> points) {
  const auto box = bounding_box(points);
  std::vector<unsigned __int128> keys(points.size());
  for (std::uint32_t i = 0; i < points.size(); ++i) {
    const SpatialKey k = spatial_key(i, points[i], box);
    keys[i] = (unsigned __int128)k.level << 95 | (unsigned __int128)k.morton << 32 | k.index;
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::uint32_t> order(points.size());
  for (std::size_t j = 0; j < keys.size(); ++j) order[j] = std::uint32_t(keys[j] & 0xFFFFFFFFu);
  return order;
}

std::vector<Tri> cavity_boundary(const TetMesh& mesh, std::span<const std::uint32_t> cavity) {
  std::vector<Tri> out;
  out.reserve(2 * cavity.size() + 2);
  for (std::uint32_t c : cavity)
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint32_t n = mesh.tets[c].nbrs[k];
      if (n != NO_TET && n >= mesh.marks.size()) {
        mesh.note_fault(fmt::format("neighbour {} of cavity tetrahedron {} beyond the stamps", n, c));
        return {};
      }
      if (n == NO_TET || mesh.marks[n] != mesh.stamp) out.push_back(mesh.face(c, k));
    }
  return out;
}

namespace delaunay_impl {

// The cone of a cavity's boundary faces to a point p put in the cavity's
// place, in steps a caller can stop between: the boundary faces gathered
// (the cells of the cavity carry the mesh's current stamp), their cells to
// p checked positive, the new faces paired by edge, then the cavity's cells
// killed in list order and the new ones made in boundary order, linked in
// pairs and to the cells beyond. Scratch lists are kept between calls.
class ConeFill {
 public:
  struct Face {
    Tri v;
    std::uint32_t outer;
    std::uint8_t back;  // the face of `outer` that points at the cavity
  };

  // False, naming the pair, when a cell beyond the cavity does not point
  // back at the cavity's cell next to it.
  bool gather(const TetMesh& m, std::span<const std::uint32_t> cavity, std::uint32_t& outer, std::uint32_t& inner) {
    faces_.clear();
    faces_.reserve(2 * cavity.size() + 2);
    for (std::uint32_t c : cavity)
      for (unsigned k = 0; k < 4; ++k) {
        const std::uint32_t n = m.tets[c].nbrs[k];
        if (n != NO_TET && m.marks[n] == m.stamp) continue;
        Face f{m.face(c, k), n, 4};
        if (n != NO_TET)
          for (unsigned j = 0; j < 4; ++j)
            if (m.tets[n].nbrs[j] == c) {
              f.back = std::uint8_t(j);
              break;
            }
        if (n != NO_TET && f.back > 3) {
          outer = n;
          inner = c;
          return false;
        }
        faces_.push_back(f);
      }
    return true;
  }

  // Every new cell (a, c, b, p) on a gathered face (a, b, c) is positive.
  bool positive(const TetMesh& m, std::uint32_t p) const {
    for (const Face& f : faces_)
      if (!(m.orientation(f.v[0], f.v[2], f.v[1], p) > 0.0)) return false;
    return true;
  }

  // New tetrahedron i = (a, c, b, p) for face (a, b, c): its faces 0, 1, 2
  // hold p and the edges (c, b), (a, b), (a, c). partner_[3i + k] is the
  // (3j + l) of the new face that shares that edge. False when an edge is
  // not shared by exactly two new faces.
  bool pair_edges() {
    const std::size_t nf = 3 * faces_.size();
    std::size_t cap = 16;
    while (cap < 2 * nf) cap <<= 1;
    if (table_.size() < cap) table_.assign(cap, Slot{});
    const std::size_t mask = cap - 1;
    partner_.assign(nf, NO_TET);
    used_.clear();
    bool ok = true;
    for (std::size_t i = 0; i < faces_.size() && ok; ++i) {
      const Tri& f = faces_[i].v;
      const std::uint32_t ends[3][2] = {{f[2], f[1]}, {f[0], f[1]}, {f[0], f[2]}};
      for (unsigned k = 0; k < 3 && ok; ++k) {
        const std::uint64_t key = ends[k][0] < ends[k][1] ? (std::uint64_t(ends[k][0]) << 32 | ends[k][1])
                                                          : (std::uint64_t(ends[k][1]) << 32 | ends[k][0]);
        std::size_t h = std::size_t(KeyHash::mix(key)) & mask;
        const std::uint32_t me = std::uint32_t(3 * i + k);
        for (;;) {
          Slot& s = table_[h];
          if (s.who == NO_TET) {
            s.key = key;
            s.who = me;
            used_.push_back(h);
            break;
          }
          if (s.key == key) {
            if (s.who == NO_TET - 1) {
              ok = false;  // a third face on one edge
            } else {
              partner_[me] = s.who;
              partner_[s.who] = me;
              s.who = NO_TET - 1;  // paired: a third face would be an error
            }
            break;
          }
          h = (h + 1) & mask;
        }
      }
    }
    for (std::size_t h : used_) table_[h] = Slot{};
    if (!ok) return false;
    for (std::uint32_t x : partner_)
      if (x == NO_TET) return false;
    return true;
  }

  // Replaces the cavity by the paired cone; `made` gets the new cells in
  // the order of the gathered faces.
  void fill(TetMesh& m, std::span<const std::uint32_t> cavity, std::uint32_t p, std::vector<std::uint32_t>& made) const {
    for (std::uint32_t c : cavity) m.kill(c);
    made.clear();
    made.reserve(faces_.size());
    for (const Face& f : faces_) made.push_back(m.alloc({f.v[0], f.v[2], f.v[1], p}));
    for (std::size_t i = 0; i < faces_.size(); ++i) {
      const Face& f = faces_[i];
      Tet& t = m.tets[made[i]];
      t.nbrs[3] = f.outer;
      if (f.outer != NO_TET) m.tets[f.outer].nbrs[f.back] = made[i];
      for (unsigned k = 0; k < 3; ++k) t.nbrs[k] = made[partner_[3 * i + k] / 3];
    }
  }

  const std::vector<Face>& faces() const { return faces_; }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t who = NO_TET;
  };
  std::vector<Face> faces_;
  std::vector<std::uint32_t> partner_;
  std::vector<Slot> table_;
  std::vector<std::size_t> used_;
};

// Bowyer-Watson insertion into one mesh, with scratch lists kept between
// points so that the insertion loop does not allocate.
class Inserter {
 public:
  explicit Inserter(TetMesh& m) : m_(m) {}

  // The tetrahedron containing q (inside or on its boundary), or an error.
  Result<std::uint32_t> locate(const Point& q) {
    std::uint32_t t = m_.hint;
    if (!m_.live(t)) {
      t = NO_TET;
      for (std::uint32_t s = 0; s < m_.tets.size(); ++s)
        if (!m_.tets[s].dead) {
          t = s;
          break;
        }
      if (t == NO_TET) return Error::message("triangulate_volume: the triangulation is empty");
    }
    const std::size_t limit = 8 * m_.tets.size() + 64;
    std::size_t s = 0;
    for (;;) {
      const Tet& tt = m_.tets[t];
      int cross = -1;
      for (unsigned j = 0; j < 4; ++j) {
        const unsigned k = unsigned((s + j) % 4);
        const Point& a = m_.points[tt.verts[FACES[k][0]]];
        const Point& b = m_.points[tt.verts[FACES[k][1]]];
        const Point& c = m_.points[tt.verts[FACES[k][2]]];
        if (predicates::orient3d(a, b, c, q) > 0.0) {
          cross = int(k);
          break;
        }
      }
      if (cross < 0) return t;
      const std::uint32_t n = tt.nbrs[cross];
      if (n == NO_TET) return Error::message("triangulate_volume: a point fell outside the bootstrap tetrahedron");
      if (++s >= limit) return Error::message("triangulate_volume: point location did not converge (internal error)");
      if (n >= m_.tets.size()) {
        m_.note_fault(fmt::format("tetrahedron {} points beyond the {} slots", t, m_.tets.size()));
        return m_.check_fault().error();
      }
      t = n;
    }
  }

  // Grows the cavity of q from t: the tetrahedra connected to t whose
  // circumsphere strictly holds q.
  void grow(std::uint32_t t, const Point& q) {
    ++m_.stamp;
    if (m_.marks.size() < m_.tets.size()) m_.marks.resize(m_.tets.size(), 0);
    cavity_.clear();
    stack_.clear();
    cavity_.push_back(t);
    m_.marks[t] = m_.stamp;
    stack_.push_back(t);
    while (!stack_.empty()) {
      const std::uint32_t c = stack_.back();
      stack_.pop_back();
      for (unsigned k = 0; k < 4; ++k) {
        const std::uint32_t n = m_.tets[c].nbrs[k];
        if (n == NO_TET || m_.marks[n] == m_.stamp) continue;
        const Quad& v = m_.tets[n].verts;
        if (predicates::insphere(m_.points[v[0]], m_.points[v[1]], m_.points[v[2]], m_.points[v[3]], q) > 0.0) {
          m_.marks[n] = m_.stamp;
          cavity_.push_back(n);
          stack_.push_back(n);
        }
      }
    }
  }

  // Replaces the current cavity by the cone of its boundary faces to p:
  // the same result as replace_region_with (same checks, slots, links and
  // cache entries) for a cavity whose new faces pair up by edge, which is
  // every cavity of a sound insertion; anything else goes through
  // replace_region_with itself, which then gives its own answer.
  Status fill_cavity(std::uint32_t p) {
    std::uint32_t outer = NO_TET, inner = NO_TET;
    if (!cone_.gather(m_, cavity_, outer, inner)) {
      m_.note_fault(fmt::format("tetrahedron {} does not point back at {}", outer, inner));
      return m_.check_fault();
    }
    if (!cone_.positive(m_, p))
      return Error::message(fmt::format(
          "triangulate_volume: replacing {} would create an inverted or flat tetrahedron (internal error)",
          kCavityLabel));
    if (!cone_.pair_edges()) return generic(p);
    cone_.fill(m_, cavity_, p, made_);
    m_.hint = made_.back();
    return {};
  }

 private:
  Status generic(std::uint32_t p) {
    std::vector<Quad> fresh;
    for (const ConeFill::Face& f : cone_.faces()) fresh.push_back({f.v[0], f.v[2], f.v[1], p});
    auto made = ROR_TRY(replace_region_with(m_, cavity_, fresh, kCavityLabel, false));
    m_.hint = made.back();
    return {};
  }

  TetMesh& m_;
  std::vector<std::uint32_t> cavity_, stack_, made_;
  ConeFill cone_;
};

}  // namespace delaunay_impl
using namespace delaunay_impl;

Result<TetMesh> delaunay(std::span<const Point> points, const Cancel& cancel) {
  const std::size_t n = points.size();
  if (n < 4) return Error::message(fmt::format("triangulate_volume: a tetrahedralization needs at least 4 points, got {}", n));
  if (n > std::size_t(NO_TET) - 8)
    return Error::message(fmt::format("triangulate_volume: {} points are more than a tetrahedral mesh can number", n));
  const auto box = bounding_box(points);
  double d2 = 0.0;
  Point c;
  for (int a = 0; a < 3; ++a) {
    const double e = box[3 + a] - box[a];
    d2 += e * e;
    c[a] = (box[a] + box[3 + a]) * 0.5;
  }
  const double diag = std::sqrt(d2);
  const double r = std::max(diag, 2.2250738585072014e-308) * 3000.0 / 1.7320508075688772;

  TetMesh m;
  m.points.reserve(n + 4);
  m.points.assign(points.begin(), points.end());
  m.points.push_back({c[0] + r, c[1] + r, c[2] + r});
  m.points.push_back({c[0] - r, c[1] + r, c[2] - r});
  m.points.push_back({c[0] + r, c[1] - r, c[2] - r});
  m.points.push_back({c[0] - r, c[1] - r, c[2] + r});
  const std::uint32_t nb = std::uint32_t(n);
  // About 6.5 tetrahedra per point in a random point set.
  m.tets.reserve(7 * n + 16);
  m.marks.reserve(7 * n + 16);
  m.tets.push_back(Tet{{nb, nb + 1, nb + 2, nb + 3}, {NO_TET, NO_TET, NO_TET, NO_TET}, false});
  m.marks.push_back(0);
  m.vertex_tet.assign(n + 4, 0);

  Inserter ins(m);
  for (std::uint32_t i : spatial_order(points)) {
    ROR_TRY(cancel.check());
    const std::uint32_t t = ROR_TRY(ins.locate(m.points[i]));
    ins.grow(t, m.points[i]);
    ROR_TRY(ins.fill_cavity(i));
    ROR_TRY(m.check_fault());
  }

  // Drop the enclosure: every tetrahedron with a bootstrap vertex.
  std::vector<std::uint32_t> outer;
  m.for_each_live([&](std::uint32_t t, const Quad& v) {
    if (v[0] >= nb || v[1] >= nb || v[2] >= nb || v[3] >= nb) outer.push_back(t);
  });
  for (std::uint32_t t : outer) {
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint32_t o = m.tets[t].nbrs[k];
      if (o == NO_TET) continue;
      for (std::uint32_t& x : m.tets[o].nbrs)
        if (x == t) x = NO_TET;
    }
    m.kill(t);
  }
  m.points.resize(n);
  m.vertex_tet.assign(n, NO_TET);
  m.for_each_live([&](std::uint32_t t, const Quad& v) {
    for (std::uint32_t x : v) m.vertex_tet[x] = t;
  });
  m.hint = 0;
  for (std::uint32_t t = 0; t < m.tets.size(); ++t)
    if (!m.tets[t].dead) {
      m.hint = t;
      break;
    }
  return m;
}

namespace delaunay_impl {

// Drops cavity members until every boundary face of the cavity sees point
// p (the last point of the mesh): each time, the member of smallest index
// in `cavity` that owns a face p does not see is swapped with the last and
// dropped. Which members own such a face is kept up to date as members
// go (only the neighbours of the one dropped change), so a cavity of
// thousands of cells that shrinks to a few dozen costs a few times its
// size, not its square. Empties `cavity` (after `give_up`) when the member
// to drop would be `start`, the cell holding p; the mesh's fault when a
// neighbour lies beyond the stamps.
template <class GiveUp>
Status repair_star(TetMesh& mesh, std::vector<std::uint32_t>& cavity, std::uint32_t start, std::uint32_t p,
                   const GiveUp& give_up) {
  // Every neighbour of the cavity must have a stamp.
  for (std::uint32_t c : cavity)
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint32_t n = mesh.tets[c].nbrs[k];
      if (n != NO_TET && n >= mesh.marks.size()) {
        mesh.note_fault(fmt::format("neighbour {} of cavity tetrahedron {} beyond the stamps", n, c));
        give_up();
        return mesh.check_fault().error();
      }
    }
  if (!mesh.fault.empty()) {
    give_up();
    return mesh.check_fault().error();
  }
  const auto in_cavity = [&](std::uint32_t n) { return n != NO_TET && mesh.marks[n] == mesh.stamp; };
  const auto owns_blind_face = [&](std::uint32_t c) {
    for (unsigned k = 0; k < 4; ++k) {
      if (in_cavity(mesh.tets[c].nbrs[k])) continue;
      const Tri f = mesh.face(c, k);
      if (!(mesh.orientation(f[0], f[2], f[1], p) > 0.0)) return true;
    }
    return false;
  };
  std::set<std::uint32_t> blind;
  for (std::uint32_t i = 0; i < cavity.size(); ++i)
    if (owns_blind_face(cavity[i])) blind.insert(i);
  // Nearly every cavity is a star of p already: the positions of its
  // members are indexed only when some must go.
  if (blind.empty()) return ok();
  FlatMap<std::uint32_t, std::uint32_t> index;
  index.reserve(cavity.size());
  for (std::uint32_t i = 0; i < cavity.size(); ++i) index[cavity[i]] = i;
  while (!blind.empty()) {
    const std::uint32_t i = *blind.begin();
    const std::uint32_t c = cavity[i];
    if (c == start) {
      give_up();
      cavity.clear();
      return ok();
    }
    blind.erase(blind.begin());
    const auto last = std::uint32_t(cavity.size() - 1);
    if (i != last) {
      const std::uint32_t moved = cavity[last];
      if (blind.erase(last) > 0) blind.insert(i);
      cavity[i] = moved;
      index[moved] = i;
    }
    cavity.pop_back();
    index.erase(c);
    mesh.marks[c] = 0;
    // The dropped cell's faces towards the cavity are now on its boundary.
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint32_t n = mesh.tets[c].nbrs[k];
      if (!in_cavity(n)) continue;
      const std::uint32_t j = index.at(n);
      if (owns_blind_face(n)) blind.insert(j);
    }
  }
  return ok();
}

// The cone of the cavity's boundary faces to p (the last point) put in
// the cavity's place: the same slots, links and cache entries as
// replace_region_with gives the same cells (region killed in list order,
// cells made in boundary order, the faces that hold p linked in pairs,
// the boundary faces to the cells beyond), without its hash maps of faces.
// Nothing, with the mesh untouched, when a new cell would not be positive
// or the new faces do not pair up by edge: the caller then goes through
// replace_region_with, which gives its own answer.
std::optional<std::vector<std::uint32_t>> cone_replace(TetMesh& mesh, std::span<const std::uint32_t> cavity,
                                                       std::uint32_t p) {
  if (!mesh.fault.empty()) return std::nullopt;
  ConeFill cone;
  std::uint32_t outer = NO_TET, inner = NO_TET;
  if (!cone.gather(mesh, cavity, outer, inner) || !cone.positive(mesh, p) || !cone.pair_edges()) return std::nullopt;
  std::vector<std::uint32_t> made;
  cone.fill(mesh, cavity, p, made);
  return made;
}

}  // namespace delaunay_impl

Result<std::optional<std::vector<std::uint32_t>>> insert_within(TetMesh& mesh, const Point& q,
                                                               const std::vector<bool>& region,
                                                               IsWall is_wall, WallTest wall_test,
                                                               double min_gap, const StarTest* star_test,
                                                               std::size_t* work) {
  using Out = std::optional<std::vector<std::uint32_t>>;
  // Cells walked and taken into the cavity, counted on every way out.
  struct Meter {
    std::size_t* work;
    std::size_t cells = 0;
    ~Meter() {
      if (work) *work += cells;
    }
  } meter{work};
  ROR_TRY(mesh.check_fault());
  const auto flagged = [&](std::uint32_t t) { return t < region.size() && region[t] && mesh.live(t); };

  std::uint32_t t = NO_TET;
  if (mesh.hint < mesh.tets.size() && flagged(mesh.hint)) {
    t = mesh.hint;
  } else {
    for (std::uint32_t s = 0; s < std::min<std::size_t>(mesh.tets.size(), region.size()); ++s)
      if (flagged(s)) {
        t = s;
        break;
      }
  }
  if (t == NO_TET) return Out{};

  // Walk, stopping at walls, the hull and the region's edge.
  const std::size_t limit = 8 * mesh.tets.size() + 64;
  std::size_t s = 0;
  for (;;) {
    int cross = -1;
    for (unsigned j = 0; j < 4; ++j) {
      const unsigned k = unsigned((s + j) % 4);
      const Tri f = mesh.face(t, k);
      if (predicates::orient3d(mesh.points[f[0]], mesh.points[f[1]], mesh.points[f[2]], q) > 0.0) {
        cross = int(k);
        break;
      }
    }
    if (cross < 0) break;
    if (is_wall(mesh.face(t, unsigned(cross)))) return Out{};
    const std::uint32_t n = mesh.tets[t].nbrs[cross];
    if (n == NO_TET || !flagged(n)) return Out{};
    if (++s >= limit) return Out{};
    ++meter.cells;
    t = n;
  }

  // Cavity, kept inside the region and behind the walls.
  ++mesh.stamp;
  if (mesh.marks.size() < mesh.tets.size()) mesh.marks.resize(mesh.tets.size(), 0);
  const std::uint32_t start = t;
  std::vector<std::uint32_t> cavity{t}, stack{t};
  mesh.marks[t] = mesh.stamp;
  while (!stack.empty()) {
    const std::uint32_t c = stack.back();
    stack.pop_back();
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint32_t n = mesh.tets[c].nbrs[k];
      if (n == NO_TET || mesh.marks[n] == mesh.stamp) continue;
      if (const Tri f = mesh.face(c, k); is_wall(f)) {
        if (!wall_test(mesh.points[f[0]], mesh.points[f[1]], mesh.points[f[2]])) return Out{};
        continue;
      }
      if (!flagged(n)) continue;
      const Quad& v = mesh.tets[n].verts;
      if (predicates::insphere(mesh.points[v[0]], mesh.points[v[1]], mesh.points[v[2]], mesh.points[v[3]], q) > 0.0) {
        mesh.marks[n] = mesh.stamp;
        cavity.push_back(n);
        stack.push_back(n);
        ++meter.cells;
      }
    }
  }

  const std::uint32_t p = std::uint32_t(mesh.points.size());
  mesh.points.push_back(q);
  mesh.vertex_tet.push_back(NO_TET);
  const auto give_up = [&]() {
    mesh.points.resize(p);
    mesh.vertex_tet.resize(p);
  };

  // Star repair: drop cavity members until every boundary face sees p.
  ROR_TRY(repair_star(mesh, cavity, start, p, give_up));
  if (cavity.empty()) return Out{};
  const std::vector<Tri> boundary = cavity_boundary(mesh, cavity);

  if (min_gap > 0) {
    const double gap2 = min_gap * min_gap;
    for (const Tri& f : boundary)
      for (std::uint32_t v : f) {
        const Point& x = mesh.points[v];
        const double d2 = (x[0] - q[0]) * (x[0] - q[0]) + (x[1] - q[1]) * (x[1] - q[1]) + (x[2] - q[2]) * (x[2] - q[2]);
        if (!(d2 >= gap2)) {
          give_up();
          return Out{};
        }
      }
  }

  std::vector<Quad> fresh;
  fresh.reserve(boundary.size());
  for (const Tri& f : boundary) fresh.push_back({f[0], f[2], f[1], p});
  if (star_test && !(*star_test)(cavity, fresh)) {
    give_up();
    return Out{};
  }
  if (auto made = cone_replace(mesh, cavity, p)) {
    mesh.hint = made->back();
    return Out{std::move(*made)};
  }
  auto made = replace_region_with(mesh, cavity, fresh, "a refinement insertion", false);
  if (!made.ok()) return std::move(made).error();
  mesh.hint = made->back();
  return Out{std::move(made).value()};
}

}  // namespace ror::mesher::tet
