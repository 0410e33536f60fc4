#include "models/kinds/plasticity/plasticity.hpp"

#include <algorithm>
#include <array>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/continuum/voigt.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/register.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Plasticity, Plasticity);

namespace {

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

// A law error with the Gauss point it happened at.
Error at_point(const Error& e, const CellGeom& cell, std::size_t g) {
  return Error::message(fmt::format("{} (cell {}, Gauss point {})", e.payload(), cell.cell(), g));
}

}  // namespace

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

std::vector<std::string> Plasticity::behavior_output_components() const {
  std::vector<std::string> v = stress_names(c_.space_dim, c_.kinematics);
  for (std::string& s : with_prefix("eps_p_")) v.push_back(std::move(s));
  v.emplace_back("p");
  for (std::string& s : with_prefix("eps_")) v.push_back(std::move(s));
  if (extra_sigma_zz()) v.emplace_back("sigma_zz");
  for (std::string_view s : law_->internal_names) v.emplace_back(s);
  return v;
}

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

Status Plasticity::gather(const ZoneLayout& layout, std::span<const double> deformation,
                          std::span<const double> previous, std::span<const double> material, Point& pt) const {
  pt.material = MaterialPoint{material, layout.material, layout.optional, 0.0, 0.0};
  ROR_TRY(lame_of(*law_, pt.material));
  const auto& def = layout.deformation;
  if (c_.space_dim == 2) {
    pt.strain[0] = deformation[def[0]];
    pt.strain[1] = deformation[def[1]];
    if (c_.axisymmetric()) {
      pt.strain[2] = deformation[def[2]];
      pt.strain[5] = deformation[def[3]];
    } else {
      pt.strain[5] = deformation[def[2]];
    }
  } else {
    for (std::size_t i = 0; i < 6; ++i) pt.strain[i] = deformation[def[i]];
  }
  const auto& prev = layout.previous;
  // No previous zone: the rest state, all zero.
  if (prev.empty()) return {};
  for (std::size_t i = 0; i < 6; ++i) pt.state.strain[i] = previous[prev[i]];
  const std::span<const std::size_t> slots =
      c_.space_dim == 2 ? (c_.axisymmetric() ? std::span<const std::size_t>(kAxiSlots) : kPlaneSlots) : kFullSlots;
  std::size_t k = 6;
  for (std::size_t s : slots) pt.state.stress[s] = previous[prev[k++]];
  for (std::size_t i = 0; i < 6; ++i) pt.state.plastic_strain[i] = previous[prev[k++]];
  pt.state.p = previous[prev[k++]];
  const std::size_t internals = std::min(prev.size() - k, kMaxLawInternals);
  for (std::size_t i = 0; i < internals; ++i) pt.internals[i] = previous[prev[k + i]];
  pt.state.internals = std::span<const double>(pt.internals.data(), internals);
  return {};
}

Result<LawStep> Plasticity::step_at(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                                    std::span<const double> deformation, std::span<const double> previous,
                                    std::span<const double> material, std::optional<double> dt, Point& pt) const {
  if (Status s = gather(layout, deformation, previous, material, pt); !s.ok()) return at_point(s.error(), cell, g);
  Result<LawStep> step = incremental_step(*law_, pt.strain, pt.state, pt.material, c_.kinematics, dt.value_or(0.0));
  if (!step.ok()) return at_point(step.error(), cell, g);
  return step;
}

Status Plasticity::integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                                   std::span<const double> deformation, std::span<const double> previous,
                                   std::span<const double> material, std::span<double> out,
                                   std::optional<double> dt) const {
  Point pt;
  const Result<LawStep> step = step_at(cell, g, layout, deformation, previous, material, dt, pt);
  if (!step.ok()) return step.error();
  const LawUpdate& u = step->update;
  std::size_t k = 0;
  if (c_.space_dim == 2) {
    out[k++] = u.stress[0];
    out[k++] = u.stress[1];
    if (c_.axisymmetric()) out[k++] = u.stress[2];
    out[k++] = u.stress[5];
  } else {
    for (double s : u.stress) out[k++] = s;
  }
  for (double e : u.plastic_strain) out[k++] = e;
  out[k++] = u.p;
  for (double e : step->strain) out[k++] = e;
  if (extra_sigma_zz()) out[k++] = u.stress[2];
  // Every internal the layout names: a law may return fewer (an
  // admissible step from a state that carried none), the rest are 0.
  for (std::size_t i = 0; i < law_->internal_names.size(); ++i) out[k++] = i < u.count ? u.internals[i] : 0.0;
  return {};
}

Status Plasticity::tangent_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                                 std::span<const double> deformation, std::span<const double> previous,
                                 std::span<const double> material, std::span<double> d6x6,
                                 std::optional<double> dt) const {
  Point pt;
  const Result<LawStep> step = step_at(cell, g, layout, deformation, previous, material, dt, pt);
  if (!step.ok()) return step.error();
  // The derivative of the step's stress at its converged strain, from the
  // state at the start of the step.
  const Result<Tangent6> t = consistent_tangent(*law_, step->strain, pt.state, pt.material, dt.value_or(0.0));
  if (!t.ok()) return at_point(t.error(), cell, g);
  reduce_to_model_into(*t, c_.kinematics, d6x6);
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
