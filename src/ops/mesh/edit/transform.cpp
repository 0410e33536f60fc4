/*
 * Copies a mesh under a change of position and, for mirrors, of cell node order. Each
 * transformation first checks its arguments against the mesh's dimension, precomputes its
 * constants, then hands map_coords a lambda for one node and a flag saying whether the map
 * reverses handedness. map_coords collects the used ids, computes the new positions, adds them as
 * one batch and rebuilds the connectivity through an old-to-new table. Only copy without new nodes
 * bypasses it and keeps the ids. Lambdas capture by reference, which works because map_coords
 * calls them before it returns.
 */
#include "ops/mesh/edit/transform.hpp"

#include <cmath>
#include <limits>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "ops/mesh/edit/fresh_nodes.hpp"
#include "ops/mesh/new_cells.hpp"
#include "ops/mesh/parts.hpp"

namespace ror::ops::mesh {

// Works in a fixed order: find the used ids, compute all positions, add the nodes, rewrite the
// cells, commit. Whatever can fail on account of a dead node or a bad map does so before the
// registry is touched.
Result<Mesh> map_coords(const Mesh& mesh, bool reverse, PointMap map, std::string_view op) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());

  // The used ids as flags over their range [lo, hi]: dense arrays, three
  // linear passes over the connectivity and no hashing.
  NodeId lo = std::numeric_limits<NodeId>::max(), hi = 0;
  // Tells a mesh without cells from one that uses node 0. Without it the untouched bounds, lo at
  // the maximum and hi at 0, would give a meaningless range.
  bool any = false;
  for (const auto& part : mesh.subs) {
    auto g = part.read();
    for (NodeId id : g->connectivity()) {
      lo = std::min(lo, id);
      hi = std::max(hi, id);
      any = true;
    }
  }
  // Widened to size_t before the subtraction and the + 1, so a range covering all ids does not
  // wrap to 0. Connectivity 12, 15, 12, 13 gives lo = 12, hi = 15 and range = 4.
  const std::size_t range = any ? std::size_t{hi} - lo + 1 : 0;
  std::vector<std::uint8_t> used(range, 0);
  for (const auto& part : mesh.subs) {
    auto g = part.read();
    for (NodeId id : g->connectivity()) used[id - lo] = 1;
  }
  // Scanning the flags upwards yields each id once and in ascending order: flags 1, 1, 0, 1 from
  // lo = 12 give 12, 13, 15. The position of an id in this list decides which new node it gets.
  std::vector<NodeId> used_ids;
  for (std::size_t i = 0; i < range; ++i)
    if (used[i]) used_ids.push_back(static_cast<NodeId>(lo + i));

  std::vector<double> positions;
  {
    // The guard lives only to the end of this block, so the shared lock is gone before
    // FreshNodes::add appends to the same registry. The map must therefore not try to modify the
    // registry.
    auto c = coords.read();
    const std::size_t dim = c->dim();
    const auto all = c->active_positions();
    positions.reserve(dim * used_ids.size());
    std::vector<double> out;
    for (NodeId id : used_ids) {
      // Must come before the subspan below, so that coordinates are taken only from a node that is
      // still live.
      if (!c->is_live(id)) return node_not_found(id);
      out.clear();
      map(all.subspan(std::size_t{id} * dim, dim), out);
      // Keeps positions in blocks of exactly dim values, so block k belongs to used_ids[k]. One
      // short or long block would shift every node after it.
      if (out.size() != dim) return fail("map_coords: the transform returned {} coordinates in a {}-D mesh", out.size(), dim);
      positions.insert(positions.end(), out.begin(), out.end());
    }
  }

  FreshNodes fresh = ROR_TRY(FreshNodes::add(coords, positions, op));
  // Indexed by old id minus lo. With used ids 12, 13, 15 and a first new id of 100 it holds 100,
  // 101, 0, 102; the 0 stands for the unused id 14, which no cell looks up.
  std::vector<NodeId> image(range, 0);
  for (std::size_t k = 0; k < used_ids.size(); ++k) image[used_ids[k] - lo] = fresh.first() + static_cast<NodeId>(k);

  Mesh out = ROR_TRY(mirror_parts(mesh, [&](const SubMesh& part, std::vector<NodeId>& conn) -> Status {
    const auto src = part.connectivity();
    conn.resize(src.size());
    if (!reverse) {
      for (std::size_t i = 0; i < src.size(); ++i) conn[i] = image[src[i] - lo];
    } else {
      const auto perm = kind(part.element_type()).reversal_permutation();
      const std::size_t npc = perm.size();
      // Here c is the offset of a cell's first node, not the cell's number, hence the step of npc.
      // Slot j takes the old node at perm[j], translated through image.
      for (std::size_t c = 0; c + npc <= src.size(); c += npc)
        for (std::size_t j = 0; j < npc; ++j) conn[c + j] = image[src[c + perm[j]] - lo];
    }
    // A cell of negative Jacobian in the input comes out positive; a
    // degenerate one is copied as it is.
    ROR_TRY(orient_copied_cells(coords, part.element_type(), conn));
    return {};
  }));
  // Reached only once all the cells exist. An error in mirror_parts returns earlier and leaves the
  // batch uncommitted.
  ROR_TRY(fresh.commit());
  return out;
}

// Returns the dimension as well as checking it, so a caller can index its points up to dim without
// a second look at the registry.
Result<std::size_t> dim_of(const Mesh& mesh, std::size_t n, std::string_view what, std::string_view op) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  const std::size_t dim = coords.read()->dim();
  if (n != dim) return fail("{}: {} has {} components but the mesh is {}-D", op, what, n, dim);
  return dim;
}

// The empty case is answered first because mesh.coords() fails on a mesh without sub-meshes.
Result<Mesh> copy(const Mesh& mesh, bool new_nodes) {
  if (mesh.empty()) return Mesh();
  if (!new_nodes) {
    // The same nodes; the cells pass the orientation step as every copy's do.
    const CoordsHandle coords = ROR_TRY(mesh.coords());
    // The ids stay the same but their order within a cell may not: the orientation step can still
    // re-order the copied connectivity.
    return mirror_parts(mesh, [&](const SubMesh& part, std::vector<NodeId>& conn) -> Status {
      const auto src = part.connectivity();
      conn.assign(src.begin(), src.end());
      ROR_TRY(orient_copied_cells(coords, part.element_type(), conn));
      return {};
    });
  }
  return map_coords(
      mesh, false, [](std::span<const double> p, std::vector<double>& out) { out.assign(p.begin(), p.end()); }, "copy");
}

Result<Mesh> translate(const Mesh& mesh, std::span<const double> vector) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  const std::size_t dim = coords.read()->dim();
  // The lambda reads vector[i] for each coordinate of a node, so the sizes must agree before it
  // runs.
  if (vector.size() != dim)
    return fail("translate: vector has {} components but the mesh is {}-D", vector.size(), dim);
  return map_coords(mesh, false, [&](std::span<const double> p, std::vector<double>& out) {
    for (std::size_t i = 0; i < p.size(); ++i) out.push_back(p[i] + vector[i]);
  }, "translate");
}

Result<Mesh> rotate(const Mesh& mesh, double angle, std::span<const double> center,
                    const std::optional<std::vector<double>>& axis) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  const std::size_t dim = coords.read()->dim();
  if (center.size() != dim) return fail("rotate: center has {} components but the mesh is {}-D", center.size(), dim);
  // Computed once here and shared by all nodes, in both the 2-D and the 3-D branch.
  const double s = std::sin(angle), c = std::cos(angle);
  if (dim == 2) {
    const double cx = center[0], cy = center[1];
    return map_coords(mesh, false, [&](std::span<const double> p, std::vector<double>& out) {
      // Rotates the offset from the center, then adds the center back. A quarter turn about (1, 0)
      // takes (2, 0) with offset (1, 0) to (1, 1), up to rounding.
      const double dx = p[0] - cx, dy = p[1] - cy;
      out.push_back(cx + c * dx - s * dy);
      out.push_back(cy + s * dx + c * dy);
    }, "rotate");
  }
  if (dim == 3) {
    if (!axis) return fail("rotate: a 3-D mesh needs a rotation axis");
    if (axis->size() != 3) return fail("rotate: axis has {} components but must be 3-D", axis->size());
    const auto& a = *axis;
    const double len2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    // Guards the division by len below. The test is on the squared length, so an axis so short
    // that its squares underflow to 0 is refused as well.
    if (len2 == 0.0) return fail("rotate: axis must be non-zero");
    const double len = std::sqrt(len2);
    const double k[3] = {a[0] / len, a[1] / len, a[2] / len};
    return map_coords(mesh, false, [&](std::span<const double> p, std::vector<double>& out) {
      // Rodrigues: center + c v + s (k x v) + (1 - c)(k . v) k.
      const double v[3] = {p[0] - center[0], p[1] - center[1], p[2] - center[2]};
      const double kxv[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
      const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
      for (int i = 0; i < 3; ++i) out.push_back(center[i] + c * v[i] + s * kxv[i] + (1.0 - c) * kv * k[i]);
    }, "rotate");
  }
  return fail("rotate: only 2-D and 3-D meshes are supported (got {}-D)", dim);
}

Result<Mesh> symmetry_point(const Mesh& mesh, std::span<const double> center) {
  const std::size_t dim = ROR_TRY(dim_of(mesh, center.size(), "center", "symmetry_point"));
  // Negating every offset has determinant (-1)^dim: in 2-D it is a half-turn and cells keep their
  // order, in 1-D and 3-D it changes handedness.
  return map_coords(mesh, dim % 2 == 1, [&](std::span<const double> p, std::vector<double>& out) {
    for (std::size_t i = 0; i < p.size(); ++i) out.push_back(2.0 * center[i] - p[i]);
  }, "symmetry_point");
}

Result<Mesh> symmetry_line(const Mesh& mesh, std::span<const double> a, std::span<const double> b) {
  const std::size_t dim = ROR_TRY(dim_of(mesh, a.size(), "a", "symmetry_line"));
  ROR_TRY(dim_of(mesh, b.size(), "b", "symmetry_line"));
  if (dim < 2) return fail("symmetry_line: needs a 2-D or 3-D mesh (got {}-D)", dim);
  std::vector<double> u(dim);
  double len2 = 0.0;
  for (std::size_t i = 0; i < dim; ++i) {
    u[i] = b[i] - a[i];
    len2 += u[i] * u[i];
  }
  if (len2 == 0.0) return fail("symmetry_line: the direction a → b must be non-zero");
  const double len = std::sqrt(len2);
  for (double& x : u) x /= len;
  // In 2-D this is a reflection, so cells are reversed; in 3-D two directions change sign, which
  // is a rotation, and they are not.
  return map_coords(mesh, dim % 2 == 0, [&](std::span<const double> p, std::vector<double>& out) {
    double t = 0.0;
    // t is the distance of the foot of p along the line, measured from a, which needs u to have
    // unit length. With a = (0, 0), b = (2, 0) and p = (1, 3), t = 1 and the image is (1, -3).
    for (std::size_t i = 0; i < dim; ++i) t += (p[i] - a[i]) * u[i];
    for (std::size_t i = 0; i < dim; ++i) out.push_back(2.0 * t * u[i] + a[i] - (p[i] - a[i]));
  }, "symmetry_line");
}

namespace {

Result<std::array<double, 3>> unit(const std::array<double, 3>& v) {
  const double len2 = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
  if (len2 == 0.0) return fail("symmetry_plane: the plane normal must be non-zero");
  const double len = std::sqrt(len2);
  return std::array<double, 3>{v[0] / len, v[1] / len, v[2] / len};
}

double norm3(const std::array<double, 3>& v) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

}  // namespace

Result<Mesh> symmetry_plane(const Mesh& mesh, std::span<const double> a, std::span<const double> b,
                            std::span<const double> c) {
  const std::size_t dim = ROR_TRY(dim_of(mesh, a.size(), "a", "symmetry_plane"));
  ROR_TRY(dim_of(mesh, b.size(), "b", "symmetry_plane"));
  ROR_TRY(dim_of(mesh, c.size(), "c", "symmetry_plane"));
  if (dim != 3)
    return fail(
        "symmetry_plane: three points span a plane in 3-D only (the mesh is {}-D — use symmetry_line for the mirror "
        "about a line)",
        dim);
  const std::array<double, 3> e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const std::array<double, 3> e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const std::array<double, 3> n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
  // The cross product's length is |e1| |e2| times the sine of the angle between them, so the test
  // is relative and does not depend on the mesh's scale. The comparison includes equality so that
  // coincident points, where both sides are 0, are refused too.
  if (1e-12 * norm3(e1) * norm3(e2) >= norm3(n))
    return fail("symmetry_plane: a, b and c are aligned (or coincide) — they span no plane");
  const std::array<double, 3> nh = ROR_TRY(unit(n));
  return map_coords(mesh, true, [&](std::span<const double> p, std::vector<double>& out) {
    // s is the signed distance from the plane; taking it off twice lands on the other side. For
    // the plane z = 0, p = (1, 2, 3) has |s| = 3 and goes to (1, 2, -3), whichever way the normal
    // points.
    const double s = (p[0] - a[0]) * nh[0] + (p[1] - a[1]) * nh[1] + (p[2] - a[2]) * nh[2];
    for (int i = 0; i < 3; ++i) out.push_back(p[i] - 2.0 * s * nh[i]);
  }, "symmetry_plane");
}

}  // namespace ror::ops::mesh
