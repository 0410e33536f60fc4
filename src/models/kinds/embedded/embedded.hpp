// Embedded nodes: every node i of an immersed mesh (a bar lying in a
// solid, say) follows the interpolation of a host mesh at its position,
// per tied component,
//   u(i) − Σ_j w_j · u(h_j) = g,
// h_j the nodes of the host cell that contains node i and w_j the host
// shape functions there, located once at construction (moving nodes later
// does not re-locate them). g is the load at (multiplier node of i,
// "imposed_<variable>"), 0 unless set, which makes a rigid tie; the
// multiplier is "lambda_<variable>". Each immersed node gets a fresh
// multiplier node at its position.
//
// An immersed node that is itself a node of its host cell would tie u(i)
// to itself (+1 and −1 on one unknown, a singular system): it is refused.
#pragma once

#include <cstdint>

#include "models/kinds/constraint/frame.hpp"

namespace ror {

class Embedded final : public ConstraintKind {
 public:
  // The host cell's nodes (connectivity order) and their shape functions
  // at the immersed node.
  // Both are nested records of the archive form, each read by a reader
  // of its own (a record cut short inside one names it).
  struct HostBinding {
    static constexpr std::string_view kName = "HostBinding";
    std::vector<NodeId> nodes;
    std::vector<double> weights;

    template <class Self, class V>
    static Status describe(Self& b, V& v) {
      return v(b.nodes, b.weights);
    }
  };
  struct Component {
    static constexpr std::string_view kName = "Component";
    std::string variable;
    std::string target_dual;
    std::string multiplier;
    std::string imposed_value;

    template <class Self, class V>
    static Status describe(Self& c, V& v) {
      return v(c.variable, c.target_dual, c.multiplier, c.imposed_value);
    }
  };

  // The archive record: immersed_mesh, multiplier_mesh, constrained_mesh,
  // hosts, components.
  struct Record {
    static constexpr std::string_view kName = "Embedded";
    Mesh immersed_mesh;
    Mesh multiplier_mesh;
    Mesh constrained_mesh;
    std::vector<HostBinding> hosts;
    std::vector<Component> components;

    template <class Self, class V>
    static Status describe(Self& r, V& v) {
      return v(r.immersed_mesh, r.multiplier_mesh, r.constrained_mesh, r.hosts, r.components);
    }
  };

  // Checks, in order: every variable is a primal of `target`; at least
  // one; both meshes on one Coords; the immersed mesh has a node; every
  // immersed node lies in the host (within `tol` of a host cell in
  // reference coordinates); no immersed node is a node of its own host
  // cell. Only then are the multiplier nodes added to the Coords.
  static Result<Embedded> create(const Model& target, const Mesh& immersed, const Mesh& host,
                                 std::span<const std::string> variables, double tol);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Embedded; }
  std::vector<std::string> primal_vars() const override;
  std::vector<std::string> dual_vars() const override;

  const Mesh& multiplier_mesh() const override { return multiplier_mesh_; }
  // Component-major: relation c · (binding count) + k ties immersed node k
  // for component c.
  Result<std::vector<Relation>> relations() const override;
  Result<std::vector<SubMatrix>> stiffness_blocks() const override;

  // The node at position k of the first sub-mesh of the immersed
  // (multiplier) mesh: "index {} out of bounds (len={})".
  Result<NodeId> immersed_node(std::size_t k) const;
  Result<NodeId> multiplier_node(std::size_t k) const;

  std::string display() const override;
  std::string render(const DumpOptions& o) const override;

  Record record() const { return {immersed_mesh_, multiplier_mesh_, constrained_mesh_, hosts_, components_}; }
  // Relations and blocks index the meshes by binding position: a record
  // whose parts do not line up would read past a connectivity or add an
  // entry outside a block's support.
  static Result<Embedded> from_record(Record r);

  const Mesh& immersed_mesh() const { return immersed_mesh_; }
  const Mesh& constrained_mesh() const { return constrained_mesh_; }
  const std::vector<HostBinding>& hosts() const { return hosts_; }
  const std::vector<Component>& components() const { return components_; }

 private:
  Embedded() = default;
  // The structure that relations and blocks index through, for a record
  // read from a file.
  Status check_structure() const;

  Mesh immersed_mesh_;
  Mesh multiplier_mesh_;
  Mesh constrained_mesh_;
  std::vector<HostBinding> hosts_;
  std::vector<Component> components_;
};

}  // namespace ror
