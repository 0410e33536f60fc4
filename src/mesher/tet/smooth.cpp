#include "mesher/tet/smooth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "mesher/tet/edge_fan.hpp"
#include "mesher/tet/flips.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/quality.hpp"
#include "mesher/tet/region.hpp"

namespace ror::mesher::tet {

namespace smooth_impl {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMoveFractions[] = {1.0, 0.6, 0.3, 0.1};
// The region bound handed to edge removal.
constexpr std::size_t kEdgeRemovalCells = 8;
// The search pass moves the points of inside cells below this angle
// (degrees), each for at most kSearchRounds steps, and runs at most
// kSearches times per call.
constexpr double kSearchBelow = 5.0;
constexpr int kSearchRounds = 60;
constexpr int kSearches = 6;
// The search's directions include the gradients of the star's cells whose
// angle is within this many degrees of the worst, at most kActiveCells.
constexpr double kActiveMargin = 0.5;
constexpr std::size_t kActiveCells = 4;

bool flagged(const std::vector<bool>& inside, std::uint32_t t) { return t < inside.size() && inside[t]; }

// min_dihedral per slot, computed when first asked and forgotten when the
// slot's tetrahedron or one of its points changes: every pass asks for
// the same values many times (a tetrahedron is in the star of each of its
// four points), and the arccos dominates the sweeps' cost.
class Dihedrals {
 public:
  explicit Dihedrals(const TetMesh& mesh) : mesh_(mesh) {}
  double operator()(std::uint32_t t) {
    if (t >= value_.size()) value_.resize(mesh_.tets.size(), kUnknown);
    double& v = value_[t];
    if (v == kUnknown) v = min_dihedral(mesh_.points, mesh_.tets[t].verts);
    return v;
  }
  void forget(std::span<const std::uint32_t> slots) {
    for (std::uint32_t t : slots)
      if (t < value_.size()) value_[t] = kUnknown;
  }

 private:
  // No angle is negative (min_dihedral gives [0, 180], +inf or NaN): the
  // mark of a value not known, kept in the same array as the values so
  // that a lookup reads one place.
  static constexpr double kUnknown = -1.0;
  const TetMesh& mesh_;
  std::vector<double> value_;
};

// Points whose star changed since their last turn in the point pass (all
// of them at first): flips, edge removals and moves mark the vertices of
// the cells they make or move.
//
// Every change goes through mark(), which also stamps the points it marks
// with a running count: a point stamped no later than a moment has kept
// its star (cells, their vertices' places) since then.
class Touched {
 public:
  explicit Touched(std::size_t points) : flag_(points, true), when_(points, 0) {}
  bool test(std::uint32_t v) const { return v < flag_.size() && flag_[v]; }
  void clear(std::uint32_t v) {
    if (v < flag_.size()) flag_[v] = false;
  }
  void mark(const TetMesh& mesh, std::span<const std::uint32_t> cells) {
    ++clock_;
    for (std::uint32_t t : cells)
      if (t < mesh.tets.size())
        for (std::uint32_t v : mesh.tets[t].verts)
          if (v < flag_.size()) {
            flag_[v] = true;
            when_[v] = clock_;
          }
  }
  // A moment to compare stamps with: every later mark stamps after it.
  std::uint64_t now() const { return clock_ + 1; }
  // Whether point v kept its star since `moment` (points added since the
  // start count as changed).
  bool kept_since(std::uint32_t v, std::uint64_t moment) const { return v < when_.size() && when_[v] < moment; }

 private:
  std::vector<bool> flag_;
  std::vector<std::uint64_t> when_;
  std::uint64_t clock_ = 0;
};

// The tetrahedra whose every flip the flip pass turned down, each with
// its vertices and the moment it did: what a face's flip is decided by
// (the tetrahedron, the one across the face and their vertices' places)
// changes only with a cell made on that face or a move of a vertex, which
// marks the tetrahedron's vertices, so until one of them is marked again
// the pass would turn them all down again, and does not weigh them.
struct Refused {
  std::vector<std::uint64_t> at;  // 0: none
  std::vector<Quad> verts;
  bool holds(const TetMesh& mesh, const Touched& touched, std::uint32_t t) const {
    if (t >= at.size() || at[t] == 0 || verts[t] != mesh.tets[t].verts) return false;
    for (std::uint32_t v : mesh.tets[t].verts)
      if (!touched.kept_since(v, at[t])) return false;
    return true;
  }
  void add(const TetMesh& mesh, const Touched& touched, std::uint32_t t) {
    if (t >= at.size()) {
      at.resize(mesh.tets.size(), 0);
      verts.resize(mesh.tets.size());
    }
    at[t] = touched.now();
    verts[t] = mesh.tets[t].verts;
  }
};

// The flip pass: a 2-3 flip across a face of a poor inside tetrahedron
// when the three new tetrahedra are all better than the worse of the two.
Result<bool> flip_pass(TetMesh& mesh, const std::vector<bool>& inside, const Walls& walls, Dihedrals& dihedral,
                       Touched& touched, Refused& refused) {
  bool changed = false;
  const std::uint32_t slots = std::uint32_t(mesh.tets.size());
  for (std::uint32_t t = 0; t < slots; ++t) {
    if (!mesh.live(t) || !flagged(inside, t)) continue;
    const double qt = dihedral(t);
    if (!(qt < kFlipBelow) && !std::isnan(qt)) continue;
    if (refused.holds(mesh, touched, t)) continue;
    // Whether every face was turned down before a flip was tried.
    bool all_refused = true;
    for (unsigned i = 0; i < 4; ++i) {
      const Tri f = mesh.face(t, i);
      if (walls.holds(f)) continue;
      const std::uint32_t n = mesh.tets[t].nbrs[i];
      if (!mesh.live(n)) continue;
      const auto e = mesh.apex_beyond(n, f);
      if (!e) continue;
      const std::uint32_t a = mesh.tets[t].verts[i];
      const std::uint32_t p = f[0], q = f[1], r = f[2];
      const Quad n1{p, q, a, *e}, n2{q, r, a, *e}, n3{r, p, a, *e};
      if (!(mesh.orientation(n1) > 0 && mesh.orientation(n2) > 0 && mesh.orientation(n3) > 0)) continue;
      // The flip must make all three new tetrahedra better than the worse
      // of the two old ones: stop at the first that is not.
      const AngleAbove better_than_before(std::min(qt, dihedral(n)));
      if (!better_than_before(min_dihedral_cosine(mesh.points, n1)) ||
          !better_than_before(min_dihedral_cosine(mesh.points, n2)) ||
          !better_than_before(min_dihedral_cosine(mesh.points, n3)))
        continue;
      all_refused = false;
      auto made = ROR_TRY(flip23(mesh, t, i));
      if (made) {
        dihedral.forget(*made);
        touched.mark(mesh, *made);
        changed = true;
        break;
      }
    }
    if (all_refused) refused.add(mesh, touched, t);
  }
  return changed;
}

double worst_of(Dihedrals& dihedral, std::span<const std::uint32_t> tets) {
  double w = kInf;
  for (std::uint32_t t : tets) {
    const double q = dihedral(t);
    if (!std::isnan(q)) w = std::min(w, q);
  }
  return w;
}

// The smallest angle of cells given by their min_dihedral_cosine: the
// arccosine of the largest cosine, measured for every cosine near it so
// that the result is the minimum of the cells' min_dihedral exactly.
double worst_angle(std::span<const double> cosines) {
  double largest = -kInf;
  for (double c : cosines) largest = std::max(largest, c);
  double w = kInf;
  for (double c : cosines)
    if (c >= largest - AngleAbove::kNear) w = std::min(w, dihedral_degrees(c));
  return w;
}

// The points of the inside cells whose smallest dihedral angle is below
// `bound` (NaN angles are passed over, as in worst_of).
std::vector<bool> points_of_cells_below(const TetMesh& mesh, const std::vector<bool>& inside, Dihedrals& dihedral,
                                        double bound) {
  std::vector<bool> poor(mesh.points.size(), false);
  for (std::uint32_t t = 0; t < mesh.tets.size(); ++t) {
    if (!mesh.live(t) || !flagged(inside, t)) continue;
    if (!(dihedral(t) < bound)) continue;
    for (std::uint32_t v : mesh.tets[t].verts)
      if (v < poor.size()) poor[v] = true;
  }
  return poor;
}

// The point pass: each movable point with a poor inside star moves towards
// the mean of its inside star's other vertices when that raises the star's
// worst angle and keeps every tetrahedron of the whole star positive.
//
// What a point's turn decides depends only on its star (cells, their inside
// flags, their vertices' positions): a point whose star has not changed
// since a turn that left it in place is passed over, as is a point with no
// poor inside cell around it, so only the neighbourhoods of poor cells and
// of the last changes are visited. Neither skip changes any outcome.
bool relax(TetMesh& mesh, const std::vector<bool>& inside, const std::vector<bool>& movable, Dihedrals& dihedral,
           Touched& touched) {
  bool changed = false;
  // Points of a poor inside cell (NaN angles are passed over, as in
  // worst_of); a move marks its star's points as well.
  std::vector<bool> poor = points_of_cells_below(mesh, inside, dihedral, kFlipBelow);
  // Scratch lists, reused from point to point.
  std::vector<std::uint32_t> star, in_star, order;
  std::vector<double> cosine;
  for (std::uint32_t k = 0; k < mesh.points.size() && k < movable.size(); ++k) {
    if (!movable[k] || !poor[k] || !touched.test(k)) continue;
    mesh.tets_around_vertex(k, star);
    in_star.clear();
    for (std::uint32_t t : star)
      if (flagged(inside, t)) in_star.push_back(t);
    if (star.empty() || in_star.empty()) {
      touched.clear(k);
      continue;
    }
    const double w0 = worst_of(dihedral, in_star);
    if (w0 >= kFlipBelow) {
      touched.clear(k);
      continue;
    }
    Point m{0, 0, 0};
    std::size_t count = 0;
    for (std::uint32_t t : in_star)
      for (std::uint32_t v : mesh.tets[t].verts)
        if (v != k) {
          for (int j = 0; j < 3; ++j) m[j] += mesh.points[v][j];
          ++count;
        }
    const Point x = mesh.points[k];
    Point d;
    for (int j = 0; j < 3; ++j) d[j] = m[j] / double(count) - x[j];
    Point best = x;
    double best_value = w0;
    // The value of a candidate matters only when it beats the best so far,
    // so its minimum is taken with an early stop, starting from the cell
    // that stopped the last evaluation (at first the worst one): the order
    // of evaluation never changes a minimum, only how soon a loser is
    // recognised. The orientation test runs only for a winner.
    order.assign(in_star.begin(), in_star.end());
    for (std::size_t i = 1; i < order.size(); ++i)
      if (dihedral(order[i]) < dihedral(order[0])) std::swap(order[i], order[0]);
    cosine.assign(order.size(), 0.0);
    for (double f : kMoveFractions) {
      mesh.points[k] = {x[0] + f * d[0], x[1] + f * d[1], x[2] + f * d[2]};
      const AngleAbove beats(best_value);
      bool wins = true;
      for (std::size_t i = 0; i < order.size(); ++i)
        if (!beats(cosine[i] = min_dihedral_cosine(mesh.points, mesh.tets[order[i]].verts))) {
          std::swap(order[i], order[0]);
          wins = false;
          break;
        }
      if (!wins) continue;
      const double value = worst_angle(cosine);
      bool positive = true;
      for (std::uint32_t t : star) positive = positive && mesh.orientation(mesh.tets[t].verts) > 0;
      if (positive) {
        best_value = value;
        best = mesh.points[k];
      }
    }
    mesh.points[k] = best;
    if (best != x) {
      changed = true;
      dihedral.forget(star);
      for (std::uint32_t t : star)
        for (std::uint32_t v : mesh.tets[t].verts)
          if (v < poor.size()) poor[v] = true;
      touched.mark(mesh, star);
    } else {
      touched.clear(k);
    }
  }
  return changed;
}

Point unit(const Point& d) {
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(len > 1e-9) || !std::isfinite(len)) return {0, 0, 0};
  return {d[0] / len, d[1] / len, d[2] / len};
}

// The directions the search tries from point k (at its current place;
// `cosines` holds min_dihedral_cosine of each of `cells` there):
// the six axes and the eight diagonals; the unit gradients of the star's
// cells within kActiveMargin of the worst angle `value` (at most
// kActiveCells, by central differences of `h`), and for each pair of them
// their sum and the shortest vector from the origin to the segment between
// them, which raises both where two cells tie as the worst and no axis
// need raise them together; and both ways along the normal of the face
// that `first` (the cell that stopped the last try) has opposite k.
void search_directions(TetMesh& mesh, std::uint32_t k, std::span<const std::uint32_t> cells,
                       std::span<const double> cosines, std::uint32_t first, double value, double h,
                       std::vector<Point>& dirs) {
  static constexpr double kDiagonal = 0.57735026918962573;
  dirs.clear();
  const auto add = [&](const Point& d) {
    const Point u = unit(d);
    if (u != Point{0, 0, 0}) dirs.push_back(u);
  };
  for (int j = 0; j < 3; ++j) {
    Point e{0, 0, 0};
    e[j] = 1;
    add(e);
    e[j] = -1;
    add(e);
  }
  for (int j = 0; j < 8; ++j)
    add({(j & 1 ? 1 : -1) * kDiagonal, (j & 2 ? 1 : -1) * kDiagonal, (j & 4 ? 1 : -1) * kDiagonal});
  const Point at = mesh.points[k];
  const AngleAbove far_above(value + kActiveMargin);
  std::array<Point, kActiveCells> grad_at;
  std::size_t grad_count = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::uint32_t t = cells[i];
    if (grad_count == kActiveCells) break;
    if (far_above(cosines[i])) continue;
    Point g{0, 0, 0};
    for (int j = 0; j < 3; ++j) {
      mesh.points[k][j] = at[j] + h;
      const double up = min_dihedral(mesh.points, mesh.tets[t].verts);
      mesh.points[k][j] = at[j] - h;
      const double down = min_dihedral(mesh.points, mesh.tets[t].verts);
      mesh.points[k][j] = at[j];
      g[j] = (up - down) / (2 * h);
    }
    g = unit(g);
    if (g != Point{0, 0, 0}) grad_at[grad_count++] = g;
  }
  const std::span<const Point> grads(grad_at.data(), grad_count);
  for (std::size_t i = 0; i < grads.size(); ++i) {
    add(grads[i]);
    for (std::size_t j = i + 1; j < grads.size(); ++j) {
      const Point& a = grads[i];
      const Point& b = grads[j];
      const Point ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double ll = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
      const double w = ll > 0 ? std::clamp(-(a[0] * ab[0] + a[1] * ab[1] + a[2] * ab[2]) / ll, 0.0, 1.0) : 0.0;
      add({a[0] + w * ab[0], a[1] + w * ab[1], a[2] + w * ab[2]});
      add({a[0] + b[0], a[1] + b[1], a[2] + b[2]});
    }
  }
  const int i = position_of(mesh.tets[first].verts, k);
  if (i >= 0) {
    const Tri f = mesh.face(first, unsigned(i));
    const Point& a = mesh.points[f[0]];
    const Point& b = mesh.points[f[1]];
    const Point& c = mesh.points[f[2]];
    const Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Point n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    add(n);
    add({-n[0], -n[1], -n[2]});
  }
}

// The search pass: a movable point of an inside cell whose smallest
// dihedral angle is below kSearchBelow moves to where the worst angle of
// its inside star is largest, found by a compass search over
// search_directions (a step that finds nothing better is halved, down to
// 1/1024 of the first, a quarter of the mean distance to the star's other
// corners), every cell of the whole star kept positive. Moving towards the
// mean of the neighbours (the point pass) cannot lift a point that most of
// its neighbours pull towards one plane: an interior point over a fan of
// thin envelope facets, whose cells lie flat against them.
//
// A point whose last search left it where it was, and that has kept its
// star since (`stayed`: the moment of that search, 0 for none), would be
// left there again: it is passed over.
bool search_pass(TetMesh& mesh, const std::vector<bool>& inside, const std::vector<bool>& movable,
                 Dihedrals& dihedral, Touched& touched, std::vector<std::uint64_t>& stayed) {
  bool changed = false;
  std::vector<bool> poor = points_of_cells_below(mesh, inside, dihedral, kSearchBelow);
  std::vector<Point> dirs;
  if (stayed.size() < mesh.points.size()) stayed.resize(mesh.points.size(), 0);
  for (std::uint32_t k = 0; k < mesh.points.size() && k < movable.size(); ++k) {
    if (!movable[k] || !poor[k]) continue;
    if (stayed[k] != 0 && touched.kept_since(k, stayed[k])) continue;
    const std::vector<std::uint32_t> star = mesh.tets_around_vertex(k);
    std::vector<std::uint32_t> order;
    for (std::uint32_t t : star)
      if (flagged(inside, t)) order.push_back(t);
    if (star.empty() || order.empty()) continue;
    const Point x = mesh.points[k];
    double reach = 0;
    std::size_t count = 0;
    for (std::uint32_t t : order)
      for (std::uint32_t v : mesh.tets[t].verts)
        if (v != k) {
          const Point& y = mesh.points[v];
          reach += std::sqrt((y[0] - x[0]) * (y[0] - x[0]) + (y[1] - x[1]) * (y[1] - x[1]) + (y[2] - x[2]) * (y[2] - x[2]));
          ++count;
        }
    if (!(reach > 0) || !std::isfinite(reach)) continue;
    double step = 0.25 * reach / double(count);
    const double last = step / 1024;
    Point at = x;
    double value = worst_of(dihedral, order);
    // As in the point pass: a candidate's minimum stops early at the first
    // cell that is not better, starting from the cell that stopped the last.
    for (std::size_t i = 1; i < order.size(); ++i)
      if (dihedral(order[i]) < dihedral(order[0])) std::swap(order[i], order[0]);
    // The cosine of each cell of `order` with k at `at` (its smallest
    // dihedral angle before the arccosine): a candidate that wins has
    // measured every cell, so the directions of the next round need not
    // measure them again.
    std::vector<double> angle(order.size()), trial(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
      angle[i] = min_dihedral_cosine(mesh.points, mesh.tets[order[i]].verts);
    const auto try_at = [&](const Point& y) {
      mesh.points[k] = y;
      const AngleAbove beats(value);
      for (std::size_t i = 0; i < order.size(); ++i) {
        trial[i] = min_dihedral_cosine(mesh.points, mesh.tets[order[i]].verts);
        if (!beats(trial[i])) {
          std::swap(order[i], order[0]);
          std::swap(angle[i], angle[0]);
          return false;
        }
      }
      for (std::uint32_t t : star)
        if (!(mesh.orientation(mesh.tets[t].verts) > 0)) return false;
      value = worst_angle(trial);
      angle.swap(trial);
      return true;
    };
    for (int round = 0; step >= last && round < kSearchRounds; ++round) {
      mesh.points[k] = at;
      bool moved = false;
      search_directions(mesh, k, order, angle, order[0], value, 1e-4 * step, dirs);
      for (const Point& d : dirs) {
        const Point y{at[0] + step * d[0], at[1] + step * d[1], at[2] + step * d[2]};
        if (try_at(y)) {
          at = y;
          moved = true;
        }
      }
      if (!moved) step /= 2;
    }
    mesh.points[k] = at;
    if (at != x) {
      changed = true;
      dihedral.forget(star);
      touched.mark(mesh, star);
    } else {
      stayed[k] = touched.now();
    }
  }
  return changed;
}

// The most cells around one edge the ring removal takes on.
constexpr std::size_t kMaxRing = 12;

// The edge pass: edges of very poor inside tetrahedra are removed when the
// cells that replace their ring are all better than the ring's worst.
Result<bool> edge_pass(TetMesh& mesh, const std::vector<bool>& inside, const Protected& prot, FlatSet<Quad>& tried,
                       Dihedrals& dihedral, Touched& touched, const Cancel& cancel) {
  static constexpr int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  bool changed = false;
  // The stars walked so far, by vertex (a star around the centre of a
  // fanned cap holds thousands of cells, and many poor cells share that
  // corner). Only a removal changes the mesh here, and it changes the
  // stars of the replaced cells' vertices only: those the new cells use
  // are forgotten, one they do not use has no cell left to be asked about,
  // and any other vertex keeps its cells, their links across the faces it
  // is on and its cached start, so its walk would list the same cells in
  // the same order.
  FlatMap<std::uint32_t, std::vector<std::uint32_t>> stars;
  const std::uint32_t slots = std::uint32_t(mesh.tets.size());
  for (std::uint32_t t = 0; t < slots; ++t) {
    ROR_TRY(cancel.check());
    if (!mesh.live(t) || !flagged(inside, t)) continue;
    const Quad v = mesh.tets[t].verts;
    if (!(dihedral(t) < kRemoveEdgeBelow)) continue;
    Quad key = v;
    std::sort(key.begin(), key.end());
    if (tried.contains(key)) continue;
    bool removed = false;
    for (const auto& e : kEdges) {
      const std::uint32_t a = v[e[0]], b = v[e[1]];
      if (!prot.by_edge(a, b).empty()) continue;
      auto star = stars.find(a);
      if (star == stars.end()) star = stars.emplace(a, mesh.tets_around_vertex(a)).first;
      const std::uint32_t start = fan_start(mesh, star->second, b);
      if (start == NO_TET) continue;
      const auto fan = edge_fan_from(mesh, a, b, start);
      if (!fan) continue;
      std::vector<std::uint32_t> ring;
      for (std::uint32_t r : fan->tets)
        if (mesh.live(r)) ring.push_back(r);
      const double w = worst_of(dihedral, ring);
      std::optional<std::vector<std::uint32_t>> made;
      if (fan->closed) {
        // An interior edge: no envelope facet holds it (it is not
        // protected) and every facet among the fan's faces is on the fan's
        // boundary, which the new cells keep.
        if (ring.size() != fan->tets.size()) continue;
        if (const auto cells = ring_removal(mesh, a, b, fan->tets, w)) {
          auto replaced = replace_region_with(mesh, fan->tets, *cells, "an edge removal", false);
          if (replaced.ok()) made = std::move(replaced).value();
        }
      } else {
        made = remove_fan_if(mesh, *fan, a, b, prot, kEdgeRemovalCells, w);
      }
      if (made) {
        dihedral.forget(*made);
        touched.mark(mesh, *made);
        for (std::uint32_t n : *made)
          for (std::uint32_t x : mesh.tets[n].verts) stars.erase(x);
        removed = true;
        break;
      }
    }
    ROR_TRY(mesh.check_fault());
    if (removed) changed = true;
    else tried.insert(key);
  }
  return changed;
}

}  // namespace smooth_impl
using namespace smooth_impl;

// Removal of an interior edge (a, b) whose fan is closed: the cells that
// replace the fan without the edge join a and b to the triangles of one
// triangulation of the ring of vertices around the edge. A dynamic
// programme over the ring's sub-polygons picks the triangulation whose
// worst cell has the largest smallest dihedral angle (on ties the first
// split vertex in ring order), every candidate cell positive by the exact
// predicate. The cells, when that worst angle exceeds `threshold`.
std::optional<std::vector<Quad>> ring_removal(const TetMesh& mesh, std::uint32_t a, std::uint32_t b,
                                              std::span<const std::uint32_t> fan, double threshold) {
  const std::size_t n = fan.size();
  if (n < 3 || n > kMaxRing) return std::nullopt;
  // ring[i]: the vertex cells i and i + 1 (cyclically) share besides a, b.
  std::array<std::array<std::uint32_t, 2>, kMaxRing> other{};
  for (std::size_t i = 0; i < n; ++i) {
    if (!mesh.live(fan[i])) return std::nullopt;
    int m = 0;
    for (std::uint32_t v : mesh.tets[fan[i]].verts)
      if (v != a && v != b) {
        if (m == 2) return std::nullopt;
        other[i][m++] = v;
      }
    if (m != 2) return std::nullopt;
  }
  std::array<std::uint32_t, kMaxRing> ring{};
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = other[i];
    const auto& q = other[(i + 1) % n];
    if (p[0] == q[0] || p[0] == q[1]) ring[i] = p[0];
    else if (p[1] == q[0] || p[1] == q[1]) ring[i] = p[1];
    else return std::nullopt;
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (ring[i] == ring[j]) return std::nullopt;
  // Orient the ring so that (a, b, ring[i], ring[i + 1]) is positive, as
  // the fan's cells are; then (a, r_i, r_k, r_j) and (b, r_i, r_j, r_k) are
  // the positive orders of the cells on a triangle i < k < j.
  int sign = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double o = mesh.orientation(a, b, ring[i], ring[(i + 1) % n]);
    const int s = o > 0 ? 1 : o < 0 ? -1 : 0;
    if (s == 0 || (sign != 0 && s != sign)) return std::nullopt;
    sign = s;
  }
  if (sign < 0) std::reverse(ring.begin(), ring.begin() + std::ptrdiff_t(n));

  std::array<std::array<double, kMaxRing>, kMaxRing> best{};
  std::array<std::array<std::uint8_t, kMaxRing>, kMaxRing> split{};
  for (std::size_t i = 0; i + 1 < n; ++i) best[i][i + 1] = kInf;
  const std::span<const Point> pts = mesh.points;
  for (std::size_t len = 2; len < n; ++len)
    for (std::size_t i = 0; i + len < n; ++i) {
      const std::size_t j = i + len;
      double value = -kInf;
      std::size_t arg = 0;
      for (std::size_t k = i + 1; k < j; ++k) {
        if (!(best[i][k] > value) || !(best[k][j] > value)) continue;
        const Quad up{a, ring[i], ring[k], ring[j]}, down{b, ring[i], ring[j], ring[k]};
        if (!(mesh.orientation(up) > 0) || !(mesh.orientation(down) > 0)) continue;
        const double q = std::min({best[i][k], best[k][j], min_dihedral(pts, up), min_dihedral(pts, down)});
        if (q > value) {
          value = q;
          arg = k;
        }
      }
      best[i][j] = value;
      split[i][j] = std::uint8_t(arg);
    }
  if (!(best[0][n - 1] > threshold)) return std::nullopt;
  std::vector<Quad> cells;
  cells.reserve(2 * (n - 2));
  std::array<std::pair<std::uint8_t, std::uint8_t>, 2 * kMaxRing> todo{};
  std::size_t top = 0;
  todo[top++] = {0, std::uint8_t(n - 1)};
  while (top > 0) {
    const auto [i, j] = todo[--top];
    if (j - i < 2) continue;
    const std::uint8_t k = split[i][j];
    cells.push_back({a, ring[i], ring[k], ring[j]});
    cells.push_back({b, ring[i], ring[j], ring[k]});
    todo[top++] = {k, j};
    todo[top++] = {i, k};
  }
  return cells;
}

std::vector<bool> movable_flags(std::size_t point_count, std::size_t envelope_points) {
  std::vector<bool> out(point_count, false);
  for (std::size_t i = envelope_points; i < point_count; ++i) out[i] = true;
  return out;
}

Result<double> smooth(TetMesh& mesh, const std::vector<bool>& inside, const std::vector<bool>& movable,
                      const Walls& walls, const Protected& prot, const Cancel& cancel) {
  FlatSet<Quad> tried;
  Dihedrals dihedral(mesh);
  Touched touched(mesh.points.size());
  Refused refused;
  std::vector<std::uint64_t> stayed;
  // The sweeps, then the search for the points of the cells they left
  // poorest, and the sweeps again around what the search moved.
  for (int search = 0; search <= kSearches; ++search) {
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
      ROR_TRY(cancel.check());
      bool changed = ROR_TRY(flip_pass(mesh, inside, walls, dihedral, touched, refused));
      changed = relax(mesh, inside, movable, dihedral, touched) || changed;
      changed = ROR_TRY(edge_pass(mesh, inside, prot, tried, dihedral, touched, cancel)) || changed;
      if (!changed) break;
    }
    if (search == kSearches) break;
    ROR_TRY(cancel.check());
    if (!search_pass(mesh, inside, movable, dihedral, touched, stayed)) break;
  }
  double worst = kInf;
  for (std::uint32_t t = 0; t < mesh.tets.size() && t < inside.size(); ++t)
    if (!mesh.tets[t].dead && inside[t]) {
      const double q = min_dihedral(mesh.points, mesh.tets[t].verts);
      if (!std::isnan(q)) worst = std::min(worst, q);
    }
  return worst;
}

}  // namespace ror::mesher::tet
