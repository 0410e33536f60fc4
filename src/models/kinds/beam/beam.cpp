/*
 * Supplies the name tables, cell geometry and element matrices of two-node beams in one, two and
 * three dimensions. The BeamModel value indexes the tables and picks the branch in the geometry
 * and strain routines. axes_from turns two node positions into a length and a local frame,
 * cell_axes refuses degenerate cells, and b_into combines the frame with the shear parameters into
 * strain rows, which internal_force_into weights with the stored section forces. The 4 × 4
 * routines each describe one bending plane; place_plane puts such a matrix into an element matrix,
 * and add_rotated turns an element matrix to global axes.
 */
#include "models/kinds/beam/beam.hpp"

#include <cmath>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"

namespace ror {

namespace {

constexpr std::string_view kModelNames[] = {"planar_1d", "frame_2d", "frame_3d"};

// The fixed name tables, indexed by configuration.
struct NameList {
  const char* const* names;
  std::size_t count;
};
// N is deduced from the array, so a count always matches its table; the arrays have static
// storage, so the stored pointer stays valid.
template <std::size_t N>
constexpr NameList list(const char* const (&a)[N]) {
  return {a, N};
}

constexpr const char* kPrimal1[] = {"w", "theta"};
constexpr const char* kPrimal2[] = {"u_x", "u_y", "r_z"};
constexpr const char* kPrimal3[] = {"u_x", "u_y", "u_z", "r_x", "r_y", "r_z"};
constexpr const char* kDual1[] = {"f_w", "m_theta"};
constexpr const char* kDual2[] = {"f_x", "f_y", "m_z"};
constexpr const char* kDual3[] = {"f_x", "f_y", "f_z", "m_x", "m_y", "m_z"};
constexpr const char* kMatEb1[] = {"E", "I"};
constexpr const char* kMatEb2[] = {"E", "A", "I"};
constexpr const char* kMatEb3[] = {"E", "A", "I_y", "I_z", "J", "G"};
constexpr const char* kMatTs1[] = {"E", "I", "G", "A_s"};
constexpr const char* kMatTs2[] = {"E", "A", "I", "G", "A_s"};
constexpr const char* kMatTs3[] = {"E", "A", "I_y", "I_z", "J", "G", "A_sy", "A_sz"};
constexpr const char* kStrain1[] = {"kappa", "gamma"};
constexpr const char* kStrain2[] = {"eps", "kappa", "gamma"};
constexpr const char* kStrain3[] = {"eps", "kappa_y", "kappa_z", "torsion", "gamma_y", "gamma_z"};
constexpr const char* kForce1[] = {"M", "V", "phi"};
constexpr const char* kForce2[] = {"N", "M", "V", "phi"};
constexpr const char* kForce3[] = {"N", "M_y", "M_z", "T", "V_y", "V_z", "phi_y", "phi_z"};

// This and the following tables are indexed by the BeamModel value, so their entries must stay in
// enum order: 1-D, 2-D, 3-D.
constexpr NameList kPrimal[] = {list(kPrimal1), list(kPrimal2), list(kPrimal3)};
constexpr NameList kDual[] = {list(kDual1), list(kDual2), list(kDual3)};
constexpr NameList kMatEb[] = {list(kMatEb1), list(kMatEb2), list(kMatEb3)};
constexpr NameList kMatTs[] = {list(kMatTs1), list(kMatTs2), list(kMatTs3)};
constexpr NameList kStrain[] = {list(kStrain1), list(kStrain2), list(kStrain3)};
constexpr NameList kForce[] = {list(kForce1), list(kForce2), list(kForce3)};
// The Euler-Bernoulli strains and forces are the leading ones of the
// Timoshenko lists (the shear strains and forces come last): kappa;
// eps, kappa; eps, kappa_y, kappa_z, torsion.
constexpr std::size_t kEbCount[] = {1, 2, 4};
// These count strains, and equally section forces, but not the entries of kForce: the 3-D force
// list has 8 names, of which the first 6 are forces and the last 2 shear parameters.
constexpr std::size_t kTsCount[] = {2, 3, 6};

std::size_t index(BeamModel m) { return static_cast<std::size_t>(m); }

// Copies the first n names, so n must not exceed l.count; the leading order of the tables is what
// makes such a prefix meaningful.
std::vector<std::string> take(const NameList& l, std::size_t n) { return {l.names, l.names + n}; }
std::vector<std::string> take(const NameList& l) { return take(l, l.count); }

// The four-point Gauss-Legendre rule on [0, 1]: exact for the degree-6
// products of the (cubic) beam shape functions.
constexpr double kT4[] = {0.06943184420297371, 0.3300094782075719, 0.6699905217924281, 0.9305681557970263};
// The weights add up to 1 because the interval is [0, 1]; callers supply the length factor
// themselves.
constexpr double kW4[] = {0.1739274225687269, 0.3260725774312731, 0.3260725774312731, 0.1739274225687269};

// The deflection and rotation shape functions of the Timoshenko
// interpolation at t (φ = 0: the cubic Hermite functions and their slope).
void shapes(double phi, double L, double t, double nw[4], double nt[4]) {
  const double f = 1.0 / (1.0 + phi);
  const double t2 = t * t, t3 = t2 * t;
  // At t = 0 only nw[0] and nt[1] are 1 and the other functions vanish; at t = 1 the same holds
  // for nw[2] and nt[3]. The factor f cancels the 1 + phi left at the ends, so nodal values stay
  // deflections and rotations for any phi used here.
  nw[0] = f * (2.0 * t3 - 3.0 * t2 - phi * t + 1.0 + phi);
  nw[1] = f * L * (t3 - (2.0 + phi / 2.0) * t2 + (1.0 + phi / 2.0) * t);
  nw[2] = f * (-2.0 * t3 + 3.0 * t2 + phi * t);
  nw[3] = f * L * (t3 - (1.0 - phi / 2.0) * t2 - (phi / 2.0) * t);
  nt[0] = 6.0 * f * (t2 - t) / L;
  nt[1] = f * (3.0 * t2 - (4.0 + phi) * t + 1.0 + phi);
  nt[2] = -6.0 * f * (t2 - t) / L;
  nt[3] = f * (3.0 * t2 - (2.0 - phi) * t);
}

}  // namespace

std::string_view beam_model_name(BeamModel m) { return kModelNames[index(m)]; }

Result<BeamModel> beam_model_for_dim(std::size_t d) {
  if (d < 1 || d > 3) return fail("a beam lives in a 1-, 2- or 3-D configuration, got {}-D", d);
  // Relies on the enum values being the dimension less one: d = 3 gives 2, which is Frame3D.
  return static_cast<BeamModel>(d - 1);
}

namespace beam {

std::size_t vars_per_node(BeamModel m) { return kPrimal[index(m)].count; }
std::vector<std::string> primal_vars(BeamModel m) { return take(kPrimal[index(m)]); }
std::vector<std::string> dual_vars(BeamModel m) { return take(kDual[index(m)]); }
// The model matters only for G. Other names are matched without asking whether the configuration
// uses them, so "I_y" gets the section bound in 1-D too.
MaterialBound section_bound(BeamModel m, std::string_view component) {
  static constexpr std::string_view kSection[] = {"A", "I", "I_y", "I_z", "J"};
  static constexpr std::string_view kShearAreas[] = {"A_s", "A_sy", "A_sz"};
  if (component == "E") return bounds::kYoungModulus;
  for (const std::string_view n : kSection)
    if (component == n) return bounds::kSection;
  if (component == "G")
    return m == BeamModel::Frame3D ? bounds::kShearModulus
                                   : MaterialBound::at_least(0.0, "the shear modulus must be ≥ 0 (0: shear-rigid)");
  for (const std::string_view n : kShearAreas)
    if (component == n) return MaterialBound::at_least(0.0, "a shear area must be ≥ 0 (0: shear-rigid)");
  if (component == "rho") return bounds::kDensity;
  return {};
}

std::vector<std::string> material_components(BeamModel m, bool shear) {
  return take(shear ? kMatTs[index(m)] : kMatEb[index(m)]);
}
std::vector<std::string> strains(BeamModel m, bool shear) {
  return take(kStrain[index(m)], shear ? kTsCount[index(m)] : kEbCount[index(m)]);
}
std::vector<std::string> forces(BeamModel m, bool shear) {
  // With shear the whole list is returned, including the trailing shear parameters; without it the
  // prefix ends before the shear forces, so in 3-D it is N, M_y, M_z, T.
  return shear ? take(kForce[index(m)]) : take(kForce[index(m)], kEbCount[index(m)]);
}
std::size_t force_count(BeamModel m, bool shear) { return shear ? kTsCount[index(m)] : kEbCount[index(m)]; }

Axes axes_from(BeamModel m, std::span<const double> x0, std::span<const double> x1) {
  Axes a;
  switch (m) {
    case BeamModel::Planar1D:
      // The sign is kept: nodes at 2.0 and 0.5 give L = -1.5, while the frame stays the global
      // one.
      a.L = x1[0] - x0[0];
      a.e = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
      break;
    case BeamModel::Frame2D: {
      const double dx = x1[0] - x0[0], dy = x1[1] - x0[1];
      a.L = std::sqrt(dx * dx + dy * dy);
      a.c = dx / a.L;
      a.s = dy / a.L;
      a.e = {{{a.c, a.s, 0.0}, {-a.s, a.c, 0.0}, {0.0, 0.0, 1.0}}};
      break;
    }
    case BeamModel::Frame3D: {
      const double d[3] = {x1[0] - x0[0], x1[1] - x0[1], x1[2] - x0[2]};
      a.L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      auto& ex = a.e[0];
      for (int i = 0; i < 3; ++i) ex[i] = d[i] / a.L;
      // r × e_x with r = Z, or r = Y for a member along (nearly) Z.
      std::array<double, 3> y = std::fabs(ex[2]) > 0.999 ? std::array<double, 3>{ex[2], 0.0, -ex[0]}
                                                         : std::array<double, 3>{-ex[1], ex[0], 0.0};
      // The 0.999 switch keeps this norm well above zero, so the division below is sound for a
      // member of nonzero length. A member along X gets e_y = Y and e_z = Z; one along +Z gets e_y
      // = X and e_z = Y.
      const double ny = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
      for (int i = 0; i < 3; ++i) a.e[1][i] = y[i] / ny;
      const auto& ey = a.e[1];
      a.e[2] = {ex[1] * ey[2] - ex[2] * ey[1], ex[2] * ey[0] - ex[0] * ey[2], ex[0] * ey[1] - ex[1] * ey[0]};
      a.c = ex[0];
      a.s = ex[1];
      break;
    }
  }
  return a;
}

Result<Axes> cell_axes(BeamModel m, const CellGeom& cell, std::string_view label) {
  const Axes a = axes_from(m, cell.node_coord(0), cell.node_coord(1));
  // The negated comparison also refuses a NaN length, which a plain "length <= limit" test would
  // let through. Axes already divided by a zero length are dropped here and never reach the
  // caller.
  if (!(a.length() > kLengthEps)) return fail("{}: cell {} has zero length", label, cell.cell());
  return a;
}

double shear_parameter(double EI, double GA, double L) {
  // Returning 0 here avoids a division by zero for a shear-rigid section. Otherwise EI = 2, GA = 6
  // and L = 2 give 24 / 24 = 1; L enters squared, so its sign does not matter.
  if (!(std::fabs(GA) > kMinNormal)) return 0.0;
  return 12.0 * EI / (GA * L * L);
}

void b_into(BeamModel m, const Axes& a, std::array<double, 2> phi, double t, std::span<double, 72> out) {
  const double L = a.L;
  struct Plane {
    double a1, a2, a3, a4, g1, g2, g3, g4;
  };
  // The a values are the slopes of the rotation functions in `shapes` divided by L, giving
  // curvature; the g values are the deflection slope minus the rotation, giving shear. The g
  // values do not depend on t and vanish for p = 0. For p = 0, t = 0 and L = 2 the curvature
  // entries are -1.5, -2, 1.5, -1.
  auto plane = [&](double p) {
    const double f = 1.0 / (1.0 + p);
    Plane r;
    r.a1 = 6.0 * f * (2.0 * t - 1.0) / (L * L);
    r.a2 = f * (6.0 * t - 4.0 - p) / L;
    r.a3 = -r.a1;
    r.a4 = f * (6.0 * t - 2.0 + p) / L;
    r.g1 = -f * p / L;
    r.g2 = -f * p / 2.0;
    r.g3 = f * p / L;
    r.g4 = -f * p / 2.0;
    return r;
  };
  // The stride is 12 even where only 4 or 6 columns are filled, so entry (k, j) sits at 12k + j in
  // every configuration; readers must not use the element size as the stride.
  auto row = [&](std::size_t r) { return out.subspan(r * kRowStride, kRowStride); };
  switch (m) {
    case BeamModel::Planar1D: {
      const Plane p = plane(phi[0]);
      const double k[4] = {p.a1, p.a2, p.a3, p.a4}, g[4] = {p.g1, p.g2, p.g3, p.g4};
      for (int j = 0; j < 4; ++j) {
        row(0)[j] = k[j];
        row(1)[j] = g[j];
      }
      break;
    }
    case BeamModel::Frame2D: {
      const Plane p = plane(phi[0]);
      const double c = a.c, s = a.s;
      const double eps[6] = {-c / L, -s / L, 0.0, c / L, s / L, 0.0};
      // The local deflection is -s·u_x + c·u_y, so each deflection coefficient spreads over two
      // columns, while the rotation about z is the same in both frames and needs no factor.
      const double kap[6] = {-s * p.a1, c * p.a1, p.a2, -s * p.a3, c * p.a3, p.a4};
      const double gam[6] = {-s * p.g1, c * p.g1, p.g2, -s * p.g3, c * p.g3, p.g4};
      for (int j = 0; j < 6; ++j) {
        row(0)[j] = eps[j];
        row(1)[j] = kap[j];
        row(2)[j] = gam[j];
      }
      break;
    }
    case BeamModel::Frame3D: {
      const Plane p0 = plane(phi[0]), p1 = plane(phi[1]);
      const auto &ex = a.e[0], &ey = a.e[1], &ez = a.e[2];
      // Each row is four 3-vectors: node 0 displacements, node 0
      // rotations, node 1 displacements, node 1 rotations.
      auto put = [&](std::size_t r, const std::array<double, 3>& v0, double s0, const std::array<double, 3>& v1,
                     double s1, const std::array<double, 3>& v2, double s2, const std::array<double, 3>& v3,
                     double s3) {
        const auto o = row(r);
        for (int i = 0; i < 3; ++i) {
          o[i] = s0 * v0[i];
          o[3 + i] = s1 * v1[i];
          o[6 + i] = s2 * v2[i];
          o[9 + i] = s3 * v3[i];
        }
      };
      put(0, ex, -1.0 / L, ex, 0.0, ex, 1.0 / L, ex, 0.0);
      // In the x–z plane the slope is minus the rotation about e_y. Curvature here is that
      // rotation's own derivative, so the deflection terms change sign and the rotation terms do
      // not; in the shear row 5 it is the rotation terms that change.
      put(1, ez, -p1.a1, ey, p1.a2, ez, -p1.a3, ey, p1.a4);
      put(2, ey, p0.a1, ez, p0.a2, ey, p0.a3, ez, p0.a4);
      put(3, ex, 0.0, ex, -1.0 / L, ex, 0.0, ex, 1.0 / L);
      put(4, ey, p0.g1, ez, p0.g2, ey, p0.g3, ez, p0.g4);
      put(5, ez, p1.g1, ey, -p1.g2, ez, p1.g3, ey, -p1.g4);
      break;
    }
  }
}

void internal_force_into(BeamModel m, const CellGeom& cell, const Axes& a, const SubElementField& state,
                         std::span<const std::uint32_t> force_idx, std::span<const std::uint32_t> phi_idx,
                         std::span<double> out) {
  const std::size_t n = element_size(m);
  const RefData& ref = cell.ref();
  std::array<double, 72> b{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    const auto row = state.row(cell.cell(), g);
    std::array<double, 2> phi{0.0, 0.0};
    // A state without shear parameters leaves phi at 0, which makes the shear rows zero and the
    // curvature rows those of the cubic Hermite functions.
    for (std::size_t k = 0; k < phi_idx.size() && k < 2; ++k) phi[k] = row[phi_idx[k]];
    // Gauss coordinates run over [-1, 1] and b_into expects [0, 1]: a point at 0 becomes t = 0.5.
    const double t = (ref.gauss_xi[g * ref.ref_dim] + 1.0) * 0.5;
    b_into(m, a, phi, t, b);
    const double w = cell.det_j_w(g);
    for (std::size_t k = 0; k < force_idx.size(); ++k) {
      const double sw = row[force_idx[k]] * w;
      // Force k pairs with row k of B, so force_idx must follow the strain order; a shorter list
      // simply uses the leading rows. The result is added, so out must hold zeros or a sum to
      // extend.
      for (std::size_t j = 0; j < n; ++j) out[j] += sw * b[k * kRowStride + j];
    }
  }
}

Mat4 mass_4x4(bool shear, double rhoA, double rhoI, double EI, double GAs, double L) {
  const double phi = shear ? shear_parameter(EI, GAs, L) : 0.0;
  // The measure uses the absolute length, so the mass stays positive for a reversed 1-D cell,
  // while `shapes` gets the signed L. Since nw[0] + nw[2] = 1 and nt[0] + nt[2] = 0, the four
  // deflection entries add up to rhoA·|L|.
  const double len = std::fabs(L);
  Mat4 m{};
  for (int q = 0; q < 4; ++q) {
    double nw[4], nt[4];
    shapes(phi, L, kT4[q], nw, nt);
    const double w = len * kW4[q];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m[i * 4 + j] += (rhoA * nw[i] * nw[j] + rhoI * nt[i] * nt[j]) * w;
  }
  return m;
}

Mat4 geometric_4x4(double N, double phi, double L) {
  const double f = 1.0 / (1.0 + phi);
  // The slopes d[0] and d[2] cancel at every t, so a uniform deflection of both nodes produces no
  // force. The products have degree 4 in t, within the reach of the four-point rule.
  Mat4 g{};
  for (int q = 0; q < 4; ++q) {
    const double t = kT4[q], t2 = t * t;
    // dN_w/dt of the deflection functions of `shapes`.
    const double d[4] = {f * (6.0 * t2 - 6.0 * t - phi), f * L * (3.0 * t2 - (4.0 + phi) * t + 1.0 + phi / 2.0),
                         f * (-6.0 * t2 + 6.0 * t + phi), f * L * (3.0 * t2 - (2.0 - phi) * t - phi / 2.0)};
    const double w = N * kW4[q] / L;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) g[i * 4 + j] += d[i] * d[j] * w;
  }
  return g;
}

Mat4 plane_stiffness_4x4(double EI, double phi, double L) {
  const double len = std::fabs(L);
  const double k = EI / ((1.0 + phi) * len * len * len);
  // Only b changes sign with L. EI = 1, phi = 0 and L = 2 give k = 1/8, a = 1.5, b = 1.5, c = 2
  // and d = 1; with L = -2 only b differs, at -1.5.
  const double a = 12.0 * k, b = 6.0 * L * k, c = (4.0 + phi) * L * L * k, d = (2.0 - phi) * L * L * k;
  return {a, b, -a, b,  //
          b, c, -b, d,  //
          -a, -b, a, -b,  //
          b, d, -b, c};
}

Mat4 bending_4x4(const CellGeom& cell, double EI) {
  const RefData& ref = cell.ref();
  const double J = cell.segment_jacobian();
  const std::size_t per_point = ref.shape_count * ref.ref_dim;
  Mat4 k{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    const double* d2 = ref.field_d2n.data() + g * per_point;
    double b[4];
    for (std::size_t i = 0; i < 4; ++i) {
      const double v = d2[i * ref.ref_dim];
      // Dividing by J² turns the second reference derivative into a physical one. Odd functions
      // belong to slopes and take an extra J, since a reference slope is J times the physical one:
      // J = -0.5 maps v to 4v for a deflection and to -2v for a slope.
      b[i] = (i % 2 == 0 ? v : v * J) / (J * J);
    }
    const double w = cell.det_j_w(g);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) k[i * 4 + j] += EI * b[i] * b[j] * w;
  }
  return k;
}

void add_rotated(std::span<const double> K, std::size_t n, const std::array<std::array<double, 3>, 3>& R,
                 std::span<double> out) {
  // In 2-D a block is (u_x, u_y, r_z) of one node, and the last row of R leaves r_z alone; in 3-D
  // displacements and rotations of a node are separate blocks turned by the same R.
  const std::size_t blocks = n / 3;
  for (std::size_t I = 0; I < blocks; ++I)
    for (std::size_t J = 0; J < blocks; ++J) {
      // (Rᵀ·K_IJ·R): first K_IJ·R, then Rᵀ·(K_IJ·R).
      double kr[3][3];
      for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t b = 0; b < 3; ++b) {
          double s = 0.0;
          // For n = 6, I = 1, J = 0, p = 2 and q = 1 the index is 5 · 6 + 0 + 1 = 31.
          for (std::size_t q = 0; q < 3; ++q) s += K[(I * 3 + p) * n + J * 3 + q] * R[q][b];
          kr[p][b] = s;
        }
      for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) {
          double s = 0.0;
          for (std::size_t p = 0; p < 3; ++p) s += R[p][a] * kr[p][b];
          out[(I * 3 + a) * n + J * 3 + b] += s;
        }
    }
}

void place_plane(const Mat4& m, const std::array<std::size_t, 4>& p, bool flip, std::size_t n, std::span<double> K) {
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) {
      // Entries coupling a deflection (even) with a rotation (odd).
      const double sign = flip && (i % 2) != (j % 2) ? -1.0 : 1.0;
      // Entries are added, so several planes can share one K that starts at zero. With the 3-D
      // variable order the x–z plane has p = {2, 4, 8, 10}; for n = 12 and flip set, m[1] goes
      // negated to K[2 · 12 + 4] = K[28], while m[0] and m[5] keep their sign.
      K[p[i] * n + p[j]] += sign * m[i * 4 + j];
    }
}

}  // namespace beam
}  // namespace ror
