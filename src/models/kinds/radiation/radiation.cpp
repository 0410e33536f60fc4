/*
 * Models heat radiated through a boundary as a flux sigma * emis * (T^4 - T_inf^4).
 * integrate_point turns the surface temperature into that flux, and internal_force_element spreads
 * the stored flux over the nodes. The two matrices share one film loop and differ in where the
 * flux is linearised: element_matrix at the ambient temperature, element_tangent at the current
 * one through tangent_point. Material values are reached by resolved position, emis first and
 * T_inf second.
 */
#include "models/kinds/radiation/radiation.hpp"

#include <array>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/kinds/body_cells.hpp"
#include "models/kinds/register.hpp"
#include "models/kinds/transport.hpp"
#include "models/model.hpp"
#include "models/transfer.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Radiation, Radiation);

namespace {

constexpr std::string_view kRadiationLabel = "Radiation";
// The range of an absolute temperature, the ambient one (a material value)
// and the surface one (a state) alike.
constexpr MaterialBound kAbsolute = MaterialBound::above(
    0.0, "radiation works on absolute temperatures, which must be > 0 (kelvin, not degrees Celsius)");

// σ and 4σ from the optional "sigma" (the stored constants when absent,
// so the default path does no extra multiplication).
struct Sigma {
  double sigma, four_sigma;
};
// An empty list and an absent marker both mean that no sigma was supplied.
Sigma radiation_sigma(std::span<const double> material, std::span<const std::uint32_t> optional) {
  if (optional.empty() || optional[0] == kAbsentComponent) return {Radiation::kSigma, Radiation::kFourSigma};
  const double s = material[optional[0]];
  return {s, 4.0 * s};
}

// Adds (N_a·N_b)·coef(g) over the Gauss points of a cell.
template <class Coef>
Status add_radiation_film(const CellGeom& cell, std::span<double> out, Coef coef) {
  const std::size_t n = cell.nodes_per_cell();
  std::array<double, kMaxCellDofs> scratch;
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    const double k = ROR_TRY(coef(g));
    const double a = cell.det_j_w(g) * k;
    const auto nv = cell.field_n_at_g(g, scratch);
    // The block is row-major and added to, so its earlier content counts. Multiplying the two
    // shape values first gives entries (i, j) and (j, i) the same rounding, which keeps the
    // contribution symmetric.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) out[i * n + j] += (nv[i] * nv[j]) * a;
  }
  return {};
}

// The surface temperature at a point (absolute, > 0). The material values
// (emis, T_inf, sigma) were checked against material_bound before the
// cells ran; the temperature is a state, read here.
Status check_temperature(double t, std::size_t cell, std::size_t g) {
  return check_value_in_bound(t, kAbsolute, kRadiationLabel, "the surface temperature", "T", cell, g);
}

}  // namespace

MaterialBound Radiation::material_bound(std::string_view component) const {
  if (component == "emis") return MaterialBound::between(0.0, false, 1.0, false, "an emissivity must lie between 0 and 1");
  if (component == "T_inf") return kAbsolute;
  if (component == "sigma")
    return MaterialBound::at_least(0.0, "the Stefan–Boltzmann constant must be ≥ 0 (0 switches radiation off)");
  return {};
}

Result<Radiation> Radiation::create(const SubFiniteElementSpaceHandle& fespace, const Model& target) {
  const VariablePair pair{"T", "q"};
  // The target's T and q pair is checked first, then the boundary's cells against the target's
  // body; the support is prepared only after both pass.
  ROR_TRY(target_physics(kRadiationLabel, target, std::span(&pair, 1)));
  const SubMeshHandle boundary = fespace.read()->submesh();
  ROR_TRY(check_cells_on_body(target, std::span(&pair.second, 1), std::span(&boundary, 1), kRadiationLabel,
                              "the radiating boundary"));
  auto [support, dim] = ROR_TRY(TransportKind::prepare(fespace, kRadiationLabel));
  return Radiation(fespace, std::move(support));
}

Result<Radiation> Radiation::from_record(Record r) {
  // prepare is called for its checks alone; the support kept is the record's own, not a newly
  // built one.
  ROR_TRY(TransportKind::prepare(*r.space.fespace, kRadiationLabel));
  return Radiation(*r.space.fespace, *r.space.support);
}

Status Radiation::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                 const ElementLayout& layout, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  return add_radiation_film(cell, out, [&](std::size_t g) -> Result<double> {
    const auto m = material->row(cell.cell(), g);
    const double emis = m[layout.material[0]], t_inf = m[layout.material[1]];
    // The derivative of the flux at T = T_inf, so no state is needed. With T_inf = 300, emis = 0.8
    // and a supplied sigma of 5e-8 it is 2.7e7 * (2e-7 * 0.8) = 4.32.
    return ((t_inf * t_inf) * t_inf) * (radiation_sigma(m, layout.optional).four_sigma * emis);
  });
}

Status Radiation::element_tangent(std::span<const CellGeom> cells, const SubElementField* material,
                                  const ElementLayout&, const KernelInputView::Behavior& inputs,
                                  std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const std::size_t c = cell.cell();
  const std::span<const double> none;
  return add_radiation_film(cell, out, [&](std::size_t g) -> Result<double> {
    double k = 0.0;
    // The zone layout is used instead of the element layout because tangent_point also needs the
    // temperature's position. The previous row is empty, as the flux depends on no history. A
    // refused temperature ends the loop with the earlier points already added to out.
    ROR_TRY(tangent_point(cell, g, *inputs.layout, inputs.deformation->row(c, g), none, material->row(c, g),
                          std::span(&k, 1), inputs.dt));
    return k;
  });
}

Status Radiation::tangent_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                                std::span<const double> deformation, std::span<const double>,
                                std::span<const double> material, std::span<double> out,
                                std::optional<double>) const {
  const double t = deformation[layout.deformation[0]];
  ROR_TRY(check_temperature(t, cell.cell(), g));
  const double emis = material[layout.material[0]];
  // T_inf is a constant of the flux and drops out of its derivative. With the same emis and sigma
  // as in element_matrix, T = 400 gives 6.4e7 * 1.6e-7 = 10.24.
  out[0] = ((t * t) * t) * (radiation_sigma(material, layout.optional).four_sigma * emis);
  return {};
}

Status Radiation::integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                                  std::span<const double> deformation, std::span<const double>,
                                  std::span<const double> material, std::span<double> out,
                                  std::optional<double>) const {
  const double t = deformation[layout.deformation[0]];
  ROR_TRY(check_temperature(t, cell.cell(), g));
  const double emis = material[layout.material[0]], t_inf = material[layout.material[1]];
  // The flux is positive when the surface is hotter than its surroundings: T = 400, T_inf = 300,
  // emis = 0.8 and sigma = 5e-8 give 4e-8 * (2.56e10 - 8.1e9) = 700. Both fourth powers are
  // grouped alike, so equal temperatures cancel.
  out[0] = (radiation_sigma(material, layout.optional).sigma * emis) * ((t * t) * (t * t) - (t_inf * t_inf) * (t_inf * t_inf));
  return {};
}

Status Radiation::internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                         std::span<const std::uint32_t> state_indices, const SubElementField*,
                                         std::span<const std::uint32_t>, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const std::size_t n = cell.nodes_per_cell(), c = cell.cell();
  std::array<double, kMaxCellDofs> scratch;
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    // The flux is read as stored and the material is ignored, so a new temperature or emissivity
    // has no effect here until the state is integrated again.
    const double flux = state.row(c, g)[state_indices[0]];
    const double w = cell.det_j_w(g);
    const auto nv = cell.field_n_at_g(g, scratch);
    for (std::size_t a = 0; a < n; ++a) out[a] += (nv[a] * flux) * w;
  }
  return {};
}

}  // namespace ror
