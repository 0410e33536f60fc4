/*
 * Builds the contact constraint between a slave mesh and a master surface, and turns it into
 * relations and matrix blocks. Contact::create checks its input, projects each distinct slave node
 * onto the master, keeps the result as one pairing per node and adds the multiplier nodes last.
 * The relations are rebuilt from the pairings at each call, and the stiffness blocks are filled
 * from those relations, so one function, relation_terms, fixes the coefficients for both. Slave
 * cell i, multiplier cell i and pairing i belong together throughout. An archived contact comes
 * back through from_record, which checks that match again before the object is handed out.
 */
#include "models/kinds/contact/contact.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/format.hpp"
#include "models/kinds/body_cells.hpp"
#include "models/kinds/register.hpp"
#include "models/model.hpp"
#include "geometry/project.hpp"
#include "geometry/barycenter.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Contact, Contact);

namespace {

// The connectivity of the first sub-mesh of `mesh` (a copy, read under its
// lock): "index 0 out of bounds (len=0)" for a mesh without sub-mesh.
Result<std::vector<NodeId>> first_connectivity(const Mesh& mesh) {
  if (mesh.subs.empty()) return fail("index {} out of bounds (len={})", 0, 0);
  auto g = mesh.subs.front().read();
  const auto c = g->connectivity();
  return std::vector<NodeId>(c.begin(), c.end());
}

// The terms of one pairing's relation: per component, the slave's term
// with the normal component, then one term per facet node with −w·n;
// then merged per (node, variable) by the constraints' shared merge
// (first position kept, coefficients summed, a sum within round-off of
// its parts dropped). Fails when nothing is left to state: the slave node
// is a node of its own facet, where its weight is 1 up to round-off.
Result<std::vector<ConstraintTerm>> relation_terms(NodeId slave, const ContactPairing& p,
                                                   std::span<const ContactComponent> components) {
  Relation r;
  // With unequal lengths the extra values are ignored rather than read past the end; create and
  // check_record refuse a component count that differs from the space dimension.
  const std::size_t nk = std::min(p.normal.size(), components.size());
  const std::size_t nl = std::min(p.nodes.size(), p.weights.size());
  r.terms.reserve(nk * (nl + 1));
  for (std::size_t k = 0; k < nk; ++k) {
    const ContactComponent& c = components[k];
    // For slave 7 with normal (0.6, 0.8) on facet nodes 3 and 4 with weights 0.25 and 0.75, the
    // u_x terms are 0.6, -0.15, -0.45 and the u_y terms 0.8, -0.2, -0.6. Each axis sums to zero,
    // so moving both bodies together leaves the relation unchanged.
    r.terms.push_back(ConstraintTerm{slave, c.variable, c.target_dual, p.normal[k]});
    for (std::size_t l = 0; l < nl; ++l)
      r.terms.push_back(ConstraintTerm{p.nodes[l], c.variable, c.target_dual, -p.weights[l] * p.normal[k]});
  }
  // The merge's own error is dropped in favour of one that names the slave node, which is why the
  // index given here is a plain 0.
  if (!merge_relation_terms(r, "Contact", 0).ok())
    return fail(
        "Contact: the relation of slave node {} has no term left once its terms on the same degree of freedom are "
        "merged — the node is a node of the master facet it is paired with, so its coefficients cancel; take it out "
        "of the slave mesh or of the master surface",
        slave);
  // The terms are a member of r, not a local variable, so without the move they would be copied.
  return std::move(r.terms);
}

// The normal's k-th component multiplies the k-th variable, so the k-th
// variable must be the displacement along axis k: its name ends in "_"
// and the axis letter ("u_x", "u_y", "u_z"). A list in another order (one
// built from a set or a dict) would pair each normal component with the
// displacement of another axis and let the bodies pass through each other
// without a word.
Status axis_ordered(std::span<const std::string> variables) {
  static constexpr char kAxes[3] = {'x', 'y', 'z'};
  // A list longer than three is refused before the loop, which keeps kAxes[k] in range.
  bool ordered = variables.size() <= 3;
  for (std::size_t k = 0; ordered && k < variables.size(); ++k) {
    const std::string& v = variables[k];
    // The length is tested first because size() - 2 would wrap around on a shorter name.
    ordered = v.size() >= 2 && v[v.size() - 2] == '_' && v.back() == kAxes[k];
  }
  if (ordered) return {};
  // The advice keeps the prefix the names share ("u" for "u_z").
  std::string prefix = "u";
  if (!variables.empty()) {
    const std::string& v = variables.front();
    const std::size_t cut = v.rfind('_');
    // A name with no underscore, or with nothing before it, leaves the prefix at "u". For [v_y,
    // v_x] the prefix is "v" and the advice reads [v_x, v_y].
    if (cut != std::string::npos && cut > 0) prefix = v.substr(0, cut);
  }
  std::string given, wanted;
  for (std::size_t k = 0; k < variables.size(); ++k) {
    given += fmt::format("{}{}", k ? ", " : "", variables[k]);
    if (k < 3) wanted += fmt::format("{}{}_{}", k ? ", " : "", prefix, kAxes[k]);
  }
  return fail(
      "Contact: the variables [{}] are not one displacement per axis in axis order — the normal's k-th component "
      "multiplies the k-th variable: give [{}]",
      given, wanted);
}

}  // namespace

Result<Contact> Contact::create(const Model& target, const Mesh& slave, const Mesh& master,
                                std::span<const std::string> variables) {
  std::vector<ContactComponent> components;
  components.reserve(variables.size());
  // Components keep the order of the variables given, since component k is later multiplied by the
  // normal's k-th value.
  for (const auto& v : variables)
    components.push_back(ContactComponent{v, ROR_TRY(constrained_dual(target, v, "Contact"))});
  ROR_TRY(distinct_variables(variables, "Contact"));
  const CoordsHandle coords = ROR_TRY(slave.coords());
  const CoordsHandle master_coords = ROR_TRY(master.coords());
  if (!same(coords, master_coords)) return fail("Contact: slave and master meshes must share a Coords");
  std::size_t d = 0;
  {
    // The read guard ends with this block, so it is not held when the later steps lock the Coords
    // themselves or add nodes to it.
    auto g = coords.read();
    d = g->dim();
  }
  if (components.size() != d)
    return fail(
        "Contact: {} component(s) for a {}-D space — the normal couples every displacement component, give one "
        "(variable, dual) pair per dimension, in ambient order",
        components.size(), d);
  ROR_TRY(axis_ordered(variables));
  // A node shared by several slave cells counts once and so gets one relation. The order of this
  // list is the index i that the pairings and the multiplier nodes follow.
  const std::vector<NodeId> slaves = unique_nodes(slave.subs);
  if (slaves.empty()) return fail("Contact: slave mesh carries no node");
  {
    std::vector<std::string> duals;
    for (const auto& c : components) duals.push_back(c.target_dual);
    ROR_TRY(check_cells_on_body(target, duals, slave.subs, "Contact", "the slave mesh", TermNodes::OfBodyOrNone));
    ROR_TRY(check_cells_on_body(target, duals, master.subs, "Contact", "the master surface", TermNodes::OfBodyOrNone));
  }
  Contact c;
  c.slave_mesh_ = Mesh::from_submesh(ROR_TRY(SubMesh::poi1_from_node_ids(coords, slaves)));
  std::vector<std::vector<double>> points;
  points.reserve(slaves.size());
  {
    // The positions are copied out under the lock, so the projection below works on its own data
    // with no guard held here.
    auto g = coords.read();
    for (NodeId id : slaves) {
      const std::span<const double> p = ROR_TRY(g->position(id));
      points.emplace_back(p.begin(), p.end());
    }
  }
  // Projection i must answer point i: the loops below match the pairings to the slaves by index
  // alone.
  std::vector<ops::geom::Projection> projections = ROR_TRY(ops::geom::project_points(master, points));
  c.pairings_.reserve(projections.size());
  for (auto& p : projections)
    c.pairings_.push_back(ContactPairing{std::move(p.nodes), std::move(p.weights), std::move(p.normal), p.gap});
  // Slave nodes that are nodes of the master surface itself: the two
  // sides share their nodes there (a conforming interface, as a mesher's
  // fragment makes), so they are joined, not in contact. Several of them
  // are named at once rather than one refusal per node.
  {
    const std::vector<NodeId> masters = unique_nodes(master.subs);
    const std::unordered_set<NodeId> on_master(masters.begin(), masters.end());
    std::size_t shared = 0;
    NodeId first = 0;
    // The counter moves only for nodes found on the master, so first keeps the earliest in slave
    // order: slaves 4, 5, 6 against master nodes 5, 6 give shared = 2 and first = 5.
    for (NodeId id : slaves)
      if (on_master.contains(id) && shared++ == 0) first = id;
    // A single shared node passes here; if it belongs to the facet it is paired with,
    // relation_terms refuses it by name below.
    if (shared > 1)
      return fail(
          "Contact: {} of the {} slave nodes (node {} first) are nodes of the master surface — these bodies already "
          "share their nodes there, so they are joined, not in contact: mesh them apart (each body with its own "
          "nodes on the interface) to let them touch and separate, or leave the contact out to keep them joined",
          shared, slaves.size(), first);
  }
  // Every relation must state something before the multiplier nodes are
  // added: a refused contact leaves the Coords as it was.
  for (std::size_t i = 0; i < slaves.size(); ++i) ROR_TRY(relation_terms(slaves[i], c.pairings_[i], components));
  // The barycenter of a one-node cell is the node's own place, so each multiplier node sits on its
  // slave node, in the same cell order.
  c.multiplier_mesh_ = ROR_TRY(ops::mesh::barycenter(c.slave_mesh_));
  // The support lists the slaves, then each master node at its first use: slaves 7, 8 with facets
  // {3, 4} and {4, 5} give 7, 8, 3, 4, 5. A node listed twice would give its unknowns two places
  // in the blocks.
  std::vector<NodeId> support = slaves;
  std::unordered_set<NodeId> seen(slaves.begin(), slaves.end());
  for (const auto& p : c.pairings_)
    for (NodeId id : p.nodes)
      if (seen.insert(id).second) support.push_back(id);
  c.support_mesh_ = Mesh::from_submesh(ROR_TRY(SubMesh::poi1_from_node_ids(coords, support)));
  // The components are moved only now because the relation check above still reads them.
  c.components_ = std::move(components);
  c.multiplier_ = default_multiplier();
  c.imposed_value_ = default_imposed_value();
  return c;
}

Result<NodeId> Contact::slave_node(std::size_t i) const {
  if (slave_mesh_.subs.empty()) return fail("index {} out of bounds (len={})", 0, 0);
  auto g = slave_mesh_.subs.front().read();
  const auto c = g->connectivity();
  if (i >= c.size()) return fail("index {} out of bounds (len={})", i, c.size());
  return c[i];
}

Result<NodeId> Contact::multiplier_node(std::size_t i) const {
  if (multiplier_mesh_.subs.empty()) return fail("index {} out of bounds (len={})", 0, 0);
  auto g = multiplier_mesh_.subs.front().read();
  const auto c = g->connectivity();
  if (i >= c.size()) return fail("index {} out of bounds (len={})", i, c.size());
  return c[i];
}

// Only the stored pairings are read, not the current positions, so normals and weights stay those
// of the configuration the contact was built in.
Result<std::vector<Relation>> Contact::relations() const {
  const std::vector<NodeId> mult = ROR_TRY(first_connectivity(multiplier_mesh_));
  const std::vector<NodeId> slaves = ROR_TRY(first_connectivity(slave_mesh_));
  std::vector<Relation> out;
  out.reserve(pairings_.size());
  for (std::size_t i = 0; i < pairings_.size(); ++i) {
    if (i >= mult.size()) return fail("index {} out of bounds (len={})", i, mult.size());
    if (i >= slaves.size()) return fail("index {} out of bounds (len={})", i, slaves.size());
    Relation r;
    // The right-hand side is a name, not a number: the gap reaches the relation through the load.
    // With an initial gap of 0.1 the load is -0.1, and the relation lets the slave approach by at
    // most 0.1 along the normal.
    r.rhs = imposed_value_;
    r.node = mult[i];
    r.sense = RelationSense::Ge;
    r.terms = ROR_TRY(relation_terms(slaves[i], pairings_[i], components_));
    out.push_back(std::move(r));
  }
  return out;
}

// Gives the coupling matrix and its transpose. The first has a row per multiplier node and columns
// for the displacements of the support; the second carries the same coefficients back onto the
// displacement duals.
Result<std::vector<SubMatrix>> Contact::stiffness_blocks() const {
  if (multiplier_mesh_.subs.empty() || support_mesh_.subs.empty()) return fail("index {} out of bounds (len={})", 0, 0);
  const SubMeshHandle& m = multiplier_mesh_.subs.front();
  const SubMeshHandle& n = support_mesh_.subs.front();
  const std::vector<Relation> rels = ROR_TRY(relations());
  // The hash covers the nodes and the names but no coefficient, and both blocks derive their
  // symmetry identifiers from it.
  Fnv1a h;
  {
    auto gm = m.read();
    auto gn = n.read();
    for (NodeId id : gm->connectivity()) h.u32(id);
    for (NodeId id : gn->connectivity()) h.u32(id);
  }
  h.text(multiplier_);
  h.text(imposed_value_);
  std::vector<std::string> variables, duals;
  for (const auto& c : components_) {
    h.text(c.variable);
    h.text(c.target_dual);
    variables.push_back(c.variable);
    duals.push_back(c.target_dual);
  }
  const std::uint64_t id = h.value();
  // The two halves share every bit of the identifier but the lowest, cleared here and set in the
  // transpose: a hash ending in 0x2B gives 0x2A and 0x2B.
  SubMatrix c = ROR_TRY(SubMatrix::create(m, n, {imposed_value_}, variables, DofOrdering::NodesThenVars,
                                          Symmetry::half(id & ~std::uint64_t{1})));
  SubMatrix ct = ROR_TRY(SubMatrix::create(n, m, duals, {multiplier_}, DofOrdering::NodesThenVars,
                                           Symmetry::half(id | std::uint64_t{1})));
  {
    // Both guards are held for the whole fill and passed to each call.
    auto gm = m.read();
    auto gn = n.read();
    for (const Relation& r : rels)
      for (const ConstraintTerm& t : r.terms) {
        // Each term is entered twice with one coefficient, row and column swapped; changing one
        // call without the other would break the symmetry the two blocks declare.
        ROR_TRY(c.add_entry_with(*gm, *gn, r.node, imposed_value_, t.node, t.variable, t.coefficient));
        ROR_TRY(ct.add_entry_with(*gn, *gm, t.node, t.dual, r.node, multiplier_, t.coefficient));
      }
  }
  std::vector<SubMatrix> out;
  out.push_back(std::move(c));
  out.push_back(std::move(ct));
  return out;
}

std::string Contact::display() const {
  return fmt::format("SubModel<Contact>: {} slave node(s), {} component(s)", pairings_.size(), components_.size());
}

std::string Contact::render(const DumpOptions&) const {
  std::string out = fmt::format(
      "SubModel<Contact>\n  primal var(s): {} (multiplier)\n  dual var(s):   {} (imposed value / −g₀)\n  slave nodes: "
      "{}\n  components:",
      multiplier_, imposed_value_, pairings_.size());
  for (const auto& c : components_) out += fmt::format("\n    {} (dual {})", c.variable, c.target_dual);
  return out;
}

// The fields are filled by position and the first three share a type, so swapping two meshes would
// still compile.
ContactRecord Contact::record() const {
  return {slave_mesh_, multiplier_mesh_, support_mesh_, pairings_, components_, multiplier_names()};
}

Status Contact::check_record() const {
  // These three checks come first because the lines below take the front sub-mesh of each mesh,
  // which needs one to exist.
  ROR_TRY(check_one_poi1_submesh(slave_mesh_, "Contact", "slave_mesh"));
  ROR_TRY(check_one_poi1_submesh(multiplier_mesh_, "Contact", "multiplier_mesh"));
  ROR_TRY(check_one_poi1_submesh(support_mesh_, "Contact", "support_mesh"));
  // The blocks lock the multiplier and the support sub-meshes together.
  if (same(multiplier_mesh_.subs.front(), support_mesh_.subs.front()))
    return fail("Contact: multiplier_mesh and support_mesh are one submesh");
  const CoordsHandle coords = ROR_TRY(slave_mesh_.coords());
  if (!same(coords, ROR_TRY(multiplier_mesh_.coords())) || !same(coords, ROR_TRY(support_mesh_.coords())))
    return fail("Contact: slave, multiplier and support meshes must share a Coords");
  std::size_t d = 0;
  {
    auto g = coords.read();
    d = g->dim();
  }
  if (components_.size() != d)
    return fail("Contact: {} component(s) for a {}-D space", components_.size(), d);
  const std::vector<NodeId> slaves = ROR_TRY(first_connectivity(slave_mesh_));
  const std::vector<NodeId> mult = ROR_TRY(first_connectivity(multiplier_mesh_));
  const std::vector<NodeId> support = ROR_TRY(first_connectivity(support_mesh_));
  // Equal counts are what make slaves[i] valid in the loop below.
  if (slaves.size() != pairings_.size() || mult.size() != pairings_.size())
    return fail("Contact: {} slave node(s) and {} multiplier node(s) for {} pairing(s)", slaves.size(), mult.size(),
                pairings_.size());
  const std::unordered_set<NodeId> in_support(support.begin(), support.end());
  for (std::size_t i = 0; i < pairings_.size(); ++i) {
    const ContactPairing& p = pairings_[i];
    // Without this check, relation_terms would quietly cut a pairing to its shorter list and drop
    // terms.
    if (p.nodes.size() != p.weights.size() || p.normal.size() != d)
      return fail("Contact: pairing {} has {} node(s), {} weight(s) and a normal of {} value(s) in a {}-D space", i,
                  p.nodes.size(), p.weights.size(), p.normal.size(), d);
    if (!in_support.contains(slaves[i]))
      return fail("Contact: slave node {} is not in the support mesh", slaves[i]);
    for (NodeId id : p.nodes)
      if (!in_support.contains(id)) return fail("Contact: master node {} of pairing {} is not in the support mesh", id, i);
  }
  return {};
}

// The fields are moved in before any check because the checks are methods of the contact itself;
// on failure the half-trusted object is discarded and only the error leaves.
Result<Contact> Contact::from_record(Record r) {
  Contact c;
  c.slave_mesh_ = std::move(r.slave_mesh);
  c.multiplier_mesh_ = std::move(r.multiplier_mesh);
  c.support_mesh_ = std::move(r.support_mesh);
  c.pairings_ = std::move(r.pairings);
  c.components_ = std::move(r.components);
  c.set_multiplier_names(std::move(r.names));
  Status s = c.check_record();
  // The relations are built only for their error, which catches pairings whose terms cancel. This
  // runs after the structural checks, whose failure is reported first.
  if (s.ok()) {
    if (auto rel = c.relations(); !rel.ok()) s = std::move(rel).error();
  }
  if (!s.ok()) return file_damaged(s.error());
  return c;
}

}  // namespace ror
