// Geometry of one cell at one Gauss point: the Jacobian of the map from the
// reference cell, the integration measure and the physical gradients of the
// shape functions.
//
// Cells may live in a space of higher dimension than their reference cell
// (a SEG2 line in 2-D or 3-D, a TRI3 surface in 3-D), so everything is built
// from the Gram matrix G = JᵀJ, square of the reference dimension:
//
//   measure  = √(max(det G, 0))          (|det J| when J is square)
//   dN/dx    = J G⁻¹ dN/dξ               (J⁻ᵀ dN/dξ when J is square; the
//                                          tangential gradient otherwise)
//
// Layouts (sd the space dimension, rd the reference dimension, npc the nodes
// per cell), all flat and row-major:
//   X      npc × sd   X[a·sd + i]  coordinate i of local node a
//   dN     npc × rd   dN[a·rd + j] ∂N_a/∂ξ_j at the point
//   J      sd × rd    J[i·rd + j]  ∂x_i/∂ξ_j
//   G      rd × rd    G[i·rd + j]  Σ_k J[k·rd + i]·J[k·rd + j]
//   dN/dx  npc × sd   out[a·sd + i] ∂N_a/∂x_i
//
// Every element kernel integrates through these functions, so their order
// of operations is fixed (sums start from 0 and run in increasing index;
// the inverse divides by the determinant). They take no lock, allocate
// nothing on success and touch only their arguments: any number of threads
// may call them at once. sd and rd are at most 3 (matrices live in 3 × 3
// buffers); sub-spaces refuse larger space dimensions when they are built.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "core/error.hpp"

namespace ror {

// Largest space (and reference) dimension of the per-cell geometry.
inline constexpr std::size_t kMaxGeometryDim = 3;

// A 3 × 3 buffer holding an sd × rd or rd × rd matrix in its first entries.
using GeometryMatrix = std::array<double, kMaxGeometryDim * kMaxGeometryDim>;

// J = Xᵀ·dN: J[i·rd + j] = Σ_a X[a·sd + i]·dN[a·rd + j]. Writes the first
// sd × rd entries of `j`; with npc = 0 they are 0.
void build_jacobian(std::span<const double> x, std::span<const double> dn, std::size_t sd, std::size_t rd,
                    std::size_t npc, GeometryMatrix& j);

// G = JᵀJ into the first rd × rd entries of `g`.
// Determinant of the rd × rd matrix (rd 1 to 3, row-major), by the closed
// forms; rd = 3 expands along the first row, evaluated left to right.
double small_determinant(const GeometryMatrix& g, std::size_t rd);

void gram_matrix(const GeometryMatrix& j, std::size_t sd, std::size_t rd, GeometryMatrix& g);

// √(max(det G, 0)); a determinant that is not a number gives 0. Never
// negative, never fails: a collapsed cell measures 0.
double jacobian_measure(const GeometryMatrix& j, std::size_t sd, std::size_t rd);

// The physical derivatives J·G⁻¹·dN into `out` (npc × sd entries). Fails
// with "inverse_small: singular matrix" unless |det G| > 1e-12·mʳᵈ, m the
// largest |G| entry (entries that are not numbers ignored); `out` is then
// left as it was.
Status build_dn_dx(const GeometryMatrix& j, std::span<const double> dn, std::size_t sd, std::size_t rd,
                   std::size_t npc, std::span<double> out);

// A point of an axisymmetric cell (x = r is coordinate 0, y = z the axis,
// sd = 2) whose radius is at most this fraction of the cell's largest node
// radius lies on the axis: only a point on an edge along the axis comes
// that close (rounding of its shape values), an interior point is a fair
// fraction of the cell's width away.
inline constexpr double kOnAxisFraction = 1e-12;

// The hoop scales of an axisymmetric cell, κ_a per node, which make its
// rule integrate the hoop term of every node's radial test function as
// exactly as the rest of its integrand. That term is (N_a/r)·σθθ·2πr|J|w =
// 2π·N_a·σθθ·|J|·w: finite on the axis, where it is the whole integrand of
// a node on the axis (the other terms carry r). A point on the axis weighs
// 2πr|J|w = 0, so it drops that share, and with it the equilibrium of the
// nodes on the axis: a cell with such a point (the TRI3 edge-midpoint rule
// on an edge along the axis) hands the share to its points off the axis,
//   κ_a = Σ_g w_g·N_a(g) / Σ_{g off the axis} w_g·N_a(g),
// and its hoop factors there are κ_a·N_a/r. Every other node, and every
// node of a cell without a point on the axis, has κ_a = 1. A linear field
// that vanishes on the axis (the displacement of every uniform strain) has
// no value at a node on the axis, so its strains at every point, and the
// nodal forces of its stress, are those of the exact integrals; and the B
// matrix, the internal forces and the strains all take the scaled factors,
// so the stiffness stays BᵀDB, symmetric, and the internal forces stay K·u.
// The weights w are the rule's reference weights: a rule puts points on the
// axis only on an edge of a straight-sided triangle, whose |J| is the same
// at every point. `n_all` holds the shape values at every point (n_g × npc,
// n_g = w.size()), `x` the node positions (npc × 2). Writes npc scales into
// `out`; returns whether any differs from 1.
bool hoop_scales(std::span<const double> x, std::span<const double> n_all, std::span<const double> w,
                 std::size_t npc, std::span<double> out);

// The hoop factors of an axisymmetric cell at one point: h_a such that the
// hoop strain is u_r/r = Σ_a h_a·u_r,a and the hoop stress's nodal force
// Σ_a h_a·σθθ (times the point's weight). Off the axis h_a = κ_a·N_a/r,
// with κ_a the cell's hoop scales (hoop_scales; none given: all 1); on it
// (kOnAxisFraction) u_r/r has no value of its own, and the field, which
// vanishes on the axis, gives the limit ∂u_r/∂r, so h_a = ∂N_a/∂r. `x`
// holds the cell's node positions (npc × 2), `n` the shape values and
// `dndx` the physical derivatives at the point (npc × 2); writes npc
// factors into `out` and returns the point's radius Σ_a N_a·x_a. Every
// operator that divides by the radius (the B matrix, the internal forces,
// the geometric stiffness, the strains and the divergence of a stress)
// takes its hoop term from here, so a point on the axis gives one finite
// term everywhere; its weight 2πr·|J|·w is 0 there, so it adds nothing to
// an integral, and the scales give its share to the cell's other points.
double hoop_factors(std::span<const double> x, std::span<const double> n, std::span<const double> dndx,
                    std::size_t npc, std::span<double> out, std::span<const double> scales = {});

}  // namespace ror
