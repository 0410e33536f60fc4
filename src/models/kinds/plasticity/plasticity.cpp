/*
 * Advances an elasto-plastic law from one stored state to the next and supplies the symmetric
 * tangent of that step. The single-point routines gather the rows into a Point, run the law's
 * incremental step on it, then either write the new state row or differentiate the step; the run
 * version hands the rows to the law's own kernel. Both paths describe the rows through
 * point_layout, so they agree on where each component sits. The history lives in the state zones,
 * not in this object.
 */
#include "models/kinds/plasticity/plasticity.hpp"

#include <algorithm>
#include <array>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/continuum/voigt.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/register.hpp"
#include "models/plasticity/point_run.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Plasticity, Plasticity);

namespace {

// This order defines the six slots that the tables below index: slot 5 is xy, so {0, 1, 5, 2}
// reads xx, yy, xy, zz. Reordering the suffixes means renumbering those tables.
constexpr std::string_view kSuffixes[6] = {"xx", "yy", "zz", "yz", "xz", "xy"};

// The six-slot positions of the stored stresses, in the order of the
// state: 2-D plane xx, yy, xy then the extra zz; axisymmetric xx, yy, zz,
// xy; 3-D all six.
constexpr std::size_t kPlaneSlots[] = {0, 1, 5, 2};
constexpr std::size_t kAxiSlots[] = {0, 1, 2, 5};
constexpr std::size_t kFullSlots[] = {0, 1, 2, 3, 4, 5};

std::vector<std::string> with_prefix(std::string_view prefix) {
  std::vector<std::string> v;
  for (std::string_view s : kSuffixes) v.push_back(fmt::format("{}{}", prefix, s));
  return v;
}

}  // namespace

// Filled in place by gather and passed by reference: the state's internals refer to the array
// beside them, so those of a copy would still refer to the original's array.
struct Plasticity::Point {
  MaterialPoint material;
  LawState state;
  Vec6 strain{};
  std::array<double, kMaxLawInternals> internals{};
};

Result<Plasticity> Plasticity::create(const SubFiniteElementSpaceHandle& fespace, Kinematics kinematics,
                                      PlasticLaw law) {
  const ReturnMapLaw* l = plastic_law(law);
  if (!l) return fail("Plasticity: the law {} is not part of this build", plastic_law_name(law));
  Continuum c = ROR_TRY(Continuum::create(fespace, kinematics, "Plasticity"));
  return Plasticity(std::move(c), l);
}

std::vector<std::string> Plasticity::material_components() const {
  return {law_->material_components.begin(), law_->material_components.end()};
}

std::vector<std::string> Plasticity::optional_material_components() const {
  return {law_->optional_components.begin(), law_->optional_components.end()};
}

// In 3-D this gives 6 stresses, 6 plastic strains, p and 6 total strains, 19 names before the
// internals; in plane strain it gives 3 + 6 + 1 + 6 and sigma_zz, 17 names.
std::vector<std::string> Plasticity::behavior_output_components() const {
  std::vector<std::string> v = stress_names(c_.space_dim, c_.kinematics);
  for (std::string& s : with_prefix("eps_p_")) v.push_back(std::move(s));
  v.emplace_back("p");
  for (std::string& s : with_prefix("eps_")) v.push_back(std::move(s));
  if (extra_sigma_zz()) v.emplace_back("sigma_zz");
  for (std::string_view s : law_->internal_names) v.emplace_back(s);
  return v;
}

// The same names as behavior_output_components, in another order. Keep the two sets equal: a name
// read here but not written there would be missing when an output zone serves as the next previous
// state.
std::vector<std::string> Plasticity::state_reads() const {
  std::vector<std::string> v = with_prefix("eps_");
  for (std::string& s : stress_names(c_.space_dim, c_.kinematics)) v.push_back(std::move(s));
  if (extra_sigma_zz()) v.emplace_back("sigma_zz");
  for (std::string& s : with_prefix("eps_p_")) v.push_back(std::move(s));
  v.emplace_back("p");
  for (std::string_view s : law_->internal_names) v.emplace_back(s);
  return v;
}

Result<SubElementField> Plasticity::initial_state(const SubElementField& material) const {
  SubElementField zone = ROR_TRY(SubElementField::create(fespace_, behavior_output_components()));
  // Internals and sources are paired by index, and internals past the shorter list keep the value
  // the new zone starts with. With no sources the loop does nothing, which is the case
  // rest_state_is_zero reports.
  const std::size_t pairs = std::min(law_->internal_names.size(), law_->initial_internal_sources.size());
  for (std::size_t k = 0; k < pairs; ++k) {
    const auto& names = zone.components();
    const auto to = std::find(names.begin(), names.end(), law_->internal_names[k]);
    if (to == names.end()) return fail("unknown component: {}", law_->internal_names[k]);
    const auto& from_names = material.components();
    const auto from = std::find(from_names.begin(), from_names.end(), law_->initial_internal_sources[k]);
    if (from == from_names.end()) return fail("unknown component: {}", law_->initial_internal_sources[k]);
    const auto t = static_cast<std::size_t>(to - names.begin());
    const auto f = static_cast<std::size_t>(from - from_names.begin());
    for (std::size_t c = 0; c < zone.n_cells(); ++c)
      for (std::size_t g = 0; g < zone.n_gauss(); ++g) {
        const std::size_t src = ROR_TRY(material.linear_index(c, g, f));
        ROR_TRY(zone.set(c, g, t, material.values()[src]));
      }
  }
  return zone;
}

PlasticPointLayout Plasticity::point_layout(const ZoneLayout& layout) const {
  PlasticPointLayout l;
  l.law = law_;
  l.kinematics = c_.kinematics;
  l.two_d = c_.space_dim == 2;
  l.axisymmetric = c_.axisymmetric();
  l.extra_sigma_zz = extra_sigma_zz();
  l.deformation = layout.deformation;
  l.previous = layout.previous;
  l.material = layout.material;
  l.optional = layout.optional;
  // Plane stress and plane strain share a table that ends in zz, matching the separate sigma_zz
  // component; axisymmetric stresses already hold zz in third place. The explicit span gives the
  // branches a common type, since the tables differ in length.
  l.slots = c_.space_dim == 2 ? (c_.axisymmetric() ? std::span<const std::size_t>(kAxiSlots) : kPlaneSlots)
                              : kFullSlots;
  return l;
}

Status Plasticity::gather(const ZoneLayout& layout, std::span<const double> deformation,
                          std::span<const double> previous, std::span<const double> material, Point& pt) const {
  pt.material = MaterialPoint{material, layout.material, layout.optional, 0.0, 0.0};
  ROR_TRY(lame_of(*law_, pt.material));
  const PlasticPointLayout l = point_layout(layout);
  point_run::gather_strain(l, deformation.data(), pt.strain);
  point_run::gather_state(l, previous.data(), pt.state, pt.internals);
  return {};
}

Result<LawStep> Plasticity::step_at(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                                    std::span<const double> deformation, std::span<const double> previous,
                                    std::span<const double> material, std::optional<double> dt, Point& pt) const {
  // gather knows neither the cell nor the point, so its error is given both here. The caller owns
  // pt because tangent_point needs the start state and the material again after the step.
  if (Status s = gather(layout, deformation, previous, material, pt); !s.ok())
    return error_at_point(s.error(), cell.cell(), g);
  // An absent dt becomes 0.0; a law that depends on the time step announces it through
  // requires_dt.
  Result<LawStep> step = incremental_step(*law_, pt.strain, pt.state, pt.material, c_.kinematics, dt.value_or(0.0));
  if (!step.ok()) return error_at_point(step.error(), cell.cell(), g);
  return step;
}

Status Plasticity::integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                                   std::span<const double> deformation, std::span<const double> previous,
                                   std::span<const double> material, std::span<double> out,
                                   std::optional<double> dt) const {
  Point pt;
  const Result<LawStep> step = step_at(cell, g, layout, deformation, previous, material, dt, pt);
  if (!step.ok()) return step.error();
  // The strain written is the step's, not the gathered one: in plane stress the thickness strain
  // has been solved during the step, and the next increment is measured from this echo.
  point_run::write_row(point_layout(layout), step->update, step->strain, out.data());
  return {};
}

Status Plasticity::integrate_points(const ZoneLayout& layout, const PointRows& rows,
                                    std::optional<double> dt) const {
  return law_->integrate_points(point_layout(layout), rows, dt.value_or(0.0));
}

Status Plasticity::tangent_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                                 std::span<const double> deformation, std::span<const double> previous,
                                 std::span<const double> material, std::span<double> d6x6,
                                 std::optional<double> dt) const {
  Point pt;
  const Result<LawStep> step = step_at(cell, g, layout, deformation, previous, material, dt, pt);
  if (!step.ok()) return step.error();
  // The derivative of the step's stress at its converged strain, from the
  // state at the start of the step, reduced to the kinematics, then its
  // symmetric part. The order matters in plane stress: condensing σ_zz out
  // of an unsymmetric tangent (a non-associated flow) and then taking the
  // symmetric part gives the symmetric part of the plane-stress Jacobian;
  // condensing the symmetric part of the 3-D tangent does not. Elsewhere the
  // reduction only selects rows and columns, and both orders agree.
  const Result<Tangent6> t = raw_consistent_tangent(*law_, step->strain, pt.state, pt.material, dt.value_or(0.0));
  if (!t.ok()) return error_at_point(t.error(), cell.cell(), g);
  const std::size_t n = reduce_to_model_into(*t, c_.kinematics, d6x6);
  // Rows stay 6 entries apart whatever n is: for n = 3 the pair (0, 2) sits at 2 and 12. The mean
  // is computed before either entry is written, so both receive the same value.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      d6x6[i * 6 + j] = d6x6[j * 6 + i] = 0.5 * (d6x6[i * 6 + j] + d6x6[j * 6 + i]);
  return {};
}

std::string Plasticity::render_config() const { return std::string(kinematics_debug(c_.kinematics)); }

Result<Plasticity> Plasticity::from_record(Record r) {
  const ReturnMapLaw* l = plastic_law(r.law);
  if (!l) return fail("Plasticity: the law {} is not part of this build", plastic_law_name(r.law));
  Continuum c = ROR_TRY(continuum_from_record(r.continuum, "Plasticity"));
  return Plasticity(std::move(c), l);
}

}  // namespace ror
