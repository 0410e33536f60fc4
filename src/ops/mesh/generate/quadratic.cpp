/*
 * Makes the quadratic copy in two passes. The first walks the cells, gives each distinct edge an
 * index into one list of midpoints and stores that index in the pending connectivity; the second
 * adds the list to the registry, turns the indices into node ids and builds the sub-meshes. The
 * edge table spans the whole mesh, so parts that touch share their mid-edge nodes.
 */
#include "ops/mesh/generate/quadratic.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <optional>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "ops/mesh/generate/generate_common.hpp"
#include "ops/mesh/new_cells.hpp"

namespace ror::ops::mesh {

namespace {

std::optional<ElementType> quadratic_of(ElementType t) {
  switch (t) {
    case ElementType::SEG2: return ElementType::SEG3;
    case ElementType::TRI3: return ElementType::TRI6;
    case ElementType::QUA4: return ElementType::QUA8;
    case ElementType::TET4: return ElementType::TET10;
    case ElementType::PENTA6: return ElementType::PENTA15;
    case ElementType::HEX8: return ElementType::HEX20;
    default: return std::nullopt;
  }
}

struct Pending {
  ElementType out;
  std::size_t corners;
  RgbColor color;
  // In each cell the corner entries are real node ids and the others are midpoint indices counted
  // from 0, until the first id of the batch is added to them.
  std::vector<NodeId> conn;
};

}  // namespace

Result<Mesh> to_quadratic(const Mesh& mesh, std::string_view op) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  std::size_t dim, room;
  {
    auto g = coords.read();
    dim = g->dim();
    room = Coords::kMaxCapacity - g->capacity();
  }
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> edges;
  std::vector<double> positions;
  std::vector<Pending> pending;
  pending.reserve(mesh.subs.size());
  std::uint64_t created = 0;

  for (const auto& h : mesh.subs) {
    auto sub = h.read();
    const ElementType in = sub->element_type();
    const auto out = quadratic_of(in);
    if (!out) return fail("{}: {} has no quadratic counterpart", op, name(in));
    const ElementKind& k = kind(in);
    const std::size_t corners = k.nodes_per_cell();
    const std::size_t npc_out = kind(*out).nodes_per_cell();
    Pending p{*out, corners, sub->face_color(), {}};
    const auto conn = sub->connectivity();
    p.conn.reserve(conn.size() / corners * npc_out);
    for (std::size_t c = 0; c + corners <= conn.size(); c += corners) {
      const NodeId* cell = conn.data() + c;
      p.conn.insert(p.conn.end(), cell, cell + corners);
      for (const Edge& e : k.edges()) {
        const NodeId a = cell[e[0]], b = cell[e[1]];
        // The smaller id goes into the high half, so both directions of an edge give one key: (7,
        // 3) and (3, 7) both become 3 · 2^32 + 7.
        const std::uint64_t key = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
        auto it = edges.find(key);
        if (it != edges.end()) {
          p.conn.push_back(it->second);
          continue;
        }
        // room was read once at the start; the registry's capacity is asked for again only when
        // that figure is used up, which spares a second lock per new edge.
        if (created >= room) ROR_TRY(check_new_node_count(op, coords, created + 1));
        {
          auto g = coords.read();
          auto pa = g->position(a);
          if (!pa.ok()) return node_not_found(a);
          auto pb = g->position(b);
          if (!pb.ok()) return node_not_found(b);
          // Halves first: the sum of two coordinates near the largest
          // double would overflow where their midpoint does not (the
          // halving is exact, so the result is the same elsewhere).
          for (std::size_t i = 0; i < dim; ++i) positions.push_back(0.5 * (*pa)[i] + 0.5 * (*pb)[i]);
        }
        const auto index = static_cast<std::uint32_t>(created++);
        edges.emplace(key, index);
        p.conn.push_back(index);
      }
    }
    pending.push_back(std::move(p));
  }

  const NodeId first = ROR_TRY(add_batch(coords, positions, op));
  Mesh result;
  for (auto& p : pending) {
    const std::size_t npc = kind(p.out).nodes_per_cell();
    // Only the entries past the corners are shifted. For TRI6, npc is 6 and corners is 3: entry 8
    // (8 % 6 = 2) is a corner, entry 9 (9 % 6 = 3) a midpoint, whose index 4 becomes 204 when
    // first is 200.
    for (std::size_t i = 0; i < p.conn.size(); ++i)
      if (i % npc >= p.corners) p.conn[i] += first;
    // A cell of negative Jacobian (a clockwise input) comes out positive; a
    // degenerate input cell stays as it was.
    ROR_TRY(orient_copied_cells(coords, p.out, p.conn));
    SubMesh s = ROR_TRY(SubMesh::from_connectivity(coords, p.out, std::move(p.conn)));
    s.set_face_color(p.color);
    ROR_TRY(result.add_sub(SubMeshHandle::adopt(std::move(s))));
  }
  // The batch is released once, after the last sub-mesh is built, because a midpoint may belong to
  // several sub-meshes.
  ROR_TRY(release_batch(coords, first, created));
  return result;
}

}  // namespace ror::ops::mesh
