/*
 * Implements a scalar transport field with one unknown per node: its conduction matrix, capacity
 * matrix, flux law and internal forces. A derived kind supplies the component names through
 * `names()`, and the material symmetry decides which coefficients are read and whether a full
 * tensor is built. `element_matrix` and `integrate_point` both get oriented tensors from `tensor`,
 * and `internal_force_element` integrates the flux that `integrate_point` writes. The kernels add
 * into `out`, so contributions accumulate, while `integrate_point` overwrites its output.
 */
#include "models/kinds/transport.hpp"

#include <array>
#include <cmath>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/symmetry.hpp"

namespace ror {

namespace {

std::vector<std::string> axis_names(const std::string& prefix, std::size_t d) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < d; ++i) v.push_back(prefix + kAxisLetters[i]);
  return v;
}

}  // namespace

// Shared checks for the kinds built on this class; it returns the support and the space dimension.
// HERMITE3 is refused before the general basis check, so that the caller gets the message specific
// to it.
Result<std::pair<SubMeshHandle, std::size_t>> TransportKind::prepare(const SubFiniteElementSpaceHandle& fespace,
                                                                     std::string_view label) {
  Interpolation interp;
  std::size_t dim;
  {
    // The block ends the read access before the helpers below are given the same handle.
    auto g = fespace.read();
    interp = g->interpolation();
    dim = g->space_dim();
  }
  if (interp == Interpolation::HERMITE3)
    return fail(
        "{}: a HERMITE3 subspace carries values and slopes per node (a beam basis) — a transport field takes a "
        "LAGRANGE1 or LAGRANGE2 subspace",
        label);
  if (Status s = require_field_basis(fespace, "shape values"); !s.ok())
    return fail("{}: {}", label, s.error().payload());
  ROR_TRY(require_axisymmetric_rule(fespace, label));
  SubMeshHandle support = ROR_TRY(support_of(fespace));
  return std::pair(std::move(support), dim);
}

std::string TransportKind::config_text() const { return {}; }

// The order of this list is a contract: `material_bound` finds the bounded coefficients by their
// position in it. An isotropic material returns early because it needs no axes. The others append
// direction components, so an orthotropic one has 3 + 2 = 5 names in 2-D and an anisotropic one 6
// + 6 = 12 in 3-D.
std::vector<std::string> TransportKind::material_components() const {
  const TransportNames& n = names();
  const std::string& c = n.coefficient;
  const std::string& s = n.suffix;
  std::vector<std::string> v;
  switch (symmetry_) {
    case MaterialSymmetry::Isotropic: return {c + s};
    case MaterialSymmetry::Orthotropic:
      for (const char* k : {"_1", "_2", "_3"}) v.push_back(c + k + s);
      break;
    case MaterialSymmetry::Anisotropic:
      for (const char* k : {"_11", "_12", "_13", "_22", "_23", "_33"}) v.push_back(c + k + s);
      break;
  }
  if (space_dim_ == 2) {
    v.insert(v.end(), {"V1X", "V1Y"});
  } else {
    v.insert(v.end(), {"V1X", "V1Y", "V1Z", "V2X", "V2Y", "V2Z"});
  }
  return v;
}

// `element_mass` relies on this order: the first capacity is at optional position 0 and the
// second, when the kind has one, at position 1.
std::vector<std::string> TransportKind::optional_material_components() const {
  const TransportNames& n = names();
  if (n.capacity_b.empty()) return {n.capacity_a};
  return {n.capacity_a, n.capacity_b};
}

// The capacities are optional for the sub-model as a whole but are what a mass matrix reads; every
// other matrix kind reads the conduction coefficients.
std::vector<std::string> TransportKind::material_reads(MatrixKind kind) const {
  if (kind == MatrixKind::Mass) return optional_material_components();
  return material_components();
}

MaterialBound TransportKind::material_bound(std::string_view component) const {
  // Positions in `material_components` of the values to bound. The anisotropic list runs 11, 12,
  // 13, 22, 23, 33, so its diagonal sits at 0, 3 and 5.
  static constexpr std::size_t kIsotropic[] = {0}, kPrincipal[] = {0, 1, 2}, kDiagonal[] = {0, 3, 5};
  std::span<const std::size_t> which = kDiagonal;
  if (symmetry_ == MaterialSymmetry::Isotropic) which = kIsotropic;
  if (symmetry_ == MaterialSymmetry::Orthotropic) which = kPrincipal;
  const std::vector<std::string> names = material_components();
  for (const std::size_t i : which)
    if (i < names.size() && names[i] == component) return bounds::kCoefficient;
  for (const std::string& n : optional_material_components())
    if (n == component) return bounds::kCapacity;
  // Off-diagonal coefficients and axis components may have either sign, so they get the default
  // bound.
  return {};
}

std::vector<std::string> TransportKind::behavior_output_components() const {
  const std::size_t d = fespace_.read()->space_dim();
  return axis_names(names().flux, d);
}

std::vector<std::string> TransportKind::deformation_reads() const { return axis_names(names().gradient, space_dim_); }

// The result is a 3×3 row-major tensor in any dimension, so callers index it with a stride of 3
// even when they use only its 2×2 corner.
Result<std::array<double, 9>> TransportKind::tensor(std::span<const double> values,
                                                    std::span<const std::uint32_t> indices) const {
  if (symmetry_ == MaterialSymmetry::Isotropic) {
    const double k = values[indices[0]];
    return std::array<double, 9>{k, 0, 0, 0, k, 0, 0, 0, k};
  }
  return transport_tensor_by(values, indices, symmetry_, space_dim_);
}

Status TransportKind::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                     const ElementLayout& layout, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const std::size_t n = cell.nodes_per_cell(), d = cell.space_dim(), c = cell.cell();
  std::array<double, 9> k{};
  const bool oriented = symmetry_ != MaterialSymmetry::Isotropic;
  // An oriented tensor is built once, from the row of Gauss point 0, and used for the whole cell;
  // an isotropic coefficient is read at each point instead.
  if (oriented) k = ROR_TRY(tensor(material->row(c, 0), layout.material));
  std::array<double, kMaxCellDofs> dn;
  // The contribution of point g to every entry: added into `to`, or
  // written over it.
  auto point = [&](std::size_t g, std::span<double> to, bool add) -> Status {
    ROR_TRY(cell.dn_dx(g, dn));
    const double w = cell.det_j_w(g);
    const double kg = oriented ? 0.0 : material->row(c, g)[layout.material[0]];
    if (!oriented) {
      // Products commute bit for bit, so entry (j, i) is entry (i, j).
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j) {
          double s = 0.0;
          for (std::size_t a = 0; a < d; ++a) s += dn[i * d + a] * dn[j * d + a];
          const double v = w * kg * s;
          to[i * n + j] = add ? to[i * n + j] + v : v;
          if (j != i) to[j * n + i] = add ? to[j * n + i] + v : v;
        }
      return {};
    }
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        // Computes ∇N_i·K·∇N_j. Both triangles are evaluated, since the rounding of (i, j) and (j,
        // i) can differ once K stands between the gradients.
        double s = 0.0;
        for (std::size_t a = 0; a < d; ++a)
          for (std::size_t b = 0; b < d; ++b) s += dn[i * d + a] * k[a * 3 + b] * dn[j * d + b];
        to[i * n + j] = add ? to[i * n + j] + w * s : w * s;
      }
    return {};
  };
  // Where every point contributes the same bits (the same geometry and,
  // isotropic, the same k at each point), one is computed and added n_g
  // times: the sum is then the same as point by point.
  const std::size_t n_g = cell.n_g();
  // The last condition keeps the n×n block within the fixed buffer `once`; larger cells take the
  // ordinary loop.
  bool repeat = cell.ref().uniform_points && n_g > 1 && n * n <= kMaxUniformValues;
  if (repeat && !oriented) {
    const std::span<const double> k0 = material->row(c, 0).subspan(layout.material[0], 1);
    // The comparison is on bits, not within a tolerance, so the shortcut cannot change the result.
    // Oriented materials skip it because they already use one tensor per cell.
    for (std::size_t g = 1; g < n_g && repeat; ++g) repeat = same_bits(material->row(c, g).subspan(layout.material[0], 1), k0);
  }
  if (repeat) {
    std::array<double, kMaxUniformValues> once;
    // `once` is uninitialised, so the point must be written over it rather than added.
    ROR_TRY(point(0, once, false));
    add_repeated(std::span<const double>(once).first(n * n), n_g, out);
    return {};
  }
  for (std::size_t g = 0; g < n_g; ++g) ROR_TRY(point(g, out, true));
  return {};
}

Status TransportKind::element_mass(std::span<const CellGeom> cells, const SubElementField* material,
                                   const ElementLayout& layout, std::span<double> out) const {
  const TransportNames& names_ = names();
  const CellGeom& cell = cells[0];
  const std::size_t n = cell.nodes_per_cell(), c = cell.cell();
  auto missing = [&](const std::string& name, const std::string& what) {
    return fail("{}: material component `{}` ({}) is required", names_.capacity_label, name, what);
  };
  // Optional components may be absent from a zone, so their positions are checked before any row
  // is read.
  if (layout.optional.empty() || layout.optional[0] == kAbsentComponent)
    return missing(names_.capacity_a, names_.capacity_a_what);
  double cap = material->row(c, 0)[layout.optional[0]];
  if (!names_.capacity_b.empty()) {
    if (layout.optional.size() < 2 || layout.optional[1] == kAbsentComponent)
      return missing(names_.capacity_b, names_.capacity_b_what);
    // With two capacities the coefficient is their product: 2 and 3 give 6. Both come from Gauss
    // point 0 and hold for the whole cell.
    cap = cap * material->row(c, 0)[layout.optional[1]];
  }
  std::array<double, kMaxCellDofs> scratch;
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    const double w = cell.det_j_w(g);
    const auto nv = cell.field_n_at_g(g, scratch);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) out[i * n + j] += cap * w * nv[i] * nv[j];
  }
  return {};
}

// The flux is +K·gradient, without a minus sign, which agrees with the sign of `element_matrix`.
// An isotropic k = 2 and a gradient (3, −1) give (6, −2). The time step and the previous state are
// not used, as the law has no memory.
Status TransportKind::integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                                      std::span<const double> deformation, std::span<const double>,
                                      std::span<const double> material, std::span<double> out,
                                      std::optional<double>) const {
  const std::array<double, 9> k = ROR_TRY(tensor(material, layout.material));
  const std::size_t d = space_dim_;
  for (std::size_t a = 0; a < d; ++a) {
    double s = 0.0;
    for (std::size_t b = 0; b < d; ++b) s += k[a * 3 + b] * deformation[layout.deformation[b]];
    out[a] = s;
  }
  return {};
}

// Adds ∫∇N_i·flux to each node. The flux is read from the state through `state_indices`, one per
// axis, so no material is needed here.
Status TransportKind::internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                             std::span<const std::uint32_t> state_indices, const SubElementField*,
                                             std::span<const std::uint32_t>, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const std::size_t n = cell.nodes_per_cell(), d = cell.space_dim(), c = cell.cell();
  std::array<double, kMaxCellDofs> dn;
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    ROR_TRY(cell.dn_dx(g, dn));
    const double w = cell.det_j_w(g);
    const auto row = state.row(c, g);
    for (std::size_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (std::size_t a = 0; a < d; ++a) s += dn[i * d + a] * row[state_indices[a]];
      out[i] += w * s;
    }
  }
  return {};
}

std::string TransportKind::render(const DumpOptions& o) const {
  std::string text = PhysicsKind::render(o);
  // The first line names the configuration.
  const std::string head = display();
  const std::string with = fmt::format("SubModel<{}({})>", label(), material_symmetry_name(symmetry_));
  // Swaps the leading `display()` text for a head that also names the symmetry. This relies on the
  // base rendering starting with exactly that text, since the cut is made by length alone.
  return with + text.substr(head.size());
}

}  // namespace ror
