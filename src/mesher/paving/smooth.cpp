#include "mesher/paving/smooth.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/parallel.hpp"
#include "mesher/common/poll.hpp"

namespace ror::mesher::paving {

Result<Incidence> Incidence::build(const CellView& view, std::size_t n, const Cancel& cancel) {
  // Compressed rows filled by counting (each corner gives its cell and its
  // two neighbours along the cell's sides), then each row sorted and made
  // unique in place.
  Poll poll(cancel);
  std::vector<std::uint32_t> at(n + 1, 0);
  auto each_corner = [&](auto&& visit) -> Status {
    for (std::size_t k = 0; k < view.quads.size(); ++k) {
      ROR_TRY(poll.tick());
      const auto& q = view.quads[k];
      for (int c = 0; c < 4; ++c) visit(q[c], q[(c + 1) % 4], q[(c + 3) % 4], static_cast<std::uint32_t>(2 * k));
    }
    for (std::size_t k = 0; k < view.tris.size(); ++k) {
      ROR_TRY(poll.tick());
      const auto& t = view.tris[k];
      for (int c = 0; c < 3; ++c) visit(t[c], t[(c + 1) % 3], t[(c + 2) % 3], static_cast<std::uint32_t>(2 * k + 1));
    }
    return {};
  };
  ROR_TRY(each_corner([&](std::uint32_t v, std::uint32_t, std::uint32_t, std::uint32_t) { ++at[v + 1]; }));
  for (std::size_t v = 0; v < n; ++v) at[v + 1] += at[v];
  std::vector<std::uint32_t> nb(2 * std::size_t{at[n]}), cl(at[n]);
  {
    std::vector<std::uint32_t> fill(at.begin(), at.end() - 1);
    ROR_TRY(each_corner([&](std::uint32_t v, std::uint32_t a, std::uint32_t b, std::uint32_t code) {
      const std::uint32_t k = fill[v]++;
      cl[k] = code;
      nb[2 * std::size_t{k}] = a;
      nb[2 * std::size_t{k} + 1] = b;
    }));
  }
  Incidence inc;
  inc.nbr_off.assign(n + 1, 0);
  inc.cell_off.assign(n + 1, 0);
  std::size_t nbr_end = 0, cell_end = 0;
  for (std::size_t v = 0; v < n; ++v) {
    ROR_TRY(poll.tick());
    const auto nb0 = nb.begin() + 2 * std::ptrdiff_t{at[v]}, nb1 = nb.begin() + 2 * std::ptrdiff_t{at[v + 1]};
    std::sort(nb0, nb1);
    nbr_end = std::copy(nb0, std::unique(nb0, nb1), nb.begin() + std::ptrdiff_t(nbr_end)) - nb.begin();
    const auto cl0 = cl.begin() + std::ptrdiff_t{at[v]}, cl1 = cl.begin() + std::ptrdiff_t{at[v + 1]};
    std::sort(cl0, cl1);
    cell_end = std::copy(cl0, std::unique(cl0, cl1), cl.begin() + std::ptrdiff_t(cell_end)) - cl.begin();
    inc.nbr_off[v + 1] = static_cast<std::uint32_t>(nbr_end);
    inc.cell_off[v + 1] = static_cast<std::uint32_t>(cell_end);
  }
  nb.resize(nbr_end);
  cl.resize(cell_end);
  inc.nbr = std::move(nb);
  inc.cell = std::move(cl);
  return inc;
}

namespace {

// Nodes whose moves are proposed in parallel between two polls.
constexpr std::size_t kSmoothSlice = std::size_t{1} << 14;

// The quality of cell `code` (2k: quadrangle k, 2k + 1: triangle k) with
// `node` moved to `at`.
double quality_moved(const CellView& view, const std::vector<P2>& pos, std::uint32_t code, std::uint32_t node,
                     const P2& at) {
  auto P = [&](std::uint32_t v) -> const P2& { return v == node ? at : pos[v]; };
  if (code % 2 == 0) {
    const auto& q = view.quads[code / 2];
    return quad_quality(P(q[0]), P(q[1]), P(q[2]), P(q[3]));
  }
  const auto& t = view.tris[code / 2];
  return tri_quality(P(t[0]), P(t[1]), P(t[2]));
}

// The worst quality of the cells at `node` with the node moved to `at`.
double worst_around(const CellView& view, const Incidence& inc, const std::vector<P2>& pos, std::uint32_t node,
                    const P2& at) {
  double w = std::numeric_limits<double>::infinity();
  for (std::uint32_t i = inc.cell_off[node]; i < inc.cell_off[node + 1]; ++i)
    w = fmin_nan(w, quality_moved(view, pos, inc.cell[i], node, at));
  return w;
}

// Whether the worst quality of the cells at `node`, with the node moved to
// `at`, is above 0 and at least `bound`: worst_around's minimum compared
// so, the scan stopping at the first cell that settles it (a quality at
// most 0 or below the bound; a NaN quality is passed over, as the minimum
// ignores it).
bool worst_around_beats(const CellView& view, const Incidence& inc, const std::vector<P2>& pos,
                        std::uint32_t node, const P2& at, double bound) {
  double w = std::numeric_limits<double>::infinity();
  for (std::uint32_t i = inc.cell_off[node]; i < inc.cell_off[node + 1]; ++i) {
    const double q = quality_moved(view, pos, inc.cell[i], node, at);
    if (q <= 0 || q < bound) return false;
    w = fmin_nan(w, q);
  }
  return w > 0 && w >= bound;
}

// A cell at the node a pattern search moves, and the corner of it that the
// moves leave as it is (a quadrangle's corner opposite the node), or -1.
struct AtNode {
  std::uint32_t code;
  int fixed;
  // The corner whose term last stopped a scan (checked first in the next).
  int first = 0;
  // The cell's corners in order, the node's read from the search's trial
  // position (listed once for all the trials, which then look no node up).
  std::array<const P2*, 4> pt{};
};

// Lists the cells at `node` for worst_above, the node's position read
// from `trial` (where each trial position is put), and returns the smallest
// quality term of their fixed corners (+∞ when there are none, 0 when a
// side of one has zero length: its cell's quality is then 0 wherever the
// node goes). No position of the node can make the worst at it exceed
// that value.
double cells_at(const CellView& view, const Incidence& inc, const std::vector<P2>& pos, std::uint32_t node,
                const P2* trial, std::vector<AtNode>& scan) {
  scan.clear();
  double fixed = std::numeric_limits<double>::infinity();
  auto at = [&](std::uint32_t v) { return v == node ? trial : &pos[v]; };
  for (std::uint32_t i = inc.cell_off[node]; i < inc.cell_off[node + 1]; ++i) {
    const std::uint32_t code = inc.cell[i];
    AtNode a{code, -1, 0, {}};
    if (code % 2 == 1) {
      const auto& t = view.tris[code / 2];
      a.pt = {at(t[0]), at(t[1]), at(t[2]), nullptr};
    }
    if (code % 2 == 0) {
      const auto& q = view.quads[code / 2];
      a.pt = {at(q[0]), at(q[1]), at(q[2]), at(q[3])};
      a.fixed = opposite_corner(q, node);
      if (a.fixed >= 0) {
        const CornerSides k = corner_at(pos[q[(a.fixed + 3) % 4]], pos[q[a.fixed]], pos[q[(a.fixed + 1) % 4]]);
        if (k.lp == 0 || k.ln == 0) return 0.0;
        fixed = fmin_nan(fixed, corner_quality(k));
      }
    }
    scan.push_back(a);
  }
  return fixed;
}

// worst_around's answer to a caller that only asks whether the worst beats
// `bound` (≥ 0), for the cells `scan` lists (cells_at) and the smallest
// term of their fixed corners `fixed` (above the bound): the scan stops at
// the first quadrangle corner whose term is at most the bound (the
// quadrangle's quality, their minimum, is then too; a side of zero length
// makes it 0), and the cell that stopped it goes first in `scan` (the
// others keeping their order), its stopping corner first in the cell, for
// the next trial position is mostly turned down by the same cell and
// corner. Otherwise
// the minimum of the qualities, which the order of the cells and corners
// does not change; a quadrangle's corners are quad_quality's, step for
// step.
double worst_above(std::span<AtNode> scan, double fixed, double bound) {
  double w = fixed;
  for (std::size_t n = 0; n < scan.size(); ++n) {
    const AtNode& a = scan[n];
    auto stop = [&](double value) {
      // (Mostly the first cell stops the scan, and stays first.)
      if (n > 0)
        std::rotate(scan.begin(), scan.begin() + static_cast<std::ptrdiff_t>(n),
                    scan.begin() + static_cast<std::ptrdiff_t>(n) + 1);
      return value;
    };
    const auto& p = a.pt;
    if (a.code % 2 == 0) {
      for (int r = 0; r < 4; ++r) {
        const int i = (a.first + r) & 3;  // (both in 0 … 3: the remainder by 4)
        if (i == a.fixed) continue;
        const CornerSides k = corner_at(*p[(i + 3) & 3], *p[i], *p[(i + 1) & 3]);
        if (k.lp == 0 || k.ln == 0) return stop(0.0);
        const double c = corner_quality(k);
        if (c <= bound) {
          scan[n].first = i;
          return stop(c);
        }
        w = fmin_nan(w, c);
      }
    } else {
      w = fmin_nan(w, tri_quality(*p[0], *p[1], *p[2]));
      if (w <= bound) return stop(w);
    }
  }
  return w;
}

std::optional<P2> laplacian(const Incidence& inc, const std::vector<P2>& pos, std::uint32_t v) {
  const std::uint32_t b = inc.nbr_off[v], e = inc.nbr_off[v + 1];
  if (b == e) return std::nullopt;
  double x = 0, y = 0;
  for (std::uint32_t i = b; i < e; ++i) {
    x += pos[inc.nbr[i]][0];
    y += pos[inc.nbr[i]][1];
  }
  const double m = e - b;
  return P2{0.6 * (x / m) + 0.4 * pos[v][0], 0.6 * (y / m) + 0.4 * pos[v][1]};
}

std::optional<P2> angular(const CellView& view, const Incidence& inc, const std::vector<P2>& pos, std::uint32_t v) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  bool ok = true;
  for (std::uint32_t i = inc.cell_off[v]; i < inc.cell_off[v + 1] && ok; ++i) {
    const std::uint32_t code = inc.cell[i];
    const std::uint32_t* c;
    int m;
    if (code % 2 == 0) {
      c = view.quads[code / 2].data();
      m = 4;
    } else {
      c = view.tris[code / 2].data();
      m = 3;
    }
    int at = -1;
    for (int k = 0; k < m; ++k)
      if (c[k] == v) {
        at = k;
        break;
      }
    if (at < 0) {
      ok = false;
      break;
    }
    pairs.push_back({c[(at + m - 1) % m], c[(at + 1) % m]});
  }
  std::vector<std::uint32_t> ring;
  if (ok && !pairs.empty()) {
    const std::uint32_t s = pairs[0].first;
    std::uint32_t cur = s;
    for (std::size_t step = 0; step < pairs.size(); ++step) {
      ring.push_back(cur);
      auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == cur; });
      if (it == pairs.end()) {
        ok = false;
        break;
      }
      cur = it->second;
    }
    if (ok && cur != s) ok = false;
  }
  if (!ok || ring.size() < 3) return laplacian(inc, pos, v);
  const P2& P = pos[v];
  const std::size_t n = ring.size();
  double tx = 0, ty = 0;
  std::size_t terms = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const P2& Q = pos[ring[i]];
    const P2& A = pos[ring[(i + n - 1) % n]];
    const P2& B = pos[ring[(i + 1) % n]];
    const double dp = std::hypot(P[0] - Q[0], P[1] - Q[1]);
    const double da = std::hypot(A[0] - Q[0], A[1] - Q[1]);
    const double db = std::hypot(B[0] - Q[0], B[1] - Q[1]);
    if (dp == 0 || da == 0 || db == 0) continue;
    double ux = (A[0] - Q[0]) / da + (B[0] - Q[0]) / db, uy = (A[1] - Q[1]) / da + (B[1] - Q[1]) / db;
    const double ul = std::hypot(ux, uy);
    if (ul == 0) continue;
    ux /= ul;
    uy /= ul;
    if ((P[0] - Q[0]) * ux + (P[1] - Q[1]) * uy < 0) {
      ux = -ux;
      uy = -uy;
    }
    tx += Q[0] + dp * ux;
    ty += Q[1] + dp * uy;
    ++terms;
  }
  if (terms == 0) return laplacian(inc, pos, v);
  const double m = static_cast<double>(terms);
  return P2{0.4 * P[0] + 0.6 * (tx / m), 0.4 * P[1] + 0.6 * (ty / m)};
}

bool folded(const std::vector<P2>& p, const std::uint32_t* c, int m) {
  if (m == 3) return !(orient(p[c[0]], p[c[1]], p[c[2]]) > 0);
  return !(orient(p[c[3]], p[c[0]], p[c[1]]) > 0) || !(orient(p[c[0]], p[c[1]], p[c[2]]) > 0) ||
         !(orient(p[c[1]], p[c[2]], p[c[3]]) > 0) || !(orient(p[c[2]], p[c[3]], p[c[0]]) > 0);
}

}  // namespace

Status smooth_with(std::vector<P2>& positions, const CellView& view, const Incidence& inc, std::size_t sweeps,
                   SmoothRule rule, const Cancel& cancel) {
  const std::size_t n = positions.size();
  std::vector<std::optional<P2>> proposal(n);
  std::vector<bool> moved(n, false);
  std::vector<double> quad_q(view.quads.size()), tri_q(view.tris.size());
  Poll poll(cancel);
  auto quality = [&](const std::uint32_t* c, int m) {
    const auto& p = positions;
    return m == 3 ? tri_quality(p[c[0]], p[c[1]], p[c[2]]) : quad_quality(p[c[0]], p[c[1]], p[c[2]], p[c[3]]);
  };
  auto any_moved = [&](const std::uint32_t* c, int m) {
    for (int k = 0; k < m; ++k)
      if (moved[c[k]]) return true;
    return false;
  };
  // quad_q and tri_q hold every cell's quality at the current positions:
  // measured in full before the first sweep, then after each sweep again
  // for the cells with a corner it left moved (a cell none of whose
  // corners moved keeps its value).
  auto measure = [&](auto&& which) -> Status {
    for (std::size_t k = 0; k < view.quads.size(); ++k) {
      ROR_TRY(poll.tick());
      if (which(view.quads[k].data(), 4)) quad_q[k] = quality(view.quads[k].data(), 4);
    }
    for (std::size_t k = 0; k < view.tris.size(); ++k) {
      ROR_TRY(poll.tick());
      if (which(view.tris[k].data(), 3)) tri_q[k] = quality(view.tris[k].data(), 3);
    }
    return {};
  };
  if (sweeps > 0) ROR_TRY(measure([](const std::uint32_t*, int) { return true; }));
  for (std::size_t sweep = 0; sweep < sweeps; ++sweep) {
    ROR_TRY(cancel.check());
    const std::vector<P2> snap = positions;
    // The worst cell before the sweep: each node's move keeps its own
    // cells above their worst, but two neighbours moving together can
    // still push a shared cell below it, so the joint result is checked
    // against this floor too. Each cell's quality is kept: the worst at a
    // node before its move is the worst of them (the same values
    // worst_around would work out again from the same positions).
    double floor = std::numeric_limits<double>::infinity();
    for (double q : quad_q) floor = fmin_nan(floor, q);
    for (double q : tri_q) floor = fmin_nan(floor, q);
    ROR_TRY(for_each_piece_polled(n, kSmoothSlice, cancel, [&](std::size_t b, std::size_t e) {
      for (std::size_t v = b; v < e; ++v) {
        proposal[v].reset();
        if (v >= view.movable.size() || !view.movable[v]) continue;
        const auto node = static_cast<std::uint32_t>(v);
        auto p = rule == SmoothRule::Angular ? angular(view, inc, snap, node) : laplacian(inc, snap, node);
        if (!p) continue;
        double q_old = std::numeric_limits<double>::infinity();
        for (std::uint32_t i = inc.cell_off[node]; i < inc.cell_off[node + 1]; ++i) {
          const std::uint32_t code = inc.cell[i];
          q_old = fmin_nan(q_old, code % 2 == 0 ? quad_q[code / 2] : tri_q[code / 2]);
        }
        if (worst_around_beats(view, inc, snap, node, *p, q_old)) proposal[v] = *p;
      }
    }));
    bool any = false;
    std::size_t moved_count = 0;
    for (std::size_t v = 0; v < n; ++v)
      if (proposal[v]) {
        positions[v] = *proposal[v];
        moved[v] = true;
        any = true;
        ++moved_count;
      }
    if (!any) break;
    // Fold repair: restore moved corners of folded cells, and of cells
    // that fell below the floor, until a pass
    // restores nothing; every restoring pass clears at least one mark, so
    // this ends after at most moved_count + 1 passes.
    for (std::size_t pass = 0; pass <= moved_count; ++pass) {
      bool restored = false;
      // A cell with no moved corner has nothing to restore (it is as it
      // was before the sweep), and is passed over.
      auto repair = [&](const std::uint32_t* c, int m) {
        if (!any_moved(c, m)) return;
        if (!folded(positions, c, m) && !(quality(c, m) < floor)) return;
        for (int k = 0; k < m; ++k)
          if (moved[c[k]]) {
            positions[c[k]] = snap[c[k]];
            moved[c[k]] = false;
            restored = true;
          }
      };
      for (const auto& q : view.quads) {
        ROR_TRY(poll.tick());
        repair(q.data(), 4);
      }
      for (const auto& t : view.tris) {
        ROR_TRY(poll.tick());
        repair(t.data(), 3);
      }
      if (!restored) break;
    }
    // For the next sweep, the cells with a corner left moved measured
    // again at their new positions, each once.
    if (sweep + 1 < sweeps) ROR_TRY(measure(any_moved));
    std::fill(moved.begin(), moved.end(), false);
  }
  return {};
}

namespace {

// The searches of raise_worst and open_wide_corners that ended without a
// move. A node's search reads the positions of the corners of its cells
// alone (its neighbours are among them) and is the same search whenever
// those positions are the same: one that left its node where it was,
// asked again before any of them moved, leaves it there again, and is not
// made. The caller counts its moves and keeps each node's count at its
// last move (`moved_at`); a search that ends without a move keeps the
// count then.
class StillSearches {
 public:
  StillSearches(const CellView& view, const Incidence& inc, std::size_t n)
      : view_(view), inc_(inc), since_(n, kNever) {}
  bool still(std::uint32_t v, const std::vector<std::uint64_t>& moved_at) const {
    const std::uint64_t since = since_[v];
    if (since == kNever) return false;
    for (std::uint32_t i = inc_.cell_off[v]; i < inc_.cell_off[v + 1]; ++i) {
      const std::uint32_t code = inc_.cell[i];
      const std::uint32_t* c = code % 2 == 0 ? view_.quads[code / 2].data() : view_.tris[code / 2].data();
      const int m = code % 2 == 0 ? 4 : 3;
      for (int k = 0; k < m; ++k)
        if (moved_at[c[k]] > since) return false;
    }
    return true;
  }
  void ended(std::uint32_t v, bool without_a_move, std::uint64_t moves) { since_[v] = without_a_move ? moves : kNever; }

 private:
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  const CellView& view_;
  const Incidence& inc_;
  std::vector<std::uint64_t> since_;
};

}  // namespace

Status raise_worst(std::vector<P2>& positions, const CellView& view, const Incidence& inc, double below,
                   std::size_t rounds, const Cancel& cancel) {
  const std::size_t n = positions.size();
  auto quality = [&](std::uint32_t code) {
    const auto& p = positions;
    if (code % 2 == 0) {
      const auto& q = view.quads[code / 2];
      return quad_quality(p[q[0]], p[q[1]], p[q[2]], p[q[3]]);
    }
    const auto& t = view.tris[code / 2];
    return tri_quality(p[t[0]], p[t[1]], p[t[2]]);
  };
  const std::uint32_t cells = static_cast<std::uint32_t>(2 * std::max(view.quads.size(), view.tris.size()));
  Poll poll(cancel);
  // A search that left its node where it was is not made again before a
  // corner of the node's cells moves (see StillSearches).
  std::vector<std::uint64_t> moved_at(n, 0);
  std::uint64_t moves = 0;
  StillSearches stays(view, inc, n);
  std::vector<AtNode> scan;
  // Each cell's quality, kept from round to round: measured again only
  // where a round moved a corner of the cell (`stale`), the nodes moved
  // being listed as they move.
  std::vector<double> kept(cells);
  std::vector<char> stale(cells, 1);
  std::vector<std::uint32_t> moved_nodes;
  for (std::size_t round = 0; round < rounds; ++round) {
    ROR_TRY(cancel.check());
    for (std::uint32_t v : moved_nodes)
      for (std::uint32_t i = inc.cell_off[v]; i < inc.cell_off[v + 1]; ++i) stale[inc.cell[i]] = 1;
    moved_nodes.clear();
    // The movable corners of the cells below the bar, worst cell first.
    std::vector<std::pair<double, std::uint32_t>> bad;
    for (std::uint32_t code = 0; code < cells; ++code) {
      ROR_TRY(poll.tick());
      if ((code % 2 == 0 && code / 2 >= view.quads.size()) || (code % 2 == 1 && code / 2 >= view.tris.size())) continue;
      if (stale[code]) {
        kept[code] = quality(code);
        stale[code] = 0;
      }
      const double q = kept[code];
      if (q < below) bad.push_back({q, code});
    }
    if (bad.empty()) break;
    ROR_TRY(cancel.check());
    std::sort(bad.begin(), bad.end());
    ROR_TRY(cancel.check());
    std::vector<std::uint32_t> order;
    std::vector<bool> listed(n, false);
    for (const auto& [q, code] : bad) {
      const std::uint32_t* c = code % 2 == 0 ? view.quads[code / 2].data() : view.tris[code / 2].data();
      const int m = code % 2 == 0 ? 4 : 3;
      for (int k = 0; k < m; ++k)
        if (c[k] < view.movable.size() && view.movable[c[k]] && !listed[c[k]]) {
          listed[c[k]] = true;
          order.push_back(c[k]);
        }
    }
    bool improved = false;
    std::size_t visits = 0;
    // A pattern search on the worst cell at the node: eight directions,
    // the step halved when none of them helps.
    auto search = [&](std::uint32_t v) {
      double len = 0;
      const std::uint32_t b = inc.nbr_off[v], e = inc.nbr_off[v + 1];
      if (b == e) return;
      for (std::uint32_t i = b; i < e; ++i)
        len += std::hypot(positions[inc.nbr[i]][0] - positions[v][0], positions[inc.nbr[i]][1] - positions[v][1]);
      double step = 0.1 * len / (e - b);
      double best = worst_around(view, inc, positions, v, positions[v]);
      if (!(best > 0)) return;
      P2 trial{};
      const double fixed = cells_at(view, inc, positions, v, &trial, scan);
      for (int it = 0; it < 24 && step > 0; ++it) {
        // No trial can beat a bound the fixed corners do not exceed (and
        // the search would only halve its step until it stops).
        if (!(fixed > best + 1e-12)) break;
        P2 best_at = positions[v];
        bool found = false;
        for (int d = 0; d < 8; ++d) {
          const P2& u = compass()[d];
          const P2 at{positions[v][0] + step * u[0], positions[v][1] + step * u[1]};
          trial = at;
          const double w = worst_above(scan, fixed, best + 1e-12);
          if (w > best + 1e-12) {
            best = w;
            best_at = at;
            found = true;
          }
        }
        if (found) {
          positions[v] = best_at;
          moved_at[v] = ++moves;
          improved = true;
          moved_nodes.push_back(v);
        } else {
          step *= 0.5;
          if (step < 1e-3 * len / (e - b)) break;
        }
      }
    };
    for (std::uint32_t v : order) {
      if (++visits % 256 == 0) ROR_TRY(cancel.check());
      if (stays.still(v, moved_at)) continue;
      const std::uint64_t before = moves;
      search(v);
      stays.ended(v, moves == before, moves);
    }
    if (!improved) break;
  }
  return {};
}

namespace {

// The cosine of the widest corner of a cell's corners (in order).
double lowest_cosine(std::span<const P2* const> c) {
  double lowest = 1;
  const std::size_t m = c.size();
  for (std::size_t k = 0; k < m; ++k) {
    const P2& a = *c[(k + m - 1) % m];
    const P2& b = *c[k];
    const P2& d = *c[(k + 1) % m];
    const double ux = a[0] - b[0], uy = a[1] - b[1], vx = d[0] - b[0], vy = d[1] - b[1];
    lowest = fmin_nan(lowest, (ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy)));
  }
  return lowest;
}

// How the cells at `node` fare with it at `at`: first the widest corner's
// cosine, counted only past the bound (a higher value is better), then
// the smallest corner sine; nullopt when a cell is not valid.
std::optional<std::pair<double, double>> corners_around(const CellView& view, const Incidence& inc,
                                                        const std::vector<P2>& pos, std::uint32_t node, const P2& at,
                                                        double flat_cosine) {
  auto P = [&](std::uint32_t v) -> const P2* { return v == node ? &at : &pos[v]; };
  double wide = flat_cosine, sine = std::numeric_limits<double>::infinity();
  for (std::uint32_t i = inc.cell_off[node]; i < inc.cell_off[node + 1]; ++i) {
    const std::uint32_t code = inc.cell[i];
    if (code % 2 == 0) {
      const auto& q = view.quads[code / 2];
      const std::array<const P2*, 4> c{P(q[0]), P(q[1]), P(q[2]), P(q[3])};
      if (!quad_is_valid(*c[0], *c[1], *c[2], *c[3])) return std::nullopt;
      wide = fmin_nan(wide, lowest_cosine(c));
      sine = fmin_nan(sine, min_corner_sine(c));
    } else {
      const auto& t = view.tris[code / 2];
      const std::array<const P2*, 3> c{P(t[0]), P(t[1]), P(t[2])};
      if (!tri_is_valid(*c[0], *c[1], *c[2])) return std::nullopt;
      wide = fmin_nan(wide, lowest_cosine(c));
      sine = fmin_nan(sine, min_corner_sine(c));
    }
  }
  return std::pair{wide, sine};
}

// corners_around's answer at the trial positions of one node's search,
// to a search that only asks for a position beating `beat` (its widest
// corner's cosine higher by 1e-12, or as high and its smallest sine
// higher by 1e-12): nullopt as soon as the cells measured show it cannot,
// or when a cell is not valid. Both measures only fall from corner to
// corner and cell to cell (fmin_nan keeps the lower of two numbers and
// passes over a NaN, and a corner with a side of zero length gives its
// cell a sine of 0 whatever the other corners), so the verdict does not
// depend on the order in which corners and cells are measured, nor on
// whether validity is asked before or after: it is corners_around's, and
// a position it takes gets corners_around's pair.
//
// The node's neighbours stay put during its search, so what does not
// depend on the node is worked out once, when the search comes to it: of
// a quadrangle with the node at one corner, the opposite corner's cosine
// and sine and the lengths of the two sides away from the node; at each
// trial, the two sides at the node are measured once for the three
// corners they touch (a side's length and squared length come out the
// same from either end: hypot ignores signs, and a difference negated is
// the same difference the other way round). Every value is the one
// lowest_cosine and min_corner_sine work out, by the same operations.
class OpeningAt {
 public:
  OpeningAt(const CellView& view, const Incidence& inc, const std::vector<P2>& pos, std::uint32_t node)
      : view_(view), pos_(pos), node_(node) {
    for (std::uint32_t i = inc.cell_off[node]; i < inc.cell_off[node + 1]; ++i) {
      Cell c{inc.cell[i]};
      if (c.code % 2 == 0) {
        const auto& q = view.quads[c.code / 2];
        const int o = opposite_corner(q, node);
        if (o >= 0) {
          c.quad = true;
          c.a = &pos[q[(o + 3) % 4]];
          c.b = &pos[q[o]];
          c.c = &pos[q[(o + 1) % 4]];
          const P2 &a = *c.a, &b = *c.b, &d = *c.c;
          // Corner b of a → b → d, as lowest_cosine and min_corner_sine
          // work it out.
          const double ux = a[0] - b[0], uy = a[1] - b[1], vx = d[0] - b[0], vy = d[1] - b[1];
          c.cos_b = (ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy));
          c.zero_b = !corner_sine(corner_at(a, b, d), c.sine_b);
          // The sides b − a and b − d, from a and from d.
          const double bax = b[0] - a[0], bay = b[1] - a[1], bdx = b[0] - d[0], bdy = b[1] - d[1];
          c.len_ab = std::hypot(bax, bay);
          c.sq_ab = bax * bax + bay * bay;
          c.len_db = std::hypot(bdx, bdy);
          c.sq_db = bdx * bdx + bdy * bdy;
        }
      }
      cells_.push_back(c);
    }
  }

  std::optional<std::pair<double, double>> trial(const P2& at, double flat_cosine, const std::pair<double, double>& beat) {
    double wide = flat_cosine, sine = std::numeric_limits<double>::infinity();
    auto hopeless = [&] {
      return !(wide >= beat.first) || (!(wide > beat.first + 1e-12) && !(sine > beat.second + 1e-12));
    };
    // The widest corner's cosine starts at the bound and only falls, so
    // where the bound is not above the cosine to beat by 1e-12, hopeless()
    // holds as soon as the smallest sine is not above the sine to beat by
    // 1e-12, whatever the cosines: a cell's sines are then measured first,
    // and its cosines (two hypot calls) only when the sines leave the
    // trial a chance. The cell that stops the trial is the same.
    const bool by_sine = !(flat_cosine > beat.first + 1e-12);
    const std::size_t count = cells_.size();
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t k = (first_ + j) % count;
      if (by_sine) {
        measure_sine(cells_[k], at, sine);
        if (!(sine > beat.second + 1e-12)) {
          first_ = k;
          return std::nullopt;
        }
        measure_cosine(cells_[k], at, wide);
      } else {
        measure_cosine(cells_[k], at, wide);
        measure_sine(cells_[k], at, sine);
      }
      if (hopeless()) {
        first_ = k;
        return std::nullopt;
      }
    }
    for (const Cell& c : cells_)
      if (!valid(c, at)) return std::nullopt;
    return std::pair{wide, sine};
  }

 private:
  struct Cell {
    std::uint32_t code;
    // A quadrangle with the node at exactly one corner: the corners after
    // the node's (a, the opposite b, then c) and what they fix.
    bool quad = false;
    const P2 *a = nullptr, *b = nullptr, *c = nullptr;
    double cos_b = 0, sine_b = 0;
    bool zero_b = false;
    double len_ab = 0, sq_ab = 0, len_db = 0, sq_db = 0;
  };

  const P2* at_node(std::uint32_t v, const P2& at) const { return v == node_ ? &at : &pos_[v]; }

  // A triangle, or a quadrangle with the node at two corners, measured
  // whole by `measure` of its corners' points (the node's at x).
  template <class Measure>
  double whole(const Cell& c, const P2& x, Measure&& measure) const {
    if (c.code % 2 == 0) {
      const auto& q = view_.quads[c.code / 2];
      return measure(std::array<const P2*, 4>{at_node(q[0], x), at_node(q[1], x), at_node(q[2], x), at_node(q[3], x)});
    }
    const auto& t = view_.tris[c.code / 2];
    return measure(std::array<const P2*, 3>{at_node(t[0], x), at_node(t[1], x), at_node(t[2], x)});
  }

  // The cell's widest corner into `wide` and its smallest sine into
  // `sine` (each by fmin_nan, as corners_around keeps them).
  void measure_cosine(const Cell& c, const P2& x, double& wide) const {
    if (!c.quad) {
      wide = fmin_nan(wide, whole(c, x, [](const auto& p) { return lowest_cosine(p); }));
      return;
    }
    const P2 &a = *c.a, &b = *c.b, &d = *c.c;
    // The sides from the node to a and to d, and their lengths.
    const double xax = a[0] - x[0], xay = a[1] - x[1], xdx = d[0] - x[0], xdy = d[1] - x[1];
    const double len_xa = std::hypot(xax, xay), len_xd = std::hypot(xdx, xdy);
    // The cosines: the corner at the node (d → x → a), at a (x → a → b),
    // at d (b → d → x), then the fixed one at b.
    const double ax = x[0] - a[0], ay = x[1] - a[1], bax = b[0] - a[0], bay = b[1] - a[1];
    const double dx = x[0] - d[0], dy = x[1] - d[1], bdx = b[0] - d[0], bdy = b[1] - d[1];
    double lowest = 1;
    lowest = fmin_nan(lowest, (xdx * xax + xdy * xay) / (len_xd * len_xa));
    lowest = fmin_nan(lowest, (ax * bax + ay * bay) / (len_xa * c.len_ab));
    lowest = fmin_nan(lowest, (bdx * dx + bdy * dy) / (c.len_db * len_xd));
    lowest = fmin_nan(lowest, c.cos_b);
    wide = fmin_nan(wide, lowest);
  }

  void measure_sine(const Cell& c, const P2& x, double& sine) const {
    if (!c.quad) {
      sine = fmin_nan(sine, whole(c, x, [](const auto& p) { return min_corner_sine(p); }));
      return;
    }
    const P2 &a = *c.a, &b = *c.b, &d = *c.c;
    const double xax = a[0] - x[0], xay = a[1] - x[1], xdx = d[0] - x[0], xdy = d[1] - x[1];
    const double sq_xa = xax * xax + xay * xay, sq_xd = xdx * xdx + xdy * xdy;
    const double ax = x[0] - a[0], ay = x[1] - a[1], bax = b[0] - a[0], bay = b[1] - a[1];
    const double dx = x[0] - d[0], dy = x[1] - d[1], bdx = b[0] - d[0], bdy = b[1] - d[1];
    // The sines (corner_at's sides and cross product for each corner).
    double s = 0;
    const bool zero = c.zero_b || !corner_sine(CornerSides{sq_xd, sq_xa, xax * xdy - xay * xdx}, s);
    double q = std::numeric_limits<double>::infinity();
    if (!zero) {
      q = fmin_nan(q, s);
      double sa = 0, sd = 0;
      if (!corner_sine(CornerSides{sq_xa, c.sq_ab, bax * ay - bay * ax}, sa) ||
          !corner_sine(CornerSides{c.sq_db, sq_xd, dx * bdy - dy * bdx}, sd)) {
        q = 0.0;
      } else {
        q = fmin_nan(fmin_nan(q, sa), sd);
        q = fmin_nan(q, c.sine_b);
      }
    } else {
      q = 0.0;
    }
    sine = fmin_nan(sine, q);
  }

  bool valid(const Cell& c, const P2& x) const {
    if (c.code % 2 == 0) {
      const auto& q = view_.quads[c.code / 2];
      return quad_is_valid(*at_node(q[0], x), *at_node(q[1], x), *at_node(q[2], x), *at_node(q[3], x));
    }
    const auto& t = view_.tris[c.code / 2];
    return tri_is_valid(*at_node(t[0], x), *at_node(t[1], x), *at_node(t[2], x));
  }

  const CellView& view_;
  const std::vector<P2>& pos_;
  std::uint32_t node_;
  std::vector<Cell> cells_;
  // The cell that last turned a trial down, measured first in the next:
  // the trials round a node are mostly turned down by the same cell.
  std::size_t first_ = 0;
};

}  // namespace

Result<std::size_t> open_wide_corners(std::vector<P2>& positions, const CellView& view, const Incidence& inc,
                                      double flat_cosine, std::size_t rounds, const Cancel& cancel) {
  auto wide_corner = [&](const std::array<std::uint32_t, 4>& q) {
    int widest = -1;
    double lowest = flat_cosine;
    for (int k = 0; k < 4; ++k) {
      const P2 &a = positions[q[(k + 3) % 4]], &b = positions[q[k]], &d = positions[q[(k + 1) % 4]];
      const double ux = a[0] - b[0], uy = a[1] - b[1], vx = d[0] - b[0], vy = d[1] - b[1];
      const double cs = (ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy));
      if (cs < lowest) {
        lowest = cs;
        widest = k;
      }
    }
    return widest;
  };
  const std::size_t n = positions.size();
  Poll poll(cancel);
  std::size_t left = 0;
  // A search that left its node where it was is not made again before a
  // corner of the node's cells moves (see StillSearches).
  std::vector<std::uint64_t> moved_at(n, 0);
  std::uint64_t moves = 0;
  StillSearches stays(view, inc, n);
  // Each quadrangle's widest corner past the bound, kept with the count of
  // moves when it was found: a function of the corners' positions, found
  // again only once a corner has moved since.
  std::vector<int> widest(view.quads.size(), -1);
  std::vector<std::uint64_t> widest_at(view.quads.size(), 0);
  for (std::size_t round = 0; round <= rounds; ++round) {
    ROR_TRY(cancel.check());
    std::vector<std::uint32_t> order;
    std::vector<bool> listed(n, false);
    auto list = [&](std::uint32_t v) {
      if (v < view.movable.size() && view.movable[v] && !listed[v]) {
        listed[v] = true;
        order.push_back(v);
      }
    };
    left = 0;
    for (std::size_t k = 0; k < view.quads.size(); ++k) {
      ROR_TRY(poll.tick());
      const auto& q = view.quads[k];
      if (round == 0 || moved_at[q[0]] > widest_at[k] || moved_at[q[1]] > widest_at[k] ||
          moved_at[q[2]] > widest_at[k] || moved_at[q[3]] > widest_at[k]) {
        widest[k] = wide_corner(q);
        widest_at[k] = moves;
      }
      const int w = widest[k];
      if (w < 0) continue;
      ++left;
      for (std::uint32_t v : q) list(v);
      for (std::uint32_t i = inc.nbr_off[q[w]]; i < inc.nbr_off[q[w] + 1]; ++i) list(inc.nbr[i]);
    }
    if (left == 0 || round == rounds) break;
    bool moved = false;
    // A pattern search: eight directions, the step halved when none of
    // them helps.
    auto search = [&](std::uint32_t v) {
      const std::uint32_t b = inc.nbr_off[v], e = inc.nbr_off[v + 1];
      if (b == e) return;
      double len = 0;
      for (std::uint32_t i = b; i < e; ++i)
        len += std::hypot(positions[inc.nbr[i]][0] - positions[v][0], positions[inc.nbr[i]][1] - positions[v][1]);
      len /= e - b;
      auto best = corners_around(view, inc, positions, v, positions[v], flat_cosine);
      if (!best) return;
      double step = 0.25 * len;
      OpeningAt opening(view, inc, positions, v);
      for (int it = 0; it < 40 && step >= 1e-3 * len; ++it) {
        std::optional<P2> best_at;
        for (int d = 0; d < 8; ++d) {
          const P2& u = compass()[d];
          const P2 at{positions[v][0] + step * u[0], positions[v][1] + step * u[1]};
          const auto s = opening.trial(at, flat_cosine, *best);
          if (s && (s->first > best->first + 1e-12 || (s->first >= best->first && s->second > best->second + 1e-12))) {
            best = s;
            best_at = at;
          }
        }
        if (best_at) {
          positions[v] = *best_at;
          moved_at[v] = ++moves;
          moved = true;
        } else {
          step *= 0.5;
        }
      }
    };
    for (std::uint32_t v : order) {
      ROR_TRY(poll.tick());
      if (stays.still(v, moved_at)) continue;
      const std::uint64_t before = moves;
      search(v);
      stays.ended(v, moves == before, moves);
    }
    if (!moved) break;
  }
  return left;
}

}  // namespace ror::mesher::paving
