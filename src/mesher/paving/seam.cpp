// Seams (stitching two stretches of the front that came within 0.72 h),
// loop splitting for loops on which rows keep failing, and the two merge
// repairs: crack closing after a loop closure and thin triangle pairs.
//
// Candidates everywhere are ranked by distance, then first index, then
// second index (stable), so the result never depends on hash order.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include "mesher/common/poll.hpp"
#include "mesher/paving/steps.hpp"

namespace ror::mesher::paving {

namespace {

struct Cand {
  double d;
  std::uint32_t i, j;
};

void sort_cands(std::vector<Cand>& c) {
  std::stable_sort(c.begin(), c.end(),
                   [](const Cand& a, const Cand& b) { return std::tie(a.d, a.i, a.j) < std::tie(b.d, b.i, b.j); });
}

double dist(const P2& a, const P2& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

// Whether q lies strictly inside the front's opening at slot s.
bool corner_opens(const Front& front, const std::vector<P2>& P, std::uint32_t s, const P2& q) {
  const Slot& sl = front.slots[s];
  const P2& am = P[front.slots[sl.prev].node];
  const P2& pa = P[sl.node];
  const P2& ap = P[front.slots[sl.next].node];
  const double o1 = orient(am, pa, ap), o2 = orient(pa, ap, q), o3 = orient(am, pa, q);
  return o1 > 0 ? (o2 > 0 && o3 > 0) : (o2 > 0 || o3 > 0);
}

}  // namespace

bool seam_is_clear(const Front& front, const std::vector<P2>& P, const EdgeGrid& grid, std::uint32_t a,
                   std::uint32_t b) {
  const P2& pa = P[front.slots[a].node];
  const P2& pb = P[front.slots[b].node];
  if (!corner_opens(front, P, a, pb) || !corner_opens(front, P, b, pa)) return false;
  return !grid.any_near(pa, pb, [&](std::uint32_t J) {
    const std::uint32_t I = front.slots[J].next;
    if (J == a || J == b || I == a || I == b) return false;
    return segments_cross(pa, pb, P[front.slots[J].node], P[front.slots[I].node]);
  });
}

namespace {

// The front slots of a list of segments bucketed by the cell of their
// start node (one cell per slot), for the question "which slots have their
// node near p". Cells are at least `cell` wide (a fraction of the search
// radius), and wider where the nodes are few for their box, so that there
// are at most a few cells per node: a query box meets few cells beyond its
// own area, and only the slots whose node lies in them are looked at (the
// segment grid holds each segment in every cell its box meets, and its
// cells, sized for segments spread over the whole box, hold many more).
// Each entry holds its node's point beside the slot, so that a query
// judges the distance first from memory read in order, and looks up the
// front only for the few nodes close enough.
class NodeBuckets {
 public:
  struct Entry {
    P2 p;
    std::uint32_t id;
  };
  NodeBuckets(std::span<const EdgeGrid::Seg> segs, double cell) {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    // The nodes' box (a NaN coordinate is left out).
    for (const EdgeGrid::Seg& s : segs) {
      if (s.a[0] < x0) x0 = s.a[0];
      if (s.a[1] < y0) y0 = s.a[1];
      if (s.a[0] > x1) x1 = s.a[0];
      if (s.a[1] > y1) y1 = s.a[1];
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) x0 = y0 = x1 = y1 = 0;
    origin_ = {x0, y0};
    const double wx = x1 - x0, wy = y1 - y0;
    const double m = 4.0 * static_cast<double>(std::max<std::size_t>(segs.size(), 1));
    const double cell_w = std::max({cell, std::sqrt(wx * wy / m), std::max(wx, wy) / m, 1e-300});
    // Cells are numbered by a product with the inverse width rather than a
    // quotient: any index that never decreases with the coordinate, used
    // alike for the nodes and the query boxes, finds every node in a box.
    inv_ = 1 / cell_w;
    const std::size_t cap = static_cast<std::size_t>(m) + 2;
    auto count = [&](double w) {
      const double c = std::floor(w * inv_) + 1;
      return c >= 1 && c < static_cast<double>(cap) ? static_cast<std::size_t>(c) : (c >= 1 ? cap : 1);
    };
    nx_ = count(wx);
    ny_ = count(wy);
    start_.assign(nx_ * ny_ + 2, 0);
    std::vector<std::uint32_t> at(segs.size());
    for (std::size_t k = 0; k < segs.size(); ++k) {
      at[k] = static_cast<std::uint32_t>(index(segs[k].a[1], 1, ny_) * nx_ + index(segs[k].a[0], 0, nx_));
      ++start_[at[k] + 2];
    }
    for (std::size_t c = 2; c < start_.size(); ++c) start_[c] += start_[c - 1];
    entries_.resize(segs.size());
    for (std::size_t k = 0; k < segs.size(); ++k) entries_[start_[at[k] + 1]++] = {segs[k].a, segs[k].id};
    start_.pop_back();
  }
  // Looks at every slot whose node lies in a cell that the box round p of
  // half-width b meets (every node in the box among them), and calls
  // visit(id, point) for those whose squared distance dx² + dy² from p
  // (dx = q − p) is neither above far2 nor below near2 (a NaN is kept).
  // The distances of a run of entries are judged first and the kept ones
  // noted without a branch each: most entries are turned down, in no
  // order a branch predictor could learn.
  template <class Visit>
  void for_each_within(const P2& p, double b, double near2, double far2, Visit&& visit) const {
    const std::size_t i0 = index(p[0] - b, 0, nx_), i1 = index(p[0] + b, 0, nx_);
    const std::size_t j0 = index(p[1] - b, 1, ny_), j1 = index(p[1] + b, 1, ny_);
    constexpr std::size_t kBlock = 16;
    const Entry* kept[kBlock];
    for (std::size_t j = j0; j <= j1; ++j) {
      const Entry* e = entries_.data() + start_[j * nx_ + i0];
      const Entry* const end = entries_.data() + start_[j * nx_ + i1 + 1];
      while (e != end) {
        const Entry* const stop = end - e > static_cast<std::ptrdiff_t>(kBlock) ? e + kBlock : end;
        std::size_t m = 0;
        for (; e != stop; ++e) {
          const double dx = e->p[0] - p[0], dy = e->p[1] - p[1];
          const double d2 = dx * dx + dy * dy;
          kept[m] = e;
          m += static_cast<std::size_t>(!(d2 > far2) & !(d2 < near2));
        }
        for (std::size_t k = 0; k < m; ++k) visit(kept[k]->id, kept[k]->p);
      }
    }
  }

 private:
  // The cell of a coordinate along one axis: floor((v − origin)·inv_),
  // clamped to [0, n − 1] (NaN: 0). Monotone in v, and the same for the
  // stored nodes and the query boxes, so a node in a box is always in one
  // of the box's cells.
  std::size_t index(double v, int axis, std::size_t n) const { return clamp_index((v - origin_[axis]) * inv_, n); }
  // Cell c = j·nx + i holds entries_[start_[c] .. start_[c + 1]); a row's
  // cells are consecutive, so a query reads one run per row.
  std::vector<std::uint32_t> start_;
  std::vector<Entry> entries_;
  P2 origin_{0, 0};
  double inv_ = 1;
  std::size_t nx_ = 1, ny_ = 1;
};

// The half-width of a query box that holds every point within `radius` of
// p (a distance as hypot rounds it), whatever the rounding of the box's
// own bounds.
double box_reach(const P2& p, double radius) {
  return radius * (1 + 1e-6) + (std::fabs(p[0]) + std::fabs(p[1])) * 1e-15;
}

// seam_is_clear over the given segments of the front, without building
// their grid for the first few chords: a chord is tested against every
// segment in turn, and the grid is built only once a search has tested
// kScansBeforeGrid chords (most searches test one or two, and the grid
// costs tens of scans to build). The answer is the grid's: a segment that
// shares a point with the chord has a box that meets the chord's box, so
// the grid, whose cell index never decreases with a coordinate, holds it
// in a cell of the chord's box too; and a segment whose box is apart from
// the chord's is refused by segments_cross's box test whether the grid
// hands it over or not. A NaN coordinate breaks the first half (its cell
// is clamped to 0), so segments holding one always go through the grid.
class ChordTest {
 public:
  ChordTest(const Front& front, const std::vector<P2>& P, std::span<const EdgeGrid::Seg> segs, double extent)
      : front_(front), P_(P), segs_(segs), extent_(extent) {}
  bool clear(std::uint32_t a, std::uint32_t b) {
    if (grid_) return seam_is_clear(front_, P_, *grid_, a, b);
    if (!numbers_) {
      numbers_ = std::all_of(segs_.begin(), segs_.end(), [](const EdgeGrid::Seg& s) {
        return !std::isnan(s.a[0]) && !std::isnan(s.a[1]) && !std::isnan(s.b[0]) && !std::isnan(s.b[1]);
      });
    }
    if (!*numbers_ || scans_ == kScansBeforeGrid) {
      grid_.emplace(segs_, extent_);
      return seam_is_clear(front_, P_, *grid_, a, b);
    }
    ++scans_;
    const P2& pa = P_[front_.slots[a].node];
    const P2& pb = P_[front_.slots[b].node];
    if (!corner_opens(front_, P_, a, pb) || !corner_opens(front_, P_, b, pa)) return false;
    const double x0 = std::min(pa[0], pb[0]), x1 = std::max(pa[0], pb[0]);
    const double y0 = std::min(pa[1], pb[1]), y1 = std::max(pa[1], pb[1]);
    for (const EdgeGrid::Seg& s : segs_) {
      // A segment whose box is apart from the chord's shares no point with
      // it (segments_cross's own first test), checked before the front is
      // read.
      if ((s.a[0] < x0 && s.b[0] < x0) || (s.a[0] > x1 && s.b[0] > x1) || (s.a[1] < y0 && s.b[1] < y0) ||
          (s.a[1] > y1 && s.b[1] > y1))
        continue;
      const std::uint32_t J = s.id, I = front_.slots[J].next;
      if (J == a || J == b || I == a || I == b) continue;
      // s.a and s.b are the points of J's and I's nodes, as the grid's
      // test reads them.
      if (segments_cross(pa, pb, s.a, s.b)) return false;
    }
    return true;
  }

 private:
  static constexpr unsigned kScansBeforeGrid = 8;
  const Front& front_;
  const std::vector<P2>& P_;
  std::span<const EdgeGrid::Seg> segs_;
  double extent_;
  std::optional<EdgeGrid> grid_;
  std::optional<bool> numbers_;
  unsigned scans_ = 0;
};

// The positions in the loop (`loop_nodes(visit)` calls visit(slot,
// point) for each in order) whose node lies within reach `r` of something
// that changed since the last search (a segment read then or now whose
// ends or next slot are not as then, or a node not on that search's
// loop), into `near`; false when there was no last search (or it was
// under all_quad, or this one is), or when too much changed to be worth
// it. Every pair a search gathers has a node of this loop, lies within r
// of it, and reads only the front within r of that node (the two nodes'
// corners, the segments its chord may cross): a pair whose node is not
// within r of any change reads the front as it was then, when it was
// turned down, or was left untested, or was the pair found (see
// SeamHint::left). The current search is numbered first.
template <class LoopNodes>
bool near_changes(const Front& front, const std::vector<EdgeGrid::Seg>& segs, bool all_quad, double r,
                  SeamHint& hint, LoopNodes&& loop_nodes, std::vector<std::uint32_t>& near) {
  const std::uint64_t then = hint.last;
  ++hint.searches;
  if (hint.seen.size() < front.slots.size()) hint.seen.resize(front.slots.size());
  if (all_quad || then == 0) return false;
  // The boxes of the changes: {x0, y0, x1, y1}.
  constexpr std::size_t kMostChanges = 64;
  std::vector<std::array<double, 4>> boxes;
  auto add = [&](const P2& a, const P2& b) {
    boxes.push_back({std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1])});
  };
  std::vector<char> now(front.slots.size(), 0);
  for (const EdgeGrid::Seg& g : segs) {
    now[g.id] = 1;
    const SeamHint::Seen& m = hint.seen[g.id];
    const bool same = m.search == then && m.next == front.slots[g.id].next && same_bits(m.a, g.a) &&
                      same_bits(m.b, g.b);
    if (same) continue;
    add(g.a, g.b);
    if (m.search == then) add(m.a, m.b);
    if (boxes.size() > kMostChanges) return false;
  }
  for (const std::uint32_t id : hint.read)
    if (!now[id]) {
      add(hint.seen[id].a, hint.seen[id].b);
      if (boxes.size() > kMostChanges) return false;
    }
  loop_nodes([&](std::uint32_t s, const P2& p) {
    if (hint.seen[s].on_loop != then) add(p, p);
  });
  if (boxes.size() > kMostChanges) return false;
  // A node within r of the changes' box along both axes (a NaN is near;
  // so is every node when a change has a NaN end).
  if (boxes.empty()) {
    near.clear();
    return true;
  }
  std::array<double, 4> all = boxes.front();
  bool nan = false;
  for (const auto& b : boxes) {
    for (const double v : b) nan = nan || std::isnan(v);
    all = {std::min(all[0], b[0]), std::min(all[1], b[1]), std::max(all[2], b[2]), std::max(all[3], b[3])};
  }
  const double reach = r * (1 + 1e-6);
  auto is_near = [&](const P2& p) {
    const double dx = std::max({all[0] - p[0], p[0] - all[2], 0.0}), dy = std::max({all[1] - p[1], p[1] - all[3], 0.0});
    return nan || std::isnan(p[0]) || std::isnan(p[1]) || (!(dx > reach) && !(dy > reach));
  };
  near.clear();
  std::uint32_t i = 0;
  loop_nodes([&](std::uint32_t, const P2& p) {
    if (is_near(p)) near.push_back(i);
    ++i;
  });
  return true;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> find_seam(const Front& front, const std::vector<P2>& P,
                                                                 std::uint32_t start, bool all_quad, double h,
                                                                 SeamHint* hint) {
  const double r = 0.72 * h;
  // The loop's slots in walk order, each with what every pass reads of it
  // (read once here, then in order).
  struct LoopSlot {
    P2 p;
    std::uint32_t s, node, next;
  };
  std::vector<LoopSlot> loop;
  // With the loop's box, as segments_near works it out.
  P2 lo = P[front.slots[start].node], hi = lo;
  front.walk_loop(start, [&](std::uint32_t t) {
    const Slot& sl = front.slots[t];
    const P2& p = P[sl.node];
    loop.push_back({p, t, sl.node, sl.next});
    lo = {std::min(lo[0], p[0]), std::min(lo[1], p[1])};
    hi = {std::max(hi[0], p[0]), std::max(hi[1], p[1])};
  });
  const std::size_t n = loop.size();
  // Each slot's place on the loop (none for slots of other loops).
  constexpr std::uint32_t kOff = UINT32_MAX;
  std::vector<std::uint32_t> pos(front.slots.size(), kOff);
  for (std::size_t i = 0; i < n; ++i) pos[loop[i].s] = static_cast<std::uint32_t>(i);
  // Partners lie within r of the loop, and so do the chords.
  const std::vector<EdgeGrid::Seg> segs = front.segments_meeting(P, {lo[0] - r, lo[1] - r}, {hi[0] + r, hi[1] + r});
  // The nodes' buckets, built at the first pass: over every segment's
  // node, or, for a pass over the loop positions `only`, over the nodes
  // within twice the reach of theirs along both axes (with a margin for
  // the rounding of the box's bounds). A node farther away is more than
  // r from every point asked about, which the distance test turns down
  // whatever buckets it sits in (and a node or a point with a NaN or an
  // infinite coordinate makes no pair), so the pairs gathered are the
  // same; a search near a few changes no longer buckets the whole front.
  std::optional<NodeBuckets> whole_store, near_store;
  auto nodes_for = [&](const std::vector<std::uint32_t>* only) -> const NodeBuckets& {
    if (!only) return whole_store ? *whole_store : whole_store.emplace(segs, r / 4);
    if (near_store) return *near_store;
    std::optional<NodeBuckets>& nodes_store = near_store;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    for (const std::uint32_t i : *only) {
      const P2& p = loop[i].p;
      if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
      x0 = std::min(x0, p[0]);
      x1 = std::max(x1, p[0]);
      y0 = std::min(y0, p[1]);
      y1 = std::max(y1, p[1]);
    }
    std::vector<EdgeGrid::Seg> close;
    // No finite point to ask about: no pair, and no node needed.
    if (!(x0 <= x1)) return nodes_store.emplace(close, r / 4);
    const double m = 2 * r + (std::max(std::fabs(x0), std::fabs(x1)) + std::max(std::fabs(y0), std::fabs(y1))) * 1e-15;
    // A reach that is no number: every node, as before.
    if (!(m >= 0)) return nodes_store.emplace(segs, r / 4);
    x0 -= m;
    x1 += m;
    y0 -= m;
    y1 += m;
    for (const EdgeGrid::Seg& g : segs)
      if (g.a[0] >= x0 && g.a[0] <= x1 && g.a[1] >= y0 && g.a[1] <= y1) close.push_back(g);
    return nodes_store.emplace(close, r / 4);
  };
  // The chords are tested against the segments.
  ChordTest chords(front, P, segs, h);
  // Every candidate within reach is ranked (distance, smaller slot, larger
  // slot); the chord test is symmetric, so the best pair is the first
  // ranked one whose chord is clear, and the costly test runs only until
  // then. The candidates are split in rings of distance, [0, r/8),
  // [r/8, r/2), [r/2, r): every key of a ring ranks before every key of
  // the next, so a clear chord found in a ring is the best of all, and the
  // farther rings are never gathered (the best seam is mostly among the
  // closest pairs, and a crowded front has many pairs within r).
  const double bound[4] = {0, 0.125 * r, 0.5 * r, r};
  std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> cands[3];
  // Pairs of two loop slots are met from both ends; the tests below treat
  // both ends alike unless all_quad's parity test does not (an odd loop),
  // so then each pair is taken from its first end only.
  const bool from_both_ends_alike = !all_quad || n % 2 == 0;
  // Squared distances beyond this are out of reach whatever the rounding
  // of the distance itself (which decides the pairs within it).
  const double reach2 = r * r * (1 + 1e-9);
  // One pass over the loop gathers the candidates of rings first … last,
  // each into its own list; over the loop positions `only` when given
  // (each pair then from either end: the other may not be among them).
  auto gather = [&](int first, int last, const std::vector<std::uint32_t>* only = nullptr) {
    const double inner = bound[first], outer = bound[last + 1];
    // The pass's bounds on squared distances, with the same margin: a pair
    // outside them is outside its rings whatever the rounding of its
    // distance, and is left before the front is read or the distance
    // worked out. (Only where the squares are far from underflow: below,
    // a square's rounding is no longer relative, and the bound is not
    // applied; reach2, the whole search's bound, always is.)
    const double far2 = outer > 1e-140 ? std::min(outer * outer * (1 + 1e-9), reach2) : reach2;
    const double near2 = inner > 1e-140 ? inner * inner * (1 - 1e-9) : 0;
    const std::size_t count = only ? only->size() : n;
    const NodeBuckets& nodes = nodes_for(only);
    for (std::size_t t = 0; t < count; ++t) {
      const std::size_t i = only ? (*only)[t] : t;
      const LoopSlot& ss = loop[i];
      const std::uint32_t s = ss.s;
      const P2& p = ss.p;
      // The tests are independent of each other: the cheap ones first,
      // the squared distance's in the buckets. q is c's node's point, as
      // read from the front.
      nodes.for_each_within(p, box_reach(p, outer), near2, far2, [&](std::uint32_t c, const P2& q) {
        if (c == s || c == ss.next || front.slots[c].next == s) return;
        if (pos[c] != kOff) {
          if (pos[c] < i && from_both_ends_alike && !only) return;
          // (pos[c] + n − i) mod n, both below n: without a division.
          const std::size_t k = pos[c] >= i ? pos[c] - i : pos[c] + n - i;
          if (k < 2 || k > n - 2 || (all_quad && k % 2 == 1)) return;
        }
        const Slot& sc = front.slots[c];
        if (sc.node == ss.node) return;
        const double d = dist(q, p);
        if (!(d < r)) return;
        // The pass's rings only.
        if (!(d < outer) || d < inner) return;
        // The first test of seam_is_clear, cheap and local: a pair whose
        // chord leaves either corner's opening is never stitched.
        if (!corner_opens(front, P, s, q) || !corner_opens(front, P, c, p)) return;
        int k = first;
        while (k < last && !(d < bound[k + 1])) ++k;
        cands[k].emplace_back(d, std::min(s, c), std::max(s, c));
      });
    }
  };
  // The first clear chord of a ring in rank order (its distance into
  // found_d).
  double found_d = 0;
  auto settle = [&](int k) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    std::vector<std::tuple<double, std::uint32_t, std::uint32_t>>& c = cands[k];
    // A min-heap: usually the first few ranked pairs decide, so the whole
    // list is never sorted.
    auto later = [](const auto& x, const auto& y) { return y < x; };
    std::make_heap(c.begin(), c.end(), later);
    while (!c.empty()) {
      std::pop_heap(c.begin(), c.end(), later);
      const auto [d, a, b] = c.back();
      c.pop_back();
      if (chords.clear(a, b)) {
        if (hint) hint->ring = k;
        found_d = d;
        return std::pair{a, b};
      }
    }
    return std::nullopt;
  };
  // The first pass gathers the rings up to the one where the last search
  // ended (its seam's, the last when it found none), the later rings one
  // pass each as they are needed: a pass costs mostly its walk over the
  // loop, and one over a wider box costs far less than two, while a
  // front whose seams keep coming from the first ring needs only that
  // ring's pass, over the narrowest box. (Which rings a pass gathers
  // changes no ring's candidates, only the work.)
  //
  // After a search without all_quad, the rings it gathered are gathered
  // again only near what changed since (see SeamHint): the pairs far
  // from every change are the ones that search left (untested, or found),
  // which stand as they were, and the ones it turned down, turned down
  // again. A ring it did not gather is gathered whole.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> found;
  std::vector<std::uint32_t> near;
  const bool restricted =
      hint &&
      near_changes(front, segs, all_quad, r, *hint,
                   [&](auto&& visit) {
                     for (std::size_t i = 0; i < n; ++i) visit(loop[i].s, loop[i].p);
                   },
                   near) &&
      hint->gathered >= 0 && same_bits(hint->reach, r);
  const int left_rings = restricted ? hint->gathered : -1;
  if (restricted) {
    // The pairs left then whose nodes on this loop are all far from the
    // changes (one of them on it at least: a pair of this search).
    std::vector<char> is_near(n, 0);
    for (const std::uint32_t i : near) is_near[i] = 1;
    auto stands = [&](std::uint32_t a, std::uint32_t b) {
      const std::uint32_t pa = a < pos.size() ? pos[a] : kOff, pb = b < pos.size() ? pos[b] : kOff;
      if (pa == kOff && pb == kOff) return false;
      return !(pa != kOff && is_near[pa]) && !(pb != kOff && is_near[pb]);
    };
    for (int k = 0; k <= left_rings; ++k)
      for (const auto& t : hint->left[k])
        if (stands(std::get<1>(t), std::get<2>(t))) cands[k].push_back(t);
  }
  // Rings first … last, near the changes where the last search left its
  // pairs, whole beyond.
  auto gather_rings = [&](int first, int last) {
    const int split = std::min(last, left_rings);
    if (first <= split) gather(first, split, &near);
    if (std::max(first, split + 1) <= last) gather(std::max(first, split + 1), last, nullptr);
  };
  const int last_ring = 2;
  int gathered = hint ? std::min(hint->ring, last_ring) : 0;
  gather_rings(0, gathered);
  for (int k = 0; k <= last_ring && !found; ++k) {
    if (k > gathered) {
      gather_rings(k, k);
      gathered = k;
    }
    found = settle(k);
  }
  if (!found && hint) hint->ring = 3;
  if (hint) {
    // What this search saw, for the next.
    const std::uint64_t me = hint->searches;
    hint->last = all_quad ? 0 : me;
    hint->gathered = -1;
    for (auto& l : hint->left) l.clear();
    if (hint->last != 0) {
      // The pairs left in the rings gathered, and the pair found.
      for (int k = 0; k <= gathered; ++k) hint->left[k].swap(cands[k]);
      if (found) hint->left[hint->ring].emplace_back(found_d, found->first, found->second);
      hint->gathered = gathered;
      hint->reach = r;
      hint->read.clear();
      for (const EdgeGrid::Seg& g : segs) {
        SeamHint::Seen& m = hint->seen[g.id];
        m.search = me;
        m.a = g.a;
        m.b = g.b;
        m.next = front.slots[g.id].next;
        hint->read.push_back(g.id);
      }
      for (std::size_t i = 0; i < n; ++i) hint->seen[loop[i].s].on_loop = me;
    }
  }
  return found;
}

namespace {

// A ring's signed area and perimeter from its points given one by one,
// with the operations of signed_area and of a sum of dist over the list
// of the points, in the same order (so the same bits), without the list.
// The perimeter is summed only when asked for (kExact), or bounded from
// above without a distance worked out (kBound: see bound()); `tame`
// tells whether every coordinate was below 1e150 in magnitude (no NaN),
// so that the perimeter, a sum of at most 2^32 distances below 3e150, is
// certainly finite.
enum class Sides { kNone, kExact, kBound };
class RingSums {
 public:
  explicit RingSums(Sides sides) : sides_(sides) {}
  void add(const P2& p) {
    if (last_) {
      twice_ += (*last_)[0] * p[1] - p[0] * (*last_)[1];
      side(*last_, p);
    } else {
      first_ = &p;
    }
    tame_ = tame_ && std::fabs(p[0]) < 1e150 && std::fabs(p[1]) < 1e150;
    last_ = &p;
    ++count_;
  }
  // After the last point: the closing side, from it to the first.
  void close() {
    twice_ += (*last_)[0] * (*first_)[1] - (*first_)[0] * (*last_)[1];
    side(*last_, *first_);
  }
  double area() const { return count_ < 3 ? 0.0 : 0.5 * twice_; }
  double length() const { return length_; }
  // With kBound: a number not below the perimeter kExact would sum (NaN
  // or ∞ when that cannot be told). Each side's |dx| + |dy| is not below
  // its length, and the rounding of the lengths and of the two sums over
  // fewer than 2^30 sides stays far below the factor's 1e-5.
  double bound() const {
    return count_ < (std::size_t{1} << 30) ? l1_ * (1 + 1e-5) : std::numeric_limits<double>::infinity();
  }
  bool tame() const { return tame_; }

 private:
  // dist(a, b) is hypot(b − a): the same differences bound it.
  void side(const P2& a, const P2& b) {
    if (sides_ == Sides::kExact)
      length_ += dist(a, b);
    else if (sides_ == Sides::kBound)
      l1_ += std::fabs(b[0] - a[0]) + std::fabs(b[1] - a[1]);
  }
  Sides sides_;
  const P2* first_ = nullptr;
  const P2* last_ = nullptr;
  std::size_t count_ = 0;
  double twice_ = 0, length_ = 0, l1_ = 0;
  bool tame_ = true;
};

// One of the two rings that cutting the ring of `from` and `to` along the
// chord between their nodes makes, with the chord's ends at `at` when the
// two nodes become one (a seam) and at their own points otherwise (a
// split): the ring from `from` (or `at`) over from's next slot to to's
// previous one (and `to`). Its signed area, and its perimeter when asked.
RingSums half(const Fabric& f, const Front& front, std::uint32_t from, std::uint32_t to, const P2* at,
              Sides sides) {
  RingSums out(sides);
  out.add(at ? *at : f.points[front.slots[from].node]);
  for (std::uint32_t s = front.slots[from].next; s != to; s = front.slots[s].next)
    out.add(f.points[front.slots[s].node]);
  if (!at) out.add(f.points[front.slots[to].node]);
  out.close();
  return out;
}

// Whether b is on the ring of a (the walk stops there).
bool on_one_ring(const Front& front, std::uint32_t a, std::uint32_t b) {
  bool found = false;
  front.walk_loop(a, [&](std::uint32_t t) { return !(found = t == b); });
  return found;
}

// Whether cutting the ring of slots a and b (one ring) between their nodes
// (merged at `at` for a seam) splits the ring into two rings that still bound disjoint regions.
// Each ring bounds its region on its left, so a ring that runs clockwise
// claims everything outside it; of the two rings a split makes, only one
// may do so, and only when the ring it came from did (a loop still running
// around a hole). A chord past a pinched node can pass every local test
// and still cut the ring so that both halves claim the same region: the
// cells later laid on them would overlap.
//
// With `sliver` > 0, a half that runs counter-clockwise must also enclose
// a region of some width (area above `sliver` times its perimeter): a
// chord that runs along a straight stretch of the contour (its nearly
// collinear nodes pass the corner tests by rounding) cuts off a ring of no
// width made of contour nodes, which no closure can shut since contour
// nodes are never merged away.
bool split_is_sound(const Fabric& f, const Front& front, std::uint32_t a, std::uint32_t b, const P2* at,
                    double sliver) {
  // The halves are judged one by one, the first that fails ending the
  // test. A seam's test (sliver 0) asks area > 0 · perimeter, which is
  // area > 0 whenever the perimeter is finite: its distances are then not
  // worked out (they were the test's main cost).
  // With a sliver bound, a half whose area is above it times a bound on
  // the perimeter passes without its distances (most halves, the rest of
  // a loop a notch is cut from among them: sliver is small); the others
  // are walked again for the perimeter itself.
  const std::uint32_t ends[2][2] = {{a, b}, {b, a}};
  int negative = 0;
  for (int k = 0; k < 2; ++k) {
    const RingSums hv = half(f, front, ends[k][0], ends[k][1], at, sliver != 0 ? Sides::kBound : Sides::kNone);
    const double area = hv.area();
    if (area < 0) {
      ++negative;
      continue;
    }
    if (sliver > 0 && area > sliver * hv.bound()) continue;
    const double length = sliver != 0 || !hv.tame() ? half(f, front, ends[k][0], ends[k][1], at, Sides::kExact).length()
                                                    : 0.0;
    if (!(area > sliver * length)) return false;
  }
  // The whole ring's orientation matters only when a half runs clockwise
  // (none may when the ring runs counter-clockwise, one when it does not;
  // two never).
  if (negative == 0) return true;
  if (negative > 1) return false;
  RingSums whole(Sides::kNone);
  front.walk_loop(a, [&](std::uint32_t s) { whole.add(f.points[front.slots[s].node]); });
  whole.close();
  return whole.area() < 0;
}

}  // namespace

bool seam(Fabric& f, Front& front, std::uint32_t a, std::uint32_t b, WorkList& work) {
  const std::uint32_t u = front.slots[a].node, v = front.slots[b].node;
  std::uint32_t kept;
  const bool split = on_one_ring(front, a, b);
  if ((!split || split_is_sound(f, front, a, b, &f.points[u], 0)) && identify(f, u, v, false))
    kept = u;
  else if ((!split || split_is_sound(f, front, a, b, &f.points[v], 0)) && identify(f, v, u, false))
    kept = v;
  else
    return false;
  auto [s1, s2] = front.merge(a, b, kept);
  work.push_back({s1, 0});
  work.push_back({s2, 0});
  return true;
}

bool unstick(Fabric& f, Front& front, std::uint32_t start, double h, bool all_quad, WorkList& work) {
  const std::vector<std::uint32_t> loop = front.loop_slots(start);
  const std::size_t n = loop.size();
  if (n < 8) return false;
  constexpr std::uint32_t kOff = UINT32_MAX;
  std::vector<std::uint32_t> pos(front.slots.size(), kOff);
  for (std::size_t i = 0; i < n; ++i) pos[loop[i]] = static_cast<std::uint32_t>(i);
  // Chords join two nodes of this loop: its nodes bucketed, cells of 2h.
  std::vector<EdgeGrid::Seg> own(n);
  for (std::size_t i = 0; i < n; ++i) {
    const P2& p = f.points[front.slots[loop[i]].node];
    own[i] = {loop[i], p, p};
  }
  const NodeBuckets nodes(own, 2 * h);
  // The front near the loop, for the chords' clearance: gathered once a
  // chord is to be tested.
  std::vector<EdgeGrid::Seg> near;
  std::optional<ChordTest> chords;
  // Each reach r of h, 2h, 4h and 8h tries the first 8 (or fewer) of the
  // chords shorter than r in candidate order, until one is cut. Those are
  // the first of one list, all chords in candidate order: the tries of a
  // reach repeat those of the one before (which failed, and fail again on
  // the unchanged front) and go on with the next chords of the list, taken
  // from between the two reaches (all longer than those before). So each
  // reach gathers only the chords of its band, tries those it adds to the
  // first 8, and once 8 are tried every further reach would try the same
  // ones: the search ends there.
  std::vector<Cand> rec;
  std::size_t tried = 0;
  double inner = 0;
  for (double r : {h, 2 * h, 4 * h, 8 * h}) {
    rec.clear();
    // Squared distances outside these bounds are outside [inner, r)
    // whatever the rounding of the distance (where the squares are far from
    // underflow), and are left without working it out.
    const double far2 = r > 1e-140 ? r * r * (1 + 1e-9) : std::numeric_limits<double>::infinity();
    const double near2 = inner > 1e-140 ? inner * inner * (1 - 1e-9) : 0;
    for (std::size_t i = 0; i < n; ++i) {
      const P2& p = f.points[front.slots[loop[i]].node];
      nodes.for_each_within(p, box_reach(p, r), near2, far2, [&](std::uint32_t c, const P2& q) {
        const std::size_t at = pos[c];
        // (at + n − i) mod n, both below n: without a division.
        const std::size_t gap = at >= i ? at - i : at + n - i;
        if (gap < 3 || gap > n - 3) return;
        if (all_quad && gap % 2 == 0) return;
        const double d = dist(q, p);
        if (!(d < r) || d < inner) return;
        rec.push_back({d, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(at)});
      });
    }
    inner = r;
    // The keys are distinct (each chord is recorded once from each end), so
    // a partial sort gives the same first ones as the stable sort.
    const std::size_t take = std::min<std::size_t>(rec.size(), 8 - tried);
    std::partial_sort(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(take), rec.end(),
                      [](const Cand& a, const Cand& b) { return std::tie(a.d, a.i, a.j) < std::tie(b.d, b.i, b.j); });
    for (std::size_t k = 0; k < take; ++k) {
      const std::uint32_t a = loop[rec[k].i], b = loop[rec[k].j];
      if (!chords) {
        near = front.segments_near(f.points, start, h);
        chords.emplace(front, f.points, near, h);
      }
      if (!chords->clear(a, b)) continue;
      if (!split_is_sound(f, front, a, b, nullptr, 1e-3 * h)) continue;
      auto [s1, s2] = front.split_by_chord(a, b);
      work.push_back({s1, 0});
      work.push_back({s2, 0});
      return true;
    }
    tried += take;
    if (tried == 8) return false;
  }
  return false;
}

std::uint32_t cut_notch(Fabric& f, Front& front, std::uint32_t at, double h, bool all_quad, WorkList& work,
                        bool quad_notch) {
  if (!front.slots[at].alive) return kNoSlot;
  const std::size_t n = front.loop_size(at);
  if (n <= kNotchLoopFrom) return kNoSlot;
  // Not with all_quad: the notch is cut where no row fits, between two
  // sharp corners, and a four- or six-node notch of that shape mostly has
  // no filling by quadrangles on its own nodes; its closure would leave
  // triangles and refuse the call. The loop goes to unstick instead, as
  // before, which keeps every piece fillable by quadrangles. A quadrangle
  // notch is its own filling.
  if (all_quad && !quad_notch) return kNoSlot;
  // The front near the notch, for the chords' clearance: gathered once a
  // chord is to be tested.
  std::vector<EdgeGrid::Seg> near;
  std::optional<ChordTest> chords;
  // Chords from a few nodes before `at` to a few after: the fewest nodes
  // cut off first, then the shortest chord.
  std::vector<std::tuple<std::size_t, double, std::uint32_t, std::uint32_t>> cands;
  for (std::size_t gap = 3; gap <= (quad_notch ? 3u : 5u); ++gap) {
    for (std::size_t back = 1; back < gap; ++back) {
      std::uint32_t a = at, b = at;
      for (std::size_t k = 0; k < back; ++k) a = front.slots[a].prev;
      for (std::size_t k = 0; k < gap - back; ++k) b = front.slots[b].next;
      const double d = dist(f.points[front.slots[a].node], f.points[front.slots[b].node]);
      if (d < 2.5 * h) cands.emplace_back(gap, d, a, b);
    }
  }
  std::sort(cands.begin(), cands.end());
  for (const auto& [gap, d, a, b] : cands) {
    if (front.slots[a].node == front.slots[b].node) continue;
    if (!chords) {
      near = front.segments_near(f.points, at, 3 * h);
      chords.emplace(front, f.points, near, h);
    }
    if (!chords->clear(a, b)) continue;
    if (!split_is_sound(f, front, a, b, nullptr, 1e-3 * h)) continue;
    // The notch (a, …, b) must be a simple counter-clockwise polygon.
    std::vector<P2> notch;
    for (std::uint32_t s = a;; s = front.slots[s].next) {
      notch.push_back(f.points[front.slots[s].node]);
      if (s == b) break;
    }
    if (!(signed_area(notch) > 0) || !polygon_is_simple(notch)) continue;
    if (quad_notch && !(quad_is_valid(notch[0], notch[1], notch[2], notch[3]) &&
                        quad_scaled_jacobian(notch[0], notch[1], notch[2], notch[3]) >= kQuadNotchShape))
      continue;
    // split_by_chord keeps `a` in the loop a, …, b: the notch.
    auto [cut, rest] = front.split_by_chord(a, b);
    // The rest of the loop was stuck too, everywhere but at the notch: it
    // gets one more row before its next notch, not three (the tries on an
    // unchanged loop give the same plan, and each walks the loop, which
    // made a maze of unit corridors, whittled a cell at a time, cost three
    // times its work).
    work.push_back({rest, kRowsAfterNotch});
    work.push_back({cut, 0});
    return cut;
  }
  return kNoSlot;
}

void zip_slit(Fabric& f, Front& front, double h, bool all_quad, WorkList& work) {
  auto corner = [&](std::uint32_t s) {
    return interior_angle(f.points[front.slots[front.slots[s].prev].node], f.points[front.slots[s].node],
                          f.points[front.slots[front.slots[s].next].node]);
  };
  std::vector<WorkItem> notches;
  for (std::size_t z = 0; z < kZipNotches; ++z) {
    notches.push_back(work.back());
    work.pop_back();
    const WorkItem rest = work.back();
    work.pop_back();
    // cut_notch leaves the rest's slot at the chord's far end: the new tip
    // is it and the node before it.
    const std::uint32_t b = rest.slot, a = front.slots[b].prev;
    if (!(front.slots[b].alive && corner(a) < kZipCorner && corner(b) < kZipCorner) ||
        cut_notch(f, front, a, h, all_quad, work, true) == kNoSlot) {
      work.push_back(rest);
      break;
    }
  }
  for (const WorkItem& w : notches) work.push_back(w);
}

void close_cracks(Fabric& f, std::vector<std::uint32_t> R) {
  const std::size_t m0 = R.size();
  // The candidate pairs, nearest first, are those of the ring as it was:
  // merging keeps the kept node where it is, so the distances hold, and
  // dropping a node shifts the later ones' places down by one, which keeps
  // the order of the (distance, place, place) keys. Each round tries them
  // in that order, skipping pairs with a node merged away, exactly as a
  // list built and sorted again from the ring left.
  const std::vector<std::uint32_t> R0 = R;
  std::vector<Cand> rec;
  std::vector<char> gone(m0, 0);
  // The place in R0 of each node of R (R0 minus the nodes gone, in order).
  std::vector<std::uint32_t> at(m0);
  for (std::uint32_t k = 0; k < m0; ++k) at[k] = k;
  for (std::size_t rep = 0; rep < m0; ++rep) {
    const std::size_t n = R.size();
    if (n <= 2) return;
    bool crack = false;
    for (std::size_t i = 0; i < n && !crack; ++i) {
      const std::uint32_t u = R[i], v = R[(i + 1) % n];
      if (f.on_contour[u] && f.on_contour[v]) continue;
      if (cells_on(f, u, v) == 1) crack = true;
    }
    if (!crack) return;
    if (rec.empty()) {
      for (std::uint32_t i = 0; i < m0; ++i)
        for (std::uint32_t j = i + 1; j < m0; ++j) rec.push_back({dist(f.points[R0[i]], f.points[R0[j]]), i, j});
      sort_cands(rec);
    }
    bool merged = false;
    for (const Cand& c : rec) {
      if (gone[c.i] || gone[c.j]) continue;
      std::uint32_t drop;
      if (identify(f, R0[c.i], R0[c.j], true))
        drop = c.j;
      else if (identify(f, R0[c.j], R0[c.i], true))
        drop = c.i;
      else
        continue;
      gone[drop] = 1;
      const auto it = std::lower_bound(at.begin(), at.end(), drop);
      R.erase(R.begin() + (it - at.begin()));
      at.erase(it);
      merged = true;
      break;
    }
    if (!merged) return;
  }
}

Status erase_thin_triangle_pairs(Fabric& f, const Cancel& cancel) {
  Poll poll(cancel);
  for (int pass = 0; pass < 4; ++pass) {
    ROR_TRY(cancel.check());
    std::map<std::uint64_t, std::vector<std::uint32_t>> sides;
    for (std::uint32_t t = 0; t < f.tris.size(); ++t) {
      ROR_TRY(poll.tick());
      for (int k = 0; k < 3; ++k) sides[Fabric::edge_key(f.tris[t][k], f.tris[t][(k + 1) % 3])].push_back(t);
    }
    std::vector<Cand> rec;
    for (const auto& [key, ts] : sides) {
      ROR_TRY(poll.tick());
      if (ts.size() != 2) continue;
      const auto a = static_cast<std::uint32_t>(key >> 32), b = static_cast<std::uint32_t>(key & 0xffffffffu);
      const double d = dist(f.points[a], f.points[b]);
      bool shortest = true;
      for (std::uint32_t t : ts)
        for (int k = 0; k < 3; ++k)
          if (dist(f.points[f.tris[t][k]], f.points[f.tris[t][(k + 1) % 3]]) < d) shortest = false;
      if (shortest) rec.push_back({d, a, b});
    }
    ROR_TRY(cancel.check());
    sort_cands(rec);
    std::vector<bool> touched(f.size(), false);
    std::size_t merges = 0;
    TriIndex index(f);
    for (const Cand& c : rec) {
      if (touched[c.i] || touched[c.j]) continue;
      ROR_TRY(cancel.check());
      if (identify(f, c.i, c.j, true, &index) || identify(f, c.j, c.i, true, &index)) {
        touched[c.i] = touched[c.j] = true;
        ++merges;
      }
    }
    if (merges == 0) return {};
  }
  return {};
}

}  // namespace ror::mesher::paving
