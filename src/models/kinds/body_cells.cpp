#include "models/kinds/body_cells.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/ranges.h>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "core/num.hpp"
#include "models/model.hpp"

namespace ror {

namespace {
namespace ROR_UNITY_ID {

// One cell of the term, and what the body has there.
struct Piece {
  std::size_t cell = 0;  // position among the cells of all the sub-meshes
  ElementType type = ElementType::POI1;
  std::vector<NodeId> nodes;    // in cell order
  std::vector<NodeId> corners;  // sorted
  bool on_body = false;
  bool matched = false;
  ElementType body = ElementType::POI1;  // the first body cell there that differs
  ElementType side = ElementType::POI1;  // its cell, facet or edge through the corners
};

std::vector<NodeId> sorted(std::vector<NodeId> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The type of the part of body cell `cell` (of kind `bk`) whose corners are
// `corners` (sorted) and whose dimension is `dim`: the cell itself, one of
// its facets or one of its edges; nothing when no part has those corners.
std::optional<ElementType> part_through(const ElementKind& bk, std::span<const NodeId> cell, std::size_t dim,
                                        const std::vector<NodeId>& corners) {
  const std::size_t bdim = bk.topological_dim();
  std::vector<NodeId> c;
  if (dim == bdim) {
    c.assign(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(bk.corner_count()));
    if (sorted(std::move(c)) == corners) return bk.element_type();
    return std::nullopt;
  }
  if (dim + 1 == bdim)
    for (const Facet& f : bk.facets()) {
      const std::size_t fc = kind(f.type).corner_count();
      c.clear();
      for (std::size_t i = 0; i < fc && i < f.nodes.size(); ++i) c.push_back(cell[f.nodes[i]]);
      if (sorted(c) == corners) return f.type;
    }
  if (dim == 1)
    for (const Edge& e : bk.edges())
      if (sorted({cell[e[0]], cell[e[1]]}) == corners)
        return bk.is_quadratic() ? ElementType::SEG3 : ElementType::SEG2;
  return std::nullopt;
}

std::string_view part_word(std::size_t dim, std::size_t body_dim) {
  if (dim + 1 == body_dim) return dim == 1 ? "side" : "face";
  return "edge";
}

}  // namespace ROR_UNITY_ID
}  // namespace

namespace {
namespace ROR_UNITY_ID {

// The nodes of the body cells on those rows, sorted; none when a sub-model
// on those rows has no sub-space of its own (nothing is known of its nodes)
// or no sub-model has them.
std::optional<std::vector<NodeId>> body_nodes(const Model& target, std::span<const std::string> duals,
                                              bool& quadratic) {
  std::vector<NodeId> out;
  for (const SubModelHandle& h : target.subs) {
    auto sm = h.read();
    const SubModelKind& k = sm->payload();
    if (k.as_constraint()) continue;
    const std::vector<std::string> rows = k.dual_vars();
    if (std::none_of(rows.begin(), rows.end(),
                     [&](const std::string& r) { return std::find(duals.begin(), duals.end(), r) != duals.end(); }))
      continue;
    const Domain* d = k.as_domain();
    if (!d) return std::nullopt;
    const SubMeshHandle mesh = d->material_fespace().read()->submesh();
    auto mg = mesh.read();
    quadratic = quadratic || kind(mg->element_type()).is_quadratic();
    out.insert(out.end(), mg->connectivity().begin(), mg->connectivity().end());
  }
  if (out.empty()) return std::nullopt;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace ROR_UNITY_ID
}  // namespace

std::optional<std::pair<NodeId, double>> nearest_node(const Coords& coords, NodeId at, std::span<const NodeId> among) {
  const Result<std::span<const double>> p = coords.position(at);
  if (!p.ok()) return std::nullopt;
  // A distance that is not a finite number (coordinates beyond the range
  // of doubles) makes no node the nearest.
  std::optional<std::pair<NodeId, double>> best;
  for (NodeId n : among) {
    const Result<std::span<const double>> q = coords.position(n);
    if (!q.ok()) continue;
    double squared = 0.0;
    for (std::size_t k = 0; k < p->size() && k < q->size(); ++k) squared += ((*p)[k] - (*q)[k]) * ((*p)[k] - (*q)[k]);
    if (squared < (best ? best->second : std::numeric_limits<double>::infinity())) best = std::pair{n, squared};
  }
  return best;
}

namespace {
namespace ROR_UNITY_ID {

// Where the body is at a foreign node: "node 12 of the body lies at its
// place" or "the body's nearest node is node 12, 1e-05 away" (a hint).
std::string body_node_there(const SubMeshHandle& mesh, NodeId foreign, std::span<const NodeId> body) {
  const CoordsHandle coords = mesh.read()->coords();
  auto g = coords.read();
  if (!g->position(foreign).ok()) return "it is no live node";
  const auto near = nearest_node(*g, foreign, body);
  if (!near) return "the body has no live node";
  if (near->second == 0.0) return fmt::format("node {} of the body lies at its place", near->first);
  return fmt::format("the body's nearest node is node {}, {} away", near->first, Num{std::sqrt(near->second)});
}

Status check_nodes_on_body(const Model& target, std::span<const std::string> duals,
                           std::span<const SubMeshHandle> subs, std::string_view label, std::string_view what,
                           TermNodes role) {
  if (role == TermNodes::Any) return {};
  bool quadratic = false;
  const std::optional<std::vector<NodeId>> body = body_nodes(target, duals, quadratic);
  if (!body) return {};
  const auto of_body = [&](NodeId n) { return std::binary_search(body->begin(), body->end(), n); };
  std::size_t position = 0;
  for (const SubMeshHandle& s : subs) {
    std::vector<NodeId> nodes;
    std::size_t per = 0, count = 0;
    {
      auto g = s.read();
      nodes.assign(g->connectivity().begin(), g->connectivity().end());
      per = g->nodes_per_cell();
      count = g->cell_count();
    }
    for (std::size_t e = 0; e < count && per > 0; ++e, ++position) {
      const std::span<const NodeId> cell(nodes.data() + e * per, per);
      const auto foreign = std::find_if(cell.begin(), cell.end(), [&](NodeId n) { return !of_body(n); });
      if (foreign == cell.end()) continue;
      const bool some = std::any_of(cell.begin(), cell.end(), of_body);
      if (role == TermNodes::OfBodyOrNone && !some) continue;  // a ground of its own
      const std::string there = body_node_there(s, *foreign, *body);
      return fail(
          "{}: node {} of {} (its cell {}, nodes {}) is not a node of the body it acts on ({}{}), so the term acts "
          "on an unknown the body does not have — build {} with the body: convert them together, "
          "`to_quadratic(body | edges)`, or take it from the body's own cells (its `skin`, its `border`){}",
          label, *foreign, what, position, fmt::join(cell, ", "), there,
          some ? "; the cell's other nodes are the body's" : "; none of the cell's nodes is the body's", what,
          quadratic ? "; a body that is already quadratic takes it welded onto its nodes, `merge_nodes(boundary | "
                      "body, tol)`, from the result's first part"
                    : "");
    }
  }
  return {};
}

}  // namespace ROR_UNITY_ID
}  // namespace

Status check_cells_on_body(const Model& target, std::span<const std::string> duals,
                           std::span<const SubMeshHandle> subs, std::string_view label, std::string_view what,
                           TermNodes role) {
  using namespace ROR_UNITY_ID;
  std::vector<Piece> pieces;
  std::size_t position = 0;
  for (const SubMeshHandle& s : subs) {
    auto g = s.read();
    const ElementType t = g->element_type();
    const ElementKind& k = kind(t);
    const std::size_t n = g->cell_count();
    if (t == ElementType::POI1) {
      position += n;
      continue;
    }
    for (std::size_t e = 0; e < n; ++e, ++position) {
      const auto cell = g->cell(e);
      Piece p;
      p.cell = position;
      p.type = t;
      p.nodes.assign(cell.begin(), cell.end());
      p.corners = sorted(std::vector<NodeId>(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(k.corner_count())));
      pieces.push_back(std::move(p));
    }
  }
  if (pieces.empty()) return ROR_UNITY_ID::check_nodes_on_body(target, duals, subs, label, what, role);
  // The pieces by their smallest corner: a body cell meets a piece through it.
  std::unordered_map<NodeId, std::vector<std::size_t>> by_corner;
  for (std::size_t i = 0; i < pieces.size(); ++i) by_corner[pieces[i].corners.front()].push_back(i);

  for (const SubModelHandle& h : target.subs) {
    auto sm = h.read();
    const SubModelKind& kind_of_sub = sm->payload();
    const Domain* d = kind_of_sub.as_domain();
    if (!d || kind_of_sub.as_constraint() || kind_of_sub.primal_vars().empty()) continue;
    const std::vector<std::string> rows = kind_of_sub.dual_vars();
    if (std::none_of(rows.begin(), rows.end(),
                     [&](const std::string& r) { return std::find(duals.begin(), duals.end(), r) != duals.end(); }))
      continue;
    const SubMeshHandle mesh = d->material_fespace().read()->submesh();
    auto mg = mesh.read();
    const ElementType bt = mg->element_type();
    if (bt == ElementType::POI1) continue;
    const ElementKind& bk = kind(bt);
    for (std::size_t e = 0; e < mg->cell_count(); ++e) {
      const auto cell = mg->cell(e);
      for (NodeId n : cell) {
        const auto it = by_corner.find(n);
        if (it == by_corner.end()) continue;
        for (std::size_t i : it->second) {
          Piece& p = pieces[i];
          if (p.matched) continue;
          const bool inside = std::all_of(p.corners.begin(), p.corners.end(), [&](NodeId c) {
            return std::find(cell.begin(), cell.end(), c) != cell.end();
          });
          if (!inside) continue;
          const std::optional<ElementType> part = part_through(bk, cell, kind(p.type).topological_dim(), p.corners);
          if (!part) continue;
          if (*part == p.type) {
            p.matched = true;
          } else if (!p.on_body) {
            p.body = bt;
            p.side = *part;
          }
          p.on_body = true;
        }
      }
    }
  }

  for (const Piece& p : pieces) {
    if (!p.on_body || p.matched) continue;
    const std::size_t dim = kind(p.type).topological_dim(), body_dim = kind(p.body).topological_dim();
    const std::size_t mine = kind(p.type).nodes_per_cell(), theirs = kind(p.side).nodes_per_cell();
    const std::string where =
        dim == body_dim ? fmt::format("a body of {} cells", name(p.body))
                        : fmt::format("a body of {} cells, whose {} there is {}", name(p.body), part_word(dim, body_dim),
                                      name(p.side));
    const std::string effect =
        mine < theirs ? fmt::format("lacks {} of the body's nodes there (mid-side or centre nodes), which take no part "
                                    "in it",
                                    theirs - mine)
                      : fmt::format("has {} node(s) (mid-side or centre) that the body has not there", mine - theirs);
    // A body that is already quadratic cannot be converted again: its
    // linear side is converted alone and its new nodes merged into the
    // body's at their places.
    const std::string route =
        mine < theirs && kind(p.body).is_quadratic()
            ? std::string("make both of one degree: convert the boundary alone and weld its new nodes onto the "
                          "body's, `merge_nodes(to_quadratic(side) | body, tol)`, then take the boundary from the "
                          "result's first part")
            : std::string("make both of one degree: mesh the body and its boundaries together and convert them at "
                          "once, `to_quadratic(body | edges)`, then take the boundary from the result");
    return fail("{}: {} has {} cells on {} — its cell {} (nodes {}) {}; {}", label, what, name(p.type), where, p.cell,
                fmt::join(p.nodes, ", "), effect, route);
  }
  return ROR_UNITY_ID::check_nodes_on_body(target, duals, subs, label, what, role);
}

}  // namespace ror
