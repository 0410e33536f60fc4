/*
 * Keeps the cells of a planar paving and the rings of its moving boundary, and edits both by
 * number. Cells name nodes by index and quads_at leads back from a node to its quads, so each edit
 * of a quad has to update both sides. Front rings are doubly linked slots that refer to the same
 * node numbers and are recycled through free_slots. Edits that look up quads by node need quads_at
 * filled; the closing passes, which renumber nodes, empty it and so belong after them.
 */
#include "mesher/paving/fabric.hpp"

#include <algorithm>
#include <unordered_map>

#include "mesher/common/needles.hpp"
#include "mesher/common/planar_result.hpp"

namespace ror::mesher::paving {

// Grows the four per-node lists together, so that the returned index is valid in each of them.
std::uint32_t Fabric::add(const P2& p, bool is_free, bool is_contour) {
  points.push_back(p);
  free.push_back(is_free);
  on_contour.push_back(is_contour);
  quads_at.emplace_back();
  return static_cast<std::uint32_t>(points.size() - 1);
}

void Fabric::push_quad(const Quad& q) {
  const auto k = static_cast<std::uint32_t>(quads.size());
  quads.push_back(q);
  dead.push_back(false);
  for (std::uint32_t n : q) quads_at[n].push_back(k);
}

// The quad stays in its place so that the numbers of the later quads, held in quads_at, remain
// right; only its corners' lists forget it.
void Fabric::kill_quad(std::uint32_t k) {
  dead[k] = true;
  for (std::uint32_t n : quads[k]) {
    auto& l = quads_at[n];
    l.erase(std::remove(l.begin(), l.end(), k), l.end());
  }
}

std::uint32_t Front::alloc(std::uint32_t node) {
  std::uint32_t s;
  if (!free_slots.empty()) {
    s = free_slots.back();
    free_slots.pop_back();
  } else {
    s = static_cast<std::uint32_t>(slots.size());
    slots.emplace_back();
  }
  // A new slot is a ring of one, its own prev and next, until the caller links it.
  slots[s] = {node, s, s, true, false};
  return s;
}

// Expects at least one node, as front() needs an element. The modulo joins the last slot to the
// first, and a single node ends up linked to itself.
std::uint32_t Front::add_loop(const std::vector<std::uint32_t>& nodes) {
  std::vector<std::uint32_t> ss;
  ss.reserve(nodes.size());
  for (std::uint32_t n : nodes) ss.push_back(alloc(n));
  for (std::size_t i = 0; i < ss.size(); ++i) link(ss[i], ss[(i + 1) % ss.size()]);
  return ss.front();
}

std::uint32_t Front::add_frozen_loop(const std::vector<std::uint32_t>& nodes) {
  const std::uint32_t s = add_loop(nodes);
  for (std::uint32_t t : loop_slots(s)) slots[t].frozen = true;
  return s;
}

std::vector<std::uint32_t> Front::loop_slots(std::uint32_t s) const {
  std::vector<std::uint32_t> out;
  walk_loop(s, [&](std::uint32_t t) { out.push_back(t); });
  return out;
}

std::size_t Front::loop_size(std::uint32_t s) const {
  std::size_t n = 0;
  walk_loop(s, [&](std::uint32_t) { ++n; });
  return n;
}

// The slots are listed before any is freed. The last one walked is the first that alloc hands out
// again.
void Front::kill_loop(std::uint32_t s) {
  for (std::uint32_t t : loop_slots(s)) {
    slots[t].alive = false;
    free_slots.push_back(t);
  }
}

// The stretch from a to b keeps its slots and is closed by b to a; the rest gets copies of both
// ends. With ring 0 to 5, a = 1, b = 3 and no free slots, the rings become 1, 2, 3 and 0, 6, 7, 4,
// 5, and (1, 7) is returned.
std::pair<std::uint32_t, std::uint32_t> Front::split_by_chord(std::uint32_t a, std::uint32_t b) {
  // Read before the first link, which overwrites both a's prev and b's next.
  const std::uint32_t pa = slots[a].prev, nb = slots[b].next;
  link(b, a);
  const std::uint32_t a2 = alloc(slots[a].node);
  const std::uint32_t b2 = alloc(slots[b].node);
  link(pa, a2);
  link(a2, b2);
  link(b2, nb);
  return {a, b2};
}

// With ring 0 to 5, a = 1 and b = 4, s1 is 4 and s2 is 1, giving the rings 4, 2, 3 and 0, 1, 5.
// When a and b lie on two different rings, the same links join these into one.
std::pair<std::uint32_t, std::uint32_t> Front::merge(std::uint32_t a, std::uint32_t b, std::uint32_t node) {
  const std::uint32_t pa = slots[a].prev, na = slots[a].next, pb = slots[b].prev, nb = slots[b].next;
  slots[a].alive = false;
  slots[b].alive = false;
  free_slots.push_back(a);
  free_slots.push_back(b);
  const std::uint32_t s1 = alloc(node);
  const std::uint32_t s2 = alloc(node);
  // s1 reuses b's number and s2 a's, so neighbours read as a or b name the
  // new slots: when b directly follows a, s1 becomes a ring of its own.
  link(pb, s1);
  link(s1, na);
  link(pa, s2);
  link(s2, nb);
  return {s1, s2};
}

// In increasing slot number, which is not the order along a ring.
std::vector<std::uint32_t> Front::live_slots() const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t s = 0; s < slots.size(); ++s)
    if (slots[s].alive) out.push_back(s);
  return out;
}

std::vector<std::uint32_t> Front::frozen_slots() const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t s = 0; s < slots.size(); ++s)
    if (slots[s].alive && slots[s].frozen) out.push_back(s);
  return out;
}

// Each segment carries the number of the slot it starts from, so a live slot gives exactly one.
std::vector<EdgeGrid::Seg> Front::segments(const std::vector<P2>& points) const {
  std::vector<EdgeGrid::Seg> out;
  for (std::uint32_t s = 0; s < slots.size(); ++s)
    if (slots[s].alive) out.push_back({s, points[slots[s].node], points[slots[slots[s].next].node]});
  return out;
}

std::vector<EdgeGrid::Seg> Front::segments_near(const std::vector<P2>& points, std::uint32_t start,
                                                double margin) const {
  double x0 = points[slots[start].node][0], x1 = x0, y0 = points[slots[start].node][1], y1 = y0;
  // The loop's box, without the list of its slots.
  walk_loop(start, [&](std::uint32_t t) {
    const P2& p = points[slots[t].node];
    x0 = std::min(x0, p[0]);
    x1 = std::max(x1, p[0]);
    y0 = std::min(y0, p[1]);
    y1 = std::max(y1, p[1]);
  });
  // The scan covers every ring, so segments of other loops inside the box are returned along with
  // the loop's own.
  return segments_meeting(points, {x0 - margin, y0 - margin}, {x1 + margin, y1 + margin});
}

// Boxes that merely touch are kept, since the comparisons are strict. Only boxes are compared, so
// a slanted segment may be kept though it misses [lo, hi] itself.
std::vector<EdgeGrid::Seg> Front::segments_meeting(const std::vector<P2>& points, const P2& lo, const P2& hi) const {
  // Written in place into a list sized for every slot, then cut to length
  // (a push_back per segment, called out of line, cost more than the scan).
  std::vector<EdgeGrid::Seg> out(slots.size());
  std::size_t m = 0;
  for (std::uint32_t s = 0; s < slots.size(); ++s) {
    if (!slots[s].alive) continue;
    const P2& a = points[slots[s].node];
    const P2& b = points[slots[slots[s].next].node];
    // Kept unless certainly apart (a NaN coordinate keeps the segment).
    if (std::max(a[0], b[0]) < lo[0] || std::min(a[0], b[0]) > hi[0] || std::max(a[1], b[1]) < lo[1] ||
        std::min(a[1], b[1]) > hi[1])
      continue;
    out[m++] = {s, a, b};
  }
  out.resize(m);
  return out;
}

// Quads come from u's list, which must still be filled; triangles have no such list here and are
// all scanned.
std::size_t cells_on(const Fabric& f, std::uint32_t u, std::uint32_t v) {
  std::size_t n = 0;
  for (std::uint32_t k : f.quads_at[u]) {
    if (f.dead[k]) continue;
    const Quad& q = f.quads[k];
    if (std::find(q.begin(), q.end(), v) != q.end()) ++n;
  }
  for (const Tri& t : f.tris)
    if (std::find(t.begin(), t.end(), u) != t.end() && std::find(t.begin(), t.end(), v) != t.end()) ++n;
  return n;
}

TriIndex::TriIndex(const Fabric& f) : at(f.points.size()) {
  for (std::uint32_t t = 0; t < f.tris.size(); ++t)
    for (std::uint32_t v : f.tris[t]) at[v].push_back(t);
}

// Works in three stages: plan the new form of each cell at b, check the edges around a, then
// commit. Nothing is written before the last check passes, so a refusal leaves fabric and index
// untouched. Node a keeps its position, and b stays in points with no live cell using it.
bool identify(Fabric& f, std::uint32_t a, std::uint32_t b, bool triangles, TriIndex* index) {
  if (a == b || f.on_contour[b]) return false;
  // The triangles holding node v, in increasing order.
  auto tris_of = [&](std::uint32_t v) {
    std::vector<std::uint32_t> out;
    if (index) {
      out = index->at[v];
      // Commits append and rename entries, which breaks their order. Sorting restores the order of
      // the full scan, which the binary search in drop relies on.
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
      return out;
    }
    for (std::uint32_t t = 0; t < f.tris.size(); ++t)
      if (std::find(f.tris[t].begin(), f.tris[t].end(), v) != f.tris[t].end()) out.push_back(t);
    return out;
  };
  const std::vector<P2>& P = f.points;
  struct QuadPlan {
    std::uint32_t k;
    bool collapse;
    Quad q;  // replaced corners, or the collapse triangle in the first three
  };
  std::vector<QuadPlan> qplan;
  const std::vector<std::uint32_t> of_b = f.quads_at[b];
  for (std::uint32_t k : of_b) {
    const Quad& q = f.quads[k];
    int E = -1, F = -1;
    for (int i = 0; i < 4; ++i) {
      if (q[i] == b && E < 0) E = i;
      if (q[i] == a && F < 0) F = i;
    }
    if (F >= 0) {
      // The offset from b to a is 1 or 3 for neighbours and 2 for opposite corners: E = 3, F = 0
      // gives 1. Merging opposite corners would fold the quad onto itself, so it is refused.
      const bool adjacent = (F + 4 - E) % 4 != 2;
      if (!triangles || !adjacent) return false;
      // The three corners after b, in the quad's own order, keep the triangle counter-clockwise;
      // the fourth entry is filler.
      const Quad t{q[(E + 1) % 4], q[(E + 2) % 4], q[(E + 3) % 4], 0};
      if (!tri_is_valid(P[t[0]], P[t[1]], P[t[2]])) return false;
      qplan.push_back({k, true, t});
    } else {
      Quad r = q;
      for (auto& n : r)
        if (n == b) n = a;
      if (!quad_is_valid(P[r[0]], P[r[1]], P[r[2]], P[r[3]])) return false;
      qplan.push_back({k, false, r});
    }
  }
  // Triangles of b: dropped when they also hold a, otherwise rewritten.
  std::vector<std::uint32_t> drop;
  std::vector<std::pair<std::uint32_t, Tri>> treplace;
  for (std::uint32_t t : tris_of(b)) {
    const Tri& tr = f.tris[t];
    if (std::find(tr.begin(), tr.end(), a) != tr.end()) {
      drop.push_back(t);
      continue;
    }
    Tri r = tr;
    for (auto& n : r)
      if (n == b) n = a;
    if (!tri_is_valid(P[r[0]], P[r[1]], P[r[2]])) return false;
    treplace.push_back({t, r});
  }
  // Edge multiplicity around a in the cells as they will be.
  std::unordered_map<std::uint32_t, int> mult;
  bool over = false;
  auto count = [&](const std::uint32_t* c, int m) {
    for (int i = 0; i < m; ++i)
      if (c[i] == a) {
        if (++mult[c[(i + 1) % m]] > 2) over = true;
        if (++mult[c[(i + m - 1) % m]] > 2) over = true;
      }
  };
  for (const QuadPlan& p : qplan) count(p.q.data(), p.collapse ? 3 : 4);
  // Quads holding both nodes were already counted in their planned form, so they are skipped here.
  for (std::uint32_t k : f.quads_at[a])
    if (std::find(of_b.begin(), of_b.end(), k) == of_b.end()) count(f.quads[k].data(), 4);
  // Only the triangles that hold a as they will be count: those of b
  // rewritten, and those of a that are not dropped (a dropped one holds
  // both nodes, hence is among a's).
  for (const auto& [t, r] : treplace) count(r.data(), 3);
  for (std::uint32_t t : tris_of(a))
    if (!std::binary_search(drop.begin(), drop.end(), t)) count(f.tris[t].data(), 3);
  if (over) return false;
  // Commit.
  auto unlist = [&](std::uint32_t v, std::uint32_t t) { std::erase(index->at[v], t); };
  for (const QuadPlan& p : qplan) {
    if (p.collapse) {
      // The new triangle's number is the list's size before the push, so the index is updated
      // first.
      if (index)
        for (int k = 0; k < 3; ++k) index->at[p.q[k]].push_back(static_cast<std::uint32_t>(f.tris.size()));
      f.tris.push_back({p.q[0], p.q[1], p.q[2]});
      f.kill_quad(p.k);
    } else {
      f.quads[p.k] = p.q;
      f.quads_at[a].push_back(p.k);
    }
  }
  // Must precede the drops, which renumber triangles; those appended above left the planned
  // numbers unchanged.
  for (const auto& [t, r] : treplace) {
    if (index) {
      unlist(b, t);
      index->at[a].push_back(t);
    }
    f.tris[t] = r;
  }
  // Each drop moves the last triangle into the gap. Going from the highest number down, the one
  // moved is never still to be dropped: with six triangles and drops 2 and 5, 5 goes first, then 4
  // moves into 2.
  std::sort(drop.begin(), drop.end(), std::greater<>());
  for (std::uint32_t t : drop) {
    const auto last = static_cast<std::uint32_t>(f.tris.size() - 1);
    if (index) {
      // Unlisted before the rename: at a corner shared with the last triangle, both entries would
      // otherwise read t and be erased together.
      for (std::uint32_t v : f.tris[t]) unlist(v, t);
      if (t != last)
        for (std::uint32_t v : f.tris[last]) std::replace(index->at[v].begin(), index->at[v].end(), last, t);
    }
    f.tris[t] = f.tris.back();
    f.tris.pop_back();
  }
  f.quads_at[b].clear();
  return true;
}

// Dead quads count too until they are compacted away.
double reached_size(const Fabric& f, double area) { return mesher::reached_size(area, f.quads.size(), f.tris.size()); }

// Survivors are renumbered in increasing order: if only node 3 of six is unused, 4 and 5 become 3
// and 4. As contour nodes keep their numbers, the keys in contour_edges need no change.
void drop_unused(Fabric& f, std::vector<bool>& rim) {
  const std::size_t n = f.points.size();
  std::vector<bool> used(n, false);
  for (std::size_t k = 0; k < f.node_ids.size(); ++k) used[k] = true;
  for (const Quad& q : f.quads)
    for (auto v : q) used[v] = true;
  for (const Tri& t : f.tris)
    for (auto v : t) used[v] = true;
  // With nothing to drop, quads_at and rim are left as they are.
  if (std::find(used.begin(), used.end(), false) == used.end()) return;
  std::vector<std::uint32_t> map(n, 0);
  std::vector<P2> pts;
  std::vector<bool> fr, oc, ri;
  for (std::size_t k = 0; k < n; ++k)
    if (used[k]) {
      map[k] = static_cast<std::uint32_t>(pts.size());
      pts.push_back(f.points[k]);
      fr.push_back(f.free[k]);
      oc.push_back(f.on_contour[k]);
      // A rim shorter than the node list reads as false beyond its end.
      ri.push_back(k < rim.size() && rim[k]);
    }
  rim = std::move(ri);
  for (Quad& q : f.quads)
    for (auto& v : q) v = map[v];
  for (Tri& t : f.tris)
    for (auto& v : t) v = map[v];
  f.points = std::move(pts);
  f.free = std::move(fr);
  f.on_contour = std::move(oc);
  // Its lists are filed under the old node numbers.
  f.quads_at.clear();
}

Status mend_triangles(Fabric& f, double min_corner, const Cancel& cancel) {
  const NeedleMend mend =
      ROR_TRY(mend_needles(f.points, f.quads, f.tris, true, f.node_ids.size(), cancel, nullptr, min_corner));
  // Nodes with no flags yet count as free and off the contour.
  f.free.resize(std::max(f.free.size(), mend.renumbered.size()), true);
  f.on_contour.resize(f.free.size(), false);
  // Copying in place in increasing order relies on no node moving to a higher number, where it
  // would overwrite a flag not yet read.
  for (std::size_t k = 0; k < mend.renumbered.size(); ++k)
    if (const std::uint32_t to = mend.renumbered[k]; to != kDropped) {
      f.free[to] = f.free[k];
      f.on_contour[to] = f.on_contour[k];
    }
  f.free.resize(f.points.size(), true);
  f.on_contour.resize(f.points.size(), false);
  // The mending may have changed both quads and node numbers, so the old lists no longer apply.
  f.quads_at.clear();
  return {};
}

}  // namespace ror::mesher::paving
