#include "mesher/tet/recover.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "atoms/predicates.hpp"
#include "mesher/tet/cavity_fill.hpp"
#include "mesher/tet/flips.hpp"
#include "mesher/tet/hull_pockets.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/recovery_kernels.hpp"
#include "mesher/tet/region.hpp"
#include "mesher/tet/self_intersection.hpp"
#include "mesher/tet/steiner.hpp"

namespace ror::mesher::tet {

namespace recover_impl {

using predicates::orient2d;
using predicates::orient3d;

constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// The search allowance of one recovery: cell placements of the cavity
// fills, a floor plus so many per envelope facet. Recoveries that succeed
// in the tests and the fuzzing harness used at most about 330 per facet,
// and 19000 in all on small envelopes.
constexpr std::size_t kSearchFloor = 100000;
constexpr std::size_t kSearchPerFacet = 500;
// What one attempt with interior points is charged against the allowance:
// about the time of as many placements.
constexpr std::size_t kPieceCost = 200;

// The work allowance of one recovery (see TetMesh::work_done): a floor
// plus so much per envelope facet. Placements alone do not bound the
// time: on a prism of hundreds of sides with fanned caps every candidate
// cell of a cavity fill is tested against thousands of required facets,
// and the walks around a cap's centre visit thousands of cells. Recoveries
// that succeed in the tests and on such prisms of 300-640 sides did at
// most about 6700 units per facet, 1.1e7 in all (under half of their
// allowance); one that cannot succeed on such a prism ran on for minutes.
// About 10^7 units are done per second.
constexpr std::size_t kWorkFloor = 20'000'000;
constexpr std::size_t kWorkPerFacet = 4'000;

// True once either allowance is used up; passing the work allowance also
// ends the placements, so that the cavity fills stop too.
bool spent(TetMesh& mesh) {
  if (mesh.work_done > mesh.work_limit) mesh.search_allowance = 0;
  return mesh.search_allowance == 0;
}

bool on(const Tri& f, std::uint32_t v) { return f[0] == v || f[1] == v || f[2] == v; }

// Present as a face of the mesh.
bool present(TetMesh& mesh, const Tri& f) { return mesh.face_owners(f).has_value(); }

// recover_piece_with_interior_points, charged against the search
// allowance; nothing tried once the allowance is spent.
Result<bool> piece_metered(TetMesh& mesh, std::span<const Tri> seed, const Protected& prot) {
  if (spent(mesh)) return false;
  const bool done = ROR_TRY(recover_piece_with_interior_points(mesh, seed, prot));
  mesh.search_allowance -= std::min(kPieceCost, mesh.search_allowance);
  return done;
}

}  // namespace recover_impl
using namespace recover_impl;

std::vector<std::uint32_t> corridor(TetMesh& mesh, std::uint32_t a, std::uint32_t b) {
  const std::span<const Point> pts = mesh.points;
  std::vector<std::uint32_t> stack, out;
  FlatSet<std::uint32_t> seen;
  for (std::uint32_t t : mesh.tets_around_vertex(a))
    if (seen.insert(t).second) stack.push_back(t);
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    if (!mesh.live(t)) {
      mesh.note_fault("live cell");
      return {};
    }
    const Quad& v = mesh.tets[t].verts;
    bool member = position_of(v, a) >= 0 || position_of(v, b) >= 0;
    for (unsigned k = 0; k < 4 && !member; ++k) {
      const Tri f = mesh.face(t, k);
      member = segment_hits_triangle(pts[a], pts[b], pts[f[0]], pts[f[1]], pts[f[2]]);
    }
    if (!member) continue;
    out.push_back(t);
    for (std::uint32_t n : mesh.tets[t].nbrs)
      if (n != NO_TET && seen.insert(n).second) stack.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<bool> retire_edge(TetMesh& mesh, std::uint32_t a, std::uint32_t b, const Protected& prot,
                         std::size_t max_cells) {
  for (const Tri& f : prot.by_edge(a, b))
    if (present(mesh, f)) return false;
  if (remove_edge_if(mesh, a, b, prot, max_cells, std::nullopt)) return true;
  std::vector<std::uint32_t> around;
  for (std::uint32_t t : mesh.tets_around_vertex(a))
    if (position_of(mesh.tets[t].verts, b) >= 0) around.push_back(t);
  std::sort(around.begin(), around.end());
  for (std::uint32_t t : around) {
    if (!mesh.live(t)) return internal_error("live fan cell");
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint32_t opp = mesh.tets[t].verts[k];
      if (opp == a || opp == b) continue;
      if (prot.holds(mesh.face(t, k))) continue;
      auto flipped = ROR_TRY(flip23(mesh, t, k));
      if (flipped) return true;
    }
  }
  return false;
}

namespace recover_impl {

// Recovers the facets at the missing edge (a, b) with interior points.
// A refill that did not apply leaves the mesh as it was: it is not tried
// again for the same edge until some refill succeeds.
Result<bool> piece_once(TetMesh& mesh, std::uint32_t a, std::uint32_t b, const Protected& prot,
                        FlatSet<Edge>& failed_pieces) {
  if (!failed_pieces.insert(edge_key(a, b)).second) return false;
  if (!ROR_TRY(piece_metered(mesh, prot.by_edge(a, b), prot))) return false;
  failed_pieces.clear();
  return true;
}

// One attempt at a missing edge; true when something changed, false when
// the edge is given up for this pass.
Result<bool> edge_attempt(TetMesh& mesh, std::uint32_t a, std::uint32_t b, const Protected& prot,
                          const RecoveryLimits& lim, FlatSet<Edge>& failed_pieces) {
  const std::span<const Point> pts = mesh.points;
  const auto cells = corridor(mesh, a, b);
  ROR_TRY(mesh.check_fault());
  // 2-3 flips of pierced faces.
  for (std::uint32_t t : cells) {
    if (!mesh.live(t)) continue;
    for (unsigned k = 0; k < 4; ++k) {
      const Tri f = mesh.face(t, k);
      if (on(f, a) || on(f, b) || prot.holds(f)) continue;
      if (!pierces_triangle_between(pts, a, b, f)) continue;
      auto flipped = ROR_TRY(flip23(mesh, t, k));
      if (flipped) return true;
    }
  }
  // Edges crossing ab inside a common plane.
  for (std::uint32_t t : cells) {
    if (!mesh.live(t)) return internal_error("live corridor cell");
    const Quad v = mesh.tets[t].verts;
    for (const auto& pr : kPairs) {
      const std::uint32_t vi = v[pr[0]], vj = v[pr[1]];
      if (vi == a || vi == b || vj == a || vj == b) continue;
      if (orient3d(pts[a], pts[b], pts[vi], pts[vj]) != 0 || !crosses_in_plane(pts, a, b, vi, vj)) continue;
      if (ROR_TRY(retire_edge(mesh, vi, vj, prot, lim.max_cavity))) return true;
      if (!mesh.live(t)) break;
      // The crossing edge cannot be flipped away: refill the cells around
      // the missing edge's facets with points inside instead.
      if (ROR_TRY(piece_once(mesh, a, b, prot, failed_pieces))) return true;
    }
  }
  if (recut_flat_strip(mesh, a, b, prot, lim.max_cavity)) return true;
  if (ROR_TRY(piece_once(mesh, a, b, prot, failed_pieces))) return true;
  if (lim.max_cavity == 0) return false;
  std::vector<std::uint32_t> region = corridor(mesh, a, b);
  if (region.empty()) return false;
  for (;;) {
    if (spent(mesh)) return false;
    const auto boundary = region_boundary(mesh, region);
    FillConstraints c;
    c.required_facets = relevant(mesh, region, prot);
    c.required_edges.push_back({a, b});
    if (auto cells2 = metered_fill(mesh, boundary, c, 3000))
      if (replace_region_with(mesh, region, *cells2, "an edge recovery", false).ok()) return true;
    auto grown = grow_region(mesh, region);
    if (grown.size() > lim.max_cavity || grown.size() <= region.size()) return false;
    region = std::move(grown);
  }
}

// The first edge of the region's cells that cuts facet f: one piercing it,
// else one in its plane crossing it.
std::optional<std::array<std::uint32_t, 2>> cutting_edge(TetMesh& mesh, const Tri& f,
                                                         std::span<const std::uint32_t> region) {
  const std::span<const Point> pts = mesh.points;
  for (std::uint32_t t : region) {
    const Quad v = mesh.tets[t].verts;
    for (const auto& pr : kPairs) {
      const std::uint32_t x = v[pr[0]], y = v[pr[1]];
      if (on(f, x) || on(f, y)) continue;
      if (pierces_triangle_between(pts, x, y, f)) return std::array{x, y};
    }
  }
  const Point &A3 = pts[f[0]], &B3 = pts[f[1]], &C3 = pts[f[2]];
  const double ux = B3[0] - A3[0], uy = B3[1] - A3[1], uz = B3[2] - A3[2];
  const double vx = C3[0] - A3[0], vy = C3[1] - A3[1], vz = C3[2] - A3[2];
  const double nx = std::fabs(uy * vz - uz * vy), ny = std::fabs(uz * vx - ux * vz), nz = std::fabs(ux * vy - uy * vx);
  std::array<int, 2> ax;
  if (nz >= nx && nz >= ny) ax = {0, 1};
  else if (ny >= nx) ax = {2, 0};
  else ax = {1, 2};
  const auto pr2 = [&](std::uint32_t i) { return Point2{pts[i][ax[0]], pts[i][ax[1]]}; };
  const Point2 A = pr2(f[0]), B = pr2(f[1]), C = pr2(f[2]);
  const auto strictly_in = [&](const Point2& P) {
    const double s0 = orient2d(A, B, P), s1 = orient2d(B, C, P), s2 = orient2d(C, A, P);
    return (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
  };
  const auto proper = [&](const Point2& P, const Point2& Q, const Point2& U, const Point2& W) {
    return orient2d(U, W, P) * orient2d(U, W, Q) < 0 && orient2d(P, Q, U) * orient2d(P, Q, W) < 0;
  };
  for (std::uint32_t t : region) {
    const Quad v = mesh.tets[t].verts;
    for (const auto& pr : kPairs) {
      const std::uint32_t x = v[pr[0]], y = v[pr[1]];
      if (on(f, x) && on(f, y)) continue;
      if (orient3d(A3, B3, C3, pts[x]) != 0 || orient3d(A3, B3, C3, pts[y]) != 0) continue;
      const Point2 P = pr2(x), Q = pr2(y);
      if (strictly_in(P) || strictly_in(Q) || proper(P, Q, A, B) || proper(P, Q, B, C) || proper(P, Q, C, A))
        return std::array{x, y};
    }
  }
  return std::nullopt;
}

Status recover_facet(TetMesh& mesh, const Tri& f, const Protected& prot, const RecoveryLimits& lim) {
  const std::span<const Point> pts = mesh.points;
  for (std::uint32_t attempt = 0; attempt < lim.tries; ++attempt) {
    if (spent(mesh)) break;
    if (present(mesh, f)) return {};
    std::vector<std::uint32_t> region = cells_meeting(mesh, f);
    const std::size_t base = region.size();
    FlatSet<std::uint32_t> in(region.begin(), region.end());
    for (std::size_t i = 0; i < base; ++i)
      for (std::uint32_t n : mesh.tets[region[i]].nbrs)
        if (n != NO_TET && in.insert(n).second) region.push_back(n);
    const auto e = cutting_edge(mesh, f, region);
    if (!e) break;
    if (!ROR_TRY(retire_edge(mesh, (*e)[0], (*e)[1], prot, lim.max_cavity))) break;
  }
  if (present(mesh, f)) return {};
  if (ROR_TRY(piece_metered(mesh, std::span<const Tri>(&f, 1), prot))) return {};
  if (lim.max_cavity == 0) return {};

  // Cavity re-fill: the cells at f's corners or cut by f.
  std::vector<std::uint32_t> region, stack = cells_meeting(mesh, f);
  FlatSet<std::uint32_t> seen(stack.begin(), stack.end());
  std::reverse(stack.begin(), stack.end());
  const std::array<Point, 3> tri{pts[f[0]], pts[f[1]], pts[f[2]]};
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    if (!mesh.live(t)) return internal_error("live cell");
    const Quad& v = mesh.tets[t].verts;
    bool member = position_of(v, f[0]) >= 0 || position_of(v, f[1]) >= 0 || position_of(v, f[2]) >= 0;
    for (unsigned k = 0; k < 4 && !member; ++k) {
      const Tri g = mesh.face(t, k);
      member = triangles_intersect({pts[g[0]], pts[g[1]], pts[g[2]]}, tri);
    }
    if (!member) continue;
    region.push_back(t);
    for (std::uint32_t n : mesh.tets[t].nbrs)
      if (n != NO_TET && seen.insert(n).second) stack.push_back(n);
  }
  std::sort(region.begin(), region.end());
  for (;;) {
    if (spent(mesh)) return {};
    const auto boundary = region_boundary(mesh, region);
    FillConstraints c;
    c.required_facets = relevant(mesh, region, prot);
    if (std::find(c.required_facets.begin(), c.required_facets.end(), f) == c.required_facets.end())
      c.required_facets.push_back(f);
    std::vector<Tri> with_f = boundary;
    with_f.push_back(f);
    with_f.push_back({f[0], f[2], f[1]});
    FillOutcome d = delaunay_fill(pts, with_f, c);
    std::optional<std::vector<Quad>> cells;
    if (d.filled) cells = std::move(d.cells);
    else cells = metered_fill(mesh, boundary, c, 3000);
    if (cells && replace_region_with(mesh, region, *cells, "a facet recovery", false).ok()) return {};
    const bool missing = !d.filled && !cells;
    auto grown = grow_after_fill(mesh, region, missing ? std::span<const Tri>(d.missing) : std::span<const Tri>{});
    if (grown.size() > lim.max_cavity || grown.size() <= region.size()) return {};
    region = std::move(grown);
  }
}

}  // namespace recover_impl

Result<std::vector<Stuck>> recover(TetMesh& mesh, std::span<const Tri> facets, const RecoveryLimits& limits,
                                   const Cancel& cancel) {
  ROR_TRY(mesh.check_fault());
  if (facets.empty()) return std::vector<Stuck>{};
  // All cavity-fill searches of one recovery share one allowance, in
  // proportion to the envelope: the envelopes that can be recovered use a
  // small part of it, while one that cannot is given up in seconds instead
  // of minutes of searches that all fail. Later stages search unmetered.
  // Recovery looks faces and edges up far more often than it changes
  // cells, around vertices of any degree: it keeps the cell index while
  // it runs.
  struct Allowance {
    TetMesh& mesh;
    bool indexed;
    ~Allowance() {
      mesh.search_allowance = std::numeric_limits<std::size_t>::max();
      mesh.work_limit = std::numeric_limits<std::size_t>::max();
      if (!indexed) mesh.index_cells(false);
    }
  } allowance{mesh, mesh.cells_indexed()};
  if (!allowance.indexed) mesh.index_cells(true);
  // The recovery's allowance of searches and work, from the work done so
  // far.
  const auto allow = [&] {
    mesh.search_allowance = kSearchFloor + kSearchPerFacet * facets.size();
    mesh.work_limit = mesh.work_done + kWorkFloor + kWorkPerFacet * facets.size();
  };
  allow();
  const EdgeList edges = envelope_edges(facets);
  const Protected prot(facets);
  FlatSet<Edge> failed_pieces;
  const auto missing_facets = [&]() {
    std::size_t n = 0;
    for (const Tri& f : facets) n += present(mesh, f) ? 0 : 1;
    return n;
  };
  // A piece's share of the work (limits.piece_work): while an edge or
  // facet is recovered, the work limit is lowered to what it may still
  // cost; a piece that overran it leaves the allowance spent.
  std::size_t whole_limit = mesh.work_limit;
  const auto share = [&]() {
    if (limits.piece_work > 0) mesh.work_limit = std::min(whole_limit, mesh.work_done + limits.piece_work);
  };
  const auto unshare = [&]() {
    if (limits.piece_work == 0) return;
    spent(mesh);
    mesh.work_limit = whole_limit;
  };
  // Once the allowance is spent, what is still missing is reported as it
  // stands: further attempts could only fail slowly.
  const auto passes = [&]() -> Result<bool> {
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (std::uint32_t pass = 0; pass < limits.passes && !spent(mesh); ++pass) {
      failed_pieces.clear();
      for (const auto& e : edges) {
        ROR_TRY(cancel.check());
        if (limits.tries == 0 || spent(mesh)) continue;
        share();
        for (std::uint32_t attempt = 0; attempt < limits.tries && !spent(mesh); ++attempt) {
          if (mesh.has_edge(e[0], e[1])) break;
          if (!ROR_TRY(edge_attempt(mesh, e[0], e[1], prot, limits, failed_pieces))) break;
          ROR_TRY(mesh.check_fault());
        }
        unshare();
      }
      for (const Tri& f : facets) {
        ROR_TRY(cancel.check());
        if (spent(mesh) || present(mesh, f)) continue;
        share();
        ROR_TRY(recover_facet(mesh, f, prot, limits));
        unshare();
        ROR_TRY(mesh.check_fault());
      }
      const std::size_t missing = missing_facets();
      if (missing == 0) return true;
      if (missing < best) {
        best = missing;
        continue;
      }
      break;
    }
    return false;
  };
  if (ROR_TRY(passes())) return std::vector<Stuck>{};
  // What is still missing may run across a pocket of the hull (see
  // fill_hull_pockets), outside the mesh: once the pockets are filled, the
  // passes are made again with a fresh allowance. (Only here: a mesh
  // recovered without it is left as it was; and not after a recovery that
  // spent its allowance, which the pockets would not make cheaper.)
  if (!spent(mesh) && ROR_TRY(fill_hull_pockets(mesh, cancel)) > 0) {
    allow();
    whole_limit = mesh.work_limit;
    if (ROR_TRY(passes())) return std::vector<Stuck>{};
  }
  std::vector<Stuck> stuck = unrecovered_edges(edges, mesh);
  for (const Tri& f : facets)
    if (!present(mesh, f) && mesh.has_edge(f[0], f[1]) && mesh.has_edge(f[1], f[2]) && mesh.has_edge(f[0], f[2]))
      stuck.push_back(StuckFacet{f[0], f[1], f[2]});
  ROR_TRY(mesh.check_fault());
  return stuck;
}

}  // namespace ror::mesher::tet
