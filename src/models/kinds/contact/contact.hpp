// Unilateral contact: frictionless node-to-surface contact, linearised
// about the configuration in which it is built. Every distinct slave node
// is paired once with its closest facet of an oriented master surface
// (normals pointing toward the slave body): the facet's nodes a_l, the
// interpolation weights w_l at the foot, the facet's unit normal n and the
// initial signed gap g₀. Relation i, with multiplier node m_i:
//   Σ_k n_k (u_k(s_i) − Σ_l w_l u_k(a_l)) ≥ g(m_i, "contact_gap"),
// and the load `contact_gaps` puts −g₀ there, so the relation reads
// "initial gap plus the normal relative displacement stays ≥ 0".
//
// Terms on one degree of freedom are merged as every constraint kind
// merges them (merge_relation_terms): coefficients summed, a sum within
// round-off of its parts dropped, a term met once kept. A relation left
// with nothing to state (a slave node that is itself a node of its master
// facet, whose weight there is 1 up to round-off) is refused at
// construction.
#pragma once

#include "models/kinds/constraint/frame.hpp"

namespace ror {

// Pairings and components are nested in the contact's archive record,
// read inline.
struct ContactPairing {
  std::vector<NodeId> nodes;
  std::vector<double> weights;
  std::vector<double> normal;
  double gap = 0.0;

  template <class Self, class V>
  static Status describe(Self& p, V& v) {
    return v(p.nodes, p.weights, p.normal, p.gap);
  }
};

struct ContactComponent {
  std::string variable;
  std::string target_dual;

  template <class Self, class V>
  static Status describe(Self& c, V& v) {
    return v(c.variable, c.target_dual);
  }
};

// The archive record: slave_mesh, multiplier_mesh, support_mesh, pairings,
// components, multiplier, imposed_value.
struct ContactRecord {
  static constexpr std::string_view kName = "Contact";
  Mesh slave_mesh;
  Mesh multiplier_mesh;
  Mesh support_mesh;
  std::vector<ContactPairing> pairings;
  std::vector<ContactComponent> components;
  MultiplierNames names;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(v(r.slave_mesh, r.multiplier_mesh, r.support_mesh, r.pairings, r.components));
    return MultiplierNames::describe(r.names, v);
  }
};

class Contact final : public SingleMultiplierKind {
 public:
  // Checks, in order: every variable is a primal of `target`; both meshes
  // have a sub-mesh and share one Coords; one variable per space
  // dimension; the slave mesh has a node; the slave nodes are alive; the
  // projection onto the master succeeds; no relation cancels. Only then
  // are the multiplier nodes added to the Coords.
  static Result<Contact> create(const Model& target, const Mesh& slave, const Mesh& master,
                                std::span<const std::string> variables);
  static std::string default_multiplier() { return "lambda_contact"; }
  static std::string default_imposed_value() { return "contact_gap"; }

  SubModelKindIndex kind() const override { return SubModelKindIndex::Contact; }
  Result<std::vector<Relation>> relations() const override;
  Result<std::vector<SubMatrix>> stiffness_blocks() const override;

  std::string display() const override;
  std::string render(const DumpOptions& o) const override;

  using Record = ContactRecord;
  Record record() const;
  // Relations and blocks read slave i, multiplier i and pairing i together
  // and place every term on the support mesh: a record that breaks this
  // would index past a connectivity or fail at assembly.
  static Result<Contact> from_record(Record r);

  const Mesh& slave_mesh() const { return slave_mesh_; }
  const Mesh& support_mesh() const { return support_mesh_; }
  const std::vector<ContactPairing>& pairings() const { return pairings_; }
  const std::vector<ContactComponent>& components() const { return components_; }
  // The node of cell i of the first sub-mesh of the slave (multiplier)
  // mesh: "index 0 out of bounds (len=0)" for a mesh without sub-mesh.
  Result<NodeId> slave_node(std::size_t i) const;
  Result<NodeId> multiplier_node(std::size_t i) const;

 private:
  Contact() = default;
  // The structural checks of an archived record: what relations and
  // blocks rely on.
  Status check_record() const;

  Mesh slave_mesh_, support_mesh_;
  std::vector<ContactPairing> pairings_;
  std::vector<ContactComponent> components_;
};


}  // namespace ror
