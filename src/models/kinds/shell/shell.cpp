#include "models/kinds/shell/shell.hpp"

#include "atoms/element_kind.hpp"
#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/register.hpp"
#include "models/kinds/shell/facet.hpp"
#include "models/kinds/shell/kirchhoff.hpp"
#include "models/kinds/shell/thick.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Shell, Shell);

namespace {

constexpr const char* kPrimal[] = {"u_x", "u_y", "u_z", "r_x", "r_y", "r_z"};
constexpr const char* kDual[] = {"f_x", "f_y", "f_z", "m_x", "m_y", "m_z"};
constexpr const char* kStrains[] = {"eps_xx",   "eps_yy", "eps_xy",   "kappa_xx", "kappa_yy",
                                    "kappa_xy", "drill",  "gamma_xz", "gamma_yz"};
constexpr const char* kForces[] = {"N_xx", "N_yy", "N_xy", "M_xx", "M_yy", "M_xy", "M_drill", "Q_xz", "Q_yz"};
// Rows of the thin formulation: the first seven (no transverse shear).
constexpr std::size_t kThinRows = 7;

std::vector<std::string> take(const char* const* names, std::size_t count) {
  return std::vector<std::string>(names, names + count);
}

std::size_t row_count(ShellModel m) { return m == ShellModel::Thick ? shell::kStrainRowCount : kThinRows; }

}  // namespace

Status Shell::check_surface(const SubFiniteElementSpaceHandle& fespace, ShellModel model) {
  SubMeshHandle mesh = fespace.read()->submesh();
  const std::size_t d = fespace.read()->space_dim();
  const ElementType type = mesh.read()->element_type();
  const std::size_t r = ror::kind(type).topological_dim();
  if (r != 2 || d != 3)
    return fail(
        "Shell: a shell is a surface in space — expected a 2-D element in a 3-D configuration, got a {}-D element in "
        "{}-D",
        r, d);
  if (type != ElementType::TRI3 && type != ElementType::QUA4)
    return fail("Shell ({}): expected TRI3 or QUA4, got {}", shell_model_name(model), name(type));
  return require_field_basis(fespace, "shape values");
}

Result<SubFiniteElementSpaceHandle> Shell::reduced_space(const SubFiniteElementSpaceHandle& fespace) {
  SubMeshHandle mesh = fespace.read()->submesh();
  return SubFiniteElementSpaceHandle::adopt(
      ROR_TRY(SubFiniteElementSpace::create(std::move(mesh), Interpolation::LAGRANGE1, QuadratureRule::REDUCED)));
}

Result<Shell> Shell::create(const SubFiniteElementSpaceHandle& fespace, ShellModel model) {
  ROR_TRY(check_surface(fespace, model));
  std::optional<SubFiniteElementSpaceHandle> shear;
  if (model == ShellModel::Thick) shear = ROR_TRY(reduced_space(fespace));
  SubMeshHandle support = ROR_TRY(support_of(fespace));
  return Shell(fespace, std::move(shear), std::move(support), model);
}

std::vector<std::string> Shell::primal_vars() const { return take(kPrimal, 6); }
std::vector<std::string> Shell::dual_vars() const { return take(kDual, 6); }

std::optional<MatrixLayout> Shell::stiffness_layout() const {
  MatrixLayout l = square_layout();
  if (shear_) l.fespaces.push_back(*shear_);
  return l;
}

std::vector<std::string> Shell::optional_material_components() const {
  if (model_ == ShellModel::Thick) return {"rho", "k_s"};
  return {"rho"};
}

std::vector<std::string> Shell::deformation_reads() const { return take(kStrains, row_count(model_)); }
std::vector<std::string> Shell::behavior_output_components() const { return take(kForces, row_count(model_)); }

Status Shell::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                             const ElementLayout& layout, std::span<double> out) const {
  if (model_ == ShellModel::Kirchhoff) return shell::kirchhoff::element_stiffness(cells[0], *material, layout, out);
  return shell::thick::element_stiffness(cells[0], cells[1], *material, layout, out);
}

Status Shell::integrate_point(const CellGeom&, std::size_t, const ZoneLayout& layout,
                              std::span<const double> deformation, std::span<const double>,
                              std::span<const double> material, std::span<double> out,
                              std::optional<double>) const {
  const double e = material[layout.material[0]], nu = material[layout.material[1]], h = material[layout.material[2]];
  const double c = e * h / (1.0 - nu * nu), g = shell::shear_modulus(e, nu), k = h * h / 12.0;
  double s[shell::kStrainRowCount];
  const std::size_t rows = row_count(model_);
  for (std::size_t i = 0; i < rows; ++i) s[i] = deformation[layout.deformation[i]];
  out[0] = c * (s[0] + nu * s[1]);
  out[1] = c * (s[1] + nu * s[0]);
  out[2] = c * (1.0 - nu) / 2.0 * s[2];
  out[3] = k * c * (s[3] + nu * s[4]);
  out[4] = k * c * (s[4] + nu * s[3]);
  out[5] = k * c * (1.0 - nu) / 2.0 * s[5];
  out[6] = shell::kDrillingFactor * g * h * s[6];
  if (model_ == ShellModel::Thick) {
    const double ks = shell::thick::shear_factor(material, layout.optional);
    out[7] = ks * g * h * s[7];
    out[8] = ks * g * h * s[8];
  }
  return {};
}

Status Shell::internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                     std::span<const std::uint32_t> state_indices, const SubElementField*,
                                     std::span<const std::uint32_t>, std::span<double> out) const {
  using namespace shell;
  const CellGeom& cell = cells[0];
  const Frame r = ROR_TRY(local_frame(cell));
  std::optional<kirchhoff::Setup> setup;
  if (model_ == ShellModel::Kirchhoff) setup = ROR_TRY(kirchhoff::Setup::create(cell, r));
  const std::size_t n = cell.nodes_per_cell(), m = 6 * n;
  std::array<double, kMaxDofs> f{};
  StrainOperator b{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    ROR_TRY(b_into(cell, r, setup ? &*setup : nullptr, g, b));
    const double w = cell.det_j_w(g);
    const auto row = state.row(cell.cell(), g);
    for (std::size_t k = 0; k < kThinRows; ++k) {
      const double s = w * row[state_indices[k]];
      if (s == 0.0) continue;
      const double* bk = b.row(k);
      for (std::size_t j = 0; j < m; ++j) f[j] += bk[j] * s;
    }
  }
  if (model_ == ShellModel::Thick) {
    const CellGeom& shear = cells[1];
    const auto first = state.row(cell.cell(), 0);
    for (std::size_t g = 0; g < shear.n_g(); ++g) {
      ROR_TRY(shear_b_into(shear, r, g, b));
      const double w = shear.det_j_w(g);
      for (std::size_t k = kGammaXZ; k <= kGammaYZ; ++k) {
        const double s = w * first[state_indices[k]];
        const double* bk = b.row(k);
        for (std::size_t j = 0; j < m; ++j) f[j] += bk[j] * s;
      }
    }
  }
  add_to_global_vector(n, r, f, out);
  return {};
}

std::string Shell::config_text() const { return fmt::format("({})", shell_model_name(model_)); }

ShellRecord Shell::record() const {
  ShellRecord r;
  r.fespace = fespace_;
  if (shear_) r.shear = archive::Ref<SubFiniteElementSpace>(*shear_);
  r.support = support_;
  r.model = model_;
  return r;
}

Result<Shell> Shell::from_record(Record r) {
  const SubFiniteElementSpaceHandle& fespace = *r.fespace;
  ROR_TRY(check_surface(fespace, r.model));
  std::optional<SubFiniteElementSpaceHandle> shear;
  if (r.shear) shear = **r.shear;
  if (shear.has_value() != (r.model == ShellModel::Thick))
    return fail("Shell: a {} shell {} a shear FE subspace — the file is damaged", shell_model_name(r.model),
                shear ? "must not carry" : "needs");
  if (shear) {
    const SubMeshHandle mesh = fespace.read()->submesh();
    auto s = shear->read();
    if (!same(s->submesh(), mesh) || s->interpolation() != Interpolation::LAGRANGE1 ||
        s->quadrature() != QuadratureRule::REDUCED)
      return fail(
          "Shell: the shear FE subspace is not the LAGRANGE1 / REDUCED space over the shell's submesh — the file is "
          "damaged");
  }
  return Shell(fespace, std::move(shear), *r.support, r.model);
}

}  // namespace ror
