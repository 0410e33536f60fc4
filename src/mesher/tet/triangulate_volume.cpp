#include "mesher/tet/triangulate_volume.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <cstdio>

#include "core/format.hpp"
#include "mesher/common/cell_budget.hpp"
#include "mesher/tet/classify.hpp"
#include "mesher/tet/delaunay.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/quality.hpp"
#include "mesher/tet/recover.hpp"
#include "mesher/tet/recovery_kernels.hpp"
#include "mesher/tet/refine.hpp"
#include "mesher/tet/result.hpp"
#include "mesher/tet/simplify.hpp"
#include "mesher/tet/smooth.hpp"
#include "mesher/tet/steiner.hpp"

namespace ror::mesher::tet {

namespace driver_impl {

constexpr int kMaxRounds = 12;
// Rounds of cutting the envelope finer tried, without allow_surface_nodes,
// for a fit whose added nodes are all taken back.
constexpr int kTakeBackRounds = 2;
// Rounds in a row whose list of places to subdivide did not shrink.
constexpr int kStalledRounds = 2;
// Subdividing stops once the envelope holds this many times its input
// nodes: each round costs a Delaunay tetrahedralisation and a recovery of
// the grown envelope.
constexpr std::size_t kMaxEnvelopeGrowth = 8;
// Inside cells with only envelope corners and a shape below this are flat.
constexpr double kFlatShape = 1e-4;
// Cells with a smallest dihedral angle below this (degrees) are broken up
// by interior points once the mesh is improved: a flat cell between nearly
// coplanar facets can keep a shape above kFlatShape (the shape falls only
// as the 2/3 power of the height), and a sliver of interior points has a
// fair radius-edge ratio, so refinement leaves both.
constexpr double kBreakBelow = 5.0;
// No cell with a dihedral angle below this (degrees) is returned.
constexpr double kRefuseBelow = 1.0;
// Rounds of breaking up and improving again.
constexpr int kBreakRounds = 3;
// Poor cells beyond which a round that did not shrink them ends the
// breaking up.
constexpr std::size_t kManyPoor = 1000;
// A round after which many poor cells number at least this many times
// those it began with multiplied them (see give_up_sooner).
constexpr std::size_t kMultiplied = 2;
// Work (recovery's units, about 10^7 a second) one missing edge or facet
// may cost in recovery when the caller has another surface to try (see
// give_up_sooner). An inner surface of several layers on an STL-like
// cylinder has edges whose single attempts cost 15 to 17 million, and one
// that fails so costs 2 to 8 processor-seconds, the whole allowance, before
// the caller goes on to the envelope and one layer fewer. Over the layer
// cores of 300 fuzzed envelopes and 105 calls on voxel blobs and thin
// walls, no core recovered had an edge that cost more than 1.6 million.
constexpr std::size_t kGiveUpPieceWork = 4'000'000;

// The shortest round-trip decimal, always with a fractional part or an
// exponent.
std::string coordinate_text(double v) {
  std::string s = Num{v}.str();
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string position_text(const Point& p) {
  return fmt::format("[{}, {}, {}]", coordinate_text(p[0]), coordinate_text(p[1]), coordinate_text(p[2]));
}

// Non-finite coordinates first: a NaN would otherwise surface later as
// nodes "at the same place" or as a flat facet.
Status check_finite(const Envelope& env) {
  std::size_t bad = 0, first = 0;
  for (std::size_t i = 0; i < env.points.size(); ++i) {
    const Point& p = env.points[i];
    if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) continue;
    if (bad++ == 0) first = i;
  }
  if (bad == 0) return ok();
  return fail(
      "triangulate_volume: {} node(s) of the envelope have a coordinate that is not a finite number, the first being "
      "node {} at {} — every position must be finite",
      bad, env.nodes[first], position_text(env.points[first]));
}

std::int64_t cell_of(double x, double h) {
  const double q = std::floor(x / h);
  if (std::isnan(q)) return 0;
  if (q >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (q <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(q);
}

struct CellHash {
  std::size_t operator()(const std::array<std::int64_t, 3>& c) const {
    return KeyHash::mix(std::uint64_t(c[0]) * 0x9E3779B97F4A7C15ULL ^ KeyHash::mix(std::uint64_t(c[1]) + 0x632BE59BD9B4E019ULL) ^
                        KeyHash::mix(std::uint64_t(c[2]) * 0x94D049BB133111EBULL));
  }
};

// Two points within 1e-12 of the bounding box's diagonal: the first such
// pair in local order names the earlier node first.
Status check_coincident(const Envelope& env) {
  Point lo = env.points[0], hi = env.points[0];
  for (const Point& p : env.points)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  const double d = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                             (hi[2] - lo[2]) * (hi[2] - lo[2]));
  double h = 1e-12 * d;
  if (!(h > 0)) h = 1;
  boost::unordered_flat_map<std::array<std::int64_t, 3>, std::vector<std::uint32_t>, CellHash> grid;
  const auto sat = [](std::int64_t a, int o) {
    if (o > 0 && a == std::numeric_limits<std::int64_t>::max()) return a;
    if (o < 0 && a == std::numeric_limits<std::int64_t>::min()) return a;
    return a + o;
  };
  for (std::uint32_t i = 0; i < env.points.size(); ++i) {
    const Point& p = env.points[i];
    const std::array<std::int64_t, 3> c{cell_of(p[0], h), cell_of(p[1], h), cell_of(p[2], h)};
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          auto it = grid.find({sat(c[0], dx), sat(c[1], dy), sat(c[2], dz)});
          if (it == grid.end()) continue;
          for (std::uint32_t j : it->second) {
            const Point& q = env.points[j];
            const double s = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
            if (s <= h * h)
              return fail(
                  "triangulate_volume: nodes {} and {} of the envelope are at the same place {} — weld them with "
                  "merge_nodes() first",
                  env.nodes[j], env.nodes[i], position_text(p));
          }
        }
    grid[c].push_back(i);
  }
  return ok();
}

Status check_envelope(Envelope& env, const Cancel& cancel) {
  ROR_TRY(check_finite(env));
  if (env.points.size() < 4 || env.facets.size() < 4)
    return fail("triangulate_volume: a closed surface needs at least 4 nodes and 4 facets, got {} and {}",
                env.points.size(), env.facets.size());
  ROR_TRY(cancel.check());
  ROR_TRY(check_coincident(env));
  ROR_TRY(cancel.check());
  ROR_TRY(env.check_facets_are_sound());
  ROR_TRY(cancel.check());
  ROR_TRY(env.check_edges_pair_up());
  ROR_TRY(cancel.check());
  ROR_TRY(env.check_no_self_intersection());
  ROR_TRY(cancel.check());
  env.volume = signed_volume(env);
  if (env.volume <= 0)
    return fail(
        "triangulate_volume: the envelope encloses a signed volume of {}, so its normals point into the material "
        "instead of out of it — use invert() on the surface. An internal cavity, on the other hand, is meant to have "
        "inward normals: only the total must be positive.",
        scientific(env.volume, 6));
  return ok();
}

// Takes back, newest first, the edge points whose split the mesh does not
// need: the two facets they divided come back as they were.
Status unsplit_edges(TetMesh& mesh, Envelope& env, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  for (const auto& [p, origin] : env.added_points()) {
    ROR_TRY(cancel.check());
    const auto* edge = std::get_if<OriginEdge>(&origin);
    if (!edge) continue;
    const auto merge = env.merge_around(p, edge->a, edge->b);
    if (!merge) continue;
    bool removed = false;
    {
      const Protected prot(env.facets);
      removed = ROR_TRY(remove_vertex(mesh, p, merge->second, prot));
    }
    if (removed) env.unsplit(merge->first, merge->second);
  }
  return ok();
}

Error flat_cells_error(const TetMesh& mesh, const std::vector<std::pair<Quad, double>>& flat, bool advise) {
  std::size_t worst = 0;
  for (std::size_t i = 1; i < flat.size(); ++i)
    if (flat[i].second < flat[worst].second) worst = i;
  return fail(
      "triangulate_volume: the mesh has {} flat cell(s) that cannot be improved — the worst, around ({}), has a shape "
      "of {} where 1 is a regular tetrahedron. Its four corners are all nodes of the envelope, none of which may be "
      "moved, and no point inside the volume could break it up.{}",
      flat.size(), centroid_text(mesh.points, flat[worst].first), scientific(flat[worst].second, 2),
      advise ? " Refine the surface mesh around that point, or pass allow_surface_nodes to let the mesher cut the "
               "envelope there itself."
             : "");
}

// Bytes the volume mesher holds per finished tetrahedron at its peak: the
// cell's slot with its links, its share of the points and of the flags,
// queues and hash sets of refinement and improvement, and the result's
// connectivity and nodes (a bound above what 10^6-cell runs hold).
constexpr double kBytesPerTet = 400;

// About how many tetrahedra fill `volume` at edge `size`: as many as
// regular tetrahedra of that edge (volume size³ / (6√2)).
double cells_at(double volume, double size) { return volume / (size * size * size / (6.0 * std::sqrt(2.0))); }

// Enough insertions to reach the size everywhere: each insertion adds
// about six cells, so as many insertions as the estimated cells leaves a
// wide margin; 12 per starting cell when that is more.
std::size_t insertion_allowance(double volume, double size) {
  const double cells = cells_at(volume, size);
  if (!(cells > 0)) return 0;
  return cells < 4e9 ? std::size_t(cells) : std::size_t(4e9);
}

// The mean size the cells reach: the edge of the regular tetrahedron of
// their mean volume.
double mean_cell_edge(double volume, std::size_t cells) {
  return cells == 0 ? 0.0 : std::cbrt(6.0 * std::sqrt(2.0) * volume / double(cells));
}

// Cells fewer than this fraction of the regular tetrahedra of edge `size`
// the volume holds have not come down to the size asked (their mean size
// is over 1.26 times it): the mesh is said to have stopped short.
constexpr double kReachedFraction = 0.5;
// An edge longer than this many times the size is counted in the warning
// as over the size (refinement to the size keeps every edge of a cell it
// accepts under 1.23 times it: twice the circumradius bound).
constexpr double kOverSize = 2.0;

double edge_length(const Point& a, const Point& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The warning said when the returned cells did not come down to the size:
// too few of them for the volume at a size that was asked for, cells that
// refinement found far larger than the size and could not divide, or
// refinement's allowance spent. Everything it counts and measures is taken
// on the cells returned: their number against the regular tetrahedra of
// edge `size` the volume holds, their mean size, how many have an edge
// over kOverSize times the size, and the longest edge. Nothing (an empty
// text) when the size was reached.
std::string size_warning(std::string_view name, const std::vector<Point>& points, const std::vector<Quad>& cells,
                         const Envelope& env, double size, bool size_given, const Refined& refined) {
  if (!(size > 0) || cells.empty()) return {};
  const double expected = cells_at(env.volume, size);
  const bool few = size_given && double(cells.size()) < kReachedFraction * expected;
  if (!few && !refined.stopped_short && refined.far_larger == 0) return {};
  static constexpr int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  std::size_t over = 0;
  double longest = 0;
  for (const Quad& q : cells) {
    double l = 0;
    for (const auto& e : kEdges) l = std::max(l, edge_length(points[q[e[0]]], points[q[e[1]]]));
    if (l > kOverSize * size) ++over;
    longest = std::max(longest, l);
  }
  double facet_edge = 0;
  for (const Tri& f : env.facets)
    for (int k = 0; k < 3; ++k) facet_edge = std::max(facet_edge, edge_length(env.points[f[k]], env.points[f[(k + 1) % 3]]));
  std::string why;
  if (refined.stopped_short)
    why = fmt::format(" — refinement spent its allowance of {} insertions", refined.inserted);
  else if (facet_edge > kOverSize * size)
    why = fmt::format(" — the envelope's facets, with edges up to {:.4g}, leave no room next to them for points "
                      "that would not make flat cells, and its nodes stay as given: refine the surface mesh toward "
                      "the size",
                      facet_edge);
  return fmt::format("{}: warning — refinement stopped short of size {}: the {} cell(s) reach a mean size of {:.3g} "
                     "(about {:.0f} would fill the volume at size {}), {} of them with an edge longer than {} times "
                     "the size, the largest of edge {:.4g}{}",
                     name, Num{size}, cells.size(), mean_cell_edge(env.volume, cells.size()), expected, Num{size},
                     over, Num{kOverSize}, longest, why);
}

// How good a mesh is for the breaking up: fewer flat cells on envelope
// nodes first (a shape below kFlatShape or an angle below kRefuseBelow:
// they are refused whatever else the mesh holds), then a larger smallest
// dihedral angle of the live inside cells (+∞ for none; NaN passed over).
struct Worst {
  std::size_t flat = 0;
  double angle = std::numeric_limits<double>::infinity();
  bool better_than(const Worst& o) const { return flat != o.flat ? flat < o.flat : angle > o.angle; }
};

Worst worst_inside(const TetMesh& mesh, const std::vector<bool>& inside, std::uint32_t envelope_points) {
  Worst w;
  for (std::uint32_t t = 0; t < mesh.tets.size() && t < inside.size(); ++t) {
    if (mesh.tets[t].dead || !inside[t]) continue;
    const Quad& v = mesh.tets[t].verts;
    const double q = min_dihedral(mesh.points, v);
    if (!std::isnan(q)) w.angle = std::min(w.angle, q);
    const bool on_envelope =
        v[0] < envelope_points && v[1] < envelope_points && v[2] < envelope_points && v[3] < envelope_points;
    if (on_envelope && (q < kRefuseBelow || shape(mesh.points, v) < kFlatShape)) ++w.flat;
  }
  return w;
}

// How many different cells a list names (a flat cell is both stubborn
// and a sliver).
std::size_t distinct_cells(const std::vector<std::pair<Quad, double>>& cells) {
  std::vector<Quad> keys;
  keys.reserve(cells.size());
  for (const auto& [q, s] : cells) {
    Quad key = q;
    std::sort(key.begin(), key.end());
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return std::size_t(std::unique(keys.begin(), keys.end()) - keys.begin());
}

// A cell with a corner inside the volume that no flip, move or interior
// point could bring above the smallest dihedral angle returned.
Error sliver_error(const TetMesh& mesh, const Quad& cell, double degrees) {
  return fail(
      "triangulate_volume: a cell around ({}) keeps a smallest dihedral angle of {} degrees, below the {} degree "
      "the mesher returns, after every improvement it tries — refine the surface mesh around that point or choose "
      "another size",
      centroid_text(mesh.points, cell), scientific_beside(degrees, kRefuseBelow, 2), kRefuseBelow);
}

// What one round ends with: the cells, or the stuck items to subdivide at.
struct Round {
  std::optional<VolumeCells> done;
  std::vector<Stuck> subdivide;
};

// Whether a facet still uses a point added on the envelope.
bool keeps_added_points(const Envelope& env) {
  for (const Tri& f : env.facets)
    for (std::uint32_t v : f)
      if (v >= env.nodes.size()) return true;
  return false;
}

Result<Round> run_round(Envelope& env, const VolumeOptions& opt, const Cancel& cancel, std::optional<Error>& pending,
                        bool& stuck_refused) {
  ROR_TRY(cancel.check());
  TetMesh mesh = ROR_TRY(delaunay(env.points, cancel));
  RecoveryLimits limits = opt.allow_surface_nodes ? RecoveryLimits::with_surface_nodes() : RecoveryLimits::normal();
  if (opt.give_up_sooner) limits.piece_work = kGiveUpPieceWork;
  std::vector<Stuck> stuck = ROR_TRY(recover(mesh, env.facets, limits, cancel));
  // With surface nodes allowed the envelope is cut finer only where it
  // cannot otherwise be fitted: an envelope as given that the quick search
  // leaves stuck is searched for in full, as without the option (from its
  // Delaunay mesh again: the full search from where the quick one stopped
  // does not get through), and taken as it is where that fits it. (Cut at
  // once, a 32-sided STL cylinder that fits as given in 0.2 s was cut
  // round after round for 12-20 s, then refused or returned with 139 nodes
  // added on its skin.) The search for a fit whose added nodes are all
  // taken back again starts from an envelope the full search could not
  // fit, and cuts at once.
  if (!stuck.empty() && opt.allow_surface_nodes && opt.take_back_within == 0 &&
      env.points.size() == env.nodes.size()) {
    TetMesh whole = ROR_TRY(delaunay(env.points, cancel));
    RecoveryLimits full = RecoveryLimits::normal();
    full.piece_work = limits.piece_work;
    if (ROR_TRY(recover(whole, env.facets, full, cancel)).empty()) {
      mesh = std::move(whole);
      stuck.clear();
    }
  }
  if (!stuck.empty()) {
    if (!opt.allow_surface_nodes) {
      // A fit whose added nodes all go away again is looked for only when
      // it would start from fewer cuts than the envelope has nodes (the
      // skin of a few voxels, say); beyond, the search would cost many
      // times this call for little chance.
      stuck_refused = stuck.size() <= env.points.size();
      const auto [kind, where] = describe(stuck.front(), mesh.points);
      return fail(
          "triangulate_volume: cannot fit the envelope's {} {} into the mesh without adding a node on the surface.{}",
          kind, where,
          opt.advise_surface_nodes
              ? " Pass allow_surface_nodes to let the mesher subdivide the envelope there — its shape is kept, only its "
                "facets are cut finer — or refine the surface mesh yourself around that spot."
              : "");
    }
    return Round{std::nullopt, std::move(stuck)};
  }
  ROR_TRY(unsplit_edges(mesh, env, cancel));
  if (opt.take_back_within > 0 && keeps_added_points(env))
    return fail("triangulate_volume: the envelope keeps a node added on its surface");

  const Walls walls = walls_of(env.facets);
  std::vector<bool> inside = ROR_TRY(interior_within(mesh, env.facets, walls, cancel));
  const double size = opt.size ? *opt.size : mean_facet_edge(env);
  const Refined refined = ROR_TRY(refine(mesh, inside, walls, cancel, size, insertion_allowance(env.volume, size)));
  inside = ROR_TRY(interior_within(mesh, env.facets, walls, cancel));
  {
    const std::vector<bool> movable = movable_flags(mesh.points.size(), env.points.size());
    const Protected prot(env.facets);
    ROR_TRY(smooth(mesh, inside, movable, walls, prot, cancel));
  }
  inside = ROR_TRY(interior_within(mesh, env.facets, walls, cancel));

  // Flat cells between nearly coplanar facets and slivers the improvement
  // left: refilled by cones from points inside, then the mesh is improved
  // again, a few rounds while anything changes. A round can end with a
  // worse cell than it started with (in a gap between facets much thinner
  // than they are long, the cones from points inside the gap are flatter
  // than the cells across it): the mesh whose worst cell is best, before
  // the rounds or after one, is the one kept.
  // (Measured only once there is something to break up.)
  Worst best;
  bool current_is_best = true;
  std::optional<std::pair<TetMesh, std::vector<bool>>> kept;
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t last_poor = kNone;
  for (int k = 0; k < kBreakRounds; ++k) {
    auto poor = stubborn(mesh, inside, std::uint32_t(env.points.size()), kFlatShape);
    for (auto& s : slivers(mesh, inside, kBreakBelow)) poor.push_back(std::move(s));
    if (poor.empty()) break;
    // Another round only after one that left fewer poor cells than it
    // began with, or few of them. Where breaking up multiplies the slivers
    // (cones from points in a thin core under long facets, as inside an
    // STL-like cylinder's layer: several times as many each round), each
    // further round breaks up more cells and improves a larger mesh, at
    // two to four times the last one's cost, for a worst cell still far
    // below the bound. Up to a thousand poor cells cost little whatever
    // the rounds do, and they can grow before a round clears them (14, 37,
    // then none between the layers of a thin slab; 126, 236, 239, then a
    // mesh on a cylinder's layer).
    const std::size_t now_poor = distinct_cells(poor);
    // A core where refinement spent its whole allowance of refused tries
    // without finding one point to insert, and many cells are poor, is
    // beyond breaking up: cones from points inside, where no circumcentre
    // nor any point near one could go, have to mend more than a thousand
    // cells, and that costs several times what came before (an STL-like
    // cylinder's layer: 3,848 poor cells, a round of breaking up and
    // improvement of 3.6 processor-seconds that left 11,346, and a refusal
    // after polish). Over the layer cores of 600 fuzzed envelopes, every
    // core kept whose refinement ran out so had fewer than 600 poor cells
    // (cores whose refinement ran out of cells to try, as on prisms of
    // hundreds of sides, are kept with over a thousand: they go on).
    if (k == 0 && opt.give_up_sooner && refined.out_of_work && refined.inserted == 0 && now_poor > kManyPoor)
      return fail(
          "triangulate_volume: refinement found no point it could insert inside the envelope, and {} cells keep a "
          "dihedral angle below {} degrees, too many to break up",
          now_poor, Num{kBreakBelow});
    // A caller with another surface to try is told at once when a round
    // multiplied many poor cells: what follows (improving again, polish)
    // costs more than that round did and ends on slivers or crowded points
    // (the layer of an STL-like cylinder of 266 sides: 971 poor cells,
    // 2,314 after one round, then polish and a sliver). Over the cores of
    // 600 fuzzed envelopes, every core kept had fewer than a thousand poor
    // cells after any round that raised their count.
    if (opt.give_up_sooner && last_poor != kNone && now_poor >= kMultiplied * last_poor && now_poor > kManyPoor)
      return fail(
          "triangulate_volume: breaking up the cells with a dihedral angle below {} degrees multiplies them ({} "
          "became {}): no mesh without slivers is in reach",
          Num{kBreakBelow}, last_poor, now_poor);
    if (last_poor != kNone && now_poor >= last_poor && now_poor > kManyPoor) break;
    last_poor = now_poor;
    if (k == 0) best = worst_inside(mesh, inside, std::uint32_t(env.points.size()));
    if (current_is_best) kept.emplace(mesh, inside);
    bool changed = false;
    {
      const Protected prot(env.facets);
      for (const auto& [q, s] : poor) {
        ROR_TRY(cancel.check());
        changed = ROR_TRY(break_flat_cell(mesh, q, prot)) || changed;
      }
    }
    if (!changed) break;
    inside = ROR_TRY(interior_within(mesh, env.facets, walls, cancel));
    const std::vector<bool> movable = movable_flags(mesh.points.size(), env.points.size());
    const Protected prot(env.facets);
    ROR_TRY(smooth(mesh, inside, movable, walls, prot, cancel));
    inside = ROR_TRY(interior_within(mesh, env.facets, walls, cancel));
    const Worst worst = worst_inside(mesh, inside, std::uint32_t(env.points.size()));
    current_is_best = worst.better_than(best);
    // A round that left the worst cell no better ends the breaking up: the
    // next would start from a worse mesh, and each costs a whole
    // improvement (on an STL-like cylinder's inner surface, two thirds of
    // a refusal's time).
    if (!current_is_best) break;
    if (current_is_best) {
      best = worst;
      kept.reset();
    }
  }
  if (!current_is_best && kept) {
    mesh = std::move(kept->first);
    inside = std::move(kept->second);
  }
  kept.reset();
  // Elongated cells that improvement made or left get points of their own
  // where that makes no sliver.
  ROR_TRY(polish(mesh, inside, walls, cancel));
  auto flat = stubborn(mesh, inside, std::uint32_t(env.points.size()), kFlatShape);
  for (auto& s : slivers(mesh, inside, kRefuseBelow)) {
    const Quad& q = s.first;
    const std::uint32_t n = std::uint32_t(env.points.size());
    if (q[0] < n && q[1] < n && q[2] < n && q[3] < n) {
      const double f = shape(mesh.points, q);
      if (!(f < kFlatShape)) flat.emplace_back(q, f);  // else stubborn listed it already
    }
    else if (opt.refuse_slivers) return sliver_error(mesh, s.first, s.second);
  }
  if (!flat.empty()) {
    Error err = flat_cells_error(mesh, flat, opt.advise_surface_nodes);
    std::vector<Quad> cells;
    for (const auto& [q, s] : flat) cells.push_back(q);
    std::vector<Stuck> facets = facets_of(cells, env.facets);
    if (facets.empty() && opt.allow_surface_nodes) {
      // A flat cell inside the volume, none of whose faces is a facet:
      // the envelope edges among its edges are split instead.
      const Protected prot(env.facets);
      for (const Quad& q : cells)
        for (int i = 0; i < 4; ++i)
          for (int j = i + 1; j < 4; ++j)
            if (!prot.by_edge(q[i], q[j]).empty()) facets.push_back(StuckEdge{std::min(q[i], q[j]), std::max(q[i], q[j])});
      std::sort(facets.begin(), facets.end(), [](const Stuck& x, const Stuck& y) {
        const auto& a = std::get<StuckEdge>(x);
        const auto& b = std::get<StuckEdge>(y);
        return a.a != b.a ? a.a < b.a : a.b < b.b;
      });
      facets.erase(std::unique(facets.begin(), facets.end()), facets.end());
    }
    if (facets.empty() || !opt.allow_surface_nodes || opt.take_back_within > 0) return err;
    pending = std::move(err);
    return Round{std::nullopt, std::move(facets)};
  }

  std::vector<Quad> cells = ROR_TRY(validate(mesh, env, inside));
  VolumeCells out;
  out.input_nodes = std::uint32_t(env.nodes.size());
  out.added = warn_if_subdivided(std::uint32_t(env.points.size()), out.input_nodes, cells);
  out.size_warning = size_warning(opt.name, mesh.points, cells, env, size, opt.size.has_value(), refined);
  out.cells = std::move(cells);
  out.points = std::move(mesh.points);
  return Round{std::move(out), {}};
}

// The rounds of Delaunay tetrahedralisation, recovery and the stages after
// it; `stuck` tells whether the call was refused for an edge or facet
// recovery could not fit without surface nodes, and few enough of them.
Result<VolumeCells> fill_rounds(Envelope env, const VolumeOptions& opt, const Cancel& cancel, bool& stuck) {
  std::optional<Error> pending;
  // Subdividing where nothing improves (nearly coplanar facets leave flat
  // cells however fine they are cut) multiplies the envelope round after
  // round: two rounds in a row that do not shrink the list of places to
  // subdivide end the call, and so does an envelope grown past
  // kMaxEnvelopeGrowth times its input nodes (a list that swings up and
  // down — 580, 713, 507, 2,850, 572, 693 on a tall faceted cylinder —
  // never stalls, while each round costs more than the one before on an
  // envelope grown twelvefold).
  std::size_t last = std::numeric_limits<std::size_t>::max();
  int stalled = 0;
  int round = 0;
  const int rounds = opt.take_back_within > 0 ? std::min(kMaxRounds, opt.take_back_within) : kMaxRounds;
  for (; round < rounds; ++round) {
    Round r = ROR_TRY(run_round(env, opt, cancel, pending, stuck));
    if (r.done) return std::move(*r.done);
    stalled = r.subdivide.size() < last ? 0 : stalled + 1;
    last = r.subdivide.size();
    if (stalled >= kStalledRounds) {
      ++round;
      break;
    }
    ROR_TRY(env.subdivide(r.subdivide));
    if (env.points.size() > kMaxEnvelopeGrowth * env.nodes.size()) {
      ++round;
      break;
    }
  }
  if (pending) return std::move(*pending);
  return fail(
      "triangulate_volume: the envelope still would not fit after {} rounds of subdividing it — the surface is likely "
      "self-touching or extremely thin somewhere",
      round);
}

}  // namespace driver_impl

using namespace driver_impl;

Status check_envelope(Envelope& env, const Cancel& cancel) { return driver_impl::check_envelope(env, cancel); }

Status check_volume_size(std::string_view name, double volume, double size) {
  return check_cell_budget(name, size, cells_at(volume, size), kBytesPerTet, "envelope");
}

Result<VolumeCells> fill_envelope(Envelope env, const VolumeOptions& opt, const Cancel& cancel) {
  if (opt.envelope_checked) env.volume = signed_volume(env);
  else ROR_TRY(driver_impl::check_envelope(env, cancel));
  // A size whose cells could not be held is refused before any work.
  if (opt.size) ROR_TRY(check_volume_size("triangulate_volume", env.volume, *opt.size));
  bool stuck = false;
  if (opt.allow_surface_nodes) return fill_rounds(std::move(env), opt, cancel, stuck);
  Envelope copy = env;
  auto first = fill_rounds(std::move(env), opt, cancel, stuck);
  if (first.ok() || !stuck || !opt.fit_by_taking_back) return first;
  // Recovery got stuck on an edge or facet that needs no node in the end:
  // cutting the envelope finer lets recovery through, and every added node
  // is then taken back (a voxel skin's edges across its steps, say). The
  // result keeps the envelope as it was given; otherwise the first
  // refusal stands.
  VolumeOptions retry = opt;
  retry.allow_surface_nodes = true;
  retry.take_back_within = kTakeBackRounds;
  auto second = fill_rounds(std::move(copy), retry, cancel, stuck);
  if (second.ok() || second.error().kind() == ErrorKind::Interrupted) return second;
  return first;
}

Result<Mesh> triangulate_volume_cancellable(const Mesh& envelope, std::optional<double> size,
                                            bool allow_surface_nodes, const Cancel& cancel) {
  if (size && !(*size > 0)) return fail("triangulate_volume: size must be > 0, got {}", Num{*size});
  if (size && !std::isfinite(*size)) return fail("triangulate_volume: size must be a finite length, got {}", Num{*size});
  Envelope env = ROR_TRY(Envelope::extract(envelope));
  const std::vector<NodeId> nodes = env.nodes;
  VolumeCells filled = ROR_TRY(fill_envelope(std::move(env), {size, allow_surface_nodes}, cancel));
  if (!filled.size_warning.empty()) std::fputs((filled.size_warning + "\n").c_str(), stderr);
  return materialize(envelope, nodes, filled.points, filled.cells, filled.added);
}

}  // namespace ror::mesher::tet
