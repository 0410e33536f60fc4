#include "models/kinds/shell/facet.hpp"

#include <cmath>

#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/shell/kirchhoff.hpp"

namespace ror::shell {

namespace {

double norm(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void cross(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// R·v (three rows of the frame) into out.
void rotate(const Frame& r, const double* v, double* out) {
  for (std::size_t i = 0; i < 3; ++i) out[i] = r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2];
}

void zero_rows(StrainOperator& b, std::size_t first, std::size_t count, std::size_t m) {
  for (std::size_t r = first; r < first + count; ++r)
    for (std::size_t j = 0; j < m; ++j) b.row(r)[j] = 0.0;
}

}  // namespace

Result<Frame> local_frame(const CellGeom& cell) {
  const auto x0 = cell.node_coord(0), x1 = cell.node_coord(1), x2 = cell.node_coord(2);
  double e1[3], e2[3], c[3];
  for (std::size_t i = 0; i < 3; ++i) {
    e1[i] = x1[i] - x0[i];
    e2[i] = x2[i] - x0[i];
  }
  const double l1 = norm(e1);
  if (!(l1 > kEpsilon)) return fail("Shell: cell {} is degenerate ({} is null)", cell.cell(), "the first edge");
  cross(e1, e2, c);
  const double lc = norm(c);
  if (!(lc > kEpsilon)) return fail("Shell: cell {} is degenerate ({} is null)", cell.cell(), "the normal");
  Frame r;
  for (std::size_t i = 0; i < 3; ++i) {
    r[i] = e1[i] / l1;
    r[6 + i] = c[i] / lc;
  }
  cross(&r[6], &r[0], &r[3]);
  return r;
}

void local_coords_into(const CellGeom& cell, const Frame& r, std::span<double> xy) {
  const auto x0 = cell.node_coord(0);
  for (std::size_t i = 0; i < cell.nodes_per_cell(); ++i) {
    const auto xi = cell.node_coord(i);
    const double d[3] = {xi[0] - x0[0], xi[1] - x0[1], xi[2] - x0[2]};
    xy[2 * i] = r[0] * d[0] + r[1] * d[1] + r[2] * d[2];
    xy[2 * i + 1] = r[3] * d[0] + r[4] * d[1] + r[5] * d[2];
  }
}

Status local_derivatives_into(const CellGeom& cell, const Frame& r, std::size_t g, std::span<double> d) {
  std::array<double, kMaxCellDofs> grad;
  ROR_TRY(cell.dn_dx(g, grad));
  for (std::size_t i = 0; i < cell.nodes_per_cell(); ++i) {
    const double* gi = &grad[3 * i];
    d[2 * i] = r[0] * gi[0] + r[1] * gi[1] + r[2] * gi[2];
    d[2 * i + 1] = r[3] * gi[0] + r[4] * gi[1] + r[5] * gi[2];
  }
  return {};
}

void local_dofs(std::size_t n, const Frame& r, std::span<const double> global, std::span<double> local) {
  for (std::size_t i = 0; i < 2 * n; ++i) rotate(r, &global[3 * i], &local[3 * i]);
}

void add_to_global_vector(std::size_t n, const Frame& r, std::span<const double> local, std::span<double> global) {
  for (std::size_t i = 0; i < 2 * n; ++i) {
    const double* f = &local[3 * i];
    for (std::size_t a = 0; a < 3; ++a) global[3 * i + a] += r[a] * f[0] + r[3 + a] * f[1] + r[6 + a] * f[2];
  }
}

Status b_into(const CellGeom& cell, const Frame& r, const kirchhoff::Setup* dk, std::size_t g, StrainOperator& b) {
  const std::size_t n = cell.nodes_per_cell(), m = 6 * n;
  zero_rows(b, 0, 7, m);
  std::array<double, 2 * kMaxNodes> d;
  ROR_TRY(local_derivatives_into(cell, r, g, d));
  const auto shape = cell.ref().n(g);
  for (std::size_t i = 0; i < n; ++i) {
    const double nx = d[2 * i], ny = d[2 * i + 1];
    const std::size_t u = 6 * i, v = u + 1, tx = u + 3, ty = u + 4, tz = u + 5;
    b.row(kEpsXX)[u] = nx;
    b.row(kEpsYY)[v] = ny;
    b.row(kEpsXY)[u] = ny;
    b.row(kEpsXY)[v] = nx;
    b.row(kDrill)[u] = 0.5 * ny;
    b.row(kDrill)[v] = -0.5 * nx;
    b.row(kDrill)[tz] = shape[i];
    if (!dk) {
      b.row(kKappaXX)[ty] = nx;
      b.row(kKappaYY)[tx] = -ny;
      b.row(kKappaXY)[tx] = -nx;
      b.row(kKappaXY)[ty] = ny;
    }
  }
  if (dk) return dk->bending_into(cell, g, b);
  return {};
}

Status shear_b_into(const CellGeom& cell, const Frame& r, std::size_t g, StrainOperator& b) {
  const std::size_t n = cell.nodes_per_cell(), m = 6 * n;
  zero_rows(b, kGammaXZ, 2, m);
  std::array<double, 2 * kMaxNodes> d;
  ROR_TRY(local_derivatives_into(cell, r, g, d));
  const auto shape = cell.ref().n(g);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t w = 6 * i + 2, tx = 6 * i + 3, ty = 6 * i + 4;
    b.row(kGammaXZ)[w] = d[2 * i];
    b.row(kGammaXZ)[ty] = shape[i];
    b.row(kGammaYZ)[w] = d[2 * i + 1];
    b.row(kGammaYZ)[tx] = -shape[i];
  }
  return {};
}

void accumulate(LocalMatrix& k, const StrainOperator& b, std::size_t first, const std::array<double, 9>& d,
                std::size_t m, double w) {
  const double* b0 = b.row(first);
  const double* b1 = b.row(first + 1);
  const double* b2 = b.row(first + 2);
  std::array<double, 3 * kMaxDofs> db;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < m; ++j)
      db[i * kMaxDofs + j] = d[3 * i] * b0[j] + d[3 * i + 1] * b1[j] + d[3 * i + 2] * b2[j];
  for (std::size_t l = 0; l < m; ++l) {
    if (b0[l] == 0.0 && b1[l] == 0.0 && b2[l] == 0.0) continue;
    double* kl = &k[l * kMaxDofs];
    for (std::size_t j = 0; j < m; ++j)
      kl[j] += w * (b0[l] * db[j] + b1[l] * db[kMaxDofs + j] + b2[l] * db[2 * kMaxDofs + j]);
  }
}

void accumulate_scalar(LocalMatrix& k, const StrainOperator& b, std::size_t first, std::size_t count, std::size_t m,
                       double a, double w) {
  for (std::size_t r = first; r < first + count; ++r) {
    const double* br = b.row(r);
    for (std::size_t i = 0; i < m; ++i) {
      if (br[i] == 0.0) continue;
      const double c = (a * w) * br[i];
      double* ki = &k[i * kMaxDofs];
      for (std::size_t j = 0; j < m; ++j) ki[j] += br[j] * c;
    }
  }
}

void to_global(const LocalMatrix& k_local, const Frame& r, std::size_t n, std::span<double> k_global) {
  const std::size_t m = 6 * n;
  // P = K·T: column j of block J is Σ_a K[l][3J + a]·R[a][j mod 3].
  std::array<double, kMaxDofs * kMaxDofs> p;
  for (std::size_t l = 0; l < m; ++l)
    for (std::size_t blk = 0; blk < 2 * n; ++blk)
      for (std::size_t c = 0; c < 3; ++c) {
        double s = 0.0;
        for (std::size_t a = 0; a < 3; ++a) {
          const double t = r[3 * a + c];
          if (t != 0.0) s += k_local[l * kMaxDofs + 3 * blk + a] * t;
        }
        p[l * kMaxDofs + 3 * blk + c] = s;
      }
  // K_global[i][j] += Σ_l T[l][i]·P[l][j], T[l][i] = R[l mod 3][i mod 3] in
  // the block of i.
  for (std::size_t blk = 0; blk < 2 * n; ++blk)
    for (std::size_t c = 0; c < 3; ++c) {
      double* out = &k_global[(3 * blk + c) * m];
      for (std::size_t a = 0; a < 3; ++a) {
        const double t = r[3 * a + c];
        if (t == 0.0) continue;
        const double* pl = &p[(3 * blk + a) * kMaxDofs];
        for (std::size_t j = 0; j < m; ++j) out[j] += t * pl[j];
      }
    }
}

std::array<double, 9> membrane_modulus(double e, double nu, double h) {
  const double c = e * h / (1.0 - nu * nu);
  return {c, c * nu, 0.0, c * nu, c, 0.0, 0.0, 0.0, c * (1.0 - nu) / 2.0};
}

std::array<double, 9> bending_modulus(double e, double nu, double h) {
  std::array<double, 9> d = membrane_modulus(e, nu, h);
  const double k = h * h / 12.0;
  for (double& v : d) v *= k;
  return d;
}

}  // namespace ror::shell
