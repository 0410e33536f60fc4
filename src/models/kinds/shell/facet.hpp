// The kinematics of one flat shell facet (a TRI3 or QUA4 cell of a surface
// in 3-D): its local frame and mean plane, the node positions projected
// onto that plane, the shape derivatives of the flat (projected) facet,
// the rows of the generalised-strain operator, the B^T·D·B sums of an
// element matrix and the passage back to the global unknowns. The thick
// and the discrete Kirchhoff facets, the shell's mass and internal forces
// and the shell strain operator are all built from these routines, so the
// stiffness and the strains use one and the same operator.
//
// Warped quadrangles. The four nodes of a QUA4 need not lie in one plane.
// Its mean plane passes through the centroid of the nodes with the normal
// along the cross product of the diagonals; the nodes sit at the signed
// heights z_i (alternately +z, −z, +z, −z) above it. The element is formed
// on the flat quadrangle of the projected nodes and tied to the real nodes
// by rigid links: the projected node moves as u_P = u_A + θ × (P − A),
// i.e. in the facet frame u_P = u_A − z·θy and v_P = v_A + z·θx (the other
// four unknowns are shared). A rigid motion of the real nodes is then a
// rigid motion of the flat facet, which strains nothing. Triangles and
// flat quadrangles have z = 0 and no links.
//
// Conventions:
//   - the frame R holds the local axes e_x, e_y, e_z row by row (global
//     components); the local image of a global vector v is R·v; e_x is the
//     first edge projected onto the mean plane;
//   - local unknowns run node-major, six per node: u, v, w (translations
//     along e_x, e_y, e_z), θx, θy, θz (rotations about them); the global
//     order is the same with the global components u_x … r_z;
//   - the section rotations are β_x = θy and β_y = −θx, so the transverse
//     shears are γ_xz = ∂w/∂x + β_x and γ_yz = ∂w/∂y + β_y;
//   - the strain operator has nine rows of kMaxDofs columns, in the order
//     eps_xx, eps_yy, eps_xy, kappa_xx, kappa_yy, kappa_xy, drill,
//     gamma_xz, gamma_yz (shears and twist as engineering values, the sum
//     of the two cross derivatives).
//
// Every routine works on fixed arrays sized for the quadrangle (4 nodes,
// 24 unknowns) and allocates nothing (surface_of, built once per
// assembly, excepted); callers pass TRI3 and QUA4 cells
// only. All are pure functions of their arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace ror {

class CellGeom;

namespace shell {

namespace kirchhoff {
class Setup;
}

inline constexpr std::size_t kMaxNodes = 4;
inline constexpr std::size_t kMaxDofs = 6 * kMaxNodes;
inline constexpr std::size_t kStrainRowCount = 9;
// A facet is degenerate when twice its area (or a quadrangle's corner
// cross product) is at most this fraction of its longest edge squared:
// a height below 1e-8 of the facet's size, whatever that size is.
inline constexpr double kFlatness = 1e-8;
// The drilling stiffness as a fraction of G·h: small enough not to stiffen
// the membrane, large enough to remove the normal rotation's singularity.
inline constexpr double kDrillingFactor = 0.001;
// A second term as a fraction of the facet's bending stiffness per unit
// area, D/A with D = E·h³/(12·(1 − nu²)), at most that fraction of G·h
// (see drilling_modulus).
inline constexpr double kDrillingBendingFactor = 0.1;
// The shear-correction factor when the material gives none (5/6).
inline constexpr double kDefaultShearFactor = 0.8333333333333334;
// The full rule of a TRI3 or a QUA4: at most four Gauss points per facet.
inline constexpr std::size_t kMaxGauss = 4;

// The section constants at one Gauss point: Young's modulus, Poisson's
// ratio, thickness and the shear-correction factor (thick only).
struct SectionPoint {
  double e = 0.0, nu = 0.0, h = 0.0, ks = kDefaultShearFactor;
};

// Rows of the strain operator.
enum StrainRow : std::size_t {
  kEpsXX = 0, kEpsYY, kEpsXY, kKappaXX, kKappaYY, kKappaXY, kDrill, kGammaXZ, kGammaYZ
};

// The local axes e_x, e_y, e_z, row by row.
using Frame = std::array<double, 9>;
// Local element matrix, kMaxDofs × kMaxDofs, row stride kMaxDofs.
using LocalMatrix = std::array<double, kMaxDofs * kMaxDofs>;

struct StrainOperator {
  std::array<double, kStrainRowCount * kMaxDofs> v;
  double* row(std::size_t r) { return v.data() + r * kMaxDofs; }
  const double* row(std::size_t r) const { return v.data() + r * kMaxDofs; }
};

// One facet: its frame, the in-plane coordinates of its projected nodes
// (node 0's projection at the origin) and the heights of the real nodes
// above the mean plane.
struct Facet {
  Frame r{};
  std::array<double, 2 * kMaxNodes> xy{};
  std::array<double, kMaxNodes> z{};
  std::size_t n = 0;
  std::size_t cell = 0;
  bool warped = false;
};

// The frame, projection and checks of a TRI3 or QUA4 cell. A triangle:
// e_x along its first edge, e_z along e1 × (X2 − X0). A quadrangle: e_z
// along (X2 − X0) × (X3 − X1), e_x the first edge projected onto the mean
// plane. Refusals, each relative to the cell's longest edge L:
//   "Shell: cell {} is degenerate ({} is null)" — "the first edge" when
//   its length is at most kFlatness·L (or L is 0), "the normal" when the
//   cross product is at most kFlatness·L²;
//   "Shell: cell {} is not a convex quadrangle (its corner {} is folded or
//   flat) — a bow-tie or re-entrant cell": a corner cross product of the
//   projected quadrangle at most kFlatness·L².
Result<Facet> facet_of(const CellGeom& cell);

// Shape values, in-plane derivatives and weight at a point of the flat
// facet, the in-plane Jacobian J = ∂(x, y)/∂(ξ, η) included.
struct FacetPoint {
  std::array<double, kMaxNodes> n{};
  std::array<double, 2 * kMaxNodes> d{};  // (∂N_i/∂x, ∂N_i/∂y) at d[2i], d[2i + 1]
  double x_xi = 0, y_xi = 0, x_eta = 0, y_eta = 0, det = 0;
  double weight = 0;  // Gauss weight × det
};

// At Gauss point g of the cell's sub-space, from the projected corners.
// "Shell: cell {} is degenerate (its in-plane Jacobian vanishes)" when
// det ≤ 0 (facet_of's checks leave it positive).
Result<FacetPoint> point_of(const Facet& f, const CellGeom& cell, std::size_t g);

// The local unknowns of the facet's projected nodes from the global ones
// of its real nodes (6·n values each): rotation by R, then the rigid links.
void local_dofs(const Facet& f, std::span<const double> global, std::span<double> local);

// The local force and moment of each projected node, carried back over the
// rigid links to the real node, rotated to the global frame (by R^T) and
// added into `global`.
void add_to_global_vector(const Facet& f, std::span<const double> local, std::span<double> global);

// Rows 0 to 6 at point p: membrane, drilling and bending, the bending rows
// from the rotation tables `dk` (kirchhoff.hpp; the thick facet's with its
// side factors) at the point's reference coordinates `xi`.
Status b_into(const Facet& f, const FacetPoint& p, const kirchhoff::Setup& dk, std::span<const double> xi,
              StrainOperator& b);

// The side factors of the thick facet, one per side k (from corner k to
// corner (k + 1) mod n): c_k = 1/(1 + φ_k), φ_k = 12·D/(k_s·G·h·L_k²) =
// 2·h²/(k_s·(1 − nu)·L_k²), the ratio of the side's bending to its shear
// stiffness, with `ratio` = h²/(k_s·(1 − nu)) (shear_ratio: its mean over
// the cell's Gauss points, so a cell has one value for all of them). The
// rotation along side k carries a quadratic part (zero at the corners)
// c_k times the one the Kirchhoff condition would give it, and
// the side's tangential shear is the rest, (1 − c_k) times its mean gap
// (w_j − w_i)/L + (β_i + β_j)/2·t: the side's shear force then balances
// the derivative of its bending moment. A thin facet (c_k → 1) is the
// discrete Kirchhoff one, a thick one (c_k → 0) has linear rotations and
// the full gap as its shear.
// `bend` holds c_k, `shear` 1 − c_k = φ_k/(1 + φ_k) (formed as such, so a
// thin side's small shear keeps its digits).
struct SideFactors {
  std::array<double, kMaxNodes> bend{}, shear{};
};
double shear_ratio(std::span<const SectionPoint> s);
SideFactors side_factors(const Facet& f, double ratio);

// Rows 7 and 8 (transverse shear) at point p: the assumed shear field.
// Along each side the tangential shear is constant, (1 − c_k) times its
// mean gap (side_factors); the field is then interpolated from those side
// values: on a triangle with the rotated lowest-order edge functions
// λ_i∇λ_j − λ_j∇λ_i (the side values fix a linear field), on a
// quadrangle with the covariant components along ξ (sides 0-1 and 3-2)
// and η (sides 0-3 and 1-2) each linear across the cell, turned to x, y
// by the cell's own inverse Jacobian at the point, so the field is exact
// on skewed and distorted cells alike. A deflection that is quadratic
// with the matching linear rotations has no gap and no shear at all, so
// the bending patch test passes on distorted cells.
void shear_into(const Facet& f, const FacetPoint& p, std::span<const double> xi, const SideFactors& c,
                StrainOperator& b);

// k += w·B^T·D·B over the first m rows and columns, B the three rows from
// `first`, D a row-major 3 × 3 matrix. Columns of B that are entirely zero
// are skipped.
void accumulate(LocalMatrix& k, const StrainOperator& b, std::size_t first, const std::array<double, 9>& d,
                std::size_t m, double w);

// k += a·b·Σ B_r^T·B_r over `count` rows from `first`, first m columns.
void accumulate_scalar(LocalMatrix& k, const StrainOperator& b, std::size_t first, std::size_t count, std::size_t m,
                       double a, double w);

// k_global += L^T·T^T·k_local·T·L over 6·n unknowns: L the rigid links of
// a warped facet, T the block diagonal of R (one block per node's
// translations and one per its rotations); k_global is row-major with row
// length 6·n. Zero entries of R are skipped.
void to_global(LocalMatrix& k_local, const Facet& f, std::span<double> k_global);

// The plane-stress membrane modulus C·[[1, nu, 0], [nu, 1, 0], [0, 0,
// (1 − nu)/2]], C = E·h/(1 − nu²), row-major; times h²/12 for bending.
std::array<double, 9> membrane_modulus(double e, double nu, double h);
std::array<double, 9> bending_modulus(double e, double nu, double h);
// The drilling modulus of facet f at a point of section s:
// kDrillingFactor·G·h + kDrillingBendingFactor·min(D/A, G·h), A the
// facet's area.
// The first term alone falls far below the bending stiffness (∝ h³/A) on
// a facet that is thick for its size; the normal rotation then turns
// almost freely, and where neighbouring facets meet at an angle (a
// twisted or curved surface) it lets the bending rotations of the two
// sides part at their shared nodes, a near-hinge: the thick twisted beam
// came out 25–50 % too flexible and a thick curved strip up to 34 %, more
// so as the mesh was refined. The second term keeps the drilling
// stiffness a fixed fraction of the bending one; on a thin facet it is a
// negligible addition, and it leaves rigid rotations strain-free (the
// drilling strain of a rigid rotation is zero). Its bound G·h keeps a
// facet far thicker than its size from tying its membrane rotations
// rigidly (which would lock the membrane). The thick facets no longer
// need it: their tie to the nodal directors (director_tie) removes the
// near-hinge itself, and without the second term the thick twisted beam,
// the thick curved strip and the thick twisted strip and hyperbolic
// paraboloid of either diagonal pattern move by less than 0.05 %. The
// discrete Kirchhoff quadrangles still do (warped ones came out 1.31 of
// the thick twisted strip's solid without it).
double drilling_modulus(const Facet& f, const SectionPoint& s);
// Nodal directors of the thick facet.
//
// A flat facet sees a node's rotation vector through its own frame: the
// components in its plane bend it, the one along its normal is its
// drilling rotation. Where facets meet at an angle, part of what is a
// drilling rotation for one facet is a bending rotation for its
// neighbour, so a nodal rotation about the surface normal bends the
// facets around the node. The discrete Kirchhoff facet ties its corner
// rotations to the slopes of its deflection and is immune; the thick
// facet's rotations are tied to the slopes only through the transverse
// shear, which for a facet thick for its size is soft, and a rotation
// about the normal that alternates from node to node (on a union-jack
// pattern of triangles, between the nodes where eight and four triangles
// meet) bent the facets at little cost: on twisted surfaces such meshes
// converged 0.7–2.3 % more flexible than uniform ones.
//
// The thick facet therefore bends and shears only with the part of each
// corner's rotation that turns the surface's normal there: the rotation
// relative to the facet's rigid rotation Ω (from its deflection slopes and
// the in-plane rotation of its membrane) loses its component along the
// nodal director d_i, θ'_i = θ_i − ((θ_i − Ω)·d_i)·d_i. A rigid motion has
// θ_i = Ω and is untouched (the six zero-energy modes stay exact); on a
// flat surface d_i is the facet's normal, whose component the bending
// never reads, so plates are untouched too. The director of a corner is
// the mean of the corner normals a × b of the cells around the node (a and
// b the corner's two sides), weighted by 1/(|a|²·|b|²), which makes the
// mean exact on a sphere, each turned to the facet's side.
//
// Folds. A cell that meets the facet at a sharp fold is no neighbour on a
// smooth surface: its normal would turn the director away from both
// facets. Each corner normal therefore enters the mean with a fade f(c) of
// the cosine c of its angle to the facet's normal: 1 up to kFadeFull (a
// cell within 20°), 0 from kFadeNone (beyond 40°), and in between
// x²·(3 − 2x), x = (c − kFadeNone)/(kFadeFull − kFadeNone), which meets
// both ends with zero slope. The director, and with it the answer, then
// varies continuously with the geometry: a cell that kept out of the mean
// at a fixed angle made the answer jump where a fold crossed that angle
// (up to 2.3 % on coarse meshes, whose facets meet at 20–45°) and left
// it to rounding on meshes that meet exactly there (a turned or scaled
// copy of a model gave another answer). Where every neighbour is folded
// beyond 40°, the director is the facet's own normal and its rotations
// are untied: an open fold is carried by the facets' own rotations and
// the drilling stiffness, which leaves it softer than a solid (the
// facets' twisting moment dies out beside the fold). A further tie that
// made the edge's twist at such a fold follow the slope of its
// deflection mended that, but no rule local to a node tells an open fold
// from a smooth surface meshed with few facets: it made coarse shells
// 20–60 % too soft, so open folds are left to the Kirchhoff facets.
inline constexpr double kFadeFull = 0.9396926207859084;  // cos 20°
inline constexpr double kFadeNone = 0.766044443118978;   // cos 40°

// The shell surface around each node: every facet of the shell sub-models
// evaluated together (one or several sub-meshes on one Coords, TRI3 and
// QUA4 alike), so that two facets meeting at a node see the same
// neighbours whichever sub-mesh holds them. The facets of node k are
// (part[j], cell[j]) for j in [start[k], start[k + 1]); part p has the
// connectivity conn[p] with npc[p] nodes per cell.
struct Surface {
  const void* registry = nullptr;  // the identity of the Coords the node ids refer to
  std::vector<std::vector<std::uint32_t>> conn;
  std::vector<std::size_t> npc;
  std::vector<std::uint32_t> start, part, cell;
};
// The surface of the given sub-meshes (connectivity and nodes per cell of
// each), the same sub-mesh listed once.
Surface surface_of(std::span<const std::span<const std::uint32_t>> connectivities,
                   std::span<const std::size_t> nodes_per_cell);

// The correction of the corner rotations over the facet's local unknowns
// (after the rigid links), one term per tied corner c_k: θx_c −= a_k·(s_k·u),
// θy_c −= b_k·(s_k·u), with (a_k, b_k) the in-plane components of the
// corner's director in the facet frame and s_k the row of (θ_c − Ω)·d
// (kMaxDofs columns each), i.e. u' = C·u with C = I − P·S^T. A corner
// whose director is the facet's normal has no term.
inline constexpr std::size_t kMaxTies = kMaxNodes;
struct DirectorTie {
  std::size_t count = 0;
  std::array<std::size_t, kMaxTies> corner{};
  std::array<double, kMaxTies> a{}, b{};
  std::array<double, kMaxTies * kMaxDofs> s{};
};
// The tie of facet f of `cell` from the facets around its corners on
// `surface`.
DirectorTie director_tie(const CellGeom& cell, const Facet& f, const Surface& surface);
// local ← C·local.
void tie_dofs(const Facet& f, const DirectorTie& t, std::span<double> local);
// v ← C^T·v (a local force vector).
void tie_forces(const Facet& f, const DirectorTie& t, std::span<double> v);
// k ← C^T·k·C (a local element matrix).
void tie_matrix(const Facet& f, const DirectorTie& t, LocalMatrix& k);

// G = E / (2·(1 + nu)).
inline double shear_modulus(double e, double nu) { return e / (2.0 * (1.0 + nu)); }

}  // namespace shell
}  // namespace ror
