#include "models/kinds/constraint/held.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/format.hpp"
#include "models/kinds/constraint/frame.hpp"
#include "models/model.hpp"

namespace ror {

namespace {
namespace ROR_UNITY_ID {

// Two positions closer than this fraction of the extent of the nodes
// compared are one place (a copy of a mesh repeats its positions to the
// bit; a mesh built twice by the same arithmetic, within round-off).
constexpr double kCoincident = 1e-10;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// One relation of the model, where it comes from.
struct Located {
  std::size_t constraint = 0;  // index into the constraint list
  std::size_t index = 0;       // its position among its constraint's relations
  const Relation* relation = nullptr;
};

struct Constraint_ {
  std::size_t position = 0;
  std::string label;
  std::vector<Relation> relations;
};

// An unknown (node, variable) that no sub-model assembles, and the
// relations that read it.
struct Free {
  NodeId node = 0;
  std::string variable, dual;
  std::size_t first = 0;                // the first relation (flat index) reading it
  std::size_t uses = 0;                 // relations reading it
  std::vector<std::size_t> equalities;  // relations with a coefficient on it that counts
  bool in_contact = false;              // a contact's relation reads it
};

// Maximum matching of the free unknowns to the relations that can
// determine them (augmenting paths, iterative): the unknowns left without
// a relation of their own are those the relations cannot determine,
// whatever the values of the assembled unknowns.
std::vector<char> matched_unknowns(const std::vector<Free>& unknowns, std::size_t relations) {
  std::vector<std::size_t> owner(relations, kNone);  // relation -> unknown
  std::vector<char> matched(unknowns.size(), 0);
  for (std::size_t u = 0; u < unknowns.size(); ++u)
    for (std::size_t r : unknowns[u].equalities)
      if (owner[r] == kNone) {
        owner[r] = u;
        matched[u] = 1;
        break;
      }
  std::vector<std::size_t> seen(relations, kNone);
  struct Level {
    std::size_t unknown = 0, next = 0, via = kNone;
  };
  std::vector<Level> path;
  for (std::size_t u0 = 0; u0 < unknowns.size(); ++u0) {
    if (matched[u0] || unknowns[u0].equalities.empty()) continue;
    path.assign(1, Level{u0, 0, kNone});
    while (!path.empty()) {
      const std::size_t u = path.back().unknown;
      if (path.back().next == unknowns[u].equalities.size()) {
        path.pop_back();
        continue;
      }
      const std::size_t r = unknowns[u].equalities[path.back().next++];
      if (seen[r] == u0) continue;
      seen[r] = u0;
      if (owner[r] != kNone) {
        path.back().via = r;
        path.push_back(Level{owner[r], 0, kNone});
        continue;
      }
      // Every unknown on the path takes the relation its successor held.
      path.back().via = r;
      for (const Level& l : path) owner[l.via] = l.unknown;
      matched[u0] = 1;
      break;
    }
  }
  return matched;
}

// The node among `assembled` at the position of each of `wanted` (within
// kCoincident of the extent of all of them), if any: a grid of cells four
// tolerances wide holds the wanted positions in every cell their tolerance
// box meets, and each assembled node looks in its own cell.
std::vector<std::optional<NodeId>> coincident_nodes(const Coords& coords, std::span<const NodeId> wanted,
                                                    std::span<const NodeId> assembled) {
  std::vector<std::optional<NodeId>> out(wanted.size());
  const std::size_t dim = coords.dim();
  if (wanted.empty() || assembled.empty() || dim == 0 || dim > 3) return out;
  std::vector<double> lo(dim, std::numeric_limits<double>::infinity()), hi(dim, -lo[0]);
  const auto grow = [&](NodeId n) {
    const Result<std::span<const double>> p = coords.position(n);
    if (!p.ok()) return;
    for (std::size_t k = 0; k < dim; ++k) {
      lo[k] = std::fmin(lo[k], (*p)[k]);
      hi[k] = std::fmax(hi[k], (*p)[k]);
    }
  };
  for (NodeId n : wanted) grow(n);
  for (NodeId n : assembled) grow(n);
  double extent = 0.0;
  for (std::size_t k = 0; k < dim; ++k)
    if (hi[k] >= lo[k]) extent = std::fmax(extent, hi[k] - lo[k]);
  const double tol = kCoincident * extent;
  const double cell = tol > 0.0 ? 4.0 * tol : 1.0;
  const auto key_of = [&](double x) {
    const double q = std::floor(x / cell);
    constexpr double kLimit = 4.0e18;
    return static_cast<std::int64_t>(std::fmax(-kLimit, std::fmin(kLimit, q)));
  };
  using Key = std::array<std::int64_t, 3>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::uint64_t h = 0xcbf29ce484222325ull;
      for (std::int64_t v : k) h = (h ^ static_cast<std::uint64_t>(v)) * 0x100000001b3ull;
      return static_cast<std::size_t>(h);
    }
  };
  std::unordered_map<Key, std::vector<std::size_t>, KeyHash> grid;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const Result<std::span<const double>> p = coords.position(wanted[i]);
    if (!p.ok()) continue;
    Key a{0, 0, 0}, b{0, 0, 0};
    for (std::size_t k = 0; k < dim; ++k) {
      a[k] = key_of((*p)[k] - tol);
      b[k] = key_of((*p)[k] + tol);
    }
    for (std::int64_t x = a[0]; x <= b[0]; ++x)
      for (std::int64_t y = a[1]; y <= b[1]; ++y)
        for (std::int64_t z = a[2]; z <= b[2]; ++z) grid[Key{x, y, z}].push_back(i);
  }
  for (NodeId n : assembled) {
    const Result<std::span<const double>> p = coords.position(n);
    if (!p.ok()) continue;
    Key key{0, 0, 0};
    for (std::size_t k = 0; k < dim; ++k) key[k] = key_of((*p)[k]);
    const auto it = grid.find(key);
    if (it == grid.end()) continue;
    for (std::size_t i : it->second) {
      if (out[i]) continue;
      const std::span<const double> q = *coords.position(wanted[i]);
      bool near = true;
      for (std::size_t k = 0; k < dim && near; ++k) near = std::fabs((*p)[k] - q[k]) <= tol;
      if (near) out[i] = n;
    }
  }
  return out;
}

}  // namespace ROR_UNITY_ID
}  // namespace

Status check_relations_held(const Model& model, std::string_view op) {
  using namespace ROR_UNITY_ID;
  // The nodes each reaction row is assembled at, by non-constraint
  // sub-models; a row some sub-model assembles without a sub-space of its
  // own is left out of the check (`open`).
  std::unordered_map<std::string, std::vector<NodeId>> held;
  std::unordered_set<std::string> open;
  std::vector<Constraint_> constraints;
  std::optional<CoordsHandle> coords;
  for (std::size_t k = 0; k < model.subs.size(); ++k) {
    auto sm = model.subs[k].read();
    const SubModelKind& kind = sm->payload();
    if (!coords) coords = kind.coords();
    if (const Constraint* c = kind.as_constraint()) {
      constraints.push_back(Constraint_{k, std::string(kind.label()), ROR_TRY(c->relations())});
      continue;
    }
    const Domain* d = kind.as_domain();
    for (const std::string& dual : kind.dual_vars()) {
      if (!d) {
        open.insert(dual);
        continue;
      }
      const SubMeshHandle mesh = d->material_fespace().read()->submesh();
      auto mg = mesh.read();
      std::vector<NodeId>& nodes = held[dual];
      nodes.insert(nodes.end(), mg->connectivity().begin(), mg->connectivity().end());
    }
  }
  if (constraints.empty()) return {};
  for (auto& [dual, nodes] : held) {
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  }
  // A row no sub-model of this model assembles is not judged: the
  // constraints may be assembled apart from the physics they hold (to be
  // added to a tangent, which has no constraint blocks).
  auto assembled = [&](const ConstraintTerm& t) {
    if (open.contains(t.dual)) return true;
    const auto it = held.find(t.dual);
    return it == held.end() || std::binary_search(it->second.begin(), it->second.end(), t.node);
  };

  // The unknowns that appear only in relations, and which relations read
  // them. Such an unknown is sound when the relations determine it (a
  // reference point tied to a face, a probe, the far nodes of a held
  // ground, a rigid punch tied to a loaded reference node and pressed by
  // contact): a relation with a coefficient on it that is not round-off
  // can fix it given the assembled unknowns (a one-sided one while it is
  // active). A coefficient that is zero fixes nothing: a ground line that
  // only a frictionless contact reads is free along itself.
  std::vector<Located> flat;
  std::vector<Free> unknowns;
  std::map<std::pair<NodeId, std::string_view>, std::size_t> free_at;
  for (std::size_t c = 0; c < constraints.size(); ++c)
    for (std::size_t i = 0; i < constraints[c].relations.size(); ++i) {
      const Relation& r = constraints[c].relations[i];
      const std::size_t at = flat.size();
      flat.push_back(Located{c, i, &r});
      double largest = 0.0;
      for (const ConstraintTerm& t : r.terms) largest = std::fmax(largest, std::fabs(t.coefficient));
      for (const ConstraintTerm& t : r.terms) {
        if (assembled(t)) continue;
        auto [it, fresh] = free_at.emplace(std::pair<NodeId, std::string_view>(t.node, t.variable), unknowns.size());
        if (fresh) unknowns.push_back(Free{t.node, t.variable, t.dual, at});
        Free& f = unknowns[it->second];
        if (std::fabs(t.coefficient) > kCancelled * largest && (f.equalities.empty() || f.equalities.back() != at))
          f.equalities.push_back(at);
        if (constraints[c].label == "Contact") f.in_contact = true;
      }
    }
  if (unknowns.empty()) return {};
  // Relations reading each free unknown, a relation naming it twice
  // counted once.
  {
    std::vector<std::size_t> last(unknowns.size(), kNone);
    for (std::size_t at = 0; at < flat.size(); ++at)
      for (const ConstraintTerm& t : flat[at].relation->terms) {
        const auto it = free_at.find(std::pair<NodeId, std::string_view>(t.node, t.variable));
        if (it == free_at.end() || last[it->second] == at) continue;
        last[it->second] = at;
        ++unknowns[it->second].uses;
      }
  }

  // A node that only one relation reads, at the place of a node the model
  // assembles for the same row: a coincident node of a copy of the mesh
  // given for the model's own node.
  std::vector<std::optional<NodeId>> twin(unknowns.size());
  if (coords) {
    std::map<std::string_view, std::vector<std::size_t>> lonely;  // dual -> free unknowns
    for (std::size_t u = 0; u < unknowns.size(); ++u)
      if (unknowns[u].uses == 1 && held.contains(unknowns[u].dual)) lonely[unknowns[u].dual].push_back(u);
    if (!lonely.empty()) {
      auto g = coords->read();
      for (const auto& [dual, list] : lonely) {
        std::vector<NodeId> nodes;
        nodes.reserve(list.size());
        for (std::size_t u : list) nodes.push_back(unknowns[u].node);
        const auto found = coincident_nodes(*g, nodes, held.at(std::string(dual)));
        for (std::size_t k = 0; k < list.size(); ++k) twin[list[k]] = found[k];
      }
    }
  }
  const std::vector<char> determined = matched_unknowns(unknowns, flat.size());

  // The first relation, in model order, reading a faulty unknown.
  for (std::size_t at = 0; at < flat.size(); ++at) {
    const Located& l = flat[at];
    const Constraint_& c = constraints[l.constraint];
    for (const ConstraintTerm& t : l.relation->terms) {
      const auto it = free_at.find(std::pair<NodeId, std::string_view>(t.node, t.variable));
      if (it == free_at.end()) continue;
      const std::size_t u = it->second;
      if (twin[u])
        return fail(
            "{}: relation {} of {} (position {} in the model, multiplier node {}) constrains '{}' at node {}, which "
            "no sub-model assembles and no other relation uses, and which lies on node {} of the model — the relation "
            "would hold nothing: take node {} from the mesh of the model it constrains (a coincident node of a copy "
            "is another node)",
            op, l.index, c.label, c.position, l.relation->node, t.variable, t.node, *twin[u], *twin[u]);
      if (determined[u] || unknowns[u].first != at) continue;
      if (unknowns[u].in_contact)
        return fail(
            "{}: relation {} of {} (position {} in the model, multiplier node {}) constrains '{}' at node {}, which "
            "no sub-model assembles and the relations do not determine — a contact master that nothing holds slides "
            "along itself, and moves freely once its relations release: hold the ground (dirichlet on the master's "
            "nodes that no sub-model assembles)",
            op, l.index, c.label, c.position, l.relation->node, t.variable, t.node);
      return fail(
          "{}: relation {} of {} (position {} in the model, multiplier node {}) constrains '{}' at node {}, which no "
          "sub-model assembles and the relations do not determine (each relation fixes at most one such unknown, by a "
          "coefficient that is not zero, and this one is left over) — give it a relation of its own, or take the "
          "node from the mesh of the model it constrains",
          op, l.index, c.label, c.position, l.relation->node, t.variable, t.node);
    }
  }
  return {};
}

}  // namespace ror
