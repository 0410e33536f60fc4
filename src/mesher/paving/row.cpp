// Row planning and laying: one row of quadrangles in front of a loop.
//
// Planning classifies each loop node by its interior angle (end, side,
// corner, reversal), places the new nodes in front of it, merges the nodes
// two neighbours share, and builds the row's quadrangles and the chain of
// new nodes that becomes the next loop. It changes nothing; laying checks
// the plan against the rest of the front and commits it.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>

#include "mesher/delaunay2d/cdt.hpp"
#include "mesher/paving/steps.hpp"

namespace ror::mesher::paving {

namespace {

constexpr double kPi = std::numbers::pi;

// A tuck is laid only where the front's spacing is below kTuckSpacing
// times the size and the interior angle at the node is above
// kTuckAngleMin (a sharper corner is an end already). The end
// quadrangle's corner at the node is that interior angle: up to
// kTuckAngleFixed at a node that cannot move (a contour node), and up to
// kTuckAngleFree at a row node, which is pulled back toward its
// neighbours once the row is laid.
constexpr double kTuckSpacing = 0.7;
constexpr double kTuckAngleMin = 0.75 * kPi;
constexpr double kTuckAngleFixed = 0.85 * kPi;
constexpr double kTuckAngleFree = 0.999 * kPi;
constexpr double kTuckAngleThinning = 0.9999 * kPi;

// A corner of a planned quad: an existing node, or a planned point.
struct Corner {
  bool planned;
  std::uint32_t index;
};

struct RowPlan {
  std::vector<P2> points;
  std::vector<std::uint32_t> row;
  std::vector<std::array<Corner, 4>> quads;
  std::vector<std::size_t> origins;
  std::vector<std::uint32_t> tucks;  // the fabric nodes that became a tuck's end
};

using Failure = std::vector<std::size_t>;

// The new points of one loop node in a plan: consecutive numbers [b, e).
struct Run {
  std::uint32_t b = 0, e = 0;
  bool empty() const { return b == e; }
  std::size_t size() const { return e - b; }
  std::uint32_t front() const { return b; }
  std::uint32_t back() const { return e - 1; }
  std::uint32_t operator[](std::size_t m) const { return b + static_cast<std::uint32_t>(m); }
};

// Node shedding. A front that shrinks as it advances (the inside of a
// round loop) keeps its node count row after row, so its spacing falls
// further below the size with every row and the rows end in thin wedges
// at the centre. Where the nodes crowd, a tuck drops two of them: a side
// node of a nearly straight stretch becomes an end, whose quadrangle takes
// it and its two neighbours, and the new points of those neighbours merge
// into one. Walking the loop, each node adds what it lacks of the size
// (1 − spacing/size) to a running excess; a tuck is laid where the excess
// reaches two nodes, so the new row keeps about one node per size.
// Tucks keep two side nodes on either side, so no new point is merged into
// two ends.
// `tuck` (the nodes that became a tuck) and `ratio` are the caller's
// buffers.
void shed_nodes(std::vector<unsigned>& cls, const std::vector<double>& angle, const std::vector<double>& spacing,
                const std::vector<double>& size, const std::vector<char>& movable, double free_angle,
                std::vector<double>& ratio, std::vector<char>& tuck) {
  const std::size_t n = cls.size();
  tuck.assign(n, 0);
  if (n < 8) return;
  // Start after the widest spaced node, so a crowded stretch is not cut in
  // two by the walk's start.
  // (Each node's spacing over its size worked out once: the same
  // quotient every time it is asked.)
  ratio.resize(n);
  for (std::size_t i = 0; i < n; ++i) ratio[i] = spacing[i] / size[i];
  std::size_t first = 0;
  for (std::size_t i = 1; i < n; ++i)
    if (ratio[i] > ratio[first]) first = i;
  double excess = 0;
  for (std::size_t m = 1; m <= n; ++m) {
    const std::size_t i = first + m < n ? first + m : first + m - n;
    excess = std::max(0.0, excess + 1 - ratio[i]);
    if (excess < 2 || !(spacing[i] < kTuckSpacing * size[i])) continue;
    if (!(angle[i] > kTuckAngleMin && angle[i] < (movable[i] ? free_angle : kTuckAngleFixed))) continue;
    bool clear = true;
    for (std::size_t d = 1; d <= 2 && clear; ++d)
      clear = cls[(i + d) % n] == 2 && cls[(i + n - d) % n] == 2 && !tuck[(i + d) % n] && !tuck[(i + n - d) % n];
    if (!clear || cls[i] != 2) continue;
    cls[i] = 1;
    tuck[i] = 1;
    excess -= 2;
  }
}

// What a row plan takes from the loop alone: the same for every height a
// row is tried with, so it is worked out once per row (its angles, classes
// and the directions of the new points are most of a plan's cost).
struct LoopShape {
  std::vector<std::uint32_t> slot, node;
  std::vector<P2> p;
  // Per node: the length of its next segment (of every loop, whatever its
  // length).
  std::vector<double> next_length;
  std::vector<double> angle;
  // Per node: the class its angle alone gives, and the class it ends with.
  std::vector<unsigned> angle_cls, cls;
  std::vector<char> tuck;
  // Per node k of class c >= 2: the unit directions of its new points, in
  // placement order, from dirs[dir_at[k]] on (one list for the loop), and
  // the factor of the diagonal ones' distance.
  std::vector<P2> dirs;
  std::vector<std::uint32_t> dir_at;
  std::vector<double> diagonal;
  // Per node: whether its next node lies on it (no direction to rotate).
  std::vector<char> degenerate;
  // Per node: its position in the shape its values were taken from, if
  // any (see loop_shape).
  std::vector<std::uint32_t> from;
  // Buffers of the shape's own work (per node: the spacing, whether it
  // can move, and its spacing over its size).
  std::vector<double> spacing, ratio;
  std::vector<char> movable;
};

// The directions of node k's new points for class c (see LoopShape), by
// the rotation of its next segment's direction (dx, dy), written to
// out[0 .. 2·c − 3).
void directions(double a, unsigned c, double dx, double dy, P2* out, double& f) {
  auto rot = [&](double th) {
    // One call of each (with errno set by the library, the compiler may
    // not merge the repeated calls itself).
    const double cs = std::cos(th), sn = std::sin(th);
    return P2{cs * dx - sn * dy, sn * dx + cs * dy};
  };
  f = std::min(std::fabs(1 / std::cos(a / (2 * c))), 2.0);
  for (unsigned j = c - 1; j >= 1; --j) {
    *out++ = rot((j * a) / c);
    if (j >= 2) *out++ = rot(((j - 1) + 0.5) * a / c);
  }
}

// One slot's memo (see RowCache): what loop_shape works out at a node
// from its own position and its two neighbours' alone, with those three
// positions. The same positions to the bit give the same values to the
// bit (the same operations on the same operands), in whatever loop, turn
// or walk order the node is met again: a loop whittled a notch at a time
// is planned again every turn with all but a few nodes where they were.
struct NodeMemo {
  bool set = false;
  P2 prev{}, self{}, next{};
  double next_length = 0, angle = 0;
  unsigned angle_cls = 0;  // the class the angle alone gives
  // The directions of the node's new points for class dir_cls (0: none
  // worked out since the positions were), and their diagonal factor.
  unsigned dir_cls = 0;
  double diagonal = 0;
  std::array<P2, 5> dirs{};  // 2·c − 3 of them, c ≤ 4
};

// The loop's nodes and their positions are filled whatever its length;
// the rest only for a loop of three nodes or more. A node's values are
// taken from `before` (the shape of an earlier row, `before_at` giving
// each slot's position in it where the slot was on it) where the node has
// the same position and neighbours' positions there, and from its slot's
// memo otherwise (brought up to date first): the same functions of the
// same three positions either way. A loop planned again turn after turn
// has nearly all of its nodes in the kept shape in the same order, so
// most of them are read from it in sequence rather than from memos
// scattered over the front's slots.
void loop_shape(const Front& front, const std::vector<P2>& positions, const std::vector<std::uint32_t>& slots,
                const std::vector<double>& size, const std::vector<bool>& free, std::vector<NodeMemo>& memo,
                const LoopShape* before, const std::vector<std::uint32_t>& before_at, double free_angle,
                LoopShape& L) {
  const std::size_t n = slots.size();
  L.slot.assign(slots.begin(), slots.end());
  L.node.resize(n);
  L.p.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    L.node[i] = front.slots[slots[i]].node;
    L.p[i] = positions[L.node[i]];
  }
  const std::vector<P2>& p = L.p;
  // Neighbours on the loop (i < n), without a division.
  auto nx = [n](std::size_t i) { return i + 1 == n ? 0 : i + 1; };
  auto pv = [n](std::size_t i) { return i == 0 ? n - 1 : i - 1; };
  // Each segment's length once: the spacing at both its ends, the
  // direction of its first node's new points and the row's reach all use
  // it (hypot is exact under a change of both signs, so the length from
  // either end is the same number).
  L.next_length.resize(n);
  if (n < 3) {
    for (std::size_t i = 0; i < n; ++i) L.next_length[i] = std::hypot(p[nx(i)][0] - p[i][0], p[nx(i)][1] - p[i][1]);
    return;
  }
  if (memo.size() < front.slots.size()) memo.resize(front.slots.size());
  const std::vector<double>& seg = L.next_length;
  std::vector<double>& angle = L.angle;
  std::vector<unsigned>& cls = L.cls;
  angle.resize(n);
  cls.resize(n);
  L.angle_cls.resize(n);
  // Per node: its position in `before` when its values are taken from
  // there (kFromMemo: from its memo).
  constexpr std::uint32_t kFromMemo = UINT32_MAX;
  std::vector<std::uint32_t>& from = L.from;
  from.resize(n);
  const std::size_t bn = before && before->angle_cls.size() == before->slot.size() ? before->slot.size() : 0;
  auto at_before = [&](std::uint32_t s) -> std::size_t {
    if (s < before_at.size()) {
      const std::size_t j = before_at[s];
      if (j < bn && before->slot[j] == s) return j;
    }
    return SIZE_MAX;
  };
  // The position in `before` of the node i, when it is on it: the one
  // after the last node's, or looked up when that is another slot.
  std::size_t j = bn >= 3 ? at_before(slots[0]) : SIZE_MAX;
  for (std::size_t i = 0; i < n; ++i) {
    if (bn >= 3 && (j == SIZE_MAX || before->slot[j] != slots[i])) j = at_before(slots[i]);
    if (j != SIZE_MAX) {
      const std::size_t ja = j + 1 == bn ? 0 : j + 1, jb = j == 0 ? bn - 1 : j - 1;
      const std::vector<P2>& bp = before->p;
      if (same_bits(bp[j], p[i]) && same_bits(bp[ja], p[nx(i)]) && same_bits(bp[jb], p[pv(i)])) {
        from[i] = static_cast<std::uint32_t>(j);
        L.next_length[i] = before->next_length[j];
        angle[i] = before->angle[j];
        cls[i] = L.angle_cls[i] = before->angle_cls[j];
        j = ja;
        continue;
      }
      j = ja;
    }
    from[i] = kFromMemo;
    NodeMemo& m = memo[slots[i]];
    if (!m.set || !same_bits(m.self, p[i]) || !same_bits(m.next, p[nx(i)]) || !same_bits(m.prev, p[pv(i)])) {
      m.set = true;
      m.prev = p[pv(i)];
      m.self = p[i];
      m.next = p[nx(i)];
      m.next_length = std::hypot(p[nx(i)][0] - p[i][0], p[nx(i)][1] - p[i][1]);
      const double a = interior_angle(p[pv(i)], p[i], p[nx(i)]);
      m.angle = a;
      const double r = std::round(a / (kPi / 2));
      m.angle_cls = std::isnan(r) ? 1 : (r < 2 ? 1 : (r > 3 ? 4 : static_cast<unsigned>(r)));
      m.dir_cls = 0;
    }
    L.next_length[i] = m.next_length;
    angle[i] = m.angle;
    cls[i] = L.angle_cls[i] = m.angle_cls;
  }
  std::vector<double>& spacing = L.spacing;
  spacing.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double l = (seg[pv(i)] + seg[i]) / 2;
    spacing[i] = l;
    if (l > 1.45 * size[i] && cls[i] < 4) ++cls[i];
  }
  for (std::size_t i = 0; i < n; ++i)
    if (cls[i] == 1 && (angle[pv(i)] > 3.6128315516282616 || angle[nx(i)] > 3.6128315516282616)) cls[i] = 2;
  for (std::size_t i = 0; i < n; ++i)
    if (cls[i] == 1 && cls[pv(i)] == 1) cls[i] = 2;
  if (n > 1 && cls[0] == 1 && cls[n - 1] == 1) cls[0] = 2;
  std::vector<char>& movable = L.movable;
  movable.resize(n);
  for (std::size_t i = 0; i < n; ++i) movable[i] = free[L.node[i]] ? 1 : 0;
  shed_nodes(cls, angle, spacing, size, movable, free_angle, L.ratio, L.tuck);
  // At most five directions per node (class 4): the list is sized to
  // that and filled by count (its length is not read).
  if (L.dirs.size() < 5 * n) L.dirs.resize(5 * n);
  std::size_t dir_count = 0;
  L.dir_at.assign(n, 0);
  L.diagonal.assign(n, 0);
  L.degenerate.assign(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    double dx = p[nx(k)][0] - p[k][0], dy = p[nx(k)][1] - p[k][1];
    if (dx == 0 && dy == 0) {
      L.degenerate[k] = 1;
      continue;
    }
    if (cls[k] < 2) continue;
    L.dir_at[k] = static_cast<std::uint32_t>(dir_count);
    const std::size_t count = 2 * cls[k] - 3;
    if (from[k] != kFromMemo && before->cls[from[k]] == cls[k]) {
      // The same class at the same position and next position: the same
      // directions (five copied, as below).
      std::memcpy(L.dirs.data() + dir_count, before->dirs.data() + before->dir_at[from[k]], sizeof(P2) * 5);
      dir_count += count;
      L.diagonal[k] = before->diagonal[from[k]];
      continue;
    }
    NodeMemo& m = memo[slots[k]];
    if (m.dir_cls != cls[k]) {
      const double len = seg[k];
      dx /= len;
      dy /= len;
      directions(angle[k], cls[k], dx, dy, m.dirs.data(), m.diagonal);
      m.dir_cls = cls[k];
    }
    // All five copied (a fixed size, no library call): the list has room
    // for five past any node's start, and what lies past its count is
    // overwritten by the next node or never read.
    std::memcpy(L.dirs.data() + dir_count, m.dirs.data(), sizeof m.dirs);
    dir_count += count;
    L.diagonal[k] = m.diagonal;
  }
}

// The verdicts on the quads of one origin in the last plan made from
// scratch on a row (its first height), with their corners. A quad with the
// same corners to the bit has the same verdict (quad_is_valid is a
// function of the four positions alone): on a loop whittled a notch at a
// time, nearly every quad of a row's first plan is the last turn's. Kept
// per slot; a node has at most three quads (an end one, or up to two fan
// quads and one side quad).
struct FirstVerdicts {
  struct Entry {
    bool set = false;
    char ok = 0;
    std::array<P2, 4> c{};
  };
  std::array<Entry, 3> quad{};
};

// The state of plan_row, kept by the caller across the attempts of one row
// (up to eight plans over the same loop, most rows taking all eight, each
// changing the heights at a few nodes). A plan's shape (which new points
// each node gets, which of them merge, the row and the quads over them)
// depends on the node classes alone; only the positions depend on the
// heights. So the shape is kept for the classes it was made for and made
// again only when they differ; on the same shape, only the points of the
// nodes whose height changed are placed again, only their merged points
// summed again, and only the quads at a merged point that moved judged
// again. Each sum runs over its members in the same order as a plan made
// from scratch, so every position is the same to the bit.
struct PlanWork {
  static constexpr std::size_t kNoFail = SIZE_MAX;
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // Working classes: the loop's, but for the ends all_quad's parity
  // turned into sides, `flips` (in increasing order: each is the first end
  // left).
  std::vector<unsigned> cls;
  std::vector<std::uint32_t> flips;
  std::array<P2, 5> other_dirs{};
  // Whether every size and height passed the check at the last plan.
  bool steps_good = false;
  // The shape, for the classes with the flips `shape_flips` (the same
  // classes exactly when the flips are the same list: a flip turns a 1
  // into a 2).
  bool have_shape = false;
  std::vector<std::uint32_t> shape_flips;
  std::size_t shape_fail = kNoFail;  // the node at which these classes fail whatever the heights
  std::vector<Run> lists;
  std::size_t np = 0;
  std::vector<std::uint32_t> set_of;
  std::vector<char> joined, has_fixed;
  // Per new point: the end whose fixed point it takes (the last end in
  // loop order that names it), kNone for none.
  std::vector<std::uint32_t> fixed_by;
  std::vector<unsigned> fcnt, pcnt;
  // Per merged point: its members in increasing order, and the quads with
  // it as a corner (CSR lists).
  std::vector<std::uint32_t> member_at, members, quad_at, quads_of;
  // Per node: its quads are [quad_from[k], quad_from[k + 1]) (the quads
  // are in the order of their origins).
  std::vector<std::uint32_t> quad_from;
  // Positions and verdicts, for the heights `geo_step`.
  bool have_geometry = false;
  std::vector<double> geo_step;
  std::vector<P2> placed, fixed;
  std::vector<char> valid;
  std::size_t invalid = 0;
  // Marks of one update, and the merged points it touched and moved
  // (each list at most one entry per merged point: sized to them, and
  // filled by count).
  std::uint32_t mark = 0;
  std::vector<std::uint32_t> set_mark, quad_mark;
  std::vector<std::uint32_t> touched, moved;
  RowPlan plan;
  Failure fail;
  // Whether `fail` lists the origins of invalid cells (rather than the
  // first node whose height or class leaves no plan).
  bool cells_failed = false;
  // With `scan_some`, the failures are gathered only from the quads in
  // these ranges [first, last) (a row replaying the rest, see RowTrail).
  bool scan_some = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> scan;
  // With `partial`, a plan made from scratch places the points of the
  // nodes with `zone` ≠ 0 only, works out the merged points with
  // `set_ready` only and judges the quads whose merged points are all
  // worked out; the rest is NaN (its heights NaN too, so that the first
  // update that names those nodes places them, and every quad at a merged
  // point it works out is judged then).
  bool partial = false;
  const std::vector<char>* zone = nullptr;
  const std::vector<std::uint32_t>* zoned = nullptr;  // the positions of zone ≠ 0, in order
  std::vector<char> set_ready;
  // Per slot (sized by the caller to the front's slots).
  std::vector<FirstVerdicts> first_verdicts;
  // With `replayed` (a row on a loop with a kept stuck row, see
  // RowTrail), the verdicts of the quads a plan's update judges again are
  // looked up in `later_verdicts` first: an entry holds the corners it
  // was judged at, and a quad with the same corners to the bit has that
  // verdict (quad_is_valid is a function of the four positions alone). A
  // row on a loop that lost a notch goes through the attempts of the last
  // row on that loop, with the same heights wherever the notch changes
  // none, and so judges mostly the same quads with the same corners (on
  // the star r.big_1, 89 % of them). The table is indexed by the origin's
  // slot, the quad's rank at its origin and the attempt (set by the
  // caller) and overwritten on a clash: the index only decides which
  // entry is asked, never a verdict.
  static constexpr std::size_t kLaterVerdicts = std::size_t{1} << 13;
  bool replayed = false;
  int attempt = 0;
  std::vector<FirstVerdicts::Entry> later_verdicts;
};

// One node of the last stuck row (see RowTrail): what its failures were
// worked out from (its position and its neighbours', its size, its class
// and whether it was a tuck), and in bit a whether the plan of attempt a
// had an invalid cell at it.
struct TrailNode {
  std::uint64_t row = 0;
  std::uint32_t prev_slot = 0, next_slot = 0;
  P2 prev{}, self{}, next{};
  double size = 0;
  unsigned cls = 0;
  char tuck = 0;
  // The row's first or last node: a merged point across the loop's start
  // sums its members in another order than elsewhere.
  bool end = false;
  std::uint8_t failed = 0;
};

// A row's plans are local: whether a plan has an invalid cell at a node
// depends on the positions, classes and sizes of the nodes within reach
// of it (its cells' merged points, `reach` nodes either way), and on
// their heights; and the heights of an attempt follow from the failures
// of the attempts before it one node either way. So, over the eight
// attempts of a stuck row, the failures at a node depend only on the
// loop within 8·(reach + 1) nodes of it.
//
// A loop whittled a notch at a time is planned again after each notch,
// the same loop but at the notch, and on a contour of hundreds of spikes
// narrower than the size its first attempts fail at every spike: each of
// those attempts placed and judged the cells of hundreds of nodes again,
// to the same failures as the last row's. The last stuck row's failures
// are kept per slot; a row on a loop whose nodes far from every change
// are as they were takes their failures from there, and places and
// judges only the cells near the changes (and the nodes they read). The
// heights of every node are still worked out attempt by attempt, from the
// same failures, so they are what they were; and as soon as an attempt
// would have no failure left, the plan is brought up to date everywhere
// and judged as usual. So every outcome, plan and cell is the one the
// full attempts give.
struct RowTrail {
  // The number of the row the kept failures are from (0: none kept; only
  // a row that was stuck after eight attempts, each failing at cells,
  // without a test against the rest of the front, keeps its failures).
  std::uint64_t row = 0;
  std::vector<TrailNode> nodes;  // per slot
  // Of the current row: per attempt, its failures (loop positions).
  std::array<std::vector<std::uint32_t>, 8> failed;
  // Per loop position: 1 when its failures are worked out (near a
  // change), 2 when its cells are read by those (and kept up to date),
  // 0 when neither; the positions of zone 0 (brought up to date only at
  // the end of the replay); per attempt, the kept failures outside zone 1.
  std::vector<char> zone;
  // The positions of zones 1 and 2, and of zone 0, in order.
  std::vector<std::uint32_t> zoned, far;
  // Per attempt: the first position outside zone 1 the kept row failed
  // at (UINT32_MAX: none), and whether a node of zone 0 has a height not
  // below half the size.
  std::array<std::uint32_t, 8> first_kept{};
  std::array<bool, 8> far_tall{};
  // Of zone 0, the heights not below half the size that the count of the
  // row holds (those of the attempt the replay began at).
  std::size_t far_tall_then = 0;
  // Marks of zone 1's failures of one attempt, and scratch lists.
  std::vector<char> failing;
  std::vector<std::uint32_t> owner, nodes_of_set, changes;
  // Per loop position: the kept failures of its slot's node, read once
  // in loop order (the zones' passes read them in order).
  std::vector<std::uint8_t> kept_bits;
};

// The scale of node i of a loop of n after the failures of attempts
// first … last − 1 at it and its neighbours (`fails(j, a)`), from `s`,
// with the factors of try_row applied one by one in the order it applies
// them: the failures of an attempt are taken in position order, each
// scaling its own node by 0.55 and its two neighbours by 0.8.
template <class Fails>
double scale_after(double s, std::size_t i, std::size_t n, int first, int last, const Fails& fails) {
  const std::size_t b = i == 0 ? n - 1 : i - 1, a = i + 1 == n ? 0 : i + 1;
  // The three sources in position order: the node before, the node, the
  // node after, but at the loop's first and last node.
  std::array<std::pair<std::size_t, double>, 3> src{{{b, 0.8}, {i, 0.55}, {a, 0.8}}};
  if (i == 0 || i + 1 == n) std::sort(src.begin(), src.end());
  for (int t = first; t < last; ++t)
    for (const auto& [j, factor] : src)
      if (fails(j, t)) s *= factor;
  return s;
}

// A crossing that made a planned chain fail its test (see chain_is_free):
// chain segment [a, b] (at chain position `at` then) meets the front
// segment of `slot` ([c, d] then), or, with `own_chain`, the chain's own
// segment [c, d] (at `other_at`), as polygon_is_simple pairs them (the
// first as the segment it asks about, the second as the one it meets).
// The loop slots `at_slot` and `other_slot` own the first new point of
// the chain points a and c (where to look for the segments in a later
// chain of a changed loop).
struct Crossing {
  bool own_chain = false;
  std::uint32_t at = 0, other_at = 0, slot = 0;
  P2 a{}, b{}, c{}, d{};
  std::uint32_t at_slot = kNoSlot, other_slot = kNoSlot;
};

// Whether the chain `row` is simple; otherwise, the first crossing
// polygon_is_simple_by_grid would stop at into `found`. The same pairs
// tested in the same order as polygon_is_simple_by_grid, so the same
// answer as polygon_is_simple.
bool chain_is_simple(const std::vector<P2>& row, Crossing* found) {
  const std::size_t n = row.size();
  if (n < 4) return true;
  const EdgeGrid grid = EdgeGrid::of_ring(row, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const P2& a = row[i];
    const P2& b = row[(i + 1) % n];
    std::uint32_t hit = 0;
    if (grid.any_near(a, b, [&](std::uint32_t e) {
          if (e == i || e == (i + 1) % n || (e + 1) % n == i) return false;
          hit = e;
          return segments_cross(a, b, row[e], row[(e + 1) % n]);
        })) {
      if (found)
        *found = {true, static_cast<std::uint32_t>(i), hit, 0, a, b, row[hit], row[(hit + 1) % n]};
      return false;
    }
  }
  return true;
}

// Whether the planned chain crosses no front segment of the grid and
// itself nowhere; otherwise the crossing found into `found`.
bool chain_is_free(const std::vector<P2>& row, const Front& front, const EdgeGrid& grid,
                   const std::vector<P2>& positions, Crossing* found) {
  const std::size_t m = row.size();
  for (std::size_t j = 0; j < m; ++j) {
    const P2& a = row[j];
    const P2& b = row[(j + 1) % m];
    std::uint32_t hit = 0;
    if (grid.any_near(a, b, [&](std::uint32_t s) {
          const Slot& sl = front.slots[s];
          hit = s;
          return segments_cross(a, b, positions[sl.node], positions[front.slots[sl.next].node]);
        })) {
      if (found) {
        const Slot& sl = front.slots[hit];
        *found = {false, static_cast<std::uint32_t>(j), 0, hit, a, b, positions[sl.node],
                  positions[front.slots[sl.next].node]};
      }
      return false;
    }
  }
  return chain_is_simple(row, found);
}

// The chain position j near `hint` (at most kCrossingLook either way) with
// the chain's segment j running from a to b, to the bit; SIZE_MAX: none.
constexpr std::size_t kCrossingLook = 64;
std::size_t find_chain_segment(const std::vector<P2>& row, std::size_t hint, const P2& a, const P2& b) {
  const std::size_t m = row.size();
  if (m == 0) return SIZE_MAX;
  hint %= m;
  const std::size_t look = std::min(kCrossingLook, m / 2);
  auto is = [&](std::size_t j) { return same_bits(row[j], a) && same_bits(row[j + 1 == m ? 0 : j + 1], b); };
  for (std::size_t d = 0; d <= look; ++d) {
    const std::size_t up = hint + d < m ? hint + d : hint + d - m;
    if (is(up)) return up;
    const std::size_t down = hint >= d ? hint - d : hint + m - d;
    if (is(down)) return down;
  }
  return SIZE_MAX;
}

// What try_row keeps between calls (see RowCache): the slots' memos, the
// failures of the last stuck row, and buffers it would otherwise allocate
// again every turn.
struct RowCacheImpl final : RowCache {
  std::vector<NodeMemo> memo;
  RowTrail trail;
  std::uint64_t rows = 0;
  LoopShape shape;
  // The shape of the last loop of kShapeKeptFrom nodes or more, and per
  // slot its position there (valid where that position holds the slot).
  static constexpr std::size_t kShapeKeptFrom = 64;
  LoopShape last_shape;
  std::vector<std::uint32_t> last_shape_at;
  PlanWork work;
  std::vector<double> scales, step;
  std::vector<std::uint32_t> slots, own, changed;
  // Per slot: its position in the loop of the current row (valid where
  // the loop's slot at that position is the slot).
  std::vector<std::uint32_t> loop_pos;
  std::vector<P2> rp;
  std::vector<char> tall;
  // The crossings the last failed chain tests found, the latest at
  // crossings[(next_crossing + kKeptCrossings - 1) % kKeptCrossings]: a
  // loop changed only here and there is planned again to the same chain
  // almost everywhere, and a crossing still there to the bit fails the
  // chain's test as it did (see try_row).
  static constexpr std::size_t kKeptCrossings = 4;
  std::array<Crossing, kKeptCrossings> crossings{};
  std::size_t crossing_count = 0, next_crossing = 0;
};

// The set numbers of a plan's new points run up by one along the points,
// each set a run of them, but for set 0, which may also hold the run
// through the last point (see plan_shape): set 0 is the points [0, head)
// and [tail, np), every other set lies in [head, tail). Both are 0 when
// every point is in set 0.
struct SetZeroRuns {
  std::uint32_t head, tail;
};
SetZeroRuns set_zero_runs(const std::vector<std::uint32_t>& set_of, std::uint32_t np) {
  std::uint32_t tail = np;
  while (tail > 0 && set_of[tail - 1] == 0) --tail;
  std::uint32_t head = 0;
  while (head < tail && set_of[head] == 0) ++head;
  return {head, tail};
}

// The shape of a plan over the classes w.cls (see PlanWork): the new
// points' numbering, their merging, the row, the quads and the tucks, or
// the first node at which the classes leave no plan.
void plan_shape(const LoopShape& L, PlanWork& w) {
  const std::size_t n = L.node.size();
  const std::vector<unsigned>& cls = w.cls;
  auto nx = [n](std::size_t i) { return i + 1 == n ? 0 : i + 1; };
  auto pv = [n](std::size_t i) { return i == 0 ? n - 1 : i - 1; };
  w.have_shape = true;
  w.have_geometry = false;
  w.shape_flips = w.flips;
  w.shape_fail = PlanWork::kNoFail;
  RowPlan& plan = w.plan;
  // The row, quads and origins are written whole below (sized, not
  // cleared first: a resize after a clear would fill them with zeros
  // only to be overwritten); a shape that fails leaves them empty.
  auto fail_at = [&](std::size_t k) {
    w.shape_fail = k;
    plan.row.clear();
    plan.quads.clear();
    plan.origins.clear();
  };
  plan.tucks.clear();
  // Numbering: a node of class c gets c − 1 points along the directions of
  // its sides and c − 2 on the diagonals between them, in placement order.
  // (The quads are counted on the way: one per end, one per pair of fan
  // points, one per side towards a node with points.)
  std::vector<Run>& lists = w.lists;
  lists.resize(n);
  std::uint32_t np = 0;
  std::size_t nq = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned c = cls[k];
    if (c < 2) {
      lists[k] = Run{};
      nq += c == 1 ? 1 : 0;
      continue;
    }
    if (L.degenerate[k]) {
      fail_at(k);
      return;
    }
    lists[k].b = np;
    np += 2 * c - 3;
    lists[k].e = np;
    nq += (c - 2) + (cls[nx(k)] >= 2 ? 1 : 0);
  }
  w.np = np;
  // Ends join the new points of their neighbours. The points are numbered
  // in loop order and an end has none, so an end joins the last point of
  // the node before it to the next number, or (the loop's first or last
  // node being an end) the last point of all to point 0: `joined[u]` says
  // that u and the point after it (cyclically) are one merged point.
  std::vector<char>& joined = w.joined;
  joined.assign(np, 0);
  w.has_fixed.assign(np, 0);
  w.fixed_by.assign(np, PlanWork::kNone);
  for (std::size_t k = 0; k < n; ++k) {
    if (cls[k] != 1) continue;
    if (lists[pv(k)].empty() || lists[nx(k)].empty()) {
      fail_at(k);
      return;
    }
    const std::uint32_t u = lists[pv(k)].back(), v = lists[nx(k)].front();
    joined[u] = 1;
    // A tuck's merged point is the mean of its neighbours' new points;
    // other ends give both a fixed point (see plan_row).
    if (L.tuck[k]) continue;
    w.has_fixed[u] = w.has_fixed[v] = 1;
    w.fixed_by[u] = w.fixed_by[v] = static_cast<std::uint32_t>(k);
  }
  // Merged sets numbered by their smallest member: the runs of joined
  // points in order, but for a run through the last point that is joined
  // to point 0, which belongs to set 0 (it would be the last set).
  std::vector<std::uint32_t>& set_of = w.set_of;
  set_of.resize(np);
  std::uint32_t sets32 = 0;
  for (std::uint32_t i = 0; i < np; ++i) {
    if (i > 0 && !joined[i - 1]) ++sets32;
    set_of[i] = sets32;
  }
  if (np > 0) ++sets32;
  if (np > 0 && joined[np - 1] && set_of[np - 1] != 0) {
    const std::uint32_t last = set_of[np - 1];
    for (std::uint32_t i = np; i-- > 0 && set_of[i] == last;) set_of[i] = 0;
    sets32 = last;
  }
  const std::size_t sets = sets32;
  w.fcnt.assign(sets, 0);
  w.pcnt.assign(sets, 0);
  for (std::uint32_t i = 0; i < np; ++i) {
    const std::uint32_t s = set_of[i];
    if (w.has_fixed[i]) ++w.fcnt[s];
    ++w.pcnt[s];
  }
  w.member_at.resize(sets + 1);
  w.member_at[0] = 0;
  for (std::size_t s = 0; s < sets; ++s) w.member_at[s + 1] = w.member_at[s] + w.pcnt[s];
  // The members of each set in increasing order, set by set: set 0's two
  // runs, then the points between them in order (see set_zero_runs).
  w.members.resize(np);
  {
    auto [head, tail] = set_zero_runs(set_of, np);
    if (head == tail) tail = np;  // every point in set 0: one run
    std::uint32_t m = 0;
    for (std::uint32_t i = 0; i < head; ++i) w.members[m++] = i;
    for (std::uint32_t i = tail; i < np; ++i) w.members[m++] = i;
    for (std::uint32_t i = head; i < tail; ++i) w.members[m++] = i;
  }
  // The row: the merged points of the new points in order, a repeat only
  // after a different one, and the last not the first again: the set
  // numbers in order, each once (see above).
  plan.row.resize(sets);
  for (std::uint32_t s = 0; s < sets; ++s) plan.row[s] = s;
  // Quadrangles (with the tucks, in the same node order), and the number
  // of quads at each merged point on the way.
  plan.quads.resize(nq);
  plan.origins.resize(nq);
  w.quad_at.assign(sets + 1, 0);
  std::size_t q = 0;
  auto E = [&](std::size_t k) { return Corner{false, L.node[k]}; };
  auto Pl = [&](std::uint32_t i) {
    const std::uint32_t s = set_of[i];
    ++w.quad_at[s + 1];
    return Corner{true, s};
  };
  auto add_quad = [&](std::size_t k, Corner a, Corner b, Corner c, Corner d) {
    ROR_ASSERT(q < nq);  // the count above and this loop agree
    auto& t = plan.quads[q];
    t[0] = a;
    t[1] = b;
    t[2] = c;
    t[3] = d;
    plan.origins[q] = k;
    ++q;
  };
  w.quad_from.resize(n + 1);
  for (std::size_t k = 0; k < n; ++k) {
    w.quad_from[k] = static_cast<std::uint32_t>(q);
    if (cls[k] == 1) {
      if (L.tuck[k]) plan.tucks.push_back(L.node[k]);
      add_quad(k, E(pv(k)), E(k), E(nx(k)), Pl(lists[nx(k)].front()));
      continue;
    }
    const Run& run = lists[k];
    for (std::size_t m = 2; m < run.size(); m += 2) add_quad(k, E(k), Pl(run[m]), Pl(run[m - 1]), Pl(run[m - 2]));
    if (cls[nx(k)] >= 2) {
      if (run.empty() || lists[nx(k)].empty()) {
        fail_at(k);
        return;
      }
      add_quad(k, E(k), E(nx(k)), Pl(lists[nx(k)].front()), Pl(run.back()));
    }
  }
  ROR_ASSERT(q == nq);
  w.quad_from[n] = static_cast<std::uint32_t>(q);
  // The quads at each merged point.
  for (std::size_t s = 0; s < sets; ++s) w.quad_at[s + 1] += w.quad_at[s];
  w.quads_of.resize(w.quad_at[sets]);
  {
    std::vector<std::uint32_t>& next = w.touched;  // scratch
    next.assign(w.quad_at.begin(), w.quad_at.end() - 1);
    for (std::uint32_t t = 0; t < plan.quads.size(); ++t)
      for (const Corner& c : plan.quads[t])
        if (c.planned) w.quads_of[next[c.index]++] = t;
  }
  w.set_mark.assign(sets, 0);
  w.quad_mark.assign(plan.quads.size(), 0);
  w.mark = 0;
}

// A plan into w.plan (true), or the loop positions of the nodes at which
// it failed into w.fail (false; empty when the loop has no row at all).
// `changed`: every position whose height may differ from the last plan's
// of this row (in any order, repeats allowed), or null: any may (the
// first plan of a row). The rest is known from the last plan: only the
// changed positions are checked, placed and compared again, which gives
// what a pass over every position would.
bool plan_row(const LoopShape& L, const std::vector<P2>& positions, const std::vector<double>& step,
              const std::vector<double>& size, bool all_quad, PlanWork& w,
              const std::vector<std::uint32_t>* changed) {
  const std::size_t n = L.node.size();
  w.fail.clear();
  w.cells_failed = false;
  if (n < 3) return false;
  auto bad_step = [&](std::size_t i) { return !(size[i] > 0) || !(step[i] > 0); };
  if (!changed || !w.steps_good) {
    w.steps_good = false;
    for (std::size_t i = 0; i < n; ++i)
      if (bad_step(i)) {
        w.fail.push_back(i);
        return false;
      }
    w.steps_good = true;
  } else {
    // Every position passed last time: the first that fails now is the
    // first changed one that fails.
    std::size_t first_bad = SIZE_MAX;
    for (const std::uint32_t i : *changed)
      if (i < first_bad && bad_step(i)) first_bad = i;
    if (first_bad != SIZE_MAX) {
      w.steps_good = false;
      w.fail.push_back(first_bad);
      return false;
    }
  }
  const std::vector<P2>& p = L.p;
  auto nx = [n](std::size_t i) { return i + 1 == n ? 0 : i + 1; };
  auto pv = [n](std::size_t i) { return i == 0 ? n - 1 : i - 1; };
  std::vector<unsigned>& cls = w.cls;
  if (!changed) {
    cls.assign(L.cls.begin(), L.cls.end());
  } else {
    for (const std::uint32_t i : w.flips) cls[i] = L.cls[i];
  }
  w.flips.clear();
  RowPlan& plan = w.plan;
  // Points at t along the directions of node k's sides, at t·f along the
  // diagonals between them (every other one after the first).
  auto place = [&](std::size_t k) {
    const unsigned c = cls[k];
    const double t = step[k];
    const P2* dirs = L.dirs.data() + L.dir_at[k];
    double f = L.diagonal[k];
    if (c != L.cls[k]) {
      // Directions of a node whose class the parity changed.
      const double len = L.next_length[k];
      directions(L.angle[k], c, (p[nx(k)][0] - p[k][0]) / len, (p[nx(k)][1] - p[k][1]) / len, w.other_dirs.data(), f);
      dirs = w.other_dirs.data();
    }
    std::size_t d = 0;
    std::uint32_t at = w.lists[k].b;
    for (unsigned j = c - 1; j >= 1; --j) {
      const P2& u = dirs[d++];
      w.placed[at++] = P2{p[k][0] + t * u[0], p[k][1] + t * u[1]};
      if (j >= 2) {
        const P2& v = dirs[d++];
        const double r = t * f;
        w.placed[at++] = P2{p[k][0] + r * v[0], p[k][1] + r * v[1]};
      }
    }
  };
  // An end's fixed point sits in front of the node where the front is
  // straight (a tuck has none: its merged point is the mean of its
  // neighbours' new points, a row's height in front of the node).
  auto fixed_point = [&](std::size_t k) {
    const double vx = (p[pv(k)][0] - p[k][0]) + (p[nx(k)][0] - p[k][0]);
    const double vy = (p[pv(k)][1] - p[k][1]) + (p[nx(k)][1] - p[k][1]);
    const double v2 = vx * vx + vy * vy;
    const double g = v2 > 0 ? std::clamp(std::sqrt(2.0) * step[k] / std::sqrt(v2), 0.6, 1.0) : 1.0;
    return P2{p[k][0] + g * vx, p[k][1] + g * vy};
  };
  // A merged point: the mean of its members' fixed points, or of their
  // placed points when none has one, summed in member order.
  auto merged = [&](std::uint32_t s) {
    std::array<double, 2> fsum{0, 0}, psum{0, 0};
    for (std::uint32_t m = w.member_at[s]; m < w.member_at[s + 1]; ++m) {
      const std::uint32_t i = w.members[m];
      if (w.has_fixed[i]) {
        fsum[0] += w.fixed[i][0];
        fsum[1] += w.fixed[i][1];
      }
      psum[0] += w.placed[i][0];
      psum[1] += w.placed[i][1];
    }
    const unsigned fc = w.fcnt[s], pc = w.pcnt[s];
    return fc ? P2{fsum[0] / fc, fsum[1] / fc} : P2{psum[0] / pc, psum[1] / pc};
  };
  auto pos = [&](const Corner& c) -> const P2& { return c.planned ? plan.points[c.index] : positions[c.index]; };
  auto set_valid = [&](std::size_t q, char ok) {
    if (w.valid[q] != ok) {
      if (ok)
        --w.invalid;
      else
        ++w.invalid;
      w.valid[q] = ok;
    }
  };
  // A quad's verdict from its entry, judged again only when one of its
  // corners is not where it was when the entry was made (quad_is_valid
  // reads the four corners alone).
  auto kept_verdict = [](FirstVerdicts::Entry& e, const std::array<P2, 4>& cs) -> char {
    if (!(e.set && same_bits(e.c[0], cs[0]) && same_bits(e.c[1], cs[1]) && same_bits(e.c[2], cs[2]) &&
          same_bits(e.c[3], cs[3]))) {
      e.set = true;
      e.c = cs;
      e.ok = quad_is_valid(cs[0], cs[1], cs[2], cs[3]) ? 1 : 0;
    }
    return e.ok;
  };
  auto judge = [&](std::size_t q) {
    const auto& c = plan.quads[q];
    if (!w.replayed) {
      set_valid(q, quad_is_valid(pos(c[0]), pos(c[1]), pos(c[2]), pos(c[3])) ? 1 : 0);
      return;
    }
    // The quad's rank among its origin's (they are consecutive).
    const std::size_t o = plan.origins[q];
    std::size_t j = 0;
    while (j < 2 && j < q && plan.origins[q - j - 1] == o) ++j;
    const std::size_t at =
        ((static_cast<std::size_t>(L.slot[o]) * 3 + j) * 8 + static_cast<std::size_t>(w.attempt & 7)) &
        (PlanWork::kLaterVerdicts - 1);
    set_valid(q, kept_verdict(w.later_verdicts[at], {pos(c[0]), pos(c[1]), pos(c[2]), pos(c[3])}));
  };
  // Quad q, the j-th of its origin, in a plan made from scratch (see
  // FirstVerdicts).
  auto judge_first = [&](std::size_t q, std::size_t j) {
    const auto& c = plan.quads[q];
    const std::array<P2, 4> at{pos(c[0]), pos(c[1]), pos(c[2]), pos(c[3])};
    if (j >= 3) {
      set_valid(q, quad_is_valid(at[0], at[1], at[2], at[3]) ? 1 : 0);
      return;
    }
    set_valid(q, kept_verdict(w.first_verdicts[L.slot[plan.origins[q]]].quad[j], at));
  };
  for (;;) {
    if (!w.have_shape || w.shape_flips != w.flips) plan_shape(L, w);
    if (w.shape_fail != PlanWork::kNoFail) {
      w.fail.push_back(w.shape_fail);
      return false;
    }
    const std::size_t sets = w.pcnt.size();
    if (!w.have_geometry) {
      w.placed.resize(w.np);
      w.fixed.resize(w.np);
      const std::vector<char>* zone = w.partial ? w.zone : nullptr;
      auto here = [&](std::size_t k) { return !zone || (*zone)[k] != 0; };
      plan.points.resize(sets);
      constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
      w.valid.assign(plan.quads.size(), 1);
      w.invalid = 0;
      if (!zone) {
        for (std::size_t k = 0; k < n; ++k)
          if (cls[k] >= 2) place(k);
        for (std::size_t k = 0; k < n; ++k)
          if (cls[k] == 1 && !L.tuck[k]) {
            const P2 fp = fixed_point(k);
            w.fixed[w.lists[pv(k)].back()] = fp;
            w.fixed[w.lists[nx(k)].front()] = fp;
          }
        for (std::uint32_t s = 0; s < sets; ++s) plan.points[s] = merged(s);
        // The quads of an origin are consecutive.
        for (std::size_t q = 0, j = 0; q < plan.quads.size(); ++q) {
          j = (q > 0 && plan.origins[q] == plan.origins[q - 1]) ? j + 1 : 0;
          judge_first(q, j);
        }
      } else {
        // Only the nodes of the zones (`zoned`, in loop order) are placed,
        // as in a pass over all nodes that skips the others; a merged
        // point worked out has all its members at such nodes, so the
        // merged points of their new points are all of those; and a quad
        // judged has all its new corners worked out, so the quads at
        // those merged points are all of those (judged in another order,
        // which changes no verdict or count).
        const std::vector<std::uint32_t>& zoned = *w.zoned;
        for (const std::uint32_t k : zoned)
          if (cls[k] >= 2) place(k);
        for (const std::uint32_t k : zoned)
          if (cls[k] == 1 && !L.tuck[k]) {
            const P2 fp = fixed_point(k);
            w.fixed[w.lists[pv(k)].back()] = fp;
            w.fixed[w.lists[nx(k)].front()] = fp;
          }
        std::fill(plan.points.begin(), plan.points.end(), P2{kNaN, kNaN});
        ++w.mark;
        std::vector<std::uint32_t>& ready_sets = w.touched;  // scratch
        ready_sets.clear();
        for (const std::uint32_t k : zoned)
          for (std::uint32_t i = w.lists[k].b; i < w.lists[k].e; ++i) {
            const std::uint32_t s = w.set_of[i];
            if (!w.set_ready[s] || w.set_mark[s] == w.mark) continue;
            w.set_mark[s] = w.mark;
            plan.points[s] = merged(s);
            ready_sets.push_back(s);
          }
        auto ready = [&](std::size_t q) {
          for (const Corner& c : plan.quads[q])
            if (c.planned && !w.set_ready[c.index]) return false;
          return true;
        };
        for (const std::uint32_t s : ready_sets)
          for (std::uint32_t t = w.quad_at[s]; t < w.quad_at[s + 1]; ++t) {
            const std::uint32_t q = w.quads_of[t];
            if (w.quad_mark[q] == w.mark) continue;
            w.quad_mark[q] = w.mark;
            if (ready(q)) judge_first(q, q - w.quad_from[plan.origins[q]]);
          }
      }
      w.geo_step.assign(step.begin(), step.end());
      if (zone)
        for (std::size_t k = 0; k < n; ++k)
          if (!here(k)) w.geo_step[k] = kNaN;
      w.have_geometry = true;
    } else {
      // Only what the changed heights move.
      ++w.mark;
      w.touched.resize(sets);
      w.moved.resize(sets);
      std::uint32_t* const touched = w.touched.data();
      std::size_t touched_n = 0;
      auto touch = [&](std::uint32_t i) {
        const std::uint32_t s = w.set_of[i];
        if (w.set_mark[s] != w.mark) {
          w.set_mark[s] = w.mark;
          touched[touched_n++] = s;
        }
      };
      // Each changed height once (a repeat finds it equal); the order
      // changes nothing: each node places only its own points and fixed
      // points, and the sums and verdicts follow once all are placed.
      auto update = [&](std::size_t k) {
        if (same_bits(step[k], w.geo_step[k])) return;
        w.geo_step[k] = step[k];
        if (cls[k] >= 2) {
          place(k);
          for (std::uint32_t i = w.lists[k].b; i < w.lists[k].e; ++i) touch(i);
        } else if (cls[k] == 1 && !L.tuck[k]) {
          const P2 fp = fixed_point(k);
          for (const std::uint32_t i : {w.lists[pv(k)].back(), w.lists[nx(k)].front()})
            if (w.fixed_by[i] == k) {
              w.fixed[i] = fp;
              touch(i);
            }
        }
      };
      if (changed) {
        for (const std::uint32_t k : *changed) update(k);
      } else {
        for (std::size_t k = 0; k < n; ++k) update(k);
      }
      std::uint32_t* const moved = w.moved.data();
      std::size_t moved_n = 0;
      for (std::size_t t = 0; t < touched_n; ++t) {
        const std::uint32_t s = touched[t];
        const P2 m = merged(s);
        if (same_bits(m, plan.points[s])) continue;
        plan.points[s] = m;
        moved[moved_n++] = s;
      }
      for (std::size_t t = 0; t < moved_n; ++t) {
        const std::uint32_t s = moved[t];
        for (std::uint32_t k = w.quad_at[s]; k < w.quad_at[s + 1]; ++k) {
          const std::uint32_t q = w.quads_of[k];
          if (w.quad_mark[q] == w.mark) continue;
          w.quad_mark[q] = w.mark;
          judge(q);
        }
      }
    }
    if (w.invalid > 0) {
      // The origins of the invalid quads, sorted and unique: the quads
      // are in the order of their origins, so a pass over the verdicts
      // (memchr finds each invalid one) gives them in order, and a repeat
      // can only follow its equal.
      Failure& bad = w.fail;
      const char* const v0 = w.valid.data();
      bad.resize(w.invalid);
      std::size_t count = 0;
      auto gather = [&](const char* from, const char* const v1) {
        for (const char* at = from;
             (at = static_cast<const char*>(std::memchr(at, 0, static_cast<std::size_t>(v1 - at)))); ++at) {
          const std::size_t o = plan.origins[static_cast<std::size_t>(at - v0)];
          if ((count == 0 || bad[count - 1] != o) && count < bad.size()) bad[count++] = o;
        }
      };
      if (w.scan_some) {
        for (const auto& [q0, q1] : w.scan) gather(v0 + q0, v0 + q1);
      } else {
        gather(v0, v0 + w.valid.size());
      }
      bad.resize(count);
      w.cells_failed = true;
      return false;
    }
    if (all_quad && plan.row.size() >= 3 && plan.row.size() % 2 != n % 2) {
      auto it = std::find(cls.begin(), cls.end(), 1u);
      if (it != cls.end()) {
        *it = 2;
        w.flips.push_back(static_cast<std::uint32_t>(it - cls.begin()));
        continue;
      }
    }
    return true;
  }
}

// How far, in loop positions, the cells of one origin read heights in the
// current plan's shape: 1 + the widest span of the nodes a merged point
// is made from (those whose new points merge into it, and the ends whose
// fixed point it takes), along the loop either way; an origin's cells
// use the points of itself and of the node after it. SIZE_MAX for a
// merged point of more than kTrailSetMost nodes (not worth the count).
constexpr std::size_t kTrailSetMost = 16;
// The most changed nodes a row replays round (see try_row).
constexpr std::size_t kTrailChangesMost = 64;
std::size_t plan_reach(const LoopShape& L, const PlanWork& w, std::vector<std::uint32_t>& owner,
                       std::vector<std::uint32_t>& nodes) {
  const std::size_t n = L.node.size();
  owner.resize(w.np);
  for (std::size_t k = 0; k < n; ++k)
    for (std::uint32_t i = w.lists[k].b; i < w.lists[k].e; ++i) owner[i] = static_cast<std::uint32_t>(k);
  std::size_t widest = 0;
  // The merged points but set 0 are the runs of joined points between
  // set 0's two runs (see set_zero_runs): one pass over those points
  // finds their spans.
  const auto [head, tail] = set_zero_runs(w.set_of, static_cast<std::uint32_t>(w.np));
  for (std::uint32_t i = head; i < tail;) {
    std::uint32_t e = i;
    while (e + 1 < tail && w.joined[e]) ++e;
    if (e + 1 - i > kTrailSetMost) return SIZE_MAX;
    // Within one set's run the points are in loop order: from the first
    // point's node to the last's.
    widest = std::max<std::size_t>(widest, owner[e] - owner[i]);
    i = e + 1;
  }
  // Set 0.
  if (w.member_at.size() > 1) {
    const std::uint32_t m0 = w.member_at[0], m1 = w.member_at[1];
    if (m1 - m0 > kTrailSetMost) return SIZE_MAX;
    // A merged point's members are a run of points in loop order, and an
    // end whose fixed point it takes lies between the nodes of the run's
    // first and last point: but across the loop's start (the run of the
    // last points joined to point 0), the span is the first to the last
    // node.
    const std::uint32_t first = owner[w.members[m0]], last = owner[w.members[m1 - 1]];
    const bool across = w.members[m1 - 1] - w.members[m0] != m1 - m0 - 1;
    if (!across) return std::max<std::size_t>(widest, last - first) + 1;
    // The shortest arc holding them all: the loop less its widest gap.
    nodes.clear();
    for (std::uint32_t m = m0; m < m1; ++m) {
      const std::uint32_t i = w.members[m];
      nodes.push_back(owner[i]);
      if (w.fixed_by[i] != PlanWork::kNone) nodes.push_back(w.fixed_by[i]);
    }
    std::sort(nodes.begin(), nodes.end());
    std::size_t gap = nodes.front() + n - nodes.back();
    for (std::size_t k = 1; k < nodes.size(); ++k) gap = std::max<std::size_t>(gap, nodes[k] - nodes[k - 1]);
    widest = std::max(widest, n - gap);
  }
  return widest + 1;
}

// Whether the loop through `first` (its slots, its node positions `at`)
// crosses a segment of another loop that shares no node with it.
bool crosses_other_loops(const Fabric& f, const Front& front, std::uint32_t first,
                         const std::vector<std::uint32_t>& slots, const std::vector<P2>& at) {
  const std::size_t n = slots.size();
  std::vector<std::uint32_t> own(slots);
  std::sort(own.begin(), own.end());
  const delaunay2d::Box box = delaunay2d::bounding_box(at);
  const double x0 = box.lo[0], x1 = box.hi[0], y0 = box.lo[1], y1 = box.hi[1];
  std::vector<EdgeGrid::Seg> others;
  for (const EdgeGrid::Seg& s : front.segments_near(f.points, first, std::max(x1 - x0, y1 - y0)))
    if (!std::binary_search(own.begin(), own.end(), s.id)) others.push_back(s);
  if (others.empty()) return false;
  const EdgeGrid grid(others, 0.0);
  std::vector<std::uint32_t> by_id(front.slots.size(), 0);
  for (std::size_t k = 0; k < others.size(); ++k) by_id[others[k].id] = static_cast<std::uint32_t>(k);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t u = front.slots[slots[i]].node, v = front.slots[slots[(i + 1) % n]].node;
    if (grid.any_near(at[i], at[(i + 1) % n], [&](std::uint32_t id) {
          const EdgeGrid::Seg& o = others[by_id[id]];
          const std::uint32_t c = front.slots[id].node, d = front.slots[front.slots[id].next].node;
          if (c == u || c == v || d == u || d == v) return false;
          return segments_cross(at[i], at[(i + 1) % n], o.a, o.b);
        }))
      return true;
  }
  return false;
}

void relax_front(Fabric& f, Front& front, std::uint32_t first, FrontRelax mode) {
  const std::vector<std::uint32_t> slots = front.loop_slots(first);
  const std::size_t n = slots.size();
  if (n < 4) return;
  std::vector<std::uint32_t> nodes(n);
  std::vector<P2> p0(n);
  for (std::size_t i = 0; i < n; ++i) {
    nodes[i] = front.slots[slots[i]].node;
    p0[i] = f.points[nodes[i]];
  }
  const bool simple0 = polygon_is_simple(p0);
  const bool around_hole = signed_area(p0) < 0;
  std::vector<P2> s(n);
  for (int sweep = 0; sweep < 4; ++sweep) {
    for (std::size_t i = 0; i < n; ++i) s[i] = f.points[nodes[i]];
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t v = nodes[i];
      if (!f.free[v]) continue;
      const P2& a = s[(i + n - 1) % n];
      const P2& b = s[(i + 1) % n];
      const double dx = 0.5 * ((a[0] + b[0]) / 2 - s[i][0]), dy = 0.5 * ((a[1] + b[1]) / 2 - s[i][1]);
      P2 cand = s[i];
      if (mode == FrontRelax::Free) {
        // The region still to fill lies on the loop's left. On a loop
        // running clockwise (one laid around a hole) the move toward the
        // neighbours' midpoint points mostly right, back over the row just
        // laid, and undoes about as much as a row gains: the loop would
        // never leave the hole, and each row would only stack thinner
        // cells on the last. There only the part of the move along the
        // chord and forward is kept.
        const double cx = b[0] - a[0], cy = b[1] - a[1];
        const double c2 = cx * cx + cy * cy;
        const double back = -cy * dx + cx * dy;
        if (around_hole && back < 0 && c2 != 0)
          cand = {s[i][0] + dx + cy * back / c2, s[i][1] + dy - cx * back / c2};
        else
          cand = {s[i][0] + dx, s[i][1] + dy};
      } else {
        const double cx = b[0] - a[0], cy = b[1] - a[1];
        const double c2 = cx * cx + cy * cy;
        if (c2 != 0) {
          const double l = std::sqrt(c2), ux = cx / l, uy = cy / l;
          const double d = dx * ux + dy * uy;
          cand = {s[i][0] + d * ux, s[i][1] + d * uy};
        }
      }
      const P2 before = f.points[v];
      f.points[v] = cand;
      for (std::uint32_t k : f.quads_at[v]) {
        const Quad& q = f.quads[k];
        const auto& P = f.points;
        if (!(orient(P[q[3]], P[q[0]], P[q[1]]) > 0 && orient(P[q[0]], P[q[1]], P[q[2]]) > 0 &&
              orient(P[q[1]], P[q[2]], P[q[3]]) > 0 && orient(P[q[2]], P[q[3]], P[q[0]]) > 0)) {
          f.points[v] = before;
          break;
        }
      }
    }
  }
  std::vector<P2> now(n);
  for (std::size_t i = 0; i < n; ++i) now[i] = f.points[nodes[i]];
  if (now == p0) return;
  // Relaxing may neither make a simple loop cross itself nor push it
  // across another loop of the front (a hole the row passed close by):
  // the rows laid on both would overlap.
  const bool crossed0 = crosses_other_loops(f, front, first, slots, p0);
  if ((simple0 && !polygon_is_simple(now)) || (!crossed0 && crosses_other_loops(f, front, first, slots, now)))
    for (std::size_t i = 0; i < n; ++i) f.points[nodes[i]] = p0[i];
}

// Moves a tuck's node (a free node whose end quadrangle has a corner of
// nearly 180° there) toward the mean of its neighbours in its quadrangles,
// as far as every quadrangle at it stays valid and the worst of them gets
// better: the row behind it gives up some height so that the end
// quadrangle gets a real corner.
void pull_back(Fabric& f, std::uint32_t v) {
  if (!f.free[v]) return;
  auto worst = [&]() {
    double w = std::numeric_limits<double>::infinity();
    for (std::uint32_t k : f.quads_at[v]) {
      const Quad& q = f.quads[k];
      const auto& P = f.points;
      if (!quad_is_valid(P[q[0]], P[q[1]], P[q[2]], P[q[3]])) return -std::numeric_limits<double>::infinity();
      w = std::min(w, quad_quality(P[q[0]], P[q[1]], P[q[2]], P[q[3]]));
    }
    return w;
  };
  double cx = 0, cy = 0;
  unsigned count = 0;
  for (std::uint32_t k : f.quads_at[v]) {
    const Quad& q = f.quads[k];
    for (int i = 0; i < 4; ++i)
      if (q[i] == v)
        for (std::uint32_t u : {q[(i + 1) % 4], q[(i + 3) % 4]}) {
          cx += f.points[u][0];
          cy += f.points[u][1];
          ++count;
        }
  }
  if (count == 0) return;
  // Only a node the quadrangles surround entirely (their corners at it add
  // up to a full turn) moves: its star then stays the same polygon.
  double turn = 0;
  for (std::uint32_t k : f.quads_at[v]) {
    const Quad& q = f.quads[k];
    for (int i = 0; i < 4; ++i)
      if (q[i] == v) {
        const P2& o = f.points[v];
        const P2& a = f.points[q[(i + 1) % 4]];
        const P2& c = f.points[q[(i + 3) % 4]];
        turn += std::atan2((a[0] - o[0]) * (c[1] - o[1]) - (a[1] - o[1]) * (c[0] - o[0]),
                           (a[0] - o[0]) * (c[0] - o[0]) + (a[1] - o[1]) * (c[1] - o[1]));
      }
  }
  if (!(std::fabs(turn - 2 * kPi) < 1e-6)) return;
  const P2 home = f.points[v];
  const P2 target{cx / count, cy / count};
  const double w0 = worst();
  double best = w0;
  P2 best_at = home;
  for (double t : {1.0, 0.75, 0.5, 0.25}) {
    f.points[v] = {home[0] + t * (target[0] - home[0]), home[1] + t * (target[1] - home[1])};
    if (const double w = worst(); w > best) {
      best = w;
      best_at = f.points[v];
    }
  }
  f.points[v] = best_at;
}

// Whether the planned quads leave every other loop of the front alone: no
// segment of another loop crosses a quad's side or starts strictly inside
// a quad. The new chain alone cannot tell: a row taller than a small loop
// nearby (a hole a few segments across) would lay its quads over it
// without its chain touching it.
// `own`: the loop's slots, sorted.
bool quads_are_clear(const RowPlan& plan, const std::vector<std::uint32_t>& own, const Front& front,
                     const EdgeGrid& grid, const std::vector<P2>& positions) {
  auto pos = [&](const Corner& c) -> const P2& { return c.planned ? plan.points[c.index] : positions[c.index]; };
  for (const auto& q : plan.quads) {
    const P2 c[4] = {pos(q[0]), pos(q[1]), pos(q[2]), pos(q[3])};
    const P2 lo{std::min({c[0][0], c[1][0], c[2][0], c[3][0]}), std::min({c[0][1], c[1][1], c[2][1], c[3][1]})};
    const P2 hi{std::max({c[0][0], c[1][0], c[2][0], c[3][0]}), std::max({c[0][1], c[1][1], c[2][1], c[3][1]})};
    const bool blocked = grid.any_near(lo, hi, [&](std::uint32_t s) {
      if (std::binary_search(own.begin(), own.end(), s)) return false;
      const std::uint32_t u = front.slots[s].node, v = front.slots[front.slots[s].next].node;
      bool shares = false;
      for (const Corner& k : q) shares = shares || (!k.planned && (k.index == u || k.index == v));
      if (shares) return false;
      const P2& a = positions[u];
      const P2& b = positions[v];
      if (orient(c[0], c[1], a) > 0 && orient(c[1], c[2], a) > 0 && orient(c[2], c[3], a) > 0 &&
          orient(c[3], c[0], a) > 0)
        return true;
      for (int k = 0; k < 4; ++k)
        if (segments_cross(c[k], c[(k + 1) % 4], a, b)) return true;
      return false;
    });
    if (blocked) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<RowCache> make_row_cache() { return std::make_unique<RowCacheImpl>(); }

std::pair<RowOutcome, std::uint32_t> try_row(Fabric& f, Front& front, std::uint32_t start, double h,
                                             const std::vector<double>& sizes, bool all_quad, FrontRelax relax,
                                             RowCache& cache, bool thinning) {
  RowCacheImpl& kept = static_cast<RowCacheImpl&>(cache);
  std::vector<std::uint32_t>& slots = kept.slots;  // front.loop_slots(start), in a kept buffer
  slots.clear();
  front.walk_loop(start, [&](std::uint32_t t) { slots.push_back(t); });
  const std::size_t n = slots.size();
  // A loop of kShapeKeptFrom nodes or more has its shape kept for the next
  // row (the last such shape is read by the next one's).
  const bool keep_shape = n >= RowCacheImpl::kShapeKeptFrom;
  loop_shape(front, f.points, slots, sizes, f.free, kept.memo, keep_shape ? &kept.last_shape : nullptr,
             kept.last_shape_at, thinning ? kTuckAngleThinning : kTuckAngleFree, kept.shape);
  if (keep_shape) {
    std::swap(kept.shape, kept.last_shape);
    if (kept.last_shape_at.size() < front.slots.size()) kept.last_shape_at.resize(front.slots.size());
    for (std::size_t i = 0; i < n; ++i) kept.last_shape_at[slots[i]] = static_cast<std::uint32_t>(i);
  }
  LoopShape& shape = keep_shape ? kept.last_shape : kept.shape;
  const std::vector<P2>& lp = shape.p;
  // Built when the first plan gets as far as the test against the rest of
  // the front (a row whose every plan fails on its own cells never needs it).
  std::optional<EdgeGrid> grid_store;
  // Every planned point lies within 2·step of its loop node, and an end's
  // merged point within twice its longer front segment: only segments
  // near the loop can meet the new chain.
  auto margin = [&]() {
    double reach = h;
    for (std::size_t i = 0; i < n; ++i) reach = std::max(reach, shape.next_length[i]);
    return 3 * reach;
  };
  auto grid = [&]() -> const EdgeGrid& {
    if (!grid_store) grid_store.emplace(front.segments_near(f.points, start, margin()), h);
    return *grid_store;
  };
  // The box the grid's segments meet (as segments_near works it out).
  std::optional<std::array<P2, 2>> near_box;
  auto in_grid = [&](const P2& a, const P2& b) {
    if (!near_box) {
      double x0 = lp[0][0], x1 = x0, y0 = lp[0][1], y1 = y0;
      for (const P2& p : lp) {
        x0 = std::min(x0, p[0]);
        x1 = std::max(x1, p[0]);
        y0 = std::min(y0, p[1]);
        y1 = std::max(y1, p[1]);
      }
      const double mg = margin();
      near_box = std::array<P2, 2>{P2{x0 - mg, y0 - mg}, P2{x1 + mg, y1 + mg}};
    }
    const P2& lo = (*near_box)[0];
    const P2& hi = (*near_box)[1];
    return !(std::max(a[0], b[0]) < lo[0] || std::min(a[0], b[0]) > hi[0] || std::max(a[1], b[1]) < lo[1] ||
             std::min(a[1], b[1]) > hi[1]);
  };
  // The slot of the loop node whose new points make chain point j (the
  // row is the merged points in order: chain point j is merged point
  // plan.row[j]), and back: where the chain's points of the node of a
  // slot are (or of the next node with new points), `or_else` when the
  // slot is not on this loop.
  auto owner_slot = [&](std::size_t j) {
    const std::uint32_t s = kept.work.plan.row[j];
    const std::uint32_t i = kept.work.members[kept.work.member_at[s]];
    for (std::size_t k = 0; k < n; ++k)
      if (kept.work.lists[k].b <= i && i < kept.work.lists[k].e) return slots[k];
    return kNoSlot;
  };
  bool loop_pos_set = false;
  auto chain_at = [&](std::uint32_t slot, std::size_t or_else) -> std::size_t {
    if (slot == kNoSlot || slot >= front.slots.size()) return or_else;
    if (!loop_pos_set) {
      loop_pos_set = true;
      kept.loop_pos.resize(front.slots.size());
      for (std::size_t i = 0; i < n; ++i) kept.loop_pos[slots[i]] = static_cast<std::uint32_t>(i);
    }
    const std::size_t k = kept.loop_pos[slot];
    if (k >= n || slots[k] != slot) return or_else;
    for (std::size_t d = 0; d < n && d < 8; ++d) {
      const Run& run = kept.work.lists[k + d < n ? k + d : k + d - n];
      if (!run.empty()) return kept.work.set_of[run.b];
    }
    return or_else;
  };
  // Whether a crossing a failed chain test found is in this chain as it
  // was: the same segments to the bit, the front's a live segment of the
  // grid, the chain's own neither the same as nor next to the first. Then
  // chain_is_free finds it (or another) and fails: two segments that
  // cross have boxes that meet, so the grid hands each to the other's
  // query (the coordinates finite).
  auto still_crosses = [&](const Crossing& w) {
    for (const P2* q : {&w.a, &w.b, &w.c, &w.d})
      if (!std::isfinite((*q)[0]) || !std::isfinite((*q)[1])) return false;
    const std::vector<P2>& rp = kept.rp;
    const std::size_t m = rp.size();
    const std::size_t j = find_chain_segment(rp, chain_at(w.at_slot, w.at), w.a, w.b);
    if (j == SIZE_MAX) return false;
    if (w.own_chain) {
      if (m < 4) return false;
      const std::size_t e = find_chain_segment(rp, chain_at(w.other_slot, w.other_at), w.c, w.d);
      if (e == SIZE_MAX || e == j || e == (j + 1) % m || (e + 1) % m == j) return false;
    } else {
      if (w.slot >= front.slots.size()) return false;
      const Slot& sl = front.slots[w.slot];
      if (!sl.alive || !same_bits(f.points[sl.node], w.c) || !same_bits(f.points[front.slots[sl.next].node], w.d) ||
          !in_grid(w.c, w.d))
        return false;
    }
    return segments_cross(w.a, w.b, w.c, w.d);
  };
  // The loop's signed area, asked only of a plan whose cells are all
  // valid (most rows of a loop being whittled never get that far).
  std::optional<double> a0_store;
  std::vector<double>& scales = kept.scales;
  std::vector<double>& step = kept.step;
  scales.assign(n, 1.0);
  step.resize(n);
  auto nx = [n](std::size_t i) { return i + 1 == n ? 0 : i + 1; };
  auto pv = [n](std::size_t i) { return i == 0 ? n - 1 : i - 1; };
  // The loop node the last failed plan could not lay a valid cell at.
  std::uint32_t failed_at = kNoSlot;
  PlanWork& work = kept.work;
  work.have_shape = false;
  work.have_geometry = false;
  work.scan_some = false;
  work.partial = false;
  work.replayed = false;
  work.attempt = 0;
  if (work.first_verdicts.size() < front.slots.size()) work.first_verdicts.resize(front.slots.size());
  // The loop's slots sorted, once the first plan gets as far as the test
  // against the rest of the front.
  std::vector<std::uint32_t>& own = kept.own;
  own.clear();
  std::vector<P2>& rp = kept.rp;
  // The positions whose scale changed since the last plan (all of them
  // when `all_changed`): only their heights are worked out again, and
  // the plan looks again only at them.
  std::vector<std::uint32_t>& changed = kept.changed;
  changed.clear();
  bool all_changed = true;
  // The heights that are not below half the size, and how many (the row
  // stops when none is left).
  std::vector<char>& tall = kept.tall;
  std::size_t tall_count = 0;
  auto set_step = [&](std::size_t i) {
    step[i] = sizes[i] * scales[i];
    const char t = !(step[i] < 0.5 * h) ? 1 : 0;
    tall_count += static_cast<std::size_t>(t) - static_cast<std::size_t>(tall[i]);
    tall[i] = t;
  };
  // The failures of the last stuck row (see RowTrail): `replay` while the
  // failures far from the changes are taken from it, and whether this row
  // keeps its own (every attempt failing at cells).
  RowTrail& trail = kept.trail;
  if (trail.nodes.size() < front.slots.size()) trail.nodes.resize(front.slots.size());
  const std::uint64_t row_number = ++kept.rows;
  bool replay = false, keeps = !all_quad && n >= 3;
  // Whether a replay began, and the attempt it ended at (8: it did not).
  bool started_replay = false;
  int replay_until = 8;
  // Whether the kept row failed at position j at attempt a (outside zone 1).
  auto kept_fails = [&](std::size_t j, int a) { return (trail.nodes[slots[j]].failed >> a & 1) != 0; };
  // Ends the replay at this attempt: the heights of zone 0 are worked out
  // from the kept failures, and the plan is put up to date there; the
  // plan and its failures are then those of the full attempt.
  auto catch_up = [&](int attempt) {
    replay = false;
    replay_until = attempt;
    work.scan_some = false;
    work.partial = false;
    for (const std::uint32_t i : trail.far) {
      scales[i] = scale_after(1.0, i, n, 0, attempt, kept_fails);
      set_step(i);
    }
    return plan_row(shape, f.points, step, sizes, all_quad, work, &trail.far);
  };
  // Whether the row can take the failures of nodes far from the changes
  // from the kept row, with the shape of its first plan made; sets the
  // zones, and has the first plan worked out near the changes only.
  auto start_replay = [&]() {
    const std::size_t reach = plan_reach(shape, work, trail.owner, trail.nodes_of_set);
    if (reach > n) return false;
    // Failures at a node depend on the loop within `wide` of it over the
    // eight attempts (see RowTrail): the nodes within `wide` of a changed
    // node are worked out; those within `reach` + 1 more are read.
    const std::size_t wide = 8 * reach + 9, read = wide + reach + 1;
    if (2 * read >= n) return false;
    // The changed nodes: those not kept from the kept row as they are now
    // (the same slot between the same slots, at the same positions, with
    // the same size, class and tuck), and the first and last of either
    // row (see TrailNode::end). Worth it while the zones round them cover
    // at most half the loop (and there are few enough to mark them).
    std::vector<std::uint32_t>& changes = trail.changes;
    changes.clear();
    const std::size_t most = kTrailChangesMost;
    std::vector<std::uint8_t>& bits_at = trail.kept_bits;
    bits_at.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const TrailNode& t = trail.nodes[slots[i]];
      bits_at[i] = t.failed;
      const std::size_t b = pv(i), a = nx(i);
      const bool same = t.row == trail.row && !t.end && i != 0 && i + 1 != n && t.prev_slot == slots[b] &&
                        t.next_slot == slots[a] && same_bits(t.self, lp[i]) && same_bits(t.prev, lp[b]) &&
                        same_bits(t.next, lp[a]) &&
                        same_bits(t.size, sizes[i]) &&
                        t.cls == shape.cls[i] && t.tuck == shape.tuck[i];
      if (same) continue;
      if (changes.size() == most) return false;
      changes.push_back(static_cast<std::uint32_t>(i));
    }
    trail.zone.assign(n, 0);
    for (const std::uint32_t c : changes)
      for (std::size_t d = 0, j = c, k = c; d <= read; ++d, j = nx(j), k = pv(k)) {
        const char z = d <= wide ? 1 : 2;
        if (trail.zone[j] == 0 || z < trail.zone[j]) trail.zone[j] = z;
        if (trail.zone[k] == 0 || z < trail.zone[k]) trail.zone[k] = z;
      }
    if (2 * static_cast<std::size_t>(std::count(trail.zone.begin(), trail.zone.end(), 0)) < n) return false;
    // The kept failures outside zone 1 give each attempt's first failure
    // there.
    trail.far.clear();
    trail.zoned.clear();
    trail.first_kept.fill(UINT32_MAX);
    // A node of zone 0 that neither it nor a neighbour ever failed at
    // keeps its full height.
    bool quiet_tall = false;
    // The attempts without a first failure yet.
    unsigned open = 0xFF;
    for (std::size_t i = 0; i < n; ++i) {
      if (trail.zone[i] != 0) trail.zoned.push_back(static_cast<std::uint32_t>(i));
      if (trail.zone[i] == 1) continue;
      const std::uint8_t bits = bits_at[i];
      for (unsigned m = bits & open; m != 0; m &= m - 1)
        trail.first_kept[std::countr_zero(m)] = static_cast<std::uint32_t>(i);
      open &= ~static_cast<unsigned>(bits);
      if (trail.zone[i] != 0) continue;
      trail.far.push_back(static_cast<std::uint32_t>(i));
      if (!quiet_tall && !(sizes[i] < 0.5 * h) &&
          (bits | bits_at[pv(i)] | bits_at[nx(i)]) == 0)
        quiet_tall = true;
    }
    // Whether zone 0 has a tall node at each attempt (from attempt 1 on,
    // the count of the row holds zone 0's heights of attempt 0).
    trail.far_tall.fill(quiet_tall);
    if (!quiet_tall)
      for (const std::uint32_t i : trail.far)
        for (int a = 1; a < 8; ++a)
          if (!trail.far_tall[a] && !(sizes[i] * scale_after(1.0, i, n, 0, a, kept_fails) < 0.5 * h))
            trail.far_tall[a] = true;
    // Zone 1's cells are the only ones judged from here on: the runs of
    // consecutive quads whose origin is in zone 1 (a node's quads are
    // consecutive, in the order of the nodes).
    work.scan.clear();
    for (const std::uint32_t k : trail.zoned) {
      if (trail.zone[k] != 1) continue;
      const std::uint32_t q0 = work.quad_from[k], q1 = work.quad_from[k + 1];
      if (q0 == q1) continue;
      if (!work.scan.empty() && work.scan.back().second == q0)
        work.scan.back().second = q1;
      else
        work.scan.push_back({q0, q1});
    }
    // The merged points worked out in the first plan: those of the nodes
    // of zones 1 and 2 alone (the ends whose fixed points they take too).
    // A merged point with a member of a node of zone 0 is not, so only
    // those with a member of a node of zones 1 or 2 are looked at.
    const std::size_t sets = work.member_at.size() - 1;
    work.set_ready.assign(sets, 0);
    for (const std::uint32_t k : trail.zoned)
      for (std::uint32_t p = work.lists[k].b; p < work.lists[k].e; ++p) {
        const std::uint32_t s = work.set_of[p];
        bool ready = true;
        for (std::uint32_t m = work.member_at[s]; m < work.member_at[s + 1] && ready; ++m) {
          const std::uint32_t i = work.members[m];
          if (trail.zone[trail.owner[i]] == 0 ||
              (work.fixed_by[i] != PlanWork::kNone && trail.zone[work.fixed_by[i]] == 0))
            ready = false;
        }
        work.set_ready[s] = ready ? 1 : 0;
      }
    work.scan_some = true;
    work.partial = true;
    work.zone = &trail.zone;
    work.zoned = &trail.zoned;
    trail.failing.assign(n, 0);
    return true;
  };
  // A row on a loop with a kept stuck row makes its first plan's shape
  // now, to see which nodes it replays.
  if (trail.row != 0 && keeps) {
    work.cls.assign(shape.cls.begin(), shape.cls.end());
    work.flips.clear();
    plan_shape(shape, work);
    if (work.shape_fail == PlanWork::kNoFail) started_replay = replay = start_replay();
    // Its plans' updates ask the verdicts kept from the rows before.
    work.replayed = true;
    if (work.later_verdicts.empty()) work.later_verdicts.resize(PlanWork::kLaterVerdicts);
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    work.attempt = attempt;
    if (all_changed) {
      tall.assign(n, 0);
      tall_count = 0;
      for (std::size_t i = 0; i < n; ++i) set_step(i);
    } else {
      for (const std::uint32_t i : changed) set_step(i);
    }
    // In a replay, from attempt 1 on, the count holds zone 0's heights of
    // attempt 0, and whether one is tall now is known from the kept row.
    const bool lazy = replay && attempt >= 1;
    if (lazy ? tall_count - trail.far_tall_then == 0 && !trail.far_tall[attempt] : tall_count == 0) {
      keeps = false;
      break;
    }
    bool planned;
    if (replay) {
      // Zone 1's cells are judged (on zones 1 and 2's heights, which are
      // up to date); the failures elsewhere are the kept row's. Every
      // cell judged valid fails the attempt all the same where the kept
      // row failed outside zone 1: the replay goes on. It ends where the
      // plan failed short of its cells (a height or the classes), or
      // where no failure is left.
      const bool valid_here =
          plan_row(shape, f.points, step, sizes, all_quad, work, all_changed ? nullptr : &changed);
      all_changed = false;
      if ((!valid_here && !work.cells_failed) || (work.fail.empty() && trail.first_kept[attempt] == UINT32_MAX)) {
        planned = catch_up(attempt);
      } else {
        if (keeps) trail.failed[attempt].assign(work.fail.begin(), work.fail.end());
        const std::size_t first = work.fail.empty() ? SIZE_MAX : work.fail.front();
        failed_at = slots[std::min<std::size_t>(first, trail.first_kept[attempt])];
        // The heights of zones 1 and 2 after this attempt, each node's
        // factors in the order the update below applies them.
        if (attempt == 0) {
          // Zone 0 keeps its heights of attempt 0 from here on.
          trail.far_tall_then = 0;
          for (const std::uint32_t i : trail.far) trail.far_tall_then += static_cast<std::size_t>(tall[i]);
        }
        for (const std::size_t i : work.fail) trail.failing[i] = 1;
        auto fails = [&](std::size_t j, int a) {
          return trail.zone[j] == 1 ? trail.failing[j] != 0 : kept_fails(j, a);
        };
        changed.clear();
        for (const std::uint32_t i : trail.zoned) {
          const double s = scale_after(scales[i], i, n, attempt, attempt + 1, fails);
          if (same_bits(s, scales[i])) continue;
          scales[i] = s;
          changed.push_back(i);
        }
        for (const std::size_t i : work.fail) trail.failing[i] = 0;
        continue;
      }
    } else {
      planned = plan_row(shape, f.points, step, sizes, all_quad, work, all_changed ? nullptr : &changed);
    }
    const Failure* fail = &work.fail;
    changed.clear();
    all_changed = false;
    if (!planned) {
      if (fail->empty()) {
        keeps = false;
        break;
      }
      if (!work.cells_failed) keeps = false;
      if (keeps) trail.failed[attempt].assign(fail->begin(), fail->end());
      failed_at = slots[fail->front()];
      changed.resize(3 * fail->size());
      std::uint32_t* at = changed.data();
      for (std::size_t i : *fail) {
        const std::size_t a = (i + 1) % n, b = (i + n - 1) % n;
        scales[i] *= 0.55;
        scales[a] *= 0.8;
        scales[b] *= 0.8;
        *at++ = static_cast<std::uint32_t>(i);
        *at++ = static_cast<std::uint32_t>(a);
        *at++ = static_cast<std::uint32_t>(b);
      }
      continue;
    }
    const RowPlan& plan = work.plan;
    if (plan.row.size() > 2) {
      rp.clear();
      for (std::uint32_t k : plan.row) rp.push_back(plan.points[k]);
      const double a1 = signed_area(rp);
      if (!a0_store) a0_store = signed_area(lp);
      const double a0 = *a0_store;
      const bool flips = a0 != 0 && a1 != 0 && std::signbit(a0) != std::signbit(a1);
      auto quads_clear = [&] {
        if (own.empty()) {
          own = slots;
          std::sort(own.begin(), own.end());
        }
        return quads_are_clear(plan, own, front, grid(), f.points);
      };
      bool bad = flips;
      for (std::size_t k = 1; k <= kept.crossing_count && !bad; ++k)
        bad = still_crosses(kept.crossings[(kept.next_crossing + RowCacheImpl::kKeptCrossings - k) %
                                           RowCacheImpl::kKeptCrossings]);
      if (!bad) {
        Crossing found;
        if (!chain_is_free(rp, front, grid(), f.points, &found)) {
          bad = true;
          found.at_slot = owner_slot(found.at);
          if (found.own_chain) found.other_slot = owner_slot(found.other_at);
          kept.crossings[kept.next_crossing] = found;
          kept.next_crossing = (kept.next_crossing + 1) % RowCacheImpl::kKeptCrossings;
          kept.crossing_count = std::min(kept.crossing_count + 1, RowCacheImpl::kKeptCrossings);
        } else if (!quads_clear()) bad = true;
      }
      if (bad) {
        for (double& s : scales) s *= 0.55;
        all_changed = true;
        keeps = false;
        continue;
      }
    }
    // Commit.
    const std::uint32_t base = f.size();
    for (const P2& q : plan.points) f.add(q, true, false);
    for (const auto& c : plan.quads) {
      Quad q;
      for (int i = 0; i < 4; ++i) q[i] = c[i].planned ? base + c[i].index : c[i].index;
      f.push_quad(q);
    }
    for (std::uint32_t v : plan.tucks) pull_back(f, v);
    std::vector<std::uint32_t> chain;
    for (std::uint32_t k : plan.row) chain.push_back(base + k);
    front.kill_loop(start);
    if (chain.size() < 3) return {RowOutcome::Closed, 0};
    const std::uint32_t first = front.add_loop(chain);
    if (relax != FrontRelax::None) relax_front(f, front, first, relax);
    return {RowOutcome::Advanced, first};
  }
  // A stuck row whose eight attempts all failed at cells keeps its
  // failures for the next row on what is left of its loop. A replayed
  // node outside zone 1 keeps its record, and its failures of the
  // replayed attempts (the kept row's, as the row's failures there were);
  // the lists of those attempts hold zone 1's failures, and those of the
  // attempts after the replay every failure.
  trail.row = keeps ? row_number : 0;
  if (keeps) {
    const std::uint8_t before = static_cast<std::uint8_t>((1u << replay_until) - 1);
    for (std::size_t i = 0; i < n; ++i) {
      TrailNode& t = trail.nodes[slots[i]];
      if (started_replay && trail.zone[i] != 1) {
        t.row = row_number;
        t.failed &= before;
        continue;
      }
      t = {row_number, slots[pv(i)], slots[nx(i)], lp[pv(i)], lp[i], lp[nx(i)], sizes[i], shape.cls[i],
           shape.tuck[i], i == 0 || i + 1 == n, 0};
    }
    for (int a = 0; a < 8; ++a)
      for (const std::uint32_t i : trail.failed[a]) trail.nodes[slots[i]].failed |= static_cast<std::uint8_t>(1u << a);
  }
  return {RowOutcome::Stuck, failed_at};
}

}  // namespace ror::mesher::paving
