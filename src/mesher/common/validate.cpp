#include "mesher/common/validate.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "atoms/predicates.hpp"
#include "core/format.hpp"
#include "mesher/common/poll.hpp"

namespace ror::mesher {

namespace {

std::uint64_t directed(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

// A node's outgoing edges are a handful (six on average in a triangle
// mesh): a run of end nodes up to this long is searched by a scan and
// checked for repeats pair by pair, unsorted; a longer one is sorted.
constexpr std::ptrdiff_t kShortRun = 16;

// Whether the run of end nodes holds one twice (a longer run is sorted).
bool run_repeats(std::uint32_t* first, std::uint32_t* last) {
  if (last - first > kShortRun) {
    std::sort(first, last);
    return std::adjacent_find(first, last) != last;
  }
  for (std::uint32_t* i = first; i < last; ++i)
    for (std::uint32_t* j = i + 1; j < last; ++j)
      if (*i == *j) return true;
  return false;
}

bool run_holds(const std::uint32_t* first, const std::uint32_t* last, std::uint32_t b) {
  if (last - first > kShortRun) return std::binary_search(first, last, b);
  for (; first < last; ++first)
    if (*first == b) return true;
  return false;
}

}  // namespace

namespace {

// first_defect, polling `cancel` as it goes (the checks of a million cells
// take a fair fraction of a second).
Result<std::optional<std::string>> defect(const PlanarMeshView& m, const Cancel& cancel) {
  Poll poll(cancel);
  const auto& P = m.points;
  const std::size_t n = P.size();
  auto in_range = [&](const std::uint32_t* c, int k) {
    for (int i = 0; i < k; ++i)
      if (c[i] >= n) return false;
    return true;
  };
  // Every corner turns strictly left: strictly convex and counter-clockwise.
  for (std::size_t q = 0; q < m.quads.size(); ++q) {
    ROR_TRY(poll.tick());
    const auto& c = m.quads[q];
    if (!in_range(c.data(), 4)) return fmt::format("quadrangle {} names a node out of range", q);
    if (m.corners_judged) continue;
    for (int k = 0; k < 4; ++k)
      if (!sound_corner(P[c[(k + 3) % 4]], P[c[k]], P[c[(k + 1) % 4]]))
        return fmt::format("quadrangle {} is not strictly convex and counter-clockwise (a corner of 180° to rounding counts as flat) near ({:.6f}, {:.6f})", q,
                           P[c[k]][0], P[c[k]][1]);
  }
  for (std::size_t t = 0; t < m.tris.size(); ++t) {
    ROR_TRY(poll.tick());
    const auto& c = m.tris[t];
    if (!in_range(c.data(), 3)) return fmt::format("triangle {} names a node out of range", t);
    if (m.corners_judged) continue;
    if (!sound_corner(P[c[0]], P[c[1]], P[c[2]]) || !sound_corner(P[c[1]], P[c[2]], P[c[0]]) ||
        !sound_corner(P[c[2]], P[c[0]], P[c[1]]))
      return fmt::format("triangle {} is flat or clockwise (a corner of 180° to rounding counts as flat) near ({:.6f}, {:.6f})", t, P[c[0]][0], P[c[0]][1]);
  }
  // Conformity: each directed edge at most once; an edge without its
  // reverse is a boundary edge and must be a contour segment, and every
  // contour segment must be such an edge. The directed edges are grouped
  // by a counting sort on their start node (each node's few end nodes in a
  // run), rather than hashed: a million cells are checked in a fraction of
  // the time.
  std::vector<std::uint32_t> out_at(n + 1, 0);
  for (const auto& q : m.quads) {
    ROR_TRY(poll.tick());
    for (auto v : q) ++out_at[v + 1];
  }
  for (const auto& t : m.tris) {
    ROR_TRY(poll.tick());
    for (auto v : t) ++out_at[v + 1];
  }
  for (std::size_t i = 0; i < n; ++i) out_at[i + 1] += out_at[i];
  std::vector<std::uint32_t> ends(out_at[n]);
  {
    std::vector<std::uint32_t> fill(out_at.begin(), out_at.end() - 1);
    auto add = [&](const std::uint32_t* c, int k) {
      for (int i = 0; i < k; ++i) ends[fill[c[i]]++] = c[(i + 1) % k];
    };
    for (const auto& q : m.quads) {
      ROR_TRY(poll.tick());
      add(q.data(), 4);
    }
    for (const auto& t : m.tris) {
      ROR_TRY(poll.tick());
      add(t.data(), 3);
    }
  }
  bool repeated = false;
  for (std::size_t i = 0; i < n && !repeated; ++i) {
    ROR_TRY(poll.tick());
    repeated = run_repeats(ends.data() + out_at[i], ends.data() + out_at[i + 1]);
  }
  if (repeated) {
    // Report the repeat met first in cell order.
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t e = 0;
    auto first_repeat = [&](const std::uint32_t* c, int k) {
      for (int i = 0; i < k; ++i)
        if (!seen.insert(directed(c[i], c[(i + 1) % k])).second) {
          e = directed(c[i], c[(i + 1) % k]);
          return true;
        }
      return false;
    };
    bool found = false;
    for (const auto& q : m.quads)
      if (!found) found = first_repeat(q.data(), 4);
    for (const auto& t : m.tris)
      if (!found) found = first_repeat(t.data(), 3);
    const auto a = static_cast<std::uint32_t>(e >> 32), b = static_cast<std::uint32_t>(e & 0xffffffffu);
    return fmt::format("the edge from ({:.6f}, {:.6f}) to ({:.6f}, {:.6f}) is used twice the same way", P[a][0],
                       P[a][1], P[b][0], P[b][1]);
  }
  auto has = [](const std::vector<std::uint64_t>& v, std::uint64_t e) { return std::binary_search(v.begin(), v.end(), e); };
  auto has_edge = [&](std::uint32_t a, std::uint32_t b) {
    return run_holds(ends.data() + out_at[a], ends.data() + out_at[a + 1], b);
  };
  std::vector<std::uint64_t> contour;
  double area = 0, scale = 0;
  for (const auto& loop : m.loops) {
    const std::size_t k = loop.size();
    for (std::size_t i = 0; i < k; ++i) {
      const std::uint32_t a = loop[i], b = loop[(i + 1) % k];
      if (a >= n || b >= n) return std::string("a contour node is out of range");
      contour.push_back(directed(a, b));
      if (!has_edge(a, b) || has_edge(b, a))
        return fmt::format("the contour segment from ({:.6f}, {:.6f}) to ({:.6f}, {:.6f}) is not a boundary edge",
                           P[a][0], P[a][1], P[b][0], P[b][1]);
      area += 0.5 * (P[a][0] * P[b][1] - P[b][0] * P[a][1]);
    }
  }
  std::sort(contour.begin(), contour.end());
  // Each pair of opposite edges is looked up once, from its lower start
  // node: the higher one only counts how many of its edges back down were
  // found so, and searches its own edges only when that count falls short
  // (a boundary node). The lookups go to scattered nodes: each asks for
  // the node a few edges ahead to be brought in meanwhile.
  std::vector<std::uint32_t> paired_from_below(n, 0);
  constexpr std::size_t kAhead = 8;
  for (std::uint32_t a = 0; a < n; ++a) {
    ROR_TRY(poll.tick());
    std::uint32_t below = 0;
    bool short_of = false;
    for (std::uint32_t k = out_at[a]; k < out_at[a + 1]; ++k) {
      if (k + kAhead < ends.size()) __builtin_prefetch(ends.data() + out_at[ends[k + kAhead]]);
      const std::uint32_t b = ends[k];
      if (b < a) ++below;
      else if (has_edge(b, a)) ++paired_from_below[b];
      else short_of = true;
    }
    if (!short_of && below == paired_from_below[a]) continue;
    for (std::uint32_t k = out_at[a]; k < out_at[a + 1]; ++k) {
      const std::uint32_t b = ends[k];
      if (!has_edge(b, a) && !has(contour, directed(a, b)))
        return fmt::format("the edge from ({:.6f}, {:.6f}) to ({:.6f}, {:.6f}) has a cell on one side only", P[a][0],
                           P[a][1], P[b][0], P[b][1]);
    }
  }
  // The cells cover the contour's area (they cannot overlap: each is
  // counter-clockwise and every inner edge has cells on both sides).
  double cells = 0;
  auto cell_area = [&](const std::uint32_t* c, int k) {
    double s = 0;
    for (int i = 0; i < k; ++i) {
      const auto& p = P[c[i]];
      const auto& q = P[c[(i + 1) % k]];
      s += p[0] * q[1] - q[0] * p[1];
    }
    cells += 0.5 * s;
    scale += std::fabs(0.5 * s);
  };
  for (const auto& q : m.quads) {
    ROR_TRY(poll.tick());
    cell_area(q.data(), 4);
  }
  for (const auto& t : m.tris) {
    ROR_TRY(poll.tick());
    cell_area(t.data(), 3);
  }
  if (!(std::fabs(cells - area) <= 1e-9 * std::max(scale, std::fabs(area))))
    return fmt::format("the cells cover an area of {} where the contour encloses {}", cells, area);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_defect(const PlanarMeshView& m) { return defect(m, kNoCancel).value(); }

Status validate_planar(const PlanarMeshView& mesh, std::string_view name, const Cancel& cancel) {
  if (auto d = ROR_TRY(defect(mesh, cancel)))
    return Error::message(fmt::format("{}: the mesh failed its final check: {} (internal error)", name, *d));
  return {};
}

}  // namespace ror::mesher
