#include "ops/mesh/select/border.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "core/format.hpp"
#include "ops/mesh/new_cells.hpp"
#include "ops/mesh/parts.hpp"

namespace ror::ops::mesh {
namespace {

std::uint64_t edge_key(NodeId a, NodeId b) {
  if (a > b) std::swap(a, b);
  return (std::uint64_t{a} << 32) | b;
}

// Visits every side (node k, node k+1 mod corners) of the TRI3 and QUA4
// cells, in order; refuses any other type but POI1. With `outward`, a side
// of a clockwise cell in a 2-D registry (negative Jacobian, as a reader or
// `invert` may leave it) is visited from its second node to its first, so
// that every side runs with the domain on its left whatever the cells'
// winding; a surface in 3-D has no such sense and runs as its cells do.
template <class Side>
Status for_each_side(const Mesh& mesh, const CoordsHandle& coords, bool outward, bool& met, Side&& side) {
  for (const auto& part : mesh.subs) {
    auto g = part.read();
    const ElementType t = g->element_type();
    if (t == ElementType::POI1) continue;
    if (t != ElementType::TRI3 && t != ElementType::QUA4)
      return fail("border: only surface meshes (TRI3/QUA4) are supported, got {}", name(t));
    met = true;
    std::vector<std::uint8_t> negative;
    if (outward) negative = ROR_TRY(negative_cells(coords, t, g->connectivity()));
    const std::size_t n = g->nodes_per_cell();
    for (std::size_t c = 0; c < g->cell_count(); ++c) {
      const auto cell = g->cell(c);
      const bool back = outward && negative[c];
      for (std::size_t k = 0; k < n; ++k) {
        if (back) side(cell[(k + 1) % n], cell[k]);
        else side(cell[k], cell[(k + 1) % n]);
      }
    }
  }
  return {};
}

Status emit(Mesh& out, const CoordsHandle& coords, const std::vector<NodeId>& nodes, bool closed) {
  std::vector<NodeId> conn;
  const std::size_t n = nodes.size();
  const std::size_t cells = closed ? n : (n == 0 ? 0 : n - 1);
  conn.reserve(2 * cells);
  for (std::size_t i = 0; i < cells; ++i) {
    conn.push_back(nodes[i]);
    conn.push_back(nodes[(i + 1) % n]);
  }
  return append_part(out, coords, ElementType::SEG2, std::move(conn));
}

}  // namespace

Result<Mesh> border(const Mesh& mesh, std::optional<double> angle_deg) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> count;
  bool met = false;
  ROR_TRY(for_each_side(mesh, coords, false, met, [&](NodeId a, NodeId b) { ++count[edge_key(a, b)]; }));
  if (!met) return fail("border: mesh has no surface cells (TRI3/QUA4)");

  boost::unordered_flat_map<NodeId, std::deque<NodeId>> succ;
  std::vector<NodeId> starts;
  ROR_TRY(for_each_side(mesh, coords, true, met, [&](NodeId a, NodeId b) {
    if (count[edge_key(a, b)] != 1) return;
    auto [it, fresh] = succ.try_emplace(a);
    if (fresh) starts.push_back(a);
    it->second.push_back(b);
  }));

  std::vector<std::vector<NodeId>> loops;
  for (NodeId s : starts) {
    if (succ[s].empty()) continue;
    std::vector<NodeId> loop;
    NodeId cur = s;
    do {
      auto it = succ.find(cur);
      if (it == succ.end() || it->second.empty())
        return fail("border: boundary is not a closed loop (open or non-manifold at node {})", cur);
      const NodeId next = it->second.front();
      it->second.pop_front();
      loop.push_back(cur);
      cur = next;
    } while (cur != s);
    loops.push_back(std::move(loop));
  }

  Mesh out;
  if (!angle_deg) {
    for (const auto& loop : loops) ROR_TRY(emit(out, coords, loop, true));
    return out;
  }

  const double limit = turn_limit(*angle_deg);
  std::vector<std::pair<std::vector<NodeId>, bool>> pieces;
  {
    auto g = coords.read();
    const std::size_t dim = g->dim();
    const auto pos = g->active_positions();
    for (const auto& loop : loops) {
      const std::size_t n = loop.size();
      for (NodeId id : loop)
        if (!g->is_live(id)) return node_not_found(id);
      std::vector<std::size_t> corners;
      for (std::size_t k = 0; k < n; ++k) {
        const NodeId prev = loop[(k + n - 1) % n], cur = loop[k], next = loop[(k + 1) % n];
        std::array<double, 3> u{}, w{};
        // The largest coordinate of the three nodes: the round-off of the
        // sides' differences is relative to it.
        double big = 0.0;
        for (std::size_t d = 0; d < dim; ++d) {
          u[d] = pos[std::size_t{cur} * dim + d] - pos[std::size_t{prev} * dim + d];
          w[d] = pos[std::size_t{next} * dim + d] - pos[std::size_t{cur} * dim + d];
          for (NodeId id : {prev, cur, next}) big = std::max(big, std::fabs(pos[std::size_t{id} * dim + d]));
        }
        const auto zero = [](const std::array<double, 3>& v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; };
        if (zero(u) || zero(w)) continue;
        // Each side divided by its largest coordinate (its length then
        // lies in [1, √3]), so the turn does not depend on the scale and
        // no square leaves the range of doubles; `big` is measured in
        // each side's own unit alike.
        double slack = 1.0;
        for (auto* v : {&u, &w}) {
          double top = 0.0;
          for (double x : *v) top = std::max(top, std::fabs(x));
          double len2 = 0.0;
          for (double& x : *v) {
            x /= top;
            len2 += x * x;
          }
          slack += big / top / std::sqrt(len2);
        }
        // The turn is the angle between the sides, atan2(|u × w|, u · w),
        // accurate at every angle. A turn within the round-off of its
        // computation of the limit (the coordinates' rounding seen from
        // the sides' lengths, and the few operations of the angle) is
        // taken as equal to it: a turn equal to `angle_deg` is no corner,
        // whatever the shape's place, size or rotation.
        const double turn = angle_between(u, w);
        const double round_off = 16.0 * std::numeric_limits<double>::epsilon() * slack;
        if (turn > limit + round_off) corners.push_back(k);
      }
      if (corners.empty()) {
        pieces.emplace_back(loop, true);
        continue;
      }
      const std::size_t m = corners.size();
      for (std::size_t j = 0; j < m; ++j) {
        const std::size_t from = corners[j], to = corners[(j + 1) % m];
        std::vector<NodeId> p;
        std::size_t k = from;
        do {
          p.push_back(loop[k]);
          k = (k + 1) % n;
        } while (k != to);
        p.push_back(loop[to]);
        pieces.emplace_back(std::move(p), false);
      }
    }
  }
  for (const auto& [nodes, closed] : pieces) ROR_TRY(emit(out, coords, nodes, closed));
  return out;
}

}  // namespace ror::ops::mesh
