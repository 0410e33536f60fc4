#include "mesher/paving/pave.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <variant>

#include "atoms/predicates.hpp"
#include "core/format.hpp"
#include "mesher/common/cell_budget.hpp"
#include "mesher/common/needles.hpp"
#include "mesher/common/planar_result.hpp"
#include "mesher/common/poll.hpp"
#include "mesher/common/simple_loops.hpp"
#include "mesher/common/validate.hpp"
#include "mesher/delaunay2d/triangulate.hpp"
#include "mesher/paving/cleanup.hpp"
#include "mesher/paving/fans.hpp"
#include "mesher/paving/pair.hpp"
#include "mesher/paving/refill.hpp"
#include "mesher/paving/repave.hpp"
#include "mesher/paving/ring.hpp"
#include "mesher/paving/smooth.hpp"
#include "mesher/paving/steps.hpp"
#include "ops/mesh/generate/finish_surface.hpp"

namespace ror::mesher::paving {

namespace {

// Sweeps of the final smoothing of every domain.
constexpr std::size_t kSmoothSweeps = 12;

// Then the corners of cells whose quality is below kRaiseBelow are moved
// to raise the worst cell at each, in at most kRaiseRounds passes.
constexpr double kRaiseBelow = 0.75;
constexpr std::size_t kRaiseRounds = 8;

// Then the neighbourhoods of quadrangles with a scaled Jacobian below
// kRepaveBelow are re-paved where that raises their worst cell, in at
// most kRepaveRounds passes.
constexpr double kRepaveBelow = 0.7;
constexpr std::size_t kRepaveRounds = 4;

// After those, the boundary nodes of a grid core move too, for the corners
// of cells whose quality is below kRimBelow: the band pieces laid at once
// from core and contour nodes alone have no node smoothing may move, and a
// sliver among them stays one otherwise. The grid cells at such a node stay
// above the worst cell there.
constexpr double kRimBelow = 0.4;

// A front stops as not converging when the loop nodes it has walked since
// its last new cell exceed kStallFactor times its node count plus
// kStallSlack: a converging front adds cells every few turns, while one
// that cannot settle walks loops of thousands of nodes for minutes without
// one (a contour 16 times coarser than the size, relaxed along itself).
constexpr std::size_t kStallFactor = 32;
constexpr std::size_t kStallSlack = 100000;

// All the loop nodes a front walks are held to kWorkFactor times the
// contour's segments, the cells the area holds at the size and the cells
// the front has laid so far, plus kWorkSlack. A converging front walks each
// loop once per row, more where its rows are laid in pieces: over the
// segments and the area's cells alone, 1.2 times on a disc, 8 on a plate
// with three holes, 13 on the gear of examples/gear_meshing.py (the same at
// 10^4 and 10^5 cells), 19-21 on rings, and 29-30, 36-47 and 68-86 on
// rings with the hole off centre (radius 0.7 off by 0.2, 0.75 by 0.2 and
// 0.8 by 0.15, 0.9 by 0.08 of the outline's), whose thin side closes a
// notch at a time, each notch a pass over the loop. The free relaxation
// lays 1.5-1.8 times the area's cells besides: counting the cells laid
// makes that 3 on the plate, 5 on the gear, 9-23 on the rings and 30-39
// where the hole comes within a few cells of the outline (0.9 off by 0.08,
// 0.92 by 0.07: held by the slack only up to about 10^5 cells). A bound of 4
// times the segments and the area's cells stopped the plate and the gear
// at 10^5 cells 99 % through, and one of 32 the rings off centre, with
// every relaxation, and the domain went to the triangulation paired into
// quadrangles (17 % triangles). A front that walks without laying cells
// (one reshuffling a loop of 10^4 nodes round a frozen core walked 50
// times the count, half a minute, before the stall test caught it) or
// lays a cell per pass over a loop of thousands (whittled a notch at a
// time) earns next to nothing from the cells it lays.
constexpr double kWorkFactor = 32;
constexpr double kWorkSlack = 400000;

// The units of PaveWork, each about a third of a microsecond of the
// paving it counts (measured on a wavy polygon of 3,000 nodes, 1.7 to 4.5
// ·10^5 cells): a loop node the front walks (0.2-0.3 µs), a cell laid by a
// row or a core (about 1 µs), a cell laid by loop closure (a triangulation
// of the loop, refined, smoothed and paired: 4.7 µs), a cell that goes
// through the finish (7.6 µs with all_quad, 17 µs with the re-paving).
constexpr double kWalkUnits = 1;
constexpr double kCellUnits = 4;
constexpr double kClosureUnits = 16;
constexpr double kFinishUnits = 32;

// The cells a front may lay before it counts as not converging: kCellFactor
// times the domain's area over the squared size, plus 16 per contour
// segment and kCellSlack (a converging front lays about the area's count;
// the clean-up and graded rows stay well within a factor of 8).
constexpr double kCellFactor = 8;

// With the thinning rules (see PaveOptions::thinning), a loop whose new
// row's mean spacing is under kThinRow times the size goes to the back of
// the queue, so that it advances in turn with the others while its rows
// thin, instead of before them. A row that tucks stays above the tuck's
// kTuckSpacing (0.7, row.cpp).
constexpr double kThinRow = 0.7;

// An edge to a new node shorter than this share of its cell's longest
// edge is round-off, not an edge.
constexpr double kRoundOffEdge = 1e-9;

// How often a stuck loop round holes is set aside for the rest of the
// front before it is closed (or reported as a fold).
constexpr unsigned kDeferrals = 4;
constexpr double kCellSlack = 10000;

// A cell is poorly shaped when the sine of its sharpest or widest corner is
// below kPoorSine. The triangulation's mesh replaces a paving with
// triangles that is worse on the mean and more often poorly shaped when
// its share of triangles is at most kShareSlack above the paving's, or
// whatever its share when most of the paving's cells are poorly shaped
// (see pave_domains).
constexpr double kPoorSine = 0.3;
constexpr double kShareSlack = 0.15;

// A contour narrower than the size (spikes or slits a fraction of it
// wide) has no room for rows of the size: the front whittles it a notch
// at a time and its paving ends worse shaped than the triangulation's
// mesh, which replaces it, after costing ten times the triangulation or
// more. Such a domain is told by its contour first (more than
// kNarrowNodes of its nodes within kNarrowReach of the size of a segment
// not their own: the two sides of a spike see each other) and then by the
// triangulation, which had to go finer than the size to fill it: its cells
// reach under kNarrowReached of the size on the mean, and cells whose
// sides are under kNarrowSide of the size on the mean cover more than
// kNarrowArea of the domain. The triangulation's mesh is then the fill
// without a paving. Over 654 family calls (gears, mazes, rings, stars,
// spiky stars, the reports' contours; each with the three pavers) the
// triangulation told 99 domains so and every one of those pavings had
// given way to it; of the pavings kept, the nearest had its cells
// reaching 0.37 of the size and 0.21 of its area under half the size.
// The contour test is only a first sieve, so that the triangulation is
// not made ahead for every domain: stars of spikes whose tips alone see
// the other side (half the outline's nodes) pass it.
constexpr double kNarrowReach = 0.25;
constexpr double kNarrowNodes = 0.45;
constexpr double kNarrowReached = 0.3;
constexpr double kNarrowSide = 0.5;
constexpr double kNarrowArea = 0.2;

// Splits each quadrangle with a nearly straight corner at a node the
// smoothing may not move (a contour or grid core node) along the diagonal
// from that corner (its widest) into two triangles, when both are valid
// and of better shape (tri_quality) than the quadrangle (quad_quality).
// The cells around keep their sides, so the mesh stays conforming; the
// smoothing after it moves the free nodes of the triangles.
Status split_flat_quads(Fabric& f, const Cancel& cancel) {
  std::vector<Quad> kept;
  Poll poll(cancel);
  for (const Quad& q : f.quads) {
    ROR_TRY(poll.tick());
    const int widest = widest_flat_corner(f.points, q);
    if (widest >= 0 && !f.free[q[widest]]) {
      const std::uint32_t v = q[widest], b = q[(widest + 1) % 4], x = q[(widest + 2) % 4], a = q[(widest + 3) % 4];
      const P2 &pa = f.points[a], &pv = f.points[v], &pb = f.points[b], &px = f.points[x];
      if (tri_is_valid(pa, pv, px) && tri_is_valid(pv, pb, px) &&
          std::min(tri_quality(pa, pv, px), tri_quality(pv, pb, px)) > quad_quality(pa, pv, pb, px)) {
        f.tris.push_back({a, v, x});
        f.tris.push_back({v, b, x});
        continue;
      }
    }
    kept.push_back(q);
  }
  f.quads = std::move(kept);
  return {};
}

// The last word on quadrangles with a corner wider than 170° (what the
// smoothing and the re-paving could not straighten, as a cell laid over
// two segments of a contour straight to a few thousandths of a degree):
// such a cell is all but a triangle with a node on its side, and useless
// for analysis. Without all_quad it is split along the diagonal from that
// corner into two triangles (the corner's two halves both turn strictly);
// with all_quad, or where that split is not valid, the call is refused
// naming the count and the widest corner.
Status no_flat_quads(Fabric& f, bool all_quad, std::string_view name, const Cancel& cancel) {
  std::vector<Quad> kept;
  std::vector<Tri> split;
  std::size_t refused = 0;
  double widest_cos = 1.0;
  P2 where{0, 0};
  Poll poll(cancel);
  for (const Quad& q : f.quads) {
    ROR_TRY(poll.tick());
    double cosine = 1.0;
    const int w = widest_flat_corner(f.points, q, &cosine);
    if (w < 0) {
      kept.push_back(q);
      continue;
    }
    const std::uint32_t v = q[w], b = q[(w + 1) % 4], x = q[(w + 2) % 4], a = q[(w + 3) % 4];
    if (!all_quad && tri_is_valid(f.points[a], f.points[v], f.points[x]) &&
        tri_is_valid(f.points[v], f.points[b], f.points[x])) {
      split.push_back({a, v, x});
      split.push_back({v, b, x});
      continue;
    }
    ++refused;
    if (cosine < widest_cos) {
      widest_cos = cosine;
      where = f.points[v];
    }
    kept.push_back(q);
  }
  if (refused > 0) {
    const double degrees = std::acos(std::fmax(-1.0, widest_cos)) * 180.0 / 3.14159265358979323846;
    if (all_quad)
      return fail(
          "{}: all_quad was asked for, but {} quadrangles keep a corner wider than 170° (the widest {:.4f}° near "
          "({:.6f}, {:.6f}) in the meshing plane), which makes them all but triangles; use all_quad=False (such "
          "cells are then split into two triangles) or a size closer to the contour's own spacing",
          name, refused, degrees, where[0], where[1]);
    return fail(
        "{}: {} quadrangles keep a corner wider than 170° (the widest {:.4f}° near ({:.6f}, {:.6f}) in the meshing "
        "plane) and cannot be split into two valid triangles; try a size closer to the contour's own spacing "
        "(internal error)",
        name, refused, degrees, where[0], where[1]);
  }
  f.quads = std::move(kept);
  f.tris.insert(f.tris.end(), split.begin(), split.end());
  return {};
}

// Rounds of splitting and pairing away quadrangles wider than 170° with
// all_quad (each round splits all of them; one is usually enough).
constexpr int kWideRounds = 3;

// Passes of moving the nodes round corners wider than 170° with all_quad
// (open_wide_corners), after each smoothing.
constexpr std::size_t kOpenRounds = 4;

// With all_quad, more quadrangles wider than 170° after the smoothing
// than are taken away in reasonable time: the re-paving mends wide cells a
// few at a time (a 284-node spiral left 1,457 of them and took 13 s to be
// refused after the re-paving, against 0.8 s before it). On discs with
// holes there were at most a few dozen. Triangles cost little to pair (a
// walk between the two of a pair: 87,000 in 1 s), but the thin cells the
// paths leave cost the smoothing and the re-paving about 0.35 ms per
// triangle: a wavy polygon of 15,874 vertices at 60 times its spacing left
// 87,000 and took 48-62 s against 16-19 s without all_quad. A front that
// left more triangles than quadrangles, or more than kMostTriangles (about
// 14 s of that work) and more than one per kQuadsPerTriangle quadrangles
// (work in proportion to the mesh's own), is refused at once
// (kHopelessTriangles at least are always paired); the families of discs
// and plates with holes left at most a few thousand, a graded triangle of
// 2,744 segments 21,854 (meshed in 8.7 s, 1.7·10^5 quadrangles), smooth
// rings of 2,556/1,970 segments 44,808 among 5.9·10^5 quadrangles (meshed
// in 30 s, refused before).
constexpr std::size_t kHopelessTriangles = 64;
constexpr std::size_t kMostTriangles = 40000;
constexpr std::size_t kQuadsPerTriangle = 8;
constexpr std::size_t kHopelessFlatQuads = 64;

// The free nodes of the quadrangles not in `before` (sorted), and of every
// cell sharing a node with one of those.
std::vector<bool> near_changed_cells(const Fabric& f, const std::vector<Quad>& before) {
  std::vector<bool> changed(f.points.size(), false), near(f.points.size(), false);
  for (const Quad& q : f.quads)
    if (!std::binary_search(before.begin(), before.end(), q))
      for (std::uint32_t v : q) changed[v] = true;
  for (const Quad& q : f.quads)
    if (std::any_of(q.begin(), q.end(), [&](std::uint32_t v) { return changed[v]; }))
      for (std::uint32_t v : q) near[v] = true;
  for (const Tri& t : f.tris)
    if (std::any_of(t.begin(), t.end(), [&](std::uint32_t v) { return changed[v]; }))
      for (std::uint32_t v : t) near[v] = true;
  for (std::size_t v = 0; v < near.size(); ++v) near[v] = near[v] && v < f.free.size() && f.free[v];
  return near;
}

Error all_quad_triangles(std::size_t count, std::string_view name) {
  return Error::message(fmt::format(
      "{}: all_quad was asked for, but the front could close only with {} triangles; use all_quad=False (the "
      "triangles then come in a TRI3 sub-mesh) or a size closer to the contour's own spacing",
      name, count));
}

// Refuses a contour whose loops cross themselves or one another: a filling
// of such a region would overlap itself.
Status check_simple(const Fabric& f, const std::vector<std::vector<std::uint32_t>>& loops, std::string_view name,
                    double h) {
  std::vector<EdgeGrid::Seg> segs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
  for (const auto& l : loops)
    for (std::size_t i = 0; i < l.size(); ++i) {
      const std::uint32_t a = l[i], b = l[(i + 1) % l.size()];
      segs.push_back({static_cast<std::uint32_t>(segs.size()), f.points[a], f.points[b]});
      ends.push_back({a, b});
    }
  const EdgeGrid grid(segs, h);
  for (const auto& s : segs)
    for (std::uint32_t o : grid.near_segment(s.a, s.b)) {
      if (o <= s.id) continue;
      const auto [a, b] = ends[s.id];
      const auto [c, d] = ends[o];
      const bool share = a == c || a == d || b == c || b == d;
      bool cross;
      if (share) {
        // Segments meeting at a node cross only when they overlap
        // collinearly beyond it (the loop doubles back).
        const std::uint32_t x = (a == c || a == d) ? b : a;
        const std::uint32_t y = (c == a || c == b) ? d : c;
        const std::uint32_t m = (a == c || a == d) ? a : b;
        const P2 &pm = f.points[m], &px = f.points[x], &py = f.points[y];
        cross = orient(pm, px, py) == 0 && ((px[0] - pm[0]) * (py[0] - pm[0]) + (px[1] - pm[1]) * (py[1] - pm[1])) > 0;
      } else {
        cross = segments_cross(s.a, s.b, segs[o].a, segs[o].b);
      }
      if (cross)
        return fail(
            "{}: the contour crosses itself near ({:.6f}, {:.6f}) in the meshing plane; every loop must be a simple "
            "polygon and no two loops may touch, or the filling would overlap itself",
            name, s.a[0], s.a[1]);
    }
  return {};
}

Status parity(const std::vector<std::vector<std::uint32_t>>& loops, std::string_view name) {
  for (std::size_t i = 0; i < loops.size(); ++i)
    if (loops[i].size() % 2 == 1)
      return fail(
          "{}: all_quad was asked for, but the {} loop has {} segments — an odd number. A polygon with an odd number "
          "of sides has no filling by quadrangles alone, and paving cannot change that parity. Re-mesh that loop with "
          "an even number of segments.",
          name, i == 0 ? "outer boundary" : "hole", loops[i].size());
  return {};
}

// Drops dead quads, then nodes no cell uses (contour nodes keep their
// numbers, since they come first and are always kept).
void compact(Fabric& f) {
  if (std::find(f.dead.begin(), f.dead.end(), true) != f.dead.end()) {
    std::vector<Quad> live;
    for (std::size_t k = 0; k < f.quads.size(); ++k)
      if (!f.dead[k]) live.push_back(f.quads[k]);
    f.quads = std::move(live);
  }
  f.dead.clear();
  f.quads_at.clear();
}

// The mean length of the segments of the loop through `start`.
double loop_spacing(const Fabric& f, const Front& front, std::uint32_t start) {
  double length = 0;
  std::size_t count = 0;
  front.walk_loop(start, [&](std::uint32_t s) {
    length += dist(f.points[front.slots[s].node], f.points[front.slots[front.slots[s].next].node]);
    ++count;
  });
  return count > 0 ? length / static_cast<double>(count) : 0;
}

// Whether the loop runs clockwise around more than a sliver's area (the
// test loop closure uses to tell a fold from a sliver), or around any area
// when every node is a contour node (a small hole, which sewing could not
// shut since contour nodes are never merged away).
bool encloses_outside(const Fabric& f, const Front& front, std::uint32_t start, double h) {
  std::vector<P2> pts;
  bool all_contour = true;
  for (std::uint32_t s : front.loop_slots(start)) {
    pts.push_back(f.points[front.slots[s].node]);
    all_contour = all_contour && f.on_contour[front.slots[s].node];
  }
  const double a = signed_area(pts);
  if (!(a < 0)) return false;
  if (all_contour) return true;
  double l = 0;
  for (std::size_t i = 0; i < pts.size(); ++i)
    l += std::hypot(pts[(i + 1) % pts.size()][0] - pts[i][0], pts[(i + 1) % pts.size()][1] - pts[i][1]);
  return std::fabs(a) > 0.25 * h * l;
}

// Whether the loop through `start` is a hole's contour loop as given: it
// runs clockwise and every segment is a contour segment.
bool is_bare_hole(const Fabric& f, const Front& front, std::uint32_t start) {
  const std::vector<std::uint32_t> ring = front.loop_slots(start);
  std::vector<P2> pts;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const std::uint32_t u = front.slots[ring[i]].node, v = front.slots[ring[(i + 1) % ring.size()]].node;
    if (!f.contour_edges.count(Fabric::edge_key(u, v))) return false;
    pts.push_back(f.points[u]);
  }
  return signed_area(pts) < 0;
}

// Row sizes along the loop through `start`: h, except near a frozen loop
// (a grid core), where the gap is divided into a whole number of rows of
// nearly h, each clamped to [h/2, 2h].
std::vector<double> aim_at_frozen(const Fabric& f, const Front& front, std::uint32_t start, double h) {
  // Only the frozen nodes within reach of the loop's box matter: a grid
  // core left in many pieces hands the front 10^5 of them, and a grid over
  // them all at every turn cost more than the rows. A front without any
  // (pave_surface's, and a grid mesher's once its core is reached) needs
  // neither the box nor the list of the loop's slots.
  std::vector<std::uint32_t> frozen;
  for (std::uint32_t s = 0; s < front.slots.size(); ++s)
    if (front.slots[s].alive && front.slots[s].frozen) frozen.push_back(s);
  if (frozen.empty()) return std::vector<double>(front.loop_size(start), h);
  const std::vector<std::uint32_t> ring = front.loop_slots(start);
  std::vector<double> sizes(ring.size(), h);
  const double reach = 4.5 * h;
  double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
  for (std::uint32_t s : ring) {
    const P2& p = f.points[front.slots[s].node];
    x0 = std::fmin(x0, p[0]);
    x1 = std::fmax(x1, p[0]);
    y0 = std::fmin(y0, p[1]);
    y1 = std::fmax(y1, p[1]);
  }
  // (The box is a little wider than the reach, so that rounding cannot
  // leave out a node the search below would find.)
  const double r = reach * (1 + 1e-9);
  std::vector<P2> targets;
  for (std::uint32_t s : frozen) {
    const P2& p = f.points[front.slots[s].node];
    if (p[0] >= x0 - r && p[0] <= x1 + r && p[1] >= y0 - r && p[1] <= y1 + r) targets.push_back(p);
  }
  if (targets.empty()) return sizes;
  const PointGrid grid(targets, h);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto d = grid.nearest_within(targets, f.points[front.slots[ring[i]].node], reach);
    if (!d) continue;
    const double k = std::max(std::round(*d / h), 1.0);
    sizes[i] = std::clamp(*d / k, 0.5 * h, 2 * h);
  }
  return sizes;
}

// Refuses a cell with an edge to a new node shorter than round-off against
// the cell's longest edge: a node laid on top of another, which the exact
// orientation tests still call distinct (a contour that turns back on
// itself to rounding, as a doubled corner laid on a tilted plane does).
// Contour segments themselves may be that short; the input has them. (On
// a tilted plane a corner at such a segment may turn one way in the
// meshing plane and the other in space: every planar mesher's result is
// judged in space, exactly, when its nodes are added.)
Status no_edge_below_round_off(const Fabric& f, std::string_view name, const Cancel& cancel) {
  Poll poll(cancel);
  const std::size_t contour = f.node_ids.size();
  auto check = [&](const std::uint32_t* c, int m) -> Status {
    double longest = 0;
    for (int i = 0; i < m; ++i) {
      const P2& a = f.points[c[i]];
      const P2& b = f.points[c[(i + 1) % m]];
      longest = std::max(longest, std::hypot(b[0] - a[0], b[1] - a[1]));
    }
    for (int i = 0; i < m; ++i) {
      const std::uint32_t u = c[i], v = c[(i + 1) % m];
      if (u < contour && v < contour) continue;
      const P2& a = f.points[u];
      const P2& b = f.points[v];
      if (std::hypot(b[0] - a[0], b[1] - a[1]) < kRoundOffEdge * longest)
        return fail(
            "{}: a cell came out with an edge shorter than round-off near ({:.6g}, {:.6g}) in the meshing plane: "
            "the contour there has nodes closer together, or turns back on itself more sharply, than a mesh can "
            "resolve (a doubled node, or a corner that reverses to rounding). Merge such nodes or discretise the "
            "contour more evenly.",
            name, a[0], a[1]);
    }
    return {};
  };
  for (const Quad& q : f.quads) {
    ROR_TRY(poll.tick());
    ROR_TRY(check(q.data(), 4));
  }
  for (const Tri& t : f.tris) {
    ROR_TRY(poll.tick());
    ROR_TRY(check(t.data(), 3));
  }
  return {};
}

}  // namespace

Status all_cells_are_the_right_way_round(std::span<const P2> points, std::span<const Quad> quads,
                                         std::span<const Tri> tris, std::string_view name, const Cancel& cancel) {
  return reject_cells_turned_the_wrong_way(points, {}, quads, tris, name, cancel);
}

namespace {

// Whether a hole is smaller than one cell of size h: its box's diagonal
// below h.
bool smaller_than_a_cell(const ops::mesh::Loop2D& hole, double h) {
  if (hole.points.empty()) return false;
  P2 lo = hole.points[0], hi = hole.points[0];
  for (const auto& p : hole.points)
    for (int d = 0; d < 2; ++d) {
      lo[d] = std::fmin(lo[d], p[d]);
      hi[d] = std::fmax(hi[d], p[d]);
    }
  return std::hypot(hi[0] - lo[0], hi[1] - lo[1]) < h;
}

// Two independent 64-bit hashes of a sequence of words: FNV-1a over the
// words, and a polynomial (multiplier: the golden ratio's 64-bit fraction)
// in the splitmix-mixed words, each offset by its position first.
class StartHash {
 public:
  void word(std::uint64_t w) {
    a_ = (a_ ^ w) * 0x100000001b3ULL;
    b_ = b_ * 0x9e3779b97f4a7c15ULL + mix(w + ++n_ * 0xbf58476d1ce4e5b9ULL);
  }
  template <class Range, class Words>
  void all(const Range& r, Words&& words) {
    word(r.size());
    for (const auto& x : r) words(x);
  }
  FailedStarts::Key key() const { return {a_, mix(b_ ^ n_)}; }

 private:
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t a_ = 0xcbf29ce484222325ULL, b_ = 0, n_ = 0;
};

// Everything of a start the turn loop and the steps after it read: the
// fabric's nodes (their exact bits) and flags, its cells, the front's slots
// and the queue the loop begins with, the core's boundary nodes, and the
// front relaxation.
FailedStarts::Key start_key(const Fabric& f, const Front& front, const std::deque<WorkItem>& queue,
                            const std::vector<bool>& rim, FrontRelax relax, bool thinning) {
  StartHash h;
  // The relaxation is tried in turn on one start, and then the thinning
  // (see pave_inner).
  h.word(static_cast<std::uint64_t>(relax));
  h.word(thinning);
  auto flag = [&](bool b) { h.word(b); };
  auto index = [&](std::uint32_t v) { h.word(v); };
  h.all(f.points, [&](const P2& p) {
    h.word(std::bit_cast<std::uint64_t>(p[0]));
    h.word(std::bit_cast<std::uint64_t>(p[1]));
  });
  h.all(f.free, flag);
  h.all(f.on_contour, flag);
  h.all(f.node_ids, [&](NodeId n) { h.word(static_cast<std::uint64_t>(n)); });
  h.all(f.quads, [&](const Quad& q) { for (std::uint32_t v : q) index(v); });
  h.all(f.dead, flag);
  h.all(f.tris, [&](const Tri& t) { for (std::uint32_t v : t) index(v); });
  h.all(f.quads_at, [&](const std::vector<std::uint32_t>& at) { h.all(at, index); });
  h.word(f.contour_edges.size());
  h.all(front.slots, [&](const Slot& s) {
    h.word(s.node);
    h.word((std::uint64_t{s.prev} << 32) | s.next);
    h.word(2 * std::uint64_t{s.alive} + s.frozen);
  });
  h.all(front.free_slots, index);
  h.all(queue, [&](const WorkItem& w) {
    h.word(w.slot);
    h.word((std::uint64_t{w.stuck} << 32) | w.deferred);
    h.word(w.failed);
  });
  // The core's boundary nodes by index: no flag set and no flags at all
  // (no core) read the same everywhere.
  for (std::size_t v = 0; v < rim.size(); ++v)
    if (rim[v]) h.word(v);
  return h.key();
}

}  // namespace

Error work_budget_spent(std::string_view name, PaveWork& work) {
  work.stopped = true;
  return Error::message(fmt::format(
      "{}: the paving set against the mesh kept was stopped at its work budget ({:.0f} units)", name, work.budget));
}

const FailedStarts::Entry* FailedStarts::find(const Key& key) const {
  for (const Entry& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

void FailedStarts::add(const Key& key, const Error& error, bool hole_refused, bool diverged) {
  entries_.push_back({key, error, hole_refused, diverged});
}

namespace {

// What every fabric goes through once its cells are laid (the front's, or
// the triangulation's when no front converged): the clean-up pass, with
// all_quad the pairing of triangles, the smoothing and the mending of
// quadrangles wider than 170°, the re-paving of poor cells, and the final
// checks. `rim` flags the grid core's boundary nodes; `loops` are the
// contour loops as fabric nodes.
Status finish(Fabric& f, const PaveOptions& opt, std::vector<bool>& rim,
              const std::vector<std::vector<std::uint32_t>>& loops, std::string_view name, const Cancel& cancel) {
  // With all_quad, a front left with a great many triangles, or (below)
  // quadrangles wider than 170°, is refused at once (see
  // kHopelessTriangles).
  // A paving laid only to be compared (see PaveOptions::compared) goes
  // without the floor of kMostTriangles: a front left with more than one
  // triangle per kQuadsPerTriangle quadrangles is refused at once whatever
  // its size.
  auto hopeless = [&] {
    const std::size_t most_triangles =
        opt.compared ? f.quads.size() / kQuadsPerTriangle
                     : std::min(f.quads.size(), std::max(kMostTriangles, f.quads.size() / kQuadsPerTriangle));
    return opt.all_quad && f.tris.size() > std::max(kHopelessTriangles, most_triangles);
  };
  // A paving laid only to be compared is so held before the clean-up pass
  // too, which on a front left with a triangle per 5 quadrangles cost as
  // much as the front (3.6 s on 4.5·10^5 cells) and leaves the share about
  // as it was (it takes quadrangles away, 9 % there, and few triangles).
  if (opt.compared && hopeless()) return all_quad_triangles(f.tris.size(), name);
  ROR_TRY(cleanup::run(f.points, f.free, f.quads, f.tris, cancel));
  ROR_TRY(cancel.check());
  if (hopeless()) return all_quad_triangles(f.tris.size(), name);
  if (opt.all_quad && !f.tris.empty()) {
    // Every loop is even, so the triangles come in pairs: they are taken
    // away two by two along paths of quadrangles before the smoothing.
    if (const std::size_t left = ROR_TRY(pair_triangles(f, cancel)); left > 0) return all_quad_triangles(left, name);
  }
  if (opt.split_flat && !opt.all_quad) ROR_TRY(split_flat_quads(f, cancel));
  drop_unused(f, rim);
  ROR_TRY(cancel.check());
  {
    const CellView view{f.quads, f.tris, f.free};
    const Incidence inc = ROR_TRY(Incidence::build(view, f.points.size(), cancel));
    ROR_TRY(cancel.check());
    ROR_TRY(smooth_with(f.points, view, inc, kSmoothSweeps, SmoothRule::Laplacian, cancel));
    ROR_TRY(raise_worst(f.points, view, inc, kRaiseBelow, kRaiseRounds, cancel));
    if (std::find(rim.begin(), rim.end(), true) != rim.end()) {
      std::vector<bool> movable = f.free;
      for (std::size_t v = 0; v < rim.size() && v < movable.size(); ++v)
        if (rim[v]) movable[v] = true;
      ROR_TRY(raise_worst(f.points, CellView{f.quads, f.tris, movable}, inc, kRimBelow, kRaiseRounds, cancel));
    }
    if (opt.all_quad) ROR_TRY(open_wide_corners(f.points, view, inc, kFlatCorner, kOpenRounds, cancel));
  }
  if (opt.all_quad) {
    std::size_t flat = 0;
    for (const Quad& q : f.quads) flat += widest_flat_corner(f.points, q) >= 0;
    if (flat > kHopelessFlatQuads) ROR_TRY(no_flat_quads(f, true, name, cancel));
  }
  // The re-paving is most of the finish's work, wasted on a paving the
  // domain's triangulation replaces at the end: one it plainly beats
  // already is left here, yielded (see plainly_better).
  if (opt.rival && !opt.all_quad && !f.tris.empty() && (*opt.rival)(f)) {
    f.yielded = true;
    return {};
  }
  ROR_TRY(repave_worst(f.points, f.free, f.quads, f.tris, kRepaveBelow, kRepaveRounds, cancel));
  f.on_contour.resize(f.points.size(), false);
  drop_unused(f, rim);
  // With all_quad, a quadrangle still wider than 170° at a corner is split
  // there into two triangles, the triangles are paired away along paths
  // of quadrangles as above, what is still that wide has the cells round
  // it filled again, and the new nodes are smoothed; a few rounds, while
  // the count of such quadrangles falls.
  for (int round = 0; opt.all_quad && f.tris.empty() && round < kWideRounds; ++round) {
    std::size_t wide = 0;
    for (const Quad& q : f.quads) wide += widest_flat_corner(f.points, q) >= 0;
    if (wide == 0) break;
    std::vector<Quad> before = f.quads;
    std::sort(before.begin(), before.end());
    // First without a node: the wide cell and a neighbour cut anew; then
    // the split into triangles and their pairing.
    if (swap_wide_quads(f, kFlatCorner) > 0) {
      std::size_t left = 0;
      for (const Quad& q : f.quads) left += widest_flat_corner(f.points, q) >= 0;
      if (left == 0) break;
    }
    const std::size_t split = split_wide_quads(f, kFlatCorner);
    if (split > 0 && ROR_TRY(pair_triangles(f, cancel)) > 0) break;
    // What neither could mend (a cell over three contour segments with two
    // straight corners in a row): the cells round it filled again.
    if (refill_wide_quads(f, kFlatCorner) == 0 && split == 0) break;
    f.on_contour.resize(f.points.size(), false);
    // Only the free nodes of the cells this round changed, and of the
    // cells round those, move: the rest of the mesh was smoothed already,
    // and a pass over all of it for a few mended cells cost 16 s of a
    // minute on a 6·10^5-cell mesh.
    const std::vector<bool> movable = near_changed_cells(f, before);
    const CellView view{f.quads, f.tris, movable};
    const Incidence inc = ROR_TRY(Incidence::build(view, f.points.size(), cancel));
    ROR_TRY(smooth_with(f.points, view, inc, kSmoothSweeps, SmoothRule::Laplacian, cancel));
    ROR_TRY(raise_worst(f.points, view, inc, kRaiseBelow, kRaiseRounds, cancel));
    ROR_TRY(open_wide_corners(f.points, view, inc, kFlatCorner, kOpenRounds, cancel));
    std::size_t after = 0;
    for (const Quad& q : f.quads) after += widest_flat_corner(f.points, q) >= 0;
    if (after >= wide) break;
  }
  if (opt.all_quad && !f.tris.empty()) return all_quad_triangles(f.tris.size(), name);
  ROR_TRY(no_flat_quads(f, opt.all_quad, name, cancel));
  // The quadrangles just split and the triangles of loop closure may hold
  // needles: they are re-filled with their neighbours before the checks.
  if (!f.tris.empty()) ROR_TRY(mend_triangles(f, kNeedleMinCorner, cancel));
  ROR_TRY(cancel.check());
  ROR_TRY(all_cells_are_the_right_way_round(f.points, f.quads, f.tris, name, cancel));
  ROR_TRY(cancel.check());
  ROR_TRY(no_edge_below_round_off(f, name, cancel));
  ROR_TRY(cancel.check());
  ROR_TRY(validate_planar({f.points, f.quads, f.tris, loops}, name, cancel));
  ROR_TRY(cancel.check());
  return {};
}

// One paving of a domain. With `over_small_holes`, the holes smaller than a
// cell are left out of the front and the core (the rows run over them),
// and once the front is done the cells round each are re-filled by the
// triangulation, graded down to its edges.
// `hole_refused` is set when the call fails at such a hole.
// With `tried` (see FailedStarts): a start recorded there ends the call
// with its error; otherwise the start's key is put in `start`.
Result<Fabric> pave_once(const ops::mesh::Domain& domain, const PaveOptions& opt, const Cancel& cancel,
                         std::string_view name, bool over_small_holes, bool* hole_refused, FailedStarts* tried,
                         std::optional<FailedStarts::Key>* start, bool* diverged) {
  Fabric f;
  f.fan_closures = opt.closure_fans;
  // The loop nodes the front walks (see kWorkFactor).
  std::size_t total_work = 0;
  // This attempt's work is counted into `tried`, whatever way it ends.
  struct Count {
    const Fabric& f;
    const std::size_t& walked;
    FailedStarts* tried;
    ~Count() {
      if (!tried) return;
      const std::size_t spent = f.quads.size() + f.tris.size() + walked;
      tried->work += spent;
      tried->largest = std::max(tried->largest, spent);
    }
  } count{f, total_work, tried};
  // This attempt's work in the units of PaveWork (see kWalkUnits): counted
  // into opt.work whatever way the attempt ends; an attempt whose work
  // would take the meter past its budget is refused there.
  double units = 0, closure_units = 0;
  struct Meter {
    const double& units;
    PaveWork* work;
    ~Meter() {
      if (work) work->spent += units;
    }
  } meter{units, opt.work};
  auto over_budget = [&](double more) { return opt.work && opt.work->spent + units + more > opt.work->budget; };
  auto budget_spent = [&] { return work_budget_spent(name, *opt.work); };
  auto front_units = [&] {
    return kWalkUnits * static_cast<double>(total_work) +
           kCellUnits * static_cast<double>(f.quads.size() + f.tris.size()) + closure_units;
  };
  Front front;
  std::vector<std::vector<std::uint32_t>> loops;
  double perimeter = 0;
  std::size_t segments = 0;
  auto seed = [&](const ops::mesh::Loop2D& l) {
    std::vector<std::uint32_t> nodes;
    for (std::size_t i = 0; i < l.nodes.size(); ++i) {
      f.node_ids.push_back(l.nodes[i]);
      nodes.push_back(f.add(l.points[i], false, true));
      const auto& a = l.points[i];
      const auto& b = l.points[(i + 1) % l.points.size()];
      perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i)
      f.contour_edges.insert(Fabric::edge_key(nodes[i], nodes[(i + 1) % nodes.size()]));
    segments += nodes.size();
    loops.push_back(std::move(nodes));
  };
  seed(domain.outer);
  for (const auto& hole : domain.holes) seed(hole);
  const double h = opt.size ? *opt.size : perimeter / static_cast<double>(std::max<std::size_t>(segments, 1));
  if (!(h > 0) || !std::isfinite(h))
    return fail("{}: the contour's edge lengths give no usable target size (got {}); its coordinates must be finite "
                "and its nodes distinct",
                name, Num{h});
  {
    // Refused before anything grows: the cells the size asks for, plus the
    // byte masks a grid core lays over the domain's box.
    double cells = enclosed_area(domain) / (h * h);
    if (tried) tried->expected = cells;
    if (opt.core) cells += 8 * box_diagonal_squared(domain) / (h * h) / bytes_per_cell();
    ROR_TRY(check_cell_budget(name, h, cells));
  }
  // A front that lays many times the cells the area holds at this size is
  // growing instead of closing (a loop turned outward, round a hole).
  const double cell_limit =
      kCellFactor * enclosed_area(domain) / (h * h) + 16.0 * static_cast<double>(segments) + kCellSlack;
  if (opt.all_quad) ROR_TRY(parity(loops, name));
  ROR_TRY(check_simple(f, loops, name, h));
  // The loops (and the domain) the front and the core start from.
  std::vector<std::vector<std::uint32_t>> front_loops{loops.front()};
  std::vector<std::size_t> small_holes;
  ops::mesh::Domain front_domain{domain.outer, {}};
  for (std::size_t i = 0; i < domain.holes.size(); ++i) {
    if (over_small_holes && smaller_than_a_cell(domain.holes[i], h)) {
      small_holes.push_back(i + 1);
      continue;
    }
    front_loops.push_back(loops[i + 1]);
    front_domain.holes.push_back(domain.holes[i]);
  }

  // The grid core's boundary nodes (none without a core).
  std::vector<bool> rim;
  // Whether the front has frozen loops: only a grid core's are (every slot
  // made later is unfrozen), so without them every row's sizes are h,
  // with no pass over the front's slots to find none.
  bool any_frozen = false;
  std::deque<WorkItem> queue, deferred;
  std::vector<std::uint32_t> waiting;
  WorkList work;
  if (opt.core) {
    // A grid core lays its cells first; the front starts from the band it
    // leaves, its frozen loops an obstacle and a target for the rows (or,
    // with advance_core, advanced outward like holes).
    const std::vector<StartLoop> start = ROR_TRY(opt.core(f, front_domain, front_loops, opt.band, h, cancel));
    rim.assign(f.points.size(), false);
    for (const StartLoop& l : start)
      for (std::uint32_t v : l.nodes)
        if (!f.on_contour[v]) rim[v] = true;
    for (const StartLoop& l : start) {
      if (l.nodes.size() < 3) continue;
      if (l.frozen && !opt.advance_core) {
        front.add_frozen_loop(l.nodes);
        any_frozen = true;
      } else {
        queue.push_back({front.add_loop(l.nodes), 0});
      }
    }
  } else {
    for (const auto& l : front_loops)
      if (l.size() >= 3) queue.push_back({front.add_loop(l), 0});
  }
  if (tried) {
    const FailedStarts::Key key = start_key(f, front, queue, rim, opt.relax, opt.thinning);
    if (const FailedStarts::Entry* seen = tried->find(key)) {
      if (hole_refused) *hole_refused = seen->hole_refused;
      if (diverged) *diverged = seen->diverged;
      return seen->error;
    }
    *start = key;
  }
  const std::size_t budget = 64 * segments + 4096;
  std::size_t turns = 0;
  // Work since the cell count last grew: a front that only reshuffles its
  // nodes (seams and failed rows around a loop of thousands) is stuck, and
  // each such turn costs a pass over the loop.
  std::size_t stalled_work = 0, cells_seen = 0;
  // The bound on the walk (see kWorkFactor) before the cells laid count.
  const double work_limit =
      kWorkFactor * (static_cast<double>(segments) + enclosed_area(domain) / (h * h)) + kWorkSlack;
  // The cells that close a notch (below) are progress like any other: a
  // maze of unit corridors or a gear whose teeth no row fits is whittled a
  // cell at a time and then done. A loop of thousands whittled that way
  // (each turn a pass over it) is held by the bound on the total work.
  //
  // A stuck row changes nothing, and neither does a seam that is not
  // stitched, so a stuck loop taken again on the very next turn meets the
  // same fabric and front: its row is stuck at the same slot and its seam
  // search finds the same nothing. That turn's outcome is known without
  // planning the row again over the whole loop (whittling a loop of
  // hundreds, every notch took three such passes). It is still a turn and
  // still walks the loop, so the bounds see it as before.
  std::size_t stuck_turn = 0;
  WorkItem stuck_item{kNoSlot, 0};
  // Loop closure, its cells counted at kClosureUnits. With a budget, a
  // loop whose fill the budget cannot pay for is not filled: one closure
  // of a large loop is a triangulation of it, which the check at each turn
  // cannot stop half-way. Its cells are reckoned as the triangulation's,
  // the loop's area over that of an equilateral triangle of side the size
  // (a loop of 4,152 nodes over 1.7·10^5 squares of the size was filled
  // with 4.5·10^5 cells).
  auto closed = [&](std::uint32_t slot) -> Status {
    if (opt.work && std::isfinite(opt.work->budget)) {
      std::vector<P2> ring;
      for (std::uint32_t x : front.loop_slots(slot)) ring.push_back(f.points[front.slots[x].node]);
      const double cells = std::fmax(signed_area(ring), 0.0) / (0.25 * std::sqrt(3.0) * h * h);
      if (over_budget(kClosureUnits * cells)) return budget_spent();
    }
    const std::size_t before = f.quads.size() + f.tris.size();
    ROR_TRY(close_loop(f, front, slot, name, h, opt.all_quad, cancel));
    const std::size_t after = f.quads.size() + f.tris.size();
    if (after > before) closure_units += (kClosureUnits - kCellUnits) * static_cast<double>(after - before);
    units = front_units();
    return {};
  };
  const std::unique_ptr<RowCache> rows = make_row_cache();
  SeamHint seam_hint;
  for (;;) {
    WorkItem item;
    if (!queue.empty()) {
      item = queue.front();
      queue.pop_front();
    } else if (!work.empty()) {
      item = work.back();
      work.pop_back();
    } else if (!deferred.empty()) {
      item = deferred.front();
      deferred.pop_front();
    } else {
      break;
    }
    if (!front.slots[item.slot].alive) continue;
    ROR_TRY(cancel.check());
    ++turns;
    const std::size_t n = front.loop_size(item.slot);
    if (const std::size_t cells = f.quads.size() + f.tris.size(); cells != cells_seen) {
      cells_seen = cells;
      stalled_work = 0;
    }
    stalled_work += n;
    total_work += n;
    if (n < 3) {
      front.kill_loop(item.slot);
      continue;
    }
    const double laid = static_cast<double>(f.quads.size() + f.tris.size());
    units = front_units();
    if (over_budget(0)) return budget_spent();
    if (turns > budget || stalled_work > kStallFactor * f.points.size() + kStallSlack || laid > cell_limit ||
        static_cast<double>(total_work) > work_limit + kWorkFactor * laid) {
      if (diverged) *diverged = true;
      return fail(
          "{}: the advancing front did not converge with any front relaxation — it has taken {} turns on a contour "
          "of {} segments and is still not done. This is what a front that cannot settle looks like: try a target "
          "size closer to the contour's own spacing, or a contour discretised more evenly.",
          name, turns, segments);
    }
    // A small loop that runs clockwise around a real area (a hole of a few
    // segments, seen from the region around it) has that region on its
    // left, outside the loop: filling its inside would cover the hole, so
    // rows are laid on it as on a large loop. Only when rows keep failing
    // does it go to loop closure (which reports the fold).
    const bool small = n <= 6 || (item.stuck >= 3 && n == 7);
    // A hole too small for a row round it keeps its contour loop in the
    // front: the loop that closes round it later fills the region between
    // them by triangulation (with all_quad too: the triangles are paired
    // away afterwards). Only a hole still waiting when the front is done
    // is refused.
    const bool close_now = small && !(item.stuck < 3 && encloses_outside(f, front, item.slot, h));
    if ((close_now || item.stuck >= 3) && is_bare_hole(f, front, item.slot)) {
      waiting.push_back(item.slot);
      continue;
    }
    if (close_now) {
      ROR_TRY(closed(item.slot));
      continue;
    }
    if (item.stuck >= 3) {
      // A large loop held up by one spot (two sharp corners in a row where
      // rows met at an angle: no row of any height has a valid cell there)
      // loses a small notch round that spot, which closes by itself, and
      // goes on advancing; otherwise it would end in one large closure.
      if (item.failed != kNoSlot && front.slots[item.failed].alive &&
          cut_notch(f, front, item.failed, h, opt.all_quad, work, opt.thinning && opt.all_quad) != kNoSlot) {
        if (opt.thinning) zip_slit(f, front, h, opt.all_quad, work);
        continue;
      }
      if (unstick(f, front, item.slot, h, opt.all_quad, work)) continue;
      // A loop running round holes (clockwise, around a real area) that
      // no row fits any more is waiting for the rest of the front: its
      // region lies outside it, up to loops not yet advanced (the outer
      // boundary's, when the rows round the holes ran first). It is set
      // aside while other loops can move, and the seams join them when
      // they come within reach; closing it now could only report a fold.
      if (item.deferred < kDeferrals && (!queue.empty() || !work.empty() || !deferred.empty()) &&
          encloses_outside(f, front, item.slot, h)) {
        deferred.push_back({item.slot, 0, item.deferred + 1});
        continue;
      }
      ROR_TRY(closed(item.slot));
      continue;
    }
    if (item.stuck >= 1 && turns == stuck_turn + 1 && item.slot == stuck_item.slot &&
        item.stuck == stuck_item.stuck && item.failed == stuck_item.failed) {
      stuck_item = {item.slot, item.stuck + 1, 0, item.failed};
      stuck_turn = turns;
      work.push_back(stuck_item);
      continue;
    }
    const std::vector<double> sizes =
        any_frozen ? aim_at_frozen(f, front, item.slot, h) : std::vector<double>(n, h);
    auto [outcome, slot] = try_row(f, front, item.slot, h, sizes, opt.all_quad, opt.relax, *rows, opt.thinning);
    if (outcome == RowOutcome::Closed) continue;
    const std::uint32_t from = outcome == RowOutcome::Advanced ? slot : item.slot;
    if (auto s = find_seam(front, f.points, from, opt.all_quad, h, &seam_hint);
        s && seam(f, front, s->first, s->second, work))
      continue;
    if (outcome == RowOutcome::Advanced) {
      if (opt.thinning && loop_spacing(f, front, from) < kThinRow * h)
        queue.push_back({from, 0});
      else
        work.push_back({from, 0});
    } else {
      stuck_item = {from, item.stuck + 1, 0, slot};
      stuck_turn = turns;
      work.push_back(stuck_item);
    }
  }

  // A hole still waiting has been paved over (rows ran across it): the
  // cells round it are re-filled, graded down to its edges; only a hole
  // that cannot be so is refused (by loop closure, which names it).
  for (std::uint32_t slot : waiting) {
    if (!front.slots[slot].alive) continue;
    std::vector<std::uint32_t> hole;
    for (std::uint32_t s : front.loop_slots(slot)) hole.push_back(front.slots[s].node);
    if (ROR_TRY(fill_round_small_hole(f, hole, h, cancel))) {
      front.kill_loop(slot);
      continue;
    }
    ROR_TRY(closed(slot));
  }
  for (std::size_t k : small_holes)
    if (!ROR_TRY(fill_round_small_hole(f, loops[k], h, cancel))) {
      if (hole_refused) *hole_refused = true;
      const auto& pts = domain.holes[k - 1].points;
      return fail(
          "{}: the hole near ({:.6f}, {:.6f}) in the meshing plane is smaller than one cell of the size asked for "
          "({}), and the cells round it could not be graded down to it. Ask for a smaller size, or mesh the "
          "region round the hole apart with a size closer to the hole's own edges.",
          name, pts[0][0], pts[0][1], Num{h});
    }
  ROR_TRY(erase_thin_triangle_pairs(f, cancel));
  ROR_TRY(cancel.check());
  units = front_units();
  compact(f);
  // The finish's work is about in proportion to its cells: counted before
  // it starts, so that a finish the budget cannot pay for is not begun.
  units += kFinishUnits * static_cast<double>(f.quads.size() + f.tris.size());
  if (over_budget(0)) return budget_spent();
  ROR_TRY(finish(f, opt, rim, loops, name, cancel));
  return f;
}

}  // namespace

namespace {

// One relaxation: `diverged` is set when the front did not converge.
Result<Fabric> pave_relaxed(const ops::mesh::Domain& domain, const PaveOptions& opt, const Cancel& cancel,
                            std::string_view name, FailedStarts* tried, bool* diverged) {
  auto pave_once = [&](bool over_small_holes, bool* hole_refused) {
    std::optional<FailedStarts::Key> start;
    bool refused_at_hole = false, not_converging = false;
    auto f = paving::pave_once(domain, opt, cancel, name, over_small_holes, &refused_at_hole, tried, &start,
                               &not_converging);
    if (hole_refused) *hole_refused = refused_at_hole;
    *diverged = not_converging;
    // Only a refusal is a property of the start; an interruption is not.
    if (!f.ok() && start && f.error().kind() == ErrorKind::Message)
      tried->add(*start, f.error(), refused_at_hole, not_converging);
    return f;
  };
  // Holes smaller than a cell: rows cannot go round them (what closes
  // round one leaves cells as long as the size at its short edges), so
  // they are paved over and carved out again, graded down to their edges.
  // Should that fail, the plain front is tried.
  const double h = opt.size.value_or(0);
  const bool small = !opt.all_quad && std::any_of(domain.holes.begin(), domain.holes.end(), [&](const auto& l) {
    return h > 0 && smaller_than_a_cell(l, h);
  });
  if (!small) return pave_once(false, nullptr);
  bool hole_refused = false;
  auto over = pave_once(true, &hole_refused);
  if (over.ok() || over.error().kind() == ErrorKind::Interrupted) return over;
  auto plain = pave_once(false, nullptr);
  if (plain.ok() || plain.error().kind() == ErrorKind::Interrupted || !hole_refused) return plain;
  *diverged = false;
  return over;
}

}  // namespace

Result<Fabric> pave_inner(const ops::mesh::Domain& domain, const PaveOptions& opt, const Cancel& cancel,
                          std::string_view name, FailedStarts* tried) {
  // A front that does not converge with the relaxation asked (a ring
  // narrower than the size, where the freely relaxed rows of outline and
  // hole overrun each other and the loop left turns outward) is paved
  // again with each other relaxation in the option's order; the first
  // that converges gives the fabric. When none does, the refusal is the
  // one of the relaxation asked.
  std::optional<Error> first;
  constexpr FrontRelax kAll[] = {FrontRelax::Free, FrontRelax::Along, FrontRelax::None};
  std::vector<FrontRelax> order{opt.relax};
  for (FrontRelax r : kAll)
    if (r != opt.relax && opt.other_relaxations) order.push_back(r);
  for (FrontRelax relax : order) {
    PaveOptions o = opt;
    o.relax = relax;
    bool diverged = false;
    auto f = pave_relaxed(domain, o, cancel, name, tried, &diverged);
    if (f.ok() || !diverged) return f;
    if (!first) first = f.error();
  }
  // Then once with the relaxation asked and the thinning rules (see
  // PaveOptions::thinning), only here: they lowered the worst cell of
  // rings the plain front paves (0.495 to 0.379 on a 1,000/600 ellipse),
  // while every thin ring of 2,999-3,001/999-1,001 segments that no
  // relaxation paves came out at a worst of 0.46-0.63 and under 1 %
  // triangles, where the triangulation's fill has 17 % and 0.33.
  // A refusal of that try is the plain front's, which the user can act on.
  if (opt.other_relaxations && !opt.thinning) {
    PaveOptions o = opt;
    o.thinning = true;
    bool diverged = false;
    auto f = pave_relaxed(domain, o, cancel, name, tried, &diverged);
    if (f.ok()) f->thinned = true;
    if (f.ok() || f.error().kind() == ErrorKind::Interrupted) return f;
  }
  return *first;
}

namespace {

// The triangulation of all_quad's fallback is refined to kTriangulationSize
// times the paver's size: a quadrangle of side h is two triangles with a
// side of h√2, and the pairs then come out at about the front's count of
// cells (a disc of radius 5 at 0.5: 1.29 times the area over the size
// squared, paved 1.24; at the size itself 2.68). The further
// triangulations of that fallback, against that, and the largest
// domain, in cells at the size, it fills.
constexpr double kTriangulationSize = 1.4142135623730951;
constexpr double kFinerTriangulation[] = {0.75, 0.5, 0.35, 0.25};
constexpr double kAllQuadFallbackCells = 20000;

// The cells a finished paving holds (compacted: no dead quadrangle left).
double cell_count(const Fabric& f) { return static_cast<double>(f.quads.size() + f.tris.size()); }

// Whether every loop of a domain has an even number of segments (all_quad
// refuses the others at once).
bool all_loops_even(const ops::mesh::Domain& d) {
  if (d.outer.points.size() % 2 != 0) return false;
  return std::all_of(d.holes.begin(), d.holes.end(), [](const auto& l) { return l.points.size() % 2 == 0; });
}

// A domain's triangulation as a fabric: the contour nodes first, in loop
// order, outer loop first, as in seeding (fixed), the new nodes after them
// (free).
Result<Fabric> fabric_of(delaunay2d::DomainResult r, const ops::mesh::Domain& domain,
                         std::vector<std::vector<std::uint32_t>>& loops, std::string_view name) {
  Fabric f;
  const std::size_t n = r.ids.size();
  f.node_ids = std::move(r.ids);
  f.points = std::move(r.points);
  f.free.assign(f.points.size(), true);
  f.on_contour.assign(f.points.size(), false);
  for (std::size_t k = 0; k < n; ++k) {
    f.free[k] = false;
    f.on_contour[k] = true;
  }
  f.quads = std::move(r.quads);
  f.tris = std::move(r.leftover);
  std::uint32_t next = 0;
  auto seed = [&](const ops::mesh::Loop2D& l) {
    std::vector<std::uint32_t> nodes;
    for (std::size_t i = 0; i < l.nodes.size(); ++i) nodes.push_back(next++);
    for (std::size_t i = 0; i < nodes.size(); ++i)
      f.contour_edges.insert(Fabric::edge_key(nodes[i], nodes[(i + 1) % nodes.size()]));
    loops.push_back(std::move(nodes));
  };
  seed(domain.outer);
  for (const auto& hole : domain.holes) seed(hole);
  if (next != n) return fail("{}: the triangulation's contour nodes do not match the domain's (internal error)", name);
  return f;
}

// The fill of a domain no front could pave, without all_quad: the
// quad-dominant mesh of the surface triangulation at the pavers' size,
// exactly as triangulate_surface(…, "QUA4") makes it (its triangles
// paired into quadrangles, the pairs smoothed, needles re-filled, the
// result checked). Paving's own finish made it worse, not better: over 38
// contours its cells' mean smallest corner sine was 0.587 against the
// triangulation's 0.717.
Result<Fabric> triangulated_fabric(const ops::mesh::Domain& domain, std::optional<double> size,
                                   std::string_view name, const Cancel& cancel) {
  std::vector<std::vector<std::uint32_t>> loops;
  return fabric_of(ROR_TRY(delaunay2d::mesh_domain(domain, ElementType::QUA4, size, cancel)), domain, loops, name);
}

// With all_quad, the triangulation refined to the size with its triangles
// paired into quadrangles, then finished like a paved fabric, so its
// leftover triangles are paired away along paths of quadrangles and its
// wide quadrangles mended or refused the same way. The triangulation goes
// without the fans of long contour edges (see delaunay_fill): their
// triangles would pair into quadrangles wider than 170°.
Result<Fabric> recombined_fabric(const ops::mesh::Domain& domain, const PaveOptions& opt, std::string_view name,
                                 const Cancel& cancel) {
  delaunay2d::DomainResult r =
      ROR_TRY(delaunay2d::mesh_domain(domain, ElementType::QUA4, opt.size, cancel, false, false));
  ROR_TRY(cancel.check());
  std::vector<std::vector<std::uint32_t>> loops;
  Fabric f = ROR_TRY(fabric_of(std::move(r), domain, loops, name));
  if (opt.all_quad) ROR_TRY(parity(loops, name));
  std::vector<bool> rim;
  ROR_TRY(finish(f, opt, rim, loops, name, cancel));
  return f;
}

// Whether more than kNarrowNodes of a domain's contour nodes lie within
// kNarrowReach·h of a contour segment not their own (any loop's). Holes
// smaller than a cell are left out: the front paves over them and grades
// the cells round them down (a plate with 400 holes a tenth of the size
// across is paved so, and kept), whatever the triangulation does there.
bool narrow_contour(const ops::mesh::Domain& d, double h) {
  std::vector<EdgeGrid::Seg> segs;
  std::vector<const ops::mesh::Loop2D*> loops{&d.outer};
  for (const auto& hole : d.holes)
    if (!smaller_than_a_cell(hole, h)) loops.push_back(&hole);
  for (const auto* l : loops)
    for (std::size_t i = 0; i < l->points.size(); ++i)
      segs.push_back({static_cast<std::uint32_t>(segs.size()), l->points[i], l->points[(i + 1) % l->points.size()]});
  if (segs.empty()) return false;
  const double reach = kNarrowReach * h;
  const EdgeGrid grid(segs, reach);
  std::size_t near = 0, first = 0;
  for (const auto* l : loops) {
    const std::size_t n = l->points.size();
    for (std::size_t i = 0; i < n; ++i) {
      const P2& p = l->points[i];
      // The node's own segments: the one it starts and the one it ends.
      const std::size_t own = first + i, before = first + (i + n - 1) % n;
      near += grid.any_near(P2{p[0] - reach, p[1] - reach}, P2{p[0] + reach, p[1] + reach}, [&](std::uint32_t k) {
        return k != own && k != before && distance_to_segment(p, segs[k].a, segs[k].b) < reach;
      });
    }
    first += n;
  }
  return static_cast<double>(near) > kNarrowNodes * static_cast<double>(segs.size());
}

// The share of `area` covered by a fabric's cells whose sides are under
// `side` long on the mean.
double narrow_cell_share(const Fabric& f, double side, double area) {
  double covered = 0;
  auto cell = [&](const std::uint32_t* v, int n) {
    double twice = 0, sides = 0;
    for (int k = 0; k < n; ++k) {
      const P2 &a = f.points[v[k]], &b = f.points[v[(k + 1) % n]];
      twice += a[0] * b[1] - b[0] * a[1];
      sides += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    if (sides < side * n) covered += 0.5 * std::abs(twice);
  };
  for (const Quad& q : f.quads) cell(q.data(), 4);
  for (const Tri& t : f.tris) cell(t.data(), 3);
  return area > 0 ? covered / area : 0;
}

// The triangles of a fabric with a corner outside the needle bounds.
std::size_t needles_in(const Fabric& f) {
  std::size_t count = 0;
  for (const Tri& t : f.tris) count += is_needle(f.points[t[0]], f.points[t[1]], f.points[t[2]]);
  return count;
}

// The smallest corner of a fabric's triangles in degrees (180 without
// triangles).
double smallest_triangle_corner(const Fabric& f) {
  double least = 180;
  for (const Tri& t : f.tris)
    for (int k = 0; k < 3; ++k) {
      const P2 &a = f.points[t[(k + 2) % 3]], &b = f.points[t[k]], &c = f.points[t[(k + 1) % 3]];
      const double ux = a[0] - b[0], uy = a[1] - b[1], vx = c[0] - b[0], vy = c[1] - b[1];
      least = std::min(least, std::atan2(std::abs(ux * vy - uy * vx), ux * vx + uy * vy) * (180.0 / std::numbers::pi));
    }
  return least;
}

// Calls visit(sine) with, for each of a fabric's cells, the sine of its
// sharpest or widest corner (1 for a square, 0.87 for an equilateral
// triangle).
template <class Visit>
void for_each_corner_sine(const Fabric& f, Visit&& visit) {
  auto cell = [&](const std::uint32_t* v, int n) {
    double worst = 1;
    for (int k = 0; k < n; ++k) {
      const P2 &a = f.points[v[(k + n - 1) % n]], &b = f.points[v[k]], &c = f.points[v[(k + 1) % n]];
      const double ux = a[0] - b[0], uy = a[1] - b[1], wx = c[0] - b[0], wy = c[1] - b[1];
      const double lengths = std::hypot(ux, uy) * std::hypot(wx, wy);
      worst = std::min(worst, lengths > 0 ? std::abs(ux * wy - uy * wx) / lengths : 0.0);
    }
    visit(worst);
  };
  for (const Quad& q : f.quads) cell(q.data(), 4);
  for (const Tri& t : f.tris) cell(t.data(), 3);
}

// The mean of those sines over the cells.
double mean_corner_sine(const Fabric& f) {
  double sum = 0;
  for_each_corner_sine(f, [&](double worst) { sum += worst; });
  const std::size_t cells = f.quads.size() + f.tris.size();
  return cells > 0 ? sum / static_cast<double>(cells) : 0;
}

// The cells whose sharpest or widest corner has a sine below kPoorSine
// (a corner under 17.5° or over 162.5°).
std::size_t poor_cells(const Fabric& f) {
  std::size_t count = 0;
  for_each_corner_sine(f, [&](double worst) { count += worst < kPoorSine; });
  return count;
}

// The share of a fabric's cells that are triangles.
double triangle_share(const Fabric& f) {
  const std::size_t cells = f.quads.size() + f.tris.size();
  return cells > 0 ? static_cast<double>(f.tris.size()) / static_cast<double>(cells) : 0;
}

// The smallest corner sine of a fabric's cells (its worst scaled
// Jacobian; 1 with no cell).
double worst_corner_sine(const Fabric& f) {
  double worst = 1;
  for_each_corner_sine(f, [&](double w) { worst = std::min(worst, w); });
  return worst;
}

// The sharpest corner of any of a fabric's cells, in degrees (180 with no
// cell).
double smallest_corner(const Fabric& f) {
  double least = 180;
  auto cell = [&](const std::uint32_t* v, int n) {
    for (int k = 0; k < n; ++k) {
      const P2 &a = f.points[v[(k + n - 1) % n]], &b = f.points[v[k]], &c = f.points[v[(k + 1) % n]];
      const double ux = a[0] - b[0], uy = a[1] - b[1], wx = c[0] - b[0], wy = c[1] - b[1];
      least = std::min(least, std::atan2(std::abs(ux * wy - uy * wx), ux * wx + uy * wy) * (180.0 / std::numbers::pi));
    }
  };
  for (const Quad& q : f.quads) cell(q.data(), 4);
  for (const Tri& t : f.tris) cell(t.data(), 3);
  return least;
}

// The triangulation's mesh is refined to the size and its triangles paired
// into quadrangles greedily: it holds about twice the cells of a paving at
// the same size and some 15-20 % triangles. It stands for a worse-shaped
// paving only where it loses nothing on the worst cell as well: a paving
// whose worst cell is better than every cell of the triangulation's mesh
// is kept, whatever its mean (a ring whose rows met a few cells short of
// a quadrangle had been given up for a mesh of twice its cells, 17 %
// triangles and a worst scaled Jacobian of 0.28 against its 0.55).
bool keeps_worst_cell(const Fabric& triangulation, const Fabric& paving) {
  return worst_corner_sine(triangulation) >= worst_corner_sine(paving);
}

// Whether the domain's triangulation is better shaped than a paving with
// triangles by the margins given: its mean corner sine more than `mean`
// higher, and its share of triangles `share` lower, or at most
// kShareSlack - `share` higher with under `poor` times the paving's poor
// cells (or the paving mostly poor). With no margins ({0, 0, 1}) this is
// the test at the end of pave_domains.
struct Margins {
  double mean, share, poor;
};

bool better_shaped(const Fabric& triangulation, const Fabric& paving, const Margins& m) {
  if (paving.tris.empty() || !(mean_corner_sine(triangulation) > mean_corner_sine(paving) + m.mean)) return false;
  const double share_p = triangle_share(paving), share_t = triangle_share(triangulation);
  if (share_t <= share_p - m.share) return true;
  const std::size_t poor_p = poor_cells(paving), poor_t = poor_cells(triangulation);
  return static_cast<double>(poor_t) < m.poor * static_cast<double>(poor_p) &&
         (share_t <= share_p + kShareSlack - m.share || 2 * poor_p > paving.quads.size() + paving.tris.size());
}

// A paving with triangles as it stands before its re-paving, against the
// domain's triangulation, which replaces it at the end when better shaped
// with no margins (and no more needles; see pave_domains). The re-paving
// and the rest of the finish move those measures little: over 584 family
// calls that came to the test (gears, mazes, rings, stars, spiky stars,
// the reports' contours; the three pavers) the mean corner sine moved by
// +0.002 in the median call and by -0.07 to +0.08 at most, and the share
// of triangles fell by 0.1 at most. So the triangulation is taken at once
// where it is better shaped by margins the rest of the finish has not been
// seen to close (kPlainly), with no more needles. That took 58 of the 90
// pavings the triangulation replaced there and none it kept, where the
// test without margins took six kept pavings.
constexpr Margins kPlainly{0.1, 0.05, 0.8};

bool plainly_better(const Fabric& triangulation, const Fabric& paving) {
  return needles_in(triangulation) <= needles_in(paving) && better_shaped(triangulation, paving, kPlainly) &&
         keeps_worst_cell(triangulation, paving);
}

// Whether a paving of quadrangles alone is at least as good as another
// mesh of the same domain by every measure a user reads off a mesh: its
// worst cell and its sharpest corner no worse, its mean corner sine no
// lower (to kMeanNoise) and no more cells (to kCellsNoise); its share of
// triangles, none, is never higher. The sharpest corner is a measure of
// its own: a worst cell judged by its widest corner hides a sharper one
// elsewhere (a gear's paving with 1.4 % triangles, worst corner sine 0.457
// at a corner of 152.8° and sharpest corner 33.9°, had been replaced by
// all_quad's of worst 0.460 and sharpest corner 28.8°).
constexpr double kMeanNoise = 0.002;
constexpr double kCellsNoise = 0.01;

// The all_quad paving set against a mesh is held to kCompareWork times the
// work of the pavings that made that mesh (see PaveWork), plus
// kCompareSlack units (a few milliseconds, so that small domains are
// always compared to the end). Over the 215 comparisons of the mesher
// tests, the 40 won took 0.90 to 1.74 times that work (the most where the
// all_quad ladder's third rung won, two refused before it, on a ring of
// 699 cells); the rings of 600/600 to 2,000/700 and 1,200/1,200 segments
// 0.90-1.11. On a wavy polygon of 3,000 nodes, whose all_quad pavings
// are refused rung after rung or hold 27 % more cells, the comparison had
// taken 2.6 and 4.1 times the work (grid_surface, grid_surface2: the
// calls went from 3.1 to 7.3 s and from 4.0 to 13-14 s, the same mesh
// returned).
constexpr double kCompareWork = 2;
constexpr double kCompareSlack = 20000;

bool shaped_no_worse(const Fabric& quads, const Fabric& other) {
  return quads.tris.empty() && worst_corner_sine(quads) >= worst_corner_sine(other) &&
         smallest_corner(quads) >= smallest_corner(other) &&
         mean_corner_sine(quads) >= mean_corner_sine(other) - kMeanNoise;
}

bool no_worse_than(const Fabric& quads, const Fabric& other) {
  return shaped_no_worse(quads, other) && cell_count(quads) <= (1 + kCellsNoise) * cell_count(other);
}

// Whether a paving of quadrangles alone is better than another mesh with
// triangles on every measure of shape (its worst cell and its mean higher)
// while it holds more cells than no_worse_than lets it: the other mesh is
// kept for its fewer cells, and the user is told (an off-centre ring of
// 600/200 segments kept 4 % triangles at a worst of 0.32 and a mean of
// 0.907 where all_quad paves it at 0.59 and 0.913 in 5 % more cells).
bool better_shaped_in_more_cells(const Fabric& quads, const Fabric& other) {
  return quads.tris.empty() && !other.tris.empty() && worst_corner_sine(quads) > worst_corner_sine(other) &&
         mean_corner_sine(quads) > mean_corner_sine(other) &&
         cell_count(quads) > (1 + kCellsNoise) * cell_count(other);
}

// A refusal's advice made to fit the call. The pavers' refusals advise a
// size closer to the contour's own spacing; at the default size that is
// the size already (a smooth ring of 3,000/2,000 even segments was told
// so), so there the advice names the size used instead. With all_quad,
// a domain too large for the triangulation's fill says so.
Error fitted_refusal(const Error& e, const PaveOptions& opt, double h, double cells) {
  if (e.kind() != ErrorKind::Message || e.is_argument()) return e;
  std::string text = e.payload();
  if (!opt.size) {
    const std::string used = fmt::format("the size used is the contour's own mean spacing ({:.4g})", h);
    struct Phrase {
      std::string_view from;
      std::string to;
    };
    const Phrase phrases[] = {
        {" or a size closer to the contour's own spacing", "; " + used},
        {"; try a size closer to the contour's own spacing", "; " + used},
        {"for the element size asked of it: discretise it closer to the target size, or ask for a larger one.",
         "for the element size used, the contour's own mean spacing (" + fmt::format("{:.4g}", h) +
             "): discretise it more evenly, or ask for a smaller size."},
        {": try a target size closer to the contour's own spacing, or a contour discretised more evenly.",
         "; " + used + ": try a contour discretised more evenly" +
             (opt.all_quad ? std::string(", or all_quad=False (the domain is then filled with triangles left in a "
                                         "TRI3 sub-mesh).")
                           : std::string("."))},
    };
    for (const Phrase& p : phrases)
      if (const std::size_t at = text.find(p.from); at != std::string::npos) {
        text.replace(at, p.from.size(), p.to);
        break;
      }
  }
  if (opt.all_quad && cells > kAllQuadFallbackCells)
    text += fmt::format(
        " (the fill of a domain no front paves by a triangulation paired into quadrangles is tried with all_quad only "
        "on domains of up to {:.0f} cells at the size; this one holds about {:.0f})",
        kAllQuadFallbackCells, cells);
  if (text == e.payload()) return e;
  return Error::message(std::move(text));
}

// A ring of one outline round one hole whose rows allow it (see
// ring_fabric): rows of quadrangles along spokes, then finished like a
// paved fabric. Nothing when the rows do not allow it or the finish
// refuses; an interruption is returned.
Result<std::optional<Fabric>> ring_domain(const ops::mesh::Domain& domain, const PaveOptions& opt,
                                          std::string_view name, const Cancel& cancel) {
  double perimeter = 0;
  std::size_t segments = 0;
  std::vector<std::vector<std::uint32_t>> loops;
  std::uint32_t next = 0;
  for (const ops::mesh::Loop2D* l : {&domain.outer, domain.holes.empty() ? nullptr : &domain.holes[0]}) {
    if (!l) continue;
    std::vector<std::uint32_t> nodes;
    for (std::size_t i = 0; i < l->points.size(); ++i) {
      const auto& a = l->points[i];
      const auto& b = l->points[(i + 1) % l->points.size()];
      perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
      nodes.push_back(next++);
    }
    segments += l->points.size();
    loops.push_back(std::move(nodes));
  }
  const double h = opt.size ? *opt.size : perimeter / static_cast<double>(std::max<std::size_t>(segments, 1));
  if (opt.all_quad && !parity(loops, name).ok()) return std::optional<Fabric>{};
  // First with every cell within 170° as laid; else (a thin ring whose
  // transitions are that wide halfway along the spokes) as laid and
  // finished as with all_quad (its loops are even: wide corners opened by
  // moving the new nodes, or the ring refused), so that it is kept only
  // as quadrangles within 170°, with or without all_quad.
  // A thin ring is also tried with the other alignments of its loops'
  // nodes: where its transitions fall decides whether the smoothing can
  // open them (up to kRingAlignments finishes, only on rings the rows fit).
  for (std::size_t attempt = 0; attempt <= kRingAlignments; ++attempt) {
    const bool fair = attempt == 0;
    std::optional<Fabric> f = ring_fabric(domain, h, fair, fair ? 0 : attempt - 1);
    if (!f) continue;
    compact(*f);
    PaveOptions o = opt;
    o.all_quad = opt.all_quad || !fair;
    std::vector<bool> rim;
    if (Status done = finish(*f, o, rim, loops, name, cancel); !done.ok()) {
      if (done.error().kind() == ErrorKind::Interrupted) return done.error();
      continue;
    }
    return f;
  }
  return std::optional<Fabric>{};
}

}  // namespace

bool no_worse_shaped(const Fabric& f, const Fabric& other) {
  return smallest_corner(f) >= smallest_corner(other) && worst_corner_sine(f) >= worst_corner_sine(other) &&
         mean_corner_sine(f) >= mean_corner_sine(other) && triangle_share(f) <= triangle_share(other);
}

Result<Mesh> materialize(const ops::mesh::Contour& contour, const std::vector<Fabric>& fabrics,
                         std::string_view name, const Cancel& cancel, std::optional<double> size) {
  std::vector<PlanarDomain> domains;
  for (const Fabric& f : fabrics) domains.push_back({f.node_ids, f.points, f.quads, f.tris});
  return materialize_planar(contour, domains, name, cancel, size);
}

Result<Mesh> pave_surface_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                      bool all_quad, FrontRelax relax, const Cancel& cancel) {
  constexpr std::string_view name = "pave_surface";
  if (type != ElementType::QUA4 && type != ElementType::QUA8 && type != ElementType::QUA9)
    return fail("{}: element_type must be QUA4, QUA8 or QUA9, got {}", name, ror::name(type));
  if (size && !(*size > 0)) return fail("{}: size must be > 0, got {}", name, Num{*size});
  if (size && !std::isfinite(*size)) return fail("{}: size must be a finite length, got {}", name, Num{*size});
  const PaveOptions opt{size, all_quad, relax};
  return pave_domains(
      contour, type, [&](const ops::mesh::Domain& d, const PaveOptions& o) { return pave_inner(d, o, cancel, name); },
      opt, name, cancel);
}

Result<Mesh> pave_domains(const Mesh& contour, ElementType type, const DomainPaver& pave, const PaveOptions& opt,
                          std::string_view name, const Cancel& cancel) {
  const ops::mesh::Contour c = ROR_TRY(ops::mesh::parse(name, contour));
  // The same refusal of crossing or touching loops as every planar mesher,
  // naming the loops, before any domain is paved.
  ROR_TRY(check_loops_simple(c, name));
  std::vector<Fabric> fabrics;
  // The domains whose fill is the triangulation's mesh, and why the first
  // of them is, for the one warning that says so.
  std::size_t triangulated_domains = 0;
  std::string why_triangulated;
  auto stands_for_paving = [&](std::string why) {
    if (triangulated_domains++ == 0) why_triangulated = std::move(why);
  };
  // The domains whose mesh the same call's all_quad paving beats on every
  // measure of shape, in more cells, and the figures of the first of them,
  // for the one warning that says so.
  std::size_t quads_better_domains = 0;
  std::string quads_better;
  // The domains whose mesh was not set against the same call's all_quad
  // paving because that paving was stopped at its work budget, and the
  // figures of the first of them, for the one warning that says so.
  std::size_t uncompared_domains = 0;
  std::string uncompared;
  for (const auto& d : c.domains) {
    // A ring whose rows allow it is meshed as rings of quadrangles.
    if (std::optional<Fabric> ring = ROR_TRY(ring_domain(d, opt, name, cancel))) {
      fabrics.push_back(std::move(*ring));
      continue;
    }
    const double h = mean_spacing(d, opt.size);
    // The triangulation's mesh of the domain, once made.
    std::optional<Result<Fabric>> triangulated;
    if (!opt.all_quad && narrow_contour(d, h)) {
      triangulated = triangulated_fabric(d, opt.size, name, cancel);
      const Result<Fabric>& g = *triangulated;
      if (!g.ok() && g.error().kind() == ErrorKind::Interrupted) return g.error();
      const double area = enclosed_area(d);
      if (g.ok() && reached_size(*g, area) < kNarrowReached * h &&
          narrow_cell_share(*g, kNarrowSide * h, area) > kNarrowArea) {
        stands_for_paving(
            "its contour is mostly narrower than the size, and no front was tried; the quad-dominant mesh of "
            "triangulate_surface(…, \"QUA4\") fills it");
        fabrics.push_back(std::move(triangulated->value()));
        continue;
      }
    }
    // Without all_quad, a paving with triangles is set against the
    // triangulation before its re-paving (see plainly_better), which is
    // made then if not before.
    const std::function<bool(const Fabric&)> rival = [&](const Fabric& paving) {
      if (!triangulated) triangulated = triangulated_fabric(d, opt.size, name, cancel);
      return triangulated->ok() && plainly_better(**triangulated, paving);
    };
    PaveOptions domain_opt = opt;
    if (!opt.all_quad) domain_opt.rival = &rival;
    PaveWork kept_work;
    domain_opt.work = &kept_work;
    // Why the triangulation's mesh `t` stands for a paving `p` of the
    // domain with triangles or stopped short of the size (see below), or
    // nothing where the paving stands.
    auto gives_way_to = [&](const Fabric& t, const Fabric& p) -> const char* {
      const double area = enclosed_area(d);
      const bool short_of_size = opt.size && reached_size(p, area) > kStoppedShort * *opt.size;
      const std::size_t needles = needles_in(p), t_needles = needles_in(t);
      if (t_needles < needles) return "the paving left a triangle with a corner under 1° or over 175°";
      if (t_needles <= needles && short_of_size && reached_size(t, area) < reached_size(p, area))
        return "the paving's cells stopped short of the size";
      if (t_needles <= needles && better_shaped(t, p, {0, 0, 1}) && keeps_worst_cell(t, p))
        return "the paving's cells were worse shaped";
      return nullptr;
    };
    Result<Fabric> f = pave(d, domain_opt);
    // The fans of long loop edges in the loop closures' fills (the
    // triangulation's 4° fans, see delaunay_fill) lift some pavings'
    // sharpest corners (a square with a side in 300 segments at 0.1: 14.0°
    // against 10.1° without them) and lower others (a triangle with a side
    // in 300 segments at its own spacing: 5.53° against 5.96°, the release
    // before the fans). A paving whose closures laid fans is paved again
    // without them, and kept only where it is no worse shaped than that
    // paving on any measure (see no_worse_shaped); the fanless one stands
    // otherwise, with the pavings after it (fanned segments, below) paved
    // the same way, unless it would give way to the triangulation's mesh
    // (below) where the fanned one does not: then the fanned one goes on
    // (a triangle with a side in 200 segments: the fanned closures' paving,
    // sharpest corner 1.05°, mean 0.846, goes on to be paved over fans of
    // its long sides, 4,712 cells at 4.0° and a mean of 0.949; the fanless
    // one's mean, 0.817, is under the triangulation's 0.840). The meter
    // is that of the paving kept.
    if (!opt.all_quad && f.ok() && !f->yielded && f->closure_fan_nodes > 0) {
      PaveOptions fanless = domain_opt;
      fanless.closure_fans = false;
      PaveWork fanless_work;
      fanless.work = &fanless_work;
      Result<Fabric> g = pave(d, fanless);
      if (!g.ok() && g.error().kind() == ErrorKind::Interrupted) return g.error();
      auto stands = [&](const Fabric& p) -> Result<bool> {
        const double area = enclosed_area(d);
        if (p.tris.empty() && !(opt.size && reached_size(p, area) > kStoppedShort * *opt.size)) return true;
        if (!triangulated) triangulated = triangulated_fabric(d, opt.size, name, cancel);
        if (!triangulated->ok() && triangulated->error().kind() == ErrorKind::Interrupted)
          return triangulated->error();
        return !triangulated->ok() || !gives_way_to(**triangulated, p);
      };
      if (g.ok() && !g->yielded && !no_worse_shaped(*f, *g) && (ROR_TRY(stands(*g)) || !ROR_TRY(stands(*f)))) {
        f = std::move(g);
        kept_work = fanless_work;
        domain_opt.closure_fans = false;
      }
    }
    // A paving left with needles beside a segment many times longer than
    // the size (a grid core is laid at the size up to a band or two from
    // the contour, and the band's cells close against a segment hundreds
    // of sizes long in triangles fanned from its ends: a hexagon with one
    // side in 1,000 segments kept 99 triangles under 1° and was given up
    // for the triangulation's mesh of 1.8 times its cells and 18 %
    // triangles) is paved again, without all_quad, with such segments
    // fanned first (see fan_long_segments), and kept so when that leaves
    // fewer needles. The rims are paved at the domain's size (their
    // segments, of one to two sizes, would make a default size finer).
    // Only pavings with a grid core are so redone: a free front's rows
    // start from the segments and its loop closures fan the long ones
    // themselves, and its paving of the fanned domain came out with more
    // cells, and on some contours more triangles, than its own.
    if (!opt.all_quad && opt.core && f.ok() && !f->yielded && needles_in(*f) > 0)
      if (const Fanned fanned = fan_long_segments(d, h); fanned.any()) {
        PaveOptions fanned_opt = domain_opt;
        fanned_opt.size = h;
        Result<Fabric> g = pave(fanned.domain, fanned_opt);
        if (!g.ok() && g.error().kind() == ErrorKind::Interrupted) return g.error();
        if (g.ok()) {
          Fabric fg = with_fans(std::move(*g), fanned);
          if (fg.yielded || needles_in(fg) < needles_in(*f)) f = std::move(fg);
        }
      }
    // What the warning says when the domain's fill is the triangulation's
    // mesh, once it is.
    std::string triangulation_why;
    // A paving the triangulation plainly beats gives way to it here, and
    // that mesh goes on to the comparison with all_quad below.
    const bool yielded = f.ok() && f->yielded;
    const bool last_try = f.ok() && f->thinned;
    if (yielded) {
      triangulation_why =
          "the paving's cells were plainly worse shaped than those of the quad-dominant mesh of "
          "triangulate_surface(…, \"QUA4\"), which fills it";
      f = std::move(triangulated->value());
    }
    // Without all_quad, a front that gives way on a domain whose loops are
    // all even is paved again with all_quad, whose rows differ (a ring of
    // 3,000/1,000 segments with its hole off centre, whose free rows came
    // within a few cells of closing when their walk was stopped, is paved
    // with all_quad in 90,807 quadrangles of worst scaled Jacobian 0.62):
    // what the user gets from the paver is then never worse than what the
    // same call with all_quad gives. Its paving takes the failed one's
    // place in the tests below. So does it that of a paving of the last
    // try (see PaveOptions::thinning) when no worse shaped, whatever its
    // cells: the all_quad front converged where no plain front did (that
    // ring's last try has 82,223 cells, 0.4 % triangles and a worst of
    // 0.51). The last try is not left until all_quad's paving fails: on
    // four of nine even thin rings of 3,000/1,000 segments (hole radius
    // 0.91-0.92 off by 0.01-0.03) all_quad's paving had a worst of
    // 0.24-0.33, the last try's 0.53-0.63.
    PaveOptions quads_only = opt;
    quads_only.all_quad = true;
    bool quads_tried = false;
    if (!opt.all_quad && all_loops_even(d) &&
        ((!f.ok() && f.error().kind() == ErrorKind::Message && !f.error().is_argument()) ||
         last_try)) {
      quads_tried = true;
      Result<Fabric> q = pave(d, quads_only);
      if (!q.ok() && q.error().kind() == ErrorKind::Interrupted) return q.error();
      if (q.ok() && (!f.ok() || shaped_no_worse(*q, *f))) f = std::move(q);
    }
    // A domain the front refuses (a front that does not converge with any
    // relaxation, a band no rung of a grid ladder could pave, all_quad's
    // leftovers) is filled by the triangulation instead when that gives a
    // valid mesh; otherwise the front's refusal stands.
    // With all_quad, a triangulation whose pairing leaves triangles is
    // tried finer: its triangles fall otherwise, and the paths between
    // them with them. With all_quad only domains of up to
    // kAllQuadFallbackCells cells at the size are so filled: on a larger
    // one the pairing and the smoothing of its paths cost about 10 s per
    // try (a 20,000-vertex polygon at 10^5 cells, refused after 25 s
    // without the fallback and after 58 s with three tries).
    if (!opt.all_quad) {
      // Without all_quad the triangulation's quad-dominant mesh stands in
      // for a front that failed, and for a paving that does worse than it:
      // one that left a needle (a row laid along a contour segment many
      // times longer than the size ends on it in a triangle of under 1°),
      // one whose cells stop short of the size asked (a front that cannot
      // leave a coarse contour closes it as a cell or two), and one with
      // triangles whose cells are worse shaped on the mean (a thin ring
      // the front closes at once, by loop closure's splits) and either not
      // more often triangles, or more often poorly shaped and at most
      // kShareSlack less often triangles (a front whittled round spikes
      // narrower than the size, whose paving is as much triangles as the
      // triangulation's mesh and worse in every cell measure, must not be
      // kept for a share of quadrangles higher by a point), or mostly
      // poorly shaped whatever its share (spikes whose cells the smoothing
      // shears along them). A paving of quadrangles alone is kept unless it
      // left a needle or stopped short of the size.
      const bool failed = !f.ok() && f.error().kind() == ErrorKind::Message;
      const double area = enclosed_area(d);
      const bool short_of_size = f.ok() && opt.size && reached_size(*f, area) > kStoppedShort * *opt.size;
      if (!yielded && (failed || (f.ok() && !f->tris.empty()) || short_of_size)) {
        Result<Fabric> g = triangulated ? std::move(*triangulated) : triangulated_fabric(d, opt.size, name, cancel);
        if (!g.ok() && g.error().kind() == ErrorKind::Interrupted) return g.error();
        if (g.ok()) {
          const std::size_t g_needles = needles_in(*g);
          // A paving with triangles, worse shaped on the mean than the
          // triangulation's mesh, gives way to it when it is not less often
          // triangles; or when it has more poor cells and either its share
          // of triangles is within kShareSlack or most of its cells are
          // poor (a star of spikes narrower than the size, its cells
          // sheared along them: 332 cells, every one poor, against the
          // triangulation's 88 of 586, is no quadrangle mesh worth keeping
          // for its share of quadrangles).
          // A paving left with a needle gives way to a mesh with fewer,
          // whatever else that costs; a worse-shaped one only where the
          // triangulation keeps its worst cell (see keeps_worst_cell).
          const char* why = failed ? "no front paved it" : gives_way_to(*g, *f);
          if (why) {
            triangulation_why = std::string(why) + "; the quad-dominant mesh of triangulate_surface(…, \"QUA4\") fills it";
            f = std::move(g);
          } else if (const double floor = std::min(worst_corner_sine(*g), kPoorSine); worst_corner_sine(*f) < floor) {
            // A paving kept for its mean and its share of quadrangles
            // must not lose the triangulation's worst cell either: its
            // poorly shaped cells below that are re-filled by the
            // triangulation, with the cells round them (see refill_below;
            // rows closed against a side in 1,000 segments at a fifteenth
            // of the size, in triangles fanned from one inner node, had a
            // worst corner sine of 0.031 where the triangulation, graded
            // down to the segments, keeps 0.070). Cells of kPoorSine or
            // better are left as paved: a disc of radius 8 at size 1, its
            // worst cell 0.63 against the triangulation's 0.66, lost a
            // fifth of its core's squares to such re-fills.
            ROR_TRY(refill_below(*f, floor, h, cancel));
            // A free front's closure spanning a whole contour segment many
            // sizes long fans it from the rows' nodes, and the re-fill
            // cannot lift such a fan to the triangulation's worst cell (a
            // hexagon with a side in 300 segments: 0.054 against 0.070; a
            // third of its area lay in cells of over 4 times the size
            // squared). The domain is then paved again with its long
            // segments fanned first, as the triangulation fans them (see
            // fan_long_segments), and that paving is kept where its worst
            // cell is higher and it is no worse on the rest of the
            // shape: no more needles or triangles, the mean no lower (to
            // kMeanNoise). It holds more cells, of the size, where the
            // closure's spanned many sizes (the hexagon: 12,859 cells
            // against 8,248, 9 % of the area in cells over 4 times the
            // size squared).
            if (!opt.core && worst_corner_sine(*f) < floor)
              if (const Fanned fanned = fan_long_segments(d, h); fanned.any()) {
                // (The triangulation was set against this domain's paving
                // already, and is measured against the fanned one below.)
                PaveOptions fanned_opt = opt;
                fanned_opt.size = h;
                fanned_opt.closure_fans = domain_opt.closure_fans;
                Result<Fabric> g2 = pave(fanned.domain, fanned_opt);
                if (!g2.ok() && g2.error().kind() == ErrorKind::Interrupted) return g2.error();
                if (g2.ok() && !g2->yielded) {
                  Fabric fg = with_fans(std::move(*g2), fanned);
                  if (worst_corner_sine(fg) < floor) ROR_TRY(refill_below(fg, floor, h, cancel));
                  if (worst_corner_sine(fg) > worst_corner_sine(*f) && needles_in(fg) <= needles_in(*f) &&
                      triangle_share(fg) <= triangle_share(*f) &&
                      mean_corner_sine(fg) >= mean_corner_sine(*f) - kMeanNoise)
                    f = std::move(fg);
                }
              }
            // A paving the re-fill leaves below the triangulation's worst
            // cell, with a mean no higher than the triangulation's beyond
            // the pavings' noise (kMeanNoise), keeps nothing for its worst
            // cell but a few points of quadrangles; the worst comes first:
            // the triangulation stands for it where it has no more needles
            // and no sharper corner (a skew quadrilateral with a side in
            // 300 segments at 0.1: a paving of 36.7 % triangles, mean
            // 0.7534, re-filled from a worst corner sine of 0.029 to 0.040
            // only, sharpest corner 2.3°, against the triangulation's
            // 38.6 %, 0.7533, 0.071 and 4.1°, the release before's mesh).
            // A paving whose mean is higher by more (a square with a side
            // in 300 segments under grid_surface: 0.934 against 0.856, in
            // 6,231 cells against 15,514, both sharpest corners the fans'
            // 4°) is kept.
            if (worst_corner_sine(*f) < floor && g_needles <= needles_in(*f) &&
                smallest_corner(*g) >= smallest_corner(*f) &&
                mean_corner_sine(*g) >= mean_corner_sine(*f) - kMeanNoise) {
              why = "the paving's worst cell stayed below the triangulation's after its re-fill";
              triangulation_why =
                  std::string(why) + "; the quad-dominant mesh of triangulate_surface(…, \"QUA4\") fills it";
              f = std::move(g);
            }
          }
          // A needle the triangulation keeps wider is no better for being
          // alone: at a sharp corner beside a finely divided side every
          // mesh keeps needles (the contour forces them), the
          // triangulation's fan many of corners near the widest the corner
          // allows, and a paving kept for fewer may close the corner in one
          // far under it (a 12° corner beside 1,000 segments: 0.53° where
          // the triangulation keeps 1.00°). A paving still left with a
          // triangle under 1° sharper than every one of the triangulation's
          // gives way to it.
          if (!why)
            if (const double least = smallest_triangle_corner(*f);
                least < kNeedleMinCorner && smallest_triangle_corner(*g) > least) {
              triangulation_why =
                  "the paving left a triangle with a corner under 1°, sharper than any of the quad-dominant mesh "
                  "of triangulate_surface(…, \"QUA4\"), which fills it";
              f = std::move(g);
            }
        }
      }
      // A mesh with triangles, or with a poorly shaped cell, on a domain
      // whose loops are all even is set against the same call's all_quad
      // paving, which replaces it where it is at least as good by every
      // measure (see no_worse_than): the user never gets from the paver a
      // mesh the same call with all_quad beats outright (a ring of 800/200
      // segments, its hole of radius 0.5 off centre by 0.1, kept 0.5 %
      // triangles and a worst scaled Jacobian of 0.21 where all_quad paves
      // it in as many quadrangles at 0.61). "Outright" is on every measure
      // a user reads off a mesh, to the noise of a paving on the mean and
      // the cells (kMeanNoise, kCellsNoise): a paving better by far on its
      // worst cell and its triangles is not set aside for holding 0.3 to
      // 0.6 % more cells (rings of 2,000/700 and 1,200/1,200 segments kept
      // 0.6 and 0.1 % triangles at a worst of 0.32 and 0.60 where all_quad
      // gives 0.67 and 0.70). Pavings of quadrangles alone with no poor
      // cell, most pavings, pay nothing for it: another mesh of good
      // quadrangles is no better in kind. Domains of any size are compared;
      // the comparison's paving is held to kCompareWork times the work of
      // the pavings that made the mesh it is set against (counted in units
      // of walk and cells, never in time, so that the outcome does not
      // depend on the machine), and stops, the mesh kept standing, once its
      // ladder, front, loop closure or finish would pass that; it costs no
      // more than the same call with all_quad, less the
      // finish of a front left with triangles in a share all_quad's pairing
      // does not mend in reasonable time (see PaveOptions::compared: a wavy
      // polygon's paving, the triangulation's mesh of 125,569 cells, met an
      // all_quad front of 113,555 quadrangles and 22,058 triangles, whose
      // pairing took 5.5 s to end in a refusal, against 1.3 s for the
      // paving). The pavings themselves, not a count of cells, decide what
      // is compared: a paving with triangles is set against all_quad's on a
      // ring of 10^5 cells as on one of 10^3. Domains with a segment over
      // 16 sizes long, which one quadrangle must span, are not compared
      // (with all_quad a triangle with such a side in 1,000 segments was
      // refused after 4 s, 20 times the paving; on polygons of 10^5 cells
      // with a side in 1,000 segments the second front cost 3 to 20 times
      // the call and was seldom kept).
      if (f.ok() && !quads_tried && all_loops_even(d) && !has_long_segments(d, h) &&
          (!f->tris.empty() || worst_corner_sine(*f) < kPoorSine)) {
        PaveOptions compared = quads_only;
        compared.compared = true;
        PaveWork compared_work;
        compared_work.budget = kCompareWork * kept_work.spent + kCompareSlack;
        compared.work = &compared_work;
        Result<Fabric> q = pave(d, compared);
        if (!q.ok() && q.error().kind() == ErrorKind::Interrupted) return q.error();
        // Fewer cells count only at the size: a square's all_quad paving
        // at a tenth of its side is the square itself.
        const double q_reached = q.ok() ? reached_size(*q, area) : 0;
        const bool at_size = q_reached <= kStoppedShort * h || q_reached <= reached_size(*f, area);
        if (q.ok() && no_worse_than(*q, *f) && at_size) {
          f = std::move(q);
          triangulation_why.clear();
        } else if (q.ok() && at_size && better_shaped_in_more_cells(*q, *f) && quads_better_domains++ == 0) {
          quads_better = fmt::format(
              "has {:.1f} % triangles, a worst scaled Jacobian of {:.3f} and a mean of {:.3f} in {} cells, where "
              "all_quad=True paves it with quadrangles only at {:.3f} and {:.3f} in {} cells",
              100 * triangle_share(*f), worst_corner_sine(*f), mean_corner_sine(*f),
              static_cast<std::size_t>(cell_count(*f)), worst_corner_sine(*q), mean_corner_sine(*q),
              static_cast<std::size_t>(cell_count(*q)));
        } else if (!q.ok() && compared_work.stopped && uncompared_domains++ == 0) {
          // The all_quad paving the user would get may be the better
          // mesh, and was not measured: the user is told so rather than
          // left to think the mesh was compared (an off-centre ring of
          // 454/444 segments under grid_surface kept 1.5 % triangles at a
          // worst of 0.30 where all_quad=True paves it with quadrangles
          // only at 0.65, its ladder's cored rungs refused before its pure
          // paving came within the budget).
          uncompared = fmt::format("has {:.1f} % triangles and a worst scaled Jacobian of {:.3f} in {} cells",
                                   100 * triangle_share(*f), worst_corner_sine(*f),
                                   static_cast<std::size_t>(cell_count(*f)));
        }
      }
      if (!triangulation_why.empty()) stands_for_paving(std::move(triangulation_why));
    } else if (!f.ok() && f.error().kind() == ErrorKind::Message &&
               !(enclosed_area(d) / (h * h) > kAllQuadFallbackCells)) {
      PaveOptions finer = opt;
      finer.size = kTriangulationSize * h;
      const std::size_t attempts = std::size(kFinerTriangulation) + 1;
      for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        Result<Fabric> g = recombined_fabric(d, finer, name, cancel);
        if (g.ok()) {
          stands_for_paving(fmt::format(
              "no front paved it, and with all_quad the triangulation refined to {:.3g} times the size, its "
              "triangles paired into quadrangles, fills it",
              *finer.size / h));
          f = std::move(g);
          break;
        }
        if (g.error().kind() == ErrorKind::Interrupted) return g.error();
        if (attempt + 1 < attempts) finer.size = kFinerTriangulation[attempt] * kTriangulationSize * h;
      }
    }
    if (!f.ok()) return fitted_refusal(f.error(), opt, h, enclosed_area(d) / (h * h));
    fabrics.push_back(std::move(*f));
  }
  // In 3-D the fabrics that did not come through the finish (a ring's, the
  // triangulation's) are held to the same bar before their nodes are
  // lifted.
  if (c.dim == 3)
    for (const Fabric& f : fabrics) {
      ROR_TRY(no_edge_below_round_off(f, name, cancel));
      ROR_TRY(cancel.check());
    }
  ROR_TRY(cancel.check());
  Mesh mesh = ROR_TRY(materialize(c, fabrics, name, cancel, opt.size));
  if (triangulated_domains > 0)
    std::fputs(fmt::format("{}: warning — {} of the {} domain(s) {} filled by the triangulation instead of a "
                           "paving{}: {}\n",
                           name, triangulated_domains, c.domains.size(), triangulated_domains > 1 ? "are" : "is",
                           triangulated_domains > 1 ? " (the first of them)" : "", why_triangulated)
                   .c_str(),
               stderr);
  // One warning for the domains whose mesh the all_quad comparison left
  // standing for a reason the user should know: how many, the figures of
  // the first, and the reason.
  auto tell_kept = [&](std::size_t count, const std::string& figures, const std::string& reason) {
    if (count == 0) return;
    std::fputs(fmt::format("{}: warning — the mesh of {} of the {} domain(s){} {}; {}\n", name, count,
                           c.domains.size(), count > 1 ? " (the first of them)" : "", figures, reason)
                   .c_str(),
               stderr);
  };
  tell_kept(quads_better_domains, quads_better, "it is kept for its fewer cells");
  tell_kept(uncompared_domains, uncompared,
            fmt::format("it was not set against the paving of the same call with all_quad=True, which was stopped "
                        "at {:g} times the work of this mesh's paving: all_quad=True may pave it better",
                        kCompareWork));
  return ops::mesh::finish_surface(std::move(mesh), type, name);
}

double mean_spacing(const ops::mesh::Domain& domain, std::optional<double> size) {
  if (size) return *size;
  double perimeter = 0;
  std::size_t segments = 0;
  auto add = [&](const ops::mesh::Loop2D& l) {
    for (std::size_t i = 0; i < l.points.size(); ++i) {
      const auto& a = l.points[i];
      const auto& b = l.points[(i + 1) % l.points.size()];
      perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    segments += l.points.size();
  };
  add(domain.outer);
  for (const auto& hole : domain.holes) add(hole);
  return perimeter / static_cast<double>(std::max<std::size_t>(segments, 1));
}

}  // namespace ror::mesher::paving
