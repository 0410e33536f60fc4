/*
 * Generates chains of segments: straight lines, circular arcs and full circles. Each generator
 * validates its input, computes the positions of the new nodes only, and passes them to finish,
 * which is shared by all three. finish checks for zero-length cells, writes the connectivity with
 * the ids the nodes are going to get, and only then adds the nodes. Lines and arcs reuse their two
 * end nodes and add n - 1 nodes between them; a circle adds n nodes and closes on its first,
 * leaving the center out of the cells.
 */
#include "ops/mesh/generate/curves.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/format.hpp"
#include "ops/mesh/generate/generate_common.hpp"
#include "ops/mesh/generate/quadratic.hpp"
#include "ops/mesh/generate/triangulation.hpp"
#include "ops/mesh/new_cells.hpp"

namespace ror::ops::mesh {

namespace {

using V3 = std::array<double, 3>;

// Called first by each generator, so finish can treat any type other than SEG3 as SEG2.
Status check_type(const char* op, ElementType t) {
  if (t != ElementType::SEG2 && t != ElementType::SEG3)
    return fail("{}: unsupported element type {} (expected SEG2 or SEG3)", op, name(t));
  return ok();
}

// Refuses a chain with a cell of zero length, before any node is added:
// end nodes at one point, or more cells than the floating-point positions
// between the ends can tell apart (two consecutive positions rounding to
// the same values). A chain runs from its first given node through the
// new positions to its last given node; a ring runs through the new
// positions and back to the first.
Status check_cell_lengths(const char* op, const CoordsHandle& coords, const std::vector<double>& positions,
                          std::size_t added, const std::vector<NodeId>& chain_template, bool ring) {
  // The dimension is recovered from the array's length. With nothing added there is a single cell
  // between the end nodes, and at never uses dim.
  const std::size_t dim = added == 0 ? 0 : positions.size() / added;
  std::vector<double> first, last;
  if (!ring) {
    auto g = coords.read();
    const std::span<const double> a = ROR_TRY(g->position(chain_template[0]));
    const std::span<const double> b = ROR_TRY(g->position(chain_template[1]));
    first.assign(a.begin(), a.end());
    last.assign(b.begin(), b.end());
    // Tested apart from the loop below, so that coinciding ends get their own message even when
    // there are interior positions.
    if (first == last) return fail("{}: the end nodes coincide, so the cells would have zero length", op);
  }
  const std::size_t n = ring ? added : added + 1;  // cells
  // Point k of the chain, for k from 0 to n. In a ring k = n wraps to point 0; in an open chain 0
  // and n are the given nodes and the new position k - 1 lies between. With two added positions n
  // = 3, and points 1 and 2 are positions 0 and 1.
  auto at = [&](std::size_t k) -> std::span<const double> {
    if (ring) return std::span<const double>(positions).subspan((k % added) * dim, dim);
    if (k == 0) return first;
    if (k == n) return last;
    return std::span<const double>(positions).subspan((k - 1) * dim, dim);
  };
  for (std::size_t k = 0; k < n; ++k) {
    // Exact equality is meant: a very short cell passes, and only one whose ends have the same
    // coordinates is refused.
    const auto p = at(k), q = at(k + 1);
    if (std::equal(p.begin(), p.end(), q.begin(), q.end()))
      return fail("{}: cell {} would have zero length: {} cells are more than the floating-point positions along it "
                  "can separate",
                  op, k, n);
  }
  return ok();
}

// The common ending: one batch of new nodes, the SEG2 cells, the release
// of the creation counts, and the SEG3 promotion when asked.
Result<Mesh> finish(const char* op, const CoordsHandle& coords, const std::vector<double>& positions,
                    std::size_t added, const std::vector<NodeId>& chain_template, bool ring, ElementType type) {
  ROR_TRY(check_cell_lengths(op, coords, positions, added, chain_template, ring));
  // The id the first new node is expected to get. It lets the cells be written and oriented while
  // the registry is still unchanged.
  const NodeId planned = next_node_id(coords);
  std::vector<NodeId> conn;
  if (ring) {
    conn.reserve(2 * added);
    // The modulo closes the ring: four nodes planned from 10 give (10, 11), (11, 12), (12, 13),
    // (13, 10).
    for (std::size_t k = 0; k < added; ++k) {
      conn.push_back(planned + static_cast<NodeId>(k));
      conn.push_back(planned + static_cast<NodeId>((k + 1) % added));
    }
  } else {
    // chain_template = {a, b}: a, F, …, F + n − 2, b.
    const std::size_t n = added + 1;
    conn.reserve(2 * n);
    // Maps a place in the chain to a node id. For a = 3, b = 7, n = 3 and planned = 10 the cells
    // are (3, 10), (10, 11), (11, 7).
    auto node = [&](std::size_t k) -> NodeId {
      if (k == 0) return chain_template[0];
      if (k == n) return chain_template[1];
      return planned + static_cast<NodeId>(k - 1);
    };
    for (std::size_t k = 0; k < n; ++k) {
      conn.push_back(node(k));
      conn.push_back(node(k + 1));
    }
  }
  // Only a line in 1-D has a handedness: one running towards -x is laid
  // cell by cell towards +x. Its ends coinciding leaves cells of no length.
  if (ROR_TRY(orient_new_cells(coords, ElementType::SEG2, conn, {planned, positions})))
    return fail("{}: the end nodes coincide, so the cells would have zero length", op);
  // The connectivity already names the nodes by their planned ids, so planned and conn go into the
  // same call that adds the positions.
  const NodeId first = ROR_TRY(add_planned_batch(coords, positions, op, planned, {&conn, 1}));
  SubMesh sub = ROR_TRY(SubMesh::from_connectivity(coords, ElementType::SEG2, std::move(conn)));
  // Comes after the sub-mesh is built: nodes whose creation counts are given back can be
  // collected, so the cells must exist by then.
  ROR_TRY(release_batch(coords, first, added));
  Mesh seg2 = Mesh::from_submesh(std::move(sub));
  // The promotion starts from the finished linear mesh, so the requested number of cells is the
  // same for both types.
  if (type == ElementType::SEG3) return to_quadratic(seg2, op);
  return seg2;
}

// Fills missing components with 0, so a 2-D arc or circle goes through the same 3-D vector
// algebra; callers then write back only the first dim components.
V3 to3(const std::vector<double>& p) {
  V3 v{0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < std::min<std::size_t>(3, p.size()); ++i) v[i] = p[i];
  return v;
}

V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const V3& a) { return std::sqrt(dot(a, a)); }

}  // namespace

Result<Mesh> line(const Node& a, const Node& b, std::uint64_t n, ElementType type) {
  ROR_TRY(check_type("line", type));
  // Must come before any use of n - 1, which would wrap to a huge count for n = 0.
  if (n == 0) return fail("line: n_elems must be ≥ 1");
  if (!same(a.coords(), b.coords())) return fail("line: nodes belong to different Coords");
  const auto pa = ROR_TRY(a.position());
  const auto pb = ROR_TRY(b.position());
  if (pa.size() != pb.size()) return fail("line: nodes have incompatible dimensions");
  const CoordsHandle& coords = a.coords();
  // Comes before the reserve, so the requested count is checked before memory is set aside for it.
  ROR_TRY(check_new_node_count("line", coords, n - 1));
  const std::size_t dim = pa.size();
  std::vector<double> pos;
  pos.reserve((n - 1) * dim);
  const double fn = static_cast<double>(n);
  // Interior points only, the ends being the given nodes. From 2 to 10 with n = 4, t is 0.25, 0.5
  // and 0.75 and the points are 4, 6 and 8; n = 1 adds none and leaves one cell from a to b.
  for (std::uint64_t i = 1; i < n; ++i) {
    const double t = static_cast<double>(i) / fn;
    for (std::size_t c = 0; c < dim; ++c) pos.push_back((pb[c] - pa[c]) * t + pa[c]);
  }
  return finish("line", coords, pos, n - 1, {a.id(), b.id()}, false, type);
}

// Follows the shorter way round from a to b, as the angle comes from acos and lies between 0 and
// pi. Points are laid in an orthonormal basis of the arc's plane, e1 towards a and e2 a quarter
// turn from it on b's side.
Result<Mesh> arc(const Node& a, const Node& center, const Node& b, std::uint64_t n, ElementType type) {
  ROR_TRY(check_type("arc", type));
  if (n == 0) return fail("arc: n_elems must be ≥ 1");
  if (!same(a.coords(), center.coords()) || !same(a.coords(), b.coords()))
    return fail("arc: nodeA, center and nodeB belong to different Coords");
  const auto pa = ROR_TRY(a.position());
  const auto pc = ROR_TRY(center.position());
  const auto pb = ROR_TRY(b.position());
  if (pa.size() != pc.size() || pa.size() != pb.size()) return fail("arc: nodes have incompatible dimensions");
  const std::size_t dim = pa.size();
  if (dim != 2 && dim != 3) return fail("arc: node dimension must be 2 or 3");
  const V3 A = to3(pa), C = to3(pc), B = to3(pb);
  const V3 v{A[0] - C[0], A[1] - C[1], A[2] - C[2]};
  const V3 w{B[0] - C[0], B[1] - C[1], B[2] - C[2]};
  const double ra = norm(v), rb = norm(w);
  if (ra < 1e-12 || rb < 1e-12) return fail("arc: nodeA and nodeB must not coincide with center");
  // Relative to the larger radius, so the tolerance follows the arc's size. The new points all use
  // ra, while b stays at its own position.
  if (std::fabs(ra - rb) > 1e-9 * std::max(ra, rb))
    return fail("arc: nodeA and nodeB are not equidistant from center (radii {} and {})", num(ra), num(rb));
  const V3 x = cross(v, w);
  const double xn = norm(x);
  // xn is ra * rb times the sine of the angle, so this refuses directions that are nearly equal as
  // well as nearly opposite. Written as a negation, it also refuses a NaN, for which any
  // comparison is false.
  if (!(xn >= 1e-9 * ra * rb)) return fail("arc: nodeA, center and nodeB are colinear (arc plane is undefined)");
  // Rounding can push the cosine slightly past 1 or -1, where acos would return NaN; hence the
  // clamp.
  const double theta = std::acos(std::clamp(dot(v, w) / (ra * rb), -1.0, 1.0));
  const V3 e1{v[0] / ra, v[1] / ra, v[2] / ra};
  const V3 m{x[0] / xn, x[1] / xn, x[2] / xn};
  // Already of unit length, as m and e1 are perpendicular unit vectors. With the center at the
  // origin, a = (1, 0) and b = (0, 1), m is (0, 0, 1) and e2 is (0, 1, 0), so the angle grows from
  // a towards b.
  const V3 e2 = cross(m, e1);
  const CoordsHandle& coords = a.coords();
  ROR_TRY(check_new_node_count("arc", coords, n - 1));
  std::vector<double> pos;
  pos.reserve((n - 1) * dim);
  const double fn = static_cast<double>(n);
  for (std::uint64_t i = 1; i < n; ++i) {
    const double phi = (static_cast<double>(i) / fn) * theta;
    const double cs = std::cos(phi), sn = std::sin(phi);
    for (std::size_t c = 0; c < dim; ++c) pos.push_back(ra * (cs * e1[c] + sn * e2[c]) + C[c]);
  }
  return finish("arc", coords, pos, n - 1, {a.id(), b.id()}, false, type);
}

Result<Mesh> circle(const Node& center, std::span<const double> normal, double radius, std::uint64_t n,
                    ElementType type) {
  ROR_TRY(check_type("circle", type));
  if (n < 3) return fail("circle: n_elems must be ≥ 3");
  // Tested separately because a NaN would slip past the comparison with 0 below, and so would
  // positive infinity.
  if (std::isnan(radius) || std::isinf(radius)) return fail("circle: radius must be a finite number, got {}", num(radius));
  if (radius <= 0) return fail("circle: radius must be > 0");
  if (normal.size() != 3) return fail("circle: normal must have exactly 3 components");
  if (!all_finite(normal)) return fail("circle: normal must have finite components");
  const auto pc = ROR_TRY(center.position());
  const std::size_t dim = pc.size();
  if (dim != 2 && dim != 3) return fail("circle: node dimension must be 2 or 3");
  const V3 nv{normal[0], normal[1], normal[2]};
  const double nn = norm(nv);
  if (nn < 1e-15) return fail("circle: normal vector must not be zero");
  // In 2-D the ring is laid in the xy plane: any tilt of the normal would
  // flatten it onto a line once the third components are dropped.
  if (dim == 2 && (nv[0] != 0.0 || nv[1] != 0.0))
    return fail("circle: a 2-D circle needs a normal along ±z, got ({}, {}, {})", num(nv[0]), num(nv[1]),
                num(nv[2]));
  // The normal is divided by its length first, so its magnitude has no effect on the ring; the
  // radius alone sets the size.
  const auto [u, v] = in_plane_basis({nv[0] / nn, nv[1] / nn, nv[2] / nn});
  const V3 C = to3(pc);
  const CoordsHandle& coords = center.coords();
  ROR_TRY(check_new_node_count("circle", coords, n));
  std::vector<double> pos;
  pos.reserve(n * dim);
  const double fn = static_cast<double>(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    // k stops at n - 1, since k = n would be a full turn and repeat the first point. For n = 4 the
    // angles are 0, a quarter, a half and three quarters of a turn.
    const double phi = static_cast<double>(k) * 6.283185307179586 / fn;
    const double cs = std::cos(phi), sn = std::sin(phi);
    for (std::size_t c = 0; c < dim; ++c) pos.push_back((cs * u[c] + sn * v[c]) * radius + C[c]);
  }
  // The template is empty because a ring has no given end nodes; with ring set, neither finish nor
  // check_cell_lengths reads it.
  return finish("circle", coords, pos, n, {}, true, type);
}

}  // namespace ror::ops::mesh
