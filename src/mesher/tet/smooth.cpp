#include "mesher/tet/smooth.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesher/tet/edge_fan.hpp"
#include "mesher/tet/flips.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/quality.hpp"

namespace ror::mesher::tet {

namespace smooth_impl {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMoveFractions[] = {1.0, 0.6, 0.3, 0.1};
// The region bound handed to edge removal.
constexpr std::size_t kEdgeRemovalCells = 8;

bool flagged(const std::vector<bool>& inside, std::uint32_t t) { return t < inside.size() && inside[t]; }

// min_dihedral per slot, computed when first asked and forgotten when the
// slot's tetrahedron or one of its points changes: every pass asks for
// the same values many times (a tetrahedron is in the star of each of its
// four points), and the arccos dominates the sweeps' cost.
class Dihedrals {
 public:
  explicit Dihedrals(const TetMesh& mesh) : mesh_(mesh) {}
  double operator()(std::uint32_t t) {
    if (t >= value_.size()) {
      value_.resize(mesh_.tets.size(), 0.0);
      known_.resize(mesh_.tets.size(), false);
    }
    if (!known_[t]) {
      value_[t] = min_dihedral(mesh_.points, mesh_.tets[t].verts);
      known_[t] = true;
    }
    return value_[t];
  }
  void forget(std::span<const std::uint32_t> slots) {
    for (std::uint32_t t : slots)
      if (t < known_.size()) known_[t] = false;
  }

 private:
  const TetMesh& mesh_;
  std::vector<double> value_;
  std::vector<bool> known_;
};

// "a < b" where a comparison involving NaN counts as a < b being false and
// "greater" true, as the acceptance rules ask.
bool better(double candidate, double reference) { return !(candidate <= reference); }

// The flip pass: a 2-3 flip across a face of a poor inside tetrahedron
// when the three new tetrahedra are all better than the worse of the two.
Result<bool> flip_pass(TetMesh& mesh, const std::vector<bool>& inside, const Walls& walls, Dihedrals& dihedral) {
  bool changed = false;
  const std::uint32_t slots = std::uint32_t(mesh.tets.size());
  for (std::uint32_t t = 0; t < slots; ++t) {
    if (!mesh.live(t) || !flagged(inside, t)) continue;
    const double qt = dihedral(t);
    if (!(qt < kFlipBelow) && !std::isnan(qt)) continue;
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
      const double before = std::min(qt, dihedral(n));
      if (!better(min_dihedral(mesh.points, n1), before) || !better(min_dihedral(mesh.points, n2), before) ||
          !better(min_dihedral(mesh.points, n3), before))
        continue;
      auto made = ROR_TRY(flip23(mesh, t, i));
      if (made) {
        dihedral.forget(*made);
        changed = true;
        break;
      }
    }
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

// The point pass: each movable point with a poor inside star moves towards
// the mean of its inside star's other vertices when that raises the star's
// worst angle and keeps every tetrahedron of the whole star positive.
bool relax(TetMesh& mesh, const std::vector<bool>& inside, const std::vector<bool>& movable, Dihedrals& dihedral) {
  bool changed = false;
  for (std::uint32_t k = 0; k < mesh.points.size() && k < movable.size(); ++k) {
    if (!movable[k]) continue;
    const std::vector<std::uint32_t> star = mesh.tets_around_vertex(k);
    std::vector<std::uint32_t> in_star;
    for (std::uint32_t t : star)
      if (flagged(inside, t)) in_star.push_back(t);
    if (star.empty() || in_star.empty()) continue;
    const double w0 = worst_of(dihedral, in_star);
    if (w0 >= kFlipBelow) continue;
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
    std::vector<std::uint32_t> order = in_star;
    for (std::size_t i = 1; i < order.size(); ++i)
      if (dihedral(order[i]) < dihedral(order[0])) std::swap(order[i], order[0]);
    for (double f : kMoveFractions) {
      mesh.points[k] = {x[0] + f * d[0], x[1] + f * d[1], x[2] + f * d[2]};
      double value = kInf;
      for (std::size_t i = 0; i < order.size(); ++i) {
        value = std::min(value, min_dihedral(mesh.points, mesh.tets[order[i]].verts));
        if (!(value > best_value)) {
          std::swap(order[i], order[0]);
          break;
        }
      }
      if (!(value > best_value)) continue;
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
    }
  }
  return changed;
}

// The edge pass: edges of very poor inside tetrahedra are removed when the
// cells that replace their ring are all better than the ring's worst.
Result<bool> edge_pass(TetMesh& mesh, const std::vector<bool>& inside, const Protected& prot, FlatSet<Quad>& tried,
                       Dihedrals& dihedral, const Cancel& cancel) {
  static constexpr int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  bool changed = false;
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
      const auto fan = edge_fan(mesh, a, b);
      if (!fan) continue;
      std::vector<std::uint32_t> ring;
      for (std::uint32_t r : fan->tets)
        if (mesh.live(r)) ring.push_back(r);
      const double w = worst_of(dihedral, ring);
      if (auto made = remove_edge_if(mesh, a, b, prot, kEdgeRemovalCells, w)) {
        dihedral.forget(*made);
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

std::vector<bool> movable_flags(std::size_t point_count, std::size_t envelope_points) {
  std::vector<bool> out(point_count, false);
  for (std::size_t i = envelope_points; i < point_count; ++i) out[i] = true;
  return out;
}

Result<double> smooth(TetMesh& mesh, const std::vector<bool>& inside, const std::vector<bool>& movable,
                      const Walls& walls, const Protected& prot, const Cancel& cancel) {
  FlatSet<Quad> tried;
  Dihedrals dihedral(mesh);
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    ROR_TRY(cancel.check());
    bool changed = ROR_TRY(flip_pass(mesh, inside, walls, dihedral));
    changed = relax(mesh, inside, movable, dihedral) || changed;
    changed = ROR_TRY(edge_pass(mesh, inside, prot, tried, dihedral, cancel)) || changed;
    if (!changed) break;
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
