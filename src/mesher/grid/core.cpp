// The core of `grid_surface` and the loop stage both cores end with.
#include "mesher/grid/core.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "mesher/common/poll.hpp"

namespace ror::mesher::grid {

using paving::Fabric;
using paving::StartLoop;

namespace {

// Snapping radius of a grid node onto a contour node, in target sizes.
constexpr double kSnap = 0.0025;

// The cells the contour passes through: each edge clipped against every
// cell of its bounding range, the cells shrunk by a relative 1e-9 on every
// side so that an edge along a grid line cuts neither neighbour.
Mask cut_cells(const Lines& L) {
  const auto& xs = L.grid.xs;
  const auto& ys = L.grid.ys;
  const std::size_t C = xs.size() - 1, R = ys.size() - 1;
  Mask cut(C * R, 0);
  auto edges_of = [&](const std::vector<P2>& pts) {
    const std::size_t n = pts.size();
    for (std::size_t k = 0; k < n; ++k) {
      const P2& a = pts[k];
      const P2& b = pts[(k + 1) % n];
      const std::size_t i0 = cell_index(std::min(a[0], b[0]), xs), i1 = cell_index(std::max(a[0], b[0]), xs);
      const std::size_t j0 = cell_index(std::min(a[1], b[1]), ys), j1 = cell_index(std::max(a[1], b[1]), ys);
      for (std::size_t j = j0; j <= j1; ++j)
        for (std::size_t i = i0; i <= i1; ++i) {
          const double eps = 1e-9 * std::min(xs[i + 1] - xs[i], ys[j + 1] - ys[j]);
          double t0 = 0, t1 = 1;
          bool hit = true;
          for (int ax = 0; ax < 2 && hit; ++ax) {
            const double lo = (ax == 0 ? xs[i] : ys[j]) + eps, hi = (ax == 0 ? xs[i + 1] : ys[j + 1]) - eps;
            const double d = b[ax] - a[ax];
            if (d == 0) {
              if (a[ax] < lo || a[ax] > hi) hit = false;
              continue;
            }
            const double ta = (lo - a[ax]) / d, tb = (hi - a[ax]) / d;
            t0 = std::max(t0, d > 0 ? ta : tb);
            t1 = std::min(t1, d > 0 ? tb : ta);
            if (t0 > t1) hit = false;
          }
          if (hit) cut[j * C + i] = 1;
        }
    }
  };
  edges_of(L.outer.points);
  for (const auto& h : L.holes) edges_of(h.points);
  return cut;
}

}  // namespace

std::unordered_set<std::uint64_t> contour_edge_set(const FabricLoops& loops) {
  std::unordered_set<std::uint64_t> set;
  for (const auto& l : loops)
    for (std::size_t k = 1; k <= l.size(); ++k) set.insert(Fabric::edge_key(l[k - 1], l[k % l.size()]));
  return set;
}

void clear_around(Mask& core, const Mask& near, std::size_t C, std::size_t R, std::size_t band) {
  // A clearance wider than the grid clears every cell within reach.
  const std::size_t b = std::min(band, std::max(C, R));
  // Separable: a cell is within Chebyshev distance b of a flagged cell when
  // some cell of its row window holds a flag within b rows; each pass is a
  // window sum over prefix counts, so the cost does not grow with b.
  Mask rows(C * R, 0);
  std::vector<std::size_t> prefix(std::max(C, R) + 1);
  for (std::size_t j = 0; j < R; ++j) {
    for (std::size_t i = 0; i < C; ++i) prefix[i + 1] = prefix[i] + near[j * C + i];
    for (std::size_t i = 0; i < C; ++i)
      rows[j * C + i] = prefix[std::min(i + b, C - 1) + 1] > prefix[i > b ? i - b : 0];
  }
  for (std::size_t i = 0; i < C; ++i) {
    for (std::size_t j = 0; j < R; ++j) prefix[j + 1] = prefix[j] + rows[j * C + i];
    for (std::size_t j = 0; j < R; ++j)
      if (prefix[std::min(j + b, R - 1) + 1] > prefix[j > b ? j - b : 0]) core[j * C + i] = 0;
  }
}

Result<std::vector<StartLoop>> build(Fabric& fabric, const ops::mesh::Domain& domain, const FabricLoops& loops,
                                     std::size_t band, double h, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  const Lines L = lines_of(domain, h);
  ROR_TRY(cancel.check());
  const auto& xs = L.grid.xs;
  const auto& ys = L.grid.ys;
  if (xs.size() < 2 || ys.size() < 2) {
    std::vector<StartLoop> out;
    for (const auto& l : loops) out.push_back({l, false});
    return out;
  }
  const std::size_t C = xs.size() - 1, R = ys.size() - 1;
  const Mask cut = cut_cells(L);
  ROR_TRY(cancel.check());
  // Cell centres, tested row by row against each loop.
  std::vector<double> cxs(C), cys(R);
  for (std::size_t i = 0; i < C; ++i) cxs[i] = (xs[i] + xs[i + 1]) * 0.5;
  for (std::size_t j = 0; j < R; ++j) cys[j] = (ys[j] + ys[j + 1]) * 0.5;
  ROR_TRY(cancel.check());
  Mask inside = ROR_TRY(inside_loop_rows(L.outer.points, cxs, cys, cancel));
  for (const auto& hole : L.holes) {
    ROR_TRY(cancel.check());
    const Mask in_hole = ROR_TRY(inside_loop_rows(hole.points, cxs, cys, cancel));
    for (std::size_t k = 0; k < inside.size(); ++k) inside[k] = inside[k] && !in_hole[k];
  }
  for (std::size_t k = 0; k < inside.size(); ++k) inside[k] = inside[k] && !cut[k];
  ROR_TRY(cancel.check());

  // Contour nodes as snapping targets, in the grid frame.
  std::vector<std::uint32_t> numbers;
  std::vector<P2> turned;
  for (const auto& l : loops)
    for (std::uint32_t v : l) {
      numbers.push_back(v);
      turned.push_back(L.rot.to_grid(fabric.points[v]));
    }
  const paving::PointGrid targets(turned, h);
  const double radius = kSnap * h;
  auto snap = [&](std::size_t i, std::size_t j) -> std::optional<std::uint32_t> {
    auto k = targets.nearest_index_within(turned, {xs[i], ys[j]}, radius);
    if (!k) return std::nullopt;
    return numbers[*k];
  };
  const auto edges = contour_edge_set(loops);

  // Loose cells: an exposed side that is not exactly one contour edge, or
  // a concave corner of the inside region.
  ROR_TRY(cancel.check());
  const Mask loose = facing_cells(inside, C, R, snap, edges);
  ROR_TRY(cancel.check());
  Mask core = inside;
  clear_around(core, loose, C, R, band);
  ROR_TRY(cancel.check());
  tidy(core, C, R);
  ROR_TRY(cancel.check());
  const NodeMap nodes = ROR_TRY(emit_cells(
      fabric, core, C, R, snap, [&](std::size_t i, std::size_t j) { return L.rot.to_plane({xs[i], ys[j]}); },
      cancel));
  const FabricLoops core_loops = ROR_TRY(boundary_loops(core, C, R, nodes, cancel));
  ROR_TRY(cancel.check());
  return band_loops(loops, core_loops);
}

Mask facing_cells(const Mask& kept, std::size_t C, std::size_t R, const ContourNodeOf& contour_node,
                  const std::unordered_set<std::uint64_t>& edges) {
  auto in = [&](std::ptrdiff_t i, std::ptrdiff_t j) {
    return i >= 0 && j >= 0 && i < static_cast<std::ptrdiff_t>(C) && j < static_cast<std::ptrdiff_t>(R) &&
           kept[static_cast<std::size_t>(j) * C + static_cast<std::size_t>(i)];
  };
  auto exists = [&](std::ptrdiff_t i, std::ptrdiff_t j) {
    return i >= 0 && j >= 0 && i < static_cast<std::ptrdiff_t>(C) && j < static_cast<std::ptrdiff_t>(R);
  };
  Mask out(C * R, 0);
  for (std::size_t j = 0; j < R; ++j)
    for (std::size_t i = 0; i < C; ++i) {
      if (!kept[j * C + i]) continue;
      const auto I = static_cast<std::ptrdiff_t>(i), J = static_cast<std::ptrdiff_t>(j);
      // right, left, top, bottom: the neighbour and the side's end nodes.
      const std::array<std::tuple<std::ptrdiff_t, std::ptrdiff_t, std::size_t, std::size_t, std::size_t, std::size_t>,
                       4>
          sides{{{I + 1, J, i + 1, j, i + 1, j + 1},
                 {I - 1, J, i, j + 1, i, j},
                 {I, J + 1, i + 1, j + 1, i, j + 1},
                 {I, J - 1, i, j, i + 1, j}}};
      bool facing = false;
      for (const auto& [ni, nj, ai, aj, bi, bj] : sides) {
        if (in(ni, nj)) continue;
        const auto a = contour_node(ai, aj), b = contour_node(bi, bj);
        if (!(a && b && edges.count(Fabric::edge_key(*a, *b)))) {
          facing = true;
          break;
        }
      }
      if (!facing) {
        // upper right, lower right, upper left, lower left
        const std::array<std::pair<int, int>, 4> corners{{{1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};
        for (const auto& [dx, dy] : corners)
          if (in(I + dx, J) && in(I, J + dy) && exists(I + dx, J + dy) && !in(I + dx, J + dy)) {
            facing = true;
            break;
          }
      }
      out[j * C + i] = facing;
    }
  return out;
}

Result<NodeMap> emit_cells(Fabric& fabric, const Mask& core, std::size_t C, std::size_t R,
                           const ContourNodeOf& contour_node,
                           const std::function<P2(std::size_t, std::size_t)>& position, const Cancel& cancel) {
  // Sized once for every corner a connected core has (cells plus one row
  // and one column): growing would rehash millions of entries in one step
  // between two polls.
  NodeMap nodes;
  nodes.reserve(static_cast<std::size_t>(std::count_if(core.begin(), core.end(), [](std::uint8_t k) { return k != 0; })) +
               C + R + 1);
  for (std::size_t j = 0; j < R; ++j) {
    ROR_TRY(cancel.check());
    for (std::size_t i = 0; i < C; ++i) {
      if (!core[j * C + i]) continue;
      paving::Quad q;
      const std::array<std::pair<std::size_t, std::size_t>, 4> cs{{{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}}};
      for (int k = 0; k < 4; ++k) {
        const auto [a, b] = cs[k];
        const std::uint64_t key = node_key(a, b);
        if (auto it = nodes.find(key); it != nodes.end()) {
          q[k] = it->second;
          continue;
        }
        std::uint32_t v;
        if (auto s = contour_node(a, b))
          v = *s;
        else
          v = fabric.add(position(a, b), false, false);
        nodes.emplace(key, v);
        q[k] = v;
      }
      fabric.push_quad(q);
    }
  }
  return nodes;
}

Result<FabricLoops> boundary_loops(const Mask& mask, std::size_t C, std::size_t R, const NodeMap& nodes,
                                   const Cancel& cancel) {
  FabricLoops out;
  if (C == 0 || R == 0) return out;
  std::unordered_map<std::uint64_t, std::uint64_t> next;
  auto kept = [&](std::size_t i, std::size_t j) { return mask[j * C + i] != 0; };
  for (std::size_t j = 0; j < R; ++j) {
    ROR_TRY(cancel.check());
    for (std::size_t i = 0; i < C; ++i) {
      if (!kept(i, j)) continue;
      if (j == 0 || !kept(i, j - 1)) next[node_key(i + 1, j)] = node_key(i, j);
      if (i + 1 == C || !kept(i + 1, j)) next[node_key(i + 1, j + 1)] = node_key(i + 1, j);
      if (j + 1 == R || !kept(i, j + 1)) next[node_key(i, j + 1)] = node_key(i + 1, j + 1);
      if (i == 0 || !kept(i - 1, j)) next[node_key(i, j)] = node_key(i, j + 1);
    }
  }
  ROR_TRY(cancel.check());
  std::vector<std::uint64_t> starts;
  starts.reserve(next.size());
  for (const auto& [k, v] : next) starts.push_back(k);
  std::sort(starts.begin(), starts.end());
  ROR_TRY(cancel.check());
  Poll poll(cancel);
  std::unordered_set<std::uint64_t> visited;
  for (std::uint64_t s : starts) {
    ROR_TRY(poll.tick());
    if (visited.count(s)) continue;
    std::vector<std::uint32_t> loop;
    std::uint64_t cur = s;
    for (;;) {
      visited.insert(cur);
      loop.push_back(nodes.at(cur));
      auto it = next.find(cur);
      if (it == next.end() || it->second == s || visited.count(it->second)) break;
      cur = it->second;
    }
    if (loop.size() >= 4) out.push_back(std::move(loop));
  }
  return out;
}

std::vector<StartLoop> band_loops(const FabricLoops& contour, const FabricLoops& core) {
  // Directed edge → whether it came from a core loop; insertion cancels
  // the opposite edge.
  std::map<std::pair<std::uint32_t, std::uint32_t>, bool> edges;
  auto lay = [&](const FabricLoops& loops, bool flag) {
    for (const auto& l : loops)
      for (std::size_t k = 0; k < l.size(); ++k) {
        const std::uint32_t u = l[k], v = l[(k + 1) % l.size()];
        if (auto it = edges.find({v, u}); it != edges.end())
          edges.erase(it);
        else
          edges[{u, v}] = flag;
      }
  };
  lay(contour, false);
  lay(core, true);
  // Lists by start node, each ordered by increasing target (the map is
  // sorted); the walk takes the last entry, the largest target, first.
  std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, bool>>> adj;
  for (const auto& [e, flag] : edges) adj[e.first].push_back({e.second, flag});
  std::vector<StartLoop> out;
  for (auto& [s, list] : adj) {
    while (!list.empty()) {
      StartLoop loop{{s}, true};
      std::uint32_t cur = s;
      for (;;) {
        auto& l = adj[cur];
        if (l.empty()) break;
        const auto [v, flag] = l.back();
        l.pop_back();
        loop.frozen = loop.frozen && flag;
        if (v == s) break;
        loop.nodes.push_back(v);
        cur = v;
      }
      if (loop.nodes.size() > 2) out.push_back(std::move(loop));
    }
  }
  return out;
}

}  // namespace ror::mesher::grid
