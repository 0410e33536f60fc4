// Node fields: named components of 64-bit values on the nodes of point
// sub-meshes.
//
// A `SubNodeField` (a zone) is a table of rows on one sealed POI1
// sub-mesh, its support: row i belongs to the node of cell i, and holds one
// value per component (node-major, row i component c at i * nc + c). A zone
// is created zero-filled and afterwards changes only its values.
//
// A `NodeField` is an ordered list of shared zone handles, all on one
// registry (compared by identity). Zones may carry different components and
// share nodes (an interface node lies in the point views of two
// sub-meshes); a read takes the first zone, in list order, that defines
// both the node and the component, and `check` verifies that overlapping
// zones agree. Copying a field copies its list, never the zones.
//
// Lock order: a zone before its support sub-mesh, the support before its
// registry. In-place field operations lock one zone at a time, in field
// order; a read view (`NodeFieldView`) locks every distinct zone, then
// every distinct support, in field order, once each (a field may list a
// zone twice, and two zones may share a support). A thread holding a zone's
// write lock must not build a view of a field containing that zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/aggregate.hpp"
#include "containers/field.hpp"
#include "containers/field/field_surface.hpp"
#include "containers/field/zone_surface.hpp"
#include "containers/mesh/mesh.hpp"
#include "containers/mesh/submesh.hpp"
#include "containers/coords.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "core/handle.hpp"
#include "core/once_cell.hpp"

namespace ror {

class SubNodeField : public ZoneSurface<SubNodeField> {
 public:
  static constexpr const char* kHandleName = "SubNodeField";

  // A zero-filled zone on a POI1 sub-mesh, which it seals. Checks, in this
  // order, before anything is sealed: "SubNodeField requires at least one
  // component", "duplicate component name: {}", "SubNodeField requires a
  // POI1 SubMesh, got {}". The caller holds no lock of the support.
  static Result<SubNodeField> from_poi1(const SubMeshHandle& support, ComponentNames components);
  // The same on any sub-mesh: a POI1 sub-mesh is used as is, any other on
  // its point view (the sub-mesh itself is then not sealed).
  static Result<SubNodeField> from_support(const SubMeshHandle& support, ComponentNames components);
  // A zone from stored parts (the archive reader): the name checks, a POI1
  // support and node_count * component_count values, else an error.
  static Result<SubNodeField> from_parts(SubMeshHandle support, ComponentNames components, FieldValues values);

  // Copies share the support and copy names and values.
  SubNodeField(const SubNodeField&) = default;
  SubNodeField(SubNodeField&&) noexcept = default;
  SubNodeField& operator=(const SubNodeField&) = default;
  SubNodeField& operator=(SubNodeField&&) noexcept = default;
  // A copy whose values are copied in parallel pieces (a large zone's copy
  // is bound by memory bandwidth and page faults, which one thread cannot
  // hide).
  SubNodeField clone() const { return derived(components_, field_kernels::copy_values(values_)); }

  const SubMeshHandle& support() const { return support_; }
  const ComponentNames& components() const { return components_; }
  std::size_t component_count() const { return components_.size(); }
  std::size_t node_count() const { return values_.size() / components_.size(); }
  std::size_t row_count() const { return node_count(); }
  std::span<const double> values() const { return values_; }
  std::span<double> values_mut() { return values_; }
  std::span<const double> row(std::size_t r) const {
    return std::span<const double>(values_).subspan(r * components_.size(), components_.size());
  }
  bool same_support(const SubNodeField& o) const { return same(support_, o.support_); }

  // Entry access by row and component index: "node index {} ≥ node_count
  // {}" (tested first), then "component index {} ≥ component_count {}".
  Result<double> get(std::size_t row, std::size_t c) const;
  Status set(std::size_t row, std::size_t c, double v);
  // Entry access by node and name: "node {} not in field support" (tested
  // first), then "unknown component: {}". A node listed several times by
  // its support is addressed at its first row.
  Result<double> value(NodeId node, std::string_view component) const;
  Status set_value(NodeId node, std::string_view component, double v);

  // The first row of the node (takes the support's read lock), or nullopt.
  std::optional<std::size_t> index_of(NodeId node) const;
  // The same, for callers that already hold the support's read lock.
  std::optional<std::size_t> row_in(const SubMesh& locked_support, NodeId node) const;
  // One id per row, in row order (a copy of the support's connectivity).
  std::vector<NodeId> node_ids() const;
  CoordsHandle coords() const;
  // A new, unsealed POI1 sub-mesh on the same registry over the support's
  // nodes in row order (not the support itself), and a one-part mesh of it.
  Result<SubMesh> support_submesh() const;
  Result<Mesh> support_mesh() const;

  // The shared zone surface (in-place component operations, new zones,
  // reductions, masks) comes from ZoneSurface.

  // A zone on the same support and row count with other names and values
  // (values.size() == row_count() * names.size()); no checks.
  SubNodeField derived(ComponentNames names, FieldValues values) const;

  // "SubNodeField: 4 node(s), 2 component(s) [u_x, u_y]"
  std::string display() const;
  // SubNodeField { support: <SubMesh #..>, node_count: 4, components: ["u_x", "u_y"] }
  std::string debug(bool pretty) const;
  // The display line, "  support: <SubMesh #..>", then a table of one row
  // per node (node id, then each component's value). Takes the support's
  // read lock for the node ids.
  std::string dump(const DumpOptions& o) const;

 private:
  SubNodeField(SubMeshHandle support, ComponentNames components, FieldValues values)
      : support_(std::move(support)), components_(std::move(components)), values_(std::move(values)) {}

  SubMeshHandle support_;
  ComponentNames components_;
  FieldValues values_;
  // For a support that repeats a node: the first row of each distinct node,
  // indexed by its position in the support's node index. Built on first use.
  mutable OnceCell<std::vector<std::uint32_t>> first_rows_;
};

using SubNodeFieldHandle = Handle<SubNodeField>;

class NodeField;

// Per zone entry of a view, the position of each requested name in that
// zone's components, or kMissingComponent.
using ResolvedReads = std::vector<std::vector<std::uint32_t>>;

// A read view of a whole node field: holds the read lock of every distinct
// zone, then of every distinct support, in field order, for its lifetime.
// Its lookups take no lock and may run on many threads at once.
class NodeFieldView {
 public:
  explicit NodeFieldView(const NodeField& field);
  NodeFieldView(NodeFieldView&&) noexcept = default;

  // The union of the zones' component names, in order of first appearance.
  const ComponentNames& components() const { return components_; }
  // Zone entries, in field order (a zone listed twice appears twice).
  std::size_t size() const { return zones_.size(); }
  const SubNodeField& zone(std::size_t i) const { return *zones_[i]; }
  const SubMesh& support(std::size_t i) const { return *supports_[i]; }

  // The value of the first zone that holds both the node and the component.
  std::optional<double> value_opt(NodeId node, std::string_view component) const;
  // For each zone entry, the optional index list of `names`.
  ResolvedReads resolve_reads(std::span<const std::string> names) const;
  // The value of slot k of `reads` for the node: the first zone whose list
  // has a position for k and that holds the node.
  std::optional<double> value_at_slot(NodeId node, std::size_t k, const ResolvedReads& reads) const;
  // Fills out[k * m + j] (m = reads[0].size()) with the value of name j at
  // nodes[k], each (node, name) resolved on its own as value_at_slot does;
  // 0.0 where no zone defines it. `out` holds at least nodes.size() * m.
  void gather_cell(const ResolvedReads& reads, std::span<const NodeId> nodes, std::span<double> out) const;

 private:
  ComponentNames components_;
  std::vector<ReadGuard<SubNodeField>> zone_guards_;
  std::vector<ReadGuard<SubMesh>> support_guards_;
  std::vector<const SubNodeField*> zones_;
  std::vector<const SubMesh*> supports_;
};

class NodeField : public FieldSurface<SubNodeField, NodeField> {
 public:
  static constexpr const char* kName = "NodeField";
  static constexpr const char* kPartNoun = "subfield(s)";

  NodeField() = default;

  // One zero zone per sub-mesh, on its point view: "NodeField: mesh has no
  // submesh", then the zone constructor's name checks.
  static Result<NodeField> create(const Mesh& mesh, std::span<const std::string> names);
  // Zone i with list i: "NodeField: {} component list(s) supplied for {}
  // submesh(es)".
  static Result<NodeField> with(const Mesh& mesh, std::span<const ComponentNames> lists);
  static Result<NodeField> from_submesh(const SubMeshHandle& submesh, ComponentNames names);
  static NodeField from_sub(SubNodeField zone);
  // One zone on a new POI1 sub-mesh of the distinct nodes of `dofs` (first
  // appearance order) with the distinct names; values[i] is stored at
  // dofs[i] (a pair listed twice keeps the later value).
  static Result<NodeField> from_dof_values(const CoordsHandle& coords,
                                           std::span<const std::pair<NodeId, std::string>> dofs,
                                           std::span<const double> values);

  // Aggregate admission: zones on one registry ("mismatched Coords").
  Status check_push(const SubNodeFieldHandle& zone) const;

  // Lookups.
  Result<double> value(NodeId node, std::string_view component) const;
  Result<std::vector<double>> values_at(std::span<const NodeId> nodes, std::string_view component) const;
  std::vector<double> gather(std::span<const std::pair<NodeId, std::string>> pairs) const;
  // Keys hold the node id in their high 32 bits and an index into `names`
  // in their low 32 bits.
  std::vector<double> gather_keys(std::span<const std::uint64_t> keys, std::span<const std::string> names) const;
  std::vector<NodeId> node_ids() const;
  Result<CoordsHandle> coords() const;
  // Zones sharing a node must hold equal values there for the components
  // they both carry (exact comparison, NaN unequal); a zone listed twice is
  // compared once.
  Status check() const;
  NodeFieldView view() const { return NodeFieldView(*this); }

  // Unions: fresh fields over the operands' zones (a handle present twice
  // is taken once), consolidated.
  static Result<NodeField> union_sub(const NodeField& a, const SubNodeFieldHandle& x);
  static Result<NodeField> union_sub_first(const SubNodeFieldHandle& x, const NodeField& a);
  static Result<NodeField> merge(const NodeField& a, const NodeField& b);
  static Result<NodeField> union_subs(const SubNodeFieldHandle& x, const SubNodeFieldHandle& y);

  // The zones at the given indices, shared, then consolidated.
  Result<NodeField> subset(std::span<const std::size_t> indices) const;

  // A new field in which the zones on one support (identity) are fused into
  // one new zone carrying the union of their components (order of first
  // appearance), each component taking the values of the first zone that
  // carries it; later zones must agree exactly ("incoherent NodeField on
  // shared support: node {}, component {}: {} ≠ {}"). A zone alone on its
  // support is kept as the same handle, and a zone listed twice counts once.
  // Groups keep the order of their first zone. The result then goes through
  // `check`, so zones on different supports must agree at the nodes they
  // share. The field itself is left untouched.
  Result<NodeField> consolidate() const;

  // The rest of the field surface (component algebra, products, reductions,
  // folds, masks, display and dump) comes from FieldSurface.
};

// a + b: merge_field with addition.
inline Result<NodeField> add_fields(const NodeField& a, const NodeField& b) { return a.merge_field(b, Binary::add()); }

}  // namespace ror
