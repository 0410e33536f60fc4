/*
 * Turns a three- or four-node cell in space into a flat local element, forms its strain rows and
 * stiffness sums there, and carries vectors and matrices between local and global unknowns. The
 * local description comes first, because the later routines read its frame, coordinates and
 * heights; point derivatives, strain rows and modulus-weighted sums follow in that order. Unknowns
 * pass through the frame, then the rigid links, then the director ties. Forces and matrices return
 * through the transposes in reverse, ties first and frame last. The ties themselves come from a
 * table of the cells around each node.
 */
#include "models/kinds/shell/facet.hpp"

#include <algorithm>
#include <cmath>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/shell/kirchhoff.hpp"

namespace ror::shell {

namespace {

double norm(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// `out` must not overlap `a` or `b`: out[0] is written while a[0] and b[0] are still needed for
// the other two components.
void cross(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// R·v (three rows of the frame) into out.
void rotate(const Frame& r, const double* v, double* out) {
  // `v` is read again for each component, so `out` must be separate storage; local_dofs therefore
  // cannot work in place.
  for (std::size_t i = 0; i < 3; ++i) out[i] = r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2];
}

// StrainOperator starts uninitialised, so the rows must be cleared before terms are added. Only
// the first m columns are cleared: for a triangle (m = 18) columns 18 to 23 stay undefined, and
// the sums must stop at m.
void zero_rows(StrainOperator& b, std::size_t first, std::size_t count, std::size_t m) {
  for (std::size_t r = first; r < first + count; ++r)
    for (std::size_t j = 0; j < m; ++j) b.row(r)[j] = 0.0;
}

// The shear gap of side i → j as a row over the local unknowns:
// (w_j − w_i) + (β_i + β_j)/2 · (x_j − x_i), the side's length times its
// mean tangential shear.
void add_side_gap(const Facet& f, std::size_t i, std::size_t j, double s, double* row) {
  // Adds s times the gap, so the caller clears the row first. For a side from (0, 0) to (2, 0) and
  // s = 1 the entries are −1 and +1 on w_i and w_j and +1 on both θy. The tilt w = −θ·x with θy =
  // θ then gives −2θ + θ + θ = 0, no shear.
  const double dx = f.xy[2 * j] - f.xy[2 * i], dy = f.xy[2 * j + 1] - f.xy[2 * i + 1];
  for (const std::size_t k : {i, j}) {
    const std::size_t w = 6 * k + 2, tx = w + 1, ty = w + 2;
    row[w] += (k == j ? s : -s);
    row[ty] += 0.5 * dx * s;   // β_x = θy
    row[tx] += -0.5 * dy * s;  // β_y = −θx
  }
}

}  // namespace

Result<Facet> facet_of(const CellGeom& cell) {
  Facet f;
  f.n = cell.nodes_per_cell();
  f.cell = cell.cell();
  const std::size_t n = f.n;
  double x[kMaxNodes][3];
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = cell.node_coord(i);
    for (std::size_t a = 0; a < 3; ++a) x[i][a] = c[a];
  }
  // The longest side sets the scale for the tolerances below, which makes the refusals independent
  // of the length unit.
  double size = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    const double d[3] = {x[j][0] - x[i][0], x[j][1] - x[i][1], x[j][2] - x[i][2]};
    size = std::max(size, norm(d));
  }
  double e1[3], c[3];
  for (std::size_t a = 0; a < 3; ++a) e1[a] = x[1][a] - x[0][a];
  const double l1 = norm(e1);
  // The tests are written as !(a > b) so that a NaN coordinate fails them too, instead of slipping
  // through a plain a <= b.
  if (!(size > 0.0) || !(l1 > kFlatness * size))
    return fail("Shell: cell {} is degenerate ({} is null)", f.cell, "the first edge");
  if (n == 3) {
    const double e2[3] = {x[2][0] - x[0][0], x[2][1] - x[0][1], x[2][2] - x[0][2]};
    cross(e1, e2, c);
  } else {
    // The normal is perpendicular to both diagonals, so nodes 0 and 2 share one height and nodes 1
    // and 3 another. Measured from the centroid the two heights are opposite, which gives the +z,
    // −z, +z, −z pattern.
    const double d1[3] = {x[2][0] - x[0][0], x[2][1] - x[0][1], x[2][2] - x[0][2]};
    const double d2[3] = {x[3][0] - x[1][0], x[3][1] - x[1][1], x[3][2] - x[1][2]};
    cross(d1, d2, c);
  }
  // The normal test cannot replace this one for a quadrangle: if nodes 2 and 3 coincide, the
  // diagonals still have a non-zero cross product, and only the side between them shows the
  // collapse.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    const double d[3] = {x[j][0] - x[i][0], x[j][1] - x[i][1], x[j][2] - x[i][2]};
    if (!(norm(d) > kFlatness * size))
      return fail("Shell: cell {} has a side of zero length between local nodes {} and {}", f.cell, i, j);
  }
  const double lc = norm(c);
  // A cross product is an area, hence the tolerance times size squared, where the lengths above
  // take size once.
  if (!(lc > kFlatness * size * size)) return fail("Shell: cell {} is degenerate ({} is null)", f.cell, "the normal");
  Frame& r = f.r;
  for (std::size_t a = 0; a < 3; ++a) r[6 + a] = c[a] / lc;
  // e_x: the first edge without its component along the normal.
  const double along = dot(e1, &r[6]);
  double ex[3] = {e1[0] - along * r[6], e1[1] - along * r[7], e1[2] - along * r[8]};
  const double lx = norm(ex);
  // On a strongly warped quadrangle the first edge can be long and yet nearly parallel to the
  // normal, leaving no direction for e_x once its normal part is removed.
  if (!(lx > kFlatness * size)) return fail("Shell: cell {} is degenerate ({} is null)", f.cell, "the first edge");
  for (std::size_t a = 0; a < 3; ++a) r[a] = ex[a] / lx;
  // e_y = e_z × e_x closes a right-handed frame; both rows must already be unit vectors, since e_y
  // is not normalised itself.
  cross(&r[6], &r[0], &r[3]);
  double centre[3] = {0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t a = 0; a < 3; ++a) centre[a] += x[i][a] / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d[3] = {x[i][0] - x[0][0], x[i][1] - x[0][1], x[i][2] - x[0][2]};
    const double dc[3] = {x[i][0] - centre[0], x[i][1] - centre[1], x[i][2] - centre[2]};
    f.xy[2 * i] = dot(&r[0], d);
    f.xy[2 * i + 1] = dot(&r[3], d);
    // A triangle gets an exact zero, so rounding can never switch on its links. For a quadrangle
    // the test below is exact as well: a height of rounding size sets `warped`, and the links then
    // run with that tiny z.
    f.z[i] = n == 3 ? 0.0 : dot(&r[6], dc);
    if (f.z[i] != 0.0) f.warped = true;
  }
  if (n == 4)
    for (std::size_t k = 0; k < 4; ++k) {
      // With e_z taken from the diagonals a convex cell runs counter-clockwise, so each corner
      // product is positive: corner 0 of a unit square gives 1·1 − 0·0 = 1, a re-entrant corner a
      // negative value. The bilinear Jacobian determinant is a quarter of this product at each
      // corner and linear in between, so positive corners keep it positive over the whole cell.
      const std::size_t next = (k + 1) % 4, prev = (k + 3) % 4;
      const double ax = f.xy[2 * next] - f.xy[2 * k], ay = f.xy[2 * next + 1] - f.xy[2 * k + 1];
      const double bx = f.xy[2 * prev] - f.xy[2 * k], by = f.xy[2 * prev + 1] - f.xy[2 * k + 1];
      if (!(ax * by - ay * bx > kFlatness * size * size))
        return fail(
            "Shell: cell {} is not a convex quadrangle (its corner {} is folded or flat) — a bow-tie or re-entrant "
            "cell",
            f.cell, k);
    }
  return f;
}

// The sums build the Jacobian from the projected coordinates in f.xy, not from the real nodes, so
// derivatives and weight belong to the flat facet even when the cell is warped.
Result<FacetPoint> point_of(const Facet& f, const CellGeom& cell, std::size_t g) {
  const RefData& ref = cell.ref();
  const std::size_t n = f.n;
  FacetPoint p;
  const auto shape = ref.n(g);
  const auto dn = ref.dn(g);
  for (std::size_t i = 0; i < n; ++i) {
    p.n[i] = shape[i];
    p.x_xi += dn[2 * i] * f.xy[2 * i];
    p.y_xi += dn[2 * i] * f.xy[2 * i + 1];
    p.x_eta += dn[2 * i + 1] * f.xy[2 * i];
    p.y_eta += dn[2 * i + 1] * f.xy[2 * i + 1];
  }
  p.det = p.x_xi * p.y_eta - p.x_eta * p.y_xi;
  if (!(p.det > 0.0)) return fail("Shell: cell {} is degenerate (its in-plane Jacobian vanishes)", f.cell);
  // The inverse Jacobian in closed form: with x = 2ξ and y = 3η, det is 6, ξ_x = 3/6 = 0.5 and η_y
  // = 2/6 = 1/3.
  const double xi_x = p.y_eta / p.det, eta_x = -p.y_xi / p.det, xi_y = -p.x_eta / p.det, eta_y = p.x_xi / p.det;
  for (std::size_t i = 0; i < n; ++i) {
    p.d[2 * i] = xi_x * dn[2 * i] + eta_x * dn[2 * i + 1];
    p.d[2 * i + 1] = xi_y * dn[2 * i] + eta_y * dn[2 * i + 1];
  }
  p.weight = ref.gauss_w[g] * p.det;
  return p;
}

void local_dofs(const Facet& f, std::span<const double> global, std::span<double> local) {
  // Translations and rotations are rotated as separate blocks of three, hence 2·n blocks. This
  // must precede the links, which combine rotations and heights in the facet's own axes.
  for (std::size_t i = 0; i < 2 * f.n; ++i) rotate(f.r, &global[3 * i], &local[3 * i]);
  if (!f.warped) return;
  for (std::size_t i = 0; i < f.n; ++i) {
    // Only u and v change, and the θ they read stay as they are. With z = 0.1 and θy = 0.02 the
    // projected node's u is 0.002 less than the real node's.
    double* u = &local[6 * i];
    u[0] -= f.z[i] * u[4];
    u[1] += f.z[i] * u[3];
  }
}

void add_to_global_vector(const Facet& f, std::span<const double> local, std::span<double> global) {
  const Frame& r = f.r;
  // Works on a copy of each node's six values, so `local` is left intact, and adds to `global`,
  // which the caller must have initialised. The links are undone before the rotation, the reverse
  // of local_dofs.
  for (std::size_t node = 0; node < f.n; ++node) {
    std::array<double, 6> q;
    for (std::size_t a = 0; a < 6; ++a) q[a] = local[6 * node + a];
    // The transpose of the links: the force on the projected node adds its
    // moment arm to the real node's moments.
    q[4] -= f.z[node] * q[0];
    // The signs mirror those of local_dofs, so that both sides do the same work: a force of 10
    // along e_x at z = 0.1 gives a moment of −1 about e_y, matching 10·(−0.1·θy).
    q[3] += f.z[node] * q[1];
    for (std::size_t half = 0; half < 2; ++half) {
      const double* v = &q[3 * half];
      double* out = &global[6 * node + 3 * half];
      for (std::size_t a = 0; a < 3; ++a) out[a] += r[a] * v[0] + r[3 + a] * v[1] + r[6 + a] * v[2];
    }
  }
}

Status b_into(const Facet& f, const FacetPoint& p, const kirchhoff::Setup& dk, std::span<const double> xi,
              StrainOperator& b) {
  const std::size_t n = f.n, m = 6 * n;
  // Clears rows 0 to 6 only. The two shear rows are left untouched, so shear_into must fill them
  // before a caller reads them.
  zero_rows(b, 0, 7, m);
  for (std::size_t i = 0; i < n; ++i) {
    const double nx = p.d[2 * i], ny = p.d[2 * i + 1];
    const std::size_t u = 6 * i, v = u + 1, tz = u + 5;
    b.row(kEpsXX)[u] = nx;
    b.row(kEpsYY)[v] = ny;
    b.row(kEpsXY)[u] = ny;
    b.row(kEpsXY)[v] = nx;
    // The drilling strain is θz − (∂v/∂x − ∂u/∂y)/2. For a rigid turn θ about the normal, u = −θ·y
    // and v = θ·x, and the three terms give −θ/2 − θ/2 + θ = 0.
    b.row(kDrill)[u] = 0.5 * ny;
    b.row(kDrill)[v] = -0.5 * nx;
    b.row(kDrill)[tz] = p.n[i];
  }
  return dk.bending_into(f, xi, b);
}

// Needs at least one point, since the sum is divided by their number, and ks > 0 and nu < 1 for a
// finite positive ratio. With h = 0.1, ks = 5/6 and nu = 0.3 a point adds 0.01/0.5833 ≈ 0.0171.
double shear_ratio(std::span<const SectionPoint> s) {
  double ratio = 0.0;
  for (const SectionPoint& q : s) ratio += q.h * q.h / (q.ks * (1.0 - q.nu));
  return ratio / static_cast<double>(s.size());
}

SideFactors side_factors(const Facet& f, double ratio) {
  SideFactors c{};
  for (std::size_t k = 0; k < f.n; ++k) {
    const std::size_t j = (k + 1) % f.n;
    const double dx = f.xy[2 * j] - f.xy[2 * k], dy = f.xy[2 * j + 1] - f.xy[2 * k + 1];
    // With ratio 0.0171 a side of length 1 has φ ≈ 0.034, so bend ≈ 0.967 and shear ≈ 0.033; a
    // side of length 0.1 has φ ≈ 3.43, so bend ≈ 0.226 and shear ≈ 0.774. For a triangle the
    // fourth entries stay zero.
    const double phi = 2.0 * ratio / (dx * dx + dy * dy);
    c.bend[k] = 1.0 / (1.0 + phi);
    c.shear[k] = phi / (1.0 + phi);
  }
  return c;
}

void shear_into(const Facet& f, const FacetPoint& p, std::span<const double> xi, const SideFactors& c,
                StrainOperator& b) {
  const std::size_t n = f.n, m = 6 * n;
  zero_rows(b, kGammaXZ, 2, m);
  double* gx = b.row(kGammaXZ);
  double* gy = b.row(kGammaYZ);
  if (n == 3) {
    // γ = Σ_k G_k·(λ_i∇λ_j − λ_j∇λ_i) over the sides k: i → j.
    std::array<double, kMaxDofs> gap;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t i = k, j = (k + 1) % 3;
      // Along side i → j the function (λ_i∇λ_j − λ_j∇λ_i) dotted with the side vector is λ_i + λ_j
      // = 1, and it has no tangential part on the other two sides. Each side therefore gets back
      // exactly its own scaled gap.
      const double fx = p.n[i] * p.d[2 * j] - p.n[j] * p.d[2 * i];
      const double fy = p.n[i] * p.d[2 * j + 1] - p.n[j] * p.d[2 * i + 1];
      gap.fill(0.0);
      add_side_gap(f, i, j, c.shear[k], gap.data());
      // Here c is a column number that hides the side factors of the same name; the factor for
      // this side has already been applied inside `gap`.
      for (std::size_t c = 0; c < m; ++c) {
        gx[c] += fx * gap[c];
        gy[c] += fy * gap[c];
      }
    }
    return;
  }
  // Covariant components: e_ξ from the sides 0 → 1 (η = −1) and 3 → 2
  // (η = +1), e_η from the sides 0 → 3 (ξ = −1) and 1 → 2 (ξ = +1); each
  // side's tangential covariant shear is half its gap.
  std::array<double, kMaxDofs> e_xi{}, e_eta{};
  const double s = xi[0], t = xi[1];
  // The 0.25 is one half for the gap, as a reference side has length 2, times one half from the
  // blend (1 ∓ t)/2. The sides run 3 → 2 and 0 → 3, against the corner numbering, so that opposite
  // sides point the same way; their factors still sit at indices 2 and 3 because a factor depends
  // only on the side's length.
  add_side_gap(f, 0, 1, 0.25 * (1.0 - t) * c.shear[0], e_xi.data());
  add_side_gap(f, 3, 2, 0.25 * (1.0 + t) * c.shear[2], e_xi.data());
  add_side_gap(f, 0, 3, 0.25 * (1.0 - s) * c.shear[3], e_eta.data());
  add_side_gap(f, 1, 2, 0.25 * (1.0 + s) * c.shear[1], e_eta.data());
  const double xi_x = p.y_eta / p.det, eta_x = -p.y_xi / p.det, xi_y = -p.x_eta / p.det, eta_y = p.x_xi / p.det;
  for (std::size_t c = 0; c < m; ++c) {
    gx[c] = xi_x * e_xi[c] + eta_x * e_eta[c];
    gy[c] = xi_y * e_xi[c] + eta_y * e_eta[c];
  }
}

// Forms D·B once, then adds B^T·(D·B) to k, which the caller must have cleared. D need not be
// symmetric here, though tie_matrix later relies on a symmetric k.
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
    // The membrane rows touch only u and v, so for a quadrangle 16 of the 24 rows of k are skipped
    // here.
    if (b0[l] == 0.0 && b1[l] == 0.0 && b2[l] == 0.0) continue;
    double* kl = &k[l * kMaxDofs];
    for (std::size_t j = 0; j < m; ++j)
      kl[j] += w * (b0[l] * db[j] + b1[l] * db[kMaxDofs + j] + b2[l] * db[2 * kMaxDofs + j]);
  }
}

// For rows that share one modulus and do not couple, such as the drilling row alone or the two
// shear rows together; `a` is the modulus and `w` the integration weight.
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

// On a warped facet the links are applied to k_local in place, so the caller must not reuse it as
// the unlinked matrix afterwards. k_global is added to.
void to_global(LocalMatrix& k_local, const Facet& f, std::span<double> k_global) {
  const std::size_t n = f.n, m = 6 * n;
  const Frame& r = f.r;
  if (f.warped) {
    // L^T·K·L with the rigid links: column θy_i −= z_i·column u_i, column
    // θx_i += z_i·column v_i, then the same on the rows.
    for (std::size_t i = 0; i < n; ++i) {
      const double z = f.z[i];
      const std::size_t u = 6 * i, v = u + 1, tx = u + 3, ty = u + 4;
      // Each pass reads only the u and v entries and writes only the θ entries, so the order of
      // the nodes does not matter. The row pass must work on the result of the column pass to
      // produce the z² terms on the rotations.
      for (std::size_t l = 0; l < m; ++l) {
        double* row = &k_local[l * kMaxDofs];
        row[ty] -= z * row[u];
        row[tx] += z * row[v];
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const double z = f.z[i];
      const std::size_t u = 6 * i, v = u + 1, tx = u + 3, ty = u + 4;
      for (std::size_t j = 0; j < m; ++j) {
        k_local[ty * kMaxDofs + j] -= z * k_local[u * kMaxDofs + j];
        k_local[tx * kMaxDofs + j] += z * k_local[v * kMaxDofs + j];
      }
    }
  }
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
      // The global matrix is packed with row length m (18 or 24), unlike the local arrays, whose
      // stride is always kMaxDofs.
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
  // Needs |nu| < 1. With e = 210, nu = 0.3 and h = 0.1, c is 21/0.91 ≈ 23.08, and the last
  // diagonal term c·0.35 ≈ 8.08 equals G·h.
  const double c = e * h / (1.0 - nu * nu);
  return {c, c * nu, 0.0, c * nu, c, 0.0, 0.0, 0.0, c * (1.0 - nu) / 2.0};
}

double drilling_modulus(const Facet& f, const SectionPoint& s) {
  double area = 0.0;
  for (std::size_t i = 0; i < f.n; ++i) {
    const std::size_t j = (i + 1) % f.n;
    // The shoelace sum is positive because facet_of leaves the projected nodes counter-clockwise.
    area += 0.5 * (f.xy[2 * i] * f.xy[2 * j + 1] - f.xy[2 * j] * f.xy[2 * i + 1]);
  }
  const double d = s.e * s.h * s.h * s.h / (12.0 * (1.0 - s.nu * s.nu));
  const double gh = shear_modulus(s.e, s.nu) * s.h;
  // With e = 1, nu = 0, h = 0.1 and area 1, G·h is 0.05 and D/A about 8.3e-5, giving 5e-5 + 8.3e-6
  // ≈ 5.8e-5. The bound G·h takes over once h² exceeds 6·(1 − nu)·area.
  return kDrillingFactor * gh + kDrillingBendingFactor * std::min(d / area, gh);
}

std::array<double, 9> bending_modulus(double e, double nu, double h) {
  std::array<double, 9> d = membrane_modulus(e, nu, h);
  const double k = h * h / 12.0;
  for (double& v : d) v *= k;
  return d;
}

}  // namespace ror::shell

namespace ror::shell {

namespace {

// The corner of a cell at its local node `at`: the cross product of the
// sides to the next and the previous node, a × b (normal to the cell
// there, |a × b| twice the corner's triangle), and the weight 1/(|a|²·|b|²)
// of the mean normal (the weights that make the mean exact on a sphere).
// False for a degenerate corner.
bool corner_normal(std::span<const double> pos, std::span<const NodeId> nodes, std::size_t at, double* normal,
                   double& weight) {
  const std::size_t n = nodes.size();
  const std::size_t next = (at + 1) % n, prev = (at + n - 1) % n;
  const double* x = &pos[3 * static_cast<std::size_t>(nodes[at])];
  const double* xn = &pos[3 * static_cast<std::size_t>(nodes[next])];
  const double* xp = &pos[3 * static_cast<std::size_t>(nodes[prev])];
  const double a[3] = {xn[0] - x[0], xn[1] - x[1], xn[2] - x[2]};
  const double b[3] = {xp[0] - x[0], xp[1] - x[1], xp[2] - x[2]};
  cross(a, b, normal);
  const double la = dot(a, a), lb = dot(b, b);
  // Only a side of zero length is refused. Collinear sides pass with a zero normal, which
  // fold_fade then turns into a zero share; `weight` is written only on success.
  if (!(la > 0.0) || !(lb > 0.0)) return false;
  weight = 1.0 / (la * lb);
  return true;
}

// The share of a corner normal in the director (facet.hpp: folds) from
// its component `along` the facet's normal and its length: 1 within 20°,
// 0 beyond 40°, x²·(3 − 2x) of the cosine's place x in between.
double fold_fade(double along, double length) {
  if (!(length > 0.0)) return 0.0;
  // At 30° the cosine is 0.866, so x ≈ 0.576 and the share is about 0.61. `along` is expected to
  // be non-negative, as director_tie makes it.
  const double x = std::clamp((along / length - kFadeNone) / (kFadeFull - kFadeNone), 0.0, 1.0);
  return x * x * (3.0 - 2.0 * x);
}

}  // namespace

Surface surface_of(std::span<const std::span<const std::uint32_t>> connectivities,
                   std::span<const std::size_t> nodes_per_cell) {
  Surface r;
  std::uint32_t top = 0;
  for (std::size_t p = 0; p < connectivities.size(); ++p) {
    bool seen = false;
    // Sub-meshes count as the same when they share storage and length; contents are not compared.
    // Listing one twice would count its corner normals twice in every director.
    for (std::size_t q = 0; q < p; ++q)
      seen = seen || (connectivities[q].data() == connectivities[p].data() &&
                      connectivities[q].size() == connectivities[p].size());
    if (seen || nodes_per_cell[p] == 0) continue;
    r.conn.emplace_back(connectivities[p].begin(), connectivities[p].end());
    r.npc.push_back(nodes_per_cell[p]);
    for (const std::uint32_t v : connectivities[p]) top = std::max(top, v + 1);
  }
  // Counts are stored one place up, so the running sum turns them into start offsets. Cells (0, 1,
  // 2) and (1, 3, 2) give start = 0, 1, 3, 5, 6, and node 2 owns entries 3 and 4. With no cells,
  // start is the single value 0.
  r.start.assign(static_cast<std::size_t>(top) + 1, 0);
  for (const auto& conn : r.conn)
    for (const std::uint32_t v : conn) ++r.start[static_cast<std::size_t>(v) + 1];
  for (std::size_t k = 1; k < r.start.size(); ++k) r.start[k] += r.start[k - 1];
  r.part.resize(r.start.back());
  r.cell.resize(r.start.back());
  // Write positions kept apart from `start`, which must stay unchanged as the offsets readers use.
  std::vector<std::uint32_t> fill(r.start.begin(), r.start.end() - 1);
  for (std::size_t p = 0; p < r.conn.size(); ++p)
    for (std::size_t i = 0; i < r.conn[p].size(); ++i) {
      const std::uint32_t at = fill[r.conn[p][i]]++;
      r.part[at] = static_cast<std::uint32_t>(p);
      r.cell[at] = static_cast<std::uint32_t>(i / r.npc[p]);
    }
  return r;
}

DirectorTie director_tie(const CellGeom& cell, const Facet& f, const Surface& surface) {
  DirectorTie t;
  const std::size_t n = f.n;
  const Frame& r = f.r;
  const auto own = cell.nodes();
  const auto pos = cell.coords().active_positions();
  // The facet's rigid rotation Ω in its frame from the shape derivatives
  // at its centre: Ωx = ∂w/∂y, Ωy = −∂w/∂x, Ωz = (∂v/∂x − ∂u/∂y)/2.
  std::array<double, 2 * kMaxNodes> dn{};
  const std::array<double, 2> centre = n == 3 ? std::array<double, 2>{1.0 / 3.0, 1.0 / 3.0}
                                              : std::array<double, 2>{0.0, 0.0};
  kind(n == 3 ? ElementType::TRI3 : ElementType::QUA4).dshape_into(centre, std::span<double>(dn.data(), 2 * n));
  double x_xi = 0, y_xi = 0, x_eta = 0, y_eta = 0;
  for (std::size_t i = 0; i < n; ++i) {
    x_xi += dn[2 * i] * f.xy[2 * i];
    y_xi += dn[2 * i] * f.xy[2 * i + 1];
    x_eta += dn[2 * i + 1] * f.xy[2 * i];
    y_eta += dn[2 * i + 1] * f.xy[2 * i + 1];
  }
  const double det = x_xi * y_eta - x_eta * y_xi;
  // A facet without a positive Jacobian gets an empty tie, which leaves its rotations as they are.
  if (!(det > 0.0)) return t;
  std::array<double, 2 * kMaxNodes> d{};
  for (std::size_t i = 0; i < n; ++i) {
    d[2 * i] = (y_eta * dn[2 * i] - y_xi * dn[2 * i + 1]) / det;
    d[2 * i + 1] = (-x_eta * dn[2 * i] + x_xi * dn[2 * i + 1]) / det;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const NodeId node = own[i];
    // A node id beyond the table has no recorded neighbours, so its corner stays untied; the test
    // also keeps start[node + 1] in range.
    if (static_cast<std::size_t>(node) + 1 >= surface.start.size()) continue;
    // The director: the weighted mean of the corner normals around the
    // node, each faded by its fold away from the facet.
    double sum[3] = {0.0, 0.0, 0.0};
    for (std::uint32_t k = surface.start[node]; k < surface.start[node + 1]; ++k) {
      const std::size_t npc = surface.npc[surface.part[k]];
      const auto nodes = std::span<const NodeId>(surface.conn[surface.part[k]])
                             .subspan(static_cast<std::size_t>(surface.cell[k]) * npc, npc);
      std::size_t at = 0;
      while (at < npc && nodes[at] != node) ++at;
      double normal[3], weight = 0.0;
      if (at == npc || !corner_normal(pos, nodes, at, normal, weight)) continue;
      // Turned to the facet's side.
      double along = dot(normal, &r[6]);
      // Neighbours numbered in the opposite sense would otherwise cancel in the mean. The turn
      // also makes the cosine passed to fold_fade non-negative.
      if (along < 0.0) {
        for (double& v : normal) v = -v;
        along = -along;
      }
      const double fade = fold_fade(along, norm(normal));
      if (fade == 0.0) continue;
      for (std::size_t a = 0; a < 3; ++a) sum[a] += fade * weight * normal[a];
    }
    const double ls = norm(sum);
    if (!(ls > 0.0)) continue;
    double local[3];
    rotate(r, sum, local);
    const double a = local[0] / ls, b = local[1] / ls, c = local[2] / ls;
    if (a == 0.0 && b == 0.0) continue;
    // s = (θ_i − Ω)·d_i as a row over the local unknowns.
    const std::size_t at = t.count++;
    // Terms are packed in order of tied corners, so term `at` need not belong to corner `at`;
    // t.corner holds the link. A rigid motion gives θ_i = Ω and makes the row's product zero.
    double* s = &t.s[at * kMaxDofs];
    const std::size_t base = 6 * i;
    s[base + 3] += a;
    s[base + 4] += b;
    s[base + 5] += c;
    for (std::size_t j = 0; j < n; ++j) {
      const double nx = d[2 * j], ny = d[2 * j + 1];
      s[6 * j + 2] -= a * ny - b * nx;  // Ωx = ∂w/∂y, Ωy = −∂w/∂x
      s[6 * j + 1] -= 0.5 * c * nx;     // Ωz = (∂v/∂x − ∂u/∂y)/2
      s[6 * j + 0] += 0.5 * c * ny;
    }
    // The normal component c enters the row s but is not stored, because the correction changes θx
    // and θy and leaves θz as it is.
    t.corner[at] = i;
    t.a[at] = a;
    t.b[at] = b;
  }
  return t;
}

void tie_dofs(const Facet& f, const DirectorTie& t, std::span<double> local) {
  const std::size_t m = 6 * f.n;
  std::array<double, kMaxTies> s{};
  // The products are taken from the unknowns as they come in, after local_dofs. With a = 0.1, b =
  // 0 and s·u = 0.02, θx drops by 0.002 and θy keeps its value.
  for (std::size_t k = 0; k < t.count; ++k)
    for (std::size_t c = 0; c < m; ++c) s[k] += t.s[k * kMaxDofs + c] * local[c];
  for (std::size_t k = 0; k < t.count; ++k) {
    local[6 * t.corner[k] + 3] -= t.a[k] * s[k];
    local[6 * t.corner[k] + 4] -= t.b[k] * s[k];
  }
}

// The ties act last on the unknowns, so their transpose acts first on the forces: call this before
// add_to_global_vector, and likewise tie_matrix before to_global.
void tie_forces(const Facet& f, const DirectorTie& t, std::span<double> v) {
  const std::size_t m = 6 * f.n;
  std::array<double, kMaxTies> p{};
  for (std::size_t k = 0; k < t.count; ++k)
    p[k] = t.a[k] * v[6 * t.corner[k] + 3] + t.b[k] * v[6 * t.corner[k] + 4];
  for (std::size_t k = 0; k < t.count; ++k)
    for (std::size_t c = 0; c < m; ++c) v[c] -= t.s[k * kMaxDofs + c] * p[k];
}

// k must be symmetric on entry: Q^T stands in for P^T·K, and the lower triangle is overwritten at
// the end without being read as a result.
void tie_matrix(const Facet& f, const DirectorTie& t, LocalMatrix& k) {
  if (t.count == 0) return;
  const std::size_t m = 6 * f.n, nt = t.count;
  // C = I − P·S^T, column j of P holding a_j at θx and b_j at θy of its
  // corner, of S the row s_j. C^T·K·C = K − Q·S^T − S·Q^T + S·G·S^T with
  // Q = K·P and G = P^T·K·P, i.e. K + U·S^T − S·Q^T with U = S·G − Q.
  // Q and U are held by column (q[j·kMaxDofs + r]), so the update runs
  // along contiguous rows.
  std::array<double, kMaxTies * kMaxDofs> q{}, u{};
  for (std::size_t i = 0; i < nt; ++i) {
    const double a = t.a[i], b = t.b[i];
    const std::size_t x = 6 * t.corner[i] + 3, y = x + 1;
    double* qi = &q[i * kMaxDofs];
    // P has just two entries per column, so K·P is a mix of two columns of k. It is copied out
    // before k changes, since the final update still needs the original values.
    for (std::size_t r = 0; r < m; ++r) qi[r] = a * k[r * kMaxDofs + x] + b * k[r * kMaxDofs + y];
  }
  std::array<double, kMaxTies * kMaxTies> g{};
  for (std::size_t i = 0; i < nt; ++i) {
    const std::size_t x = 6 * t.corner[i] + 3, y = x + 1;
    for (std::size_t j = 0; j < nt; ++j) g[i * kMaxTies + j] = t.a[i] * q[j * kMaxDofs + x] + t.b[i] * q[j * kMaxDofs + y];
  }
  for (std::size_t j = 0; j < nt; ++j) {
    double* uj = &u[j * kMaxDofs];
    const double* qj = &q[j * kMaxDofs];
    for (std::size_t r = 0; r < m; ++r) uj[r] = -qj[r];
    for (std::size_t i = 0; i < nt; ++i) {
      const double gij = g[i * kMaxTies + j];
      const double* si = &t.s[i * kMaxDofs];
      for (std::size_t r = 0; r < m; ++r) uj[r] += si[r] * gij;
    }
  }
  // The result is symmetric: the upper triangle, then its mirror.
  for (std::size_t r = 0; r < m; ++r) {
    double* kr = &k[r * kMaxDofs];
    for (std::size_t j = 0; j < nt; ++j) {
      const double* sj = &t.s[j * kMaxDofs];
      const double* qj = &q[j * kMaxDofs];
      const double ur = u[j * kMaxDofs + r], sr = sj[r];
      for (std::size_t c = r; c < m; ++c) kr[c] += ur * sj[c] - sr * qj[c];
    }
  }
  for (std::size_t r = 1; r < m; ++r)
    for (std::size_t c = 0; c < r; ++c) k[r * kMaxDofs + c] = k[c * kMaxDofs + r];
}

}  // namespace ror::shell
