/*
 * Builds a triangulation point by point inside one huge enclosing triangle and later packs it for
 * sweeps. Cdt::make lays that triangle down; insert_point then finds the triangle holding a point
 * with locate, splits it there, and flips edges around the point. Splits and flips rewrite slots,
 * carry constraint flags over, and mend the outer neighbours' back links through relink. Slot
 * numbers index tris and inside in parallel, point numbers pts and fixed, so each pair must grow
 * and move together. EdgeIndex recovers links from the vertices alone, and renumber_spatially
 * invalidates slot and point numbers held from before it.
 */
#include "mesher/delaunay2d/cdt.hpp"

#include "mesher/common/poll.hpp"

#include <algorithm>
#include <cmath>
#include <climits>
#include <compare>
#include <cstdint>
#include <iterator>

#include "core/format.hpp"
#include "core/num.hpp"

namespace ror::mesher::delaunay2d {

namespace {

// Index of the smallest of three values in the total order of doubles,
// the lower index on a tie.
int smallest(const std::array<double, 3>& o) {
  // The total order ranks -0.0 below +0.0, so {0.0, -0.0, 1.0} gives 1, although the two zeros
  // compare equal in the callers' tests.
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (std::strong_order(o[i], o[k]) < 0) k = i;
  return k;
}

}  // namespace

Box bounding_box(std::span<const P2> pts) {
  // Both corners start at the first point, so no sentinel values are needed and an empty span is
  // not allowed.
  Box b{pts[0], pts[0]};
  for (const P2& p : pts) {
    b.lo = {std::min(b.lo[0], p[0]), std::min(b.lo[1], p[1])};
    b.hi = {std::max(b.hi[0], p[0]), std::max(b.hi[1], p[1])};
  }
  return b;
}

ZOrder::ZOrder(const Box& box) : x0_(box.lo[0]), y0_(box.lo[1]) {
  const double dx = box.hi[0] - box.lo[0], dy = box.hi[1] - box.lo[1];
  // An axis without extent gets scale 0 instead of a division by zero: all its points fall in cell
  // 0. With an extent of 10 the scale is 6553.5, and a point halfway along lands in cell 32767.
  sx_ = dx > 0 ? 65535.0 / dx : 0;
  sy_ = dy > 0 ? 65535.0 / dy : 0;
}

namespace {

// The 16 low bits of v spread to the even bits of the result.
std::uint32_t spread(std::uint32_t v) {
  // Each step moves the upper half of every bit group away from the lower half, halving the group
  // size until single bits stand two apart: 0b1011 ends as 0b1000101.
  v &= 0xFFFFu;
  v = (v | (v << 8)) & 0x00FF00FFu;
  v = (v | (v << 4)) & 0x0F0F0F0Fu;
  v = (v | (v << 2)) & 0x33333333u;
  v = (v | (v << 1)) & 0x55555555u;
  return v;
}

// A coordinate scaled to 0 … 65535, clamped (NaN gives 0).
std::uint32_t cell(double v) { return v > 0 ? v < 65535.0 ? static_cast<std::uint32_t>(v) : 65535u : 0u; }

}  // namespace

std::uint32_t ZOrder::operator()(const P2& p) const {
  // x takes the even bits and y the odd ones: cell (3, 1) gives 0b101 | 0b10 = 7.
  return spread(cell((p[0] - x0_) * sx_)) | (spread(cell((p[1] - y0_) * sy_)) << 1);
}

void sort_by_key(std::vector<std::uint64_t>& items, std::vector<std::uint64_t>& scratch) {
  const std::size_t n = items.size();
  if (n < 2048) {
    // The comparison looks at the upper 32 bits alone; comparing whole items would order equal
    // keys by value instead of by input order.
    std::stable_sort(items.begin(), items.end(), [](std::uint64_t a, std::uint64_t b) { return (a >> 32) < (b >> 32); });
    return;
  }
  // Stable counting passes over the key's digits, least significant
  // first: two of 16 bits for a long list, four of 8 bits for a shorter
  // one (whose sort would otherwise cost the clearing and summing of
  // 2^16 counters twice, more than the items).
  const int bits = n < (std::size_t{1} << 16) ? 8 : 16;
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  scratch.resize(n);
  std::vector<std::uint32_t> count(std::size_t{1} << bits);
  // Starting at bit 32 leaves the value half out of the sort. Each pass relies on the previous
  // one's order surviving among equal digits.
  for (int shift = 32; shift < 64; shift += bits) {
    std::fill(count.begin(), count.end(), 0);
    for (std::uint64_t x : items) ++count[(x >> shift) & mask];
    // Turns the counts into the first output position of each digit: {2, 0, 3} becomes {0, 2, 2}.
    std::uint32_t sum = 0;
    for (auto& c : count) {
      const std::uint32_t k = c;
      c = sum;
      sum += k;
    }
    for (std::uint64_t x : items) scratch[count[(x >> shift) & mask]++] = x;
    // Swapping after each pass leaves the latest order in items, so the result ends there whatever
    // the number of passes.
    items.swap(scratch);
  }
}

Cdt Cdt::make(std::span<const P2> contour) {
  Cdt c;
  const std::size_t n = contour.size();
  const Box box = bounding_box(contour);
  const double xmin = box.lo[0], ymin = box.lo[1], xmax = box.hi[0], ymax = box.hi[1];
  const double dx = xmax - xmin, dy = ymax - ymin;
  // The lower bounds and the + 1 keep D above 1 even for a tiny extent. A box from (0, 0) to (3,
  // 4) gives D = 4001 and corners (-8000.5, -3999), (8003.5, -3999) and (1.5, 8004), far outside
  // the contour.
  const double D = std::max(std::max(dx, 1e-12), std::max(dy, 1e-12)) * 1000 + 1;
  const double cx = (xmin + xmax) / 2, cy = (ymin + ymax) / 2;
  c.pts.assign(contour.begin(), contour.end());
  // Lower left, lower right, top: this order makes the first triangle counter-clockwise, which the
  // orientation tests in locate depend on.
  c.pts.push_back({cx - 2 * D, cy - D});
  c.pts.push_back({cx + 2 * D, cy - D});
  c.pts.push_back({cx, cy + 2 * D});
  c.fixed.assign(n, 1);
  c.fixed.resize(n + 3, 0);
  Tri t;
  t.v = {static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n + 1), static_cast<std::uint32_t>(n + 2)};
  c.tris.push_back(t);
  c.inside.push_back(0);
  // The three corners hold numbers n to n + 2, so the first point appended by add_point gets n +
  // 3.
  c.first_super = static_cast<std::uint32_t>(n);
  return c;
}

// May grow tris, which invalidates references into it: callers copy the triangles they still need
// first. A slot comes back with its inside mark cleared, whatever triangle it held before.
std::uint32_t Cdt::alloc() {
  std::uint32_t t;
  if (!free_slots.empty()) {
    t = free_slots.back();
    free_slots.pop_back();
    tris[t] = Tri{};
    inside[t] = 0;
  } else {
    t = static_cast<std::uint32_t>(tris.size());
    tris.emplace_back();
    inside.push_back(0);
  }
  return t;
}

void Cdt::kill(std::uint32_t t) {
  // The vertices and links stay in the dead slot and neighbours still point at it, so the caller
  // has to relink them. Killing a slot twice would put it on the free list twice and hand it out
  // to two triangles.
  tris[t].dead = true;
  free_slots.push_back(t);
}

std::uint32_t Cdt::add_point(const P2& p) {
  const auto i = static_cast<std::uint32_t>(pts.size());
  pts.push_back(p);
  fixed.push_back(0);
  return i;
}

// Direction matters: in triangle {4, 7, 9} the edge (7, 9) is 1, while (9, 7) gives -1. The
// triangle across an edge holds it reversed, so callers ask the neighbour for (b, a).
int Cdt::edge_of(std::uint32_t t, std::uint32_t a, std::uint32_t b) const {
  const auto& v = tris[t].v;
  for (int i = 0; i < 3; ++i)
    if (v[i] == a && v[(i + 1) % 3] == b) return i;
  return -1;
}

void Cdt::relink(std::int32_t q, std::uint32_t a, std::uint32_t b, std::uint32_t t) {
  if (!live(q)) return;
  const int m = edge_of(static_cast<std::uint32_t>(q), b, a);
  if (m >= 0) tris[q].nbr[m] = static_cast<std::int32_t>(t);
}

void Cdt::note_defect(const char* what) {
  // The first report is kept, as later ones may merely follow from it.
  if (defect.empty()) defect = what;
}

std::uint32_t Cdt::locate(std::uint32_t start, const P2& q) const {
  auto first_live = [&]() -> std::uint32_t {
    for (std::uint32_t i = 0; i < tris.size(); ++i)
      if (!tris[i].dead) return i;
    return 0;
  };
  // Value i is the orientation of q against edge i, so the index of the smallest value is also the
  // index of the link to follow.
  auto values = [&](std::uint32_t t) {
    const auto& v = tris[t].v;
    const P2 &a = pts[v[0]], &b = pts[v[1]], &c = pts[v[2]];
    return std::array<double, 3>{orient(a, b, q), orient(b, c, q), orient(c, a, q)};
  };
  std::uint32_t t = start < tris.size() && !tris[start].dead ? start : first_live();
  // Bounds the walk so that bad links cannot make it circle forever: 10 slots allow 104 steps.
  const std::size_t steps = 4 * tris.size() + 64;
  for (std::size_t s = 0; s < steps; ++s) {
    if (tris[t].dead) {
      t = first_live();
      continue;
    }
    const auto o = values(t);
    if (o[0] >= 0 && o[1] >= 0 && o[2] >= 0) return t;
    const std::int32_t nb = tris[t].nbr[smallest(o)];
    // The walk has reached the outer border with q still beyond it. The triangle is returned all
    // the same, so callers must test the orientations themselves.
    if (nb < 0 || static_cast<std::size_t>(nb) >= tris.size()) return t;
    t = static_cast<std::uint32_t>(nb);
  }
  // The walk ran out of steps: a scan of all live slots accepts a triangle that misses q by a tiny
  // margin, and failing that the last one visited is returned.
  for (std::uint32_t i = 0; i < tris.size(); ++i) {
    if (tris[i].dead) continue;
    const auto o = values(i);
    if (o[0] >= -1e-12 && o[1] >= -1e-12 && o[2] >= -1e-12) return i;
  }
  return t;
}

Status Cdt::insert_point(std::uint32_t p, std::uint32_t start, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  const P2& q = pts[p];
  const std::uint32_t t = locate(start, q);
  // v refers into tris and goes stale once a split allocates, so it is read only before the split.
  // The orientations are taken again because locate may return a triangle that does not hold q.
  const auto& v = tris[t].v;
  const std::array<double, 3> o{orient(pts[v[0]], pts[v[1]], q), orient(pts[v[1]], pts[v[2]], q),
                                orient(pts[v[2]], pts[v[0]], q)};
  const int k = smallest(o);
  touched.clear();
  // The point must lie inside t or on one of its edges, never on a corner
  // (two zero orientations: it coincides with a vertex) or outside.
  const int zeros = (o[0] == 0) + (o[1] == 0) + (o[2] == 0);
  if (o[k] < 0 || zeros >= 2) {
    if (zeros >= 2) return fail("triangulate_surface: two nodes of the contour coincide at ({}, {})", Num{pts[p][0]}, Num{pts[p][1]});
    // This outcome goes into defect while the status still reports success with touched empty, so
    // a caller has to look at defect as well.
    note_defect("insert_point: the point was not located");
    return {};
  }
  // A border edge has no second triangle to split, and split_edge_2 would drop the constraint flag
  // from both halves of a constrained one.
  if (o[k] == 0 && (tris[t].nbr[k] < 0 || tris[t].constrained[k])) {
    note_defect("insert_point: a point on a boundary edge");
    return {};
  }
  // The smallest value being positive puts the point strictly inside; otherwise exactly one value
  // is zero and edge k carries the point.
  if (o[k] > 0) {
    const auto r = split_tri3(t, p);
    touched.assign(r.begin(), r.end());
  } else {
    const auto r = split_edge_2(t, k, p);
    touched.assign(r.begin(), r.end());
  }
  // Membership of the touched list by stamp, not by search: a point whose
  // insertion flips many edges (a long run of contour points on a gentle
  // curve) would otherwise pay for each flip with the whole list.
  touched_mark.resize(tris.size(), 0);
  // Zero is the mark of a slot never touched, so when the counter wraps the old marks are wiped
  // and counting restarts at 1.
  if (++touch_stamp == 0) {
    std::fill(touched_mark.begin(), touched_mark.end(), 0);
    touch_stamp = 1;
  }
  for (std::uint32_t x : touched) touched_mark[x] = touch_stamp;
  // Lawson legalisation around p: every triangle with p as a vertex checks
  // the edge opposite p against the apex across it.
  std::vector<std::uint32_t>& stack = legalise_stack;
  stack.assign(touched.begin(), touched.end());
  // Caps the work so the loop ends even if flips keep feeding the stack; 10 slots allow 336 pops.
  const std::size_t budget = 8 * tris.size() + 256;
  for (std::size_t pops = 0; !stack.empty() && pops < budget; ++pops) {
    const std::uint32_t s = stack.back();
    stack.pop_back();
    const Tri& T = tris[s];
    if (T.dead) continue;
    // Edge i runs from v[i] to v[i + 1], so the edge opposite v[0] is 1, opposite v[1] is 2 and
    // opposite v[2] is 0. A triangle without p, as a refused split leaves behind, gives -1 and is
    // skipped.
    const int e = T.v[0] == p ? 1 : T.v[1] == p ? 2 : T.v[2] == p ? 0 : -1;
    if (e < 0 || T.constrained[e] || !live(T.nbr[e])) continue;
    const std::uint32_t W = T.v[e], X = T.v[(e + 1) % 3];
    const auto u = static_cast<std::uint32_t>(T.nbr[e]);
    const int m = edge_of(u, X, W);
    if (m < 0) continue;
    const std::uint32_t C = tris[u].v[(m + 2) % 3];
    // The two orientation tests check the triangles (p, W, C) and (p, C, X) that the flip would
    // create; in a quadrilateral that is not strictly convex one of them would be flat or
    // clockwise.
    if (incircle(pts[W], pts[X], pts[p], pts[C]) > 0 && orient(pts[p], pts[W], pts[C]) > 0 &&
        orient(pts[p], pts[C], pts[X]) > 0) {
      const auto r = flip_edge(s, e);
      // Both triangles still have p as a vertex but face new outer edges, so both are checked
      // again. A flip allocates no slots, so touched_mark is still long enough.
      for (std::uint32_t x : r) {
        if (touched_mark[x] != touch_stamp) {
          touched_mark[x] = touch_stamp;
          touched.push_back(x);
        }
        stack.push_back(x);
      }
    }
  }
  // Leaves a slot next to the new point, a short walk away for a nearby point inserted next.
  hint = touched.back();
  return {};
}

std::array<std::uint32_t, 3> Cdt::split_tri3(std::uint32_t t, std::uint32_t p) {
  // A copy, since alloc may move tris and slot t is overwritten below.
  const Tri old = tris[t];
  const auto [a, b, c] = old.v;
  const std::uint32_t t1 = alloc(), t2 = alloc();
  const auto T = static_cast<std::int32_t>(t), T1 = static_cast<std::int32_t>(t1), T2 = static_cast<std::int32_t>(t2);
  // With p as the last vertex, edge 0 of each piece is an old outer edge that keeps its link and
  // flag, while edges 1 and 2 are the new unconstrained spokes.
  tris[t] = Tri{{a, b, p}, {old.nbr[0], T1, T2}, {old.constrained[0], false, false}, false};
  tris[t1] = Tri{{b, c, p}, {old.nbr[1], T2, T}, {old.constrained[1], false, false}, false};
  tris[t2] = Tri{{c, a, p}, {old.nbr[2], T, T1}, {old.constrained[2], false, false}, false};
  relink(old.nbr[0], a, b, t);
  relink(old.nbr[1], b, c, t1);
  relink(old.nbr[2], c, a, t2);
  return {t, t1, t2};
}

std::array<std::uint32_t, 4> Cdt::split_edge_2(std::uint32_t t, int k, std::uint32_t p) {
  const Tri ot = tris[t];
  const std::uint32_t a = ot.v[k], b = ot.v[(k + 1) % 3], c = ot.v[(k + 2) % 3];
  const std::int32_t un = ot.nbr[k];
  const int m = live(un) ? edge_of(static_cast<std::uint32_t>(un), b, a) : -1;
  // Tested before anything is changed, so a refused split leaves both triangles as they were.
  if (m < 0) {
    note_defect("split_edge_2: inconsistent adjacency");
    return {t, t, t, t};
  }
  const auto u = static_cast<std::uint32_t>(un);
  const Tri ou = tris[u];
  const std::uint32_t d = ou.v[(m + 2) % 3];
  const std::int32_t n_bc = ot.nbr[(k + 1) % 3], n_ca = ot.nbr[(k + 2) % 3];
  const bool f_bc = ot.constrained[(k + 1) % 3], f_ca = ot.constrained[(k + 2) % 3];
  const std::int32_t n_ad = ou.nbr[(m + 1) % 3], n_db = ou.nbr[(m + 2) % 3];
  const bool f_ad = ou.constrained[(m + 1) % 3], f_db = ou.constrained[(m + 2) % 3];
  // Freed in this order, the slots come back reversed: s1 takes over u and s2 takes over t. All
  // links and flags must therefore have been read already.
  kill(t);
  kill(u);
  const std::uint32_t s1 = alloc(), s2 = alloc(), s3 = alloc(), s4 = alloc();
  const auto T1 = static_cast<std::int32_t>(s1), T2 = static_cast<std::int32_t>(s2);
  const auto T3 = static_cast<std::int32_t>(s3), T4 = static_cast<std::int32_t>(s4);
  // c is the apex on t's side and d the one across. Both halves of the split edge get a false
  // flag, so the edge must not be constrained.
  tris[s1] = Tri{{a, p, c}, {T4, T2, n_ca}, {false, false, f_ca}, false};
  tris[s2] = Tri{{p, b, c}, {T3, n_bc, T1}, {false, f_bc, false}, false};
  tris[s3] = Tri{{b, p, d}, {T2, T4, n_db}, {false, false, f_db}, false};
  tris[s4] = Tri{{p, a, d}, {T1, n_ad, T3}, {false, f_ad, false}, false};
  relink(n_ca, c, a, s1);
  relink(n_bc, b, c, s2);
  relink(n_db, d, b, s3);
  relink(n_ad, a, d, s4);
  return {s1, s2, s3, s4};
}

std::array<std::uint32_t, 2> Cdt::flip_edge(std::uint32_t t, int e) {
  const Tri ot = tris[t];
  const std::uint32_t a = ot.v[e], d = ot.v[(e + 1) % 3], f = ot.v[(e + 2) % 3];
  const std::int32_t un = ot.nbr[e];
  const int m = live(un) ? edge_of(static_cast<std::uint32_t>(un), d, a) : -1;
  if (m < 0) {
    note_defect("flip_edge: inconsistent adjacency");
    return {t, t};
  }
  const auto u = static_cast<std::uint32_t>(un);
  const Tri ou = tris[u];
  const std::uint32_t o = ou.v[(m + 2) % 3];
  const std::int32_t n_fa = ot.nbr[(e + 2) % 3], n_df = ot.nbr[(e + 1) % 3];
  const bool f_fa = ot.constrained[(e + 2) % 3], f_df = ot.constrained[(e + 1) % 3];
  const std::int32_t n_ao = ou.nbr[(m + 1) % 3], n_od = ou.nbr[(m + 2) % 3];
  const bool f_ao = ou.constrained[(m + 1) % 3], f_od = ou.constrained[(m + 2) % 3];
  // Slot t keeps the outer edges at a and slot u those at d; the new diagonal between f and o is
  // unconstrained, so a constrained edge must not be flipped.
  tris[t] = Tri{{f, a, o}, {n_fa, n_ao, un}, {f_fa, f_ao, false}, false};
  tris[u] = Tri{{f, o, d}, {static_cast<std::int32_t>(t), n_od, n_df}, {false, f_od, f_df}, false};
  // Just two outer edges change owner: (a, o) moves from u to t and (d, f) from t to u. The
  // neighbours across (f, a) and (o, d) already point at the right slot.
  relink(n_ao, a, o, t);
  relink(n_df, d, f, u);
  return {t, u};
}

EdgeIndex::EdgeIndex(const Cdt& c) {
  std::uint32_t n = 0;
  for (const Tri& T : c.tris)
    if (!T.dead) n = std::max({n, T.v[0] + 1, T.v[1] + 1, T.v[2] + 1});
  at.assign(n + 1, 0);
  for (const Tri& T : c.tris)
    if (!T.dead)
      for (std::uint32_t x : T.v) ++at[x + 1];
  // Counts were stored one place up, so the running sum yields group starts: 2, 0 and 3 edges
  // leaving points 0, 1 and 2 give {0, 2, 2, 5}.
  for (std::uint32_t i = 0; i < n; ++i) at[i + 1] += at[i];
  to.resize(at[n]);
  std::vector<std::uint32_t> fill(at.begin(), at.end() - 1);
  for (std::uint32_t t = 0; t < c.tris.size(); ++t) {
    const Tri& T = c.tris[t];
    if (T.dead) continue;
    for (int i = 0; i < 3; ++i) to[fill[T.v[i]]++] = {T.v[(i + 1) % 3], t};
  }
  // Groups are short, except around the super-triangle's corners, which
  // see the whole outside of the contour: sorted by (end, slot), they are
  // searched by bisection.
  for (std::uint32_t i = 0; i < n; ++i)
    if (at[i + 1] - at[i] > 1) std::sort(to.begin() + at[i], to.begin() + at[i + 1]);
}

std::int64_t EdgeIndex::first(std::uint32_t a, std::uint32_t b) const {
  // at has one entry more than there are points, so this turns away a point beyond the highest one
  // used by a live triangle.
  if (a + 1 >= at.size()) return -1;
  const auto lo = to.begin() + at[a], hi = to.begin() + at[a + 1];
  // Slot 0 is the lowest possible partner of b, so the search stops at the first pair for b: in
  // the group (4, 9), (7, 2), (7, 5), looking for 7 gives slot 2.
  const auto it = std::lower_bound(lo, hi, std::array<std::uint32_t, 2>{b, 0});
  // (Both arms as int64: a bare -1 would turn into 2^32 - 1 beside the
  // unsigned slot.)
  return it != hi && (*it)[0] == b ? std::int64_t{(*it)[1]} : std::int64_t{-1};
}

std::int64_t EdgeIndex::last(std::uint32_t a, std::uint32_t b) const {
  if (a + 1 >= at.size()) return -1;
  const auto lo = to.begin() + at[a], hi = to.begin() + at[a + 1];
  // The largest slot value puts the search just past the last pair for b, so the one before it is
  // the answer: slot 5 in the same group.
  const auto it = std::upper_bound(lo, hi, std::array<std::uint32_t, 2>{b, UINT32_MAX});
  return it != lo && (*std::prev(it))[0] == b ? std::int64_t{(*std::prev(it))[1]} : std::int64_t{-1};
}

void Cdt::rebuild_neighbors() {
  // A later slot holding the same directed edge replaces an earlier one:
  // the link goes to the last owner in slot order.
  const EdgeIndex index(*this);
  for (auto& T : tris) {
    if (T.dead) continue;
    // The neighbour owns the edge reversed. Old links are not consulted, so this works after edits
    // that set vertices only; an edge with no opposite gets -1.
    for (int i = 0; i < 3; ++i) T.nbr[i] = static_cast<std::int32_t>(index.last(T.v[(i + 1) % 3], T.v[i]));
  }
}

Status Cdt::renumber_spatially(const Cancel& cancel) {
  mesher::Poll poll(cancel);
  // Contour points keep their numbers. Whatever sits from n on is reordered, the super-triangle's
  // corners included if they are still there, so they can no longer be found by number.
  const std::uint32_t n = std::min<std::uint32_t>(first_super, static_cast<std::uint32_t>(pts.size()));
  const auto N = static_cast<std::uint32_t>(pts.size());
  if (N == 0) return {};
  const ZOrder zorder(bounding_box(pts));
  std::vector<std::uint64_t> order, scratch;
  order.reserve(N - n);
  for (std::uint32_t i = n; i < N; ++i) {
    ROR_TRY(poll.tick());
    // The old number rides in the low half, where the cast below recovers it, and points with
    // equal keys stay in their old order.
    order.push_back(std::uint64_t{zorder(pts[i])} << 32 | i);
  }
  ROR_TRY(cancel.check());
  sort_by_key(order, scratch);
  ROR_TRY(cancel.check());
  std::vector<std::uint32_t> to(N);
  for (std::uint32_t i = 0; i < n; ++i) to[i] = i;
  {
    std::vector<P2> moved(pts.begin(), pts.begin() + n);
    std::vector<std::uint8_t> moved_fixed(fixed.begin(), fixed.begin() + n);
    moved.reserve(N);
    moved_fixed.reserve(N);
    for (std::uint64_t x : order) {
      ROR_TRY(poll.tick());
      const auto i = static_cast<std::uint32_t>(x);
      to[i] = static_cast<std::uint32_t>(moved.size());
      moved.push_back(pts[i]);
      moved_fixed.push_back(fixed[i]);
    }
    pts = std::move(moved);
    fixed = std::move(moved_fixed);
  }
  // Live slots bucketed by their highest new vertex number (a counting
  // sort, stable in slot order).
  const auto S = static_cast<std::uint32_t>(tris.size());
  std::vector<std::uint32_t> at(N + 1, 0);
  for (Tri& T : tris) {
    ROR_TRY(poll.tick());
    if (T.dead) continue;
    for (auto& x : T.v) x = to[x];
    // The vertices were renumbered just above, so the bucket is chosen by new numbers, as it must
    // be in the placing pass too.
    ++at[std::max({T.v[0], T.v[1], T.v[2]}) + 1];
  }
  for (std::uint32_t i = 0; i < N; ++i) at[i + 1] += at[i];
  std::vector<std::int32_t> slot(S, -1);
  std::vector<std::uint32_t> by_slot(at[N]);
  for (std::uint32_t t = 0; t < S; ++t) {
    ROR_TRY(poll.tick());
    const Tri& T = tris[t];
    if (T.dead) continue;
    // at now serves as a write cursor. Slots whose highest points are 5, 3 and 5 move to positions
    // 1, 0 and 2.
    const std::uint32_t k = at[std::max({T.v[0], T.v[1], T.v[2]})]++;
    slot[t] = static_cast<std::int32_t>(k);
    by_slot[k] = t;
  }
  std::vector<Tri> packed(by_slot.size());
  std::vector<std::uint8_t> packed_inside(by_slot.size());
  for (std::size_t k = 0; k < by_slot.size(); ++k) {
    ROR_TRY(poll.tick());
    Tri T = tris[by_slot[k]];
    // Needs the finished slot map, hence a separate pass; a link to a dropped slot turns into -1.
    for (auto& q : T.nbr) q = q >= 0 && static_cast<std::uint32_t>(q) < S ? slot[q] : -1;
    packed[k] = T;
    packed_inside[k] = inside[by_slot[k]];
  }
  tris = std::move(packed);
  inside = std::move(packed_inside);
  // No dead slots remain, and the old free list, touched list and marks refer to slot numbers that
  // no longer hold.
  free_slots.clear();
  hint = 0;
  touched.clear();
  touched_mark.assign(tris.size(), 0);
  touch_stamp = 0;
  return {};
}

Status Cdt::flood_fill(std::uint32_t seed, const Cancel& cancel) {
  inside[seed] = 1;
  std::vector<std::uint32_t> stack{seed};
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    ROR_TRY(cancel.check());
    for (int i = 0; i < 3; ++i) {
      const std::int32_t q = tris[t].nbr[i];
      // Marking on push puts each slot on the stack at most once. Marks from before the call are
      // not cleared and stop the fill like a constraint, and a constraint is read from the side
      // being left.
      if (q < 0 || tris[t].constrained[i] || inside[q] != 0) continue;
      inside[q] = 1;
      stack.push_back(static_cast<std::uint32_t>(q));
    }
  }
  return {};
}

}  // namespace ror::mesher::delaunay2d
