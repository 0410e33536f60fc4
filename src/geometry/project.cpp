#include "geometry/project.hpp"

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

// The winner's projection: weights, foot, unit normal and gap at xi.
Result<Projection> finish(const CellSnapshot& s, std::size_t c, std::span<const double> p,
                          std::span<const double> xi) {
  const ElementKind& k = kind(s.cells[c].type);
  const Interpolation family = family_of(k);
  const std::size_t d = s.dim, t = k.topological_dim(), npc = s.cells[c].count;
  Projection out;
  out.xi.assign(xi.begin(), xi.end());
  out.weights = ROR_TRY(shape(family, s.cells[c].type, xi));
  out.foot.assign(d, 0.0);
  foot_of(s, c, out.weights, out.foot);
  const std::vector<double> dn = ROR_TRY(dshape_dxi(family, s.cells[c].type, xi));
  const std::span<const double> x = s.cell_positions(c);
  std::array<std::array<double, 3>, 2> tangent{};
  for (std::size_t a = 0; a < t; ++a)
    for (std::size_t i = 0; i < npc; ++i)
      for (std::size_t j = 0; j < d; ++j) tangent[a][j] += dn[i * t + a] * x[i * d + j];
  std::array<double, 3> n{};
  if (d == 2) {
    n = {tangent[0][1], -tangent[0][0], 0.0};
  } else {
    const auto& u = tangent[0];
    const auto& v = tangent[1];
    n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  }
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
    std::array<double, kMaxNodesPerCell> w{};
    std::array<double, 3> f{};
    for (std::size_t i = begin; i < end; ++i) {
      const std::span<const double> p = points[i];
      std::optional<std::size_t> best;
      double best_d = 0.0;
      for (std::size_t c = 0; c < s.cells.size(); ++c) {
        if (best) {
          const std::span<const double> lo = s.cell_lo(c), hi = s.cell_hi(c);
          double e = 0.0;
          for (std::size_t j = 0; j < d; ++j) {
            const double ej = lo[j] > p[j] ? lo[j] - p[j] : (p[j] > hi[j] ? p[j] - hi[j] : 0.0);
            e += ej * ej;
          }
          if (e >= best_d) continue;
        }
        const ElementKind& k = kind(s.cells[c].type);
        const std::size_t t = k.topological_dim();
        const std::span<double> x(xi.data(), t);
        invert_cell_map(s, c, p, true, x);
        const std::span<double> wc(w.data(), s.cells[c].count);
        ROR_TRY(shape_into(family_of(k), s.cells[c].type, x, wc));
        foot_of(s, c, wc, std::span<double>(f.data(), d));
        double dist = 0.0;
        for (std::size_t j = 0; j < d; ++j) dist += (p[j] - f[j]) * (p[j] - f[j]);
        if (!best || best_d > dist) {
          best = c;
          best_d = dist;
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
