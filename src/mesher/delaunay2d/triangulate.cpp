#include "mesher/delaunay2d/triangulate.hpp"

#include <cmath>
#include <limits>

#include "atoms/predicates.hpp"
#include "core/format.hpp"
#include "mesher/common/validate.hpp"
#include "mesher/delaunay2d/stages.hpp"
#include "ops/mesh/edit/fresh_nodes.hpp"

namespace ror::mesher::delaunay2d {

namespace {

constexpr std::string_view kName = "triangulate_surface";

// Sweeps of angle improvement after refinement (each smoothing cycle runs
// its own four).
constexpr int kAngleSweeps = 6;
constexpr int kSmoothingCycles = 3;

// The cells' orientation on the true positions with the exact predicate,
// triangles (before recombination), quadrilaterals, leftover triangles: the count of cells whose smallest
// corner turn is not positive, and the centroid of the worst (the first of
// equal turns).
Status check_orientation(std::span<const P2> P, std::span<const Tri3> tris, std::span<const Quad4> quads,
                         std::span<const Tri3> leftover) {
  std::size_t wrong = 0;
  double worst = std::numeric_limits<double>::infinity();
  P2 centre{0, 0};
  auto visit = [&](const std::uint32_t* c, int m) {
    double v = std::numeric_limits<double>::infinity();
    for (int j = 0; j < m; ++j) v = std::fmin(v, predicates::orient2d(P[c[(j + m - 1) % m]], P[c[j]], P[c[(j + 1) % m]]));
    if (v > 0) return;
    if (wrong == 0 || v < worst) {
      worst = v;
      double x = 0, y = 0;
      for (int j = 0; j < m; ++j) {
        x += P[c[j]][0];
        y += P[c[j]][1];
      }
      centre = {x / m, y / m};
    }
    ++wrong;
  };
  for (const Tri3& t : tris) visit(t.data(), 3);
  for (const Quad4& q : quads) visit(q.data(), 4);
  for (const Tri3& t : leftover) visit(t.data(), 3);
  if (wrong == 0) return {};
  return fail(
      "{}: {} cell(s) came out turned inside out or flat, the worst of them near ({:.6f}, {:.6f}) in the meshing "
      "plane. Such a cell has a negative Jacobian, which no finite-element code can integrate, so the mesh is refused "
      "rather than handed back: an error you can act on beats a mesh you cannot compute on. The contour there is "
      "likely too coarse or too uneven for the element size asked of it — discretise it closer to the target size, or "
      "ask for a larger one.",
      kName, wrong, centre[0], centre[1]);
}

Status no_defect(const Cdt& cdt) {
  if (cdt.defect.empty()) return {};
  return fail("{}: {} (internal error)", kName, cdt.defect);
}

}  // namespace

Result<DomainResult> mesh_domain(const ops::mesh::Domain& domain, ElementType type, std::optional<double> size,
                                 const Cancel& cancel) {
  DomainResult out;
  std::vector<P2> pts;
  std::vector<std::vector<std::uint32_t>> loops;
  std::vector<Edge> edges;
  double perimeter = 0;
  auto gather = [&](const ops::mesh::Loop2D& l) {
    const auto s = static_cast<std::uint32_t>(pts.size());
    const auto c = static_cast<std::uint32_t>(l.points.size());
    std::vector<std::uint32_t> loop;
    for (std::uint32_t k = 0; k < c; ++k) {
      out.ids.push_back(l.nodes[k]);
      pts.push_back(l.points[k]);
      loop.push_back(s + k);
    }
    for (std::uint32_t k = 0; k < c; ++k) {
      const P2 &a = l.points[k], &b = l.points[(k + 1) % c];
      perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
      edges.push_back({s + k, s + (k + 1) % c});
    }
    loops.push_back(std::move(loop));
  };
  gather(domain.outer);
  for (const auto& h : domain.holes) gather(h);
  const std::size_t n = pts.size();
  out.n = static_cast<std::uint32_t>(n);

  const double h = size ? *size : perimeter / static_cast<double>(std::max<std::size_t>(edges.size(), 1));
  if (!(h > 0)) return fail("{}: could not determine a positive element size", kName);
  double xmin = pts[0][0], xmax = xmin, ymin = pts[0][1], ymax = ymin;
  for (const P2& p : pts) {
    xmin = std::min(xmin, p[0]);
    xmax = std::max(xmax, p[0]);
    ymin = std::min(ymin, p[1]);
    ymax = std::max(ymax, p[1]);
  }
  const double dx = xmax - xmin, dy = ymax - ymin;
  if (dx * dx + dy * dy == 0) return fail("{}: contour is degenerate (zero extent)", kName);

  Cdt cdt = Cdt::make(pts);
  for (std::uint32_t i = 0; i < n; ++i) ROR_TRY(cdt.insert_point(i, cdt.hint, cancel));
  ROR_TRY(no_defect(cdt));
  ROR_TRY(recover_boundary(cdt, edges));

  // The outer loop runs counter-clockwise: the triangle holding its first
  // edge in this direction lies inside.
  std::int64_t seed = -1;
  if (n >= 2)
    for (std::uint32_t t = 0; t < cdt.tris.size() && seed < 0; ++t)
      if (!cdt.tris[t].dead && cdt.edge_of(t, 0, 1) >= 0) seed = t;
  if (seed < 0) return fail("{}: internal error locating the domain interior", kName);
  ROR_TRY(cdt.flood_fill(static_cast<std::uint32_t>(seed), cancel));

  ROR_TRY(refine(cdt, h, cancel));
  improve_angles(cdt, kAngleSweeps);
  for (int cycle = 0; cycle < kSmoothingCycles; ++cycle) ROR_TRY(smoothing_cycle(cdt, cancel));
  ROR_TRY(no_defect(cdt));

  InsideTris inside = collect_inside_tris(cdt);
  if (inside.tris.empty()) return fail("{}: produced no cell for a domain (degenerate contour?)", kName);
  out.points = cdt.pts;
  if (type == ElementType::QUA4) {
    Recombined r = recombine_to_quads(cdt.pts, inside);
    ROR_TRY(check_orientation(out.points, inside.tris, r.quads, r.leftover));
    out.quads = std::move(r.quads);
    out.leftover = std::move(r.leftover);
  } else {
    ROR_TRY(check_orientation(out.points, inside.tris, {}, {}));
    out.tris = std::move(inside.tris);
  }
  const auto& tris = type == ElementType::QUA4 ? out.leftover : out.tris;
  ROR_TRY(validate_planar({out.points, out.quads, tris, loops}, kName));
  return out;
}

Result<Mesh> triangulate_surface_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                             const Cancel& cancel) {
  if (type != ElementType::TRI3 && type != ElementType::QUA4)
    return fail("{}: element_type must be TRI3 or QUA4, got {}", kName, ror::name(type));
  if (size && !(*size > 0)) return fail("{}: size must be > 0, got {}", kName, Num{*size});
  const ops::mesh::Contour c = ROR_TRY(ops::mesh::parse(kName, contour));
  std::vector<DomainResult> results;
  for (const auto& d : c.domains) results.push_back(ROR_TRY(mesh_domain(d, type, size, cancel)));

  // New nodes are numbered across the domains in order; the high bit marks
  // them until add_nodes gives their ids.
  constexpr std::uint32_t kNew = 0x80000000u;
  std::vector<double> coords;
  std::vector<std::uint32_t> qc, tc;
  std::uint32_t g = 0;
  for (const DomainResult& r : results) {
    std::vector<std::uint32_t> map(r.ids.begin(), r.ids.end());
    for (std::size_t k = r.n; k < r.points.size(); ++k) {
      const auto w = c.frame.to_world(r.points[k]);
      coords.insert(coords.end(), w.begin(), w.end());
      map.push_back(kNew | g++);
    }
    for (const auto& q : r.quads)
      for (auto v : q) qc.push_back(map[v]);
    for (const auto* list : {&r.tris, &r.leftover})
      for (const auto& t : *list)
        for (auto v : t) tc.push_back(map[v]);
  }
  // The guard gives the creation counts back on every failure path.
  auto fresh = ROR_TRY(ops::mesh::FreshNodes::add(c.coords, coords));
  auto resolve = [&](const std::vector<std::uint32_t>& conn) {
    std::vector<NodeId> ids(conn.size());
    for (std::size_t i = 0; i < conn.size(); ++i)
      ids[i] = (conn[i] & kNew) ? fresh.first() + (conn[i] & ~kNew) : static_cast<NodeId>(conn[i]);
    return ids;
  };
  Mesh mesh;
  if (!qc.empty()) {
    SubMesh s = ROR_TRY(SubMesh::from_connectivity(c.coords, ElementType::QUA4, resolve(qc)));
    ROR_TRY(mesh.add_sub(SubMeshHandle::adopt(std::move(s))));
  }
  if (!tc.empty()) {
    SubMesh s = ROR_TRY(SubMesh::from_connectivity(c.coords, ElementType::TRI3, resolve(tc)));
    ROR_TRY(mesh.add_sub(SubMeshHandle::adopt(std::move(s))));
  }
  ROR_TRY(fresh.commit());
  if (mesh.empty()) return fail("{}: produced no cell", kName);
  return mesh;
}

}  // namespace ror::mesher::delaunay2d
