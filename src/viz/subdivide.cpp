/*
 * Builds the coloured primitives of a sub-mesh from one value per node of each cell. Linear
 * surfaces and volumes give one SmoothFace per face, which is cut up only when drawn. Line cells
 * and quadratic faces go through shape-function tables: subdivide fills them once per call, and
 * each cell's positions and values are then weighted sums over its own nodes. Both paths count
 * drawn faces cell by cell, facet by facet, and find a face's edge flags by that count, so the
 * order and the skipping must agree with the flags.
 */
#include "viz/subdivide.hpp"

#include "core/cancel.hpp"

#include <fmt/format.h>

#include "atoms/element_kind.hpp"
#include "containers/coords.hpp"

#include <algorithm>
#include <cmath>
#include "viz/colormap.hpp"
#include "viz/labels.hpp"
#include "viz/primitives.hpp"

namespace ror::viz {
namespace {

// Σ w_k c_k over reference points of `dim` coordinates.
std::vector<double> combine(std::span<const std::span<const double>> corners, std::span<const double> w,
                            std::size_t dim) {
  std::vector<double> out(dim, 0.0);
  for (std::size_t k = 0; k < corners.size(); ++k)
    for (std::size_t d = 0; d < dim; ++d) out[d] += w[k] * corners[k][d];
  return out;
}

// Adds one row of npc values, the shape functions at xi. Row u of a table therefore starts at u *
// npc, and readers recover the number of rows as size / npc.
void append_shape(const ElementKind& k, std::span<const double> xi, std::vector<double>& into) {
  const std::size_t npc = k.nodes_per_cell();
  const std::size_t at = into.size();
  into.resize(at + npc);
  k.shape_into(xi, std::span<double>(into.data() + at, npc));
}

// Lays a grid with n steps per edge over one face; n must be at least 1, since the weights divide
// by it. `c` holds the face's corners in the cell's reference space and `k` is the cell's kind,
// not the facet's, so a row has one entry per cell node.
Result<FaceSubdivision> face_of(const ElementKind& k, std::uint32_t n, std::span<const std::span<const double>> c) {
  FaceSubdivision f;
  const std::size_t dim = k.topological_dim();
  const double dn = n;
  if (c.size() == 3) {
    for (std::uint32_t R = 0; R <= n; ++R)
      for (std::uint32_t i = 0; i + R <= n; ++i) {
        // The weights sum to 1; R moves towards corner 1 and i towards corner 2. With n = 2, R =
        // 1, i = 0 they are 0.5, 0.5, 0: the middle of the edge between corners 0 and 1.
        const double w[3] = {1.0 - R / dn - i / dn, R / dn, i / dn};
        append_shape(k, combine(c, w, dim), f.shape);
      }
    // Must match the order of the rows appended above. For n = 2 these hold 3, 2 and 1 vertices,
    // so v(1, 0) is 3 and v(2, 0) is 6 - 1 = 5. At R = 0 the unsigned R - 1 wraps, but its product
    // with 0 is still 0.
    auto v = [&](std::uint32_t R, std::uint32_t i) {
      // Rows before R hold (n + 1) + n + … + (n + 2 − R) vertices.
      return R * (n + 1) - R * (R - 1) / 2 + i;
    };
    for (std::uint32_t R = 0; R < n; ++R)
      for (std::uint32_t d = 0; d + R < n; ++d) {
        f.tris.push_back({v(R, d), v(R + 1, d), v(R, d + 1)});
        // The second, inverted triangle is left out at the end of a row, where it would cross the
        // slanted edge. This gives n² in all: for n = 2, three upright and one inverted.
        if (d + R + 1 < n) f.tris.push_back({v(R + 1, d), v(R + 1, d + 1), v(R, d + 1)});
      }
  } else if (c.size() == 4) {
    for (std::uint32_t i = 0; i <= n; ++i)
      for (std::uint32_t j = 0; j <= n; ++j) {
        const double s = 2.0 * i / dn - 1.0, t = 2.0 * j / dn - 1.0;
        // Bilinear weights for corners at (-1, -1), (-1, 1), (1, 1), (1, -1) in (s, t). So j runs
        // from corner 0 to corner 1, i from corner 0 to corner 3, and vertex (i, j) has index i *
        // (n + 1) + j.
        const double w[4] = {(1 - s) * (1 - t) / 4, (1 - s) * (1 + t) / 4, (1 + s) * (1 + t) / 4,
                             (1 + s) * (1 - t) / 4};
        append_shape(k, combine(c, w, dim), f.shape);
      }
    for (std::uint32_t r = 0; r < n; ++r)
      for (std::uint32_t cc = 0; cc < n; ++cc) {
        const std::uint32_t a = r * (n + 1) + cc, b = (r + 1) * (n + 1) + cc;
        // Both halves share the diagonal a to b + 1 and turn the same way. For n = 2, r = 0, cc =
        // 1: a = 1, b = 4, giving {1, 2, 5} and {1, 5, 4}.
        f.tris.push_back({a, a + 1, b + 1});
        f.tris.push_back({a, b + 1, b});
      }
  } else {
    return Error::message(fmt::format("subdivide: {} has a facet with {} corners (expected 3 or 4)",
                                      name(k.element_type()), c.size()));
  }
  for (const auto& corner : c) append_shape(k, corner, f.corners);
  return f;
}

}  // namespace

Result<CellSubdivision> subdivide(ElementType type, std::uint32_t level) {
  const ElementKind& k = kind(type);
  CellSubdivision out;
  out.dim = k.topological_dim();
  const auto ref = k.ref_nodes();
  if (out.dim == 1) {
    for (std::uint32_t u = 0; u <= level; ++u) {
      // Even steps from -1 to 1 with both ends: level 4 gives -1, -0.5, 0, 0.5, 1.
      const double xi[1] = {2.0 * u / level - 1.0};
      append_shape(k, xi, out.seg_shape);
    }
  } else if (out.dim == 2) {
    std::vector<std::span<const double>> corners;
    for (std::size_t i = 0; i < k.corner_count(); ++i) corners.push_back(ref[i]);
    auto f = face_of(k, level, corners);
    if (!f.ok()) return f.error();
    out.faces.push_back(std::move(*f));
  } else if (out.dim == 3) {
    for (const Facet& facet : k.facets()) {
      std::vector<std::span<const double>> corners;
      // facet.nodes holds indices local to the cell. Only corners are taken here; a quadratic
      // facet's other nodes come in through the cell's shape functions.
      for (std::size_t j = 0; j < kind(facet.type).corner_count(); ++j) corners.push_back(ref[facet.nodes[j]]);
      auto f = face_of(k, level, corners);
      if (!f.ok()) return f.error();
      out.faces.push_back(std::move(*f));
    }
  }
  return out;
}

namespace {

// Linear faces (every face of a linear cell is interpolated by its own
// corners): one SmoothFace per face with its corner values; the renderer
// cuts it into as many triangles as the screen shows.
Result<PrimList> linear_smooth(const SubMesh& sm, std::span<const double> node_values,
                               const std::optional<std::vector<bool>>& skin, const Cancel* cancel,
                               const std::vector<std::uint8_t>* edge_flags) {
  const ElementKind& k = kind(sm.element_type());
  const std::size_t npc = k.nodes_per_cell();
  const std::size_t cells = sm.cell_count();
  const std::size_t dim = k.topological_dim();
  const std::span<const NodeId> conn = sm.connectivity();
  // One flag byte per drawn face, in drawing order. Flags passed in by the caller must keep that
  // order, as the running count `f` is all that ties a face to its flag.
  auto flags = edge_flags ? Result<std::vector<std::uint8_t>>(*edge_flags) : face_edge_flags(sm, skin, cancel);
  if (!flags.ok()) return flags.error();
  const auto facets = k.facets();
  PrimList out;
  {
    std::size_t corners = 0;
    if (dim == 2) {
      corners = flags->size() * k.corner_count();
    } else {
      for (std::size_t c = 0; c < cells; ++c)
        for (std::size_t i = 0; i < facets.size(); ++i)
          if (!skin || (*skin)[c * facets.size() + i]) corners += kind(facets[i].type).corner_count();
    }
    out.prims.reserve(flags->size());
    out.pts.reserve(corners);
    out.vals.reserve(corners);
  }
  auto g = sm.coords().read();
  const Coords& co = g.get();
  const std::size_t cdim = co.dim();
  const std::span<const double> pos = co.active_positions();
  Vec3 P[4];
  double V[4];
  std::size_t f = 0;
  Poller poll(cancel);
  auto face = [&](std::size_t c, const std::size_t* local, std::size_t nc) -> Status {
    bool finite = true;
    for (std::size_t j = 0; j < nc; ++j) {
      // One index serves conn and node_values, both laid out cell by cell, so a node shared by two
      // cells has a value in each. Without `local`, the corners are the cell's first nc nodes.
      const std::size_t at = c * npc + (local ? local[j] : j);
      const NodeId id = conn[at];
      if (!co.is_live(id)) return node_not_found(id);
      P[j] = {0.0, 0.0, 0.0};
      for (std::size_t a = 0; a < cdim && a < 3; ++a) P[j][a] = pos[static_cast<std::size_t>(id) * cdim + a];
      V[j] = node_values[at];
      finite = finite && std::isfinite(V[j]);
    }
    // A face with a value that is not a number is left unfilled, outlined.
    if (finite) out.add_smooth(std::span<const Vec3>(P, nc), std::span<const double>(V, nc), true, (*flags)[f]);
    else out.add(PrimKind::Outline, RgbColor{0, 0, 0}, false, std::span<const Vec3>(P, nc));
    // An unfilled face counts too, because it also has a flag.
    ++f;
    return {};
  };
  for (std::size_t c = 0; c < cells; ++c) {
    ROR_TRY(poll.tick());
    if (dim == 2) {
      ROR_TRY(face(c, nullptr, k.corner_count()));
      continue;
    }
    for (std::size_t i = 0; i < facets.size(); ++i) {
      if (skin && !(*skin)[c * facets.size() + i]) continue;
      ROR_TRY(face(c, facets[i].nodes.data(), std::min<std::size_t>(kind(facets[i].type).corner_count(), 4)));
    }
  }
  return out;
}

}  // namespace

Result<PrimList> submesh_primitives_smooth(const SubMesh& sm, std::span<const double> node_values,
                                           std::uint32_t level, Colormap cmap, double vmin, double vmax,
                                           const Cancel* cancel, const std::vector<std::uint8_t>* edge_flags,
                                           const std::optional<std::vector<bool>>* skin_faces) {
  const ElementKind& k = kind(sm.element_type());
  const std::size_t npc = k.nodes_per_cell();
  const std::size_t cells = sm.cell_count();
  PrimList out;
  if (cells == 0) return out;
  const SmoothStyle style{cmap, vmin, vmax, std::max<std::uint32_t>(level, 1)};
  auto found = skin_faces ? Result<std::optional<std::vector<bool>>>(*skin_faces)
                          : boundary_faces(sm.element_type(), sm.connectivity(), cancel);
  if (!found.ok()) return found.error();
  const std::optional<std::vector<bool>>& skin = *found;
  // On this path colours are worked out at drawing time, so the list must carry the style. The
  // path below gives each primitive its final colour instead.
  if (k.topological_dim() >= 2 && !k.is_quadratic()) {
    auto lin = linear_smooth(sm, node_values, skin, cancel, edge_flags);
    if (!lin.ok()) return lin.error();
    lin->smooth = style;
    return lin;
  }
  auto sub = subdivide(sm.element_type(), level);
  if (!sub.ok()) return sub.error();
  const auto facets = k.facets();
  std::vector<std::uint8_t> flags;
  if (sub->dim >= 2) {
    auto fl = edge_flags ? Result<std::vector<std::uint8_t>>(*edge_flags) : face_edge_flags(sm, skin, cancel);
    if (!fl.ok()) return fl.error();
    flags = std::move(*fl);
  }
  auto pts = read_points(sm.coords(), sm.connectivity(), cancel);
  if (!pts.ok()) return pts.error();

  // Sizes up front (exact unless a volume type mixes triangular and
  // quadrilateral faces): a smooth picture of a large mesh holds millions
  // of primitives, and growth by doubling would need up to twice that.
  {
    std::size_t n_prims = 0, n_pts = 0;
    if (sub->dim == 0) {
      n_prims = n_pts = cells;
    } else if (sub->dim == 1) {
      n_prims = cells * level;
      n_pts = 2 * n_prims;
    } else {
      const std::size_t faces = flags.size();
      const FaceSubdivision& f = sub->faces.front();
      // The one added is the outline. A triangular face at level 4 has 16 pieces, hence 17
      // primitives and 3 * 16 + 3 = 51 points.
      n_prims = faces * (f.tris.size() + 1);
      n_pts = faces * (3 * f.tris.size() + f.corners.size() / npc);
    }
    out.prims.reserve(n_prims);
    out.pts.reserve(n_pts);
  }
  std::vector<Vec3> vpos;
  std::vector<double> vval;
  auto interp = [&](std::size_t c, const double* N, Vec3& pos, double& val) {
    pos = {0.0, 0.0, 0.0};
    val = 0.0;
    for (std::size_t j = 0; j < npc; ++j) {
      const Vec3& P = (*pts)[c * npc + j];
      pos[0] += N[j] * P[0];
      pos[1] += N[j] * P[1];
      pos[2] += N[j] * P[2];
      val += N[j] * node_values[c * npc + j];
    }
  };
  std::size_t face_index = 0;
  Poller poll(cancel);
  for (std::size_t c = 0; c < cells; ++c) {
    ROR_TRY(poll.tick());
    if (sub->dim == 0) {
      out.point((*pts)[c * npc], colormap(cmap, node_values[c * npc], vmin, vmax));
      continue;
    }
    if (sub->dim == 1) {
      const std::size_t nv = sub->seg_shape.size() / npc;
      vpos.resize(nv);
      vval.resize(nv);
      for (std::size_t u = 0; u < nv; ++u) interp(c, sub->seg_shape.data() + u * npc, vpos[u], vval[u]);
      // The pieces of one cell are painted as one group.
      for (std::size_t u = 0; u + 1 < nv; ++u) {
        const Vec3 piece[2] = {vpos[u], vpos[u + 1]};
        // A piece has one flat colour, taken at the mean of its end values. Its first piece is not
        // joined, so each cell starts a new group.
        out.add(PrimKind::Segment, colormap(cmap, (vval[u] + vval[u + 1]) / 2.0, vmin, vmax), false, piece, u > 0);
      }
      continue;
    }
    bool finite = true;
    // Checked over the whole cell, not per face: interp sums over all npc nodes and 0 times NaN is
    // NaN, so one bad node would spoil the values even on faces it does not touch.
    for (std::size_t j = 0; j < npc; ++j) finite = finite && std::isfinite(node_values[c * npc + j]);
    for (std::size_t fi = 0; fi < sub->faces.size(); ++fi) {
      if (skin && !(*skin)[c * sub->faces.size() + fi]) continue;
      const FaceSubdivision& f = sub->faces[fi];
      // A face at a high level is thousands of pieces: counted as such.
      ROR_TRY(poll.tick(f.tris.size()));
      const std::size_t nv = f.shape.size() / npc;
      vpos.resize(nv);
      vval.resize(nv);
      for (std::size_t u = 0; u < nv; ++u) interp(c, f.shape.data() + u * npc, vpos[u], vval[u]);
      // The pieces, then the outline, painted as one group at the
      // outline's depth: the outline is never covered by its own face.
      bool first = true;
      // Without pieces `first` stays true, and the outline then starts its own group instead of
      // joining the face painted before it.
      if (finite) {
        for (const auto& t : f.tris) {
          const Vec3 tri[3] = {vpos[t[0]], vpos[t[1]], vpos[t[2]]};
          const double v = mean3(vval[t[0]], vval[t[1]], vval[t[2]]);
          out.add(PrimKind::Polygon, colormap(cmap, v, vmin, vmax), false, tri, !first);
          first = false;
        }
      }
      const std::size_t nc = f.corners.size() / npc;
      Vec3 loop[4];
      for (std::size_t j = 0; j < nc; ++j) {
        double unused;
        interp(c, f.corners.data() + j * npc, loop[j], unused);
      }
      // A cell with a value that is not a number is left unfilled, with
      // its whole outline.
      out.add(PrimKind::Outline, RgbColor{0, 0, 0}, false, std::span<const Vec3>(loop, nc), !first,
              finite ? flags[face_index] : std::uint8_t{0xff});
      const std::span<const Vec3> cell(pts->data() + c * npc, npc);
      if (sub->dim == 2) add_face_extra(out, cell, nullptr, nc, npc);
      else add_face_extra(out, cell, facets[fi].nodes.data(), nc, facets[fi].nodes.size());
      // Not reached for faces the skin leaves out, since they have no flag.
      ++face_index;
    }
  }
  return out;
}

}  // namespace ror::viz
