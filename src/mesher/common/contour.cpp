#include "mesher/common/contour.hpp"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
// The remedy for a loop drawn in pieces, one sub-mesh each (lines built
// one by one): fusing the pieces gives the one loop each sub-mesh must be.
constexpr const char* kSplitLoop =
    "each sub-mesh must hold one whole closed loop; a single loop split over several sub-meshes is joined by "
    "`consolidate_mesh(contour)`";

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
      if (cells < 3) return fail("{}: a boundary loop needs at least 3 segments — {}", name, kSplitLoop);
      boost::unordered_flat_map<NodeId, NodeId> next;
      for (std::size_t c = 0; c < cells; ++c) {
        if (conn[2 * c] == conn[2 * c + 1])
          return fail("{}: the contour has a zero-length segment at node {} (a cell from the node to itself); "
                      "remove that cell",
                      name, conn[2 * c]);
        if (!next.emplace(conn[2 * c], conn[2 * c + 1]).second)
          return fail("{}: a boundary submesh is not a simple loop (branching)", name);
      }
      boost::unordered_flat_set<NodeId> seen;
      const NodeId start = conn[0];
      NodeId cur = start;
      for (std::size_t k = 0; k < cells; ++k) {
        if (!seen.insert(cur).second) return fail("{}: a boundary submesh is not a simple loop (repeated node)", name);
        loop.nodes.push_back(cur);
        auto it = next.find(cur);
        if (it == next.end()) return fail("{}: a boundary submesh is not closed — {}", name, kSplitLoop);
        cur = it->second;
      }
      if (cur != start) return fail("{}: a boundary submesh is not closed — {}", name, kSplitLoop);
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

// Two consecutive nodes of a loop at the same place in the meshing plane
// (a node given twice): no cell can have that segment as a side.
Status no_zero_length_segment(std::string_view name, const Loop2D& l) {
  const std::size_t n = l.points.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    if (l.points[i] == l.points[j])
      return fail("{}: the contour has a zero-length segment at node {}: nodes {} and {}, consecutive in their loop, "
                  "lie at the same place ({:.6g}, {:.6g}) in the meshing plane; remove one of them",
                  name, l.nodes[i], l.nodes[i], l.nodes[j], l.points[i][0], l.points[i][1]);
  }
  return {};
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

constexpr std::size_t kNoParent = SIZE_MAX;

struct Nesting {
  std::vector<std::size_t> parent;  // the innermost loop containing each loop, or kNoParent
};

// Whether every node of `inner` lies inside `outer`: loops that cross
// each other are not nested, and are refused as crossing by the meshers'
// own checks. Beyond the work limit (two loops of some 10^4 nodes each)
// the first node, already tested, stands for all.
bool all_inside(const Loop2D& inner, const Loop2D& outer) {
  constexpr double kWorkLimit = 1e8;
  if (static_cast<double>(inner.points.size()) * static_cast<double>(outer.points.size()) > kWorkLimit) return true;
  for (const Point2D& p : inner.points)
    if (!contains(outer.points, p)) return false;
  return true;
}

struct Box {
  double x0, y0, x1, y1;
  bool holds(const Point2D& p) const { return p[0] >= x0 && p[0] <= x1 && p[1] >= y0 && p[1] <= y1; }
};

// Which loop lies right round which: loop i is inside loop j when j
// contains i's first point (loops that do not cross are wholly on one side
// of each other; crossing loops are refused apart). Around each loop the
// orientations must alternate: a loop at the top runs counter-clockwise,
// a hole inside it clockwise, an island inside the hole counter-clockwise
// again. A loop of the same orientation as the loop right round it would
// have the region between them meshed once for each: refused, naming both.
Result<Nesting> nesting(std::string_view name, const std::vector<Loop2D>& loops, const std::vector<bool>& ccw) {
  const std::size_t n = loops.size();
  std::vector<Box> box(n);
  for (std::size_t i = 0; i < n; ++i) {
    Box b{loops[i].points[0][0], loops[i].points[0][1], loops[i].points[0][0], loops[i].points[0][1]};
    for (const Point2D& p : loops[i].points) {
      b.x0 = std::fmin(b.x0, p[0]);
      b.y0 = std::fmin(b.y0, p[1]);
      b.x1 = std::fmax(b.x1, p[0]);
      b.y1 = std::fmax(b.y1, p[1]);
    }
    box[i] = b;
  }
  std::vector<std::vector<std::size_t>> around(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (j != i && box[j].holds(loops[i].points[0]) && contains(loops[j].points, loops[i].points[0]))
        around[i].push_back(j);
  // The innermost of the loops round i is the one with the most loops
  // round it in turn.
  Nesting out{std::vector<std::size_t>(n, kNoParent)};
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j : around[i])
      if (out.parent[i] == kNoParent || around[j].size() > around[out.parent[i]].size()) out.parent[i] = j;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = out.parent[i];
    if (p == kNoParent || ccw[i] != ccw[p] || !all_inside(loops[i], loops[p])) continue;
    const char* turn = ccw[i] ? "counter-clockwise" : "clockwise";
    return fail(
        "{}: the loop of contour[{}] (from node {}) lies inside the loop of contour[{}] (from node {}) and both run "
        "{}; {}. Reverse the inner loop, or the region inside it would be meshed twice",
        name, i, loops[i].nodes[0], p, loops[p].nodes[0], turn,
        ccw[i] ? "a hole runs clockwise" : "a loop inside a hole is an island and runs counter-clockwise");
  }
  return out;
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

  std::vector<Loop2D> planar;
  std::vector<bool> ccw;
  for (const auto& l : loops) {
    Loop2D loop{l.nodes, {}};
    loop.points.reserve(l.positions.size());
    for (const auto& p : l.positions) loop.points.push_back(frame.to_local(p));
    ROR_TRY(no_zero_length_segment(name, loop));
    const Area a = signed_area(loop.points);
    if (a.zero) return fail("{}: a boundary loop has zero area", name);
    ccw.push_back(a.value > 0);
    planar.push_back(std::move(loop));
  }
  if (std::find(ccw.begin(), ccw.end(), true) == ccw.end())
    return fail("{}: no counter-clockwise (outer) loop found", name);
  const Nesting nest = ROR_TRY(nesting(name, planar, ccw));

  // One domain per outer loop, in contour order; each hole goes to the
  // outer loop right round it (the innermost one that contains it).
  std::vector<Domain> domains;
  std::vector<std::size_t> domain_of(planar.size(), 0);
  for (std::size_t i = 0; i < planar.size(); ++i)
    if (ccw[i]) {
      domain_of[i] = domains.size();
      domains.push_back(Domain{planar[i], {}});
    }
  for (std::size_t i = 0; i < planar.size(); ++i) {
    if (ccw[i]) continue;
    if (nest.parent[i] == kNoParent)
      return fail("{}: a hole (clockwise) loop is not contained in any outer loop", name);
    domains[domain_of[nest.parent[i]]].holes.push_back(std::move(planar[i]));
  }
  return Contour{std::move(frame), std::move(domains), coords, dim};
}

}  // namespace ror::ops::mesh
