/*
 * Computes the strains of two-node beam cells at their Gauss points from nodal values and section
 * data. For each sub-space the matching material zone is found, the inputs are checked and the
 * output zone is created; then each cell gathers its nodal values into one vector and multiplies
 * it by a strain matrix evaluated at each Gauss point. The public function collects one output
 * zone per sub-space, and the first error ends the whole call.
 */
#include "ops/element_field/beam_deformation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/ranges.h>

#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/kinds/beam/beam.hpp"

namespace ror::ops::element_field {

namespace {

// Marks a component the material zone does not carry.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// One bending plane's positions in the material zone: E and the second
// moment (required), G and the shear area (both, or the plane has no shear
// data).
struct BendingSlots {
  // `g` and `area` are either both set or both kNone, which is why `phi` tests `g` alone.
  std::uint32_t e = kNone, i = kNone, g = kNone, area = kNone;

  static Result<BendingSlots> resolve(const ComponentNames& names, std::string_view second_moment,
                                      std::string_view shear_area) {
    auto find = [&](std::string_view n) -> std::uint32_t {
      const auto it = std::find(names.begin(), names.end(), n);
      return it == names.end() ? kNone : static_cast<std::uint32_t>(it - names.begin());
    };
    BendingSlots s;
    s.e = find("E");
    if (s.e == kNone) return fail("beam_deformation: the material carries no `{}`", "E");
    s.i = find(second_moment);
    if (s.i == kNone) return fail("beam_deformation: the material carries no `{}`", second_moment);
    const std::uint32_t g = find("G"), a = find(shear_area);
    if (g != kNone && a != kNone) {
      s.g = g;
      s.area = a;
    }
    return s;
  }

  // Passes the bending stiffness (E times second moment), the shear stiffness (G times shear area)
  // and the cell length to the shared beam formula. Without shear data the parameter is zero.
  double phi(std::span<const double> row, double L) const {
    if (g == kNone) return 0.0;
    return beam::shear_parameter(row[e] * row[i], row[g] * row[area], L);
  }
};

Result<SubElementField> subspace_beam_deformation(const NodeFieldView& view, const SubFiniteElementSpaceHandle& sub,
                                                  const ElementField& material) {
  const SubElementFieldHandle zone = ROR_TRY(material.sub_for_fespace(sub));
  RefData ref;
  SubMeshHandle mesh = sub.read()->submesh();
  {
    // The block drops this read guard before the output zone is created, which locks the sub-space
    // again.
    auto s = sub.read();
    const std::size_t d = s->space_dim();
    if (d < 1 || d > 3) {
      // Called only for its error, whose text becomes the message.
      const Result<BeamModel> m = beam_model_for_dim(d);
      return fail("beam_deformation: {}", m.error().payload());
    }
    const std::size_t npc = s->nodes_per_cell();
    if (npc != 2) return fail("beam_deformation: a beam must be SEG2 (2 nodes/cell), got {}", npc);
    ref = ROR_TRY(RefData::snapshot(*s));
  }
  // Taking value() without a test relies on the 1 to 3 range check above.
  const BeamModel model = beam_model_for_dim(ref.space_dim).value();
  const std::vector<std::string> reads = beam::primal_vars(model);
  const ComponentNames& carried = view.components();
  // Checked once for the field as a whole; a single node can still lack a value, which the cell
  // loop detects.
  for (const auto& r : reads)
    if (!has_component(carried, r))
      return fail("beam_deformation: the field must carry a '{}' component (has: [{}])", r, fmt::join(carried, ", "));

  // The new zone reads its sub-space's counts under their own locks:
  // create it before the loop's locks are taken (they are not re-entrant).
  SubElementField out = ROR_TRY(SubElementField::create(sub, beam::strains(model, true)));
  auto zg = zone.read();
  auto mg = mesh.read();
  auto cg = mg->coords().read();
  const std::span<const NodeId> conn = mg->connectivity();
  // The guards taken above stay held to the end of the function, so this check still holds while
  // the loop reads node positions.
  ROR_TRY(ensure_nodes_alive(*cg, conn));
  // The section values the strains read are checked as every operation
  // checks the data it reads (finite, within the beam's bounds).
  const std::vector<std::string> section_reads =
      model == BeamModel::Frame3D ? std::vector<std::string>{"E", "I_y", "I_z", "G", "A_sy", "A_sz"}
                                  : std::vector<std::string>{"E", "I", "G", "A_s"};
  ROR_TRY(check_material_values(
      *zg, section_reads, [&](std::string_view name) { return beam::section_bound(model, name); },
      "beam_deformation"));
  std::array<BendingSlots, 2> planes{};
  // The second moment about z goes with the shear area along y, since bending about z deflects the
  // beam along y; the second plane pairs them the other way round. Outside Frame3D only this plane
  // is filled.
  planes[0] = ROR_TRY(BendingSlots::resolve(zg->components(), model == BeamModel::Frame3D ? "I_z" : "I",
                                            model == BeamModel::Frame3D ? "A_sy" : "A_s"));
  if (model == BeamModel::Frame3D) planes[1] = ROR_TRY(BendingSlots::resolve(zg->components(), "I_y", "A_sz"));

  const std::size_t nv = reads.size(), n = 2 * nv, n_out = out.component_count(), n_cells = conn.size() / 2;
  const std::span<double> values = out.values_mut();
  std::array<double, 72> b{};
  // Room for two nodes with six variables each. The first n entries are overwritten for every
  // cell, so nothing carries over from the previous one.
  std::array<double, 12> u{};
  for (std::size_t c = 0; c < n_cells; ++c) {
    const CellGeom geom(ref, *cg, conn, c);
    // One material row serves the whole cell, so the section is taken as constant along the beam.
    const auto row = zg->row(c, 0);
    const beam::Axes a = ROR_TRY(beam::cell_axes(model, geom, "beam_deformation"));
    // Node-major: every variable of the first node, then of the second.
    for (std::size_t k = 0; k < 2; ++k)
      for (std::size_t v = 0; v < nv; ++v) {
        const NodeId node = conn[2 * c + k];
        const std::optional<double> x = view.value_opt(node, reads[v]);
        if (!x) return fail("no subfield defines (node {}, component {})", node, reads[v]);
        // With three variables per node, variable 2 of the second node lands at 1 * 3 + 2 = 5.
        // This order has to match the columns of the strain matrix.
        u[k * nv + v] = *x;
      }
    // These depend only on the section and the length, so they are computed once per cell, outside
    // the Gauss loop.
    const std::array<double, 2> phi{planes[0].phi(row, a.L),
                                    model == BeamModel::Frame3D ? planes[1].phi(row, a.L) : 0.0};
    for (std::size_t g = 0; g < ref.n_g; ++g) {
      // Maps the reference coordinate from [-1, 1] to a fraction of the length in [0, 1]: -0.577
      // becomes about 0.211, and 0 becomes 0.5.
      const double t = (ref.gauss_xi[g * ref.ref_dim] + 1.0) * 0.5;
      beam::b_into(model, a, phi, t, b);
      // Values are ordered by cell, then Gauss point, then component. With 2 points and 3
      // components, point 1 of cell 4 starts at (4 * 2 + 1) * 3 = 27.
      const std::span<double> dst = values.subspan((c * ref.n_g + g) * n_out, n_out);
      for (std::size_t r = 0; r < n_out; ++r) {
        double s = 0.0;
        // Rows of `b` lie kRowStride apart whatever the model, so the stride must not be replaced
        // by n, the number of columns in use.
        for (std::size_t k = 0; k < n; ++k) s += b[r * beam::kRowStride + k] * u[k];
        dst[r] = s;
      }
    }
  }
  return out;
}

}  // namespace

Result<ElementField> beam_deformation(const NodeField& field, const FiniteElementSpace& fespace,
                                      const ElementField& material) {
  // One view of the field serves all sub-spaces. Output zones follow the order of `fespace.subs`,
  // and a space without any gives an element field with no zones.
  const NodeFieldView view(field);
  ElementField out;
  for (const auto& sub : fespace.subs) {
    SubElementField zone = ROR_TRY(subspace_beam_deformation(view, sub, material));
    ROR_TRY(out.add_sub(Handle<SubElementField>::adopt(std::move(zone))));
  }
  return out;
}

}  // namespace ror::ops::element_field
