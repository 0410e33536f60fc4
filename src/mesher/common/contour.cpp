#include "mesher/common/contour.hpp"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <cmath>
#include <limits>

#include "core/format.hpp"

namespace ror::ops::mesh {

Point2D Frame::to_local(std::span<const double> p) const {
  if (std::holds_alternative<Identity>(kind)) return {p[0], p[1]};
  const auto& f = std::get<Plane>(kind);
  const double dx = p[0] - f.origin[0], dy = p[1] - f.origin[1], dz = p[2] - f.origin[2];
  return {f.e1[2] * dz + (f.e1[0] * dx + f.e1[1] * dy), f.e2[2] * dz + (f.e2[0] * dx + f.e2[1] * dy)};
}

std::vector<double> Frame::to_world(const Point2D& uv) const {
  if (std::holds_alternative<Identity>(kind)) return {uv[0], uv[1]};
  const auto& f = std::get<Plane>(kind);
  std::vector<double> out(3);
  for (int c = 0; c < 3; ++c) out[c] = uv[1] * f.e2[c] + (f.origin[c] + uv[0] * f.e1[c]);
  return out;
}

namespace {

struct LoopData {
  std::vector<NodeId> nodes;
  std::vector<std::vector<double>> positions;
};

// Each sub-mesh is walked under its own shared lock, then its loop's
// positions are read under the registry's: the library takes a part's lock
// before its registry's, never the other way round.
Result<std::vector<LoopData>> extract_loops(std::string_view name, const Mesh& mesh, const CoordsHandle& coords) {
  std::vector<LoopData> loops;
  for (const auto& h : mesh.subs) {
    LoopData loop;
    {
      auto sub = h.read();
      if (sub->element_type() != ElementType::SEG2)
        return fail("{}: contour submeshes must be SEG2, got {}", name, ror::name(sub->element_type()));
      const auto conn = sub->connectivity();
      const std::size_t cells = conn.size() / 2;
      if (cells < 3) return fail("{}: a boundary loop needs at least 3 segments", name);
      boost::unordered_flat_map<NodeId, NodeId> next;
      for (std::size_t c = 0; c < cells; ++c)
        if (!next.emplace(conn[2 * c], conn[2 * c + 1]).second)
          return fail("{}: a boundary submesh is not a simple loop (branching)", name);
      boost::unordered_flat_set<NodeId> seen;
      const NodeId start = conn[0];
      NodeId cur = start;
      for (std::size_t k = 0; k < cells; ++k) {
        if (!seen.insert(cur).second) return fail("{}: a boundary submesh is not a simple loop (repeated node)", name);
        loop.nodes.push_back(cur);
        auto it = next.find(cur);
        if (it == next.end()) return fail("{}: a boundary submesh is not closed", name);
        cur = it->second;
      }
      if (cur != start) return fail("{}: a boundary submesh is not closed", name);
    }
    {
      auto cg = coords.read();
      for (NodeId id : loop.nodes) {
        auto p = cg->position(id);
        if (!p.ok()) return node_not_found(id);
        loop.positions.emplace_back(p->begin(), p->end());
      }
    }
    loops.push_back(std::move(loop));
  }
  return loops;
}

// Half the shoelace sum, with every position taken relative to the first
// point, so that a loop far from the origin keeps its digits; and whether
// that sum is indistinguishable from zero: no larger than the rounding its
// terms can carry (n of them, each rounded), which scales with the loop's
// own extent, not with where it lies.
struct Area {
  double value;
  bool zero;
};
Area signed_area(const std::vector<Point2D>& p) {
  const std::size_t n = p.size();
  const double x0 = p[0][0], y0 = p[0][1];
  double s = 0.0, magnitude = 0.0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double ax = p[i][0] - x0, ay = p[i][1] - y0, bx = p[i + 1][0] - x0, by = p[i + 1][1] - y0;
    const double l = ax * by, r = bx * ay;
    s += l - r;
    magnitude += std::fabs(l) + std::fabs(r);
  }
  const double eps = std::numeric_limits<double>::epsilon();
  const double tolerance = 4.0 * static_cast<double>(n) * eps * magnitude;
  return {0.5 * s, !(std::fabs(s) > tolerance) || !(std::fabs(s) >= 1e-300)};
}

bool contains(const std::vector<Point2D>& poly, const Point2D& q) {
  bool inside = false;
  const std::size_t n = poly.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = poly[i][0], yi = poly[i][1], xj = poly[j][0], yj = poly[j][1];
    if ((yi > q[1]) != (yj > q[1]) && q[0] < xi + (xj - xi) * (q[1] - yi) / (yj - yi)) inside = !inside;
  }
  return inside;
}

}  // namespace

Result<Contour> parse(std::string_view name, const Mesh& mesh) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  std::uint8_t dim;
  {
    auto g = coords.read();
    dim = g->dim();
  }
  if (dim != 2 && dim != 3) return fail("{}: contour must be 2-D or 3-D, got dim={}", name, unsigned{dim});
  const std::vector<LoopData> loops = ROR_TRY(extract_loops(name, mesh, coords));

  Frame frame{Frame::Identity{}};
  if (dim == 3) {
    std::array<double, 3> origin{0, 0, 0}, n{0, 0, 0};
    std::size_t count = 0;
    for (const auto& l : loops)
      for (const auto& p : l.positions) {
        for (int c = 0; c < 3; ++c) origin[c] += p[c];
        ++count;
      }
    for (double& o : origin) o /= static_cast<double>(count);
    for (const auto& l : loops) {
      const std::size_t m = l.positions.size();
      for (std::size_t i = 0; i < m; ++i) {
        const auto& a = l.positions[i];
        const auto& b = l.positions[(i + 1) % m];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
      }
    }
    const double len = std::sqrt(n[2] * n[2] + (n[1] * n[1] + n[0] * n[0]));
    if (!(len >= 1e-30)) return fail("{}: contour points are collinear or degenerate", name);
    for (double& x : n) x /= len;
    std::array<double, 3> h{0, 0, 0};
    if (std::fabs(n[0]) < 0.9) h[0] = 1.0;
    else h[1] = 1.0;
    const double hn = h[0] * n[0] + h[1] * n[1] + h[2] * n[2];
    std::array<double, 3> e1{h[0] - hn * n[0], h[1] - hn * n[1], h[2] - hn * n[2]};
    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (double& x : e1) x /= l1;
    const std::array<double, 3> e2{n[1] * e1[2] - n[2] * e1[1], n[2] * e1[0] - n[0] * e1[2],
                                   n[0] * e1[1] - n[1] * e1[0]};
    frame.kind = Frame::Plane{origin, e1, e2};
  }

  std::vector<Loop2D> outers, holes;
  for (const auto& l : loops) {
    Loop2D loop{l.nodes, {}};
    loop.points.reserve(l.positions.size());
    for (const auto& p : l.positions) loop.points.push_back(frame.to_local(p));
    const Area a = signed_area(loop.points);
    if (a.zero) return fail("{}: a boundary loop has zero area", name);
    (a.value > 0 ? outers : holes).push_back(std::move(loop));
  }
  if (outers.empty()) return fail("{}: no counter-clockwise (outer) loop found", name);
  std::vector<Domain> domains;
  domains.reserve(outers.size());
  for (auto& o : outers) domains.push_back(Domain{std::move(o), {}});
  for (auto& h : holes) {
    bool placed = false;
    for (auto& d : domains)
      if (contains(d.outer.points, h.points[0])) {
        d.holes.push_back(std::move(h));
        placed = true;
        break;
      }
    if (!placed) return fail("{}: a hole (clockwise) loop is not contained in any outer loop", name);
  }
  return Contour{std::move(frame), std::move(domains), coords, dim};
}

}  // namespace ror::ops::mesh
