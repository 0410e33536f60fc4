// Recombination of a triangle mesh into a quad-dominant one: each adjacent
// pair proposes the quadrilateral it would form (when its corners are all
// within 30°–150°), scored by its smallest interior angle; pairs are
// matched fewest options first, square ones before the rest; then the
// recombined mesh is smoothed.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/parallel.hpp"
#include "mesher/common/poll.hpp"
#include "mesher/delaunay2d/stages.hpp"

namespace ror::mesher::delaunay2d {

namespace {

// A pair becomes a quadrilateral only when every corner lies within
// 30°–150°: a flatter corner makes a quadrangle worse than the two
// triangles it replaces (the pair then stays as triangles).
constexpr double kMinCorner = 30.0 * 3.14159265358979323846 / 180.0;
constexpr double kMaxCorner = 150.0 * 3.14159265358979323846 / 180.0;
constexpr double kSquareMin = 45.0 * 3.14159265358979323846 / 180.0;
constexpr double kSquareMax = 135.0 * 3.14159265358979323846 / 180.0;
constexpr double kThirdPi = 3.14159265358979323846 / 3.0;

// Smoothing sweeps over the recombined mesh.
constexpr int kRecombinedSweeps = 3;

struct Candidate {
  double score = 0;
  std::uint32_t i = 0, k = 0;
  std::uint32_t a = 0, b = 0;
  bool valid = false;
  bool square = false;  // every corner within 45-135 degrees
};

// The corner at `at` between its sides to p and to q, given those sides'
// lengths (a side's length is the same number measured from either end:
// the differences of its ends change sign only, and hypot takes their
// magnitudes).
double corner(const P2& at, const P2& p, const P2& q, double to_p, double to_q) {
  const double ux = p[0] - at[0], uy = p[1] - at[1], wx = q[0] - at[0], wy = q[1] - at[1];
  const double c = (ux * wx + uy * wy) / (to_p * to_q);
  return std::acos(std::clamp(c, -1.0, 1.0));
}

double length(const P2& a, const P2& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

std::uint32_t apex(const Tri3& t, std::uint32_t a, std::uint32_t b) {
  for (std::uint32_t x : t)
    if (x != a && x != b) return x;
  return a;  // none: the caller's pair came from consistent links
}

}  // namespace

Result<Recombined> recombine_to_quads(std::span<const P2> P, const InsideTris& in, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  const std::size_t n = in.tris.size();
  // Up to three candidates per triangle, one per edge, gathered in
  // triangle then edge order whatever the number of threads.
  std::vector<Candidate> slots(3 * n);
  ROR_TRY(mesher::for_each_piece_polled(n, std::size_t{1} << 17, cancel, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const Tri3& t = in.tris[i];
      for (int j = 0; j < 3; ++j) {
        const std::int32_t k = in.nbr[i][j];
        if (k < 0 || static_cast<std::size_t>(k) <= i) continue;
        const std::uint32_t a = t[j], b = t[(j + 1) % 3], c = t[(j + 2) % 3];
        const Tri3& u = in.tris[k];
        if (std::find(u.begin(), u.end(), a) == u.end() || std::find(u.begin(), u.end(), b) == u.end()) continue;
        const std::uint32_t d = apex(u, a, b);
        if (d == a) continue;
        if (!(orient(P[b], P[c], P[a]) > 0) || !(orient(P[c], P[a], P[d]) > 0) || !(orient(P[a], P[d], P[b]) > 0) ||
            !(orient(P[d], P[b], P[c]) > 0))
          continue;
        // The quadrangle's four sides, each measured once for its two
        // corners.
        const double cb = length(P[c], P[b]), ca = length(P[c], P[a]), ad = length(P[a], P[d]),
                     db = length(P[d], P[b]);
        const double angles[4] = {corner(P[c], P[b], P[a], cb, ca), corner(P[a], P[d], P[c], ad, ca),
                                  corner(P[d], P[b], P[a], db, ad), corner(P[b], P[c], P[d], cb, db)};
        const double s = *std::min_element(angles, angles + 4);
        if (s < kMinCorner || *std::max_element(angles, angles + 4) > kMaxCorner) continue;
        const bool square = s >= kSquareMin && *std::max_element(angles, angles + 4) <= kSquareMax;
        slots[3 * i + j] = {s, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k), a, b, true, square};
      }
    }
  }));
  ROR_TRY(cancel.check());
  std::vector<Candidate> cands;
  mesher::Poll poll(cancel);
  for (const Candidate& c : slots) {
    ROR_TRY(poll.tick());
    if (c.valid) cands.push_back(c);
  }

  ROR_TRY(cancel.check());
  // Matching by fewest options first: the unpaired triangle with the
  // fewest unpaired partners left takes its best one (ties: the lower
  // triangle, then the candidate met first). Best quality first stranded
  // many triangles whose only partners a better pair elsewhere had taken.
  // Pairs that make square quadrangles (corners within 45-135) are
  // matched first, the others then among the triangles left: on the gear
  // of the examples a sixth to a third fewer triangles stay unpaired, and
  // fewer quadrangles come out far from square.
  Recombined out;
  std::vector<std::uint8_t> paired(n, 0);
  std::uint32_t polled = 0;
  auto match = [&](auto&& usable) -> Status {
    std::vector<std::uint32_t> at(n + 1, 0);
    for (const Candidate& c : cands) {
      ROR_TRY(poll.tick());
      if (!usable(c)) continue;
      ++at[c.i + 1];
      ++at[c.k + 1];
    }
    for (std::size_t i = 0; i < n; ++i) at[i + 1] += at[i];
    std::vector<std::uint32_t> options(at[n]);
    {
      std::vector<std::uint32_t> fill(at.begin(), at.end() - 1);
      for (std::uint32_t c = 0; c < cands.size(); ++c) {
        ROR_TRY(poll.tick());
        if (!usable(cands[c])) continue;
        options[fill[cands[c].i]++] = c;
        options[fill[cands[c].k]++] = c;
      }
    }
    std::vector<std::uint32_t> left(n);
    // The triangles to take, by (options left, triangle), smallest first.
    // An entry goes stale when its triangle is paired or its count falls;
    // stale entries are passed over when they come up. The counts are a
    // triangle's options, three at most, so the queue is one list per
    // count: the first entries, made in triangle order, are taken from a
    // list by a cursor, and only those made as counts fall go into a heap
    // (a single heap of every triangle spent most of the matching on
    // cache misses). An entry of count zero is always stale, and is not
    // made.
    struct ByCount {
      std::vector<std::uint32_t> first;
      std::size_t taken = 0;
      std::vector<std::uint32_t> heap;  // min-heap
    };
    std::vector<ByCount> next(4);
    auto push_first = [&](std::uint32_t count, std::uint32_t t) {
      if (count >= next.size()) next.resize(count + 1);
      next[count].first.push_back(t);
    };
    auto push = [&](std::uint32_t count, std::uint32_t t) {
      if (count == 0) return;
      if (count >= next.size()) next.resize(count + 1);
      next[count].heap.push_back(t);
      std::push_heap(next[count].heap.begin(), next[count].heap.end(), std::greater<>{});
    };
    // The smallest entry, taken out; false when none is left.
    auto pop = [&](std::uint32_t& count, std::uint32_t& t) {
      for (std::uint32_t c = 1; c < next.size(); ++c) {
        ByCount& b = next[c];
        const bool has_first = b.taken < b.first.size();
        if (!has_first && b.heap.empty()) continue;
        count = c;
        if (has_first && (b.heap.empty() || b.first[b.taken] <= b.heap.front())) {
          t = b.first[b.taken++];
        } else {
          t = b.heap.front();
          std::pop_heap(b.heap.begin(), b.heap.end(), std::greater<>{});
          b.heap.pop_back();
        }
        return true;
      }
      return false;
    };
    for (std::uint32_t i = 0; i < n; ++i) {
      ROR_TRY(poll.tick());
      left[i] = 0;
      for (std::uint32_t e = at[i]; e < at[i + 1]; ++e) {
        const Candidate& c = cands[options[e]];
        left[i] += !paired[c.i == i ? c.k : c.i];
      }
      if (paired[i]) left[i] = 0;
      if (left[i] > 0) push_first(left[i], i);
    }
    std::uint32_t count = 0, t = 0;
    while (pop(count, t)) {
      if (paired[t] || count != left[t] || count == 0) continue;
      if (++polled % 4096 == 0) ROR_TRY(cancel.check());
      std::int64_t best = -1;
      for (std::uint32_t e = at[t]; e < at[t + 1]; ++e) {
        const Candidate& c = cands[options[e]];
        if (paired[c.i] || paired[c.k]) continue;
        if (best < 0 || c.score > cands[best].score) best = options[e];
      }
      if (best < 0) continue;
      const Candidate& c = cands[best];
      paired[c.i] = paired[c.k] = 1;
      out.quads.push_back({apex(in.tris[c.i], c.a, c.b), c.a, apex(in.tris[c.k], c.a, c.b), c.b});
      for (const std::uint32_t x : {c.i, c.k})
        for (std::uint32_t e = at[x]; e < at[x + 1]; ++e) {
          const Candidate& d = cands[options[e]];
          const std::uint32_t other = d.i == x ? d.k : d.i;
          if (paired[other]) continue;
          --left[other];
          push(left[other], other);
        }
    }
    return {};
  };
  // Square quadrangles first (corners within 45-135), then the rest of
  // the pairs among the triangles left.
  ROR_TRY(match([](const Candidate& c) { return c.square; }));
  ROR_TRY(match([](const Candidate&) { return true; }));
  for (std::size_t i = 0; i < n; ++i) {
    ROR_TRY(poll.tick());
    if (!paired[i]) out.leftover.push_back(in.tris[i]);
  }
  return out;
}


namespace {

// The worst corner of a cell as a sine (cross product over the sides'
// lengths): for a quadrangle the corner farthest from 90 degrees, for a
// triangle its smallest angle, scaled so that 60 degrees gives 1. Zero
// or less when a corner does not turn left.
// (Written for a fixed count of corners, whose index arithmetic the
// compiler then folds: the smoothing calls it for every cell round every
// trial move.)
template <int K>
double cell_quality_of(std::span<const P2> P, const std::uint32_t* c) {
  double q = std::numeric_limits<double>::infinity();
  for (int i = 0; i < K; ++i) {
    const P2 &a = P[c[(i + K - 1) % K]], &b = P[c[i]], &d = P[c[(i + 1) % K]];
    const double ux = a[0] - b[0], uy = a[1] - b[1], wx = d[0] - b[0], wy = d[1] - b[1];
    const double cross = wx * uy - wy * ux;
    q = std::min(q, cross / std::sqrt((ux * ux + uy * uy) * (wx * wx + wy * wy)));
  }
  return K == 3 ? q / std::sin(kThirdPi) : q;
}

double cell_quality(std::span<const P2> P, const std::uint32_t* c, int k) {
  return k == 3 ? cell_quality_of<3>(P, c) : cell_quality_of<4>(P, c);
}

// Every corner turns left (exact sign) and, in a quadrangle, lies within
// 30-150 degrees; `quality` is the cell's cell_quality.
template <int K>
bool turns_left(std::span<const P2> P, const std::uint32_t* c) {
  for (int i = 0; i < K; ++i)
    if (!(orient(P[c[(i + K - 1) % K]], P[c[i]], P[c[(i + 1) % K]]) > 0)) return false;
  return true;
}

bool cell_sound(std::span<const P2> P, const std::uint32_t* c, int k, double quality) {
  if (!(k == 3 ? turns_left<3>(P, c) : turns_left<4>(P, c))) return false;
  return k == 3 || !(quality < std::sin(kMinCorner));
}

}  // namespace

Status smooth_recombined(std::vector<P2>& P, std::span<const std::uint8_t> fixed, const Recombined& r,
                         const Cancel& cancel) {
  ROR_TRY(cancel.check());
  // Each node's cells in compressed rows: cell number (quadrangles first,
  // then triangles) and the node's corner in it.
  const std::size_t n = P.size();
  const auto nq = static_cast<std::uint32_t>(r.quads.size());
  auto corners = [&](std::uint32_t c) -> std::pair<const std::uint32_t*, int> {
    return c < nq ? std::pair{r.quads[c].data(), 4} : std::pair{r.leftover[c - nq].data(), 3};
  };
  const auto cells = static_cast<std::uint32_t>(nq + r.leftover.size());
  std::vector<std::uint32_t> at(n + 1, 0);
  mesher::Poll poll(cancel);
  for (std::uint32_t c = 0; c < cells; ++c) {
    ROR_TRY(poll.tick());
    const auto [v, k] = corners(c);
    for (int i = 0; i < k; ++i) ++at[v[i] + 1];
  }
  for (std::size_t i = 0; i < n; ++i) at[i + 1] += at[i];
  std::vector<std::array<std::uint32_t, 2>> around(at[n]);
  {
    std::vector<std::uint32_t> fill(at.begin(), at.end() - 1);
    for (std::uint32_t c = 0; c < cells; ++c) {
      ROR_TRY(poll.tick());
      const auto [v, k] = corners(c);
      for (int i = 0; i < k; ++i) around[fill[v[i]]++] = {c, static_cast<std::uint32_t>(i)};
    }
  }
  // Gauss-Seidel: each free node moves to the mean of the nodes it shares
  // an edge with (each counted once per cell side), and keeps the move
  // only when every cell around it stays sound and the worst of them gets
  // no worse. The worst cell never gets worse; quadrangles grow squarer.
  // Each cell's quality is kept from when its corners last moved (a kept
  // move stores the qualities it measured round its node): a cell's
  // quality is a function of its corners' positions alone, so the value
  // kept is the one measuring it again would give.
  std::vector<double> quality(cells);
  for (std::uint32_t c = 0; c < cells; ++c) {
    ROR_TRY(poll.tick());
    const auto [v, k] = corners(c);
    quality[c] = cell_quality(P, v, k);
  }
  std::vector<double> measured;
  std::uint32_t polled = 0;
  for (int sweep = 0; sweep < kRecombinedSweeps; ++sweep) {
    ROR_TRY(cancel.check());
    for (std::size_t i = 0; i < n; ++i) {
      if (fixed[i] || at[i] == at[i + 1]) continue;
      if (++polled % 4096 == 0) ROR_TRY(cancel.check());
      double mx = 0, my = 0, cnt = 0, before = std::numeric_limits<double>::infinity();
      for (std::uint32_t e = at[i]; e < at[i + 1]; ++e) {
        const auto [v, k] = corners(around[e][0]);
        const std::uint32_t j = around[e][1];
        const std::uint32_t next = j + 1 == static_cast<std::uint32_t>(k) ? 0 : j + 1;
        const std::uint32_t prev = j == 0 ? static_cast<std::uint32_t>(k) - 1 : j - 1;
        for (const std::uint32_t x : {v[next], v[prev]}) {
          mx += P[x][0];
          my += P[x][1];
          cnt += 1;
        }
        before = std::min(before, quality[around[e][0]]);
      }
      const P2 old = P[i];
      P[i] = {mx / cnt, my / cnt};
      bool keep = true;
      double after = std::numeric_limits<double>::infinity();
      measured.clear();
      for (std::uint32_t e = at[i]; e < at[i + 1] && keep; ++e) {
        const auto [v, k] = corners(around[e][0]);
        const double q = cell_quality(P, v, k);
        keep = cell_sound(P, v, k, q);
        after = std::min(after, q);
        measured.push_back(q);
      }
      if (!keep || after < before) {
        P[i] = old;
        continue;
      }
      for (std::uint32_t e = at[i]; e < at[i + 1]; ++e) quality[around[e][0]] = measured[e - at[i]];
    }
  }
  return {};
}

}  // namespace ror::mesher::delaunay2d
