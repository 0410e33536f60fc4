#include "containers/finite_element_space/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ror {
namespace {

// H = G⁻¹; each entry is divided by d (not multiplied by 1/d).
void small_inverse(const GeometryMatrix& g, double d, std::size_t rd, GeometryMatrix& h) {
  switch (rd) {
    case 1:
      h[0] = 1.0 / g[0];
      break;
    case 2:
      h[0] = g[3] / d;
      h[1] = -g[1] / d;
      h[2] = -g[2] / d;
      h[3] = g[0] / d;
      break;
    case 3:
      h[0] = (g[4] * g[8] - g[5] * g[7]) / d;
      h[1] = (g[2] * g[7] - g[1] * g[8]) / d;
      h[2] = (g[1] * g[5] - g[2] * g[4]) / d;
      h[3] = (g[5] * g[6] - g[3] * g[8]) / d;
      h[4] = (g[0] * g[8] - g[2] * g[6]) / d;
      h[5] = (g[2] * g[3] - g[0] * g[5]) / d;
      h[6] = (g[3] * g[7] - g[4] * g[6]) / d;
      h[7] = (g[1] * g[6] - g[0] * g[7]) / d;
      h[8] = (g[0] * g[4] - g[1] * g[3]) / d;
      break;
    default:
      ROR_ASSERT(false);
  }
}

}  // namespace

double small_determinant(const GeometryMatrix& g, std::size_t rd) {
  switch (rd) {
    case 1:
      return g[0];
    case 2:
      return g[0] * g[3] - g[1] * g[2];
    case 3:
      return g[0] * (g[4] * g[8] - g[5] * g[7]) - g[1] * (g[3] * g[8] - g[5] * g[6]) +
             g[2] * (g[3] * g[7] - g[4] * g[6]);
    default:
      // No caller has another reference dimension (POI1 has none).
      ROR_ASSERT(false);
      return 0.0;
  }
}


void build_jacobian(std::span<const double> x, std::span<const double> dn, std::size_t sd, std::size_t rd,
                    std::size_t npc, GeometryMatrix& j) {
  ROR_ASSERT(sd <= kMaxGeometryDim && rd <= kMaxGeometryDim);
  ROR_ASSERT(x.size() >= npc * sd && dn.size() >= npc * rd);
  for (std::size_t i = 0; i < sd; ++i) {
    for (std::size_t k = 0; k < rd; ++k) {
      double s = 0.0;
      for (std::size_t a = 0; a < npc; ++a) s += x[a * sd + i] * dn[a * rd + k];
      j[i * rd + k] = s;
    }
  }
}

void gram_matrix(const GeometryMatrix& j, std::size_t sd, std::size_t rd, GeometryMatrix& g) {
  ROR_ASSERT(sd <= kMaxGeometryDim && rd <= kMaxGeometryDim);
  for (std::size_t i = 0; i < rd; ++i) {
    for (std::size_t l = 0; l < rd; ++l) {
      double s = 0.0;
      for (std::size_t k = 0; k < sd; ++k) s += j[k * rd + i] * j[k * rd + l];
      g[i * rd + l] = s;
    }
  }
}

double jacobian_measure(const GeometryMatrix& j, std::size_t sd, std::size_t rd) {
  GeometryMatrix g;
  gram_matrix(j, sd, rd, g);
  const double d = small_determinant(g, rd);
  // A slightly negative determinant (rounding on a nearly flat cell) and a
  // NaN one both measure 0: `d > 0` is false for NaN.
  return d > 0.0 ? std::sqrt(d) : 0.0;
}

Status build_dn_dx(const GeometryMatrix& j, std::span<const double> dn, std::size_t sd, std::size_t rd,
                   std::size_t npc, std::span<double> out) {
  ROR_ASSERT(dn.size() >= npc * rd && out.size() >= npc * sd);
  GeometryMatrix g;
  gram_matrix(j, sd, rd, g);
  const double d = small_determinant(g, rd);

  // Relative singularity test: |d| must exceed 1e-12 · m^rd, m the largest
  // entry of G in magnitude (fmax skips entries that are not numbers). A NaN
  // determinant and an all-zero G fail the comparison.
  double m = 0.0;
  for (std::size_t k = 0; k < rd * rd; ++k) m = std::fmax(m, std::fabs(g[k]));
  double m_pow = m;
  for (std::size_t k = 1; k < rd; ++k) m_pow *= m;
  if (!(std::fabs(d) > 1e-12 * m_pow)) return Error::message("inverse_small: singular matrix");

  GeometryMatrix h;
  small_inverse(g, d, rd, h);

  // A = J·H, sd × rd.
  GeometryMatrix a;
  for (std::size_t i = 0; i < sd; ++i) {
    for (std::size_t l = 0; l < rd; ++l) {
      double s = 0.0;
      for (std::size_t k = 0; k < rd; ++k) s += j[i * rd + k] * h[k * rd + l];
      a[i * rd + l] = s;
    }
  }
  for (std::size_t node = 0; node < npc; ++node) {
    for (std::size_t i = 0; i < sd; ++i) {
      double s = 0.0;
      for (std::size_t l = 0; l < rd; ++l) s += a[i * rd + l] * dn[node * rd + l];
      out[node * sd + i] = s;
    }
  }
  return {};
}

bool hoop_scales(std::span<const double> x, std::span<const double> n_all, std::span<const double> w,
                 std::size_t npc, std::span<double> out) {
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(npc), 1.0);
  double r_max = 0.0, r_min = std::numeric_limits<double>::infinity();
  for (std::size_t a = 0; a < npc; ++a) {
    r_max = std::fmax(r_max, x[2 * a]);
    r_min = std::fmin(r_min, x[2 * a]);
  }
  // A point comes no nearer to the axis than the cell's nearest node.
  const std::size_t n_g = w.size();
  constexpr std::size_t kMaxPoints = 64;  // 2-D rules have at most 9 points
  if (!(r_min <= kOnAxisFraction * r_max) || n_g > kMaxPoints || npc == 0) return false;
  std::array<bool, kMaxPoints> on{};
  bool any_on = false, any_off = false;
  for (std::size_t g = 0; g < n_g; ++g) {
    double r = 0.0;
    for (std::size_t a = 0; a < npc; ++a) r += n_all[g * npc + a] * x[2 * a];
    on[g] = !(r > kOnAxisFraction * r_max);
    any_on = any_on || on[g];
    any_off = any_off || !on[g];
  }
  if (!any_on || !any_off) return false;
  bool scaled = false;
  for (std::size_t a = 0; a < npc; ++a) {
    double all = 0.0, off = 0.0;
    for (std::size_t g = 0; g < n_g; ++g) {
      const double v = w[g] * n_all[g * npc + a];
      all += v;
      if (!on[g]) off += v;
    }
    // A node whose shape vanishes at every point on the axis keeps 1; one
    // that no point off the axis sees has no point to take its share.
    if (all != off && off != 0.0) {
      out[a] = all / off;
      scaled = true;
    }
  }
  return scaled;
}

double hoop_factors(std::span<const double> x, std::span<const double> n, std::span<const double> dndx,
                    std::size_t npc, std::span<double> out, std::span<const double> scales) {
  double r = 0.0, r_max = 0.0;
  for (std::size_t a = 0; a < npc; ++a) {
    r += n[a] * x[2 * a];
    r_max = std::fmax(r_max, x[2 * a]);
  }
  if (r > kOnAxisFraction * r_max) {
    for (std::size_t a = 0; a < npc; ++a) out[a] = n[a] / r;
    if (!scales.empty())
      for (std::size_t a = 0; a < npc; ++a) out[a] *= scales[a];
  } else {
    for (std::size_t a = 0; a < npc; ++a) out[a] = dndx[2 * a];
  }
  return r;
}

}  // namespace ror
