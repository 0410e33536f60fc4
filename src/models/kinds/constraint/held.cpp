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

#include <fmt/ranges.h>

#include "core/format.hpp"
#include "core/num.hpp"
#include "core/union_find.hpp"
#include "containers/mesh/mesh.hpp"
#include "geometry/locate.hpp"
#include "models/kinds/body_cells.hpp"
#include "models/kinds/constraint/frame.hpp"
#include "models/model.hpp"

namespace ror {

namespace {
namespace ROR_UNITY_ID {

// The tolerance, in reference coordinates of a body's cell, within which a
// ground's node is taken to lie in that cell (on its boundary included):
// the point location's own default, free of the model's size.
constexpr double kInBodyCell = 1e-6;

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
  bool contact = false, embedded = false;
};

// An unknown (node, variable) that no sub-model assembles, and the
// relations that read it.
struct Free {
  NodeId node = 0;
  std::string variable, dual;
  std::size_t first = 0;                // the first relation (flat index) reading it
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

// The free unknowns at each node that the relations read along fewer
// independent directions than the node has free unknowns: a relation
// gives, at a node, the vector of its coefficients on the node's free
// unknowns, and those vectors must span them all. A ground that only a
// frictionless contact reads, tilted or not, is read along its normal
// alone and slides freely along itself; the matching of unknowns to
// relations, which counts one coefficient per unknown, passes it when it
// is tilted (its normal has a component on every axis). A direction counts
// when what is left of a vector, once the directions before it are taken
// out, exceeds kCancelled of its size.
std::vector<char> short_of_directions(const std::vector<Free>& unknowns, std::span<const Located> flat,
                                      const std::map<std::pair<NodeId, std::string_view>, std::size_t>& free_at) {
  std::vector<char> out(unknowns.size(), 0);
  // The free unknowns of each node, and each unknown's place among them.
  std::unordered_map<NodeId, std::vector<std::size_t>> at_node;
  std::vector<std::size_t> place(unknowns.size(), 0);
  for (std::size_t u = 0; u < unknowns.size(); ++u) {
    std::vector<std::size_t>& list = at_node[unknowns[u].node];
    place[u] = list.size();
    list.push_back(u);
  }
  struct Span {
    std::vector<std::vector<double>> basis;  // orthonormal
  };
  std::unordered_map<NodeId, Span> spans;
  std::unordered_map<NodeId, std::vector<double>> row;  // this relation's vector per node
  for (const Located& l : flat) {
    row.clear();
    for (const ConstraintTerm& t : l.relation->terms) {
      const auto it = free_at.find(std::pair<NodeId, std::string_view>(t.node, t.variable));
      if (it == free_at.end()) continue;
      const std::size_t n = at_node[t.node].size();
      if (n < 2) continue;  // one unknown: the matching decides
      std::vector<double>& v = row[t.node];
      v.resize(n, 0.0);
      v[place[it->second]] += t.coefficient;
    }
    for (auto& [node, v] : row) {
      Span& s = spans[node];
      if (s.basis.size() == v.size()) continue;
      double size = 0.0;
      for (double x : v) size += x * x;
      size = std::sqrt(size);
      if (!(size > 0.0)) continue;
      for (const std::vector<double>& q : s.basis) {
        double along = 0.0;
        for (std::size_t k = 0; k < v.size(); ++k) along += q[k] * v[k];
        for (std::size_t k = 0; k < v.size(); ++k) v[k] -= along * q[k];
      }
      double left = 0.0;
      for (double x : v) left += x * x;
      left = std::sqrt(left);
      if (!(left > kCancelled * size)) continue;
      for (double& x : v) x /= left;
      s.basis.push_back(std::move(v));
    }
  }
  for (const auto& [node, list] : at_node) {
    if (list.size() < 2) continue;
    const auto it = spans.find(node);
    if (it != spans.end() && it->second.basis.size() == list.size()) continue;
    for (std::size_t u : list) out[u] = 1;
  }
  return out;
}

// Union-find over node ids: the bodies (connected sets of cells) of the
// model's meshes.
class Bodies {
 public:
  void join_cells(std::span<const NodeId> connectivity, std::size_t per_cell) {
    if (per_cell == 0) return;
    for (std::size_t c = 0; c + per_cell <= connectivity.size(); c += per_cell)
      for (std::size_t k = 1; k < per_cell; ++k) join(connectivity[c], connectivity[c + k]);
  }
  NodeId body(NodeId n) {
    auto it = parent_.find(n);
    if (it == parent_.end()) return n;
    NodeId root = n;
    while (true) {
      const NodeId up = parent_.at(root);
      if (up == root) break;
      root = up;
    }
    while (n != root) {  // path compression
      NodeId& up = parent_.at(n);
      const NodeId next = up;
      up = root;
      n = next;
    }
    return root;
  }

 private:
  void join(NodeId a, NodeId b) {
    parent_.try_emplace(a, a);
    parent_.try_emplace(b, b);
    const NodeId ra = body(a), rb = body(b);
    if (ra != rb) parent_[ra] = rb;
  }
  std::unordered_map<NodeId, NodeId> parent_;
};

// "relation 3 of Dirichlet (position 2 in the model, multiplier node 41)".
std::string relation_text(const Located& l, const Constraint_& c) {
  return fmt::format("relation {} of {} (position {} in the model, multiplier node {})", l.index, c.label, c.position,
                     l.relation->node);
}

}  // namespace ROR_UNITY_ID
}  // namespace

Status check_relations_held(const Model& model, std::string_view op) {
  using namespace ROR_UNITY_ID;
  // The nodes each reaction row is assembled at, by non-constraint
  // sub-models; a row some sub-model assembles without a sub-space of its
  // own is left out of the check (`open`). The cells of every sub-space
  // tell the model's bodies apart.
  std::unordered_map<std::string, std::vector<NodeId>> held;
  std::unordered_set<std::string> open;
  std::vector<Constraint_> constraints;
  std::vector<SubMeshHandle> cells;
  std::optional<CoordsHandle> coords;
  for (std::size_t k = 0; k < model.subs.size(); ++k) {
    auto sm = model.subs[k].read();
    const SubModelKind& kind = sm->payload();
    if (!coords) coords = kind.coords();
    if (const Constraint* c = kind.as_constraint()) {
      const SubModelKindIndex index = kind.kind();
      constraints.push_back(Constraint_{k, std::string(kind.label()), ROR_TRY(c->relations()),
                                        index == SubModelKindIndex::Contact, index == SubModelKindIndex::Embedded});
      continue;
    }
    const Domain* d = kind.as_domain();
    if (d) cells.push_back(d->material_fespace().read()->submesh());
    for (const std::string& dual : kind.dual_vars()) {
      if (!d) {
        open.insert(dual);
        continue;
      }
      auto mg = cells.back().read();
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
        if (constraints[c].contact) f.in_contact = true;
      }
    }
  // The groups of relations that read one another's unknowns: two
  // relations belong together when they read a node that no sub-model
  // assembles with a coefficient that is not zero (a zero coefficient
  // reads nothing), and the relations of one constraint go together (a
  // ground held by one dirichlet, of which the contact reads some nodes).
  // A group none of whose relations reads, with a coefficient that is not
  // zero, an unknown that a sub-model assembles holds nothing of the
  // model, wherever its nodes lie: the relations on a copy of the mesh
  // (coincident, written to a file and read back, taken before the mesh
  // was scaled), a node held apart by a dirichlet of its own, a relation
  // whose coefficients are all zero. A group that reads one is
  // never such a copy, wherever its own nodes lie (a reference point at a
  // node it does not read, a probe).
  {
    UnionFind<> groups(flat.size());
    std::unordered_map<NodeId, std::size_t> first_reader;  // unassembled node -> first relation reading it
    std::vector<std::size_t> first_of(constraints.size(), kNone);
    std::vector<char> reaches(flat.size(), 0);
    for (std::size_t at = 0; at < flat.size(); ++at) {
      const Located& l = flat[at];
      if (first_of[l.constraint] == kNone) first_of[l.constraint] = at;
      groups.join(first_of[l.constraint], at);
      for (const ConstraintTerm& t : l.relation->terms) {
        if (t.coefficient == 0.0) continue;
        if (assembled(t)) {
          reaches[at] = 1;
          continue;
        }
        const auto [it, fresh] = first_reader.emplace(t.node, at);
        if (!fresh) groups.join(it->second, at);
      }
    }
    std::vector<char> anchored(flat.size(), 0);
    for (std::size_t at = 0; at < flat.size(); ++at)
      if (reaches[at]) anchored[groups.root(at)] = 1;
    for (std::size_t at = 0; at < flat.size(); ++at) {
      const std::size_t root = groups.root(at);
      if (anchored[root]) continue;
      const Located& l = flat[at];
      const Constraint_& c = constraints[l.constraint];
      const ConstraintTerm* read = nullptr;
      for (const ConstraintTerm& t : l.relation->terms)
        if (t.coefficient != 0.0) {
          read = &t;
          break;
        }
      if (!read)
        return fail(
            "{}: {} reads no unknown: every coefficient of it is 0 — give it a coefficient on an unknown of the "
            "model, or leave the relation out",
            op, relation_text(l, c));
      // The other relations of the group, a few of them by name.
      constexpr std::size_t kListed = 4;
      std::vector<std::string> others;
      std::size_t more = 0;
      for (std::size_t k = at + 1; k < flat.size(); ++k)
        if (groups.root(k) == root) {
          if (others.size() < kListed)
            others.push_back(relation_text(flat[k], constraints[flat[k].constraint]));
          else
            ++more;
        }
      std::string with;
      if (!others.empty())
        with = fmt::format(" and {}{}", fmt::join(others, ", "),
                           more ? fmt::format(" (and {} more relation(s))", more) : std::string());
      // A hint for the user: the node of the model nearest to the node read.
      std::string hint = "the model assembles no node there";
      if (coords) {
        const auto rows = held.find(read->dual);
        auto g = coords->read();
        if (rows != held.end())
          if (const auto near = nearest_node(*g, read->node, rows->second)) {
            if (near->second == 0.0)
              hint = fmt::format("node {} of the model lies there", near->first);
            else
              hint = fmt::format("the model's nearest node is node {}, {} away", near->first,
                                 Num{std::sqrt(near->second)});
          }
      }
      return fail(
          "{}: {}{} read only unknowns that no sub-model assembles ('{}' at node {}: {}), and no relation ties them "
          "to one that a sub-model assembles, so they hold nothing of the model — take their nodes from the mesh of "
          "the model they constrain (a node of a copy of the mesh is another node, however near), or tie them to the "
          "model by a relation",
          op, relation_text(l, c), with, read->variable, read->node, hint);
    }
  }
  if (unknowns.empty()) return {};

  // A contact master that no sub-model assembles (a ground) must not lie in
  // a body of the model that no contact reads: it would be drawn on a copy
  // of that body, which the contact leaves out (pressed on a rigid copy of
  // its surface, the body carries nothing). A ground under the body it
  // carries, or longer than where contact reaches, lies in no other body.
  // Judged by the cell of the body that holds the ground's node (point
  // location in the reference cell), not by a distance to the body's nodes.
  if (coords) {
    std::unordered_set<NodeId> gripped;
    std::vector<NodeId> ground;
    std::unordered_map<NodeId, std::size_t> ground_reader;  // ground node -> first contact relation reading it
    for (std::size_t at = 0; at < flat.size(); ++at) {
      const Located& l = flat[at];
      if (!constraints[l.constraint].contact) continue;
      for (const ConstraintTerm& t : l.relation->terms) {
        gripped.insert(t.node);
        if (t.coefficient == 0.0 || assembled(t)) continue;
        if (ground_reader.emplace(t.node, at).second) ground.push_back(t.node);
      }
    }
    if (!ground.empty()) {
      Bodies bodies;
      for (const SubMeshHandle& h : cells) {
        auto mg = h.read();
        bodies.join_cells(mg->connectivity(), mg->nodes_per_cell());
      }
      std::unordered_set<NodeId> gripped_bodies;
      for (NodeId n : gripped) gripped_bodies.insert(bodies.body(n));
      // The sub-meshes of the bodies that no contact reads.
      std::vector<SubMeshHandle> apart;
      for (const SubMeshHandle& h : cells) {
        auto mg = h.read();
        const auto nodes = mg->connectivity();
        if (mg->nodes_per_cell() == 0 || nodes.empty()) continue;
        if (std::none_of(nodes.begin(), nodes.end(),
                         [&](NodeId n) { return gripped_bodies.contains(bodies.body(n)); }))
          apart.push_back(h);
      }
      if (!apart.empty()) {
        std::vector<std::vector<double>> points;
        points.reserve(ground.size());
        {
          auto g = coords->read();
          for (NodeId n : ground) {
            const std::span<const double> p = ROR_TRY(g->position(n));
            points.emplace_back(p.begin(), p.end());
          }
        }
        const Mesh host = ROR_TRY(share(apart));
        const ops::geom::Locations found = ROR_TRY(ops::geom::locate_points(host, points, kInBodyCell));
        for (std::size_t k = 0; k < ground.size(); ++k) {
          if (!found.located(k)) continue;
          const Located& l = flat[ground_reader.at(ground[k])];
          const ConstraintTerm* on = nullptr;
          for (const ConstraintTerm& t : l.relation->terms)
            if (t.node == ground[k] && t.coefficient != 0.0) {
              on = &t;
              break;
            }
          const std::span<const NodeId> cell = found.nodes(k);
          return fail(
              "{}: {} reads '{}' at node {} of its master, which no sub-model assembles and which lies in a cell of "
              "a body that no contact reads (the cell of nodes {}) — the master is drawn on a copy of that body, "
              "which the contact leaves out: draw the master's cells on the body's own nodes (a node of a copy is "
              "another node), or place a rigid ground off the body",
              op, relation_text(l, constraints[l.constraint]), on ? on->variable : std::string(), ground[k],
              fmt::join(cell, ", "));
        }
      }
    }
  }

  std::vector<char> determined = matched_unknowns(unknowns, flat.size());
  {
    const std::vector<char> short_of = short_of_directions(unknowns, flat, free_at);
    for (std::size_t u = 0; u < unknowns.size(); ++u)
      if (short_of[u]) determined[u] = 0;
  }

  // The first relation, in model order, reading a faulty unknown.
  for (std::size_t at = 0; at < flat.size(); ++at) {
    const Located& l = flat[at];
    const Constraint_& c = constraints[l.constraint];
    for (const ConstraintTerm& t : l.relation->terms) {
      const auto it = free_at.find(std::pair<NodeId, std::string_view>(t.node, t.variable));
      if (it == free_at.end()) continue;
      const std::size_t u = it->second;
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
          "coefficient above round-off — larger in size than {} times the relation's largest coefficient — and the "
          "relations must read the unknowns of one node along as many independent directions; this one is left "
          "over) — give it a relation of its own, or take the node from the mesh of the model it constrains",
          op, l.index, c.label, c.position, l.relation->node, t.variable, t.node, num(kCancelled));
    }
  }
  return {};
}

}  // namespace ror
