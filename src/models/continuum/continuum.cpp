#include "models/continuum/continuum.hpp"

#include "models/kernel/finite_data.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/continuum/voigt.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/sub_model.hpp"

namespace ror {

namespace {

// D·B into db (rows × cols, row stride kMaxCellDofs), then
// out[i][j] += w Σ_k B[k][i] DB[k][j] (add), or out[i][j] = w Σ_k … .
//
// Each sum starts at +0 and runs over k in order. A term whose B factor
// is 0 is an exact zero when the other factor is finite, and adding a
// zero leaves such a sum unchanged (it is never −0), so with finite D and
// B those terms are skipped: the same bits for a third of the work (a
// column of B has at most three non-zero rows in 3-D).
void add_btdb(std::span<const double> b, std::span<const double> dmat, std::size_t rows, std::size_t cols, double w,
              std::span<double> db, std::span<double> out, bool add = true) {
  bool finite = true;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t k = 0; k < rows; ++k) finite = finite && std::isfinite(dmat[r * 6 + k]);
  // nz[c][0 .. count[c]): the rows k with B[k][c] ≠ 0, ascending (all
  // rows when a factor is not finite).
  std::array<std::array<std::uint8_t, 6>, kMaxCellDofs> nz;
  std::array<std::uint8_t, kMaxCellDofs> count;
  for (std::size_t c = 0; c < cols; ++c) {
    count[c] = 0;
    for (std::size_t k = 0; k < rows; ++k) {
      const double v = b[k * kMaxCellDofs + c];
      finite = finite && std::isfinite(v);
      if (v != 0.0) nz[c][count[c]++] = static_cast<std::uint8_t>(k);
    }
  }
  if (!finite)
    for (std::size_t c = 0; c < cols; ++c) {
      count[c] = static_cast<std::uint8_t>(rows);
      for (std::size_t k = 0; k < rows; ++k) nz[c][k] = static_cast<std::uint8_t>(k);
    }
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      double s = 0.0;
      for (std::size_t t = 0; t < count[c]; ++t) {
        const std::size_t k = nz[c][t];
        s += dmat[r * 6 + k] * b[k * kMaxCellDofs + c];
      }
      db[r * kMaxCellDofs + c] = s;
    }
  for (std::size_t i = 0; i < cols; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      double s = 0.0;
      for (std::size_t t = 0; t < count[i]; ++t) {
        const std::size_t k = nz[i][t];
        s += b[k * kMaxCellDofs + i] * db[k * kMaxCellDofs + j];
      }
      out[i * cols + j] = add ? out[i * cols + j] + w * s : w * s;
    }
}

// B at Gauss point g of the cell; the number of rows.
Result<std::size_t> b_at(const CellGeom& cell, std::size_t g, bool axisymmetric, std::span<double> dn,
                         std::span<double> b) {
  ROR_TRY(cell.dn_dx(g, dn));
  std::optional<AxisymmetricPoint> axi;
  std::array<double, kMaxCellDofs> hoop;
  if (axisymmetric) {
    cell.hoop(g, dn, hoop);
    axi = AxisymmetricPoint{std::span<const double>(hoop).first(cell.nodes_per_cell())};
  }
  return b_matrix_into(dn, cell.nodes_per_cell(), cell.space_dim(), axi, b);
}

}  // namespace

Result<Continuum> Continuum::create(const SubFiniteElementSpaceHandle& fespace, Kinematics kinematics,
                                    std::string_view label) {
  const SubMeshHandle mesh = fespace.read()->submesh();
  std::size_t dim = 0, ref_dim = 0;
  bool axisymmetric = false;
  {
    auto s = fespace.read();
    dim = s->space_dim();
    ref_dim = s->ref_dim();
    axisymmetric = s->axisymmetric();
  }
  if (ref_dim != dim)
    return fail(
        "{}: a {}-D element in a {}-D space is a manifold, not a solid — a boundary mesh carries loads (flux, "
        "convection), and a bar or beam is a structural physics of its own (truss, frame, timoshenko)",
        label, ref_dim, dim);
  auto incompatible = [&] {
    return fail(
        "{}: kinematics {} is incompatible with a {}-D space (2-D ⇒ plane_stress|plane_strain|axisymmetric, 3-D ⇒ "
        "full_3d)",
        label, kinematics_debug(kinematics), dim);
  };
  auto on_axisymmetric = [&] {
    return fail(
        "{}: kinematics {} on an axisymmetric geometry — a body of revolution requires the `axisymmetric` "
        "kinematics (its integrals already carry the 2πr factor)",
        label, kinematics_debug(kinematics));
  };
  if (dim == 3) {
    if (kinematics != Kinematics::Full3D) return incompatible();
    if (axisymmetric) return on_axisymmetric();
  } else if (dim == 2) {
    if (kinematics == Kinematics::Full3D) return incompatible();
    const bool wants_axi = kinematics == Kinematics::Axisymmetric;
    if (wants_axi != axisymmetric) {
      if (axisymmetric) return on_axisymmetric();
      return fail(
          "{}: the `axisymmetric` kinematics requires an axisymmetric geometry (build the Coords with "
          "`Coords.axisymmetric()`)",
          label);
    }
  } else {
    return incompatible();
  }
  ROR_TRY(require_axisymmetric_rule(fespace, label));
  SubMeshHandle support = ROR_TRY(mesh.read()->to_poi1());
  return Continuum{fespace, std::move(support), dim, kinematics};
}

std::vector<std::string> Continuum::element_state_reads(MatrixKind kind) const {
  if (kind != MatrixKind::Geometric) return {};
  std::vector<std::string> names = voigt_matrix_reads("sigma", space_dim);
  if (axisymmetric()) names.emplace_back("sigma_zz");
  return names;
}

Status Continuum::element_stiffness(const CellGeom& cell, const SubElementField& material,
                                    const ElementLayout& layout, MaterialSymmetry symmetry,
                                    std::span<double> out) const {
  // The material is read and checked at every Gauss point, as the tangent
  // of a point law reads it: a material that varies inside a cell enters
  // point by point, and the stiffness equals the elastic tangent.
  return element_tangent_of(
      cell,
      [&](const CellGeom& c, std::size_t g, std::span<double> dmat) -> Status {
        auto n = elastic_constitutive_into(material.row(c.cell(), g), layout.material, symmetry, kinematics,
                                           space_dim, dmat);
        if (!n.ok()) return at_gauss_point(std::move(n).error(), c.cell(), g);
        return {};
      },
      out);
}

Status Continuum::element_mass(const CellGeom& cell, const SubElementField& material, const ElementLayout& layout,
                               std::span<double> out) const {
  // rho is the second optional component, after alpha.
  if (layout.optional.size() < 2 || layout.optional[1] == kAbsentComponent)
    return fail("the mass matrix needs the density: material component `rho` is required");
  const std::size_t n = cell.nodes_per_cell(), d = space_dim, cols = n * d;
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    // The density of each Gauss point: a density that varies inside a cell
    // enters point by point.
    const double rho = material.row(cell.cell(), g)[layout.optional[1]];
    const auto nv = cell.ref().n(g);
    const double w = cell.det_j_w(g) * rho;
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t bb = 0; bb < n; ++bb) {
        const double m = nv[a] * nv[bb] * w;
        for (std::size_t i = 0; i < d; ++i) out[(a * d + i) * cols + bb * d + i] += m;
      }
  }
  return {};
}

Status Continuum::element_geometric(const CellGeom& cell, const SubElementField& state, const ElementLayout& layout,
                                    std::span<double> out) const {
  const std::size_t n = cell.nodes_per_cell(), d = space_dim, cols = n * d;
  std::array<double, kMaxCellDofs> dn;
  std::array<double, 9> s{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    ROR_TRY(cell.dn_dx(g, dn));
    const double w = cell.det_j_w(g);
    const auto row = state.row(cell.cell(), g);
    voigt_stress_matrix(row, layout.state, d, s);
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t bb = 0; bb < n; ++bb) {
        double sab = 0.0;
        for (std::size_t i = 0; i < d; ++i)
          for (std::size_t j = 0; j < d; ++j) sab += dn[a * d + i] * s[i * d + j] * dn[bb * d + j];
        for (std::size_t i = 0; i < d; ++i) out[(a * d + i) * cols + bb * d + i] += sab * w;
      }
    if (axisymmetric()) {
      // σθθ·(N_a/r)·(N_b/r), with the axis limit of the hoop factors.
      std::array<double, kMaxCellDofs> hoop;
      cell.hoop(g, dn, hoop);
      const double t = row[layout.state.back()];
      for (std::size_t a = 0; a < n; ++a)
        for (std::size_t bb = 0; bb < n; ++bb) out[(a * d) * cols + bb * d] += hoop[a] * t * hoop[bb] * w;
    }
  }
  return {};
}

Status Continuum::element_tangent_of(const CellGeom& cell, TangentPointFn law, std::span<double> out) const {
  const std::size_t rows = voigt_size(kinematics);
  const std::size_t cols = cell.nodes_per_cell() * space_dim;
  std::array<double, 6 * kMaxCellDofs> b, db;
  std::array<double, kMaxCellDofs> dn;
  std::array<double, 36> dmat{};
  const std::size_t n_g = cell.n_g();
  // Uniform points (linear simplices): B and the weight are the same bits
  // at every point, so when the law also gives the same D at every point
  // one BᵀDB is computed and added n_g times, the same sum as point by
  // point. The laws' matrices are kept, so a law is asked once per point
  // either way.
  if (cell.ref().uniform_points && !axisymmetric() && n_g > 1 && n_g <= kMaxUniformPoints &&
      cols * cols <= kMaxUniformValues) {
    ROR_TRY(b_at(cell, 0, false, dn, b));
    std::array<std::array<double, 36>, kMaxUniformPoints> dm;
    bool same = true;
    for (std::size_t g = 0; g < n_g; ++g) {
      dm[g].fill(0.0);
      ROR_TRY(law(cell, g, dm[g]));
      same = same && same_bits(dm[g], dm[0]);
    }
    if (same) {
      std::array<double, kMaxUniformValues> once;
      add_btdb(b, dm[0], rows, cols, cell.det_j_w(0), db, once, false);
      add_repeated(std::span<const double>(once).first(cols * cols), n_g, out);
    } else {
      for (std::size_t g = 0; g < n_g; ++g) add_btdb(b, dm[g], rows, cols, cell.det_j_w(g), db, out);
    }
    return {};
  }
  for (std::size_t g = 0; g < n_g; ++g) {
    ROR_TRY(b_at(cell, g, axisymmetric(), dn, b));
    dmat.fill(0.0);
    ROR_TRY(law(cell, g, dmat));
    add_btdb(b, dmat, rows, cols, cell.det_j_w(g), db, out);
  }
  return {};
}

std::vector<std::string> voigt_matrix_reads(std::string_view prefix, std::size_t dim) {
  std::vector<std::string> names;
  const std::size_t d = dim < 3 ? dim : 3;
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t j = i; j < d; ++j) names.push_back(fmt::format("{}_{}{}", prefix, kAxisLetters[i], kAxisLetters[j]));
  return names;
}

void voigt_stress_matrix(std::span<const double> values, std::span<const std::uint32_t> positions, std::size_t dim,
                         std::span<double> s) {
  std::size_t p = 0;
  for (std::size_t i = 0; i < dim; ++i)
    for (std::size_t j = i; j < dim; ++j, ++p) s[i * dim + j] = s[j * dim + i] = values[positions[p]];
}

Status continuum_internal_force_element(const CellGeom& cell, const SubElementField& state,
                                        std::span<const std::uint32_t> positions, std::span<double> out) {
  const std::size_t n = cell.nodes_per_cell(), d = cell.space_dim();
  std::array<double, kMaxCellDofs> dn;
  std::array<double, 9> s{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    ROR_TRY(cell.dn_dx(g, dn));
    const double w = cell.det_j_w(g);
    const auto row = state.row(cell.cell(), g);
    voigt_stress_matrix(row, positions, d, s);
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t i = 0; i < d; ++i) {
        double f = 0.0;
        for (std::size_t j = 0; j < d; ++j) f += dn[a * d + j] * s[i * d + j];
        out[a * d + i] += w * f;
      }
    if (cell.is_axisymmetric()) {
      std::array<double, kMaxCellDofs> hoop;
      cell.hoop(g, dn, hoop);
      const double sigma = row[positions.back()];
      for (std::size_t a = 0; a < n; ++a) out[a * d] += hoop[a] * sigma * w;
    }
  }
  return {};
}

}  // namespace ror
