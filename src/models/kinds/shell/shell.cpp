/*
 * Computes the stiffness, mass, section forces and nodal forces of shells made of flat three- or
 * four-node facets, with or without transverse shear. The finite element space is checked when a
 * Shell is created or restored, and the element routines rely on that. The matrix routines read
 * the section at each Gauss point, project the cell to a Facet, integrate in its axes and add to
 * the global result last. integrate_point and internal_force_element share one strain and force
 * order, which the name tables fix. Thick shells also depend on a surface of neighbouring cells,
 * which within() can widen.
 */
#include "models/kinds/shell/shell.hpp"

#include <algorithm>
#include <cmath>

#include "atoms/element_kind.hpp"
#include "containers/element_field.hpp"
#include "containers/mesh/submesh.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/kinds/register.hpp"
#include "models/kinds/shell/facet.hpp"
#include "models/kinds/shell/kirchhoff.hpp"
#include "models/kinds/shell/thick.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Shell, Shell);

namespace {

// The order is that of the six unknowns of a node in the element matrices: offsets 0 to 2 are
// translations, 3 to 5 rotations. Entry k of kDual is the load that works on entry k of kPrimal.
constexpr const char* kPrimal[] = {"u_x", "u_y", "u_z", "r_x", "r_y", "r_z"};
constexpr const char* kDual[] = {"f_x", "f_y", "f_z", "m_x", "m_y", "m_z"};
// Entry k here pairs with entry k of kForces and with out[k] in integrate_point. The two
// transverse shears must stay last, because the thin formulation takes only the leading names.
constexpr const char* kStrains[] = {"eps_xx",   "eps_yy", "eps_xy",   "kappa_xx", "kappa_yy",
                                    "kappa_xy", "drill",  "gamma_xz", "gamma_yz"};
constexpr const char* kForces[] = {"N_xx", "N_yy", "N_xy", "M_xx", "M_yy", "M_xy", "M_drill", "Q_xz", "Q_yz"};
// Rows of the thin formulation: the first seven (no transverse shear).
constexpr std::size_t kThinRows = 7;

std::vector<std::string> take(const char* const* names, std::size_t count) {
  return std::vector<std::string>(names, names + count);
}

std::size_t row_count(ShellModel m) { return m == ShellModel::Thick ? shell::kStrainRowCount : kThinRows; }

// The section constants of one Gauss point. They were checked, with every
// material value an operation reads, before the cells ran (E, h, k_s > 0,
// nu in (-1, 0.5], rho ≥ 0: a facet of non-positive thickness or
// stiffness, or a Poisson ratio that makes the plane-stress moduli
// infinite or negative, would give a structure that moves against its
// load).
struct Section {
  // has_rho tells a missing density from one given as zero: the mass matrix refuses the first and
  // accepts the second.
  double e = 0.0, nu = 0.0, h = 0.0, ks = shell::kDefaultShearFactor, rho = 0.0;
  bool has_rho = false;
};

// Turns one material row into named constants. `required` must hold the positions of E, nu and h
// in that order, and `optional` starts with the position of rho.
Section section_of(std::span<const double> row, std::span<const std::uint32_t> required,
                   std::span<const std::uint32_t> optional, ShellModel model) {
  Section s;
  s.e = row[required[0]];
  s.nu = row[required[1]];
  s.h = row[required[2]];
  // The list of optional positions may be empty, or hold the marker for a component the material
  // does not carry; neither may be used as an index.
  if (!optional.empty() && optional[0] != kAbsentComponent) {
    s.has_rho = true;
    s.rho = row[optional[0]];
  }
  // A thin section keeps the default factor, since its formulation has no transverse shear to
  // correct.
  if (model == ShellModel::Thick) s.ks = shell::thick::shear_factor(row, optional);
  return s;
}

// The section constants of every Gauss point of a cell: the stiffness and
// the mass integrate each point with its own values, as the section law
// does.
struct CellSections {
  // Both arrays describe the same points in the same order. `stiffness` repeats the constants
  // without density so that the facet routines can take them as one contiguous span; entries from
  // `count` on are defaults and must not be read.
  std::array<Section, shell::kMaxGauss> at{};
  std::array<shell::SectionPoint, shell::kMaxGauss> stiffness{};
  std::size_t count = 0;
};

Result<CellSections> sections_of(std::size_t cell, std::size_t n_g, const SubElementField& material,
                                 std::span<const std::uint32_t> required, std::span<const std::uint32_t> optional,
                                 ShellModel model) {
  CellSections out;
  out.count = n_g;
  // The arrays have a fixed size, so this test has to come before the loop that fills them.
  if (out.count > shell::kMaxGauss)
    return fail("Shell: cell {} has {} Gauss points — a facet integrates with at most {}", cell, out.count,
                shell::kMaxGauss);
  for (std::size_t g = 0; g < out.count; ++g) {
    const Section s = section_of(material.row(cell, g), required, optional, model);
    out.at[g] = s;
    out.stiffness[g] = shell::SectionPoint{s.e, s.nu, s.h, s.ks};
  }
  return out;
}

// The positions of `names` in the zone, kAbsentComponent where absent.
template <std::size_t N>
std::array<std::uint32_t, N> positions_by_name(const SubElementField& zone, const std::array<const char*, N>& names) {
  // A name that is not found keeps the absent marker; if a name occurs twice in the zone, its last
  // position wins.
  std::array<std::uint32_t, N> out;
  out.fill(kAbsentComponent);
  const ComponentNames& has = zone.components();
  for (std::size_t k = 0; k < N; ++k)
    for (std::size_t i = 0; i < has.size(); ++i)
      if (has[i] == names[k]) out[k] = static_cast<std::uint32_t>(i);
  return out;
}

}  // namespace

// Finds the components by name because the caller passes no layout here. A missing rho or k_s is
// accepted, a missing E, nu or h is an error. The ratio is then formed from the sections of all
// the cell's Gauss points together.
Result<double> Shell::shear_ratio_of(std::size_t cell, std::size_t n_g, const SubElementField& material) {
  // section_of reads these positions by place, so both name lists must keep their order.
  const auto required = positions_by_name<3>(material, {"E", "nu", "h"});
  const auto optional = positions_by_name<2>(material, {"rho", "k_s"});
  for (std::size_t k = 0; k < required.size(); ++k)
    if (required[k] == kAbsentComponent)
      return fail("Shell (thick): the material of cell {} carries no `{}` — the thick facet's rotations and shear "
                  "depend on its section (E, nu, h, k_s)",
                  cell, std::array{"E", "nu", "h"}[k]);
  const CellSections s = ROR_TRY(sections_of(cell, n_g, material, required, optional, ShellModel::Thick));
  return shell::shear_ratio(std::span<const shell::SectionPoint>(s.stiffness.data(), s.count));
}

Status Shell::check_surface(const SubFiniteElementSpaceHandle& fespace, ShellModel model) {
  SubMeshHandle mesh = fespace.read()->submesh();
  const std::size_t d = fespace.read()->space_dim();
  const std::size_t points = fespace.read()->gauss_count();
  const ElementType type = mesh.read()->element_type();
  const std::size_t r = ror::kind(type).topological_dim();
  if (r != 2 || d != 3)
    return fail(
        "Shell: a shell is a surface in space — expected a 2-D element in a 3-D configuration, got a {}-D element in "
        "{}-D",
        r, d);
  if (type != ElementType::TRI3 && type != ElementType::QUA4)
    return fail("Shell ({}): expected TRI3 or QUA4, got {}", shell_model_name(model), name(type));
  ROR_TRY(require_field_basis(fespace, "shape values"));
  // The full rules: fewer points leave the membrane, drilling, bending and
  // shear terms rank-deficient (spurious zero-energy modes).
  const std::size_t needed = type == ElementType::TRI3 ? 3 : 4;
  // This is only the lower limit: a QUA4 with a one-point rule fails here, while sections_of
  // refuses a rule with too many points when the cells are integrated.
  if (points < needed)
    return fail("Shell ({}): a facet needs at least {} Gauss points per cell, got {} — build the subspace with the "
                "GAUSS rule",
                shell_model_name(model), needed, points);
  return {};
}

// Gathers the distinct sub-meshes that share this shell's Coords, copies their connectivity and
// builds one Surface from them. The shell's own sub-mesh comes first; a space on other Coords or
// with another element type is passed over without an error.
Result<std::shared_ptr<const shell::Surface>> Shell::surface_of(
    const SubFiniteElementSpaceHandle& own, std::span<const SubFiniteElementSpaceHandle> spaces) {
  const SubMeshHandle own_mesh = own.read()->submesh();
  const CoordsHandle coords = own_mesh.read()->coords();
  std::vector<SubMeshHandle> meshes{own_mesh};
  for (const SubFiniteElementSpaceHandle& s : spaces) {
    SubMeshHandle m = s.read()->submesh();
    bool listed = false;
    // A sub-mesh reached through several spaces is entered once, so its cells are not counted
    // twice.
    for (const SubMeshHandle& k : meshes) listed = listed || same(k, m);
    if (listed) continue;
    {
      auto g = m.read();
      const ElementType type = g->element_type();
      // Node numbers mean the same node only within one Coords, so cells on another one cannot be
      // joined to this surface.
      if (!same(g->coords(), coords) || (type != ElementType::TRI3 && type != ElementType::QUA4)) continue;
    }
    // The inner block has ended, so the read guard is released before the handle it came from is
    // moved.
    meshes.push_back(std::move(m));
  }
  // Each sub-mesh is read under its own lock while its cells are copied.
  std::vector<std::vector<std::uint32_t>> conn(meshes.size());
  std::vector<std::size_t> npc(meshes.size());
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    auto g = meshes[k].read();
    const auto c = g->connectivity();
    conn[k].assign(c.begin(), c.end());
    npc[k] = g->nodes_per_cell();
  }
  // The views point into `conn`, which must stay alive and unchanged until the surface is built.
  std::vector<std::span<const std::uint32_t>> views(conn.begin(), conn.end());
  shell::Surface surface = shell::surface_of(views, npc);
  // Records which Coords the node numbers belong to; within() compares it before it reuses a
  // surface.
  surface.registry = coords.id();
  return std::make_shared<const shell::Surface>(std::move(surface));
}

// Returns the supports of the material zones that carry a full shell section, E, nu and h.
// within() uses them to find neighbouring cells that no listed shell covers.
std::vector<SubFiniteElementSpaceHandle> Shell::material_surfaces(const ElementField& material) {
  std::vector<SubFiniteElementSpaceHandle> out;
  for (const SubElementFieldHandle& z : material.subs) {
    auto g = z.read();
    const ComponentNames& has = g->components();
    auto carries = [&](const char* name) { return std::find(has.begin(), has.end(), name) != has.end(); };
    if (carries("E") && carries("nu") && carries("h")) out.push_back(g->support());
  }
  return out;
}

Result<Shell> Shell::create(const SubFiniteElementSpaceHandle& fespace, ShellModel model) {
  ROR_TRY(check_surface(fespace, model));
  SubMeshHandle support = ROR_TRY(support_of(fespace));
  // At this stage the surface holds the shell's own cells only; neighbours come in through
  // within(), which works on a copy.
  return Shell(fespace, std::move(support), model, ROR_TRY(surface_of(fespace, {})));
}

std::vector<std::string> Shell::primal_vars() const { return take(kPrimal, 6); }
std::vector<std::string> Shell::dual_vars() const { return take(kDual, 6); }

Result<std::vector<Contribution>> Shell::contributions(MatrixKind kind,
                                                      const std::optional<Handle<SubElementField>>& material) const {
  if (kind == MatrixKind::Geometric)
    return fail("Shell: no geometric stiffness is built for shells — their membrane forces do not enter their "
                "bending, so `geometric` cannot give the buckling matrix of a plate or shell (bars, 2-D and 3-D beams "
                "and solids have one)");
  return PhysicsKind::contributions(kind, material);
}

MaterialBound Shell::material_bound(std::string_view component) const { return section_bound(component); }

// These limits keep the section formulas finite and positive. A component that is not named here
// gets a default MaterialBound.
MaterialBound Shell::section_bound(std::string_view component) {
  if (component == "E") return bounds::kYoungModulus;
  // The lower end is excluded because 1 − nu² becomes zero at -1 and integrate_point divides by
  // it. The upper end is allowed: nu = 0.5 gives 0.75.
  if (component == "nu")
    return MaterialBound::between(-1.0, true, 0.5, false, "the Poisson ratio of a shell must lie in (-1, 0.5]");
  if (component == "h") return MaterialBound::above(0.0, "the thickness must be > 0");
  if (component == "k_s") return MaterialBound::above(0.0, "the shear-correction factor must be > 0");
  if (component == "rho") return bounds::kDensity;
  return {};
}

// rho must stay first, since section_of takes the first optional position as the density.
std::vector<std::string> Shell::optional_material_components() const {
  if (model_ == ShellModel::Thick) return {"rho", "k_s"};
  return {"rho"};
}

std::vector<std::string> Shell::deformation_reads() const { return take(kStrains, row_count(model_)); }
std::vector<std::string> Shell::behavior_output_components() const { return take(kForces, row_count(model_)); }

// Works on the first cell only and needs a material. The section and facet are the same for both
// formulations; they part at the last step, where only the thick one uses the director tie and so
// the surface.
Status Shell::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                             const ElementLayout& layout, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const CellSections s =
      ROR_TRY(sections_of(cell.cell(), cell.n_g(), *material, layout.material, layout.optional, model_));
  const shell::Facet f = ROR_TRY(shell::facet_of(cell));
  const std::span<const shell::SectionPoint> points(s.stiffness.data(), s.count);
  if (model_ == ShellModel::Kirchhoff) return shell::kirchhoff::element_stiffness(cell, f, points, out);
  return shell::thick::element_stiffness(cell, f, shell::director_tie(cell, f, *surface_), points, out);
}

// Forms the consistent mass, the integral of N_i·N_j times the inertia of the section, in the same
// way for both formulations. The transverse shear factor does not enter.
Status Shell::element_mass(std::span<const CellGeom> cells, const SubElementField* material,
                           const ElementLayout& layout, std::span<double> out) const {
  using namespace shell;
  const CellGeom& cell = cells[0];
  const CellSections s =
      ROR_TRY(sections_of(cell.cell(), cell.n_g(), *material, layout.material, layout.optional, model_));
  // The density is checked at every point before any integration, so a gap at the last point
  // cannot leave a partial result.
  for (std::size_t g = 0; g < s.count; ++g)
    if (!s.at[g].has_rho) return fail("Shell mass matrix: material component `{}` is required", "rho");
  const shell::Facet f = ROR_TRY(shell::facet_of(cell));
  const std::size_t n = f.n;
  LocalMatrix m{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    // Each point's own density and thickness.
    const Section& sec = s.at[g];
    // Inertia per unit area: rho = 1200 and h = 0.1 give 120 for translation and 1200·0.001/12 =
    // 0.1 for rotation.
    const double translation = sec.rho * sec.h, rotary = sec.rho * sec.h * sec.h * sec.h / 12.0;
    const FacetPoint p = ROR_TRY(point_of(f, cell, g));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        const double nn = p.weight * p.n[i] * p.n[j];
        for (std::size_t a = 0; a < 3; ++a) m[(6 * i + a) * kMaxDofs + 6 * j + a] += translation * nn;
        // Stops before offset 5: the rotation about the facet's normal gets no inertia in local
        // axes.
        for (std::size_t a = 3; a < 5; ++a) m[(6 * i + a) * kMaxDofs + 6 * j + a] += rotary * nn;
      }
  }
  to_global(m, f, out);
  return {};
}

// Turns the generalized strains of one Gauss point into section forces with a linear elastic law,
// using that point's own constants. The results are per unit length and follow the order of
// kForces.
Status Shell::integrate_point(const CellGeom& cell, std::size_t, const ZoneLayout& layout,
                              std::span<const double> deformation, std::span<const double>,
                              std::span<const double> material, std::span<double> out,
                              std::optional<double>) const {
  const Section sec = section_of(material, layout.material, layout.optional, model_);
  const double e = sec.e, nu = sec.nu, h = sec.h;
  // c is the membrane stiffness and k·c the bending stiffness. For E = 3, nu = 0.5 and h = 2, c =
  // 6/0.75 = 8 and k = 1/3, so bending gets 8/3. The in-plane shear term c·(1 − nu)/2 = 2 equals
  // G·h, which means that strain 2 is the full shear angle.
  const double c = e * h / (1.0 - nu * nu), g = shell::shear_modulus(e, nu), k = h * h / 12.0;
  double s[shell::kStrainRowCount];
  const std::size_t rows = row_count(model_);
  // The layout says where each strain lies in the incoming row; from here on the order is that of
  // kStrains.
  for (std::size_t i = 0; i < rows; ++i) s[i] = deformation[layout.deformation[i]];
  out[0] = c * (s[0] + nu * s[1]);
  out[1] = c * (s[1] + nu * s[0]);
  out[2] = c * (1.0 - nu) / 2.0 * s[2];
  out[3] = k * c * (s[3] + nu * s[4]);
  out[4] = k * c * (s[4] + nu * s[3]);
  out[5] = k * c * (1.0 - nu) / 2.0 * s[5];
  // The facet's own drilling and transverse moduli (the same values as
  // in its stiffness).
  const shell::Facet f = ROR_TRY(shell::facet_of(cell));
  out[6] = shell::drilling_modulus(f, shell::SectionPoint{e, nu, h, sec.ks}) * s[6];
  // The thin formulation declares seven outputs, so entries 7 and 8 may be written for the thick
  // one only.
  if (model_ == ShellModel::Thick) {
    const double q = shell::thick::transverse_modulus(sec.ks, g, h);
    out[7] = q * s[7];
    out[8] = q * s[8];
  }
  return {};
}

// Integrates the transposed strain operator times the stored section forces, then adds the nodal
// forces to `out`. The operator has to be the one used for the stiffness, or the forces would not
// balance K·u for a linear state; hence the same side factors and director tie.
Status Shell::internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                     std::span<const std::uint32_t> state_indices, const SubElementField* material,
                                     std::span<const std::uint32_t>, std::span<double> out) const {
  using namespace shell;
  const CellGeom& cell = cells[0];
  const shell::Facet f = ROR_TRY(shell::facet_of(cell));
  // The thick facet's operator depends on its section (the side factors),
  // read from the material as the stiffness reads it.
  SideFactors sides{};
  if (model_ == ShellModel::Thick) {
    if (!material) return fail("Shell (thick): the internal forces need the material (the section of each facet)");
    sides = side_factors(f, ROR_TRY(shear_ratio_of(cell.cell(), cell.n_g(), *material)));
  }
  // A null pointer leaves the pure Kirchhoff mid-side rotations, while the thick facet blends them
  // with its side factors.
  const kirchhoff::Setup setup =
      ROR_TRY(kirchhoff::Setup::create(f, model_ == ShellModel::Thick ? &sides : nullptr));
  const DirectorTie tie = model_ == ShellModel::Thick ? director_tie(cell, f, *surface_) : DirectorTie{};
  const std::size_t m = 6 * f.n, rows = row_count(model_);
  const RefData& ref = cell.ref();
  std::array<double, kMaxDofs> local{};
  StrainOperator b{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    const FacetPoint p = ROR_TRY(point_of(f, cell, g));
    const std::span<const double> xi(ref.gauss_xi.data() + g * ref.ref_dim, 2);
    ROR_TRY(b_into(f, p, setup, xi, b));
    // Fills the transverse shear rows. The thin facet can leave them alone because its loop below
    // stops after seven rows.
    if (model_ == ShellModel::Thick) shear_into(f, p, xi, sides, b);
    const auto row = state.row(cell.cell(), g);
    for (std::size_t k = 0; k < rows; ++k) {
      // state_indices maps row k of the operator to its column in the state, so the field may
      // store the forces in another order.
      const double s = p.weight * row[state_indices[k]];
      if (s == 0.0) continue;
      const double* bk = b.row(k);
      for (std::size_t j = 0; j < m; ++j) local[j] += bk[j] * s;
    }
  }
  // The tie acts on forces in the facet's axes, so it must come before they are turned to global
  // ones.
  tie_forces(f, tie, local);
  add_to_global_vector(f, local, out);
  return {};
}

// Returns a copy of this shell that sees the neighbouring cells, or a null pointer when the thin
// formulation needs no replacement. The shell itself is not changed.
Result<std::unique_ptr<SubModelKind>> Shell::within(const Together& together) const {
  // Only the thick facets read their neighbours. The surface is derived
  // once per Together and shared by the thick shells listed in it on the
  // same Coords (surface_of keeps to the Coords of the shell that builds
  // it).
  if (model_ != ShellModel::Thick) return std::unique_ptr<SubModelKind>();
  bool listed = false;
  for (const auto& s : together.surfaces) listed = listed || same(s, fespace_);
  const void* registry = fespace_.read()->submesh().read()->coords().id();
  std::shared_ptr<const shell::Surface> surface;
  // The cast is not checked at run time, so `built` must hold a shell::Surface or nothing.
  auto built = std::static_pointer_cast<const shell::Surface>(together.built);
  // An unlisted shell must not take the shared surface, which may lack its cells, and a surface on
  // other Coords uses unrelated node numbers.
  if (listed && built && built->registry == registry) {
    surface = std::move(built);
  } else {
    std::vector<SubFiniteElementSpaceHandle> spaces = together.surfaces;
    // Adds the zones known only through their material. Spaces already present do no harm, as
    // surface_of drops repeated sub-meshes.
    if (together.materials)
      for (SubFiniteElementSpaceHandle& s : material_surfaces(*together.materials)) spaces.push_back(std::move(s));
    surface = ROR_TRY(surface_of(fespace_, spaces));
    // Only a listed shell shares its result: the surface of an unlisted one contains cells that
    // are not part of this set.
    if (listed) together.built = surface;
  }
  auto copy = std::unique_ptr<Shell>(new Shell(*this));
  copy->surface_ = std::move(surface);
  return std::unique_ptr<SubModelKind>(std::move(copy));
}

std::string Shell::config_text() const { return fmt::format("({})", shell_model_name(model_)); }

// The surface is not recorded, because from_record can derive it again from the shell's own cells;
// neighbours have to be added again through within().
ShellRecord Shell::record() const {
  ShellRecord r;
  r.fespace = fespace_;
  r.support = support_;
  r.model = model_;
  return r;
}

// Applies the same surface check as create, so a stored shell cannot bypass it. The record must
// have both its space and its support set, as they are dereferenced here.
Result<Shell> Shell::from_record(Record r) {
  const SubFiniteElementSpaceHandle& fespace = *r.fespace;
  ROR_TRY(check_surface(fespace, r.model));
  if (r.shear && r.model != ShellModel::Thick)
    return fail("Shell: a {} shell must not carry a shear FE subspace — the file is damaged",
                shell_model_name(r.model));
  return Shell(fespace, *r.support, r.model, ROR_TRY(surface_of(fespace, {})));
}

}  // namespace ror
