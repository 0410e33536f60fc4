/*
 * Computes the element arrays of a straight two-node bar in one, two or three dimensions. Each
 * cell routine first gets the unit direction and length from cell_cosine, then spreads a scalar
 * bar quantity over the 2d unknowns, ordered by node and then by axis. The element routines read
 * material and normal force at the cell's first Gauss point, while integrate_point works on the
 * point values passed to it. The normal force "n" that integrate_point yields is what the
 * geometric matrix and the internal force read back. All cell routines work on cells[0] alone, and
 * they differ in whether they assign to `out` or add to it.
 */
#include "models/kinds/truss/truss.hpp"

#include <algorithm>
#include <cmath>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/kinds/register.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Truss, Truss);

namespace {

// An absolute length in the unit of the coordinates, not scaled by the size of the mesh.
constexpr double kEpsilon = 2.220446049250313e-16;

// The value of component position `k` of cell c at its first Gauss point.
double at_first_point(const SubElementField& z, std::size_t cell, std::uint32_t k) { return z.row(cell, 0)[k]; }

}  // namespace

Result<Truss> Truss::create(const SubFiniteElementSpaceHandle& fespace) {
  std::size_t dim = 0;
  bool axisymmetric = false;
  SubMeshHandle mesh = fespace.read()->submesh();
  {
    auto g = fespace.read();
    dim = g->space_dim();
    axisymmetric = g->axisymmetric();
  }
  // Both refusals come before support_of, and the read guard `g` has ended with its block, so it
  // is not held while support_of works on the same handle.
  if (axisymmetric)
    return fail(
        "Truss: axisymmetric geometries are not supported — a segment in a meridian plane is a shell of revolution, "
        "not a bar");
  const ElementType type = mesh.read()->element_type();
  if (type != ElementType::SEG2)
    return fail("Truss: the FE subspace holds {} cells — a truss is built on SEG2 (two-node line) cells", name(type));
  SubMeshHandle support = ROR_TRY(support_of(fespace));
  return Truss(fespace, std::move(support), dim);
}

// Nodes (0,0) and (3,4) give length 5 and cosines (0.6, 0.8, 0). The sign follows the node order,
// from node 0 to node 1.
Result<Truss::Axis> Truss::cell_cosine(const CellGeom& cell) {
  const std::size_t d = cell.space_dim();
  const auto x0 = cell.node_coord(0), x1 = cell.node_coord(1);
  Axis a;
  double s = 0.0;
  for (std::size_t i = 0; i < d; ++i) {
    a.c[i] = x1[i] - x0[i];
    s += a.c[i] * a.c[i];
  }
  a.length = std::sqrt(s);
  // The negated test also catches a NaN length, which `a.length <= kEpsilon` would let through to
  // the division below.
  if (!(a.length > kEpsilon)) return fail("Truss: cell {} has zero length", cell.cell());
  for (std::size_t i = 0; i < d; ++i) a.c[i] /= a.length;
  return a;
}

std::vector<std::string> Truss::element_state_reads(MatrixKind kind) const {
  if (kind == MatrixKind::Geometric) return {"n"};
  return {};
}

// The order is a contract with integrate_point, whose double loop walks the upper triangle row by
// row and takes the k-th name as its k-th entry. Reordering a row here would silently mix strain
// components.
std::vector<std::string> Truss::deformation_reads() const {
  static const char* kNames[3][6] = {{"eps_xx"},
                                     {"eps_xx", "eps_xy", "eps_yy"},
                                     {"eps_xx", "eps_xy", "eps_xz", "eps_yy", "eps_yz", "eps_zz"}};
  static constexpr std::size_t kCounts[3] = {1, 3, 6};
  const std::size_t d = std::clamp<std::size_t>(space_dim_, 1, 3) - 1;
  return std::vector<std::string>(kNames[d], kNames[d] + kCounts[d]);
}

MaterialBound Truss::material_bound(std::string_view component) const {
  if (component == "E") return bounds::kYoungModulus;
  if (component == "A") return bounds::kSection;
  if (component == "rho") return bounds::kDensity;
  return {};
}

// Assigns every entry of the 2d × 2d matrix, so earlier content of `out` is lost. With E = 200, A
// = 0.5 and L = 2 the axial stiffness k is 50.
Status Truss::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                             const ElementLayout& layout, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const Axis a = ROR_TRY(cell_cosine(cell));
  // The section is taken constant over the cell (its first Gauss point, as
  // the internal force reads the normal force there); every point's values
  // were checked before the cells ran.
  const double e = at_first_point(*material, cell.cell(), layout.material[0]);
  const double area = at_first_point(*material, cell.cell(), layout.material[1]);
  const double k = e * area / a.length;
  const std::size_t d = space_dim_, n = 2 * d;
  for (std::size_t p = 0; p < n; ++p)
    for (std::size_t q = 0; q < n; ++q) {
      // Positive when both unknowns belong to the same node, negative across nodes, so a rigid
      // translation gives no force. A bar along x in 2-D has k at (0,0) and -k at (0,2).
      const double sign = (p < d) == (q < d) ? 1.0 : -1.0;
      out[p * n + q] = sign * k * (a.c[p % d] * a.c[q % d]);
    }
  return {};
}

Status Truss::element_mass(std::span<const CellGeom> cells, const SubElementField* material,
                           const ElementLayout& layout, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const Axis a = ROR_TRY(cell_cosine(cell));
  // Density is optional for the sub-model but needed here, so its position is tested before it is
  // used as an index.
  if (layout.optional.empty() || layout.optional[0] == kAbsentComponent)
    return fail("Truss mass matrix: material component `rho` (density) is required");
  const double rho = at_first_point(*material, cell.cell(), layout.optional[0]);
  const double area = at_first_point(*material, cell.cell(), layout.material[1]);
  // One sixth of the bar's mass. For rho = 2, A = 1 and L = 3, t is 1, and the entries 2, 2, 1, 1
  // of each axis add up to the whole mass 6.
  const double t = a.length * (rho * area) / 6.0;
  const std::size_t d = space_dim_, n = 2 * d;
  for (std::size_t i = 0; i < d; ++i) {
    // Adds to `out` and touches only pairs on the same axis; the direction cosines do not enter,
    // since inertia is the same along every axis.
    out[i * n + i] += 2.0 * t;
    out[(d + i) * n + d + i] += 2.0 * t;
    out[i * n + d + i] += t;
    out[(d + i) * n + i] += t;
  }
  return {};
}

Status Truss::element_geometric(std::span<const CellGeom> cells, const SubElementField*, const ElementLayout& layout,
                                const SubElementField& stress, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const Axis a = ROR_TRY(cell_cosine(cell));
  const double t = at_first_point(stress, cell.cell(), layout.state[0]) / a.length;
  const std::size_t d = space_dim_, n = 2 * d;
  for (std::size_t p = 0; p < n; ++p)
    for (std::size_t q = 0; q < n; ++q) {
      const std::size_t i = p % d, j = q % d;
      // The projector across the bar: a normal force stiffens transverse motion only. For a bar
      // along x in 2-D only the y entries remain, and in 1-D the projector vanishes up to
      // rounding.
      const double proj = (i == j ? 1.0 : 0.0) - a.c[i] * a.c[j];
      const double sign = (p < d) == (q < d) ? 1.0 : -1.0;
      out[p * n + q] += sign * t * proj;
    }
  return {};
}

Status Truss::integrate_point(const CellGeom& cell, std::size_t, const ZoneLayout& layout,
                              std::span<const double> deformation, std::span<const double>,
                              std::span<const double> material, std::span<double> out, std::optional<double>) const {
  const Axis a = ROR_TRY(cell_cosine(cell));
  const std::size_t d = space_dim_;
  // The stored upper triangle, row by row, expanded to the full tensor.
  double eps = 0.0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t j = i; j < d; ++j, ++k) {
      const double v = deformation[layout.deformation[k]];
      // Off-diagonal terms are stored once but occur twice in c·eps·c, hence the factor 2; the
      // shear inputs must therefore be tensor components, not engineering shears. With c = (0.6,
      // 0.8) and eps_xx = 0.001 alone, eps is 0.00036.
      eps += (i == j ? 1.0 : 2.0) * a.c[i] * a.c[j] * v;
    }
  out[0] = material[layout.material[0]] * material[layout.material[1]] * eps;
  return {};
}

Status Truss::internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                     std::span<const std::uint32_t> state_indices, const SubElementField*,
                                     std::span<const std::uint32_t>, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const Axis a = ROR_TRY(cell_cosine(cell));
  const double n = at_first_point(state, cell.cell(), state_indices[0]);
  const std::size_t d = space_dim_;
  for (std::size_t i = 0; i < d; ++i) {
    // Equal and opposite end forces along the bar, so they sum to zero; a positive n (tension)
    // gives node 1 a force along +c.
    out[i] = -n * a.c[i];
    out[d + i] = n * a.c[i];
  }
  return {};
}

// Runs create again to repeat its geometry and cell type checks, and compares the recorded
// dimension with the sub-space's. The result keeps the record's own support handle instead of the
// one create obtained.
Result<Truss> Truss::from_record(Record r) {
  const Truss t = ROR_TRY(create(*r.space.fespace));
  ROR_TRY(check_space_dim("Truss", r.space_dim, t.space_dim_));
  return Truss(*r.space.fespace, *r.space.support, t.space_dim_);
}

}  // namespace ror
