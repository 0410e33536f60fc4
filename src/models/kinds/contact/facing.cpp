#include "models/kinds/contact/facing.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "core/num.hpp"
#include "models/kinds/contact/contact.hpp"
#include "models/model.hpp"

namespace ror {

namespace {
namespace ROR_UNITY_ID {

// A set of nodes, sorted: a facet's or a cell's identity whatever the
// order its nodes are listed in.
using NodeSet = std::vector<NodeId>;

struct NodeSetHash {
  std::size_t operator()(const NodeSet& k) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (NodeId v : k) h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

NodeSet node_set(std::span<const NodeId> nodes) {
  NodeSet s(nodes.begin(), nodes.end());
  std::sort(s.begin(), s.end());
  return s;
}

// A cell of a body: a cell of a sub-model on a sub-space whose cells fill
// the space (a shell's, a bar's or a boundary term's cells bound nothing).
struct BodyCell {
  ElementType type = ElementType::POI1;
  std::vector<NodeId> nodes;
  // The sign of the Jacobian's determinant at the reference centroid: +1
  // when the cell's node order runs the way its kind's reference does (its
  // reference facets then face out of it), −1 for the other winding (they
  // face in), 0 for a flat cell or one whose nodes are not all alive.
  int orientation = 0;
};

// The node list of facet `f` of `cell`, in the facet's own order.
std::vector<NodeId> facet_nodes(std::span<const NodeId> cell, const Facet& f) {
  std::vector<NodeId> out;
  out.reserve(f.nodes.size());
  for (std::size_t i : f.nodes) out.push_back(cell[i]);
  return out;
}

int orientation_of(const Coords& coords, ElementType type, std::span<const NodeId> cell) {
  const ElementKind& k = kind(type);
  const std::size_t d = k.topological_dim(), n = k.nodes_per_cell();
  std::vector<double> dn(n * d);
  k.dshape_into(k.ref_centroid(), dn);
  double j[3][3] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const Result<std::span<const double>> x = coords.position(cell[i]);
    if (!x.ok() || x->size() != d) return 0;
    for (std::size_t r = 0; r < d; ++r)
      for (std::size_t c = 0; c < d; ++c) j[r][c] += (*x)[r] * dn[i * d + c];
  }
  const double det = d == 2 ? j[0][0] * j[1][1] - j[0][1] * j[1][0]
                            : j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1]) -
                                  j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0]) +
                                  j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]);
  if (det > 0.0) return 1;
  if (det < 0.0) return -1;
  return 0;
}

// How a master facet listed as `listed` (its corners first, as every
// facet type numbers them) runs against the same facet listed as its
// cell's reference facet `own`: +1 the same way round (the same normal),
// −1 the other way round, 0 neither (the corners are not one cycle of the
// other's, a twisted facet).
int same_way(std::span<const NodeId> listed, std::span<const NodeId> own, std::size_t corners) {
  if (listed.size() < corners || own.size() < corners) return 0;
  const auto at = std::find(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(corners), listed[0]);
  const std::size_t k = static_cast<std::size_t>(at - own.begin());
  if (k == corners) return 0;
  // A segment has one cycle either way round: its first node tells.
  if (corners == 2) return listed[1] == own[1 - k] ? (k == 0 ? 1 : -1) : 0;
  bool forward = true, backward = true;
  for (std::size_t i = 1; i < corners; ++i) {
    forward = forward && listed[i] == own[(k + i) % corners];
    backward = backward && listed[i] == own[(k + corners - i) % corners];
  }
  if (forward) return 1;
  if (backward) return -1;
  return 0;
}

// The unit normal of facet `f` of `cell` at its local node `local`, in the
// facet's own order (out of the cell when the cell's orientation is +1);
// empty when its nodes are not all alive or the facet is flat there.
std::vector<double> facet_normal_at(const Coords& coords, std::span<const NodeId> cell, const Facet& f,
                                    std::size_t local, std::size_t dim) {
  const ElementKind& fk = kind(f.type);
  const std::size_t t = fk.topological_dim(), n = fk.nodes_per_cell();
  std::vector<double> dn(n * t);
  fk.dshape_into(fk.ref_nodes()[local], dn);
  double tangent[2][3] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const Result<std::span<const double>> x = coords.position(cell[f.nodes[i]]);
    if (!x.ok() || x->size() != dim) return {};
    for (std::size_t a = 0; a < t; ++a)
      for (std::size_t c = 0; c < dim; ++c) tangent[a][c] += (*x)[c] * dn[i * t + a];
  }
  std::vector<double> normal(dim, 0.0);
  if (dim == 2) {
    normal = {tangent[0][1], -tangent[0][0]};
  } else {
    const auto& u = tangent[0];
    const auto& v = tangent[1];
    normal = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  }
  double len = 0.0;
  for (double v : normal) len += v * v;
  len = std::sqrt(len);
  if (!(len > 0.0) || !std::isfinite(len)) return {};
  for (double& v : normal) v /= len;
  return normal;
}

// Why a slave node faces away, which the refusal states for the first one.
enum class Away { OwnCell, SlaveBoundary };

}  // namespace ROR_UNITY_ID
}  // namespace

std::optional<Error> master_facing_away(const Model& model, std::string_view op) {
  using namespace ROR_UNITY_ID;
  struct Found {
    std::size_t position = 0;
    std::vector<NodeId> slaves;
    std::vector<ContactPairing> pairings;
  };
  std::vector<Found> contacts;
  std::optional<CoordsHandle> coords;
  // The nodes whose cells are looked at: the masters' facet nodes and the
  // slave nodes.
  std::unordered_set<NodeId> wanted;
  for (std::size_t k = 0; k < model.subs.size(); ++k) {
    auto g = model.subs[k].read();
    const SubModelKind& kind_of_sub = g->payload();
    if (kind_of_sub.kind() != SubModelKindIndex::Contact) continue;
    const auto& c = static_cast<const Contact&>(kind_of_sub);
    if (c.slave_mesh().subs.empty()) continue;
    auto sm = c.slave_mesh().subs.front().read();
    if (!coords) coords = sm->coords();
    const auto conn = sm->connectivity();
    contacts.push_back(Found{k, std::vector<NodeId>(conn.begin(), conn.end()), c.pairings()});
    wanted.insert(conn.begin(), conn.end());
    for (const ContactPairing& p : c.pairings()) wanted.insert(p.nodes.begin(), p.nodes.end());
  }
  if (contacts.empty() || !coords) return std::nullopt;
  auto cg = coords->read();
  const std::size_t dim = cg->dim();
  if (dim != 2 && dim != 3) return std::nullopt;

  // The body cells at those nodes, each once (two sub-models on one mesh,
  // elasticity and heat say, list the same cells).
  std::vector<BodyCell> cells;
  std::unordered_set<NodeSet, NodeSetHash> seen;
  for (const SubModelHandle& h : model.subs) {
    auto g = h.read();
    const Domain* d = g->payload().as_domain();
    if (!d) continue;
    const SubMeshHandle mesh = d->material_fespace().read()->submesh();
    auto mg = mesh.read();
    if (!same(mg->coords(), *coords)) continue;
    const ElementType type = mg->element_type();
    if (kind(type).topological_dim() != dim) continue;
    for (std::size_t e = 0; e < mg->cell_count(); ++e) {
      const auto cell = mg->cell(e);
      if (std::none_of(cell.begin(), cell.end(), [&](NodeId n) { return wanted.contains(n); })) continue;
      if (!seen.insert(node_set(cell)).second) continue;
      cells.push_back(BodyCell{type, std::vector<NodeId>(cell.begin(), cell.end()), orientation_of(*cg, type, cell)});
    }
  }

  // Each master facet's own cell: the body cell one of whose reference
  // facets has the facet's nodes. A facet that is the facet of no body
  // cell (a held ground) or of two (a line drawn inside a body) has none.
  struct Owner {
    std::size_t cell = 0;
    std::size_t facet = 0;
  };
  std::unordered_map<NodeSet, std::vector<Owner>, NodeSetHash> owners;
  for (const Found& f : contacts)
    for (const ContactPairing& p : f.pairings) owners.emplace(node_set(p.nodes), std::vector<Owner>{});
  std::unordered_map<NodeId, std::vector<std::size_t>> cells_at;  // the cells at each slave node
  std::unordered_set<NodeId> slave_nodes;
  for (const Found& f : contacts) slave_nodes.insert(f.slaves.begin(), f.slaves.end());
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const BodyCell& bc = cells[c];
    const auto facets = kind(bc.type).facets();
    for (std::size_t q = 0; q < facets.size(); ++q)
      if (const auto it = owners.find(node_set(facet_nodes(bc.nodes, facets[q]))); it != owners.end())
        it->second.push_back(Owner{c, q});
    for (NodeId n : bc.nodes)
      if (slave_nodes.contains(n)) cells_at[n].push_back(c);
  }

  // Whether the facet `nodes` faces out of its own cell (+1), into it (−1),
  // or has no own cell to tell (0).
  const auto by_own_cell = [&](std::span<const NodeId> nodes) -> int {
    const auto it = owners.find(node_set(nodes));
    if (it == owners.end() || it->second.size() != 1) return 0;
    const BodyCell& bc = cells[it->second.front().cell];
    const Facet& f = kind(bc.type).facets()[it->second.front().facet];
    const int way = same_way(nodes, facet_nodes(bc.nodes, f), kind(f.type).corner_count());
    return way * bc.orientation;
  };
  // The outward normal of the slave body's boundary at slave node `s`: the
  // sum of the unit normals, at `s`, of the facets through `s` that bound
  // one body cell only, each turned out of its cell. Empty when `s` lies on
  // no such facet (a node inside a body, or of no body).
  const auto boundary_normal = [&](NodeId s) -> std::vector<double> {
    const auto it = cells_at.find(s);
    if (it == cells_at.end()) return {};
    std::unordered_map<NodeSet, std::size_t, NodeSetHash> uses;
    for (std::size_t c : it->second) {
      const BodyCell& bc = cells[c];
      for (const Facet& f : kind(bc.type).facets()) {
        const std::vector<NodeId> fn = facet_nodes(bc.nodes, f);
        if (std::find(fn.begin(), fn.end(), s) != fn.end()) ++uses[node_set(fn)];
      }
    }
    std::vector<double> m(dim, 0.0);
    bool any = false;
    for (std::size_t c : it->second) {
      const BodyCell& bc = cells[c];
      if (bc.orientation == 0) continue;
      for (const Facet& f : kind(bc.type).facets()) {
        const std::vector<NodeId> fn = facet_nodes(bc.nodes, f);
        const auto at = std::find(fn.begin(), fn.end(), s);
        if (at == fn.end() || uses[node_set(fn)] != 1) continue;
        const std::vector<double> nf =
            facet_normal_at(*cg, bc.nodes, f, static_cast<std::size_t>(at - fn.begin()), dim);
        if (nf.empty()) continue;
        for (std::size_t k = 0; k < dim; ++k) m[k] += bc.orientation * nf[k];
        any = true;
      }
    }
    if (!any) return {};
    return m;
  };

  // The master faces away at a slave node when the facet it is paired with
  // points into its own cell: the node order of the facet against that of
  // the cell's reference facet through the same nodes, and the cell's
  // winding, tell which side it points to, whatever the shape of the cells
  // around. A facet with no own cell (a held ground) faces away where its
  // normal points the way the slave body's own boundary faces at the node,
  // so that the body meets the facet's back: n·m > 0, with m the outward
  // normal of that boundary there. A node whose boundary runs along the
  // normal (n·m within round-off of zero, a node on a side wall) and a node
  // on no boundary tell nothing.
  for (const Found& f : contacts) {
    std::vector<NodeId> away;
    std::optional<std::size_t> first;
    Away why = Away::OwnCell;
    for (std::size_t i = 0; i < f.slaves.size() && i < f.pairings.size(); ++i) {
      const ContactPairing& p = f.pairings[i];
      if (p.normal.size() != dim) continue;
      bool faces_away = false;
      Away reason = Away::OwnCell;
      if (const int own = by_own_cell(p.nodes); own != 0) {
        faces_away = own < 0;
      } else if (const std::vector<double> m = boundary_normal(f.slaves[i]); !m.empty()) {
        double along = 0.0, size = 0.0;
        for (std::size_t k = 0; k < dim; ++k) {
          along += p.normal[k] * m[k];
          size += m[k] * m[k];
        }
        faces_away = along > 1e-9 * std::sqrt(size);
        reason = Away::SlaveBoundary;
      }
      if (faces_away) {
        away.push_back(f.slaves[i]);
        if (!first) {
          first = i;
          why = reason;
        }
      }
    }
    if (away.empty()) continue;
    std::string normal;
    for (double v : f.pairings[*first].normal) normal += fmt::format("{}{}", normal.empty() ? "" : ", ", num(v + 0.0));
    constexpr std::size_t kListed = 12;
    std::string listed;
    for (std::size_t k = 0; k < away.size() && k < kListed; ++k)
      listed += fmt::format("{}{}", k == 0 ? "" : ", ", away[k]);
    if (away.size() > kListed) listed += ", …";
    const std::string which =
        away.size() == f.slaves.size()
            ? fmt::format("at every slave node ({} of {}: {})", away.size(), f.slaves.size(), listed)
            : fmt::format("at {} of its {} slave nodes ({})", away.size(), f.slaves.size(), listed);
    std::string facet;
    for (NodeId n : f.pairings[*first].nodes) facet += fmt::format("{}{}", facet.empty() ? "" : ", ", n);
    const std::string side =
        why == Away::OwnCell
            ? fmt::format("its normal ({}) points into the master's own body cell whose face its facet ({}) is", normal,
                          facet)
            : fmt::format("its normal ({}) points away from the body's cells, the way the slave body's own boundary "
                          "faces there (a master without cells of its own is judged by the slave's boundary: give as "
                          "slaves the nodes of the side that meets it)",
                          normal);
    return Error::message(fmt::format(
        "{}: the master surface of Contact (position {} in the model) faces away from its slave body {} — at slave "
        "node {} {}, so the body pressed onto it meets its back side there and those relations hold nothing or pull "
        "the node through: orient the master so that its normals point toward the slave body, out of the master's "
        "own cells (reverse the node order of its cells that face away; a master taken from a body's `skin` or "
        "`border` faces out of that body)",
        op, f.position, which, f.slaves[*first], side));
  }
  return std::nullopt;
}

}  // namespace ror
