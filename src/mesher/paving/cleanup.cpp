#include "mesher/paving/cleanup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <span>
#include <utility>

namespace ror::mesher::paving::cleanup {

namespace {

using Q4 = std::array<std::uint32_t, 4>;
using T3 = std::array<std::uint32_t, 3>;
using Code = std::uint32_t;  // 2q for quad q, 2t + 1 for triangle t
constexpr double kInf = std::numeric_limits<double>::infinity();

// Nodes or edges visited between two polls of Ctrl-C: each visit is a
// local test of a few cells, so 1024 of them take well under a millisecond.
constexpr std::uint32_t kPollEvery = 1024;

std::uint64_t key(std::uint32_t a, std::uint32_t b) {
  if (a > b) std::swap(a, b);
  return (std::uint64_t{a} << 32) | b;
}

// A re-cut candidate: up to two quads and an optional triangle, all
// corners ring nodes.
struct Cut {
  std::optional<T3> tri;
  Q4 quads[2]{};
  int nq = 0;
};

// The working state of one call of `run`.
struct Mesh {
  std::vector<P2>& pts;
  const std::vector<bool>& free;
  std::vector<Q4>& quads;
  std::vector<T3>& tris;
  std::vector<bool> quad_alive, tri_alive;
  // The worst cell quality when the pass began: no change may make a cell
  // worse than it, so the worst cell never gets worse.
  double floor = -kInf;
  // Ctrl-C, polled every kPollEvery visited nodes or edges; once it has
  // answered, `stopped` holds its error and every phase returns at once.
  const Cancel* cancel = nullptr;
  std::uint32_t ticks = 0;
  std::optional<Error> stopped;
  // Every node whose cells or position a committed change touched, in the
  // order of the changes (a node may appear more than once), and every
  // cell a change made or re-cut.
  std::vector<std::uint32_t> changed;
  std::vector<Code> changed_cells;
  bool stop() {
    if (stopped) return true;
    if (++ticks % kPollEvery != 0 || !cancel) return false;
    if (auto st = cancel->check(); !st) stopped = st.error();
    return stopped.has_value();
  }

  bool alive(Code c) const { return c % 2 == 0 ? quad_alive[c / 2] : tri_alive[c / 2]; }
  int corners(Code c, const std::uint32_t*& out) const {
    if (c % 2 == 0) {
      out = quads[c / 2].data();
      return 4;
    }
    out = tris[c / 2].data();
    return 3;
  }
  bool has(Code c, std::uint32_t v) const {
    const std::uint32_t* p;
    const int m = corners(c, p);
    return std::find(p, p + m, v) != p + m;
  }
  double quality(Code c) const {
    if (c % 2 == 0) {
      const Q4& q = quads[c / 2];
      return quad_quality(pts[q[0]], pts[q[1]], pts[q[2]], pts[q[3]]);
    }
    const T3& t = tris[c / 2];
    return tri_quality(pts[t[0]], pts[t[1]], pts[t[2]]);
  }

  // The lists of the last incidence given back (see incidence): their
  // memory is reused, so a pass over 10^6 nodes does not allocate and free
  // 10^6 lists in every phase.
  std::vector<std::vector<Code>> spare;

  // The cells at each node (left incomplete when Ctrl-C answers: callers
  // look at `stopped`). Callers hand the lists back through give_back.
  std::vector<std::vector<Code>> incidence() {
    // Each list is allocated once, at its final length, unless a spare
    // list already holds enough room.
    std::vector<std::uint32_t> count(pts.size(), 0);
    for (std::uint32_t q = 0; q < quads.size() && !stop(); ++q)
      if (quad_alive[q])
        for (std::uint32_t v : quads[q]) ++count[v];
    for (std::uint32_t t = 0; t < tris.size() && !stop(); ++t)
      if (tri_alive[t])
        for (std::uint32_t v : tris[t]) ++count[v];
    std::vector<std::vector<Code>> inc = std::move(spare);
    spare.clear();
    inc.resize(pts.size());
    for (std::size_t v = 0; v < pts.size() && !stop(); ++v) {
      inc[v].clear();
      inc[v].reserve(count[v]);
    }
    for (std::uint32_t q = 0; q < quads.size() && !stop(); ++q)
      if (quad_alive[q])
        for (std::uint32_t v : quads[q]) inc[v].push_back(2 * q);
    for (std::uint32_t t = 0; t < tris.size() && !stop(); ++t)
      if (tri_alive[t])
        for (std::uint32_t v : tris[t]) inc[v].push_back(2 * t + 1);
    return inc;
  }
  void give_back(std::vector<std::vector<Code>>&& inc) { spare = std::move(inc); }

  // The sum of the corners of the cells `at` node v (in list order).
  double interior_angle(std::uint32_t v, const std::vector<Code>& at_v) const {
    double ang = 0.0;
    for (Code c : at_v) {
      const std::uint32_t* p;
      const int m = corners(c, p);
      int at = 0;
      while (at < m && p[at] != v) ++at;
      if (at == m) continue;
      const P2& o = pts[v];
      const P2& a = pts[p[(at + m - 1) % m]];
      const P2& b = pts[p[(at + 1) % m]];
      const double ax = a[0] - o[0], ay = a[1] - o[1], bx = b[0] - o[0], by = b[1] - o[1];
      const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
      if (la == 0 || lb == 0) continue;
      ang += std::acos(std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0));
    }
    return ang;
  }
  std::vector<double> interior_angles(const std::vector<std::vector<Code>>& inc) {
    std::vector<double> ang(pts.size(), 0.0);
    for (std::size_t v = 0; v < pts.size() && !stop(); ++v) ang[v] = interior_angle(static_cast<std::uint32_t>(v), inc[v]);
    return ang;
  }
};

std::int64_t ideal_valence(double angle) {
  const double r = std::round(angle / (std::numbers::pi / 2));
  if (std::isnan(r)) return 1;
  return static_cast<std::int64_t>(std::clamp(r, 1.0, 6.0));
}

struct Phase {
  Mesh& mesh;
  std::vector<std::vector<Code>> inc;
  std::vector<std::int64_t> val, ideal;
  explicit Phase(Mesh& m) : mesh(m), inc(m.incidence()) {
    if (m.stopped) return;
    const auto ang = m.interior_angles(inc);
    val.resize(inc.size());
    ideal.resize(inc.size());
    for (std::size_t v = 0; v < inc.size(); ++v) {
      val[v] = static_cast<std::int64_t>(inc[v].size());
      ideal[v] = ideal_valence(ang[v]);
    }
  }
  ~Phase() { mesh.give_back(std::move(inc)); }

  // Brings the lists, valences and ideal valences up to date after the
  // changes logged since `nodes_from` (nodes) and `cells_from` (cells made
  // or re-cut): the same state a new Phase would build, lists in the same
  // order (quadrangles, then triangles, each by number), at the cost of
  // the changes. False when Ctrl-C answered (the state is then unusable).
  bool refresh(std::size_t nodes_from, std::size_t cells_from) {
    Mesh& m = mesh;
    for (std::size_t k = cells_from; k < m.changed_cells.size(); ++k) {
      const Code c = m.changed_cells[k];
      if (!m.alive(c)) continue;
      const std::uint32_t* p;
      const int n = m.corners(c, p);
      for (int i = 0; i < n; ++i)
        if (std::find(inc[p[i]].begin(), inc[p[i]].end(), c) == inc[p[i]].end()) inc[p[i]].push_back(c);
    }
    std::vector<std::uint32_t> nodes(m.changed.begin() + static_cast<std::ptrdiff_t>(nodes_from), m.changed.end());
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    auto order = [](Code a, Code b) { return a % 2 != b % 2 ? a % 2 < b % 2 : a / 2 < b / 2; };
    for (std::uint32_t v : nodes) {
      if (m.stop()) return false;
      auto& l = inc[v];
      l.erase(std::remove_if(l.begin(), l.end(), [&](Code c) { return !m.alive(c) || !m.has(c, v); }), l.end());
      std::sort(l.begin(), l.end(), order);
      l.erase(std::unique(l.begin(), l.end()), l.end());
      val[v] = static_cast<std::int64_t>(l.size());
    }
    // A corner's angle moves with its neighbours: the ideal valences of
    // the changed nodes and of every node sharing a cell with one.
    std::vector<std::uint32_t> around = nodes;
    for (std::uint32_t v : nodes)
      for (Code c : inc[v]) {
        const std::uint32_t* p;
        const int n = m.corners(c, p);
        around.insert(around.end(), p, p + n);
      }
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    for (std::uint32_t v : around) {
      if (m.stop()) return false;
      ideal[v] = ideal_valence(m.interior_angle(v, inc[v]));
    }
    return true;
  }
  Phase(const Phase&) = delete;
  Phase& operator=(const Phase&) = delete;
  std::int64_t err(std::uint32_t v) const { return (val[v] - ideal[v]) * (val[v] - ideal[v]); }
};

// Sorts (key, value) entries by key, keeping the order of equal keys, when
// every key's high half is below `n` (an edge key's lower node): a counting
// sort on the high half, then a sort of each short run. Returns false,
// the entries unsorted, when Ctrl-C answered.
constexpr std::size_t kShortRun = 16;
bool sort_by_key(std::vector<std::pair<std::uint64_t, std::uint32_t>>& v, std::size_t n, Mesh& m) {
  std::vector<std::size_t> end(n + 1, 0);
  for (const auto& e : v) {
    if (m.stop()) return false;
    ++end[(e.first >> 32) + 1];
  }
  for (std::size_t i = 0; i < n; ++i) end[i + 1] += end[i];
  std::vector<std::pair<std::uint64_t, std::uint32_t>> out(v.size());
  for (const auto& e : v) {
    if (m.stop()) return false;
    out[end[e.first >> 32]++] = e;
  }
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  for (std::size_t i = 0, b = 0; i < n; b = end[i++]) {
    if (m.stop()) return false;
    const std::size_t len = end[i] - b;
    if (len > kShortRun) {
      std::stable_sort(out.begin() + b, out.begin() + end[i], by_key);
    } else if (len > 1) {
      // A run of a node's few edges: an insertion sort moves an entry only
      // past greater keys, so equal keys keep their order, as the stable
      // sort keeps them (the same order; stable_sort takes a buffer from
      // the allocator for every run).
      for (std::size_t k = b + 1; k < end[i]; ++k) {
        const auto e = out[k];
        std::size_t at = k;
        for (; at > b && e.first < out[at - 1].first; --at) out[at] = out[at - 1];
        out[at] = e;
      }
    }
  }
  v = std::move(out);
  return true;
}

// ------------------------------------------------------- where to look again

// Which nodes a phase looks at again in a later repetition. A test of a
// candidate (a node or an edge) reads the cells at its nodes and their
// neighbours, the valences and boundary angles there, and the positions of
// the nodes up to two cells away; a candidate that was turned down, and
// near which nothing has changed since, is turned down again. So a
// repetition need only test the candidates within a few cells of the
// changes made since the phase last began, and of the changes the phase
// itself makes as it goes: on a large mesh the later repetitions then cost
// about as much as the changes, not as the mesh.
class Recheck {
 public:
  static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  // Two cells of reach for what a test reads, one more as margin.
  static constexpr int kReach = 3;
  // The phases that gather their candidates into a table first take in
  // the candidates this many cells further out, for the changes they make
  // while walking the table.
  static constexpr int kTableReach = kReach + 6;

  // Builds the masks for a phase that last began at `since` in the change
  // log (`kAll`: never ran, so everything), over the current cell lists;
  // the table's only for a phase that gathers a table.
  Recheck(Mesh& m, const std::vector<std::vector<Code>>& inc, std::size_t since, bool table)
      : m_(m), inc_(inc) {
    if (since == kAll || m.stopped) return;
    seeds_.assign(m.changed.begin() + static_cast<std::ptrdiff_t>(since), m.changed.end());
    if (!table) {
      near_.assign(m.pts.size(), 0);
      grow(near_, kReach);
      return;
    }
    // Grown from nothing, a mask holds one more than each node's distance
    // from the seeds up to its reach (a ring of the walk is the nodes at
    // one distance, each marked when first met), so the near mask is the
    // table's marks up to kReach + 1: one walk for both.
    table_.assign(m.pts.size(), 0);
    grow(table_, kTableReach);
    near_.resize(table_.size());
    for (std::size_t v = 0; v < table_.size(); ++v) near_[v] = table_[v] <= kReach + 1 ? table_[v] : 0;
  }
  // Whether a candidate at `v` is to be tested now.
  bool look(std::uint32_t v) const { return near_.empty() || near_[v]; }
  // Whether a candidate at `v` goes into the phase's table.
  bool in_table(std::uint32_t v) const { return table_.empty() || table_[v]; }
  // The nodes a change just made touched: the candidates near them are
  // tested from now on.
  void changed(std::initializer_list<std::uint32_t> a, std::initializer_list<std::uint32_t> b = {}) {
    if (near_.empty()) return;
    seeds_.assign(a);
    seeds_.insert(seeds_.end(), b.begin(), b.end());
    grow(near_, kReach);
  }
  void changed(std::span<const std::uint32_t> a, std::initializer_list<std::uint32_t> b) {
    if (near_.empty()) return;
    seeds_.assign(a.begin(), a.end());
    seeds_.insert(seeds_.end(), b.begin(), b.end());
    grow(near_, kReach);
  }

 private:
  // Marks the nodes up to `reach` cells from seeds_: a mark is one more
  // than a node's distance from the nearest seed so far, and a node is
  // passed on only when it comes nearer than it was.
  void grow(std::vector<std::uint8_t>& mask, int reach) {
    ring_.clear();
    for (std::uint32_t v : seeds_)
      if (mask[v] != 1) {
        mask[v] = 1;
        ring_.push_back(v);
      }
    for (int step = 0; step < reach && !ring_.empty(); ++step) {
      next_.clear();
      const auto mark = static_cast<std::uint8_t>(step + 2);
      for (std::uint32_t v : ring_) {
        if (m_.stop()) return;
        for (Code c : inc_[v]) {
          const std::uint32_t* p;
          const int n = m_.corners(c, p);
          for (int i = 0; i < n; ++i)
            if (!mask[p[i]] || mask[p[i]] > mark) {
              mask[p[i]] = mark;
              next_.push_back(p[i]);
            }
        }
      }
      std::swap(ring_, next_);
    }
  }

  Mesh& m_;
  const std::vector<std::vector<Code>>& inc_;
  std::vector<std::uint8_t> near_, table_;  // empty: look everywhere
  std::vector<std::uint32_t> seeds_, ring_, next_;
};

// ---------------------------------------------------------------- doublets

// With `given`, the current cell lists (a phase's, no cell changed since).
std::uint64_t remove_doublets(Mesh& m, const std::vector<std::vector<Code>>* given, std::size_t since) {
  std::vector<std::vector<Code>> own;
  if (!given) own = m.incidence();
  const std::vector<std::vector<Code>>& inc = given ? *given : own;
  Recheck recheck(m, inc, since, false);
  std::uint64_t count = 0;
  for (std::uint32_t n = 0; n < m.pts.size() && !m.stopped; ++n) {
    if (m.stop()) break;
    if (!m.free[n] || inc[n].size() != 2 || !recheck.look(n)) continue;
    const Code ca = inc[n][0], cb = inc[n][1];
    if (ca % 2 || cb % 2 || ca == cb || !m.alive(ca) || !m.alive(cb)) continue;
    const Q4& A = m.quads[ca / 2];
    const Q4& B = m.quads[cb / 2];
    int i = 0, j = 0;
    while (i < 4 && A[i] != n) ++i;
    while (j < 4 && B[j] != n) ++j;
    if (i == 4 || j == 4) continue;
    const std::uint32_t next = A[(i + 1) % 4], opp = A[(i + 2) % 4], prev = A[(i + 3) % 4];
    if (B[(j + 1) % 4] != prev || B[(j + 3) % 4] != next) continue;
    const Q4 merged{next, opp, prev, B[(j + 2) % 4]};
    const auto& P = m.pts;
    if (!quad_is_valid(P[merged[0]], P[merged[1]], P[merged[2]], P[merged[3]])) continue;
    if (quad_quality(P[merged[0]], P[merged[1]], P[merged[2]], P[merged[3]]) < m.floor) continue;
    m.quads[ca / 2] = merged;
    m.quad_alive[cb / 2] = false;
    m.changed.insert(m.changed.end(), {n, next, opp, prev, B[(j + 2) % 4]});
    recheck.changed({n, next, opp, prev, B[(j + 2) % 4]});
    m.changed_cells.push_back(ca);
    ++count;
  }
  if (!given) m.give_back(std::move(own));
  return count;
}

// ------------------------------------------------------- diagonal switching

std::uint64_t switch_diagonals(Mesh& m, Phase& ph, std::size_t since) {
  if (m.stopped) return 0;
  Recheck recheck(m, ph.inc, since, true);
  // An edge is in the table when one of its nodes is: every cell along it
  // holds that node, so its entries are all there.
  auto in_table = [&](std::uint32_t a, std::uint32_t b) { return recheck.in_table(a) || recheck.in_table(b); };
  // The edge table as (key, entry) in insertion order, stably sorted by
  // key: the entries of one key keep their order (quads first, by number).
  std::vector<std::pair<std::uint64_t, std::uint32_t>> table;
  constexpr std::uint32_t kTri = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t q = 0; q < m.quads.size() && !m.stop(); ++q)
    if (m.quad_alive[q])
      for (int k = 0; k < 4; ++k)
        if (in_table(m.quads[q][k], m.quads[q][(k + 1) % 4]))
          table.push_back({key(m.quads[q][k], m.quads[q][(k + 1) % 4]), q});
  for (std::uint32_t t = 0; t < m.tris.size() && !m.stop(); ++t)
    if (m.tri_alive[t])
      for (int k = 0; k < 3; ++k)
        if (in_table(m.tris[t][k], m.tris[t][(k + 1) % 3]))
          table.push_back({key(m.tris[t][k], m.tris[t][(k + 1) % 3]), kTri});
  if (m.stopped || !sort_by_key(table, m.pts.size(), m)) return 0;
  std::uint64_t count = 0;
  const auto& P = m.pts;
  auto qq = [&](const Q4& q) { return quad_quality(P[q[0]], P[q[1]], P[q[2]], P[q[3]]); };
  for (std::size_t i = 0; i < table.size();) {
    if (m.stop()) break;
    std::size_t j = i;
    while (j < table.size() && table[j].first == table[i].first) ++j;
    const std::uint64_t k = table[i].first;
    const std::size_t len = j - i;
    const std::uint32_t e0 = table[i].second, e1 = len > 1 ? table[i + 1].second : kTri;
    i = j;
    if (len != 2 || e0 == kTri || e1 == kTri) continue;
    if (!m.quad_alive[e0] || !m.quad_alive[e1]) continue;
    const auto a = static_cast<std::uint32_t>(k >> 32), b = static_cast<std::uint32_t>(k & 0xffffffffu);
    if (!recheck.look(a) && !recheck.look(b)) continue;
    const Q4 Q1 = m.quads[e0], Q2 = m.quads[e1];
    int kk = -1;
    for (int i = 0; i < 4; ++i)
      if ((Q1[i] == a && Q1[(i + 1) % 4] == b) || (Q1[i] == b && Q1[(i + 1) % 4] == a)) {
        kk = i;
        break;
      }
    if (kk < 0) continue;
    const std::uint32_t p = Q1[kk], q = Q1[(kk + 1) % 4], s1 = Q1[(kk + 2) % 4], s2 = Q1[(kk + 3) % 4];
    int mm = -1;
    for (int i = 0; i < 4; ++i)
      if (Q2[i] == q && Q2[(i + 1) % 4] == p) {
        mm = i;
        break;
      }
    if (mm < 0) continue;
    const std::uint32_t t1 = Q2[(mm + 2) % 4], t2 = Q2[(mm + 3) % 4];
    const std::uint32_t H[6] = {p, t1, t2, q, s1, s2};
    std::int64_t E0 = 0;
    for (std::uint32_t v : H) E0 += ph.err(v);
    // The valence test first: it needs no geometry, and it fails for
    // every edge between nodes at their ideal valence (all of a regular
    // region), whose qualities are then never computed.
    std::optional<double> threshold;
    int chosen = 0;
    std::int64_t chosenE = 0;
    Q4 cA{}, cB{};
    for (int r = 1; r <= 2; ++r) {
      std::int64_t E1 = 0;
      for (std::uint32_t v : H) {
        std::int64_t val = ph.val[v];
        if (v == p || v == q) --val;
        if (v == H[r] || v == H[(r + 3) % 6]) ++val;
        E1 += (val - ph.ideal[v]) * (val - ph.ideal[v]);
      }
      if (!(E1 < E0)) continue;
      if (chosen == 1 && !(E1 < chosenE)) continue;
      const Q4 A{H[r], H[(r + 1) % 6], H[(r + 2) % 6], H[(r + 3) % 6]};
      const Q4 B{H[(r + 3) % 6], H[(r + 4) % 6], H[(r + 5) % 6], H[r]};
      if (!quad_is_valid(P[A[0]], P[A[1]], P[A[2]], P[A[3]]) || !quad_is_valid(P[B[0]], P[B[1]], P[B[2]], P[B[3]]))
        continue;
      if (!threshold) threshold = 0.7 * fmin_nan(fmin_nan(kInf, qq({p, q, s1, s2})), qq({q, p, t1, t2}));
      const double worst = fmin_nan(fmin_nan(kInf, qq(A)), qq(B));
      if (*threshold > worst || worst < m.floor) continue;
      chosen = r;
      chosenE = E1;
      cA = A;
      cB = B;
    }
    if (!chosen) continue;
    --ph.val[p];
    --ph.val[q];
    ++ph.val[H[chosen]];
    ++ph.val[H[(chosen + 3) % 6]];
    m.quads[e0] = cA;
    m.quads[e1] = cB;
    m.changed.insert(m.changed.end(), std::begin(H), std::end(H));
    recheck.changed({H[0], H[1], H[2], H[3], H[4], H[5]});
    m.changed_cells.insert(m.changed_cells.end(), {2 * e0, 2 * e1});
    ++count;
  }
  return count;
}

// ------------------------------------------------------------ ring re-cuts

constexpr int kCutsPerRing[8] = {0, 0, 0, 1, 1, 5, 3, 7};

Cut pattern(std::span<const std::uint32_t> R, int c) {
  const std::size_t n = R.size();
  auto r = [&](std::size_t k) { return R[(c + k) % n]; };
  Cut cut;
  switch (n) {
    case 3: cut.tri = T3{r(0), r(1), r(2)}; break;
    case 4: cut.quads[0] = {r(0), r(1), r(2), r(3)}, cut.nq = 1; break;
    case 5:
      cut.quads[0] = {r(0), r(1), r(2), r(3)}, cut.nq = 1;
      cut.tri = T3{r(0), r(3), r(4)};
      break;
    case 6:
      cut.quads[0] = {r(0), r(1), r(2), r(3)};
      cut.quads[1] = {r(3), r(4), r(5), r(0)};
      cut.nq = 2;
      break;
    case 7:
      cut.quads[0] = {r(0), r(1), r(2), r(3)};
      cut.quads[1] = {r(3), r(4), r(5), r(6)};
      cut.nq = 2;
      cut.tri = T3{r(6), r(0), r(3)};
      break;
    default: break;
  }
  return cut;
}

double worst_quality(const Cut& cut, const std::vector<P2>& P) {
  double w = kInf;
  for (int k = 0; k < cut.nq; ++k) {
    const Q4& q = cut.quads[k];
    if (!quad_is_valid(P[q[0]], P[q[1]], P[q[2]], P[q[3]])) return 0.0;
    w = fmin_nan(w, quad_quality(P[q[0]], P[q[1]], P[q[2]], P[q[3]]));
  }
  if (cut.tri) w = fmin_nan(w, tri_quality(P[(*cut.tri)[0]], P[(*cut.tri)[1]], P[(*cut.tri)[2]]));
  return w;
}

// The lists the local tests below work in, kept from test to test (each
// clears what it uses): a test of a few cells then allocates nothing.
struct Scratch {
  // relax_ring: the free ring nodes, each one's neighbours along the cells
  // and the cells holding it (flat, by offsets).
  std::vector<std::uint32_t> movers, nb, nb_at, at_cells, cells_at;
  // recut: the cells round the ring, the cells removed and made, the ring's
  // positions; `check` holds the outer cells then the new ones of the last
  // re-cut accepted.
  std::vector<Code> outer, fresh, check;
  std::vector<std::pair<Code, Q4>> saved;
  std::vector<std::uint32_t> freed_q, freed_t;
  std::vector<P2> saved_pos, ring_pts;
  // star_ring and cells_ring.
  std::vector<std::uint32_t> runs, run_at, order;
  std::vector<char> used;
  std::vector<std::uint64_t> keys;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> adj;
  std::vector<Code> uni;
  std::vector<std::uint32_t> ring;
};

void relax_ring(Mesh& m, Scratch& s, std::span<const std::uint32_t> ring, std::span<const Code> cells) {
  // Each free ring node with its neighbours along the cells (first seen
  // first) and the cells holding it (in the order of `cells`): neither
  // depends on the positions, so both are listed once for the 8 sweeps.
  s.movers.clear();
  s.nb.clear();
  s.nb_at.assign(1, 0);
  s.at_cells.clear();
  s.cells_at.assign(1, 0);
  for (std::uint32_t u : ring) {
    if (!m.free[u]) continue;
    const std::size_t nb0 = s.nb.size();
    for (Code c : cells) {
      const std::uint32_t* p;
      const int k = m.corners(c, p);
      int at = 0;
      while (at < k && p[at] != u) ++at;
      if (at == k) continue;
      for (std::uint32_t x : {p[(at + 1) % k], p[(at + k - 1) % k]})
        if (std::find(s.nb.begin() + static_cast<std::ptrdiff_t>(nb0), s.nb.end(), x) == s.nb.end()) s.nb.push_back(x);
    }
    if (s.nb.size() == nb0) continue;
    // m.has(c, u): u is among c's corners (the scan above stops at the
    // first, has() asks whether there is one).
    for (Code c : cells)
      if (m.has(c, u)) s.at_cells.push_back(c);
    s.movers.push_back(u);
    s.nb_at.push_back(static_cast<std::uint32_t>(s.nb.size()));
    s.cells_at.push_back(static_cast<std::uint32_t>(s.at_cells.size()));
  }
  for (int sweep = 0; sweep < 8; ++sweep)
    for (std::size_t i = 0; i < s.movers.size(); ++i) {
      const std::uint32_t u = s.movers[i];
      double x = 0, y = 0;
      for (std::uint32_t j = s.nb_at[i]; j < s.nb_at[i + 1]; ++j) {
        x += m.pts[s.nb[j]][0];
        y += m.pts[s.nb[j]][1];
      }
      const double k = static_cast<double>(s.nb_at[i + 1] - s.nb_at[i]);
      const P2 before = m.pts[u];
      m.pts[u] = {0.6 * (x / k) + 0.4 * before[0], 0.6 * (y / k) + 0.4 * before[1]};
      for (std::uint32_t j = s.cells_at[i]; j < s.cells_at[i + 1]; ++j)
        if (!(m.quality(s.at_cells[j]) > 0)) {
          m.pts[u] = before;
          break;
        }
    }
}

// Chooses and commits a re-cut of `ring` replacing `removed_cells` (whose
// non-ring corners are `removed_nodes`). `outer_from` gives the incidence
// lists the outer cells are read from. True when accepted, with the check
// list (outer cells then new cells) in s.check.
bool recut(Mesh& m, Scratch& s, const Phase& ph, const std::vector<std::vector<Code>>& outer_from,
           std::span<const std::uint32_t> ring, std::span<const std::uint32_t> removed_nodes,
           std::span<const Code> removed_cells) {
  const std::size_t n = ring.size();
  if (n < 3 || n > 7) return false;
  double old_min = kInf;
  for (Code c : removed_cells) old_min = fmin_nan(old_min, m.quality(c));
  std::array<std::int64_t, 7> old_cnt{};
  for (std::size_t i = 0; i < n; ++i)
    for (Code c : removed_cells)
      if (m.has(c, ring[i])) ++old_cnt[i];
  std::optional<Cut> choice;
  std::int64_t best_gain = 0;
  double best_w = 0;
  for (int c = 0; c < kCutsPerRing[n]; ++c) {
    const Cut cut = pattern(ring, c);
    const double w = worst_quality(cut, m.pts);
    if (!(w > 0)) continue;
    std::int64_t gain = 0;
    for (std::uint32_t x : removed_nodes) gain += ph.err(x);
    for (std::size_t i = 0; i < n; ++i) {
      std::int64_t nc = 0;
      for (int k = 0; k < cut.nq; ++k)
        if (std::find(cut.quads[k].begin(), cut.quads[k].end(), ring[i]) != cut.quads[k].end()) ++nc;
      if (cut.tri && std::find(cut.tri->begin(), cut.tri->end(), ring[i]) != cut.tri->end()) ++nc;
      const std::int64_t v = ph.val[ring[i]], I = ph.ideal[ring[i]];
      const std::int64_t after = v - old_cnt[i] + nc - I;
      gain += (v - I) * (v - I) - after * after;
    }
    if (!choice || gain > best_gain || (gain == best_gain && w > best_w)) {
      choice = cut;
      best_gain = gain;
      best_w = w;
    }
  }
  if (!choice || !(best_gain > 0 || old_min < best_w)) return false;
  // Commit.
  auto removed = [&](Code c) { return std::find(removed_cells.begin(), removed_cells.end(), c) != removed_cells.end(); };
  std::vector<Code>& outer = s.outer;
  outer.clear();
  for (std::uint32_t u : ring)
    for (Code c : outer_from[u])
      if (m.alive(c) && !removed(c) && std::find(outer.begin(), outer.end(), c) == outer.end()) outer.push_back(c);
  double before = kInf;
  for (Code c : outer) before = fmin_nan(before, m.quality(c));
  for (Code c : removed_cells) before = fmin_nan(before, m.quality(c));
  s.saved.clear();
  s.freed_q.clear();
  s.freed_t.clear();
  for (Code c : removed_cells) {
    Q4 corners{};
    if (c % 2 == 0) {
      corners = m.quads[c / 2];
      m.quad_alive[c / 2] = false;
      s.freed_q.push_back(c / 2);
    } else {
      std::copy(m.tris[c / 2].begin(), m.tris[c / 2].end(), corners.begin());
      m.tri_alive[c / 2] = false;
      s.freed_t.push_back(c / 2);
    }
    s.saved.push_back({c, corners});
  }
  // New cells go into freed slots; should a ring ever need more slots of a
  // kind than it freed, the cell is appended instead (and taken off the
  // lists again if the re-cut is undone, so that a try that is turned down
  // leaves no trace: the numbers later cells get do not depend on it).
  s.fresh.clear();
  const std::size_t quads_before = m.quads.size(), tris_before = m.tris.size();
  for (int k = 0; k < choice->nq; ++k) {
    std::uint32_t slot;
    if (static_cast<std::size_t>(k) < s.freed_q.size()) {
      slot = s.freed_q[k];
      m.quads[slot] = choice->quads[k];
    } else {
      slot = static_cast<std::uint32_t>(m.quads.size());
      m.quads.push_back(choice->quads[k]);
      m.quad_alive.push_back(false);
    }
    m.quad_alive[slot] = true;
    s.fresh.push_back(2 * slot);
  }
  if (choice->tri) {
    std::uint32_t slot;
    if (!s.freed_t.empty()) {
      slot = s.freed_t[0];
      m.tris[slot] = *choice->tri;
    } else {
      slot = static_cast<std::uint32_t>(m.tris.size());
      m.tris.push_back(*choice->tri);
      m.tri_alive.push_back(false);
    }
    m.tri_alive[slot] = true;
    s.fresh.push_back(2 * slot + 1);
  }
  std::vector<Code>& check = s.check;
  check.assign(outer.begin(), outer.end());
  check.insert(check.end(), s.fresh.begin(), s.fresh.end());
  s.saved_pos.clear();
  for (std::uint32_t u : ring) s.saved_pos.push_back(m.pts[u]);
  relax_ring(m, s, ring, check);
  double after = kInf;
  for (Code c : check) after = fmin_nan(after, m.quality(c));
  if (before > after) {
    for (std::size_t i = 0; i < n; ++i) m.pts[ring[i]] = s.saved_pos[i];
    m.quads.resize(quads_before);
    m.quad_alive.resize(quads_before);
    m.tris.resize(tris_before);
    m.tri_alive.resize(tris_before);
    for (const auto& [code, corners] : s.saved) {
      if (code % 2 == 0) {
        m.quads[code / 2] = corners;
        m.quad_alive[code / 2] = true;
      } else {
        m.tris[code / 2] = {corners[0], corners[1], corners[2]};
        m.tri_alive[code / 2] = true;
      }
    }
    return false;
  }
  m.changed.insert(m.changed.end(), ring.begin(), ring.end());
  m.changed.insert(m.changed.end(), removed_nodes.begin(), removed_nodes.end());
  m.changed_cells.insert(m.changed_cells.end(), s.fresh.begin(), s.fresh.end());
  return true;
}

bool ring_ok(const Mesh& m, Scratch& s, std::vector<std::uint32_t>& ring, bool may_reverse) {
  std::vector<P2>& pts = s.ring_pts;
  pts.clear();
  for (std::uint32_t v : ring) pts.push_back(m.pts[v]);
  double a = signed_area(pts);
  if (may_reverse && a < 0) {
    std::reverse(ring.begin(), ring.end());
    std::reverse(pts.begin(), pts.end());
    a = -a;
  }
  return ring.size() >= 3 && polygon_is_simple(pts) && a > 0;
}

// Whether a list of node numbers holds one twice.
bool has_repeat(std::span<const std::uint32_t> v) {
  for (std::size_t i = 1; i < v.size(); ++i)
    if (std::find(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v[i]) != v.begin() + static_cast<std::ptrdiff_t>(i))
      return true;
  return false;
}

// ------------------------------------------------------ valence-3 collapse

// The ring of nodes round `centre` from the cells at it, into `ring`: each
// cell gives the run of its corners after the centre, and the runs are
// chained end to start, from the first cell on. False when a cell does
// not hold the centre, the runs do not close into one ring, or the ring
// repeats a node.
bool star_ring(const Mesh& m, Scratch& s, std::uint32_t centre, std::span<const Code> cells,
               std::vector<std::uint32_t>& ring) {
  // Run r is s.runs[s.run_at[r] .. s.run_at[r + 1]).
  s.runs.clear();
  s.run_at.assign(1, 0);
  for (Code c : cells) {
    const std::uint32_t* p;
    const int k = m.corners(c, p);
    int at = 0;
    while (at < k && p[at] != centre) ++at;
    if (at == k) return false;
    for (int i = 1; i < k; ++i) s.runs.push_back(p[(at + i) % k]);
    s.run_at.push_back(static_cast<std::uint32_t>(s.runs.size()));
  }
  const std::size_t count = cells.size();
  auto front = [&](std::size_t r) { return s.runs[s.run_at[r]]; };
  auto back = [&](std::size_t r) { return s.runs[s.run_at[r + 1] - 1]; };
  s.used.assign(count, 0);
  s.order.assign(1, 0);
  s.used[0] = 1;
  for (std::size_t step = 1; step < count; ++step) {
    const std::uint32_t last = back(s.order.back());
    std::size_t pick = count;
    for (std::size_t r = 0; r < count; ++r)
      if (!s.used[r] && front(r) == last) {
        pick = r;
        break;
      }
    if (pick == count) return false;
    s.used[pick] = 1;
    s.order.push_back(static_cast<std::uint32_t>(pick));
  }
  if (back(s.order.back()) != front(s.order.front())) return false;
  ring.assign(s.runs.begin() + s.run_at[s.order[0]], s.runs.begin() + s.run_at[s.order[0] + 1]);
  for (std::size_t i = 1; i < s.order.size(); ++i)
    ring.insert(ring.end(), s.runs.begin() + s.run_at[s.order[i]] + 1, s.runs.begin() + s.run_at[s.order[i] + 1]);
  ring.pop_back();
  return !has_repeat(ring);
}

std::uint64_t collapse_valence3(Mesh& m, Scratch& s, Phase& ph, std::size_t since) {
  if (m.stopped) return 0;
  Recheck recheck(m, ph.inc, since, false);
  std::vector<bool> done(m.pts.size(), false);
  std::uint64_t count = 0;
  std::vector<std::uint32_t>& ring = s.ring;
  for (std::uint32_t c = 0; c < m.pts.size(); ++c) {
    if (m.stop()) break;
    if (!m.free[c] || ph.inc[c].size() != 3 || done[c] || !recheck.look(c)) continue;
    const std::array<Code, 3> cells{ph.inc[c][0], ph.inc[c][1], ph.inc[c][2]};
    if (!m.alive(cells[0]) || !m.alive(cells[1]) || !m.alive(cells[2])) continue;
    if (cells[0] == cells[1] || cells[1] == cells[2] || cells[0] == cells[2]) continue;
    if (!star_ring(m, s, c, cells, ring) || !ring_ok(m, s, ring, false) || ring.size() > 6) continue;
    const std::uint32_t removed[1] = {c};
    if (!recut(m, s, ph, ph.inc, ring, removed, cells)) continue;
    recheck.changed(ring, {c});
    for (std::uint32_t u : ring) {
      auto& l = ph.inc[u];
      l.erase(std::remove_if(l.begin(), l.end(),
                             [&](Code x) { return std::find(cells.begin(), cells.end(), x) != cells.end(); }),
              l.end());
      for (Code x : s.check)
        if (m.has(x, u) && std::find(l.begin(), l.end(), x) == l.end()) l.push_back(x);
      done[u] = true;
    }
    ph.inc[c].clear();
    done[c] = true;
    ++count;
  }
  return count;
}

// ------------------------------------------------------------ pair collapse

// The boundary of the union of cells `uni` as one ring, into `ring`: the
// edges only one of the cells has, from the lowest node along its edge to
// the lowest neighbour, each node's other edge next. False unless those
// edges make a single cycle through nodes with two of them each.
bool cells_ring(const Mesh& m, Scratch& s, std::span<const Code> uni, std::vector<std::uint32_t>& ring) {
  // The edges as keys (lower node high), sorted: a key met once is a
  // boundary edge.
  s.keys.clear();
  for (Code c : uni) {
    const std::uint32_t* p;
    const int k = m.corners(c, p);
    for (int i = 0; i < k; ++i) s.keys.push_back(key(p[i], p[(i + 1) % k]));
  }
  std::sort(s.keys.begin(), s.keys.end());
  // Each boundary edge (x, y), x ≤ y, in key order gives x the neighbour y
  // and y the neighbour x; then the entries of each node, in that order.
  auto& adj = s.adj;
  adj.clear();
  std::size_t E = 0;
  for (std::size_t i = 0; i < s.keys.size();) {
    std::size_t j = i + 1;
    while (j < s.keys.size() && s.keys[j] == s.keys[i]) ++j;
    if (j - i == 1) {
      const auto x = static_cast<std::uint32_t>(s.keys[i] >> 32), y = static_cast<std::uint32_t>(s.keys[i] & 0xffffffffu);
      adj.push_back({x, y});
      adj.push_back({y, x});
      ++E;
    }
    i = j;
  }
  if (adj.empty()) return false;
  // By node, keeping the order of each node's entries (insertion sort).
  for (std::size_t k = 1; k < adj.size(); ++k) {
    const auto e = adj[k];
    std::size_t at = k;
    for (; at > 0 && e.first < adj[at - 1].first; --at) adj[at] = adj[at - 1];
    adj[at] = e;
  }
  for (std::size_t i = 0; i < adj.size();) {
    std::size_t j = i + 1;
    while (j < adj.size() && adj[j].first == adj[i].first) ++j;
    if (j - i != 2) return false;
    i = j;
  }
  // Every node now has its two entries at 2i and 2i + 1.
  auto neighbours = [&](std::uint32_t v) {
    std::size_t lo = 0, hi = adj.size() / 2;
    while (hi - lo > 1) {
      const std::size_t mid = (lo + hi) / 2;
      if (adj[2 * mid].first <= v)
        lo = mid;
      else
        hi = mid;
    }
    return &adj[2 * lo];
  };
  const std::uint32_t start = adj[0].first;
  ring.assign(1, start);
  std::uint32_t prev = start, cur = adj[0].second;
  while (cur != start) {
    if (ring.size() >= E) return false;
    ring.push_back(cur);
    const auto* l = neighbours(cur);
    const std::uint32_t nxt = l[0].second != prev ? l[0].second : l[1].second;
    if (nxt == prev && l[0].second == l[1].second) return false;
    prev = cur;
    cur = nxt;
  }
  return ring.size() == E;
}

std::uint64_t collapse_pair(Mesh& m, Scratch& s, Phase& ph, std::size_t since) {
  if (m.stopped) return 0;
  Recheck recheck(m, ph.inc, since, true);
  // Candidate edges as keys (lower node high), sorted and made unique.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
  for (std::uint32_t q = 0; q < m.quads.size(); ++q) {
    if (m.stop()) return 0;
    if (!m.quad_alive[q]) continue;
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t u = m.quads[q][k], v = m.quads[q][(k + 1) % 4];
      if (u >= v || !m.free[u] || !m.free[v] || !(recheck.in_table(u) || recheck.in_table(v))) continue;
      const std::int64_t a = ph.val[u], b = ph.val[v];
      if (a < 3 || a > 4 || b < 3 || b > 4 || (a + b != 6 && a + b != 7)) continue;
      if (ph.ideal[u] != 4 || ph.ideal[v] != 4) continue;
      pairs.push_back({key(u, v), 0});
    }
  }
  if (!sort_by_key(pairs, m.pts.size(), m)) return 0;
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::vector<bool> touched(m.pts.size(), false);
  std::uint64_t count = 0;
  std::vector<Code>& uni = s.uni;
  std::vector<std::uint32_t>& ring = s.ring;
  for (const auto& pair : pairs) {
    if (m.stop()) break;
    const std::uint64_t k = pair.first;
    const auto a = static_cast<std::uint32_t>(k >> 32), b = static_cast<std::uint32_t>(k & 0xffffffffu);
    if (touched[a] || touched[b] || !(recheck.look(a) || recheck.look(b))) continue;
    uni.clear();
    for (std::uint32_t x : {a, b})
      for (Code c : ph.inc[x])
        if (m.alive(c) && std::find(uni.begin(), uni.end(), c) == uni.end()) uni.push_back(c);
    std::sort(uni.begin(), uni.end());
    if (static_cast<std::int64_t>(uni.size()) != ph.val[a] + ph.val[b] - 2) continue;
    if (!cells_ring(m, s, uni, ring) || ring.size() < 3 || ring.size() > 7) continue;
    // The phase's incidence lists are not updated by its collapses: a ring
    // node that an earlier collapse touched may have cells the lists do not
    // show, and the relaxation would not see them fold. Skip such a pair;
    // the next repetition of the pass sees it with fresh lists.
    bool stale = false;
    for (std::uint32_t u : ring) stale = stale || touched[u];
    if (stale) continue;
    if (!ring_ok(m, s, ring, true)) continue;
    const std::uint32_t removed[2] = {a, b};
    if (!recut(m, s, ph, ph.inc, ring, removed, uni)) continue;
    recheck.changed(ring, {a, b});
    for (std::uint32_t u : ring) touched[u] = true;
    touched[a] = touched[b] = true;
    ++count;
  }
  return count;
}

}  // namespace

Result<Stats> run(std::vector<P2>& points, const std::vector<bool>& free, std::vector<Q4>& quads,
                  std::vector<T3>& tris, const Cancel& cancel) {
  Mesh m{points, free, quads, tris, std::vector<bool>(quads.size(), true), std::vector<bool>(tris.size(), true)};
  m.cancel = &cancel;
  m.floor = kInf;
  for (std::uint32_t q = 0; q < quads.size() && !m.stop(); ++q) m.floor = fmin_nan(m.floor, m.quality(2 * q));
  for (std::uint32_t t = 0; t < tris.size() && !m.stop(); ++t) m.floor = fmin_nan(m.floor, m.quality(2 * t + 1));
  if (m.stopped) return *m.stopped;
  Stats st;
  // The valences and cell lists of the mesh as it is: built once, then
  // brought up to date from the change log after a phase that changed
  // something (a phase that changed nothing restores every cell and
  // position exactly, so its state passes on as it is).
  std::optional<Phase> ph;
  std::size_t synced_nodes = 0, synced_cells = 0;  // the log positions `ph` reflects
  bool stale = false;
  auto current = [&]() -> Phase& {
    if (!ph)
      ph.emplace(m);
    else if (stale)
      ph->refresh(synced_nodes, synced_cells);  // on Ctrl-C, m.stopped ends every phase at once
    stale = false;
    synced_nodes = m.changed.size();
    synced_cells = m.changed_cells.size();
    return *ph;
  };
  auto changed = [&](std::uint64_t n) {
    if (n > 0) stale = true;
    return n;
  };
  // Where in the change log each phase last began (see Recheck).
  std::size_t since[4] = {Recheck::kAll, Recheck::kAll, Recheck::kAll, Recheck::kAll};
  Scratch scratch;
  auto begin = [&](int phase) { return std::exchange(since[phase], m.changed.size()); };
  for (int rep = 0; rep < 6; ++rep) {
    ROR_TRY(cancel.check());
    const std::uint64_t d = changed(remove_doublets(m, ph ? &current().inc : nullptr, begin(0)));
    const std::uint64_t p = m.stopped ? 0 : changed(collapse_pair(m, scratch, current(), begin(1)));
    const std::uint64_t c = m.stopped ? 0 : changed(collapse_valence3(m, scratch, current(), begin(2)));
    const std::uint64_t s = m.stopped ? 0 : changed(switch_diagonals(m, current(), begin(3)));
    if (m.stopped) return *m.stopped;
    st.doublets += d;
    st.pair_collapses += p;
    st.collapses += c;
    st.switches += s;
    if (d + p + c + s == 0) break;
  }
  std::vector<Q4> q;
  for (std::size_t k = 0; k < quads.size(); ++k)
    if (m.quad_alive[k]) q.push_back(quads[k]);
  std::vector<T3> t;
  for (std::size_t k = 0; k < tris.size(); ++k)
    if (m.tri_alive[k]) t.push_back(tris[k]);
  quads = std::move(q);
  tris = std::move(t);
  return st;
}

}  // namespace ror::mesher::paving::cleanup
