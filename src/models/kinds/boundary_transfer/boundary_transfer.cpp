/*
 * Builds the film exchange of a boundary with an imposed ambient value and evaluates its element
 * matrix and loads. A new term is checked against the model it acts on before its support is
 * prepared, while a term read from a record repeats just the checks that need no model. The
 * element methods all read the material through one ordering, the m film coefficients first and
 * the m ambient values after them, so that ordering and the index arithmetic must change together.
 */
#include "models/kinds/boundary_transfer/boundary_transfer.hpp"

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/kinds/body_cells.hpp"
#include "models/kinds/register.hpp"
#include "models/kinds/transport.hpp"
#include "models/model.hpp"

namespace ror {

MaterialBound BoundaryTransfer::material_bound(std::string_view component) const { return exchange_bound(component); }

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::BoundaryTransfer, BoundaryTransfer);

namespace {
constexpr std::string_view kBoundaryLabel = "BoundaryTransfer";
}

Result<BoundaryTransfer> BoundaryTransfer::create(const SubFiniteElementSpaceHandle& fespace, const Model& target,
                                                  std::vector<VariablePair> components) {
  ROR_TRY(require_pairs(kBoundaryLabel, components));
  ROR_TRY(check_distinct_pairs(kBoundaryLabel, components));
  const Physics physics = ROR_TRY(target_physics(kBoundaryLabel, target, components));
  const SubMeshHandle boundary = fespace.read()->submesh();
  // The node role stays at its default, OfBody, so a boundary with nodes of its own is refused.
  ROR_TRY(check_cells_on_body(target, dual_names_of(components), std::span(&boundary, 1), kBoundaryLabel,
                              "the exchange boundary"));
  auto [support, dim] = ROR_TRY(TransportKind::prepare(fespace, kBoundaryLabel));
  return BoundaryTransfer(fespace, std::move(support), std::move(components), physics);
}

Result<BoundaryTransfer> BoundaryTransfer::from_record(Record r) {
  ROR_TRY(require_pairs(kBoundaryLabel, r.components));
  ROR_TRY(check_distinct_pairs(kBoundaryLabel, r.components));
  // Just a failure of prepare counts here: its result is dropped and the support held in the
  // record is used.
  ROR_TRY(TransportKind::prepare(*r.space.fespace, kBoundaryLabel));
  return BoundaryTransfer(*r.space.fespace, *r.space.support, std::move(r.components), r.physics);
}

// With primals u_x and u_y the order is h_u_x, h_u_y, a_ext_u_x, a_ext_u_y, so pair k has its
// ambient value at position m + k.
std::vector<std::string> BoundaryTransfer::material_components() const {
  std::vector<std::string> v = material_contract(components_);
  for (const auto& p : components_) v.push_back("a_ext_" + p.first);
  return v;
}

Status BoundaryTransfer::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                        const ElementLayout& layout, std::span<double> out) const {
  const std::size_t m = components_.size();
  // The first m indices are the film coefficients; the ambient values multiply no unknown and stay
  // out of the matrix.
  exchange_matrix(cells[0], cells[0], *material, std::span(layout.material).first(m), 1.0, out);
  return {};
}

Status BoundaryTransfer::internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                                std::span<const std::uint32_t> state_indices,
                                                const SubElementField* material,
                                                std::span<const std::uint32_t> material_indices,
                                                std::span<double> out) const {
  add_product_loads(cells[0], components_.size(), state, state_indices, *material, material_indices, out);
  return {};
}

Status BoundaryTransfer::external_force_element(std::span<const CellGeom> cells, const SubElementField* material,
                                                const ElementLayout& layout, std::span<double> out) const {
  const std::size_t c = cells[0].cell(), m = components_.size();
  // The load density of pair k is h times a_ext: with m = 2 and k = 1 it multiplies entries 1 and
  // 3 of the layout, so h = 10 and a_ext = 20 give 200.
  add_pair_loads(cells[0], m, [&](std::size_t g, std::size_t k) {
    const auto row = material->row(c, g);
    return row[layout.material[k]] * row[layout.material[m + k]];
  }, out);
  return {};
}

std::vector<ResidualContribution> BoundaryTransfer::external_force_contribution() const {
  std::vector<ResidualContribution> out;
  out.push_back(ResidualContribution{square_layout()});
  return out;
}

}  // namespace ror
