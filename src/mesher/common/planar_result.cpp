#include "mesher/common/planar_result.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <limits>
#include <variant>
#include <vector>

#include "atoms/predicates.hpp"
#include "core/format.hpp"
#include "mesher/common/cell_budget.hpp"
#include "mesher/common/poll.hpp"
#include "mesher/common/simple_loops.hpp"
#include "mesher/common/validate.hpp"
#include "ops/mesh/edit/fresh_nodes.hpp"

namespace ror::mesher {

Status reject_cells_turned_the_wrong_way(std::span<const std::array<double, 2>> points,
                                         std::span<const std::array<std::uint32_t, 3>> tris,
                                         std::span<const std::array<std::uint32_t, 4>> quads,
                                         std::span<const std::array<std::uint32_t, 3>> more_tris,
                                         std::string_view name, const Cancel& cancel) {
  Poll poll(cancel);
  std::size_t wrong = 0;
  double worst = std::numeric_limits<double>::infinity();
  std::array<double, 2> centre{0, 0};
  auto visit = [&](const std::uint32_t* c, int m) {
    bool sound = true;
    for (int k = 0; k < m && sound; ++k)
      sound = sound_corner(points[c[(k + m - 1) % m]], points[c[k]], points[c[(k + 1) % m]]);
    if (sound) return;
    // Only a refused cell is measured: its smallest corner determinant
    // picks the one the message points at.
    double v = std::numeric_limits<double>::infinity();
    for (int k = 0; k < m; ++k)
      v = std::fmin(v, predicates::orient2d(points[c[(k + m - 1) % m]], points[c[k]], points[c[(k + 1) % m]]));
    if (wrong == 0 || v < worst) {
      worst = v;
      double x = 0, y = 0;
      for (int k = 0; k < m; ++k) {
        x += points[c[k]][0];
        y += points[c[k]][1];
      }
      centre = {x / m, y / m};
    }
    ++wrong;
  };
  for (const auto& t : tris) {
    ROR_TRY(poll.tick());
    visit(t.data(), 3);
  }
  for (const auto& q : quads) {
    ROR_TRY(poll.tick());
    visit(q.data(), 4);
  }
  for (const auto& t : more_tris) {
    ROR_TRY(poll.tick());
    visit(t.data(), 3);
  }
  if (wrong == 0) return {};
  return fail(
      "{}: {} cell(s) came out turned inside out or flat, the worst of them near ({:.6f}, {:.6f}) in the meshing "
      "plane. Such a cell has a negative Jacobian, which no finite-element code can integrate, so the mesh is refused "
      "rather than handed back: an error you can act on beats a mesh you cannot compute on. The contour there is "
      "likely too coarse or too uneven for the element size asked of it — discretise it closer to the target size, or "
      "ask for a larger one.",
      name, wrong, centre[0], centre[1]);
}

namespace {

// A contour in 3-D is meshed in a plane its nodes fit only to rounding:
// where a contour segment is very short, a corner that turns left in the
// meshing plane may turn right in space. Judges every corner of every cell
// on the positions its nodes have in space (contour nodes as given, new
// nodes as they will be lifted) by the exact sign of
// ((b - a) x (c - a)) . n, n the plane's normal.
Status reject_cells_turned_back_in_space(const ops::mesh::Contour& c, const PlanarDomain& d, std::string_view name,
                                         const Cancel& cancel) {
  const auto* plane = std::get_if<ops::mesh::Frame::Plane>(&c.frame.kind);
  if (!plane) return {};
  Poll poll(cancel);
  using P3 = predicates::Point3;
  const P3 n{plane->e1[1] * plane->e2[2] - plane->e1[2] * plane->e2[1],
             plane->e1[2] * plane->e2[0] - plane->e1[0] * plane->e2[2],
             plane->e1[0] * plane->e2[1] - plane->e1[1] * plane->e2[0]};
  std::vector<P3> pos(d.points.size());
  {
    auto g = c.coords.read();
    for (std::size_t i = 0; i < d.ids.size(); ++i) {
      auto p = g->position(d.ids[i]);
      if (!p.ok()) return fail("{}: contour node {} has no position", name, d.ids[i]);
      pos[i] = {(*p)[0], (*p)[1], (*p)[2]};
    }
  }
  for (std::size_t i = d.ids.size(); i < d.points.size(); ++i) {
    ROR_TRY(poll.tick());
    const auto w = c.frame.to_world(d.points[i]);
    pos[i] = {w[0], w[1], w[2]};
  }
  auto check = [&](const std::uint32_t* cell, int m) -> Status {
    for (int j = 0; j < m; ++j) {
      const P3& a = pos[cell[(j + m - 1) % m]];
      const P3& b = pos[cell[j]];
      const P3& e = pos[cell[(j + 1) % m]];
      // A point off the plane on the normal's side, at the coordinates'
      // own scale so that its rounding barely tilts the normal.
      double scale = 1;
      for (int k = 0; k < 3; ++k) scale = std::max({scale, std::abs(a[k]), std::abs(b[k]), std::abs(e[k])});
      const P3 o{a[0] + scale * n[0], a[1] + scale * n[1], a[2] + scale * n[2]};
      if (!(predicates::orient3d(a, b, e, o) > 0))
        return fail(
            "{}: a cell came out turned back in space near ({:.6g}, {:.6g}, {:.6g}): the contour there has nodes "
            "closer together, or turns back on itself more sharply, than a mesh can resolve in the plane it only "
            "fits to rounding (a doubled node, or a corner that reverses to rounding). Merge such nodes or "
            "discretise the contour more evenly.",
            name, b[0], b[1], b[2]);
    }
    return {};
  };
  for (const auto& q : d.quads) {
    ROR_TRY(poll.tick());
    ROR_TRY(check(q.data(), 4));
  }
  for (const auto& t : d.tris) {
    ROR_TRY(poll.tick());
    ROR_TRY(check(t.data(), 3));
  }
  return {};
}

// Whether some point of the domain lies at least kRoomReach times `size`
// from its contour: a disc of the size's diameter fits there, clear of
// every segment, so a cell of the size has room in the domain however long
// the segments are. Half a size is what the meshers' interior nodes take:
// on random polygons of a few segments 7 to 13 sizes long, the pavers
// placed 7 interior nodes in an 8-gon no point of which is over 0.51
// sizes from its contour, and the triangulation one in a 5-gon of 0.84
// (a clearance of 1.5 sizes, asked before, was said to leave no room on
// an 8-gon of 1.31 the pavers filled at 1.1 sizes). The domain's largest
// clearance is bounded, not sampled: the distance to the contour changes
// no faster than the position, so a box whose centre is d from the
// contour holds no point farther than d plus its half-diagonal (no point
// inside farther than its half-diagonal, when the centre is outside).
// Boxes that cannot reach the clearance are dropped, the others
// quartered, until a centre inside reaches it (room) or every box is
// dropped (no room). A box quartered down to a thousandth of the size, or
// a search over its budget of distance evaluations, counts as room: the
// answer is that of the exact clearance to within that, and turning or
// scaling the domain does not move it further.
constexpr double kRoomReach = 0.5;
constexpr double kRoomResolution = 1e-3;
constexpr std::size_t kRoomBudget = 1u << 22;  // point-to-segment distances

bool room_inside(const ops::mesh::Domain& d, double size) {
  const auto& outer = d.outer.points;
  if (outer.size() < 3) return false;
  double lo[2] = {outer[0][0], outer[0][1]}, hi[2] = {lo[0], lo[1]};
  for (const auto& p : outer)
    for (int k = 0; k < 2; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  const double w = hi[0] - lo[0], ht = hi[1] - lo[1];
  const double reach = kRoomReach * size;
  if (!(w >= 2 * reach) || !(ht >= 2 * reach)) return false;
  std::vector<const ops::mesh::Loop2D*> loops{&d.outer};
  std::size_t segments = 0;
  for (const auto& hole : d.holes) loops.push_back(&hole);
  for (const auto* l : loops) segments += l->points.size();
  // The distance from p to the contour, and whether p is inside (an odd
  // number of crossings of a ray to +x over all loops).
  std::size_t spent = 0;
  auto clearance = [&](double x, double y, bool& inside) {
    inside = false;
    double near = std::numeric_limits<double>::infinity();
    for (const auto* l : loops) {
      const std::size_t n = l->points.size();
      for (std::size_t i = 0; i < n; ++i) {
        const auto& a = l->points[i];
        const auto& b = l->points[(i + 1) % n];
        if ((a[1] > y) != (b[1] > y) && x < a[0] + (y - a[1]) / (b[1] - a[1]) * (b[0] - a[0])) inside = !inside;
        near = std::min(near, distance_to_segment({x, y}, a, b));
      }
    }
    spent += segments;
    return near;
  };
  // Boxes as centre and half-side, first about a size wide (or coarser,
  // at most kFirstBoxes of them).
  constexpr double kFirstBoxes = 4096;
  struct Box {
    double x, y, half;
  };
  const double side = std::max(size, std::sqrt(w * ht / kFirstBoxes));
  std::vector<Box> boxes;
  for (double y = lo[1] + 0.5 * side; y - 0.5 * side < hi[1]; y += side)
    for (double x = lo[0] + 0.5 * side; x - 0.5 * side < hi[0]; x += side) boxes.push_back({x, y, 0.5 * side});
  while (!boxes.empty()) {
    const Box box = boxes.back();
    boxes.pop_back();
    if (spent > kRoomBudget) return true;
    bool inside = false;
    const double near = clearance(box.x, box.y, inside);
    if (inside && near >= reach) return true;
    // A point of the box inside the domain is within the box's
    // half-diagonal of its centre; from a centre outside, the contour lies
    // between them, and a centre outside farther from the contour than
    // that leaves the whole box outside.
    const double spread = std::sqrt(2.0) * box.half;
    const double most = inside ? near + spread : (near > spread ? -1.0 : spread);
    if (!(most >= reach)) continue;
    if (box.half < kRoomResolution * size) return true;
    const double q = 0.5 * box.half;
    for (const double dx : {-q, q})
      for (const double dy : {-q, q}) boxes.push_back({box.x + dx, box.y + dy, q});
  }
  return false;
}

}  // namespace

// A triangle is half a quadrangle: a 7-gon of 9 square sizes is 5
// triangles or 2 quadrangles and a triangle, 2.5 quadrangles either way,
// and both reach the size or neither (as equilateral triangles, the 5
// would stop short at 2.04 sizes where the others reach 1.92).
double reached_size(double area, std::size_t quads, std::size_t tris) {
  constexpr double kTriangleArea = 0.5;
  const double squares = static_cast<double>(quads) + kTriangleArea * static_cast<double>(tris);
  return squares > 0 ? std::sqrt(area / squares) : std::numeric_limits<double>::infinity();
}

std::string size_warning(const ops::mesh::Contour& contour, std::span<const PlanarDomain> domains, double size,
                         std::string_view name) {
  if (!(size > 0)) return {};
  double worst = kStoppedShort;
  std::string text;
  for (std::size_t k = 0; k < domains.size() && k < contour.domains.size(); ++k) {
    const PlanarDomain& d = domains[k];
    const double area = enclosed_area(contour.domains[k]);
    if (!(area > 0) || (d.quads.empty() && d.tris.empty())) continue;
    const double reached = reached_size(area, d.quads.size(), d.tris.size());
    if (!(reached > worst * size)) continue;
    worst = reached / size;
    double longest = 0;
    auto walk = [&](const ops::mesh::Loop2D& l) {
      for (std::size_t i = 0; i < l.points.size(); ++i) {
        const auto& a = l.points[i];
        const auto& b = l.points[(i + 1) % l.points.size()];
        longest = std::max(longest, std::hypot(b[0] - a[0], b[1] - a[1]));
      }
    };
    walk(contour.domains[k].outer);
    for (const auto& hole : contour.domains[k].holes) walk(hole);
    // The reason told is the true one: where the domain has room for cells
    // of the size away from its segments, this mesher grows none there
    // (its rows, or its refinement, start from the segments); only where
    // there is no such room do the segments leave none.
    std::string reason;
    if (room_inside(contour.domains[k], size))
      reason = fmt::format(
          "its contour segments, up to {:.4g} long, are kept as given and this mesher lays no cell of the size "
          "next to them, though the domain has room for such cells inside, away from its segments: split the "
          "contour's segments toward the size",
          longest);
    else
      reason = fmt::format(
          "its contour segments, up to {:.4g} long, are kept as given and leave no room next to them for cells of "
          "the size: split the contour's segments toward the size",
          longest);
    text = fmt::format(
        "{}: warning — the cells stop short of size {}: the {} cell(s) of {} reach a mean size of {:.3g} (about "
        "{:.0f} quadrangles would fill it at size {}); {}",
        name, Num{size}, d.quads.size() + d.tris.size(),
        contour.domains.size() > 1 ? fmt::format("domain {}", k + 1) : std::string("the domain"), reached,
        area / (size * size), Num{size}, reason);
  }
  return text;
}

Result<Mesh> materialize_planar(const ops::mesh::Contour& contour, std::span<const PlanarDomain> domains,
                                std::string_view name, const Cancel& cancel, std::optional<double> size) {
  for (const PlanarDomain& d : domains) ROR_TRY(reject_cells_turned_back_in_space(contour, d, name, cancel));
  Poll poll(cancel);
  // New nodes are numbered across the domains in order; the high bit marks
  // them until add_nodes gives their ids.
  constexpr std::uint32_t kNew = 0x80000000u;
  std::vector<double> coords;
  std::vector<std::uint32_t> qc, tc;
  std::uint32_t g = 0;
  for (const PlanarDomain& d : domains) {
    std::vector<std::uint32_t> map(d.ids.begin(), d.ids.end());
    for (std::size_t k = d.ids.size(); k < d.points.size(); ++k) {
      ROR_TRY(poll.tick());
      const auto w = contour.frame.to_world(d.points[k]);
      coords.insert(coords.end(), w.begin(), w.end());
      map.push_back(kNew | g++);
    }
    for (const auto& q : d.quads) {
      ROR_TRY(poll.tick());
      for (auto v : q) qc.push_back(map[v]);
    }
    for (const auto& t : d.tris) {
      ROR_TRY(poll.tick());
      for (auto v : t) tc.push_back(map[v]);
    }
  }
  // The last poll: from here the nodes are appended, and an interruption
  // would leave the Coords grown.
  ROR_TRY(cancel.check());
  // The guard gives the creation counts back on every failure path.
  auto fresh = ROR_TRY(ops::mesh::FreshNodes::add(contour.coords, coords));
  auto resolve = [&](const std::vector<std::uint32_t>& c) {
    std::vector<NodeId> out(c.size());
    for (std::size_t i = 0; i < c.size(); ++i)
      out[i] = (c[i] & kNew) ? fresh.first() + (c[i] & ~kNew) : static_cast<NodeId>(c[i]);
    return out;
  };
  Mesh mesh;
  if (!qc.empty()) {
    SubMesh s = ROR_TRY(SubMesh::from_connectivity(contour.coords, ElementType::QUA4, resolve(qc)));
    ROR_TRY(mesh.add_sub(SubMeshHandle::adopt(std::move(s))));
  }
  if (!tc.empty()) {
    SubMesh s = ROR_TRY(SubMesh::from_connectivity(contour.coords, ElementType::TRI3, resolve(tc)));
    ROR_TRY(mesh.add_sub(SubMeshHandle::adopt(std::move(s))));
  }
  ROR_TRY(fresh.commit());
  if (mesh.empty()) return fail("{}: produced no cell", name);
  if (size)
    if (const std::string warning = size_warning(contour, domains, *size, name); !warning.empty())
      std::fputs((warning + "\n").c_str(), stderr);
  return mesh;
}

}  // namespace ror::mesher
