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
#include "core/num.hpp"
#include "models/kinds/constraint/frame.hpp"
#include "models/model.hpp"

namespace ror {

namespace {
namespace ROR_UNITY_ID {

// A node of the relations closer to a node of the model than this fraction
// of the extent of the model's nodes lies on it: a copy of a mesh repeats
// its positions to the bit, and one written to a file and read back with
// six significant digits or more within a few millionths of the extent.
constexpr double kCoincident = 1e-5;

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

// The nodes among `assembled` at the position of each of `wanted`: within
// kCoincident of the extent of the assembled nodes (the model's), each with
// its distance. A grid of cells four tolerances wide holds the wanted
// positions in every cell their tolerance box meets, and each assembled
// node looks in its own cell.
struct Twin {
  NodeId node = 0;
  double distance = 0.0;
};

std::vector<std::vector<Twin>> coincident_nodes(const Coords& coords, std::span<const NodeId> wanted,
                                                std::span<const NodeId> assembled) {
  std::vector<std::vector<Twin>> out(wanted.size());
  const std::size_t dim = coords.dim();
  if (wanted.empty() || assembled.empty() || dim == 0 || dim > 3) return out;
  std::vector<double> lo(dim, std::numeric_limits<double>::infinity()), hi(dim, -lo[0]);
  for (NodeId n : assembled) {
    const Result<std::span<const double>> p = coords.position(n);
    if (!p.ok()) continue;
    for (std::size_t k = 0; k < dim; ++k) {
      lo[k] = std::fmin(lo[k], (*p)[k]);
      hi[k] = std::fmax(hi[k], (*p)[k]);
    }
  }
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
      const std::span<const double> q = *coords.position(wanted[i]);
      bool near = true;
      double squared = 0.0;
      for (std::size_t k = 0; k < dim && near; ++k) {
        const double d = std::fabs((*p)[k] - q[k]);
        near = d <= tol;
        squared += d * d;
      }
      if (near) out[i].push_back(Twin{n, std::sqrt(squared)});
    }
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

bool reads_node(const Relation& r, NodeId n) {
  return std::any_of(r.terms.begin(), r.terms.end(), [&](const ConstraintTerm& t) { return t.node == n; });
}

// " (… off it)" for a node near but not on another.
std::string offset_text(double distance) {
  return distance > 0.0 ? fmt::format(" ({} off it)", Num{distance}) : std::string();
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
  std::unordered_map<NodeId, std::vector<std::size_t>> readers;  // free node -> relations reading it, in order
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
        std::vector<std::size_t>& by = readers[t.node];
        if (by.empty() || by.back() != at) by.push_back(at);
      }
    }
  if (unknowns.empty()) return {};

  // A node of the relations that lies on a node the model assembles for
  // the same row is a node of a copy of the mesh given for the model's
  // own, whatever number of relations read it, unless the relations show
  // it is a node of their own there:
  //   - a relation reading it also reads the node it lies on (a reference
  //     point or probe tied to the face whose centroid is a node, an
  //     embedded node at a node of its host cell, a ground touching the
  //     slave nodes it is pressed by);
  //   - it is held by a constraint that a contact or an embedding also
  //     reads (a ground, longer than where contact reaches, held by
  //     dirichlet), or read by the contact or embedding itself, and the
  //     node it lies on belongs to a body that contact or embedding reads
  //     (a ground at zero gap under the body it carries; a master drawn on
  //     the nodes of a body the contact never reads is a copy of it).
  std::vector<std::optional<Twin>> copy_of(unknowns.size());
  if (coords) {
    std::map<std::string_view, std::vector<std::size_t>> placed;  // dual -> free unknowns
    for (std::size_t u = 0; u < unknowns.size(); ++u)
      if (held.contains(unknowns[u].dual)) placed[unknowns[u].dual].push_back(u);
    std::vector<std::vector<Twin>> twins(unknowns.size());
    bool any = false;
    if (!placed.empty()) {
      auto g = coords->read();
      for (const auto& [dual, list] : placed) {
        std::vector<NodeId> nodes;
        nodes.reserve(list.size());
        for (std::size_t u : list) nodes.push_back(unknowns[u].node);
        std::vector<std::vector<Twin>> found = coincident_nodes(*g, nodes, held.at(std::string(dual)));
        for (std::size_t k = 0; k < list.size(); ++k) {
          any = any || !found[k].empty();
          twins[list[k]] = std::move(found[k]);
        }
      }
    }
    if (any) {
      // What the contacts and embeddings read, the constraints that read
      // any of it, and the bodies it belongs to (built on first need).
      std::unordered_set<NodeId> gripped;
      for (const Located& l : flat)
        if (constraints[l.constraint].contact || constraints[l.constraint].embedded)
          for (const ConstraintTerm& t : l.relation->terms) gripped.insert(t.node);
      std::vector<char> touching(constraints.size(), 0);
      for (const Located& l : flat)
        if (!touching[l.constraint])
          for (const ConstraintTerm& t : l.relation->terms)
            if (gripped.contains(t.node)) {
              touching[l.constraint] = 1;
              break;
            }
      std::optional<Bodies> bodies;
      std::unordered_set<NodeId> gripped_bodies;
      const auto gripped_body = [&](NodeId n) {
        if (!bodies) {
          bodies.emplace();
          for (const SubMeshHandle& h : cells) {
            auto mg = h.read();
            bodies->join_cells(mg->connectivity(), mg->nodes_per_cell());
          }
          for (NodeId m : gripped) gripped_bodies.insert(bodies->body(m));
        }
        return gripped_bodies.contains(bodies->body(n));
      };
      for (std::size_t u = 0; u < unknowns.size(); ++u) {
        if (twins[u].empty()) continue;
        const std::vector<std::size_t>& by = readers.at(unknowns[u].node);
        const bool attached =
            std::any_of(by.begin(), by.end(), [&](std::size_t at) { return touching[flat[at].constraint] != 0; });
        for (const Twin& t : twins[u]) {
          const bool tied = std::any_of(by.begin(), by.end(),
                                        [&](std::size_t at) { return reads_node(*flat[at].relation, t.node); });
          if (tied || (attached && gripped_body(t.node))) continue;
          copy_of[u] = t;
          break;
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
      if (const std::optional<Twin>& twin = copy_of[u]) {
        if (c.contact)
          return fail(
              "{}: relation {} of {} (position {} in the model, multiplier node {}) reads '{}' at node {} of its {}, "
              "which no sub-model assembles and which lies on node {} of the model{} — the {} is drawn on a copy of "
              "the mesh, and the contact would leave the body of node {} out: draw its cells on the model's own "
              "nodes (a coincident node of a copy is another node)",
              op, l.index, c.label, c.position, l.relation->node, t.variable, t.node,
              l.relation->terms.front().node == t.node ? "slave" : "master", twin->node, offset_text(twin->distance),
              l.relation->terms.front().node == t.node ? "slave" : "master", twin->node);
        return fail(
            "{}: relation {} of {} (position {} in the model, multiplier node {}) constrains '{}' at node {}, which "
            "no sub-model assembles and which lies on node {} of the model{} — no relation reading it reads node {}, "
            "so it is taken for a node of a copy of the mesh, which holds nothing of the model: take node {} from the "
            "mesh of the model it constrains (a coincident node of a copy is another node); a point of the relations' "
            "own (a reference point, a probe) must lie off the model's nodes or be tied to node {} by one of its "
            "relations",
            op, l.index, c.label, c.position, l.relation->node, t.variable, t.node, twin->node,
            offset_text(twin->distance), twin->node, twin->node, twin->node);
      }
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
