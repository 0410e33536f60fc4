#include "geometry/project.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "atoms/element_kind.hpp"
#include "atoms/interpolation.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/format.hpp"
#include "geometry/cell_snapshot.hpp"
#include "core/parallel.hpp"

namespace ror::ops::geom {

namespace {

Interpolation family_of(const ElementKind& k) {
  return k.degree() == Interpolation::LAGRANGE2 ? Interpolation::LAGRANGE2 : Interpolation::LAGRANGE1;
}

// Σ w_i x_i over the facet's nodes.
void foot_of(const CellSnapshot& s, std::size_t c, std::span<const double> w, std::span<double> foot) {
  const std::span<const double> x = s.cell_positions(c);
  for (std::size_t a = 0; a < s.dim; ++a) {
    double v = 0.0;
    for (std::size_t i = 0; i < w.size(); ++i) v += w[i] * x[i * s.dim + a];
    foot[a] = v;
  }
}

// |p − foot(xi)|² on facet c; the foot goes to `f` (d values).
double distance2_at(const CellSnapshot& s, std::size_t c, std::span<const double> p, std::span<const double> xi,
                    std::span<double> f) {
  const ElementKind& k = kind(s.cells[c].type);
  std::array<double, kMaxNodesPerCell> w{};
  const std::span<double> wc(w.data(), s.cells[c].count);
  k.shape_into(xi, wc);
  foot_of(s, c, wc, f);
  double dist = 0.0;
  for (std::size_t j = 0; j < s.dim; ++j) dist += (p[j] - f[j]) * (p[j] - f[j]);
  return dist;
}

// The corners of a facet's reference cell, in order around it, for the
// searches along its sides: a triangle's (0,0), (1,0), (0,1); a
// quadrangle's (±1, ±1).
std::span<const std::array<double, 2>> reference_corners(ElementType type) {
  static constexpr std::array<std::array<double, 2>, 3> triangle{{{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}}};
  static constexpr std::array<std::array<double, 2>, 4> quadrangle{{{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}};
  switch (type) {
    case ElementType::TRI3:
    case ElementType::TRI6: return triangle;
    case ElementType::QUA4:
    case ElementType::QUA8:
    case ElementType::QUA9: return quadrangle;
    default: return {};
  }
}

// The point of the side a→b of a surface facet's reference cell whose
// image is closest to p: Gauss-Newton on the side's parameter s in [0, 1],
// clamped after each step (exact after one step on the straight sides of
// linear facets). Returns the squared distance; xi receives the point.
double closest_on_side(const CellSnapshot& s, std::size_t c, std::span<const double> p,
                       const std::array<double, 2>& a, const std::array<double, 2>& b, std::span<double> xi) {
  const ElementKind& k = kind(s.cells[c].type);
  const std::size_t d = s.dim, npc = s.cells[c].count;
  const std::span<const double> x = s.cell_positions(c);
  std::array<double, kMaxNodesPerCell> w{};
  std::array<double, kMaxNodesPerCell * 2> dw{};
  const std::array<double, 2> e{b[0] - a[0], b[1] - a[1]};
  double t = 0.5;
  for (int step = 0; step < 40; ++step) {
    xi[0] = a[0] + t * e[0];
    xi[1] = a[1] + t * e[1];
    k.shape_into(xi, std::span<double>(w.data(), npc));
    k.dshape_into(xi, std::span<double>(dw.data(), npc * 2));
    double jr = 0.0, jj = 0.0;
    for (std::size_t j = 0; j < d; ++j) {
      double v = 0.0, dv = 0.0;
      for (std::size_t i = 0; i < npc; ++i) {
        v += w[i] * x[i * d + j];
        dv += (dw[i * 2] * e[0] + dw[i * 2 + 1] * e[1]) * x[i * d + j];
      }
      jr += dv * (p[j] - v);
      jj += dv * dv;
    }
    if (!(jj > 1e-300)) break;
    const double delta = jr / jj;
    t = std::clamp(t + delta, 0.0, 1.0);
    if (!(std::fabs(delta) > 1e-12)) break;
  }
  xi[0] = a[0] + t * e[0];
  xi[1] = a[1] + t * e[1];
  std::array<double, 3> f{};
  return distance2_at(s, c, p, xi, std::span<double>(f.data(), d));
}

// The point of facet c closest to p, into xi; returns its squared
// distance. The Gauss-Newton search in the reference cell, clamped after
// each step, finds an interior foot; when it ends on the border of the
// reference cell the closest point may lie on another part of the border
// than the clamp chose (clamping in reference coordinates is not a
// projection in space), so every side of a surface facet is searched as
// well and the nearest of these points kept. For linear facets (SEG2,
// TRI3, QUA4, whose sides are straight) the result is the exact closest
// point.
double closest_on_facet(const CellSnapshot& s, std::size_t c, std::span<const double> p, std::span<double> xi) {
  const ElementType type = s.cells[c].type;
  const ElementKind& k = kind(type);
  const std::size_t t = k.topological_dim();
  invert_cell_map(s, c, p, true, xi);
  std::array<double, 3> f{};
  const std::span<double> foot(f.data(), s.dim);
  double best = distance2_at(s, c, p, xi, foot);
  const auto corners = reference_corners(type);
  // An interior foot (off the border by more than round-off) is a
  // stationary point of the distance: nothing on the border is searched.
  if (t != 2 || corners.empty() || k.contains_ref(xi, -1e-12)) return best;
  std::array<double, 2> side{};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const double dist =
        closest_on_side(s, c, p, corners[i], corners[(i + 1) % corners.size()], std::span<double>(side.data(), 2));
    if (dist < best) {
      best = dist;
      xi[0] = side[0];
      xi[1] = side[1];
    }
  }
  return best;
}

// The normal of facet c (not normalised) from its shape derivatives `dn`
// at a point: the tangent's left normal of a 2-D segment, the cross product
// of the two tangents of a surface facet.
std::array<double, 3> facet_normal(const CellSnapshot& s, std::size_t c, std::span<const double> dn) {
  const ElementKind& k = kind(s.cells[c].type);
  const std::size_t d = s.dim, t = k.topological_dim(), npc = s.cells[c].count;
  const std::span<const double> x = s.cell_positions(c);
  std::array<std::array<double, 3>, 2> tangent{};
  for (std::size_t a = 0; a < t; ++a)
    for (std::size_t i = 0; i < npc; ++i)
      for (std::size_t j = 0; j < d; ++j) tangent[a][j] += dn[i * t + a] * x[i * d + j];
  if (d == 2) return {tangent[0][1], -tangent[0][0], 0.0};
  const auto& u = tangent[0];
  const auto& v = tangent[1];
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

// The unit normal of facet c at xi, or nothing for a degenerate facet.
std::optional<std::array<double, 3>> unit_normal(const CellSnapshot& s, std::size_t c, std::span<const double> xi) {
  const ElementKind& k = kind(s.cells[c].type);
  const std::size_t t = k.topological_dim(), npc = s.cells[c].count;
  std::array<double, kMaxNodesPerCell * 2> dn{};
  k.dshape_into(xi, std::span<double>(dn.data(), npc * t));
  std::array<double, 3> n = facet_normal(s, c, std::span<const double>(dn.data(), npc * t));
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(len >= 1e-300)) return std::nullopt;
  for (double& v : n) v /= len;
  return n;
}

// How nearly the offset p − foot is along the facet's normal: |gap| / |p − foot|
// (1 when the point lies straight above the foot); 0 for a degenerate facet.
double alignment(const CellSnapshot& s, std::size_t c, std::span<const double> p, std::span<const double> xi) {
  std::array<double, 3> f{};
  const double dist = distance2_at(s, c, p, xi, std::span<double>(f.data(), s.dim));
  const auto n = unit_normal(s, c, xi);
  if (!n || !(dist > 0.0)) return 0.0;
  double gap = 0.0;
  for (std::size_t j = 0; j < s.dim; ++j) gap += (p[j] - f[j]) * (*n)[j];
  return std::fabs(gap) / std::sqrt(dist);
}

// The winner's projection: weights, foot, unit normal and gap at xi.
Result<Projection> finish(const CellSnapshot& s, std::size_t c, std::span<const double> p,
                          std::span<const double> xi) {
  const ElementKind& k = kind(s.cells[c].type);
  const Interpolation family = family_of(k);
  const std::size_t d = s.dim;
  Projection out;
  out.xi.assign(xi.begin(), xi.end());
  out.weights = ROR_TRY(shape(family, s.cells[c].type, xi));
  out.foot.assign(d, 0.0);
  foot_of(s, c, out.weights, out.foot);
  const std::vector<double> dn = ROR_TRY(dshape_dxi(family, s.cells[c].type, xi));
  const std::array<double, 3> n = facet_normal(s, c, dn);
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len < 1e-300) return fail("project_points: degenerate facet (zero normal)");
  out.normal.resize(d);
  double gap = 0.0;
  for (std::size_t j = 0; j < d; ++j) {
    out.normal[j] = n[j] / len;
    gap += (p[j] - out.foot[j]) * out.normal[j];
  }
  const std::span<const NodeId> nodes = s.cell_nodes(c);
  out.nodes.assign(nodes.begin(), nodes.end());
  out.cell = {s.cells[c].submesh, s.cells[c].cell};
  out.gap = gap;
  return out;
}

}  // namespace

Result<std::vector<Projection>> project_points(const Mesh& mesh, std::span<const std::vector<double>> points) {
  std::size_t d = 0;
  {
    const CoordsHandle coords = ROR_TRY(mesh.coords());
    d = coords.read()->dim();
  }
  // A normal is a tangent turned in the plane or the cross product of two
  // tangents: nothing defines it on a line or beyond three dimensions.
  if (d != 2 && d != 3)
    return fail("project_points: facet normals exist only in 2-D and 3-D spaces, but the surface mesh lives in {}-D",
                d);
  CellSnapshot s = ROR_TRY(snapshot_cells(mesh, [&](std::size_t si, ElementType type) -> Result<bool> {
    const std::size_t t = kind(type).topological_dim();
    if (t + 1 != d)
      return fail("project_points: submesh {} is {} (topological dim {}) but the surface of a {}-D space must have dim {}",
                  si, name(type), t, d, d - 1);
    return true;
  }));
  if (s.cells.empty()) return fail("project_points: the surface mesh carries no facet");
  s.dim = d;
  for (const auto& p : points)
    if (p.size() != d) return fail("project_points: point has dim {} but the surface lives in {}-D", p.size(), d);

  std::vector<Projection> out(points.size());
  ROR_TRY(par::try_for_each_piece(points.size(), par::kMinItems, [&](std::size_t begin, std::size_t end) -> Status {
    std::array<double, kMaxTopologicalDim> xi{}, best_xi{};
    for (std::size_t i = begin; i < end; ++i) {
      const std::span<const double> p = points[i];
      std::optional<std::size_t> best;
      double best_d = 0.0, tie = 0.0;
      for (std::size_t c = 0; c < s.cells.size(); ++c) {
        const std::span<const double> lo = s.cell_lo(c), hi = s.cell_hi(c);
        if (best) {
          double e = 0.0;
          for (std::size_t j = 0; j < d; ++j) {
            const double ej = lo[j] > p[j] ? lo[j] - p[j] : (p[j] > hi[j] ? p[j] - hi[j] : 0.0);
            e += ej * ej;
          }
          if (e > best_d + tie) continue;
        }
        const std::size_t t = kind(s.cells[c].type).topological_dim();
        const std::span<double> x(xi.data(), t);
        const double dist = closest_on_facet(s, c, p, x);
        // Squared distances to facets that share the closest point (an
        // edge or a corner of the surface) are equal but for round-off in
        // the feet, about eps·|coordinates|·distance: such a tie goes to
        // the facet whose normal lies most nearly along the offset from
        // the foot to the point (its gap is the nearest to the distance),
        // then to the facet met first (sub-mesh order, cell order).
        double scale = 0.0;
        for (std::size_t j = 0; j < d; ++j)
          scale = std::fmax(scale, std::fmax(std::fabs(p[j]), std::fmax(std::fabs(lo[j]), std::fabs(hi[j]))));
        const double within = 1e-13 * (dist + scale * std::sqrt(dist));
        bool take = !best || dist < best_d - std::fmax(within, tie);
        if (!take && best && !(dist > best_d + std::fmax(within, tie))) {
          const std::span<const double> bx(best_xi.data(), kind(s.cells[*best].type).topological_dim());
          take = alignment(s, c, p, x) > alignment(s, *best, p, bx) + 1e-12;
        }
        if (take) {
          best = c;
          best_d = dist;
          tie = within;
          std::copy(x.begin(), x.end(), best_xi.begin());
        }
      }
      const std::size_t t = kind(s.cells[*best].type).topological_dim();
      out[i] = ROR_TRY(finish(s, *best, p, std::span<const double>(best_xi.data(), t)));
    }
    return {};
  }));
  return out;
}

}  // namespace ror::ops::geom
