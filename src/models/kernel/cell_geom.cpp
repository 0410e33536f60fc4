/*
 * Copies a sub-space's tables so that they can be read without its lock, and evaluates one cell's
 * geometry from them: Jacobian measure, physical gradients, radius and hoop factors.
 * RefData::snapshot also finds out what is constant over a cell's Gauss points, and CellGeom uses
 * that to compute it once. CellGeom keeps its results in mutable members without synchronisation,
 * so an instance must stay on one thread. The free functions check a space or its nodes up front,
 * and add or compare lists of values.
 */
#include "models/kernel/cell_geom.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "containers/finite_element_space/geometry.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"

namespace ror {

Result<RefData> RefData::snapshot(const SubFiniteElementSpace& s) {
  RefData r;
  r.nodes_per_cell = s.nodes_per_cell();
  r.space_dim = s.space_dim();
  r.ref_dim = s.ref_dim();
  r.n_g = s.gauss_count();
  r.shape_count = s.shape_count();
  r.is_axisymmetric = s.axisymmetric();
  r.model_embedded = s.interpolation() == Interpolation::MODEL_EMBEDDED;
  const auto xi = s.gauss_xi(), w = s.gauss_w(), n = s.n_at_g(), dn = s.dn_at_g();
  r.gauss_xi.assign(xi.begin(), xi.end());
  r.gauss_w.assign(w.begin(), w.end());
  r.n_at_g.assign(n.begin(), n.end());
  r.dn_at_g.assign(dn.begin(), dn.end());
  // Without Gauss points there are no field tables to copy, so a HERMITE3 space with none passes
  // instead of failing on absent second derivatives.
  if (r.n_g > 0 && s.interpolation() == Interpolation::HERMITE3) {
    const auto fn = s.field_n_at_g(), d2 = s.field_d2n_at_g();
    if (d2.empty())
      return fail("SubFiniteElementSpace: interpolation {} tabulates no second derivatives (only the C¹ families do)",
                  name(s.interpolation()));
    if (fn.empty()) r.field_n = r.n_at_g;
    else r.field_n.assign(fn.begin(), fn.end());
    r.field_d2n.assign(d2.begin(), d2.end());
  }
  // Every further point is compared with point 0. A rule with one point skips both loops, so it
  // counts as constant for any cell shape, and as uniform unless the space is axisymmetric.
  r.constant_jacobian = r.n_g > 0;
  const std::size_t per_point = r.nodes_per_cell * r.ref_dim;
  for (std::size_t g = 1; g < r.n_g && r.constant_jacobian; ++g)
    r.constant_jacobian = std::equal(r.dn_at_g.begin(), r.dn_at_g.begin() + static_cast<std::ptrdiff_t>(per_point),
                                     r.dn_at_g.begin() + static_cast<std::ptrdiff_t>(g * per_point));
  r.uniform_points = r.constant_jacobian && !r.is_axisymmetric;
  for (std::size_t g = 1; g < r.n_g && r.uniform_points; ++g)
    r.uniform_points = same_bits({&r.gauss_w[g], 1}, {&r.gauss_w[0], 1});
  // CellGeom stores coordinates and gradients in fixed arrays of kMaxCellDofs values and does not
  // test the size again, so an oversized cell must be refused here. A 3-D cell of 8 nodes needs 24
  // values.
  const std::size_t need = r.nodes_per_cell * r.space_dim;
  if (need > kMaxCellDofs)
    return fail(
        "this FE subspace has {} nodes per cell in {}-D, so a cell needs {} values where a kernel's scratch holds {} "
        "— raise MAX_CELL_DOFS",
        r.nodes_per_cell, r.space_dim, need, kMaxCellDofs);
  return r;
}

Status RefData::snapshot_further(std::span<const SubFiniteElementSpaceHandle> spaces, const SubMeshHandle& mesh,
                                 std::vector<RefData>& refs, std::string_view who) {
  // Starts at 1 because the caller handles spaces[0] itself. Each guard is dropped before the next
  // space is locked.
  for (std::size_t k = 1; k < spaces.size(); ++k) {
    auto og = spaces[k].read();
    if (!same(og->submesh(), mesh)) return fail("{}: all FE subspaces of a block must share one submesh", who);
    refs.push_back(ROR_TRY(RefData::snapshot(*og)));
  }
  return {};
}

std::span<const double> CellGeom::node_coord(std::size_t a) const {
  const std::size_t d = coords_->dim();
  // Node ids index the flat position array directly: in 2-D, node 7 starts at value 14.
  return coords_->active_positions().subspan(static_cast<std::size_t>(nodes()[a]) * d, d);
}

double CellGeom::segment_jacobian() const {
  const std::size_t d = ref_->space_dim;
  if (d == 0) return 0.0;
  const auto x0 = node_coord(0), x1 = node_coord(1);
  // 1-D keeps the sign, so nodes at 2 and 0 give −1. The length below has none: (0, 0) to (3, 4)
  // gives 2.5.
  if (d == 1) return (x1[0] - x0[0]) * 0.5;
  double s = 0.0;
  for (std::size_t i = 0; i < d; ++i) s += (x1[i] - x0[i]) * (x1[i] - x0[i]);
  return std::sqrt(s) * 0.5;
}

std::span<const double> CellGeom::field_n_at_g(std::size_t g, std::span<double> scratch) const {
  if (ref_->field_n.empty()) return ref_->n(g);
  const std::size_t m = ref_->shape_count;
  const double j = segment_jacobian();
  for (std::size_t k = 0; k < m; ++k) {
    const double v = ref_->field_n[g * m + k];
    // Odd k are the slope functions. They are tabulated for slopes along the reference coordinate,
    // and the factor j converts them to slopes along the physical length: 0.1 with j = 2.5 becomes
    // 0.25.
    scratch[k] = (k % 2 == 1) ? v * j : v;
  }
  return scratch.first(m);
}

// x_ is uninitialised until this has run, so a method that reads it must call this first.
void CellGeom::ensure_cell_coords() const {
  if (have_coords_) return;
  const std::size_t d = ref_->space_dim;
  for (std::size_t a = 0; a < ref_->nodes_per_cell; ++a) {
    const auto p = node_coord(a);
    for (std::size_t i = 0; i < d; ++i) x_[a * d + i] = p[i];
  }
  have_coords_ = true;
}

Status CellGeom::dn_dx(std::size_t g, std::span<double> out) const {
  const std::size_t sd = ref_->space_dim, rd = ref_->ref_dim, npc = ref_->nodes_per_cell;
  const std::size_t n = npc * sd;
  if (have_dn_dx_) {
    std::copy(dn_dx_.begin(), dn_dx_.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
    return {};
  }
  ensure_cell_coords();
  GeometryMatrix j{};
  build_jacobian(std::span<const double>(x_).first(n), ref_->dn(g), sd, rd, npc, j);
  // Nothing is cached on failure, so a later call for the same cell fails again instead of
  // returning unfinished gradients.
  if (Status s = build_dn_dx(j, ref_->dn(g), sd, rd, npc, out); !s.ok()) {
    if (owner_.empty()) return s;
    return fail("{}: cell {} is degenerate — its Jacobian cannot be inverted ({})", owner_, cell_,
                s.error().payload());
  }
  // Only gradients that hold at every point may be kept: on other cells, those of one point would
  // be returned for the next.
  if (ref_->constant_jacobian) {
    std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), dn_dx_.begin());
    have_dn_dx_ = true;
    // The measure of the same Jacobian, which det_j_w would build again.
    if (!have_measure_) {
      measure_ = jacobian_measure(j, sd, rd);
      have_measure_ = true;
    }
  }
  return {};
}

double CellGeom::radius(std::size_t g) const {
  ensure_cell_coords();
  const std::size_t sd = ref_->space_dim;
  const auto n = ref_->n(g);
  double r = 0.0;
  // x_[a × sd] is the node's first coordinate: two nodes at 1 and 3 with N = 0.5 each give a
  // radius of 2.
  for (std::size_t a = 0; a < ref_->nodes_per_cell; ++a) r += n[a] * x_[a * sd];
  return r;
}

double CellGeom::hoop(std::size_t g, std::span<const double> dndx, std::span<double> out) const {
  ensure_cell_coords();
  const std::size_t npc = ref_->nodes_per_cell;
  const auto x = std::span<const double>(x_).first(npc * ref_->space_dim);
  // The scales are computed from the shape values and weights of all Gauss points, so they belong
  // to the cell and are reused for each g. When hoop_scales returns false, hoop_factors gets an
  // empty span.
  if (hoop_scaled_ == 0)
    hoop_scaled_ = hoop_scales(x, ref_->n_at_g, ref_->gauss_w, npc, scales_) ? 2 : 1;
  const std::span<const double> scales =
      hoop_scaled_ == 2 ? std::span<const double>(scales_).first(npc) : std::span<const double>{};
  return hoop_factors(x, ref_->n(g), dndx, npc, out, scales);
}

double CellGeom::det_j_w(std::size_t g) const {
  double measure = measure_;
  // dn_dx may already have stored the measure. No inverse is needed on this path, so a degenerate
  // cell raises no error here; dn_dx reports it.
  if (!have_measure_) {
    ensure_cell_coords();
    const std::size_t sd = ref_->space_dim, rd = ref_->ref_dim, npc = ref_->nodes_per_cell;
    GeometryMatrix j{};
    build_jacobian(std::span<const double>(x_).first(npc * sd), ref_->dn(g), sd, rd, npc, j);
    measure = jacobian_measure(j, sd, rd);
    if (ref_->constant_jacobian) {
      measure_ = measure;
      have_measure_ = true;
    }
  }
  const double d = measure * ref_->gauss_w[g];
  // The constant is 2π, a full turn of the section: measure 0.5, weight 1 and radius 2 give 2π.
  if (ref_->is_axisymmetric) return (d * 6.283185307179586) * radius(g);
  return d;
}

void add_repeated(std::span<const double> once, std::size_t times, std::span<double> out) {
  // Pass after pass over the values (each value's additions stay in
  // order), so a pass runs on whole vectors of values.
  const std::size_t m = once.size();
  // Adding times × once in one step would round differently: 0.1 added ten times to 0 gives
  // 0.9999999999999999, not 1. With times = 0, out is unchanged.
  for (std::size_t t = 0; t < times; ++t)
    for (std::size_t k = 0; k < m; ++k) out[k] += once[k];
}

bool same_bits(std::span<const double> a, std::span<const double> b) {
  // The empty test comes before memcmp because an empty span may hold a null pointer, which memcmp
  // must not be given even for zero bytes.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

Status require_field_basis(const SubFiniteElementSpaceHandle& s, std::string_view what) {
  const Interpolation i = s.read()->interpolation();
  if (i == Interpolation::MODEL_EMBEDDED)
    return fail(
        "this FE subspace is MODEL_EMBEDDED — it declares no field basis, so it has no {}. Its formulation owns the "
        "interpolation, so evaluating a field inside one of its elements is that formulation's business.",
        what);
  return {};
}

Status require_axisymmetric_rule(const SubFiniteElementSpaceHandle& s, std::string_view label) {
  auto space = s.read();
  const ElementType type = space->submesh().read()->element_type();
  // All three conditions are needed to refuse: a plane section, the GAUSS rule or TRI3 cells each
  // pass.
  if (space->axisymmetric() && space->quadrature() == QuadratureRule::REDUCED && type != ElementType::TRI3)
    return fail(
        "{}: the REDUCED rule on {} cells of an axisymmetric section does not hold a uniform state (its one point "
        "integrates the 2πr-weighted terms inconsistently and leaves the cell's zero-energy modes) — build the space "
        "with the GAUSS rule (TRI3 sections take either)",
        label, name(type));
  return {};
}

Status ensure_nodes_alive(const Coords& coords, std::span<const NodeId> connectivity) {
  // The first position of a node that is not alive: chunks of the
  // connectivity scanned in parallel (a million nodes take about a
  // millisecond on one thread, as long as the work of some point loops that
  // follow on eight), their first positions combined in order.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::size_t first = par::reduce(
      connectivity.size(), kChunk, kNone,
      [&](std::size_t b, std::size_t e) {
        bool all = true;
        // No early exit, so the usual case of live nodes is one plain pass. The second scan, for
        // the exact position, runs only in a chunk with a dead node.
        for (std::size_t i = b; i < e; ++i) all &= coords.is_live(connectivity[i]);
        if (!all)
          for (std::size_t i = b; i < e; ++i)
            if (!coords.is_live(connectivity[i])) return i;
        return kNone;
      },
      [](std::size_t a, std::size_t b) { return std::min(a, b); });
  // kNone is the largest size_t, so min prefers any real position: of chunks reporting 70000 and
  // 131100, 70000 is kept.
  if (first != kNone) return fail("node {} not found or collected", connectivity[first]);
  return {};
}

}  // namespace ror
