/*
 * Gives the constraint kinds their common ground: input checks, the clean-up of relations, and the
 * two coupling blocks that tie multiplier nodes to constrained nodes. A relation's terms are first
 * merged by degree of freedom, and each multiplier, known by its node and variable, must belong to
 * one relation, both inside a constraint and across the constraints of a model. The blocks are
 * filled as a transposed pair with matching identifiers. Failures travel back as results carrying
 * the caller's label, and read guards are kept in short scopes so that they end before later steps
 * read the same handles.
 */
#include "models/kinds/constraint/frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/format.hpp"
#include "models/model.hpp"
#include "core/num.hpp"

namespace ror {

// The low byte goes first whatever the machine's own byte order: 0x01020304 is fed as 04, 03, 02,
// 01.
void Fnv1a::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Fnv1a::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Fnv1a::text(std::string_view s) {
  for (char c : s) byte(static_cast<std::uint8_t>(c));
}

// The hash follows the order of the calls below, so swapping the two meshes or reordering their
// nodes generally gives another id. It reads node ids and not handles, so two meshes with the same
// connectivity count alike.
std::uint64_t constraint_pair_id(const SubMesh& m, const SubMesh& n, std::string_view variable,
                                 std::string_view target_dual, std::string_view multiplier,
                                 std::string_view imposed_value, std::optional<double> a) {
  Fnv1a f;
  for (NodeId id : m.connectivity()) f.u32(id);
  for (NodeId id : n.connectivity()) f.u32(id);
  f.text(variable);
  f.text(target_dual);
  f.text(multiplier);
  f.text(imposed_value);
  if (a) {
    std::uint64_t bits = 0;
    // The coefficient is hashed by its bit pattern, so values that differ in the last bit feed
    // different bytes, and so do 0.0 and -0.0.
    std::memcpy(&bits, &*a, sizeof bits);
    f.u64(bits);
  }
  return f.value();
}

// Hands back `n` itself when no node repeats, and otherwise a new POI1 sub-mesh on the same
// coordinates. Connectivity [4, 7, 4] has two distinct nodes against three entries, so the support
// becomes [4, 7].
Result<SubMeshHandle> distinct_node_support(const SubMeshHandle& n) {
  const std::vector<NodeId> nodes = unique_nodes(std::span<const SubMeshHandle>(&n, 1));
  // An empty optional means that nothing repeats; the lambda also ends the read guard on `n`
  // before a new sub-mesh is made.
  const std::optional<CoordsHandle> coords = [&]() -> std::optional<CoordsHandle> {
    auto g = n.read();
    if (nodes.size() == g->connectivity().size()) return std::nullopt;
    return g->coords();
  }();
  if (!coords) return n;
  return SubMeshHandle::adopt(ROR_TRY(SubMesh::poi1_from_node_ids(*coords, nodes)));
}

Result<std::pair<SubMatrix, SubMatrix>> constraint_block_pair(const SubMeshHandle& m, const SubMeshHandle& n,
                                                              std::string_view variable, std::string_view target_dual,
                                                              std::string_view multiplier,
                                                              std::string_view imposed_value, double a) {
  std::uint64_t h = 0;
  {
    auto gm = m.read();
    auto gn = n.read();
    h = constraint_pair_id(*gm, *gn, variable, target_dual, multiplier, imposed_value, a);
  }
  // A block support lists each node once, while the constrained nodes
  // need not be distinct (one node tied to two others): such a sub-mesh is
  // replaced, as a support, by its distinct nodes, and the entries of its
  // repeated nodes go to the one position they share.
  const SubMeshHandle support = ROR_TRY(distinct_node_support(n));
  // The two halves share h except for its lowest bit, cleared here and set in the transpose: h =
  // 0x2b gives 0x2a and 0x2b. The ids therefore differ whatever h is, and clearing that bit gives
  // the same number for both.
  SubMatrix c = ROR_TRY(SubMatrix::create(m, support, {std::string(imposed_value)}, {std::string(variable)},
                                          DofOrdering::NodesThenVars, Symmetry::half(h & ~std::uint64_t{1})));
  SubMatrix ct = ROR_TRY(SubMatrix::create(support, m, {std::string(target_dual)}, {std::string(multiplier)},
                                           DofOrdering::NodesThenVars, Symmetry::half(h | std::uint64_t{1})));
  {
    // This is the connectivity of `n` with its repeats, not that of the support, because entry i
    // of the multiplier mesh is paired with entry i of this list.
    const std::vector<NodeId> nc = [&] {
      auto gn = n.read();
      return std::vector<NodeId>(gn->connectivity().begin(), gn->connectivity().end());
    }();
    auto gm = m.read();
    auto gs = support.read();
    const auto mc = gm->connectivity();
    const std::size_t count = std::min(mc.size(), nc.size());
    for (std::size_t i = 0; i < count; ++i) {
      // With multiplier nodes [10, 11] and constrained nodes [4, 4], both entries fall in the
      // column of node 4, on two different rows. The next call writes the same coefficient with
      // rows and columns exchanged, which keeps the second block the transpose of the first.
      ROR_TRY(c.add_entry_with(*gm, *gs, mc[i], imposed_value, nc[i], variable, a));
      ROR_TRY(ct.add_entry_with(*gs, *gm, nc[i], target_dual, mc[i], multiplier, a));
    }
  }
  return std::pair<SubMatrix, SubMatrix>(std::move(c), std::move(ct));
}

Result<Mesh> share(std::span<const SubMeshHandle> subs) {
  Mesh out;
  for (const auto& s : subs) ROR_TRY(out.add_sub(s));
  return out;
}

// Sums the terms that share a node and a variable, keeping the order in which they first appear.
// Terms are moved out of `r` along the way and put back at the end, so after a failure the
// relation may hold moved-from terms and must not be used.
Status merge_relation_terms(Relation& r, std::string_view label, std::size_t index) {
  struct Merged {
    ConstraintTerm term;
    double parts_magnitude = 0.0;  // Σ |coefficient| of the terms summed
    std::size_t parts = 0;
  };
  std::vector<Merged> merged;
  merged.reserve(r.terms.size());
  double largest = 0.0;
  for (auto& t : r.terms) {
    // This comes before any sum, since a NaN would make the comparisons below false and pass
    // through them.
    if (!std::isfinite(t.coefficient))
      return fail("{}: relation {} (multiplier node {}) has coefficient {} on node {} — a coefficient must be a "
                  "finite number",
                  label, index, r.node, num(t.coefficient), t.node);
    // Taken over the terms as given, before merging, so it still remembers the size of those that
    // cancel.
    largest = std::max(largest, std::fabs(t.coefficient));
    auto it = std::find_if(merged.begin(), merged.end(), [&](const Merged& m) {
      return m.term.node == t.node && m.term.variable == t.variable;
    });
    if (it == merged.end()) {
      const double a = std::fabs(t.coefficient);
      merged.push_back(Merged{std::move(t), a, 1});
    } else {
      it->term.coefficient += t.coefficient;
      it->parts_magnitude += std::fabs(t.coefficient);
      ++it->parts;
    }
  }
  // A sum that is round-off of its parts has cancelled; a term given with
  // a zero coefficient and met once stays as it is.
  std::erase_if(merged, [](const Merged& m) {
    // The threshold scales with the parts, so the units of the coefficients do not matter: 3 and
    // -3 sum to 0 against a magnitude of 6 and are dropped.
    return m.parts > 1 && std::fabs(m.term.coefficient) <= kCancelled * m.parts_magnitude;
  });
  if (merged.empty())
    return fail(
        "{}: relation {} (multiplier node {}) has no term left once its terms on the same degree of freedom are "
        "merged — its coefficients cancel",
        label, index, r.node);
  // This catches what the erasure keeps. With 1 and -1 on one degree of freedom and a lone 0 on
  // another, the lone 0 survives, but it is negligible beside the largest value, 1. A relation
  // given with zeros alone ends here too, as 0 <= 0 holds.
  const bool all_negligible = std::all_of(merged.begin(), merged.end(), [&](const Merged& m) {
    return std::fabs(m.term.coefficient) <= kCancelled * largest;
  });
  if (all_negligible)
    return fail(
        "{}: relation {} (multiplier node {}) has only zero coefficients left once its terms on the same degree of "
        "freedom are merged — its coefficients cancel",
        label, index, r.node);
  r.terms.clear();
  for (auto& m : merged) r.terms.push_back(std::move(m.term));
  return {};
}

// Gives one (node, multiplier variable) key per relation, repeats included, so that callers can
// detect them. A kind that is no constraint gives an empty list, not an error.
Result<std::vector<std::pair<NodeId, std::string>>> multiplier_keys(const SubModelKind& kind) {
  std::vector<std::pair<NodeId, std::string>> out;
  const Constraint* c = kind.as_constraint();
  if (!c) return out;
  const std::vector<std::string> primals = kind.primal_vars();
  const std::vector<std::string> duals = kind.dual_vars();
  const std::vector<Relation> relations = ROR_TRY(c->relations());
  out.reserve(relations.size());
  for (const Relation& r : relations) {
    // A kind pairs its imposed-value variables with its multipliers
    // position by position.
    const auto at = static_cast<std::size_t>(std::find(duals.begin(), duals.end(), r.rhs) - duals.begin());
    // With duals [a, b] and primals [x, y], a relation whose rhs is b gets the key variable y.
    // When the position found lies past the end of the primals, the rhs name itself serves as the
    // key.
    out.emplace_back(r.node, at < primals.size() ? primals[at] : r.rhs);
  }
  return out;
}

Status check_own_multipliers(const SubModelKind& kind, std::string_view label) {
  const std::vector<std::pair<NodeId, std::string>> keys = ROR_TRY(multiplier_keys(kind));
  // The set holds views into the strings of `keys`, which must stay alive and unchanged while it
  // is in use.
  std::set<std::pair<NodeId, std::string_view>> seen;
  for (const auto& [node, var] : keys)
    if (!seen.emplace(node, var).second)
      return fail("{}: multiplier_mesh lists node {} more than once for `{}` — each relation needs a multiplier node of "
                  "its own",
                  label, node, var);
  return {};
}

// Compares the offered constraint with those already present. Repeats inside the offered one
// collapse in the set below and go unreported here; check_own_multipliers is the test for them.
Status check_distinct_multipliers(std::span<const SubModelHandle> present, const SubModelHandle& offered) {
  std::vector<std::pair<NodeId, std::string>> mine;
  std::string label;
  {
    auto g = offered.read();
    if (!g->payload().as_constraint()) return {};
    mine = ROR_TRY(multiplier_keys(g->payload()));
    // The label is copied because the read guard ends with this block and the messages below still
    // need it.
    label = std::string(g->payload().label());
  }
  if (mine.empty()) return {};
  const std::set<std::pair<NodeId, std::string>> keys(mine.begin(), mine.end());
  for (const auto& h : present) {
    // The offered handle may already be in the list, and without this skip it would clash with its
    // own multipliers.
    if (same(h, offered)) continue;
    auto g = h.read();
    if (!g->payload().as_constraint()) continue;
    for (const auto& key : ROR_TRY(multiplier_keys(g->payload())))
      if (keys.contains(key))
        return fail(
            "{}: the multiplier (node {}, '{}') already belongs to a relation of {} in this model — two relations cannot "
            "share one multiplier (the assembled system would hold their sum); give each constraint a multiplier mesh "
            "of its own",
            label, key.first, key.second, g->payload().label());
  }
  return {};
}

Result<std::vector<Contribution>> ConstraintKind::contributions(MatrixKind kind,
                                                                const std::optional<Handle<SubElementField>>&) const {
  std::vector<Contribution> out;
  // Other matrix kinds get an empty list, which is a success: a constraint adds to the stiffness
  // alone.
  if (kind != MatrixKind::Stiffness) return out;
  out.push_back(Contribution{ROR_TRY(stiffness_blocks())});
  return out;
}

std::optional<CoordsHandle> ConstraintKind::coords() const {
  Result<CoordsHandle> c = multiplier_mesh().coords();
  // The reason for the error is dropped here; the caller just learns that there are no
  // coordinates.
  if (!c.ok()) return std::nullopt;
  return std::move(c).value();
}

Result<std::string> constrained_dual(const Model& target, std::string_view variable, std::string_view label) {
  if (auto d = target.dual_of(variable)) return std::move(*d);
  const std::vector<std::string> primals = target.primal_vars();
  return fail("{}: `{}` is not a primal of the model it constrains — it declares {}", label, variable,
              name_list(primals.data(), primals.size()));
}

// Returns the first node, in the order of `nodes`, that no sub-model assembling `dual` has. If no
// sub-model assembles it, the held list is empty and the first node given is returned.
std::optional<NodeId> first_unassembled(const Model& target, std::string_view dual, std::span<const NodeId> nodes) {
  std::vector<NodeId> held;
  for (const SubModelHandle& h : target.subs) {
    auto sm = h.read();
    const std::vector<std::string> duals = sm->payload().dual_vars();
    if (std::find(duals.begin(), duals.end(), dual) == duals.end()) continue;
    const Domain* d = sm->payload().as_domain();
    // One such sub-model without a domain ends the whole search: its nodes are unknown, so a node
    // absent from the list could still be its own. An empty result thus means either that nothing
    // is absent or that it cannot be told.
    if (!d) return std::nullopt;
    const SubMeshHandle mesh = d->material_fespace().read()->submesh();
    auto mg = mesh.read();
    held.insert(held.end(), mg->connectivity().begin(), mg->connectivity().end());
  }
  // The binary search below needs this order; nodes shared by several cells may stay repeated.
  std::sort(held.begin(), held.end());
  for (const NodeId n : nodes)
    if (!std::binary_search(held.begin(), held.end(), n)) return n;
  return std::nullopt;
}

Status check_assembled(const Model& target, std::string_view variable, std::string_view dual,
                       std::span<const NodeId> nodes, std::string_view label, std::string_view what,
                       std::string_view advice) {
  // `dual` selects the sub-models, while the message names `variable`, the primal that the user
  // gave.
  if (const auto n = first_unassembled(target, dual, nodes))
    return fail("{}: node {} of {} is not a node of the model it ties (no sub-model assembling `{}` has it) — {}",
                label, *n, what, variable, advice);
  return {};
}

Status check_tolerance(double tol, std::string_view label) {
  // The negated comparison also refuses NaN, for which `tol >= 0.0` is false; infinity is left to
  // the second test, and zero is accepted.
  if (!(tol >= 0.0) || !std::isfinite(tol)) return fail("{}: tol must be a finite number ≥ 0, got {}", label, num(tol));
  return {};
}

Status distinct_variables(std::span<const std::string> variables, std::string_view label) {
  for (std::size_t i = 0; i < variables.size(); ++i) {
    // Counting over the whole list gives the total for the message: [u_x, u_y, u_x] stops at the
    // first u_x and reports it as given 2 times.
    const auto times = std::count(variables.begin(), variables.end(), variables[i]);
    if (times < 2) continue;
    std::string given;
    for (std::size_t k = 0; k < variables.size(); ++k) given += (k ? ", " : "") + variables[k];
    return fail("{}: `{}` is given {} times in the variables [{}] — give each variable once", label, variables[i],
                times, given);
  }
  return {};
}

Error file_damaged(const Error& e) { return Error::message(e.payload() + " — the file is damaged"); }

// Keeps the order of first appearance across all the sub-meshes: [3, 1] followed by [1, 5] gives
// [3, 1, 5]. The set just answers whether a node was met, as its own order is unspecified.
std::vector<NodeId> unique_nodes(std::span<const SubMeshHandle> subs) {
  std::vector<NodeId> out;
  std::unordered_set<NodeId> seen;
  for (const auto& s : subs) {
    auto g = s.read();
    for (NodeId id : g->connectivity())
      if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

Status check_one_poi1_submesh(const Mesh& mesh, std::string_view label, std::string_view what) {
  if (mesh.subs.size() != 1)
    return fail("{}: {} has {} submesh(es), expected 1", label, what, mesh.subs.size());
  // The size test above guarantees that there is a front sub-mesh to read.
  auto g = mesh.subs.front().read();
  if (g->element_type() != ElementType::POI1)
    return fail("{}: {} submesh 0 must be POI1, got {}", label, what, name(g->element_type()));
  return {};
}

// Accepts any number of sub-meshes, and count i belongs to sub-mesh i. An empty mesh gives an
// empty list, and the first sub-mesh of another type ends the call with an error.
Result<std::vector<std::size_t>> poi1_counts(const Mesh& mesh, std::string_view prefix) {
  std::vector<std::size_t> counts;
  counts.reserve(mesh.subs.size());
  for (std::size_t i = 0; i < mesh.subs.size(); ++i) {
    auto g = mesh.subs[i].read();
    if (g->element_type() != ElementType::POI1)
      return fail("{} submesh {} must be POI1, got {}", prefix, i, name(g->element_type()));
    counts.push_back(g->cell_count());
  }
  return counts;
}

}  // namespace ror
