/*
 * Builds the two matrices behind BᵀDB, the strain-displacement matrix B and the elastic matrix D,
 * and holds the component orders they share. Full Voigt order is 11, 22, 33, 23, 13, 12; plane
 * models keep 11, 22, 12 and axisymmetric ones 11, 22, 33, 12. Shear strains are doubled
 * throughout, in B and in the strains read from a field, which is why D carries mu and not 2 mu.
 * elastic_constitutive_into checks the moduli, then either fills an isotropic D directly or builds
 * a 6 × 6 matrix in the material frame, rotates it and reduces it to the model. D keeps a row
 * stride of 6 and B one of kMaxCellDofs whatever the active size, which the functions return.
 */
#include "models/continuum/voigt.hpp"

#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "models/symmetry.hpp"

namespace ror {

namespace {

constexpr std::size_t kStride = kMaxCellDofs;

// Voigt position (full order 11, 22, 33, 23, 13, 12) of the index pair.
constexpr std::size_t kPair[3][3] = {{0, 5, 4}, {5, 1, 3}, {4, 3, 2}};

// Rotates a full matrix given in the material frame to the global frame:
// expanded to the fourth-order tensor (no factors), transformed one index
// at a time, folded back.
Mat6 rotate_full(const Mat6& c, const Mat3& e) {
  std::array<double, 81> t{}, u{};
  auto at = [](std::size_t i, std::size_t j, std::size_t k, std::size_t l) { return ((i * 3 + j) * 3 + k) * 3 + l; };
  // With doubled shear strains a stiffness entry is the tensor component itself, e.g. t(0,1,1,2) =
  // c[5 * 6 + 3]. A compliance could not be expanded this way, as its shear entries carry factors
  // of 2 and 4.
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t l = 0; l < 3; ++l) t[at(i, j, k, l)] = c[kPair[i][j] * 6 + kPair[k][l]];
  // (e_p)_i = e[p * 3 + i]; pass m replaces index m.
  for (std::size_t pass = 0; pass < 4; ++pass) {
    // Four passes of 243 products replace a direct contraction of 81 × 81.
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t k = 0; k < 3; ++k)
          for (std::size_t l = 0; l < 3; ++l) {
            std::size_t idx[4] = {i, j, k, l};
            const std::size_t g = idx[pass];
            double s = 0.0;
            for (std::size_t p = 0; p < 3; ++p) {
              idx[pass] = p;
              // Row p of e is material axis p in global components, so the sum runs over material
              // axes and g is the global index.
              s += e[p * 3 + g] * t[at(idx[0], idx[1], idx[2], idx[3])];
            }
            u[at(i, j, k, l)] = s;
          }
    // Copied only after the whole pass: each sum needs the values from before this pass, so t
    // cannot be overwritten in place.
    t = u;
  }
  // One index pair per Voigt row is enough, because kPair is symmetric and the rotation preserves
  // that symmetry.
  static constexpr std::size_t kRep[6][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
  Mat6 out{};
  for (std::size_t a = 0; a < 6; ++a)
    for (std::size_t b = 0; b < 6; ++b) out[a * 6 + b] = t[at(kRep[a][0], kRep[a][1], kRep[b][0], kRep[b][1])];
  return out;
}

}  // namespace

// The comparisons are written negated so that NaN fails them too; infinity passes e > 0 and needs
// its own test.
Status check_isotropic_moduli(double e, double nu, std::string_view who) {
  // Outside these ranges D is singular, indefinite or NaN: the stresses
  // would be garbage returned as a result.
  if (!(e > 0.0) || !std::isfinite(e))
    return fail("{}: E = {} — the Young modulus must be positive and finite", who, Num{e});
  if (!(nu > -1.0 && nu < 0.5))
    return fail("{}: nu = {} — the Poisson ratio must lie strictly between -1 and 0.5", who, Num{nu});
  return {};
}

std::size_t voigt_size(Kinematics k) {
  switch (k) {
    case Kinematics::PlaneStress:
    case Kinematics::PlaneStrain: return 3;
    case Kinematics::Axisymmetric: return 4;
    case Kinematics::Full3D: return 6;
  }
  return 6;
}

// Expects dndx node by node (d derivatives each), n · d ≤ kMaxCellDofs, and d = 2 whenever axi is
// set, since that branch writes two columns per node.
std::size_t b_matrix_into(std::span<const double> dndx, std::size_t n, std::size_t d,
                          const std::optional<AxisymmetricPoint>& axi, std::span<double> b) {
  const std::size_t rows = axi ? 4 : (d == 2 ? 3 : 6);
  const std::size_t cols = n * d;
  // Only the active block is cleared. This matters because callers reuse the buffer from one Gauss
  // point to the next and the loop below writes non-zero positions only.
  for (std::size_t r = 0; r < rows; ++r) std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(r * kStride), cols, 0.0);
  auto B = [&](std::size_t r, std::size_t c) -> double& { return b[r * kStride + c]; };
  for (std::size_t a = 0; a < n; ++a) {
    if (axi) {
      const double dx = dndx[a * 2], dy = dndx[a * 2 + 1];
      B(0, 2 * a) = dx;
      B(1, 2 * a + 1) = dy;
      // Hoop strain u_r / r: it depends on the radial displacement itself, so it takes the hoop
      // factor in place of a derivative.
      B(2, 2 * a) = axi->hoop[a];
      B(3, 2 * a) = dy;
      B(3, 2 * a + 1) = dx;
    } else if (d == 2) {
      const double dx = dndx[a * 2], dy = dndx[a * 2 + 1];
      B(0, 2 * a) = dx;
      B(1, 2 * a + 1) = dy;
      B(2, 2 * a) = dy;
      B(2, 2 * a + 1) = dx;
    } else {
      const double dx = dndx[a * 3], dy = dndx[a * 3 + 1], dz = dndx[a * 3 + 2];
      B(0, 3 * a) = dx;
      B(1, 3 * a + 1) = dy;
      B(2, 3 * a + 2) = dz;
      B(3, 3 * a + 1) = dz;
      B(3, 3 * a + 2) = dy;
      B(4, 3 * a) = dz;
      B(4, 3 * a + 2) = dx;
      B(5, 3 * a) = dy;
      B(5, 3 * a + 1) = dx;
    }
  }
  return rows;
}

std::array<double, 6> read_voigt_strain(std::span<const double> values, std::span<const std::uint32_t> indices,
                                        std::size_t n, std::size_t d, Kinematics k) {
  std::array<double, 6> out{};
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 6); ++i) {
    const double v = values[indices[i]];
    // Position 2 is a shear only in the plane models. Stored values (0.01, 0.02, 0.003) become
    // (0.01, 0.02, 0.006) in plane strain, while an axisymmetric read keeps the third and doubles
    // the fourth.
    const bool shear = i >= 3 || (i == 2 && d == 2 && k != Kinematics::Axisymmetric);
    out[i] = shear ? 2.0 * v : v;
  }
  return out;
}

// Writes the non-zero entries only, so dm must be zeroed beforehand, and nu must already lie
// inside its open range. For e = 200, nu = 0.25: f = 320, l2m = 240, lam = 80, mu = 80.
std::size_t constitutive_into(Kinematics k, std::size_t d, std::span<double> dm, double e, double nu) {
  auto D = [&](std::size_t i, std::size_t j) -> double& { return dm[i * 6 + j]; };
  const double f = e / ((1.0 + nu) * (1.0 - 2.0 * nu));
  const double l2m = f * (1.0 - nu), lam = f * nu, mu = f * (1.0 - 2.0 * nu) / 2.0;
  if (d == 2 && k == Kinematics::PlaneStress) {
    const double b = e / (1.0 - nu * nu);
    D(0, 0) = b;
    D(0, 1) = nu * b;
    D(1, 0) = nu * b;
    D(1, 1) = b;
    D(2, 2) = (1.0 - nu) * b / 2.0;
    return 3;
  }
  if (d == 2 && k == Kinematics::PlaneStrain) {
    D(0, 0) = l2m;
    D(0, 1) = lam;
    D(1, 0) = lam;
    D(1, 1) = l2m;
    D(2, 2) = mu;
    return 3;
  }
  const std::size_t size = (d == 2 && k == Kinematics::Axisymmetric) ? 4 : 6;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) D(i, j) = i == j ? l2m : lam;
  for (std::size_t i = 3; i < size; ++i) D(i, i) = mu;
  return size;
}

// Plane strain and axisymmetry simply drop the rows and columns whose strains are zero. Entries of
// dm outside the model's block are left untouched.
std::size_t reduce_to_model_into(const Mat6& c, Kinematics k, std::span<double> dm) {
  auto keep = [&](std::span<const std::size_t> idx) {
    for (std::size_t i = 0; i < idx.size(); ++i)
      for (std::size_t j = 0; j < idx.size(); ++j) dm[i * 6 + j] = c[idx[i] * 6 + idx[j]];
    return idx.size();
  };
  static constexpr std::size_t kPlane[] = {0, 1, 5};
  static constexpr std::size_t kAxi[] = {0, 1, 2, 5};
  static constexpr std::size_t kAll[] = {0, 1, 2, 3, 4, 5};
  switch (k) {
    case Kinematics::PlaneStrain: return keep(kPlane);
    case Kinematics::Axisymmetric: return keep(kAxi);
    case Kinematics::Full3D: return keep(kAll);
    // Condenses ε_zz out by imposing σ_zz = 0. With the isotropic values l2m = 240 and lam = 80
    // the first entry is 240 − 80 · 80 / 240 = 213.3, the same as e / (1 − nu²) for e = 200, nu =
    // 0.25.
    case Kinematics::PlaneStress:
      // A point with no stiffness along ε_zz (a material that has failed
      // and carries nothing, its tangent 0) has nothing to condense: its
      // in-plane block is its plane-stress tangent, not 0/0.
      for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
          const std::size_t a = kPlane[i], b = kPlane[j];
          const double zz = c[2 * 6 + 2];
          dm[i * 6 + j] = c[a * 6 + b] - (zz != 0.0 ? c[a * 6 + 2] * c[2 * 6 + b] / zz : 0.0);
        }
      return 3;
  }
  return keep(kAll);
}

Result<std::size_t> elastic_constitutive_into(std::span<const double> values, std::span<const std::uint32_t> indices,
                                              MaterialSymmetry symmetry, Kinematics k, std::size_t d,
                                              std::span<double> dm) {
  std::fill_n(dm.begin(), 36, 0.0);
  auto p = [&](std::size_t i) { return values[indices[i]]; };
  if (symmetry == MaterialSymmetry::Isotropic) {
    const double e = p(0), nu = p(1);
    ROR_TRY(check_isotropic_moduli(e, nu, "isotropic elasticity"));
    return constitutive_into(k, d, dm, e, nu);
  }

  Mat6 c{};
  std::size_t axes = 0;
  if (symmetry == MaterialSymmetry::Orthotropic) {
    static constexpr const char* kNames[] = {"E_1", "E_2", "E_3"};
    for (std::size_t i = 0; i < 3; ++i)
      if (!(p(i) > 0.0))
        return fail("orthotropic elasticity: {} = {} — the Young moduli must be positive", kNames[i], Num{p(i)});
    const double e1 = p(0), e2 = p(1), e3 = p(2), nu12 = p(3), nu13 = p(4), nu23 = p(5);
    // The normal block of the compliance is inverted by cofactors. With all ratios 0 it is
    // diagonal and c[0] comes back as e1.
    const double s11 = 1.0 / e1, s22 = 1.0 / e2, s33 = 1.0 / e3;
    const double s12 = -nu12 / e1, s13 = -nu13 / e1, s23 = -nu23 / e2;
    const double det = s11 * (s22 * s33 - s23 * s23) - s12 * (s12 * s33 - s13 * s23) + s13 * (s12 * s23 - s13 * s22);
    if (det == 0.0)
      return fail(
          "orthotropic elasticity: the compliance is singular — check the Poisson ratios (a physical set satisfies "
          "nu_ij² < E_i/E_j)");
    c[0] = (s22 * s33 - s23 * s23) / det;
    c[7] = (s11 * s33 - s13 * s13) / det;
    c[14] = (s11 * s22 - s12 * s12) / det;
    c[1] = c[6] = (s13 * s23 - s12 * s33) / det;
    c[2] = c[12] = (s12 * s23 - s13 * s22) / det;
    c[8] = c[13] = (s12 * s13 - s11 * s23) / det;
    // The shear moduli are stored 12, 13, 23 but Voigt order runs 23, 13, 12, hence the descending
    // positions.
    c[21] = p(8);  // C44 = G_23
    c[28] = p(7);  // C55 = G_13
    c[35] = p(6);  // C66 = G_12
    axes = 9;
  } else {
    // The 21 constants are the upper triangle row by row: q = 0 to 5 fill the first row, q = 6 is
    // c[7].
    std::size_t q = 0;
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t j = i; j < 6; ++j) {
        c[i * 6 + j] = p(q);
        c[j * 6 + i] = p(q);
        ++q;
      }
    axes = 21;
  }
  // `axes` is the position just after the elastic constants, where the components of the material
  // frame begin.
  const Mat3 e = ROR_TRY(frame_rotation(p, axes, d));
  // Rotation has to precede reduction: it can mix out-of-plane entries into the in-plane block,
  // and reducing first would have discarded them.
  return reduce_to_model_into(rotate_full(c, e), k, dm);
}

// Matches the row order of D for the same kinematics, so entry i names the stress that row i
// yields.
std::vector<std::string> stress_names(std::size_t d, Kinematics k) {
  if (d == 2 && k == Kinematics::Axisymmetric) return {"sigma_xx", "sigma_yy", "sigma_zz", "sigma_xy"};
  if (d == 2) return {"sigma_xx", "sigma_yy", "sigma_xy"};
  return {"sigma_xx", "sigma_yy", "sigma_zz", "sigma_yz", "sigma_xz", "sigma_xy"};
}

// Takes stresses in full Voigt order, with shears not doubled; the factor 2 counts each
// off-diagonal pair. Uniaxial s[0] = 3 gives m = 1, deviators 2, -1, -1 and √(1.5 · 6) = 3.
double von_mises_stress(const std::array<double, 6>& s) {
  const double m = (s[0] + s[1] + s[2]) / 3.0;
  const double a = s[0] - m, b = s[1] - m, c = s[2] - m;
  return std::sqrt(1.5 * (a * a + b * b + c * c + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
}

std::vector<std::string> owned_components(std::span<const std::string_view> names) {
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace ror
