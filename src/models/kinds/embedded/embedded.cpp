/*
 * Ties each immersed node to the host cell that contains it, so that its value equals the weighted
 * sum of the host nodes' values plus an imposed gap. create locates the nodes, stores one binding
 * of host nodes and weights per node, and makes the multiplier nodes. relations() and
 * stiffness_blocks() then express the same ties as a list and as matrix blocks. One index k runs
 * through the immersed mesh, the multiplier mesh and the bindings, and this shared order has to be
 * kept. from_record fills the same members and has check_structure verify them.
 */
#include "models/kinds/embedded/embedded.hpp"

#include <unordered_set>

#include "core/format.hpp"
#include "models/kinds/body_cells.hpp"
#include "models/kinds/register.hpp"
#include "models/model.hpp"
#include "geometry/locate.hpp"
#include "geometry/barycenter.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Embedded, Embedded);

namespace {

// The relation of binding k for one component, before merging: +1 on the
// immersed node, −w_j on each host node.
Relation raw_relation(NodeId multiplier, NodeId immersed, const Embedded::HostBinding& b,
                      const Embedded::Component& c) {
  // With host nodes a and b weighted 0.25 and 0.75 this gives u(i) − 0.25·u(a) − 0.75·u(b) = g. A
  // host node equal to the immersed one yields two terms on that node, which the callers pass on
  // to merge_relation_terms.
  Relation r;
  r.rhs = c.imposed_value;
  r.node = multiplier;
  r.sense = RelationSense::Eq;
  const std::size_t n = std::min(b.nodes.size(), b.weights.size());
  r.terms.reserve(n + 1);
  r.terms.push_back(ConstraintTerm{immersed, c.variable, c.target_dual, 1.0});
  for (std::size_t j = 0; j < n; ++j)
    r.terms.push_back(ConstraintTerm{b.nodes[j], c.variable, c.target_dual, -b.weights[j]});
  return r;
}

// A copy of the connectivity of the first sub-mesh of `mesh`.
Result<std::vector<NodeId>> first_nodes(const Mesh& mesh) {
  if (mesh.subs.empty()) return fail("index {} out of bounds (len={})", 0, 0);
  // The copy lets the read guard go on return, so callers can read the same sub-mesh again without
  // holding two guards.
  auto g = mesh.subs[0].read();
  return std::vector<NodeId>(g->connectivity().begin(), g->connectivity().end());
}

Result<NodeId> node_at(const Mesh& mesh, std::size_t k) {
  if (mesh.subs.empty()) return fail("index {} out of bounds (len={})", 0, 0);
  auto g = mesh.subs[0].read();
  const auto conn = g->connectivity();
  if (k >= conn.size()) return fail("index {} out of bounds (len={})", k, conn.size());
  return conn[k];
}

// One node per cell, in the given order and in a single sub-mesh: cell k is node k, which is what
// first_nodes and node_at count on.
Result<Mesh> poi1_mesh(const CoordsHandle& coords, std::vector<NodeId> nodes) {
  return Mesh::of(SubMeshHandle::adopt(ROR_TRY(SubMesh::from_connectivity(coords, ElementType::POI1, std::move(nodes)))));
}

}  // namespace

// Each stage feeds the next: the variables give the duals for the body checks, the distinct nodes
// give the points to locate, the locations give the bindings, and the bindings decide whether the
// ties can be solved. A refusal leaves no half-built object behind, since the result is a local
// returned at the end.
Result<Embedded> Embedded::create(const Model& target, const Mesh& immersed, const Mesh& host,
                                  std::span<const std::string> variables, double tol) {
  ROR_TRY(check_tolerance(tol, "Embedded"));
  std::vector<std::pair<std::string, std::string>> tied;
  tied.reserve(variables.size());
  // An unknown variable is refused here, before the test for repeated ones. A repeated variable
  // would give two components the same multiplier name and the same ties.
  for (const auto& v : variables) tied.emplace_back(v, ROR_TRY(constrained_dual(target, v, "Embedded")));
  ROR_TRY(distinct_variables(variables, "Embedded"));
  if (tied.empty()) return fail("Embedded: at least one component is required");
  const CoordsHandle coords = ROR_TRY(immersed.coords());
  {
    const CoordsHandle host_coords = ROR_TRY(host.coords());
    // Node ids from the two meshes are mixed in one relation, and they name the same points only
    // within one Coords.
    if (!same(coords, host_coords)) return fail("Embedded: immersed and host meshes must share a Coords");
  }
  {
    std::vector<std::string> duals;
    for (const auto& t : tied) duals.push_back(t.second);
    ROR_TRY(check_cells_on_body(target, duals, host.subs, "Embedded", "the host mesh"));
    ROR_TRY(check_cells_on_body(target, duals, immersed.subs, "Embedded", "the immersed mesh", TermNodes::Any));
  }

  // The distinct immersed nodes, in order of first appearance.
  const std::vector<NodeId> nodes = unique_nodes(immersed.subs);
  if (nodes.empty()) return fail("Embedded: immersed mesh carries no node");
  Embedded e;
  // From here on k is the position in `nodes`. A node shared by several immersed cells appears
  // once, since a second multiplier for it would repeat the same relation and make the system
  // singular.
  e.immersed_mesh_ = ROR_TRY(poi1_mesh(coords, nodes));

  // Positions are copied out so that the Coords guard ends with the block, before locate_points
  // runs.
  std::vector<std::vector<double>> points;
  points.reserve(nodes.size());
  {
    auto c = coords.read();
    for (NodeId id : nodes) {
      Result<std::span<const double>> x = c->position(id);
      if (!x.ok()) return fail("node {} not found or collected", id);
      points.emplace_back(x->begin(), x->end());
    }
  }
  const ops::geom::Locations found = ROR_TRY(ops::geom::locate_points(host, points, tol));
  // The count rises only for nodes that were not located, and the index is kept when the count was
  // still zero. If nodes 2 and 5 are outside, outside ends at 2 and first_outside at 2.
  std::size_t outside = 0, first_outside = 0;
  for (std::size_t k = 0; k < found.size(); ++k)
    if (!found.located(k) && outside++ == 0) first_outside = k;
  if (outside > 0)
    return fail(
        "Embedded: {} immersed node(s) lie outside the host mesh (first at index {}); the immersed mesh must be "
        "contained in the host",
        outside, first_outside);
  // The spans are views, so each binding takes its own copy and can outlive `found`.
  e.hosts_.reserve(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    const std::span<const NodeId> host_nodes = found.nodes(k);
    const std::span<const double> weights = found.weights(k);
    e.hosts_.push_back(HostBinding{std::vector<NodeId>(host_nodes.begin(), host_nodes.end()),
                                   std::vector<double>(weights.begin(), weights.end())});
  }

  // The host carries the immersed nodes: a host cell of a zone the model
  // leaves out would tie them to degrees of freedom with no stiffness, and
  // the system would be singular only at solve. (An immersed node itself
  // need not be assembled: its tie alone determines it.)
  {
    // Host nodes of weight zero are left out, as they carry nothing. For an immersed node at the
    // middle of a triangle's edge, weights 0.5, 0.5 and 0 leave two nodes to check.
    std::vector<NodeId> hosts;
    for (const HostBinding& b : e.hosts_)
      for (std::size_t j = 0; j < std::min(b.nodes.size(), b.weights.size()); ++j)
        if (b.weights[j] != 0.0) hosts.push_back(b.nodes[j]);
    for (const auto& [v, dual] : tied)
      ROR_TRY(check_assembled(target, v, dual, hosts, "Embedded", "a host cell",
                              "an immersed node lies in a host cell the model does not assemble; pass as host the "
                              "mesh of the model's own cells"));
  }

  // A node of its own host cell has weight 1 there: u(i) − u(i) = g ties
  // nothing and leaves the system singular. Every component gives the same
  // terms, so the first one decides.
  for (std::size_t k = 0; k < e.hosts_.size(); ++k) {
    // No multiplier node exists yet, so the immersed node's id fills that place in the trial
    // relation. If node 7 is hosted by nodes 7 and 8 with weights 1 and 0, its terms are +1 and −1
    // on node 7 and zero on node 8.
    const Component probe{tied[0].first, tied[0].second, "", ""};
    Relation r = raw_relation(nodes[k], nodes[k], e.hosts_[k], probe);
    if (!merge_relation_terms(r, "Embedded", k).ok())
      return fail(
          "Embedded: immersed node {} (index {}) is a node of its own host cell (submesh {}, cell {}), so its tie "
          "u − Σ w·u cancels to nothing — leave the host's nodes out of the immersed mesh",
          nodes[k], k, found.cell(k).first, found.cell(k).second);
  }

  // Checks done: only now does the Coords gain the multiplier nodes.
  e.multiplier_mesh_ = ROR_TRY(ops::mesh::barycenter(e.immersed_mesh_));
  // Immersed nodes come first, then host nodes not seen before: immersed 7, 8 with bindings {1, 2,
  // 8} and {2, 3} give 7, 8, 1, 2, 3. Host nodes of weight zero stay in, because stiffness_blocks
  // adds an entry for them too and check_structure asks for them.
  std::vector<NodeId> constrained = nodes;
  {
    std::unordered_set<NodeId> seen(nodes.begin(), nodes.end());
    for (const auto& b : e.hosts_)
      for (NodeId id : b.nodes)
        if (seen.insert(id).second) constrained.push_back(id);
  }
  e.constrained_mesh_ = ROR_TRY(poi1_mesh(coords, std::move(constrained)));
  // Components keep the order of `variables`, which sets the order of the variable names, the
  // relations and the blocks.
  for (auto& [v, dual] : tied)
    e.components_.push_back(Component{v, dual, fmt::format("lambda_{}", v), fmt::format("imposed_{}", v)});
  return e;
}

// primal_vars and dual_vars walk the components in the same order, so entry i of one belongs with
// entry i of the other.
std::vector<std::string> Embedded::primal_vars() const {
  std::vector<std::string> out;
  for (const auto& c : components_) out.push_back(c.multiplier);
  return out;
}

std::vector<std::string> Embedded::dual_vars() const {
  std::vector<std::string> out;
  for (const auto& c : components_) out.push_back(c.imposed_value);
  return out;
}

Result<NodeId> Embedded::immersed_node(std::size_t k) const { return node_at(immersed_mesh_, k); }
Result<NodeId> Embedded::multiplier_node(std::size_t k) const { return node_at(multiplier_mesh_, k); }

// Ordered by component, then by binding: with 3 bindings, binding 2 of the second component is
// relation 1 · 3 + 2 = 5.
Result<std::vector<Relation>> Embedded::relations() const {
  const std::vector<NodeId> multipliers = ROR_TRY(first_nodes(multiplier_mesh_));
  const std::vector<NodeId> immersed = ROR_TRY(first_nodes(immersed_mesh_));
  std::vector<Relation> out;
  out.reserve(hosts_.size() * components_.size());
  for (const auto& c : components_)
    for (std::size_t k = 0; k < hosts_.size(); ++k) {
      if (k >= multipliers.size()) return fail("index {} out of bounds (len={})", k, multipliers.size());
      if (k >= immersed.size()) return fail("index {} out of bounds (len={})", k, immersed.size());
      Relation r = raw_relation(multipliers[k], immersed[k], hosts_[k], c);
      // Terms on the same node are combined here, and a tie that cancels out is refused. The size
      // of `out` is the index this relation is about to take, so an error names the right one.
      ROR_TRY(merge_relation_terms(r, "Embedded", out.size()));
      out.push_back(std::move(r));
    }
  return out;
}

// For each component, one block has the multiplier nodes as rows and the constrained nodes as
// columns, and the second is its transpose. Coefficients go in unmerged, so two entries at one
// position have to add up for the blocks to agree with relations().
Result<std::vector<SubMatrix>> Embedded::stiffness_blocks() const {
  if (multiplier_mesh_.subs.empty() || constrained_mesh_.subs.empty())
    return fail("index {} out of bounds (len={})", 0, 0);
  const SubMeshHandle& m = multiplier_mesh_.subs[0];
  const SubMeshHandle& n = constrained_mesh_.subs[0];
  const std::vector<NodeId> multipliers = ROR_TRY(first_nodes(multiplier_mesh_));
  const std::vector<NodeId> immersed = ROR_TRY(first_nodes(immersed_mesh_));
  std::vector<SubMatrix> out;
  out.reserve(2 * components_.size());
  for (const auto& c : components_) {
    // Both halves share this id except for its lowest bit, cleared for the first block and set for
    // the transpose: 12 or 13 both give 12 and 13. The guards end with the block, before the
    // matrices are created.
    std::uint64_t h = 0;
    {
      auto gm = m.read();
      auto gn = n.read();
      h = constraint_pair_id(*gm, *gn, c.variable, c.target_dual, c.multiplier, c.imposed_value, std::nullopt);
    }
    SubMatrix cb = ROR_TRY(SubMatrix::create(m, n, {c.imposed_value}, {c.variable}, DofOrdering::NodesThenVars,
                                             Symmetry::half(h & ~std::uint64_t{1})));
    SubMatrix ct = ROR_TRY(SubMatrix::create(n, m, {c.target_dual}, {c.multiplier}, DofOrdering::NodesThenVars,
                                             Symmetry::half(h | std::uint64_t{1})));
    {
      // The guards are held over the whole loop and handed to each add_entry_with call.
      auto gm = m.read();
      auto gn = n.read();
      for (std::size_t k = 0; k < hosts_.size(); ++k) {
        if (k >= multipliers.size()) return fail("index {} out of bounds (len={})", k, multipliers.size());
        if (k >= immersed.size()) return fail("index {} out of bounds (len={})", k, immersed.size());
        const NodeId mk = multipliers[k], ik = immersed[k];
        // Each coefficient goes in twice with row and column swapped. Changing one call without
        // its partner would break the transpose relation that the paired ids declare.
        ROR_TRY(cb.add_entry_with(*gm, *gn, mk, c.imposed_value, ik, c.variable, 1.0));
        ROR_TRY(ct.add_entry_with(*gn, *gm, ik, c.target_dual, mk, c.multiplier, 1.0));
        const HostBinding& b = hosts_[k];
        const std::size_t count = std::min(b.nodes.size(), b.weights.size());
        for (std::size_t j = 0; j < count; ++j) {
          ROR_TRY(cb.add_entry_with(*gm, *gn, mk, c.imposed_value, b.nodes[j], c.variable, -b.weights[j]));
          ROR_TRY(ct.add_entry_with(*gn, *gm, b.nodes[j], c.target_dual, mk, c.multiplier, -b.weights[j]));
        }
      }
    }
    out.push_back(std::move(cb));
    out.push_back(std::move(ct));
  }
  return out;
}

std::string Embedded::display() const {
  return fmt::format("SubModel<Embedded>: {} immersed node(s), {} component(s)", hosts_.size(), components_.size());
}

std::string Embedded::render(const DumpOptions&) const {
  std::string out = fmt::format("SubModel<Embedded>\n  immersed nodes: {}\n  components:", hosts_.size());
  for (const auto& c : components_)
    out += fmt::format("\n    {} (dual {}, multiplier {}, imposed {})", c.variable, c.target_dual, c.multiplier,
                       c.imposed_value);
  return out;
}

// Applied to an object filled from a record, whose parts could disagree with one another. Each
// step makes the next one's indexing valid: one sub-mesh per mesh, then equal lengths, then
// membership of the nodes.
Status Embedded::check_structure() const {
  if (components_.empty()) return fail("Embedded: at least one component is required");
  const Mesh* meshes[] = {&immersed_mesh_, &multiplier_mesh_, &constrained_mesh_};
  const char* names[] = {"immersed_mesh", "multiplier_mesh", "constrained_mesh"};
  const CoordsHandle coords = ROR_TRY(immersed_mesh_.coords());
  // Entries 0, 1 and 2 are the immersed, multiplier and constrained nodes, in the order of
  // `meshes`.
  std::vector<std::vector<NodeId>> nodes;
  for (std::size_t i = 0; i < 3; ++i) {
    const Mesh& mesh = *meshes[i];
    ROR_TRY(check_one_poi1_submesh(mesh, "Embedded", names[i]));
    if (!same(coords, ROR_TRY(mesh.coords())))
      return fail("Embedded: {} lies on another Coords than immersed_mesh", names[i]);
    auto g = mesh.subs[0].read();
    nodes.emplace_back(g->connectivity().begin(), g->connectivity().end());
  }
  // The blocks hold the multiplier and the constrained sub-meshes locked
  // together: one sub-mesh in both places would be locked twice.
  if (same(multiplier_mesh_.subs[0], constrained_mesh_.subs[0]))
    return fail("Embedded: multiplier_mesh and constrained_mesh are one submesh");
  // Equal lengths let one k index the bindings, the immersed nodes and the multipliers in the
  // loops here and in stiffness_blocks.
  if (nodes[0].size() != hosts_.size() || nodes[1].size() != hosts_.size())
    return fail("Embedded: {} host binding(s) for {} immersed and {} multiplier node(s)", hosts_.size(),
                nodes[0].size(), nodes[1].size());
  // stiffness_blocks addresses its entries by node id within the constrained sub-mesh, so a node
  // absent from it would have no row or column to go to.
  const std::unordered_set<NodeId> constrained(nodes[2].begin(), nodes[2].end());
  for (std::size_t k = 0; k < hosts_.size(); ++k) {
    const HostBinding& b = hosts_[k];
    if (b.nodes.size() != b.weights.size())
      return fail("Embedded: host binding {} has {} node(s) but {} weight(s)", k, b.nodes.size(), b.weights.size());
    if (!constrained.contains(nodes[0][k]))
      return fail("Embedded: immersed node {} is missing from constrained_mesh", nodes[0][k]);
    for (NodeId id : b.nodes)
      if (!constrained.contains(id)) return fail("Embedded: host node {} is missing from constrained_mesh", id);
  }
  // Run for its refusals alone, the list being dropped: a tie whose terms cancel is caught at load
  // time rather than at solve.
  ROR_TRY(relations());
  return {};
}

Result<Embedded> Embedded::from_record(Record r) {
  Embedded e;
  e.immersed_mesh_ = std::move(r.immersed_mesh);
  e.multiplier_mesh_ = std::move(r.multiplier_mesh);
  e.constrained_mesh_ = std::move(r.constrained_mesh);
  e.hosts_ = std::move(r.hosts);
  e.components_ = std::move(r.components);
  // check_structure reads the members, so they are filled first; on failure the object is dropped
  // and the error is reported as a damaged file.
  if (Status s = e.check_structure(); !s.ok()) return file_damaged(s.error());
  return e;
}

}  // namespace ror
