/*
 * Integrates shape-function gradients against a vector or tensor held at Gauss points. For each
 * zone, the component names decide the rank, the mesh data are copied out under short locks,
 * element vectors are computed in parallel into separate blocks, and a serial pass adds them into
 * nodal rows. The public function then sums the zones' results with add_fields.
 */
#include "ops/node_field/divergence.hpp"

#include <algorithm>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "containers/finite_element_space/geometry.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"

namespace ror::ops::node_field {
namespace {

// The upper triangle of a d × d tensor, row-major: (row, column) pairs.
std::vector<std::pair<std::size_t, std::size_t>> upper_triangle(std::size_t d) {
  // For d = 2 this gives (0,0), (0,1), (1,1); the tensor names and the later reads both rely on
  // this order.
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t j = i; j < d; ++j) out.emplace_back(i, j);
  return out;
}

bool carries_all(const ComponentNames& carried, const ComponentNames& names) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return has_component(carried, n); });
}

Result<SubNodeField> subspace_divergence(const SubElementField& zone, std::string_view prefix) {
  auto space = zone.support().read();
  const std::size_t d = space->space_dim();
  // Past this check, the axis letters and the 3 × 3 tensor buffer below are indexed without
  // further tests.
  if (d > 3) return fail("divergence: a {}-D field has no axis letter past z", d);
  const bool axi = space->axisymmetric();
  const std::string a(prefix);

  ComponentNames vector_names, tensor_names;
  for (std::size_t i = 0; i < d; ++i) vector_names.push_back(a + "_" + kAxisLetters[i]);
  const auto triangle = upper_triangle(d);
  for (const auto& [i, j] : triangle) tensor_names.push_back(a + "_" + kAxisLetters[i] + kAxisLetters[j]);
  if (axi) tensor_names.push_back(a + "_zz");
  // Components beyond the expected names do not matter here: a 2-D zone with q_x, q_y and another
  // field's values still counts as a vector for prefix q.
  const bool vector = carries_all(zone.components(), vector_names);
  const bool tensor = carries_all(zone.components(), tensor_names);
  if (vector && tensor)
    return fail("divergence: the field carries both {}_x… and {}_xx…, so the rank of `{}` is ambiguous — split them "
                "into two fields",
                a, a, a);
  if (!vector && !tensor)
    return fail("divergence: no `{}` of either rank in this {}-D field — expected the vector {} or the symmetric "
                "tensor {}, and it carries {}",
                a, d, quoted_names(vector_names), quoted_names(tensor_names), quoted_names(zone.components()));
  // reads[t] is the position in a zone row of the t-th expected name, so the zone may store its
  // components in another order.
  const std::vector<std::uint32_t> reads =
      ROR_TRY(zone.resolve_components(prefix, vector ? vector_names : tensor_names));
  ComponentNames out_names;
  if (vector)
    out_names.push_back("div_" + a);
  else
    for (std::size_t i = 0; i < d; ++i) out_names.push_back("div_" + a + "_" + kAxisLetters[i]);
  const std::size_t nout = out_names.size();

  // Cells, their nodes' rows in the point view, and their positions, read
  // under the sub-mesh's and then the registry's lock (never both).
  const std::size_t npc = space->nodes_per_cell();
  const std::size_t rd = space->ref_dim();
  const std::size_t ng = space->gauss_count();
  std::optional<SubMeshHandle> points_of;
  std::optional<CoordsHandle> coords_of;
  std::vector<NodeId> conn;
  {
    auto mesh = space->submesh().read();
    points_of = ROR_TRY(mesh->to_poi1());
    const auto c = mesh->connectivity();
    conn.assign(c.begin(), c.end());
    coords_of = mesh->coords();
  }
  const SubMeshHandle& points = *points_of;
  const CoordsHandle& coords = *coords_of;
  // Guards the division for a space without nodes per cell.
  const std::size_t cells = npc == 0 ? 0 : conn.size() / npc;
  // The values are indexed below by cell and Gauss point without bounds checks, so both counts
  // must match first.
  if (zone.n_cells() != cells || zone.n_gauss() != ng)
    return fail("divergence: the zone holds {} cell(s) × {} Gauss point(s), but its FE subspace has {} × {}",
                zone.n_cells(), zone.n_gauss(), cells, ng);
  std::vector<NodeId> point_ids;
  {
    auto p = points.read();
    const auto c = p->connectivity();
    point_ids.assign(c.begin(), c.end());
  }
  std::unordered_map<NodeId, std::size_t> row_of;
  row_of.reserve(point_ids.size());
  for (std::size_t r = 0; r < point_ids.size(); ++r) row_of.emplace(point_ids[r], r);
  // Each cell-node slot gets its row in the point view now, so the final addition needs no map
  // lookup.
  std::vector<std::size_t> rows(conn.size());
  for (std::size_t k = 0; k < conn.size(); ++k) {
    auto it = row_of.find(conn[k]);
    if (it == row_of.end()) return fail("scatter_to_nodes: support does not cover a cell node");
    rows[k] = it->second;
  }
  // Positions are copied to a flat array, d per cell node, so the parallel part needs no registry
  // lock.
  std::vector<double> x(conn.size() * d);
  {
    auto c = coords.read();
    for (std::size_t k = 0; k < conn.size(); ++k) {
      const auto p = ROR_TRY(c->position(conn[k]));
      std::copy(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(d), x.begin() + static_cast<std::ptrdiff_t>(k * d));
    }
  }

  // Element vectors, one block of npc × nout values per cell.
  const auto n_at_g = space->n_at_g();
  const auto dn_at_g = space->dn_at_g();
  const auto w_at_g = space->gauss_w();
  const auto values = zone.values();
  const std::size_t nc = zone.component_count();
  const std::size_t block = npc * nout;
  std::vector<double> fe(cells * block, 0.0);
  // The grain is counted in cells, about kMinItems nodes per piece; the two max calls prevent a
  // division by zero and a grain of zero.
  ROR_TRY(par::try_for_each_piece(cells, std::max<std::size_t>(1, par::kMinItems / std::max<std::size_t>(1, npc)),
                                  [&](std::size_t b, std::size_t e) -> Status {
    // Scratch arrays belong to one piece, so pieces running at once do not share them.
    std::vector<double> dndx(npc * d), hoop(npc), scales(npc);
    for (std::size_t cell = b; cell < e; ++cell) {
      const std::span<const double> xc(x.data() + cell * npc * d, npc * d);
      // Scales are computed once per cell; when hoop_scales returns false, hoop_factors below gets
      // an empty span instead.
      const bool scaled = axi && hoop_scales(xc, n_at_g, w_at_g, npc, scales);
      double* out = fe.data() + cell * block;
      for (std::size_t g = 0; g < ng; ++g) {
        const std::span<const double> dn(dn_at_g.data() + g * npc * rd, npc * rd);
        const std::span<const double> n(n_at_g.data() + g * npc, npc);
        GeometryMatrix j{};
        build_jacobian(xc, dn, d, rd, npc, j);
        ROR_TRY(build_dn_dx(j, dn, d, rd, npc, dndx));
        double w = jacobian_measure(j, d, rd) * w_at_g[g];
        if (axi) {
          const double r = hoop_factors(xc, n, dndx, npc, hoop, scaled ? scales : std::span<const double>{});
          // A Gauss point of an axisymmetric cell stands for a whole ring, so its weight is
          // multiplied by the circumference 2πr. The same hoop_factors call fills hoop, which the
          // zz term needs further down.
          w = w * (2.0 * std::numbers::pi * r);
        }
        // Rows run by cell, then Gauss point: with ng = 4 and nc = 3, cell 2 and point 1 start at
        // (2 * 4 + 1) * 3 = 27.
        const double* row = values.data() + (cell * ng + g) * nc;
        if (vector) {
          for (std::size_t k = 0; k < npc; ++k) {
            double t = 0.0;
            for (std::size_t i = 0; i < d; ++i) t += dndx[k * d + i] * row[reads[i]];
            out[k] = t * w + out[k];
          }
        } else {
          double tm[3][3] = {};
          for (std::size_t t = 0; t < triangle.size(); ++t) {
            const auto [i, jj] = triangle[t];
            // The zone stores the upper triangle alone; mirroring it lets the product below run
            // over full rows. In 2-D, xy fills both tm[0][1] and tm[1][0].
            tm[i][jj] = tm[jj][i] = row[reads[t]];
          }
          for (std::size_t k = 0; k < npc; ++k)
            for (std::size_t i = 0; i < d; ++i) {
              double s = 0.0;
              for (std::size_t jj = 0; jj < d; ++jj) s += dndx[k * d + jj] * tm[i][jj];
              out[k * d + i] += s * w;
            }
          if (axi) {
            // The zz name was appended after the triangle, so its read sits at index
            // triangle.size(), which is 3 in 2-D. Its contribution goes to component 0, the radial
            // one.
            const double sigma = row[reads[triangle.size()]];
            for (std::size_t k = 0; k < npc; ++k) out[k * d] += hoop[k] * sigma * w;
          }
        }
      }
    }
    return {};
  }));

  SubNodeField result = ROR_TRY(SubNodeField::from_poi1(points, out_names));
  auto acc = result.values_mut();
  // Kept serial because neighbouring cells add into the same nodal rows. With npc = 3 and nout =
  // 2, cell 1, node 2, component 1 is read from fe[6 + 4 + 1] = fe[11].
  for (std::size_t cell = 0; cell < cells; ++cell)
    for (std::size_t k = 0; k < npc; ++k)
      for (std::size_t c = 0; c < nout; ++c) acc[rows[cell * npc + k] * nout + c] += fe[cell * block + k * nout + c];
  return result;
}

}  // namespace

Result<NodeField> divergence(const ElementField& field, std::string_view prefix) {
  // Each zone gives its sub-space's cells' part; the parts are added node
  // by node, so a node on the interface of two sub-spaces holds its whole
  // divergence in each zone that has it.
  NodeField out;
  for (const auto& h : field.subs) {
    // The lambda limits the zone's read lock to the computation, so it is released before
    // add_fields runs.
    SubNodeField z = ROR_TRY([&]() -> Result<SubNodeField> {
      auto g = h.read();
      return subspace_divergence(*g, prefix);
    }());
    out = ROR_TRY(add_fields(out, NodeField::from_sub(std::move(z))));
  }
  return out;
}

}  // namespace ror::ops::node_field
