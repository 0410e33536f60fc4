#include "mesher/delaunay2d/triangulate.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/format.hpp"
#include "mesher/common/cell_budget.hpp"
#include "mesher/common/needles.hpp"
#include "mesher/common/planar_result.hpp"
#include "mesher/common/simple_loops.hpp"
#include "mesher/common/validate.hpp"
#include "mesher/delaunay2d/stages.hpp"

namespace ror::mesher::delaunay2d {

namespace {

constexpr std::string_view kName = "triangulate_surface";

// Smoothing cycles after refinement, each ending with its own angle
// improvement. None runs straight after refinement: Delaunay insertion
// leaves every edge between inside triangles locally Delaunay, and angle
// improvement only flips an edge that is not.
constexpr int kSmoothingCycles = 1;

Status no_defect(const Cdt& cdt) {
  if (cdt.defect.empty()) return {};
  return fail("{}: {} (internal error)", kName, cdt.defect);
}

// The smallest sine of a corner of the domain's cells (their worst scaled
// Jacobian); 0 where a cell has a side of zero length.
double worst_corner_sine(const DomainResult& r) {
  double worst = 1;
  auto cell = [&](const std::uint32_t* c, int k) {
    for (int i = 0; i < k; ++i) {
      const P2 &p = r.points[c[(i + k - 1) % k]], &q = r.points[c[i]], &s = r.points[c[(i + 1) % k]];
      const double px = p[0] - q[0], py = p[1] - q[1], nx = s[0] - q[0], ny = s[1] - q[1];
      const double l = std::sqrt((px * px + py * py) * (nx * nx + ny * ny));
      worst = std::min(worst, l > 0 ? (nx * py - ny * px) / l : 0.0);
    }
  };
  for (const auto& q : r.quads) cell(q.data(), 4);
  for (const auto& t : r.tris) cell(t.data(), 3);
  for (const auto& t : r.leftover) cell(t.data(), 3);
  return worst;
}

// Whether some contour edge of the domain gets a fan at size h (see
// edge_gets_fan).
bool some_edge_gets_fan(const ops::mesh::Domain& domain, double h) {
  auto loop_has = [&](const ops::mesh::Loop2D& l) {
    const std::size_t n = l.points.size();
    if (n < 3) return false;
    auto seg = [&](std::size_t i) {
      const auto &a = l.points[i % n], &b = l.points[(i + 1) % n];
      return std::hypot(b[0] - a[0], b[1] - a[1]);
    };
    for (std::size_t i = 0; i < n; ++i)
      if (edge_gets_fan(seg(i), std::max(seg(i + n - 1), seg(i + n - 2)), std::max(seg(i + 1), seg(i + 2)), h))
        return true;
    return false;
  };
  return loop_has(domain.outer) || std::any_of(domain.holes.begin(), domain.holes.end(), loop_has);
}

// Whether the domain's cells stop short of the size (see reached_size).
bool short_of_size(const DomainResult& r, double area, double h) {
  return reached_size(area, r.quads.size(), r.tris.size() + r.leftover.size()) > kStoppedShort * h;
}

Result<DomainResult> mesh_domain_once(const ops::mesh::Domain& domain, ElementType type, std::optional<double> size,
                                      const Cancel& cancel, bool bound_fans, bool fans, std::size_t& fan_nodes,
                                      double& h);

}  // namespace

// The fans of long contour edges lift the needles their lenses leave, and
// bring cells of the size next to segments many sizes long, at the price
// of their own corners of kFanAngle (4°) and near 172°. Where the
// triangulation without them keeps a better worst cell and reaches the
// size as well, it is the better mesh (an L-shaped domain with a side in
// 200 segments beside segments of 0.5: worst corner 8.6° without fans,
// 4.0° with them). So a domain is meshed without fans first; where that
// mesh has a corner sharper than the fans' own, or stops short of the
// size, it is meshed again with them (when some edge gets one), and the
// fanned mesh is kept only where its worst cell is strictly better or it
// alone reaches the size (a pentagon 8 by 2 at a thirtieth of its base: 3
// triangles without fans). Two meshes at most, both polling `cancel`.
Result<DomainResult> mesh_domain(const ops::mesh::Domain& domain, ElementType type, std::optional<double> size,
                                 const Cancel& cancel, bool bound_fans, bool fans) {
  std::size_t none = 0, fan_nodes = 0;
  double h = 0;
  Result<DomainResult> plain = mesh_domain_once(domain, type, size, cancel, false, false, none, h);
  if (!fans || (!plain.ok() && plain.error().kind() == ErrorKind::Interrupted)) return plain;
  // (h stays 0 where the mesh failed before its size was known, as it
  // would with fans.)
  if (!(h > 0) || !some_edge_gets_fan(domain, h)) return plain;
  const double area = enclosed_area(domain);
  if (plain.ok() && worst_corner_sine(*plain) >= std::sin(kFanAngle) && !short_of_size(*plain, area, h))
    return plain;
  Result<DomainResult> fanned = mesh_domain_once(domain, type, size, cancel, bound_fans, true, fan_nodes, h);
  if (fan_nodes == 0 || (!fanned.ok() && fanned.error().kind() == ErrorKind::Interrupted)) return fanned;
  if (!plain.ok() || !fanned.ok()) return plain.ok() ? plain : fanned;
  if (worst_corner_sine(*fanned) > worst_corner_sine(*plain) ||
      (short_of_size(*plain, area, h) && !short_of_size(*fanned, area, h)))
    return fanned;
  return plain;
}

namespace {

Result<DomainResult> mesh_domain_once(const ops::mesh::Domain& domain, ElementType type, std::optional<double> size,
                                      const Cancel& cancel, bool bound_fans, bool fans, std::size_t& fan_nodes,
                                      double& h_used) {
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
  h_used = h;
  // Refinement stops at edges of about h: at least the equilateral count.
  ROR_TRY(check_cell_budget(kName, h, enclosed_area(domain) / (0.25 * std::sqrt(3.0) * h * h)));
  const Box box = bounding_box(pts);
  const double dx = box.hi[0] - box.lo[0], dy = box.hi[1] - box.lo[1];
  if (dx * dx + dy * dy == 0) return fail("{}: contour is degenerate (zero extent)", kName);

  Cdt cdt = Cdt::make(pts);
  {
    // Contour points go in by rounds, each about twice the size of the one
    // before, drawn by a fixed hash of the point number (the same order
    // every run), and along a Z-order curve within a round. In loop order
    // a long straight run re-flips the fans of the super-triangle's
    // corners at every point: quadratic, a plate's sides took 0.13 s for
    // 8,000 points. In random rounds a point costs a bounded number of
    // flips on average, and within a round neighbours in key order are
    // neighbours in the plane, so each walk from the last point is short.
    const ZOrder zorder(box);
    std::vector<std::array<std::uint32_t, 3>> order;
    order.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint64_t x = i + 0x9E3779B97F4A7C15ull;
      x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
      x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
      x ^= x >> 31;
      const auto round = static_cast<std::uint32_t>(std::min(std::countr_zero(x | (1ull << 40)), 40));
      order.push_back({40 - round, zorder(pts[i]), i});
    }
    std::sort(order.begin(), order.end());
    for (const auto& x : order) ROR_TRY(cdt.insert_point(x[2], cdt.hint, cancel));
  }
  ROR_TRY(no_defect(cdt));
  ROR_TRY(recover_boundary(cdt, edges, cancel));

  // The outer loop runs counter-clockwise: the triangle holding its first
  // edge in this direction lies inside.
  std::int64_t seed = -1;
  if (n >= 2)
    for (std::uint32_t t = 0; t < cdt.tris.size() && seed < 0; ++t)
      if (!cdt.tris[t].dead && cdt.edge_of(t, 0, 1) >= 0) seed = t;
  if (seed < 0) return fail("{}: internal error locating the domain interior", kName);
  ROR_TRY(cdt.flood_fill(static_cast<std::uint32_t>(seed), cancel));

  ROR_TRY(refine(cdt, h, cancel, bound_fans, fans, &fan_nodes));
  ROR_TRY(cdt.renumber_spatially(cancel));
  ROR_TRY(cancel.check());
  for (int cycle = 0; cycle < kSmoothingCycles; ++cycle) ROR_TRY(smoothing_cycle(cdt, cancel));
  ROR_TRY(no_defect(cdt));

  ROR_TRY(cancel.check());
  InsideTris inside = collect_inside_tris(cdt);
  ROR_TRY(cancel.check());
  if (inside.tris.empty()) return fail("{}: produced no cell for a domain (degenerate contour?)", kName);
  out.points = cdt.pts;
  if (type == ElementType::QUA4) {
    Recombined r = ROR_TRY(recombine_to_quads(cdt.pts, inside, cancel));
    ROR_TRY(smooth_recombined(out.points, cdt.fixed, r, cancel));
    ROR_TRY(reject_cells_turned_the_wrong_way(out.points, {}, r.quads, r.leftover, kName, cancel));
    ROR_TRY(cancel.check());
    out.quads = std::move(r.quads);
    out.leftover = std::move(r.leftover);
  } else {
    ROR_TRY(reject_cells_turned_the_wrong_way(out.points, inside.tris, {}, {}, kName, cancel));
    out.tris = std::move(inside.tris);
  }
  auto& tris = type == ElementType::QUA4 ? out.leftover : out.tris;
  // Interior nodes laid fixed (the fans at sharp corners beside a finely
  // divided side) are not the mend's to move or drop either.
  std::vector<bool> movable(cdt.fixed.begin(), cdt.fixed.begin() + static_cast<std::ptrdiff_t>(out.points.size()));
  movable.flip();
  ROR_TRY(mend_needles(out.points, out.quads, tris, type == ElementType::QUA4, out.ids.size(), cancel, &movable));
  ROR_TRY(cancel.check());
  ROR_TRY(validate_planar({out.points, out.quads, tris, loops, true}, kName, cancel));
  ROR_TRY(cancel.check());
  return out;
}

}  // namespace

Result<Mesh> triangulate_surface_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                             const Cancel& cancel) {
  if (type != ElementType::TRI3 && type != ElementType::QUA4)
    return fail("{}: element_type must be TRI3 or QUA4, got {}", kName, ror::name(type));
  if (size && !(*size > 0)) return fail("{}: size must be > 0, got {}", kName, Num{*size});
  if (size && !std::isfinite(*size)) return fail("{}: size must be a finite length, got {}", kName, Num{*size});
  const ops::mesh::Contour c = ROR_TRY(ops::mesh::parse(kName, contour));
  ROR_TRY(check_loops_simple(c, kName));
  std::vector<DomainResult> results;
  for (const auto& d : c.domains) results.push_back(ROR_TRY(mesh_domain(d, type, size, cancel)));

  ROR_TRY(cancel.check());
  std::vector<PlanarDomain> domains;
  for (const DomainResult& r : results)
    domains.push_back({r.ids, r.points, r.quads, type == ElementType::QUA4 ? r.leftover : r.tris});
  return materialize_planar(c, domains, kName, cancel, size);
}

}  // namespace ror::mesher::delaunay2d
