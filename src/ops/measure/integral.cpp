/*
 * Integrates one component by Gauss quadrature, either from node values interpolated with the
 * basis or from values already held at the Gauss points. Both ways give reduce_cells a function
 * that sums value times weighted Jacobian determinant over one cell, then add up the parts of the
 * sub-spaces. Node values are first spread over the connectivity slots, so that the cell function
 * reads a flat array and looks up no node.
 */
#include "ops/measure/integral.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/nodal_basis.hpp"
#include "models/kernel/reduce_cells.hpp"

namespace ror::ops::measure {
namespace {

// The node values of the component at every connectivity slot of the
// sub-space's cells, each node read from the view once.
Result<std::vector<double>> slot_values(const NodeFieldView& view, const SubFiniteElementSpaceHandle& sub,
                                        std::string_view component) {
  // Both guards live until the return because conn points into the sub-mesh.
  auto sg = sub.read();
  auto mg = sg->submesh().read();
  const std::span<const NodeId> conn = mg->connectivity();
  std::vector<double> out(conn.size());
  // Cells (1, 2, 3) and (2, 4, 3) have six slots but cost four lookups in the view.
  std::unordered_map<NodeId, double> seen;
  for (std::size_t k = 0; k < conn.size(); ++k) {
    const NodeId node = conn[k];
    auto it = seen.find(node);
    if (it == seen.end()) {
      const std::optional<double> v = view.value_opt(node, component);
      // A node without the component is an error, not a zero, since a zero would silently change
      // the integral.
      if (!v) return fail("no subfield defines (node {}, component {})", node, component);
      it = seen.emplace(node, *v).first;
    }
    out[k] = it->second;
  }
  return out;
}

}  // namespace

// The basis and coordinate checks run for each sub-space before its node values are read. A space
// without sub-spaces gives 0.0.
Result<double> integral(const NodeField& field, const FiniteElementSpace& space, std::string_view component) {
  const NodeFieldView view(field);
  double total = 0.0;
  for (const auto& sub : space.subs) {
    ROR_TRY(require_nodal_basis(sub, "integral", "integrate"));
    ROR_TRY(require_same_coords(view, sub, "integral"));
    const std::vector<double> f = ROR_TRY(slot_values(view, sub, component));
    const double part = ROR_TRY(reduce_cells(sub, [&](const CellGeom& geom) -> Result<double> {
      // Local to the call, so cells never share the buffer.
      std::array<double, kMaxCellDofs> scratch;
      const std::size_t n = geom.nodes_per_cell();
      // Slots follow the cells in order: with 3 nodes per cell, cell 2 starts at slot 6.
      const double* fc = f.data() + geom.cell() * n;
      double s = 0.0;
      for (std::size_t g = 0; g < geom.n_g(); ++g) {
        const std::span<const double> basis = geom.field_n_at_g(g, scratch);
        double v = 0.0;
        for (std::size_t a = 0; a < n; ++a) v += fc[a] * basis[a];
        s += v * geom.det_j_w(g);
      }
      return s;
    }));
    total += part;
  }
  return total;
}

// Zones lacking the component are skipped, but at least one must have it: a field without zones
// fails instead of giving 0.0.
Result<double> integral_element(const ElementField& field, std::string_view component) {
  double total = 0.0;
  bool found = false;
  for (const auto& h : field.subs) {
    auto zg = h.read();
    const ComponentNames& names = zg->components();
    const auto at = std::find(names.begin(), names.end(), component);
    if (at == names.end()) continue;
    found = true;
    const std::size_t k = static_cast<std::size_t>(at - names.begin());
    const SubFiniteElementSpaceHandle sub = zg->support();
    std::size_t cells = 0, ng = 0;
    {
      // The counts are copied out so that this lock is released before reduce_cells receives the
      // same sub-space.
      auto sg = sub.read();
      cells = sg->cell_count();
      ng = sg->gauss_count();
    }
    // The index below is computed from the sub-space's counts, so a zone of another shape would be
    // read at wrong places or past its end.
    if (zg->n_cells() != cells || zg->n_gauss() != ng)
      return fail("integral: the zone holds {} cell(s) × {} Gauss point(s), but its FE subspace has {} × {}",
                  zg->n_cells(), zg->n_gauss(), cells, ng);
    const std::span<const double> values = zg->values();
    const std::size_t nc = zg->component_count();
    const double part = ROR_TRY(reduce_cells(sub, [&](const CellGeom& geom) -> Result<double> {
      double s = 0.0;
      // Values run by cell, then Gauss point, then component: with ng = 4 and nc = 3, cell 2,
      // point 1, component 2 is at (2 * 4 + 1) * 3 + 2 = 29.
      for (std::size_t g = 0; g < ng; ++g) s += values[(geom.cell() * ng + g) * nc + k] * geom.det_j_w(g);
      return s;
    }));
    total += part;
  }
  if (!found) return fail("integral: no sub-field defines component {}", component);
  return total;
}

}  // namespace ror::ops::measure
