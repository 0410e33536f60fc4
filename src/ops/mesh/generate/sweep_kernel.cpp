/*
 * Sweeps lines into quadrangles and surfaces into prisms or hexahedra, between two matching meshes
 * or by moving one mesh. Source nodes become columns, a layer has one node per column, and layers
 * that coincide with a given mesh reuse its nodes. Both ways keep one order: check sizes, compute
 * positions, number the new nodes from the next free id, build and orient the cells, then add the
 * batch, build the sub-meshes and release the creation counts. extrude and revolve hand layered a
 * position rule and a refusal text.
 */
#include "ops/mesh/generate/sweep_kernel.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "core/num.hpp"
#include "ops/mesh/generate/finish_surface.hpp"
#include "ops/mesh/generate/generate_common.hpp"
#include "ops/mesh/new_cells.hpp"

namespace ror::ops::mesh {

namespace {

using ColumnIndex = boost::unordered_flat_map<NodeId, std::uint32_t>;

// One new position per (layer, column): layer-major, columns inner.
NodeId layer_node(NodeId first, std::size_t layer, std::size_t column, std::size_t columns) {
  // Layer 0 has no new nodes, so layer must be at least 1 here. With first = 100 and 4 columns,
  // layer 2, column 3 is 100 + 4 + 3 = 107.
  return first + static_cast<NodeId>((layer - 1) * columns + column);
}

// The interior layers between paired columns: layer j (1 … n_layers − 1,
// outer) of column i (the first C, inner) at t = j / n_layers on the
// segment from pa[i] to pb[i].
std::vector<double> between_layers(const Positions& pa, const Positions& pb, std::size_t C, std::uint64_t n_layers) {
  std::vector<double> pos;
  if (n_layers > 1) pos.reserve(C * (n_layers - 1) * std::min(pa.dim(), pb.dim()));
  const double fl = static_cast<double>(n_layers);
  for (std::uint64_t j = 1; j < n_layers; ++j) {
    // With 4 layers t is 0.25, 0.5 and 0.75, so a coordinate going from 0 to 8 gets 2, 4 and 6; a
    // single layer gives no positions.
    const double t = static_cast<double>(j) / fl;
    for (std::size_t i = 0; i < C; ++i) {
      const std::size_t nc = std::min(pa[i].size(), pb[i].size());
      for (std::size_t c = 0; c < nc; ++c) pos.push_back((pb[i][c] - pa[i][c]) * t + pa[i][c]);
    }
  }
  return pos;
}

// Every sweep makes cells one dimension above its source's: the registry
// must have room for them, or the cells would have no area or volume
// (extrude, revolve, sweep and sweep_solid refuse it alike, in one text
// that says 3-D for every output type).
Status swept_fits(const char* op, ElementType source, ElementType out, const CoordsHandle& coords) {
  const std::size_t dim = coords.read()->dim();
  // QUA4 fits a 2-D registry, while PENTA6 and HEX8 need three dimensions; a 1-D registry takes
  // none of them.
  if (kind(out).topological_dim() > dim)
    return fail("{}: sweeping {} elements produces {}, which needs 3-D coordinates (the mesh is {}-D)", op,
                name(source), name(out), dim);
  return {};
}

}  // namespace

// ---- sweeps between two meshes ---------------------------------------------

Result<Mesh> qua4_between(const Mesh& mesh_a, const Mesh& mesh_b, std::uint64_t n_layers) {
  if (n_layers == 0) return fail("sweep: n_layers must be ≥ 1");
  if (mesh_a.subs.size() != 1) return fail("sweep: mesh_a must have exactly one submesh");
  if (mesh_b.subs.size() != 1) return fail("sweep: mesh_b must have exactly one submesh");
  const CoordsHandle coords = mesh_a.subs[0].read()->coords();
  if (!same(coords, mesh_b.subs[0].read()->coords())) return fail("sweep: meshes are attached to different Coords");

  // Both parts stay share-locked until the end (the same part twice is
  // locked once: the locks are not re-entrant).
  auto ga = mesh_a.subs[0].read();
  // Stays empty when both meshes hold the same part; b then refers to the object behind ga.
  std::optional<ReadGuard<SubMesh>> gb_own;
  if (!same(mesh_a.subs[0], mesh_b.subs[0])) gb_own.emplace(mesh_b.subs[0].read());
  const SubMesh& a = *ga;
  const SubMesh& b = gb_own ? **gb_own : *ga;
  if (a.element_type() != ElementType::SEG2) return fail("sweep: mesh_a must be a SEG2 mesh");
  if (b.element_type() != ElementType::SEG2) return fail("sweep: mesh_b must be a SEG2 mesh");
  ROR_TRY(swept_fits("sweep", ElementType::SEG2, ElementType::QUA4, coords));
  const std::size_t m = a.cell_count();
  if (b.cell_count() != m) return fail("sweep: mesh_a has {} elements but mesh_b has {}", m, b.cell_count());
  if (m == 0) return fail("sweep: the lines have no elements");
  // Both chains are checked cell by cell, since column i pairs chain_a[i] with chain_b[i], and a
  // gap or a reversed cell would join the wrong nodes.
  const auto chain_a = ROR_TRY(node_chain(a.connectivity(), "sweep", "mesh_a"));
  const auto chain_b = ROR_TRY(node_chain(b.connectivity(), "sweep", "mesh_b"));
  const Positions pa = ROR_TRY(node_positions(coords, chain_a));
  const Positions pb = ROR_TRY(node_positions(coords, chain_b));

  // Two closed rings: the closing chain node is column 0 again.
  const bool ring = chain_a.front() == chain_a.back() && chain_b.front() == chain_b.back();
  // A ring of 4 cells has a chain of 5 entries but only 4 columns. If just one of the lines is
  // closed, m + 1 columns are kept, so the new nodes at the two ends of the strip stay separate.
  const std::size_t C = ring ? m : m + 1;
  const std::uint64_t L = n_layers - 1;
  ROR_TRY(check_new_node_count("sweep", coords, checked_mul(C, L)));
  const std::size_t conn_size = ROR_TRY(checked_size("sweep", m, n_layers, 4));
  // This product cannot overflow, because the node count check above refuses one that does.
  const std::size_t added = C * L;

  const std::vector<double> pos = between_layers(pa, pb, C, n_layers);
  // The cells are judged on planned ids and positions that the registry does not hold yet, so a
  // sweep refused for a bad cell adds no nodes.
  const NodeId planned = next_node_id(coords);
  auto node = [&](std::size_t i, std::uint64_t j) -> NodeId {
    // The last segment asks for column m, which on a ring is column 0.
    if (ring && i == m) i = 0;
    if (j == 0) return chain_a[i];
    if (j == n_layers) return chain_b[i];
    return layer_node(planned, j, i, C);
  };
  std::vector<NodeId> conn;
  conn.reserve(conn_size);
  // Layers run outside and segments inside, so the cell number is j · m + i and the refusal below
  // can undo it: with m = 5, cell 13 is segment 3 of layer 2.
  for (std::uint64_t j = 0; j < n_layers; ++j)
    for (std::size_t i = 0; i < m; ++i)
      conn.insert(conn.end(), {node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)});
  if (const auto bad = ROR_TRY(orient_new_cells(coords, ElementType::QUA4, conn, {planned, pos})))
    return fail("sweep: the cell between segment {} of mesh_a and segment {} of mesh_b (layer {}) would have a zero or "
                "folded area: the lines meet, cross or run along each other there",
                *bad % m, *bad % m, *bad / m);
  const NodeId first = ROR_TRY(add_planned_batch(coords, pos, "sweep", planned, {&conn, 1}));
  SubMesh sub = ROR_TRY(SubMesh::from_connectivity(coords, ElementType::QUA4, std::move(conn)));
  // The sub-mesh holds the new nodes by now, so the count from their creation can go; released
  // earlier, they would have nothing to keep them alive.
  ROR_TRY(release_batch(coords, first, added));
  return Mesh::from_submesh(std::move(sub));
}

Result<Mesh> sweep(const Mesh& mesh_a, const Mesh& mesh_b, std::uint64_t n_layers, ElementType type) {
  // Tested before qua4_between, because finish_surface would refuse the type only after the sweep
  // had added its nodes.
  if (!is_surface_finish(type)) return unsupported_surface_finish("sweep", type);
  Mesh quads = ROR_TRY(qua4_between(mesh_a, mesh_b, n_layers));
  // The quadrangles are moved in so that finish_surface can drop them once the triangles or QUA8
  // cells made from them exist.
  return finish_surface(std::move(quads), type, "sweep");
}

// Follows the steps of qua4_between, but takes its columns from matching connectivity entries,
// since a surface has no chain to walk: entry k of mesh_a is paired with entry k of mesh_b. Both
// meshes must therefore list their cells and nodes in the same order.
Result<Mesh> solid_between(const Mesh& mesh_a, const Mesh& mesh_b, std::uint64_t n_layers) {
  if (n_layers == 0) return fail("sweep_solid: n_layers must be ≥ 1");
  if (mesh_a.subs.size() != 1 || mesh_b.subs.size() != 1)
    return fail("sweep_solid: both meshes must have exactly one submesh");
  const CoordsHandle coords = mesh_a.subs[0].read()->coords();
  if (!same(coords, mesh_b.subs[0].read()->coords()))
    return fail("sweep_solid: meshes are attached to different Coords");
  auto ga = mesh_a.subs[0].read();
  std::optional<ReadGuard<SubMesh>> gb_own;
  if (!same(mesh_a.subs[0], mesh_b.subs[0])) gb_own.emplace(mesh_b.subs[0].read());
  const SubMesh& a = *ga;
  const SubMesh& b = gb_own ? **gb_own : *ga;
  if (a.element_type() != b.element_type())
    return fail("sweep_solid: element types differ ({} vs {})", name(a.element_type()), name(b.element_type()));
  const ElementType src = a.element_type();
  if (src != ElementType::TRI3 && src != ElementType::QUA4)
    return fail("sweep_solid: unsupported surface type {} (supported: TRI3, QUA4)", name(src));
  const ElementType out = src == ElementType::TRI3 ? ElementType::PENTA6 : ElementType::HEX8;
  // Nodes per source cell; a swept cell has twice as many, 6 or 8.
  const std::size_t npc = src == ElementType::TRI3 ? 3 : 4;
  ROR_TRY(swept_fits("sweep_solid", src, out, coords));
  if (a.cell_count() != b.cell_count())
    return fail("sweep_solid: mesh_a has {} cells but mesh_b has {}", a.cell_count(), b.cell_count());

  // Columns: one per node of mesh_a in first-occurrence order. The pairing
  // must be a bijection between the nodes of the two meshes: a node of
  // either side paired with two different nodes of the other would fold
  // cells onto each other.
  const auto ca = a.connectivity(), cb = b.connectivity();
  // column leads from a node of mesh_a to its column number, back from a node of mesh_b to the
  // same number; top_a and top_b list the two ends of each column.
  ColumnIndex column, back;
  std::vector<NodeId> top_a, top_b;
  for (std::size_t k = 0; k < ca.size(); ++k) {
    auto [it, fresh] = column.try_emplace(ca[k], static_cast<std::uint32_t>(top_a.size()));
    auto [jt, bfresh] = back.try_emplace(cb[k], it->second);
    if (fresh) {
      top_a.push_back(ca[k]);
      top_b.push_back(cb[k]);
    }
    // Each test catches one direction. After the pairs (1, 11), (2, 12), (3, 13), the pair (2, 14)
    // fails the first because column 1 ends at 12, and (4, 12) fails the second because 12 belongs
    // to column 1, not to the new column 3.
    if (top_b[it->second] != cb[k] || jt->second != it->second)
      return fail("sweep_solid: inconsistent node correspondence between the two meshes");
  }
  const Positions pa = ROR_TRY(node_positions(coords, top_a));
  const Positions pb = ROR_TRY(node_positions(coords, top_b));
  const std::size_t C = top_a.size();
  const std::uint64_t L = n_layers - 1;
  ROR_TRY(check_new_node_count("sweep_solid", coords, checked_mul(C, L)));
  const std::size_t cells = a.cell_count();
  const std::size_t conn_size = ROR_TRY(checked_size("sweep_solid", cells, n_layers, 2 * npc));
  const std::size_t added = C * L;

  const std::vector<double> pos = between_layers(pa, pb, C, n_layers);
  const NodeId planned = next_node_id(coords);
  // No wrap is needed as in qua4_between: a node met again in the connectivity already leads back
  // to its own column.
  auto node = [&](std::size_t col, std::uint64_t j) -> NodeId {
    if (j == 0) return top_a[col];
    if (j == n_layers) return top_b[col];
    return layer_node(planned, j, col, C);
  };
  std::vector<NodeId> conn;
  conn.reserve(conn_size);
  for (std::uint64_t j = 0; j < n_layers; ++j)
    for (std::size_t c = 0; c < cells; ++c) {
      // The face on layer j comes first, then the face on layer j + 1 in the same node order. Both
      // are looked up through mesh_a's entries, which the one-to-one pairing allows.
      for (std::size_t k = 0; k < npc; ++k) conn.push_back(node(column.at(ca[c * npc + k]), j));
      for (std::size_t k = 0; k < npc; ++k) conn.push_back(node(column.at(ca[c * npc + k]), j + 1));
    }
  if (const auto bad = ROR_TRY(orient_new_cells(coords, out, conn, {planned, pos})))
    return fail("sweep_solid: the cell swept from cell {} of mesh_a (layer {}) would have a zero or folded volume: the "
                "segments from mesh_a to its paired nodes of mesh_b run along mesh_a's cell, or the surfaces meet or "
                "cross there",
                *bad % cells, *bad / cells);
  const NodeId first = ROR_TRY(add_planned_batch(coords, pos, "sweep_solid", planned, {&conn, 1}));
  SubMesh sub = ROR_TRY(SubMesh::from_connectivity(coords, out, std::move(conn)));
  ROR_TRY(release_batch(coords, first, added));
  return Mesh::from_submesh(std::move(sub));
}

// ---- extrusion and revolution ------------------------------------------------

namespace {

// The distinct source nodes of a mesh: column i is nodes[i] at positions[i], and index leads from
// a node id back to i. The three must stay in step, as layered uses one number for all of them.
struct Columns {
  std::vector<NodeId> nodes;
  Positions positions;
  ColumnIndex index;
};

// Walks the sub-meshes into one table, so a node on the border of two parts gets one column and
// the swept parts stay joined there. Cells (5, 6), (6, 9) give the nodes 5, 6, 9 as columns 0, 1,
// 2.
Result<Columns> columns(const Mesh& mesh, const char* op) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  Columns c;
  for (const auto& h : mesh.subs) {
    auto sub = h.read();
    for (NodeId id : sub->connectivity()) {
      auto [it, fresh] = c.index.try_emplace(id, static_cast<std::uint32_t>(c.nodes.size()));
      if (fresh) c.nodes.push_back(id);
    }
  }
  if (c.nodes.empty()) return fail("{}: mesh has no cells", op);
  c.positions = ROR_TRY(node_positions(coords, c.nodes));
  return c;
}

using Rule = std::function<void(std::uint64_t layer, std::span<const double> p, std::vector<double>& out)>;

// "(1, 0, 0)": a point or a vector as messages show it.
std::string point_text(std::span<const double> p) {
  std::string t = "(";
  for (std::size_t i = 0; i < p.size(); ++i) t += (i ? ", " : "") + num_str(p[i]);
  return t + ")";
}

// The cells are built on the source cell's nodes in stored order, layer
// by layer, and then oriented by the step every new cell passes
// (new_cells.hpp): a cell swept against its source's normal (in 2-D, its
// left side) is re-ordered, so every swept cell has a positive Jacobian
// whatever the direction of the sweep or the sign of the angle. A cell of
// zero or folded volume (the sweep runs within the plane of its source
// somewhere) is refused with `refuse(source cell, sub-mesh)`, which
// names the motion.
using Refusal = std::function<Error(std::size_t cell, std::size_t part)>;
// cols must come from the same mesh, since each connectivity entry is looked up in its index. With
// closed set, the last layer is the source itself and rule is called for layers 1 to n_layers − 1;
// otherwise it is called for n_layers as well.
Result<Mesh> layered(const Mesh& mesh, const Columns& cols, std::uint64_t n_layers, bool closed, const Rule& rule,
                     const Refusal& refuse, const char* op) {
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  const std::size_t dim = coords_dim(coords);
  // A first pass over the parts rejects unsupported types and a registry of too few dimensions, so
  // the building loop below can pick the output type without a fallback.
  for (const auto& h : mesh.subs) {
    auto sub = h.read();
    const ElementType t = sub->element_type();
    ElementType out;
    if (t == ElementType::SEG2) out = ElementType::QUA4;
    else if (t == ElementType::TRI3) out = ElementType::PENTA6;
    else if (t == ElementType::QUA4) out = ElementType::HEX8;
    else return fail("{}: cannot sweep {} elements (supported: SEG2, TRI3, QUA4)", op, name(t));
    ROR_TRY(swept_fits(op, t, out, coords));
  }
  const std::size_t U = cols.nodes.size();
  // With 5 columns and 4 layers, an open sweep makes 20 nodes and a closed one 15.
  const std::uint64_t new_layers = closed ? n_layers - 1 : n_layers;
  ROR_TRY(check_new_node_count(op, coords, checked_mul(U, new_layers)));
  for (const auto& h : mesh.subs) {
    auto sub = h.read();
    // Twice the source's nodes per cell fits each output type: 4 for QUA4, 6 for PENTA6 and 8 for
    // HEX8.
    ROR_TRY(checked_size(op, sub->cell_count(), n_layers, 2 * sub->nodes_per_cell()));
  }
  const std::size_t added = U * new_layers;

  std::vector<double> pos;
  pos.reserve(added * dim);
  // This order, layers outside and columns inside, is the one layer_node counts in; changing
  // either alone would give the cells wrong nodes.
  for (std::uint64_t k = 1; k <= new_layers; ++k)
    for (std::size_t i = 0; i < U; ++i) rule(k, cols.positions[i], pos);
  const NodeId planned = next_node_id(coords);
  auto node = [&](std::size_t col, std::uint64_t layer) -> NodeId {
    // On a closed turn layer n_layers is layer 0 again, which joins the last cells to the first.
    if (layer == 0 || (closed && layer == n_layers)) return cols.nodes[col];
    return layer_node(planned, layer, col, U);
  };

  // Every part's cells are built and judged before any node is added.
  std::vector<std::vector<NodeId>> conns(mesh.subs.size());
  std::vector<ElementType> types(mesh.subs.size());
  for (std::size_t part = 0; part < mesh.subs.size(); ++part) {
    std::vector<NodeId>& conn = conns[part];
    std::size_t cells = 0;
    ElementType out;
    {
      auto sub = mesh.subs[part].read();
      const ElementType t = sub->element_type();
      out = t == ElementType::SEG2 ? ElementType::QUA4 : t == ElementType::TRI3 ? ElementType::PENTA6 : ElementType::HEX8;
      const std::size_t npc = sub->nodes_per_cell();
      const auto src = sub->connectivity();
      cells = sub->cell_count();
      // Column numbers are looked up once per connectivity entry and reused for each layer,
      // instead of being hashed again every time.
      std::vector<std::uint32_t> col(cells * npc);
      for (std::size_t e = 0; e < col.size(); ++e) col[e] = cols.index.at(src[e]);
      conn.reserve(cells * n_layers * 2 * npc);
      // Cell L · cells + c comes from source cell c, so the remainder by cells names it in a
      // refusal: with 10 cells, number 23 is source cell 3.
      for (std::uint64_t L = 0; L < n_layers; ++L)
        for (std::size_t c = 0; c < cells; ++c) {
          const std::uint32_t* s = col.data() + c * npc;
          if (t == ElementType::SEG2) {
            // The upper edge is taken in reverse so that the four nodes go round the quadrangle;
            // the solids below list both faces in the same order instead.
            conn.insert(conn.end(), {node(s[0], L), node(s[1], L), node(s[1], L + 1), node(s[0], L + 1)});
          } else {
            for (std::size_t k = 0; k < npc; ++k) conn.push_back(node(s[k], L));
            for (std::size_t k = 0; k < npc; ++k) conn.push_back(node(s[k], L + 1));
          }
        }
    }
    types[part] = out;
    // Every layer is the first one moved rigidly (translated or turned).
    if (const auto bad = ROR_TRY(orient_new_cells(coords, out, conn, {planned, pos}, n_layers)))
      return refuse(*bad % cells, part);
  }

  // One batch serves the whole mesh, so a renumbering has to reach the connectivity of every part.
  const NodeId first = ROR_TRY(add_planned_batch(coords, pos, op, planned, conns));
  Mesh result;
  for (std::size_t part = 0; part < mesh.subs.size(); ++part) {
    SubMesh sub = ROR_TRY(SubMesh::from_connectivity(coords, types[part], std::move(conns[part])));
    ROR_TRY(result.add_sub(SubMeshHandle::adopt(std::move(sub))));
  }
  // This comes after the loop, not inside it, because parts may share new nodes through common
  // columns.
  ROR_TRY(release_batch(coords, first, added));
  return result;
}

}  // namespace

Result<Mesh> extrude(const Mesh& mesh, std::span<const double> direction, std::uint64_t n_layers) {
  if (n_layers == 0) return fail("extrude: n_layers must be ≥ 1");
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  const std::size_t d = coords_dim(coords);
  if (direction.size() != d)
    return fail("extrude: direction has {} components but node dimension is {}", direction.size(), d);
  if (!all_finite(direction)) return fail("extrude: direction must have finite components");
  if (std::all_of(direction.begin(), direction.end(), [](double x) { return x == 0.0; }))
    return fail("extrude: direction must be non-zero");
  const Columns cols = ROR_TRY(columns(mesh, "extrude"));
  std::vector<double> step(direction.begin(), direction.end());
  const double fl = static_cast<double>(n_layers);
  // direction is the whole path, not that of one layer: (0, 0, 6) over 3 layers gives a step of 2,
  // so a node at z = 1 gets copies at 3, 5 and 7.
  for (double& s : step) s /= fl;
  const Rule rule = [&](std::uint64_t k, std::span<const double> p, std::vector<double>& out) {
    const double fk = static_cast<double>(k);
    const std::size_t nc = std::min(p.size(), step.size());
    // Each layer is computed from the source position, not from the layer before it, so rounding
    // errors do not pile up.
    for (std::size_t c = 0; c < nc; ++c) out.push_back(fk * step[c] + p[c]);
  };
  const Refusal refuse = [&](std::size_t cell, std::size_t part) {
    return fail("extrude: the direction {} runs {} cell {} of sub-mesh {}, so the cells swept from it would have zero "
                "or folded {}",
                point_text(direction), d == 3 ? "within the plane of" : "along the line of", cell, part,
                d == 3 ? "volume" : "area");
  };
  return layered(mesh, cols, n_layers, false, rule, refuse, "extrude");
}

// Checks the input, measures how far the nodes are from the axis and leaves the building to
// layered. The sign of angle sets the sense of the turn; in 2-D the turn is about center and axis
// is not read.
Result<Mesh> revolve(const Mesh& mesh, std::uint64_t n_layers, std::span<const double> center,
                     std::optional<std::span<const double>> axis, double angle) {
  if (n_layers == 0) return fail("revolve: n_layers must be ≥ 1");
  if (angle == 0.0 || !std::isfinite(angle)) return fail("revolve: angle must be a non-zero, finite number of radians");
  // The bound is 2π plus the margin of about 6.3e-9 that closed allows below, so a full turn with
  // a little rounding passes and is then taken as closed.
  if (std::fabs(angle) > 6.283185313462772)
    return fail("revolve: angle {} rad exceeds a full turn (|angle| ≤ 2π); revolve by 2π to close the ring", num(angle));
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  const std::size_t d = coords_dim(coords);
  if (center.size() != d) return fail("revolve: center has {} components but the mesh is {}-D", center.size(), d);
  if (!all_finite(center)) return fail("revolve: center must have finite components");
  std::array<double, 3> n{0.0, 0.0, 0.0};
  if (d == 3) {
    if (!axis) return fail("revolve: a 3-D mesh needs a rotation axis");
    if (axis->size() != 3) return fail("revolve: axis has {} components but must be 3-D", axis->size());
    const auto& a = *axis;
    if (!all_finite(a)) return fail("revolve: axis must have finite components");
    const double q = a[2] * a[2] + (a[1] * a[1] + a[0] * a[0]);
    if (q == 0.0) return fail("revolve: axis must be non-zero");
    const double r = std::sqrt(q);
    // The distance and the rotation formula below both rely on an axis of unit length.
    n = {a[0] / r, a[1] / r, a[2] / r};
  } else if (d != 2) {
    return fail("revolve: only 2-D and 3-D meshes are supported (got {}-D)", d);
  }
  const Columns cols = ROR_TRY(columns(mesh, "revolve"));

  auto distance = [&](std::span<const double> p) {
    if (d == 2) {
      const double vx = p[0] - center[0], vy = p[1] - center[1];
      return std::sqrt(vy * vy + vx * vx);
    }
    const double vx = p[0] - center[0], vy = p[1] - center[1], vz = p[2] - center[2];
    // In 3-D the part along the axis is taken out: for v = (3, 4, 5) and n = (0, 0, 1), vv is 50
    // and nv is 5, which leaves √(50 − 25) = 5.
    const double nv = n[2] * vz + (n[1] * vy + n[0] * vx);
    const double vv = vz * vz + (vy * vy + vx * vx);
    // For a point on the axis, rounding can leave a tiny negative difference, whose square root
    // would be NaN; the clamp makes it 0.
    return std::sqrt(std::max(vv - nv * nv, 0.0));
  };
  std::vector<double> dist(cols.positions.size());
  double D = 0.0;
  for (std::size_t i = 0; i < dist.size(); ++i) {
    dist[i] = distance(cols.positions[i]);
    if (dist[i] > D) D = dist[i];
  }
  // The limit is relative to the farthest node, so the test does not depend on the units of the
  // mesh: with D = 2, a node within 2e-10 of the axis counts as on it. One such node is enough for
  // a refusal.
  const double limit = 1e-10 * D;
  bool on_axis = D == 0.0;
  for (double x : dist) on_axis = on_axis || x <= limit;
  if (on_axis)
    return fail(
        "revolve: some node lies on the rotation axis, which would collapse the cells touching it (move the source "
        "off the axis)");

  // A turn in either sense may close the ring. Its last layer would land on the source, so layered
  // reuses the source nodes there instead of making near duplicates.
  const bool closed = std::fabs(std::fabs(angle) - 6.283185307179586) <= 6.283185307179586e-09;
  // A closed ring of one or two layers folds each cell onto itself (its
  // two node layers coincide, or two layers run back along each other).
  if (closed && n_layers < 3) return fail("revolve: a full turn needs n_layers ≥ 3, got {}", n_layers);
  const double step = angle / static_cast<double>(n_layers);
  const Rule rule = [&](std::uint64_t k, std::span<const double> p, std::vector<double>& out) {
    // The angle is measured from the source for each layer: π/2 over 3 layers gives π/6, π/3 and
    // π/2.
    const double th = step * static_cast<double>(k);
    const double c = std::cos(th), s = std::sin(th);
    if (d == 2) {
      const double vx = p[0] - center[0], vy = p[1] - center[1];
      // With center (1, 0) and p (3, 0), a quarter turn takes v = (2, 0) to (0, 2) and so the node
      // to (1, 2).
      out.push_back((center[0] + vx * c) - vy * s);
      out.push_back((center[1] + vx * s) + vy * c);
      return;
    }
    const double v[3] = {p[0] - center[0], p[1] - center[1], p[2] - center[2]};
    const double nv = n[2] * v[2] + (n[1] * v[1] + n[0] * v[0]);
    const double x[3] = {n[1] * v[2] - n[2] * v[1], n[2] * v[0] - n[0] * v[2], n[0] * v[1] - n[1] * v[0]};
    // Rodrigues' rotation formula, with x = n × v. For n = (0, 0, 1), v = (2, 0, 5) and a quarter
    // turn, nv is 5 and x is (0, 2, 0), which gives (0, 2, 5): the height along the axis is kept.
    for (int i = 0; i < 3; ++i) out.push_back(((center[i] + v[i] * c) + x[i] * s) + n[i] * ((1 - c) * nv));
  };
  // *axis is read only in 3-D, where a missing axis has been refused above.
  const std::string motion =
      d == 2 ? fmt::format("the turn about the point {}", point_text(center))
             : fmt::format("the turn about the axis through {} along {}", point_text(center), point_text(*axis));
  const Refusal refuse = [&](std::size_t cell, std::size_t part) {
    return fail("revolve: {} would give the cells swept from cell {} of sub-mesh {} zero or folded {}: the turn runs {} "
                "at some of its points, or its layers are too coarse for straight-edged cells there (try more layers)",
                motion, cell, part, d == 3 ? "volume" : "area",
                d == 3 ? "within the cell's plane" : "along the cell's line");
  };
  // rule and refuse refer to locals of this function, which is enough because layered calls them
  // only before it returns.
  return layered(mesh, cols, n_layers, closed, rule, refuse, "revolve");
}

}  // namespace ror::ops::mesh
