/*
 * Turns a QUA4 surface into the cell type a generator was asked for, by chaining a split into
 * triangles, a mid-edge step and a centre step. finish_surface picks the chain, qua4_to_tri3 hands
 * over to the general cell conversion, and qua8_to_qua9 writes new connectivity around one batch
 * of centre nodes per sub-mesh. That batch goes through a fixed order: add the nodes, orient the
 * cells, build the sub-mesh that holds them, then release the creation count.
 */
#include "ops/mesh/generate/finish_surface.hpp"

#include "core/format.hpp"
#include "ops/mesh/edit/convert.hpp"
#include "ops/mesh/generate/generate_common.hpp"
#include "ops/mesh/generate/quadratic.hpp"
#include "ops/mesh/new_cells.hpp"

namespace ror::ops::mesh {

bool is_surface_finish(ElementType t) {
  return t == ElementType::QUA4 || t == ElementType::TRI3 || t == ElementType::QUA8 || t == ElementType::QUA9 ||
         t == ElementType::TRI6;
}

Error unsupported_surface_finish(std::string_view op, ElementType type) {
  return fail("{}: unsupported element type {} (expected QUA4, TRI3, QUA8, QUA9, TRI6)", op, name(type));
}

Result<Mesh> finish_surface(Mesh mesh, ElementType type, std::string_view op) {
  switch (type) {
    case ElementType::QUA4: return mesh;
    case ElementType::TRI3: return qua4_to_tri3(mesh);
    case ElementType::TRI6: {
      // The split comes before the mid-edge step, so the cut diagonal is an edge of both triangles
      // and gets one shared node: a single quadrangle has 5 distinct edges then, hence 4 + 5 = 9
      // nodes.
      Mesh tri = ROR_TRY(qua4_to_tri3(mesh));
      mesh = Mesh();  // the quadrangles go first: their nodes stay held by the triangles
      return to_quadratic(tri, op);
    }
    case ElementType::QUA8: return to_quadratic(mesh, op);
    case ElementType::QUA9: {
      Mesh q8 = ROR_TRY(to_quadratic(mesh, op));
      mesh = Mesh();
      return qua8_to_qua9(q8);
    }
    default: return unsupported_surface_finish(op, type);
  }
}

Result<Mesh> qua4_to_tri3(const Mesh& mesh) {
  // Only the failure matters here: a mesh without sub-meshes is refused, where the type loop would
  // let it through.
  ROR_TRY(mesh.coords());
  for (std::size_t i = 0; i < mesh.subs.size(); ++i) {
    const ElementType t = mesh.subs[i].read()->element_type();
    if (t != ElementType::QUA4 && t != ElementType::TRI3)
      return fail("qua4_to_tri3: submesh {} is {}, not QUA4", i, name(t));
  }
  // The same cut as the cell-type conversion: (a, b, c), (a, c, d).
  return convert(mesh, ElementType::TRI3);
}

Result<Mesh> qua8_to_qua9(const Mesh& mesh) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  for (std::size_t i = 0; i < mesh.subs.size(); ++i) {
    const ElementType t = mesh.subs[i].read()->element_type();
    if (t != ElementType::QUA8 && t != ElementType::TRI6)
      return fail("qua8_to_qua9: submesh {} is {}, not QUA8", i, name(t));
  }
  Mesh result;
  for (const auto& h : mesh.subs) {
    // Appending takes the part's lock itself: not under our own guard.
    if (h.read()->element_type() == ElementType::TRI6) {
      ROR_TRY(result.add_sub(h));
      continue;
    }
    std::vector<double> centres;
    std::vector<NodeId> conn;
    RgbColor color;
    std::size_t cells = 0;
    {
      // The guards taken in this block must end before add_batch asks for the exclusive lock on
      // the same registry, since the locks are not re-entrant.
      auto sub = h.read();
      color = sub->face_color();
      const auto src = sub->connectivity();
      cells = src.size() / 8;
      auto g = coords.read();
      const std::size_t dim = g->dim();
      centres.reserve(cells * dim);
      for (std::size_t c = 0; c < cells; ++c) {
        std::span<const double> p[4];
        for (std::size_t k = 0; k < 4; ++k) {
          // A QUA8 cell stores its corners first, so they are entries 8c to 8c + 3: for cell 2,
          // entries 16 to 19.
          auto r = g->position(src[8 * c + k]);
          if (!r.ok()) return node_not_found(src[8 * c + k]);
          p[k] = *r;
        }
        // Quarters first: the sum of four coordinates near the largest
        // double would overflow where their mean does not (the scaling is
        // exact, so the result is the same elsewhere).
        for (std::size_t i = 0; i < dim; ++i)
          centres.push_back(((0.25 * p[0][i] + 0.25 * p[1][i]) + 0.25 * p[2][i]) + 0.25 * p[3][i]);
      }
      conn.reserve(cells * 9);
      for (std::size_t c = 0; c < cells; ++c) {
        conn.insert(conn.end(), src.begin() + 8 * c, src.begin() + 8 * c + 8);
        conn.push_back(0);  // the centre, numbered below
      }
    }
    ROR_TRY(check_new_node_count("qua8_to_qua9", coords, cells));
    const NodeId first = ROR_TRY(add_batch(coords, centres, "qua8_to_qua9"));
    // The ids of the batch follow the order in which centres was filled, one per cell: with first
    // = 100, cell 2 has its centre at conn[26], which becomes 102.
    for (std::size_t c = 0; c < cells; ++c) conn[9 * c + 8] = first + static_cast<NodeId>(c);
    ROR_TRY(orient_copied_cells(coords, ElementType::QUA9, conn));
    SubMesh s = ROR_TRY(SubMesh::from_connectivity(coords, ElementType::QUA9, std::move(conn)));
    s.set_face_color(color);
    ROR_TRY(release_batch(coords, first, cells));
    ROR_TRY(result.add_sub(SubMeshHandle::adopt(std::move(s))));
  }
  return result;
}

}  // namespace ror::ops::mesh
