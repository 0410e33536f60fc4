/*
 * Turns nodal displacements into strains, one sub-space at a time. For each it checks the basis
 * and the component count, builds the strain names beside their axis pairs, and hands
 * nodal_pointwise a callback that fills one row per Gauss point.
 */
#include "ops/node_field/deformation.hpp"

#include <array>
#include <utility>

#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/nodal_basis.hpp"
#include "models/kernel/pointwise.hpp"

namespace ror {

Result<ElementField> deformation(const NodeField& u, const FiniteElementSpace& space) {
  const NodeFieldView view(u);
  const ComponentNames reads = view.components();
  const std::size_t m = reads.size();
  static constexpr const char* kAxes = "xyz";
  ElementField out;
  for (const auto& sub : space.subs) {
    ROR_TRY(require_nodal_basis(sub, "deformation", "take the strains"));
    std::size_t d = 0;
    bool axisymmetric = false;
    {
      auto s = sub.read();
      d = s->space_dim();
      axisymmetric = s->axisymmetric();
    }
    // The callback indexes f by axis with stride m, so m and d must agree before it runs.
    if (m != d)
      return fail(
          "deformation: the displacement field carries {} component(s) but the FE space is {}-D — expected exactly "
          "one displacement component per axis",
          m, d);
    std::vector<std::string> names;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // Names and pairs grow together, so row[p] matches names[p]; d = 2 gives xx, xy, yy. The hoop
    // name has no pair and comes last.
    for (std::size_t i = 0; i < d && i < 3; ++i)
      for (std::size_t j = i; j < d && j < 3; ++j) {
        names.push_back(fmt::format("eps_{}{}", kAxes[i], kAxes[j]));
        pairs.emplace_back(i, j);
      }
    if (axisymmetric) names.emplace_back("eps_zz");
    SubElementField zone = ROR_TRY(nodal_pointwise(
        sub, view, reads, names,
        [&](const CellGeom& geom, std::size_t g, std::span<const double> f, std::span<double> row) -> Status {
          std::array<double, kMaxCellDofs> dn;
          ROR_TRY(geom.dn_dx(g, dn));
          const std::size_t n = geom.nodes_per_cell();
          for (std::size_t p = 0; p < pairs.size(); ++p) {
            const auto [i, j] = pairs[p];
            double s1 = 0.0, s2 = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
              s1 += f[k * m + i] * dn[k * d + j];
              s2 += f[k * m + j] * dn[k * d + i];
            }
            // Halving gives the tensor shear: with u_x = 0.02·y alone, s1 = 0.02 and s2 = 0, so
            // eps_xy = 0.01. On the diagonal s1 equals s2 and the mean is the plain derivative.
            row[p] = (s1 + s2) * 0.5;
          }
          if (axisymmetric) {
            // u_r/r, or its limit ∂u_r/∂r at a point on the axis.
            std::array<double, kMaxCellDofs> hoop;
            geom.hoop(g, dn, hoop);
            double s = 0.0;
            // f[k * m] is the first component at node k, which is therefore the radial
            // displacement.
            for (std::size_t k = 0; k < n; ++k) s += hoop[k] * f[k * m];
            row[pairs.size()] = s;
          }
          return {};
        }));
    ROR_TRY(out.add_sub(Handle<SubElementField>::adopt(std::move(zone))));
  }
  return out;
}

}  // namespace ror
