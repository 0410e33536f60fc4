#include "models/kinds/boundary_transfer/boundary_transfer.hpp"

#include <array>

#include "containers/element_field.hpp"
#include "format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/register.hpp"
#include "models/kinds/transport.hpp"
#include "models/model.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::BoundaryTransfer, BoundaryTransfer);

namespace {
constexpr std::string_view kBoundaryLabel = "BoundaryTransfer";
}

Result<BoundaryTransfer> BoundaryTransfer::create(const SubFiniteElementSpaceHandle& fespace, const Model& target,
                                                  std::vector<VariablePair> components) {
  ROR_TRY(require_pairs(kBoundaryLabel, components));
  ROR_TRY(check_distinct_pairs(kBoundaryLabel, components));
  const Physics physics = ROR_TRY(target_physics(kBoundaryLabel, target, components));
  auto [support, dim] = ROR_TRY(TransportKind::prepare(fespace, kBoundaryLabel));
  return BoundaryTransfer(fespace, std::move(support), std::move(components), physics);
}

Result<BoundaryTransfer> BoundaryTransfer::from_record(Record r) {
  ROR_TRY(require_pairs(kBoundaryLabel, r.components));
  ROR_TRY(check_distinct_pairs(kBoundaryLabel, r.components));
  ROR_TRY(TransportKind::prepare(*r.space.fespace, kBoundaryLabel));
  return BoundaryTransfer(*r.space.fespace, *r.space.support, std::move(r.components), r.physics);
}

std::vector<std::string> BoundaryTransfer::material_components() const {
  std::vector<std::string> v = material_contract(components_);
  for (const auto& p : components_) v.push_back("a_ext_" + p.first);
  return v;
}

Status BoundaryTransfer::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                        const ElementLayout& layout, std::span<double> out) const {
  const std::size_t m = components_.size();
  exchange_matrix(cells[0], cells[0], *material, std::span(layout.material).first(m), 1.0, out);
  return {};
}

Status BoundaryTransfer::internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                                std::span<const std::uint32_t> state_indices,
                                                const SubElementField* material,
                                                std::span<const std::uint32_t> material_indices,
                                                std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const std::size_t n = cell.nodes_per_cell(), m = components_.size(), c = cell.cell();
  std::array<double, kMaxCellDofs> scratch;
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    const auto u = state.row(c, g);
    const auto mat = material->row(c, g);
    const double w = cell.det_j_w(g);
    std::span<const double> nv;
    for (std::size_t k = 0; k < m; ++k) {
      const double t = (mat[material_indices[k]] * u[state_indices[k]]) * w;
      if (t == 0.0) continue;
      if (nv.empty()) nv = cell.field_n_at_g(g, scratch);
      for (std::size_t a = 0; a < n; ++a) out[a * m + k] += nv[a] * t;
    }
  }
  return {};
}

Status BoundaryTransfer::external_force_element(std::span<const CellGeom> cells, const SubElementField* material,
                                                const ElementLayout& layout, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const std::size_t n = cell.nodes_per_cell(), m = components_.size(), c = cell.cell();
  std::array<double, kMaxCellDofs> scratch;
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    const auto mat = material->row(c, g);
    const double w = cell.det_j_w(g);
    std::span<const double> nv;
    for (std::size_t k = 0; k < m; ++k) {
      const double e = (mat[layout.material[k]] * mat[layout.material[m + k]]) * w;
      if (e == 0.0) continue;
      if (nv.empty()) nv = cell.field_n_at_g(g, scratch);
      for (std::size_t a = 0; a < n; ++a) out[a * m + k] += nv[a] * e;
    }
  }
  return {};
}

std::vector<ResidualContribution> BoundaryTransfer::external_force_contribution() const {
  std::vector<ResidualContribution> out;
  out.push_back(ResidualContribution{square_layout()});
  return out;
}

}  // namespace ror
